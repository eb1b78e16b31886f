// Gamepads: pad slots, the input words they feed, and the event routing.
#pragma once
#include <cstdint>

union SDL_Event;

// Input words: player 1 in bits 0-11, player 2 in bits 12-23.
struct HostInput {
  uint32_t keyboard;        // keyboard word of players 1 and 2
  uint32_t pad;             // pad word of players 1 and 2
  uint32_t keyboard_p[8];   // players 3 to 8 (index = player - 1)
  uint32_t pad_p[8];
  uint32_t command_p[8];
  uint32_t stick_bits[8];   // d-pad bits from each pad slot's stick
  uint8_t slot_present[8];  // the pad slot holds a device
};
extern HostInput g_host_input;

// Sees every SDL event first; true when it consumed it.
bool gamepad_event(const SDL_Event *event);
// Opens the pads already plugged in at start-up.
void pad_scan_at_start();
