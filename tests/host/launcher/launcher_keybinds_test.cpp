// The launcher's SNES keybinds writer against the game's own reader: a file
// the launcher writes reads back with the same keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/settings/keybinds.h"
#include "launcher/bindings/cvn_snes_keybinds.h"
#include "tests/host/host_test_util.h"

namespace {

TEST(LauncherKeybinds, TheGameReadsWhatTheLauncherWrites) {
  TempDir dir;
  const std::string path = dir.path + "/keybinds.ini";
  struct Case {
    const char *name, *before;
    int reset_player;
  } cases[] = {
      {"defaults", nullptr, 1},
      {"custom player 2 kept beside a reset player 1",
       "[player1]\na = Q\n[player2]\na = K\nb = Left Shift\nselect = None\nup = Keypad 8\nl2 = W\n", 1},
      {"custom player 1 kept beside a reset player 2", "[player1]\nstart = Space\nright = Backslash\n", 2},
  };
  for (const Case &c : cases) {
    cvn_snes_keybinds_forget();
    std::remove(path.c_str());
    if (c.before) write_file(path, c.before);
    cvn_snes_keybinds_write(path.c_str());  // first use reads the file it replaces
    cvn_snes_keybinds_reset(c.reset_player);
    cvn_snes_keybinds_write(path.c_str());
    memset(&g_keybinds, 0xff, sizeof g_keybinds);
    keybinds_parse_file(path.c_str());
    for (int p = 0; p < 2; p++)
      for (int r = 0; r < 12; r++)
        EXPECT_EQ(g_keybinds.key[p][r], cvn_snes_keybinds_get(p + 1, r)) << c.name << ": player " << p + 1 << " row " << r;
  }
  // The custom keys really reached the game.
  EXPECT_EQ(g_keybinds.key[0][6], 44);
  EXPECT_EQ(g_keybinds.key[1][0], 27);
}

}  // namespace
