// The launcher's SNES keyboard table and the keybinds.ini it writes.
#include <gtest/gtest.h>

#include "launcher/bindings/cvn_snes_keybinds.h"
#include "tests/launcher/bind_fixture.h"

using namespace launcher_test;

namespace {

// The fixture adds nothing of its own. The suite name exists so that these tests are listed apart
// from others built on BindDir.
class SnesKeybinds : public BindDir {};

TEST_F(SnesKeybinds, DefaultFileHasBothPlayersAndTheExtraRows) {
  testing::internal::CaptureStdout();
  cvn_snes_keybinds_save();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote keybinds.ini\n");
  std::string text = read_text("keybinds.ini");
  EXPECT_EQ(text.rfind("# Controller Keybinds\n# Edit values to customize. Restart the game to apply.\n", 0), 0u);
  // Names are padded to eight columns and an empty line ends each section. Both players have the
  // same defaults, so one string stands for both.
  const std::string rows =
      "a       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\nstart   = Return\n"
      "select  = Right Shift\nup      = Up\ndown    = Down\nleft    = Left\nright   = Right\nl2      = Q\n"
      "r2      = E\nl3      = None\nr3      = None\n\n";
  EXPECT_TRUE(contains(text, "rebind one if you do.\n\n[player1]\n" + rows + "[player2]\n" + rows)) << text;
  // The 10 is the length of "[player2]\n", so header offset plus 10 plus the rows must be exactly
  // the end of the file.
  EXPECT_EQ(text.size(), text.find("[player2]\n") + 10 + rows.size()) << "nothing after player 2";
}

TEST_F(SnesKeybinds, PlayerAndRowRanges) {
  struct Case {
    // The wanted numbers are keyboard scancodes: row 0 is a, X, 27; row 7 is select, Right Shift,
    // 229. Players 0 and 3 still get a default key, while rows 16 and -1, just outside the
    // sixteen, give 0, the same as a row set to None.
    int player, row, want;
  } cases[] = {{1, 0, 27}, {0, 0, 27}, {3, 7, 229}, {2, 12, 20}, {2, 15, 0}, {1, 16, 0}, {1, -1, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(cvn_snes_keybinds_get(c.player, c.row), c.want) << "player " << c.player << " row " << c.row;
}

TEST_F(SnesKeybinds, ResettingOnePlayerKeepsTheOtherPlayersKeys) {
  write_text("keybinds.ini",
             "[player1]\na = Q\n"
             "[player2]\na = K\nup = I\nl3 = None\n"
             "[player3]\n# third pad\na = J\n");
  cvn_snes_keybinds_reset(1);
  testing::internal::CaptureStdout();
  cvn_snes_keybinds_save();
  testing::internal::GetCapturedStdout();
  std::string text = read_text("keybinds.ini");
  EXPECT_TRUE(contains(text, "[player1]\na       = X\n"));
  EXPECT_TRUE(contains(text, "[player2]\na       = K\nb       = Z\n"));
  EXPECT_TRUE(contains(text, "up      = I\n"));
  EXPECT_TRUE(contains(text, "\n\n[player3]\n# third pad\na = J\n")) << text;
  // Row 8 is up, and 12 is the scancode of I, so the table in memory agrees with the saved file.
  EXPECT_EQ(cvn_snes_keybinds_get(2, 8), 12);
}

TEST_F(SnesKeybinds, ADamagedFileIsLeftAsItIs) {
  const std::string text = "# mine\nscale = 2\n[player1]\na = X\nb = NoSuchKey\n[player2]\nstart\n";
  write_text("keybinds.ini", text);
  testing::internal::CaptureStderr();
  // A reset and a save would each change a readable file, so unchanged bytes show that neither
  // wrote.
  cvn_snes_keybinds_reset(2);
  cvn_snes_keybinds_save();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, "keybinds.ini:2: outside the player sections")) << err;
  EXPECT_TRUE(contains(err, "keybinds.ini:5: no key has this name")) << err;
  EXPECT_TRUE(contains(err, "keybinds.ini:7:")) << err;
  EXPECT_EQ(read_text("keybinds.ini"), text);
}

}  // namespace
