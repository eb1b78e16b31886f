// The NES runtime's keybinds.ini.
#include <gtest/gtest.h>

#include "launcher/bindings/cvn_nes_keybinds.h"
#include "tests/launcher/bind_fixture.h"

using namespace launcher_test;

namespace {

// Tests the NES keybinds file, which holds player keys, camera keys, zapper switches and gamepad
// lists in separate sections. The first read creates a missing file, or appends the camera keys to
// one that has none. After that, resets and the zapper change single lines. Loaded values stay in
// memory until cvn_nes_keybinds_forget.
class NesKeybinds : public BindDir {};

TEST_F(NesKeybinds, NewFile) {
  // Player and input count from 0, so this is player 1's a, whose default Z is scancode 29. The
  // call also creates the file.
  EXPECT_EQ(cvn_nes_keybinds_get("keybinds.ini", 0, 4), 29);
  std::string text = read_text("keybinds.ini");
  EXPECT_EQ(text.rfind("# NES Controller Keybinds\n", 0), 0u);
  EXPECT_TRUE(contains(text, "Right Shift\n\n[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\n")) << text;
  EXPECT_TRUE(contains(text, "[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\nup = W\n"));
  EXPECT_FALSE(contains(text, "[player3]"));
  EXPECT_TRUE(contains(text, "mouse = true\n# Show a crosshair at the aim point (and hide the OS cursor).\ncrosshair = true\n\n"));
  EXPECT_TRUE(contains(text, "look_up = Keypad 8\n"));
  EXPECT_TRUE(contains(text, "toggle = Keypad 0\n\n# Gamepad bindings (SDL game-controller button names).\n"));
  EXPECT_TRUE(contains(text, "[gamepad2]\na = a,b\nb = x,y\nselect = back\n"));
  // Index 2 is [player3], which has no default keys, so it reads 0 although the file has no such
  // section.
  EXPECT_EQ(cvn_nes_keybinds_get("keybinds.ini", 2, 0), 0);
  EXPECT_EQ(cvn_nes_keybinds_get("keybinds.ini", 4, 0), 0);
}

TEST_F(NesKeybinds, AnOlderFileGainsTheCameraKeysAndNothingElseChanges) {
  // Section names are exact, so "[Player2]" is passed over and player 2 keeps K, scancode 14,
  // instead of Q.
  const std::string old =
      "; mine\n"
      "[player1]\n"
      "a = Space\n"
      "[Player2]\n"
      "a = Q\n"
      "[zapper]\n"
      "mouse = Yes\n"
      "crosshair = on\n"
      "[gamepad1]\n"
      "a = b\n";
  write_text("keybinds.ini", old);
  EXPECT_EQ(cvn_nes_keybinds_get("keybinds.ini", 0, 4), 44);
  EXPECT_EQ(cvn_nes_keybinds_get("keybinds.ini", 1, 4), 14) << "[Player2] is no player section";
  EXPECT_EQ(cvn_nes_zapper_mouse("keybinds.ini"), 1);
  // "on" does not count as true, while "Yes" does for the mouse.
  EXPECT_EQ(cvn_nes_zapper_crosshair("keybinds.ini"), 0);
  std::string text = read_text("keybinds.ini");
  // The old text must be an unchanged prefix; the new section follows after one blank line.
  EXPECT_EQ(text.rfind(old + "\n[camera]\nlook_up = Keypad 8\nlook_down = Keypad 2\n", 0), 0u) << text;
  EXPECT_TRUE(contains(text, "toggle = Keypad 0\n"));
}

TEST_F(NesKeybinds, ResetsAndTheZapperWriteSingleKeys) {
  write_text("keybinds.ini", "[player1]\n# keep me\nup = W\n\n[camera]\nlook_up = T\n");
  EXPECT_EQ(cvn_nes_camera_get("keybinds.ini", 0), 23);
  // The third player has no default keys, so its reset writes None for all eight inputs and adds
  // the absent section.
  cvn_nes_keybinds_reset_player("keybinds.ini", 2);
  cvn_nes_keybinds_reset_player("keybinds.ini", 0);
  std::string text = read_text("keybinds.ini");
  // The changed up line stays below its comment, and the inputs that were missing follow it
  // directly.
  EXPECT_EQ(text.rfind("[player1]\n# keep me\nup = Up\ndown = Down\n", 0), 0u) << text;
  EXPECT_TRUE(contains(text, "[player3]\nup = None\ndown = None\nleft = None\nright = None\na = None\nb = None\n"
                             "start = None\nselect = None\n"));
  cvn_nes_camera_reset("keybinds.ini");
  EXPECT_TRUE(contains(read_text("keybinds.ini"), "[camera]\nlook_up = Keypad 8\n"));

  // Drops the loaded state, so the switches are set from a fresh load of a file that has no
  // [zapper] section yet.
  cvn_nes_keybinds_forget();
  EXPECT_TRUE(cvn_nes_set_zapper("keybinds.ini", 0, 1));
  EXPECT_TRUE(contains(read_text("keybinds.ini"), "\n[zapper]\nmouse = false\ncrosshair = true\n"));
  EXPECT_EQ(cvn_nes_zapper_mouse("keybinds.ini"), 0) << "the next load reads the switches from the file";
}

TEST_F(NesKeybinds, UnreadableKeyNamesAreReportedAndKept) {
  write_text("keybinds.ini", "[player1]\nup = Upp\ndown\n");
  testing::internal::CaptureStderr();
  // An unknown key name leaves the input unbound rather than giving it the default.
  EXPECT_EQ(cvn_nes_keybinds_get("keybinds.ini", 0, 0), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, "keybinds.ini:2: no key has this name")) << err;
  EXPECT_TRUE(contains(err, "keybinds.ini:3:")) << err;
  // Only the start is compared, because a file without [camera] gains that section at its end.
  EXPECT_EQ(read_text("keybinds.ini").rfind("[player1]\nup = Upp\ndown\n", 0), 0u);
}

}  // namespace
