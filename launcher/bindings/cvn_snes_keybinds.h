// The launcher's table of the SNES keyboard keys of two players, written to
// the game's keybinds.ini.
#pragma once
#include <cstdint>

// Rows in file order: a, b, x, y, l, r, start, select, up, down, left,
// right, then l2, r2, l3, r3 for consoles with a larger button set.
enum { CVN_SNES_KEY_ROWS = 16 };
struct CvnSnesKeymap {
  int32_t key[2][CVN_SNES_KEY_ROWS];  // SDL scancodes, 0 = unbound
};

// Player 2 when player is 2, player 1 for any other value; 0 for a bad row.
int cvn_snes_keybinds_get(int player, int row);
void cvn_snes_keybinds_reset(int player);
// Writes the table to its file ("keybinds.ini" unless set).
void cvn_snes_keybinds_save(void);
void cvn_snes_keybinds_write(const char *path);
// Back to the state of a new process (tests).
void cvn_snes_keybinds_forget(void);
