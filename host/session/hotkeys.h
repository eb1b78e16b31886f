// Hotkey commands: one dispatcher acting on the host command ids that keys,
// pad buttons, the modal overlays and the script runner produce.
#pragma once
#include <cstdint>

#include "host/settings/keymap.h"

struct SDL_Renderer;
struct HostContext;

// The modal overlays a command asks the frame loop to open at its next pass:
// raised in the context's requests by the dispatcher, taken by the loop.
enum HostRequest { kRequestMenu, kRequestRewind, kRequestLauncher, kRequestCount };

// Acts on one command (ids of HostCommand). Only Turbo and the player button
// ids act on release; every other id acts on press only. Id 0 and unknown ids
// are ignored.
// The player buttons set the context's keyboard and command words, Turbo
// its turbo flag, the pause commands its paused flag.
void hotkey_dispatch(HostContext *ctx, int command, bool pressed);
// Whether the request was raised; it is cleared.
bool hotkey_take_request(HostContext *ctx, HostRequest request);
// A key event of the frame loop: looks up and dispatches its command. When a
// command other than a player button fires on a press, the key and the
// modifier keys held with it are withheld from the game's pad until they
// are released (Alt+Return must not also press Start).
struct SDL_KeyboardEvent;
void hotkey_key_event(HostContext *ctx, const SDL_KeyboardEvent *event);
// The context's keyboard pad words from the keys held now: keybinds.ini's
// keys of each player whose input source is the keyboard.
void hotkey_read_keyboard_pads(HostContext *ctx);
// Whether a key's auto-repeat acts again: the player buttons, Turbo and the
// volume and window-size steps; every toggle acts once per press.
bool hotkey_repeats(int command);
// -1, or the player index 0..7 of a player button id.
int hotkey_player_group(int command);
// The Reset command: soft console reset and the after-load refresh.
void hotkey_console_reset(void);

// SNES button bit (the input word's order) of position 0..11 of the Controls
// order Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.
uint16_t hotkey_control_bit(int position);
// The pause dim on the renderer's current target: black at alpha 0x9F over
// the whole target (no present).
void hotkey_dim_target(SDL_Renderer *renderer);
// --paused: a sign on the picture that the game is paused and which key
// resumes it, up until the pause ends.
void hotkey_pause_sign(void);
// The paused picture drawn again at the window's size (after a resize or an
// expose), dimmed when the pause is the dimmed one; nothing when not paused.
void hotkey_redraw_paused(HostContext *ctx);
// Whether the cursor is shown (the Fullscreen command alternates it).
bool hotkey_cursor_visible(void);
