// Key map and pad combo tables: the [KeyMap] and [GamepadMap] rows of the
// configuration turned into two lookups, which command a key with its
// modifiers means and which command a pad button means while other buttons
// are held; with the built-in default keys and the default pad layout.
#pragma once
#include <SDL3/SDL_keycode.h>

#include <cstddef>
#include <cstdint>

// Host command ids (1..155) acted on by hotkey_dispatch; 0 means nothing.
enum HostCommand : int {
  kCmdNone = 0,
  kCmdControls = 1,      // 1..12 player 1: Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R
  kCmdControlsP2 = 13,   // 13..24
  kCmdLoad = 25,         // 25..44 state slots 0..19
  kCmdSave = 45,         // 45..64
  kCmdFullscreen = 65,
  kCmdReset = 66,
  kCmdPause = 67,
  kCmdPauseDimmed = 68,
  kCmdTurbo = 69,
  kCmdWindowBigger = 70,
  kCmdWindowSmaller = 71,
  kCmdDisplayPerf = 72,
  kCmdToggleRenderer = 73,
  kCmdToggleWidescreen = 74,
  kCmdVolumeUp = 75,
  kCmdVolumeDown = 76,
  kCmdSaveStateMenu = 77,
  kCmdRewind = 78,
  kCmdScreenshot = 79,
  kCmdOpenLauncher = 80,
  kCmdControlsP3 = 81,   // 81..152 players 3..8, 12 each
  kCmdToggleVSync = 153,
  kCmdToggleFrameBlend = 154,
  kCmdToggleRunAhead = 155,
  kCmdCount = 156,
};

// One row of the command table: a configuration key and the commands it binds.
struct KeyCommandRow {
  const char *name;
  uint16_t first;
  uint16_t count;
};
constexpr int kKeyRowCount = 30;
extern const KeyCommandRow kKeys[kKeyRowCount];

// Packed key: bits 0-8 the low keycode bits, bit 9 scancode-derived keycode,
// bit 10 Alt, bit 11 Shift, bit 12 Ctrl. 0 is no key.
constexpr uint16_t kPackScancode = 1u << 9, kPackAlt = 1u << 10, kPackShift = 1u << 11,
                   kPackCtrl = 1u << 12;
// The packed key of a keycode with packed modifier bits; 0 for a keycode
// the packing cannot hold (bits other than 0-8 and the scancode flag).
uint16_t key_pack(SDL_Keycode key, uint16_t modifier_bits);

// Pad buttons per player: 0..14 SDL gamepad buttons, 15/16 the triggers.
constexpr int kPadButtons = 17;

// Index of the command-table row with that name (ASCII case-insensitive), or -1.
int key_command_row(const char *name);

// Command for a key event with the modifiers held then; 0 when unbound.
int hotkey_lookup_key(SDL_Keycode key, SDL_Keymod modifiers);
// Command for pad button (player * 17 + button) with all the player's held
// buttons; 0 when unbound.
int pad_combo_lookup(int player_button, uint32_t held);

// False for key 0 and for a refused repeat.
bool config_add_key_binding(uint16_t packed_key, uint16_t command);
// Binds one [KeyMap] value to commands first .. first + count - 1.
void config_parse_key_list(const char *text, int first, int count);
void config_add_pad_combo(int player_button, uint32_t held_mask, uint16_t command);

// A [KeyMap] line: binds keys when the key names a command row; false when it
// names none (the reader then reports the line). Once the defaults completed
// a table (the end of a read), the next line of its section starts a new read
// and empties that table first, so reading the configuration again rebuilds
// the bindings instead of reporting every key as a repeat.
bool config_keymap_key(const char *key, const char *value);
// A [GamepadMap] line that is no setting: binds pad combos when the key names a
// command row; false when it names none.
bool config_gamepad_map_key(const char *key, const char *value);
// After all files were read: default keys for the rows no file set.
void config_bind_default_keys(void);
// After all files were read: the default pad map for players without a row.
void config_default_pad_map(void);
// Rebuild the tables from path (null: "config.ini") and "config.local.ini".
void config_reload_key_map(const char *path);
void config_reload_pad_map(const char *path);
// The reader of a reloaded [GamepadMap] line, which the settings reader above
// fills (its section holds EnableGamepad<n> beside the pad map); while null a
// line goes to the pad map alone.
extern bool (*g_keymap_gamepad_line)(const char *key, const char *value);
// player_count = n clamped to 2..8.
void config_set_player_count(int n);
// The F7/F8 hotkey layout (save-state menu F7, rewind F8) for the defaults.
void config_use_f7_f8_layout(void);
// Ctrl+l as the default of OpenLauncher.
void config_enable_launcher_hotkey(void);

// Empties both tables and their row marks (a new configuration read).
void keymap_clear(void);

// The hotkey probe of the KEYMAP_DUMP switch: for nine commands, the last of
// the probed keys (each alone, with Shift and with Ctrl) that yields it, one
// "[keymap] %s = %s" line each on stderr.
void keymap_dump_probe(void);

// The keys [KeyMap] binds to a command, as a player writes them ("Alt+Return
// / F11"); empty when none.
void keymap_keys_for_command(int command, char *out, size_t size);
// The pad button (0..16, as in the pad map) that alone presses a command for
// a player, or -1.
int keymap_pad_button_for_command(int player, int command);
// The file and line the reader is at (null path: none); the messages about
// unknown or repeated key and button names name them.
void keymap_set_source(const char *path, int line);
// Key and button names refused so far (each said on stderr), counted over
// the process.
int keymap_refusals(void);
