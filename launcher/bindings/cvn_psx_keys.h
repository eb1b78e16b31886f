// The PlayStation keyboard binding file: keyboard keys and mouse buttons for
// the 24 inputs of a DualShock pad, five players, a primary and an alternate
// key per input.
#pragma once
#include <cstdint>

enum { CVN_PSX_KEY_PLAYERS = 5, CVN_PSX_KEY_INPUTS = 24 };
struct CvnPsxKeymap {
  int32_t primary[CVN_PSX_KEY_PLAYERS][CVN_PSX_KEY_INPUTS];
  int32_t alternate[CVN_PSX_KEY_PLAYERS][CVN_PSX_KEY_INPUTS];
  int loaded;
};

int cvn_psx_keybinds_get(const char *path, int player, int input, int slot);
void cvn_psx_keybinds_set(const char *path, int player, int input, int slot, int key);
void cvn_psx_keybinds_reset(const char *path, int player);
void cvn_psx_keybinds_save(const char *path);
void cvn_psx_keybinds_load(const char *path);
void cvn_psx_keybinds_defaults(void);
void cvn_psx_keybinds_parse(const char *path);
void cvn_psx_keybinds_write(const char *path);
// A key's name in the file: "None", "Mouse1".."Mouse5" or SDL's name.
const char *cvn_psx_key_name(int code);
// Back to the state of a new process (tests).
void cvn_psx_keybinds_forget(void);
