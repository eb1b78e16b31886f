// Key map and pad combo tables: what the configuration reader hands the
// [KeyMap] and [GamepadMap] command rows to.
#pragma once

// Index of the command-table row with that name (ASCII case-insensitive), or -1.
int key_command_row(const char *name);
// A [KeyMap] line: binds keys when the key names a command row; false when it
// names none (the reader then reports the line).
bool config_keymap_key(const char *key, const char *value);
// A [GamepadMap] line that is no setting: binds pad combos when the key names a
// command row; false when it names none.
bool config_gamepad_map_key(const char *key, const char *value);
// After all files were read: default keys for the rows no file set.
void config_bind_default_keys(void);
// After all files were read: the default pad map for players without a row.
void config_default_pad_map(void);
// player_count = n clamped to 2..8.
void config_set_player_count(int n);
// The F7/F8 hotkey layout (save-state menu F7, rewind F8) for the defaults.
void config_use_f7_f8_layout(void);
// Ctrl+l as the default of OpenLauncher.
void config_enable_launcher_hotkey(void);
// Command bound to a key code with its modifiers (SDL values), 0 when none.
int hotkey_lookup_key(int key, int modifiers);
