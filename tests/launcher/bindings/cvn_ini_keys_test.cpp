// The in-place INI key editor, the [GamepadMap] lists and the SNES
// [Controller.<guid>] sections of config.ini.
#include <gtest/gtest.h>

#include "launcher/bindings/cvn_bind_file.h"
#include "launcher/bindings/cvn_bind_model.h"
#include "launcher/bindings/cvn_ini_keys.h"
#include "tests/launcher/bind_fixture.h"

using namespace launcher_test;

namespace {

// Covers editing single INI keys in place and the SNES pad settings built on that. The general
// editor takes a path, while the cvn_snes functions work on config.ini. A player's button list
// lives in [GamepadMap]; saving a controller copies it into a section named after the pad's GUID,
// together with deadzone and name, and loading brings the values back into the state. The last
// test covers the reader that takes a whole file into memory.
class IniKeys : public BindDir {};

TEST_F(IniKeys, SetValueChangesOneLineAndKeepsTheRest) {
  // An edit writes the line as "key = value" in the caller's spelling but leaves the section
  // header as found. A commented-out setting is taken over only when no active line exists. A new
  // key goes after the section's last non-blank line, so the gap before the next section survives.
  // Cutting the value at a line break keeps it from adding a section of its own.
  struct Case {
    const char *name, *before, *section, *key, *value, *after;
  } cases[] = {
      {"missing file", nullptr, "GamepadMap", "Controls", "A", "[GamepadMap]\nControls = A\n"},
      {"empty file", "", "GamepadMap", "Controls", "A", "[GamepadMap]\nControls = A\n"},
      {"missing section", "[Video]\nScale=2", "GamepadMap", "Controls", "A",
       "[Video]\nScale=2\n\n[GamepadMap]\nControls = A\n"},
      {"missing section after a blank", "[Video]\n\n", "GamepadMap", "Controls", "A",
       "[Video]\n\n[GamepadMap]\nControls = A\n"},
      {"replace, case blind, comments kept", "# top\n[gamepadmap]\n; note\n  CONTROLS\t= B\nOther = 1\n", "GamepadMap",
       "Controls", "A", "# top\n[gamepadmap]\n; note\nControls = A\nOther = 1\n"},
      {"commented-out setting", "[GamepadMap]\n#  Controls = B\nOther = 1\n", "GamepadMap", "Controls", "A",
       "[GamepadMap]\nControls = A\nOther = 1\n"},
      {"active line beats the comment", "[GamepadMap]\n# Controls = B\nControls = C\n", "GamepadMap", "Controls", "A",
       "[GamepadMap]\n# Controls = B\nControls = A\n"},
      {"new key before the blank lines", "[A]\nx = 1\n\n\n[B]\ny = 2\n", "A", "z", "3", "[A]\nx = 1\nz = 3\n\n\n[B]\ny = 2\n"},
      {"section of blank lines only", "[A]\n\n[B]\n", "A", "z", "3", "[A]\nz = 3\n\n[B]\n"},
      {"a longer key is another key", "[GamepadMap]\nControlsP2 = B\n", "GamepadMap", "Controls", "A",
       "[GamepadMap]\nControlsP2 = B\nControls = A\n"},
      {"CRLF becomes LF", "[A]\r\nx = 1\r\ny = 2", "A", "x", "5", "[A]\nx = 5\ny = 2\n"},
      {"missing value", "[A]\nx = 1\n", "A", "x", nullptr, "[A]\nx = \n"},
      {"a value ends at a line break", "[A]\nx = 1\n", "A", "x", "Pad\n[B]\ny = 2", "[A]\nx = Pad\n"},
  };
  for (const Case &c : cases) {
    // The previous case leaves its file behind, and the case with a null text needs the file to be
    // absent.
    std::remove("edit.ini");
    if (c.before) write_text("edit.ini", c.before);
    EXPECT_TRUE(cvn_ini_set_value("edit.ini", c.section, c.key, c.value)) << c.name;
    EXPECT_EQ(read_text("edit.ini"), c.after) << c.name;
  }
}

TEST_F(IniKeys, GamepadMapListsAndTheirDisplayNames) {
  // The first list has ten entries for twelve cells. An entry that is present but empty means
  // unbound and stays empty, whereas the two that are missing at the end take the defaults Lb and
  // Rb. The trailing comment is not part of the last entry.
  write_text("config.ini",
             "[GamepadMap]\n"
             "Controls = DpadUp, DpadDown, , DpadRight, Back, Start, rb, A, Y, X  # mine\n"
             "ControlsP2 = L2, leftshoulder\n");
  CvnGamepadMap map;
  // The player index counts from 0: 0 reads Controls and 1 reads ControlsP2.
  cvn_snes_read_gamepad_map(0, map);
  const char *want[12] = {"DpadUp", "DpadDown", "", "DpadRight", "Back", "Start", "rb", "A", "Y", "X", "Lb", "Rb"};
  for (int j = 0; j < 12; j++) EXPECT_STREQ(map[j], want[j]) << "cell " << j;
  CvnGamepadMap labels;
  cvn_snes_gamepad_labels(1, labels);
  EXPECT_STREQ(labels[0], "L2");
  // In the file's order Start is cell 5. ControlsP2 lists only two cells, so this label comes from
  // the default.
  EXPECT_STREQ(labels[10], "Start") << "display order puts Start before Select";
  // Known names match without regard to case. A name that is not known is shown unchanged, and
  // null is treated like an empty one.
  struct Case {
    const char *name, *shown;
  } names[] = {{"rb", "R1"}, {"LB", "L1"}, {"l3", "L3"}, {"dpadleft", "D-Pad Left"},
               {"leftshoulder", "leftshoulder"}, {"", "(unbound)"}, {nullptr, "(unbound)"}};
  for (const Case &c : names) {
    char out[32];
    cvn_pad_control_display_name(c.name, out, sizeof out);
    EXPECT_STREQ(out, c.shown) << (c.name ? c.name : "(null)");
  }
}

TEST_F(IniKeys, ControllerSectionsRoundTrip) {
  write_text("config.ini", "; the game's settings\n[Video]\nScale = 3\n");
  StatePtr s = make_state("snes");
  // The state arrays and the gamepad map functions count players from 0, but the controller
  // functions count from 1. Index 1 here and player 2 below are the same player.
  snprintf(s->settings.pad_guid[1], sizeof s->settings.pad_guid[1], "0300beef");
  snprintf(s->player_pad_name[1], sizeof s->player_pad_name[1], "Pad");
  s->settings.deadzone_percent[1] = 25;
  // The ten cells not listed are empty and are written as empty entries, which keeps every
  // position in the list meaningful.
  CvnGamepadMap map = {"B", "A"};
  cvn_snes_write_gamepad_map(1, map);
  // The map must be written before this call, because the save takes the button list from
  // [GamepadMap].
  cvn_snes_save_controller(s.get(), 2);
  cvn_snes_rename_controller(s.get(), 2, "Blue Pad");
  std::string text = read_text("config.ini");
  EXPECT_EQ(text.rfind("; the game's settings\n[Video]\nScale = 3\n\n[GamepadMap]\n", 0), 0u) << text;
  EXPECT_TRUE(contains(text, "[Controller.0300beef]\nControls = B, A, , , , , , , , , , \n")) << text;
  EXPECT_TRUE(contains(text, "Deadzone = 25\nName = Blue Pad\nNameCustom = 1\n")) << text;

  // Clearing the state proves that the values checked after the load came from the file.
  s->settings.deadzone_percent[1] = 0;
  s->player_pad_name[1][0] = 0;
  // A second section for the same GUID, in capitals, must not hide the values of the first.
  write_text("config.ini", text + "[Controller.0300BEEF]\nControls = ignored\n");
  cvn_snes_load_controller(s.get(), 2);
  EXPECT_EQ(s->settings.deadzone_percent[1], 25);
  EXPECT_STREQ(s->player_pad_name[1], "Blue Pad");
  char out[64];
  // The first argument is the GUID alone, without the "Controller." part of the section name.
  EXPECT_EQ(cvn_ini_get_value("0300BEEF", "name", out, sizeof out), 1) << "section and key match case-blind";
  EXPECT_STREQ(out, "Blue Pad");

  cvn_snes_clear_controller(s.get(), 2);
  // Clearing keeps the keys and empties their values. An empty value then reads as not found, and
  // the duplicate section's "ignored" is not returned in its place.
  EXPECT_TRUE(contains(read_text("config.ini"), "[Controller.0300beef]\nControls = \n"));
  EXPECT_EQ(cvn_ini_get_value("0300beef", "Controls", out, sizeof out), 0);
  cvn_snes_load_controller(s.get(), 2);
  EXPECT_EQ(s->settings.deadzone_percent[1], 10) << "an empty Deadzone gives the default";
}

// Three refusals share one check at the end: a PSX state, an SNES state without a GUID, and player
// 3. The third has a GUID set, so only its player number can stop it. Had one of them gone
// through, config.ini would exist.
TEST_F(IniKeys, ControllerOperationsNeedASnesPlayerWithAPad) {
  StatePtr psx = make_state("psx");
  snprintf(psx->settings.pad_guid[0], 40, "0300beef");
  cvn_snes_save_controller(psx.get(), 1);
  StatePtr snes = make_state("snes");
  cvn_snes_save_controller(snes.get(), 1);
  snprintf(snes->settings.pad_guid[2], 40, "0300beef");
  cvn_snes_rename_controller(snes.get(), 3, "Pad");
  EXPECT_FALSE(exists("config.ini"));
}

// The whole-file reader takes what the binding files' line reader takes, and
// refuses a larger file by name instead of holding it all.
TEST_F(IniKeys, TextFileReaderHasTheBindingFilesCap) {
  // The NUL near the start shows that the length comes from the bytes read, not from the
  // terminator.
  std::string at_cap(CVN_BIND_FILE_MAX, 'x');
  at_cap[10] = 0;
  // The second text needs an explicit length of 4, or the string would end at its NUL.
  struct Case {
    const char *name;
    std::string text;
    bool read;
  } cases[] = {
      {"empty", "", true},
      {"a NUL inside", std::string("a\0b\n", 4), true},
      {"exactly the cap", at_cap, true},
      {"one byte over the cap", at_cap + "y", false},
  };
  for (const Case &c : cases) {
    write_text("f.ini", c.text);
    // Starting at 99 makes it visible that a refused read sets the count to 0.
    size_t count = 99;
    testing::internal::CaptureStderr();
    char *text = cvn_read_text_file("f.ini", &count);
    std::string err = testing::internal::GetCapturedStderr();
    if (c.read) {
      ASSERT_NE(text, nullptr) << c.name;
      EXPECT_EQ(std::string(text, count), c.text) << c.name;
      // One terminator follows the counted bytes, so the buffer needs room for it even at the cap.
      EXPECT_EQ(text[count], 0) << c.name;
      EXPECT_EQ(err, "") << c.name;
    } else {
      EXPECT_EQ(text, nullptr) << c.name;
      EXPECT_EQ(count, 0u) << c.name;
      EXPECT_TRUE(contains(err, "launcher: f.ini: larger than 1024 KiB; it is not used")) << c.name << "\n" << err;
    }
    // The caller owns the returned buffer and releases it with free, which also accepts the null
    // of a refused read.
    free(text);
    EXPECT_EQ(read_text("f.ini"), c.text) << c.name << ": the file is left as it was";
  }
  size_t count = 99;
  EXPECT_EQ(cvn_read_text_file("missing.ini", &count), nullptr);
  EXPECT_EQ(count, 0u);
  testing::internal::CaptureStderr();
  // On Linux a directory can be opened for reading and only the read fails, so this reaches the
  // read error rather than the missing-file path.
  EXPECT_EQ(cvn_read_text_file(".", &count), nullptr) << "a read that fails is refused";
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, "launcher: .: read failed after 0 bytes")) << err;
}

}  // namespace
