// The Game Boy keyboard preferences.
#include <gtest/gtest.h>

#include "launcher/bindings/cvn_gb_keys.h"
#include "tests/launcher/bind_fixture.h"

using namespace launcher_test;

namespace {

// Checks how Game Boy keys are loaded from and saved to a preferences file that also holds
// unrelated settings. Each input has two slots holding scancodes, with 0 for unbound, and one key
// may sit in only one cell. The loaded bindings stay in memory until cvn_gb_binds_forget, so tests
// call it before they expect a changed file to be read.
class GbKeys : public BindDir {};

TEST_F(GbKeys, OneKeyOneCellOnLoad) {
  // A key named in the file beats a default that uses the same key. Key 29 is the default of input
  // 4 (a), so giving it to b leaves a with 0; key 26 likewise leaves up's second slot.
  struct Case {
    const char *name, *file;
    int input, slot, want;
  } cases[] = {
      {"customised Z stays on b", "keyboard.b.0=key:29\n", 5, 0, 29},
      {"... and leaves a", "keyboard.b.0=key:29\n", 4, 0, 0},
      {"W customised on start", "keyboard.start.0 = key:26 \n", 6, 0, 26},
      {"... up loses its second key", "keyboard.start.0 = key:26 \n", 0, 1, 0},
      {"none unbinds", "keyboard.up.0=none\n", 0, 0, 0},
      {"other values leave the default", "keyboard.up.0=Up\n", 0, 0, 82},
      {"names are exact", "Keyboard.up.0=key:9\n", 0, 0, 82},
      {"out of range", "", 8, 0, 0},
  };
  testing::internal::CaptureStderr();
  for (const Case &c : cases) {
    // Needed before each new text, since the previous case's bindings are still held for
    // prefs.ini.
    cvn_gb_binds_forget();
    write_text("prefs.ini", c.file);
    EXPECT_EQ(cvn_gb_binds_get("prefs.ini", c.input, c.slot), c.want) << c.name;
  }
  testing::internal::GetCapturedStderr();
}

TEST_F(GbKeys, AnUnreadableKeyboardLineIsNotReplaced) {
  const std::string text = "volume=80\nkeyboard.up.0=Up\n";
  write_text("prefs.ini", text);
  testing::internal::CaptureStderr();
  cvn_gb_binds_set("prefs.ini", 4, 0, 6);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, "prefs.ini:2: not key:<scancode> or none")) << err;
  EXPECT_EQ(read_text("prefs.ini"), text);
  EXPECT_EQ(cvn_gb_binds_get("prefs.ini", 4, 0), 6) << "the change stays in memory";
}

TEST_F(GbKeys, SavingKeepsOtherPreferencesInPlace) {
  write_text("prefs.ini", "volume=80\n  keyboard.a.0 = key:29\nscale=3\r\n");
  cvn_gb_binds_set("prefs.ini", 7, 1, 82);  // Up on select's slot 1 clears up's slot 0
  // The refused value must not alter the cell, which still holds the 0 left by the call before.
  cvn_gb_binds_set("prefs.ini", 0, 0, 600);  // above 511: refused
  EXPECT_EQ(cvn_gb_binds_get("prefs.ini", 0, 0), 0);
  std::string text = read_text("prefs.ini");
  // The existing key line is normalised where it stands, absent ones are appended, and the CRLF
  // after scale=3 becomes LF.
  EXPECT_EQ(text.rfind("volume=80\nkeyboard.a.0=key:29\nscale=3\nkeyboard.up.0=none\nkeyboard.up.1=key:26\n", 0), 0u)
      << text;
  EXPECT_TRUE(contains(text, "keyboard.select.1=key:82\n"));
  EXPECT_TRUE(contains(text, "keyboard.start.1=none\n"));
  cvn_gb_binds_forget();
  EXPECT_EQ(cvn_gb_binds_get("prefs.ini", 7, 1), 82);
  cvn_gb_binds_reset("prefs.ini");
  EXPECT_TRUE(contains(read_text("prefs.ini"), "keyboard.up.0=key:82\n"));
  // Without a path the defaults still answer.
  EXPECT_EQ(cvn_gb_binds_get(nullptr, 0, 0), 82);
}

}  // namespace
