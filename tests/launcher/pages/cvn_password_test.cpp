// The password and battery-save panel, drawn through the test driver.
#include "launcher/pages/cvn_password.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_state.h"
#include "tests/launcher/dialog_fake.h"
#include "tests/launcher/page_driver.h"

using namespace launcher_test;
using page_driver::PageDriver;
using page_driver::test_style;

namespace {

class PasswordPanel : public FakeDialogDir {
 protected:
  void SetUp() override {
    FakeDialogDir::SetUp();
    // The edit flag and its buffer are globals shared by every state, so an edit left open by one
    // test would show up in the next.
    password_editing = 0;
    password_edit_buffer[0] = 0;
  }
};

TEST_F(PasswordPanel, RowsFollowThePasswordPathsAndTheBatterySave) {
  // The state holds bare pointers to these paths, so both strings must outlive the draws that use
  // them.
  std::string pw = path("pw.txt"), srm = path("game.srm");
  // Either path is enough for the password row, and an empty string counts as no path. The battery
  // row appears with a battery save and also when there is no password row, so the panel is not
  // left empty: the last case has neither feature and still expects Import.
  struct Case {
    const char *what;
    const char *file_path, *save_path;
    bool battery;
    bool password_row, battery_row;
  } cases[] = {
      {"battery only", nullptr, nullptr, true, false, true},
      {"password file only", pw.c_str(), nullptr, false, true, false},
      {"password save only", nullptr, srm.c_str(), false, true, false},
      {"both", pw.c_str(), nullptr, true, true, true},
      {"neither still draws the battery row", "", "", false, false, true},
  };
  PageDriver d;
  for (const Case &c : cases) {
    auto s = make_state("snes");
    s->password_file_path = c.file_path;
    s->password_save_path = c.save_path;
    s->has_battery_save = c.battery;
    d.frame([&] { cvn_password_panel(s.get(), &test_style); });
    EXPECT_EQ(d.item("Edit"), c.password_row) << c.what;
    EXPECT_EQ(d.item("Import"), c.battery_row) << c.what;
    EXPECT_EQ(d.text("(Not set)"), c.password_row) << c.what;
    EXPECT_EQ(d.text("Password"), c.password_row) << c.what;
  }
  auto s = make_state("snes");
  // password_title replaces the default "Password" caption, and password_label wins over the title
  // once both are set.
  s->password_file_path = pw.c_str();
  s->password_title = "Continue code";
  d.frame([&] { cvn_password_panel(s.get(), &test_style); });
  EXPECT_TRUE(d.text("Continue code"));
  s->password_label = "Key";
  d.frame([&] { cvn_password_panel(s.get(), &test_style); });
  EXPECT_TRUE(d.text("Key"));
  EXPECT_FALSE(d.text("Continue code"));
}

TEST_F(PasswordPanel, EditSaveAndCancel) {
  auto s = make_state("snes");
  std::string save = path("game.srm");
  // The save starts at 100 bytes, too short for the record. Saving the password must grow it to
  // 2048 bytes.
  write_bytes(save, Bytes(100, 0xEE));
  s->password_save_path = save.c_str();
  PageDriver d;
  auto body = [&] { cvn_password_panel(s.get(), &test_style); };
  ASSERT_TRUE(d.click("Edit", body));
  EXPECT_TRUE(password_editing);
  ASSERT_TRUE(d.click("##pwedit", body));
  // The text mixes a dash and a space between its groups; the stored form uses dashes for both.
  // Enter is pressed as well, but unlike on the solar page it does not commit, so password_text is
  // still empty before Save.
  d.type("1234-5678 1234", body, true);
  EXPECT_TRUE(password_editing) << "Enter does not save";
  EXPECT_STREQ(s->password_text, "");
  ASSERT_TRUE(d.click("Save", body));
  EXPECT_FALSE(password_editing);
  EXPECT_STREQ(s->password_text, "1234-5678-1234");
  EXPECT_EQ(read_bytes(save).size(), 2048u) << "the record went into the grown save";
  // rfind with position 0 tests for a prefix, so this looks for names such as "game.srm." plus a
  // suffix beside the save itself.
  for (const auto &e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().rfind("game.srm.", 0), std::string::npos)
        << "no temporary file is left beside the save: " << e.path();
  d.frame(body);
  EXPECT_TRUE(d.text("1234-5678-1234"));

  ASSERT_TRUE(d.click("Edit", body));
  // Opening the editor copies the stored text into the buffer. The 999 typed next changes the
  // buffer, and Cancel drops it, as the third Edit confirms.
  EXPECT_STREQ(password_edit_buffer, "1234-5678-1234");
  ASSERT_TRUE(d.click("##pwedit", body));
  d.type("999", body);
  ASSERT_TRUE(d.click("Cancel", body));
  EXPECT_FALSE(password_editing);
  EXPECT_STREQ(s->password_text, "1234-5678-1234");
  ASSERT_TRUE(d.click("Edit", body));
  EXPECT_STREQ(password_edit_buffer, "1234-5678-1234") << "a new edit starts from the stored text";
}

TEST_F(PasswordPanel, BatterySaveImportAndClear) {
  auto s = make_state("snes");
  // On this platform a backslash is an ordinary character in a folder name. Cutting the path after
  // the backslash would leave "d/game.srm"; the panel has to cut after the last slash and show
  // "game.srm".
  std::filesystem::create_directories(path("x/c\\d"));
  std::string save = path("x/c\\d/game.srm");
  s->has_battery_save = 1;
  s->battery_save_path = save.c_str();
  PageDriver d;
  auto body = [&] { cvn_password_panel(s.get(), &test_style); };
  d.frame(body);
  EXPECT_TRUE(d.text("no save yet"));
  ASSERT_TRUE(d.click("Clear", body));  // disabled: nothing happens
  EXPECT_FALSE(exists(save + ".bak"));

  install();
  write_text(path("other.srm"), "NEW SAVE");
  write_text(save, "OLD SAVE");
  // The scripted dialog will return this path with exit code 0, meaning a choice was made.
  answer(path("other.srm"), 0);
  d.frame(body);
  EXPECT_TRUE(d.text("game.srm"));
  EXPECT_FALSE(d.text("d/game.srm"));
  ASSERT_TRUE(d.click("Import", body));
  // Import keeps one step of history: the old save moves to .bak before the chosen file's contents
  // take its place.
  EXPECT_EQ(read_text(save), "NEW SAVE");
  EXPECT_EQ(read_text(save + ".bak"), "OLD SAVE");
  auto log = calls();
  // Exactly one dialog ran, so neither the disabled Clear nor the redraws opened one.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(has(log[0], "--title=Import SRAM save"));
  EXPECT_TRUE(has(log[0], "--file-filter=Battery save (.srm .sav) | *.srm *.sav"));

  // Clear turns the current save into the backup and replaces the older one, so .bak now holds
  // "NEW SAVE" and "OLD SAVE" is gone.
  ASSERT_TRUE(d.click("Clear", body));
  EXPECT_FALSE(exists(save));
  EXPECT_EQ(read_text(save + ".bak"), "NEW SAVE");
  d.frame(body);
  EXPECT_TRUE(d.text("no save yet"));
}

TEST(PasswordPanelNames, LongNamesKeepTheirBeginning) {
  PageDriver d;
  // The checks run inside a frame because ImGui measures text with the current font.
  d.frame([] {
    const char *name = "a_very_long_battery_save_name_for_testing.srm";
    float whole = ImGui::CalcTextSize(name).x;
    char out[136];
    cvn_password_fit_name(name, whole + 5, out, sizeof out);
    EXPECT_STREQ(out, name);
    // A width of 0 is a special case that returns the whole name, whereas a width of 1 gives the
    // ellipsis alone.
    cvn_password_fit_name(name, 0, out, sizeof out);
    EXPECT_STREQ(out, name) << "no room at all: drawn whole";
    cvn_password_fit_name(name, whole / 2, out, sizeof out);
    std::string got = out;
    // The ellipsis takes 3 bytes, so more than 4 means that at least 2 bytes of the name were
    // kept.
    ASSERT_GT(got.size(), 4u);
    EXPECT_EQ(got.substr(got.size() - 3), "\xE2\x80\xA6");
    EXPECT_EQ(std::string(name).rfind(got.substr(0, got.size() - 3), 0), 0u);
    EXPECT_LE(ImGui::CalcTextSize(out).x, whole / 2);
    cvn_password_fit_name(name, 1, out, sizeof out);
    EXPECT_STREQ(out, "\xE2\x80\xA6");
    cvn_password_fit_name("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", ImGui::CalcTextSize("\xC3\xA9\xC3\xA9").x, out,
                          sizeof out);
    // Each é takes 2 bytes and the ellipsis 3, so a clean cut has an odd length, such as 2 + 3 =
    // 5. A cut inside a character would give an even one, such as 1 + 3 = 4.
    size_t n = strlen(out);
    EXPECT_EQ(n % 2, 1u) << "whole two-byte characters then a three-byte ellipsis";
  });
}

}  // namespace
