// Stand-ins for the key map's hotkeys and the gamepads until input lands:
// no key runs a command and no pad is opened, so the game is played from the
// keyboard through keybinds.ini only.
#include <cstdio>

#include "host/gamepad.h"
#include "host/hotkeys.h"
#include "host/keymap.h"

HostInput g_host_input;

bool gamepad_event(const SDL_Event *) { return false; }
void pad_scan_at_start() { fprintf(stderr, "gamepads: gamepad support is not built yet; use the keyboard\n"); }
int hotkey_lookup_key(int, int) { return 0; }
void hotkey_dispatch(int, bool) {}
