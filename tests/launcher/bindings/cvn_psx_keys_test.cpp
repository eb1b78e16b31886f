// The PlayStation keyboard binding file.
#include <gtest/gtest.h>

#include "launcher/bindings/cvn_psx_keys.h"
#include "tests/launcher/bind_fixture.h"

using namespace launcher_test;

namespace {

// Tests the PlayStation keyboard file: five players, 24 inputs each, and a primary and an
// alternate key per input. The first access loads the file, or writes the defaults when it is
// missing or holds no bindings. Every change writes the file again from memory, so a file with
// lines that cannot be read is used but not overwritten. cvn_psx_keybinds_forget makes the next
// access load again.
class PsxKeys : public BindDir {};

TEST_F(PsxKeys, NewFileHoldsFivePlayersOfDefaults) {
  EXPECT_EQ(cvn_psx_keybinds_get("keybinds.ini", 0, 4, 0), 4);
  std::string text = read_text("keybinds.ini");
  EXPECT_EQ(text.rfind("# duvessa Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
  EXPECT_TRUE(contains(text, "to leave an input unbound.\n\n[player1]\nup        = Up\n"));
  EXPECT_TRUE(contains(text, "[player5]\n"));
  EXPECT_TRUE(contains(text, "select    = Right Shift\nls_up     = Up\n"));
  EXPECT_TRUE(contains(text, "rs_right  = None\n\n"));
}

TEST_F(PsxKeys, ReadingTheFile) {
  // Input names match without regard to case. [player0] and [player6] lie outside the five
  // players, so their Q must not end up in a neighbouring player's cross.
  write_text("keybinds.ini",
             "[player2]\n"
             "CROSS = X, Space\n"
             "square = rmb\n"
             "[player0]\ncross = Q\n"
             "[player6]\ncross = Q\n"
             "[player3]\n"
             "up = None\n");
  // Mouse buttons share the number range with keys: rmb reads as 515. A single name leaves the
  // alternate at 0, as "square" shows. The last two rows are a player and an input just past the
  // end.
  struct Case {
    int player, input, slot, want;
  } cases[] = {
      {1, 6, 0, 27},  {1, 6, 1, 44}, {1, 7, 0, 515}, {1, 7, 1, 0},
      {0, 6, 0, 27},  // player 1 keeps the defaults
      {2, 0, 0, 0},   // an explicit None
      {2, 1, 0, 81},  // the rest of player 3 keeps the defaults
      {5, 0, 0, 0},   {0, 24, 0, 0},
  };
  testing::internal::CaptureStderr();
  for (const Case &c : cases)
    EXPECT_EQ(cvn_psx_keybinds_get("keybinds.ini", c.player, c.input, c.slot), c.want)
        << "player " << c.player << " input " << c.input << " slot " << c.slot;
  testing::internal::GetCapturedStderr();
}

TEST_F(PsxKeys, ChangesRoundTripThroughTheFile) {
  cvn_psx_keybinds_set("keybinds.ini", 0, 6, 1, 44);
  // Key 27 is player 2's default cross, so it moves from slot 0 to slot 1. The line then needs a
  // written None to keep X in second place.
  cvn_psx_keybinds_set("keybinds.ini", 1, 6, 1, 27);  // X is cross's primary: the primary is cleared
  cvn_psx_keybinds_set("keybinds.ini", 4, 20, 0, 517);
  std::string text = read_text("keybinds.ini");
  EXPECT_TRUE(contains(text, "[player1]\n") && contains(text, "cross     = X, Space\n"));
  EXPECT_TRUE(contains(text, "cross     = None, X\n"));
  EXPECT_TRUE(contains(text, "rs_up     = Mouse5\n"));
  // Without this the reads below would only repeat what the setters left in memory.
  cvn_psx_keybinds_forget();
  EXPECT_EQ(cvn_psx_keybinds_get("keybinds.ini", 0, 6, 1), 44);
  EXPECT_EQ(cvn_psx_keybinds_get("keybinds.ini", 1, 6, 0), 0);
  EXPECT_EQ(cvn_psx_keybinds_get("keybinds.ini", 4, 20, 0), 517);
  // Loading a complete file does not write it.
  EXPECT_EQ(read_text("keybinds.ini"), text);
  cvn_psx_keybinds_reset("keybinds.ini", 1);
  EXPECT_EQ(cvn_psx_keybinds_get("keybinds.ini", 1, 6, 0), 27);
  // The reset also empties the alternate, which held X.
  EXPECT_EQ(cvn_psx_keybinds_get("keybinds.ini", 1, 6, 1), 0);
}

TEST_F(PsxKeys, APlayerWithEveryInputUnboundGetsTheDefaults) {
  std::string text = "[player1]\n";
  const char *inputs[] = {"up", "down", "left", "right", "triangle", "circle", "cross", "square",
                          "l1", "l2", "r1", "r2", "l3", "r3", "start", "select", "ls_up", "ls_down",
                          "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
  // Every primary is None and every alternate is Tab. The rule looks at primaries alone: when all
  // 24 are unbound the player gets the default primaries, so up is 82 again while its alternate
  // stays 43.
  for (const char *i : inputs) text += std::string(i) + " = None, Tab\n";
  write_text("keybinds.ini", text);
  EXPECT_EQ(cvn_psx_keybinds_get("keybinds.ini", 0, 0, 0), 82);
  EXPECT_EQ(cvn_psx_keybinds_get("keybinds.ini", 0, 0, 1), 43) << "alternates stay as read";
}

TEST_F(PsxKeys, AnotherConsolesFileIsLeftAlone) {
  const std::string snes = "# SNES keys\n[player1]\na = X\nb = Z\nup = Up\n";
  write_text("keybinds.ini", snes);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cvn_psx_keybinds_get("keybinds.ini", 0, 6, 0), 27) << "defaults in memory";
  // The change must not reach the disk either, or the other console's bindings would be lost.
  cvn_psx_keybinds_set("keybinds.ini", 0, 6, 0, 4);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, "keybinds.ini:3: not a PlayStation binding file")) << err;
  EXPECT_EQ(read_text("keybinds.ini"), snes);

  cvn_psx_keybinds_forget();
  // This one is a PlayStation file with one unknown key name. The reset would replace that line
  // with a generated one, so the file is kept.
  write_text("keybinds.ini", "[player1]\ncross = X\ncircle = Nope\n");
  // Fetching the captured text ended the first capture, so a new one is needed.
  testing::internal::CaptureStderr();
  cvn_psx_keybinds_reset("keybinds.ini", 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, "keybinds.ini:3: no key has this name")) << err;
  EXPECT_EQ(read_text("keybinds.ini"), "[player1]\ncross = X\ncircle = Nope\n");

  cvn_psx_keybinds_forget();
  // A comment alone holds no binding that could be lost, so here the defaults are written, unlike
  // in the two cases above.
  write_text("keybinds.ini", "# only a comment\n");
  cvn_psx_keybinds_get("keybinds.ini", 0, 0, 0);
  EXPECT_TRUE(contains(read_text("keybinds.ini"), "[player1]\n")) << "a file without bindings is replaced";
}

}  // namespace
