// keybinds.ini: the keyboard keys of each player's 12 SNES buttons, and the
// per-frame poll that turns the keyboard state into a joypad word.
#pragma once
#include <cstdint>

// Key order of a row: a, b, x, y, l, r, start, select, up, down, left, right.
struct Keybinds {
  int32_t key[8][12];  // SDL scancodes, 0 = unbound
};
extern Keybinds g_keybinds;
// The file in use (beside the executable, else in the working directory).
extern char g_keybinds_path[512];

void keybinds_load(const char *executable_path);
void keybinds_parse_file(const char *path);
void keybinds_write_default(const char *path);
// The player's 12-bit joypad word (player outside 1..8 reads player 1).
// A withheld key counts as released until it is released for real.
uint16_t keybinds_read_pad(const bool *keyboard_state, int player);

// Keys that must not press the game's buttons until they are let go: those
// of a hotkey combination that fired, and every key held when a modal loop
// (save-state menu, rewind filmstrip, launcher) gives the keyboard back.
void keybinds_withhold_key(int scancode);
void keybinds_withhold_held(const bool *keyboard_state);
// Lets go of the withheld keys no longer held; keybinds_read_pad does it too.
void keybinds_release_withheld(const bool *keyboard_state);
// Withheld, held until its key-up, or both.
bool keybinds_key_withheld(int scancode);
// Clears both kinds of withholding.
void keybinds_clear_withheld(void);
// Keys a window that is gone saw held when it closed (held: indexed by SDL
// scancode): each counts as released until its own key-up comes, however many
// presses and repeats come first.
void keybinds_hold_until_up(const bool *held);
bool keybinds_until_up(int scancode);
bool keybinds_any_until_up(void);
// A key event of such a key: a press or repeat is remembered, a key-up ends it.
void keybinds_until_up_event(int scancode, bool down, uint64_t now_ms);
// A key let go while no window of ours had the keyboard sends no key-up: one
// that has had no press or repeat for quiet_ms since since_ms (the game window
// gaining the keyboard) is no longer held.
void keybinds_until_up_lapse(uint64_t since_ms, uint64_t now_ms, uint64_t quiet_ms);
// The default file's text for the current table.
void keybinds_default_text(char *out, int size);
