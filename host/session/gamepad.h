// Gamepads: devices assigned to player slots, followed through hot-plugging,
// read as SNES pad words (the left stick as a d-pad, the triggers as buttons),
// each button press turned into a host command; and the two pad gestures.
#pragma once
#include <SDL3/SDL.h>

#include <cstdint>

struct HostContext;

// One player's device. Pad buttons 0..14 are SDL's gamepad buttons, 15 and 16
// the left and right triggers.
struct PadSlot {
  uint32_t held;            // bit b while pad button b is down
  int32_t instance_id;      // SDL joystick instance id, -1 when free
  SDL_Joystick *joystick;   // only for a device opened as a plain joystick
  uint8_t is_raw;
  uint8_t player;           // = slot index
  uint8_t stick_dpad;       // Up 0x10, Down 0x20, Left 0x40, Right 0x80
  uint16_t command[17];     // command captured at each button's press
  int16_t stick_x, stick_y;
};

// Input words the host composes each frame. Words of players 1 and 2 hold
// player 1 in bits 0-11 and player 2 in bits 12-23; the arrays hold players
// 3..8 at indices 2..7.
struct HostInput {
  uint32_t keyboard;        // hotkey path and keybinds.ini poll
  uint32_t pad;             // gamepads
  uint16_t keyboard_p[8];
  uint16_t pad_p[8];
  uint16_t command_p[8];    // player button commands of players 3..8
};

struct PadGesture {
  uint16_t buttons;       // SNES button bits that must be held
  uint32_t pad_buttons;   // pad buttons of player 1 (bit 7 L3, bit 8 R3)
  uint8_t enabled;
  uint8_t latched;
};

// The pad slots and pad words are the context's (host_context.h); this
// module is the one that writes them.
// 1 when the event was a joystick or gamepad event this module handles.
int gamepad_event(HostContext *ctx, const SDL_Event *event);
PadSlot *pad_slot_by_instance(HostContext *ctx, SDL_JoystickID instance);
void pad_axis_event(HostContext *ctx, PadSlot *slot, int axis, int value);
void pad_button_event(HostContext *ctx, PadSlot *slot, int button, bool pressed);
// Logs the connected devices and opens each one.
void pad_scan_at_start(HostContext *ctx);
void pad_open_gamepad(HostContext *ctx, SDL_JoystickID device);
void pad_open_raw_joystick(HostContext *ctx, SDL_JoystickID device);
// Forgets every assignment and assigns the connected devices again.
void pad_rescan(HostContext *ctx);
// The player's preferred device (player 0..7): its instance id + 1, or 0 for
// any device. The preference is this module's; the launcher sets it.
void pad_set_player_device(int player, uint32_t device);
// 1 when the player's preferred device is a different gamepad connected now.
int pad_device_taken(int player, SDL_JoystickID instance);
// A direction of player 1 or 2 held on the keyboard drops that player's
// stick direction.
void pad_keyboard_takes_dpad(HostContext *ctx);
// Frees every slot (instance -1) without touching SDL.
void pad_slots_reset(HostContext *ctx);
// Closes every device this module opened and frees the slots (before SDL_Quit).
void pad_shutdown(HostContext *ctx);

// The self-test's virtual pad: while one is set (non-zero), only that device
// is assigned, as player 1.
void pad_set_selftest_device(SDL_JoystickID instance);

// SNES direction bits of a left stick position for a dead zone.
uint8_t pad_stick_dpad(int x, int y, int deadzone);

void pad_gesture_parse(PadGesture *gesture, const char *configured, const char *default_text,
                       const char *name, const char *key_name);
// Number of buttons, or -1 when a name was unknown (reported when name and
// key_name are given).
int pad_gesture_parse_buttons(const char *text, PadGesture *gesture, const char *name = nullptr,
                              const char *key_name = nullptr);
// The frame loop's gesture test: 1 on the first pass that sees the
// combination held (player 1's input word and pad buttons).
int pad_gesture_check(PadGesture *gesture, uint32_t input, uint32_t pad_held);

// The virtual-pad self-test of the OVERLAY_SELFTEST_PAD switch (= n >= 0): a
// virtual gamepad that holds Select+R at frame n (the save-state browser),
// Select+R3 at frame n + 60 (rewind) and gives the verdict at n + 120.
struct PadSelfTest {
  int64_t start_frame;     // n; -1 when the switch is off
  SDL_JoystickID instance; // 0 until attached
  SDL_Joystick *joystick;
  int phase;               // 0 none, 1 browser, 2 rewind
  bool browser_seen, rewind_seen;  // which overlays opened from the pad
  bool failed;
  int64_t last_frame;      // the step runs at most once per frame number
};
extern PadSelfTest g_pad_selftest;  // written by this module only
// Start-up, after SDL: reads the switch and attaches the pad.
void pad_selftest_begin(void);
// The frame loop, right after the events of a pass.
void pad_selftest_step(uint32_t frame);
// Releases all 15 buttons of the virtual pad.
void pad_selftest_release(void);
// The overlays' self-test: the overlay of phase 1 (the browser) or 2 (rewind)
// opened from the pad, or a check failed.
void pad_selftest_seen(int phase);
void pad_selftest_fail(void);
// Shutdown: closes and detaches the virtual pad.
void pad_selftest_end(void);
