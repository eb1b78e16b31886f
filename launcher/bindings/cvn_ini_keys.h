// Editing single settings of INI files in place, and the SNES gamepad
// sections of config.ini: [GamepadMap] with each player's active mapping and
// one [Controller.<guid>] section per physical controller.
#pragma once
#include <cstddef>

struct CvnState;

// Sets key = value in the section, leaving every other line as it was (line
// ends become "\n"). False when the file could not be written.
bool cvn_ini_set_value(const char *path, const char *section, const char *key, const char *value);
// The key of config.ini's [Controller.<guid>] section: 1 with a non-empty
// value (cut to size-1), else 0 with out emptied.
int cvn_ini_get_value(const char *guid, const char *key, char *out, int size);
// The whole file with a terminating NUL (free() it), or null with count 0:
// also, with a message naming the file, when it is larger than
// CVN_BIND_FILE_MAX or a read fails.
char *cvn_read_text_file(const char *path, size_t *count_out);
// Skips leading spaces and tabs and cuts trailing blanks and line ends.
char *cvn_trim(char *text);
// config.ini's path (cvn_config_path or "config.ini").
const char *cvn_snes_config_file(void);

enum { CVN_SNES_PAD_CONTROLS = 12 };
typedef char CvnGamepadMap[CVN_SNES_PAD_CONTROLS][48];
// Player index i: 1 is player 2, anything else player 1. Stored order:
// Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.
void cvn_snes_read_gamepad_map(int i, CvnGamepadMap map);
// The map in display order: Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select.
void cvn_snes_gamepad_labels(int i, CvnGamepadMap labels);
void cvn_snes_write_gamepad_map(int i, const CvnGamepadMap map);
void cvn_snes_default_gamepad_map(int i);
void cvn_pad_control_display_name(const char *name, char *out, int size);

// Player p (1 or 2) of the "snes" console with a gamepad GUID.
void cvn_snes_load_controller(CvnState *s, int p);
void cvn_snes_save_controller(CvnState *s, int p);
void cvn_snes_rename_controller(CvnState *s, int p, const char *name);
void cvn_snes_clear_controller(CvnState *s, int p);
