// The NES runtime's keybinds.ini: keyboard keys of four players, the Zapper
// switches, the camera keys, and gamepad sections written once with defaults.
#pragma once

enum { CVN_NES_PLAYERS = 4, CVN_NES_BUTTONS = 8, CVN_NES_CAMERA_KEYS = 12 };
struct CvnNesKeymap {
  int keys[CVN_NES_PLAYERS][CVN_NES_BUTTONS];  // up, down, left, right, a, b, start, select
  int camera[CVN_NES_CAMERA_KEYS];
  int camera_named[CVN_NES_CAMERA_KEYS];
  int zapper_mouse, zapper_crosshair;
  int loaded;
};

int cvn_nes_keybinds_get(const char *path, int player, int button);
int cvn_nes_camera_get(const char *path, int index);
void cvn_nes_keybinds_reset_player(const char *path, int player);
void cvn_nes_camera_reset(const char *path);
// Writes the Zapper switches into [zapper]; false when the file could not be written.
bool cvn_nes_set_zapper(const char *path, int mouse, int crosshair);
// The launcher's Zapper switches (a console with a Zapper only): flips the
// switch and writes it into the binding file, or, while the bindings are
// live, marks the change for the running game instead.
struct CvnState;
void cvn_toggle_zapper_mouse(CvnState *s);
void cvn_toggle_zapper_crosshair(CvnState *s);
// The Zapper switches of the loaded map.
int cvn_nes_zapper_mouse(const char *path);
int cvn_nes_zapper_crosshair(const char *path);
void cvn_nes_keybinds_load(const char *path);
void cvn_nes_keybinds_parse(const char *path);
void cvn_nes_keybinds_write(const char *path);
// Back to the state of a new process (tests).
void cvn_nes_keybinds_forget(void);
