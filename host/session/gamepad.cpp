// Gamepads and pad gestures.
#include "host/session/gamepad.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/platform/host_util.h"
#include "host/platform/text.h"
#include "host/session/host_context.h"
#include "host/session/host_seams.h"
#include "host/session/hotkeys.h"
#include "host/settings/config.h"
#include "host/settings/keymap.h"

// Player-device binding: per player the preferred device's instance id + 1
// (0 = any device).
static uint32_t g_pad_player_device[8];

// While this is nonzero, devices with another instance id are closed again as soon as they are
// opened, so a physical pad cannot disturb the self-test. Zero lets every device in.
static SDL_JoystickID g_selftest_device;

// Gamepads this module opened, one reference each: a device opened again
// (a rescan, a repeated added event) gives its extra reference back, and the
// reference is closed when the device goes away.
static SDL_Gamepad *g_open_gamepads[16];

// The whole table is searched for the pointer before a free entry is used, because a free entry
// may come before the one that already holds it.
static void pad_keep_gamepad(SDL_Gamepad *gamepad) {
  for (SDL_Gamepad *&g : g_open_gamepads) {
    if (g == gamepad) {
      SDL_CloseGamepad(gamepad);
      return;
    }
  }
  for (SDL_Gamepad *&g : g_open_gamepads) {
    if (!g) {
      g = gamepad;
      return;
    }
  }
}

static void pad_forget_gamepad(SDL_JoystickID instance) {
  for (SDL_Gamepad *&g : g_open_gamepads) {
    if (g && SDL_GetGamepadID(g) == instance) {
      SDL_CloseGamepad(g);
      g = nullptr;
    }
  }
}

// Drops the joystick pointer without closing it, so a raw slot's joystick must be closed first.
// The id -1 marks the slot free, and the player number has to survive because it selects the
// button bindings.
static void pad_slot_clear(PadSlot *slot, int player) {
  memset(slot, 0, sizeof *slot);
  slot->instance_id = -1;
  slot->player = (uint8_t)player;
}

void pad_slots_reset(HostContext *ctx) {
  for (int i = 0; i < 8; i++) pad_slot_clear(&ctx->pads[i], i);
}

void pad_set_selftest_device(SDL_JoystickID instance) { g_selftest_device = instance; }

// Keyboard directions win over the stick. Player 1's are bits 4-7 and player 2's the same bits
// moved up by 12. One held direction, say 0x20, clears all four stick directions, which stay clear
// until the next stick event computes them again.
void pad_keyboard_takes_dpad(HostContext *ctx) {
  const HostInput &in = ctx->input;
  if (in.keyboard & 0xF0u) ctx->pads[0].stick_dpad &= (uint8_t)~0xF0u;
  if (in.keyboard & 0xF0000u) ctx->pads[1].stick_dpad &= (uint8_t)~0xF0u;
}

// The value is an instance id plus 1, or 0 for no preference. It is read when a device is opened,
// so pads already assigned stay where they are until a rescan.
void pad_set_player_device(int player, uint32_t device) {
  if (player >= 0 && player < 8) g_pad_player_device[player] = device;
}

// The sign test comes before the cast: the -1 of a free slot would otherwise turn into a large
// unsigned id.
PadSlot *pad_slot_by_instance(HostContext *ctx, SDL_JoystickID instance) {
  for (PadSlot &s : ctx->pads)
    if (s.instance_id >= 0 && (SDL_JoystickID)s.instance_id == instance) return &s;
  return nullptr;
}

// ---- Axes ---------------------------------------------------------------

uint8_t pad_stick_dpad(int x, int y, int deadzone) {
  // 64-bit because a stick pushed fully into a corner, -32768 on both axes, gives 2^31, one more
  // than an int holds.
  int64_t r2 = (int64_t)x * x + (int64_t)y * y;
  if (r2 < (int64_t)deadzone * deadzone) return 0;
  float fx = (float)x, fy = (float)y;
  // Approximates the arctangent without a library call: t is the share of a quarter turn away from
  // the x axis, 0 on that axis, 1 on the y axis and 0.5 on the diagonal.
  float q = 0.596227f * (fx * fy < 0 ? -fx * fy : fx * fy);
  float t = (fy * fy + q) / (fx * fx + fy * fy + 2 * q + 0.000001f);
  // Sign classes are x >= 0 and y >= 0, the same test as the base below: an
  // axis value of 0 counts as positive, so (0, -y) is straight up.
  if ((x >= 0) != (y >= 0)) t = -t;
  // The base counts quarter turns, and t is added or subtracted from it. With y pointing down,
  // right is 0, down 1, left 2 and up 3, so a full turn is 256 angle units.
  float base = x < 0 ? 2.0f : y < 0 ? 4.0f : 0.0f;
  int angle = (int)((base + t) * 64 + 0.5f);
  // Adding 64 makes up sector 0 and adding 16 centres each 32-unit sector on its direction.
  // Example: x = y = 20000 gives angle 32, then 112 / 32 = sector 3, which is 0xA0, right and
  // down.
  int sector = ((angle + 80) % 256 + 256) % 256 / 32;
  static const uint8_t kSectorBits[8] = {0x10, 0x90, 0x80, 0xA0, 0x20, 0x60, 0x40, 0x50};
  return kSectorBits[sector];
}

// An event carries one axis, so the slot remembers the last x and y and the direction is worked
// out from both. Axes other than 0, 1, 4 and 5 are ignored.
void pad_axis_event(HostContext *ctx, PadSlot *slot, int axis, int value) {
  if (!slot) return;
  if (axis == 0 || axis == 1) {
    if (axis == 0) slot->stick_x = (int16_t)value;
    else slot->stick_y = (int16_t)value;
    slot->stick_dpad = pad_stick_dpad(slot->stick_x, slot->stick_y, g_host_settings.GamepadDeadzone);
  } else if (axis == 4 || axis == 5) {
    // Hysteresis keeps a trigger resting near the threshold from chattering.
    int button = axis == 4 ? 15 : 16;
    // From 12000 to 15999 neither branch runs and the trigger keeps its state: 16200 presses it,
    // 13000 leaves it pressed, 11999 releases it. Repeated calls are harmless because
    // pad_button_event drops a state that has not changed.
    if (value >= 16000) pad_button_event(ctx, slot, button, true);
    else if (value < 12000) pad_button_event(ctx, slot, button, false);
  }
}

// ---- Buttons ------------------------------------------------------------

static void pad_word_set(HostInput *in, int command, bool pressed) {
  // A negative group means the command is not a player control, and the input words are left
  // alone.
  int group = hotkey_player_group(command);
  if (group < 0) return;
  int position = group < 2 ? (command - kCmdControls) % 12 : (command - kCmdControlsP3) % 12;
  uint32_t bit = hotkey_control_bit(position);
  if (group < 2) {
    // Players 1 and 2 share one word, 12 bits each: bit 0x80 of player 2 is stored as 0x80000.
    // Later players have a 16-bit word of their own.
    bit <<= 12 * group;
    if (pressed) in->pad |= bit;
    else in->pad &= ~bit;
  } else {
    if (pressed) in->pad_p[group] |= (uint16_t)bit;
    else in->pad_p[group] &= (uint16_t)~bit;
  }
}

// Turns a button change into a command: player controls go to the input words, other commands to
// the hotkeys. Real buttons, the two triggers (15 and 16) and the release of an unplugged pad all
// pass through here.
void pad_button_event(HostContext *ctx, PadSlot *slot, int button, bool pressed) {
  if (!slot || button < 0 || button >= kPadButtons) return;
  uint32_t bit = 1u << button;
  // The next line flips the bit, so a repeated report of the same state has to stop here or it
  // would invert the held mask.
  if (((slot->held & bit) != 0) == pressed) return;
  slot->held ^= bit;
  int command;
  if (pressed) {
    // The held mask already includes this button. The command found is stored so that the release
    // ends the same one, even if the combination has changed by then: with Select+R, letting go of
    // Select first still releases what R started.
    command = pad_combo_lookup(button + kPadButtons * slot->player, slot->held);
    slot->command[button] = (uint16_t)command;
  } else {
    command = slot->command[button];
    slot->command[button] = 0;
  }
  if (command == 0) return;
  if (hotkey_player_group(command) >= 0) {
    pad_word_set(&ctx->input, command, pressed);
    return;
  }
  // A modal overlay blocks hotkeys, presses and releases alike, while the player controls above
  // still reach the input words.
  if (ctx->loop.browser_open) return;
  hotkey_dispatch(ctx, command, pressed);
}

// Releases what the pad held, so an unplugged pad ends its buttons and hotkeys.
static void pad_slot_release(HostContext *ctx, PadSlot *slot) {
  // Goes through the normal release path, which needs the stored commands, so it must run before
  // the slot is cleared.
  for (int b = 0; b < kPadButtons; b++)
    if ((slot->held & (1u << b)) && slot->command[b]) pad_button_event(ctx, slot, b, false);
}

// ---- Assignment ---------------------------------------------------------

static int pad_player_limit(const HostContext *ctx) {
  // Clamped to 2-8: a configured count of 0 or 1 still leaves two players open to pads, and 8 is
  // the number of slots.
  int n = ctx->config.player_count;
  return n < 2 ? 2 : n > 8 ? 8 : n;
}

// Returns 1 when the player prefers another gamepad that is connected now, which keeps the place
// reserved. If the preferred one is absent the answer is 0, and any pad may take the place.
int pad_device_taken(int player, SDL_JoystickID instance) {
  if (player < 0 || player >= 8) return 0;
  uint32_t pref = g_pad_player_device[player];
  if (pref == 0 || pref == (uint32_t)instance + 1) return 0;
  int count = 0;
  SDL_JoystickID *ids = SDL_GetGamepads(&count);
  int taken = 0;
  for (int i = 0; ids && i < count; i++)
    if ((uint32_t)ids[i] + 1 == pref) taken = 1;
  SDL_free(ids);
  return taken;
}

// The range tests come first because p may be -1, SDL's answer for a pad with no player index. The
// device query is last since it lists the connected gamepads.
static bool pad_player_open(const HostContext *ctx, int p, int players, SDL_JoystickID instance) {
  return p >= 0 && p < players && p < 8 && g_host_settings.EnableGamepad[p] && ctx->pads[p].instance_id < 0 &&
         !pad_device_taken(p, instance);
}

void pad_open_gamepad(HostContext *ctx, SDL_JoystickID device) {
  // pad_scan passes every joystick here, so devices without a gamepad mapping are handed on. The
  // raw path returns at once for mapped ones, so the two cannot call each other in a loop.
  if (!SDL_IsGamepad(device)) {
    pad_open_raw_joystick(ctx, device);
    return;
  }
  SDL_Gamepad *gamepad = SDL_OpenGamepad(device);
  if (!gamepad) {
    fprintf(stderr, "Could not open gamepad %d: %s\n", (int)device, SDL_GetError());
    return;
  }
  SDL_JoystickID instance = SDL_GetGamepadID(gamepad);
  // A scan and an added event can both report one device. The second open gives its reference back
  // and leaves the slot, with its held buttons, untouched.
  if (pad_slot_by_instance(ctx, instance) || (g_selftest_device && instance != g_selftest_device)) {
    SDL_CloseGamepad(gamepad);
    return;
  }
  int players = pad_player_limit(ctx);
  int player = -1;
  // Players are chosen in three steps: one who prefers exactly this device, then the player index
  // SDL reports (player 1 for the self-test pad), then the lowest open player.
  for (int p = 0; p < players && player < 0; p++)
    if (g_host_settings.EnableGamepad[p] && g_pad_player_device[p] == (uint32_t)instance + 1 &&
        ctx->pads[p].instance_id < 0)
      player = p;
  if (player < 0) {
    int own = instance == g_selftest_device ? 0 : SDL_GetGamepadPlayerIndex(gamepad);
    if (pad_player_open(ctx, own, players, instance)) player = own;
    for (int p = 0; p < 8 && player < 0; p++)
      if (pad_player_open(ctx, p, players, instance)) player = p;
  }
  const char *name = SDL_GetGamepadName(gamepad);
  printf("Found controller '%s' assigning to player %d\n", name ? name : "(null)", player + 1);
  if (player >= 0) {
    pad_slot_clear(&ctx->pads[player], player);
    ctx->pads[player].instance_id = (int32_t)instance;
  }
  // Kept even when no player was free. Such a pad is logged as player 0, has no slot, and its
  // events change nothing.
  pad_keep_gamepad(gamepad);
}

void pad_open_raw_joystick(HostContext *ctx, SDL_JoystickID device) {
  // SDL also sends joystick events for mapped gamepads. Those are left to the gamepad events, so
  // one device does not get two slots.
  if (SDL_IsGamepad(device)) return;
  SDL_Joystick *joystick = SDL_OpenJoystick(device);
  if (!joystick) {
    fprintf(stderr, "Could not open raw joystick %d: %s\n", (int)device, SDL_GetError());
    return;
  }
  SDL_JoystickID instance = SDL_GetJoystickID(joystick);
  if (pad_slot_by_instance(ctx, instance) || (g_selftest_device && instance != g_selftest_device)) {
    SDL_CloseJoystick(joystick);
    return;
  }
  int players = pad_player_limit(ctx);
  for (int p = 0; p < players; p++) {
    if (!pad_player_open(ctx, p, players, instance)) continue;
    PadSlot *slot = &ctx->pads[p];
    pad_slot_clear(slot, p);
    // The slot owns this handle: whoever clears the slot has to close the joystick first.
    slot->joystick = joystick;
    slot->is_raw = 1;
    slot->instance_id = (int32_t)instance;
    const char *name = SDL_GetJoystickName(joystick);
    printf("Found unmapped raw joystick '%s' assigning to player %d\n", name ? name : "(null)", p + 1);
    return;
  }
  SDL_CloseJoystick(joystick);
}

static void pad_scan(HostContext *ctx) {
  int count = 0;
  SDL_JoystickID *ids = SDL_GetJoysticks(&count);
  const uint8_t *e = g_host_settings.EnableGamepad;
  printf("[Gamepad] SDL reports %d joystick(s). enable_gamepad=[%d,%d,%d,%d,%d]\n", count, e[0], e[1], e[2], e[3],
         e[4]);
  // The list is null on failure, which the loop test covers. Devices are offered in SDL's order,
  // so earlier ones get first choice of the open players.
  for (int i = 0; ids && i < count; i++) {
    const char *name = SDL_GetJoystickNameForID(ids[i]);
    printf("[Gamepad]   #%d name=%s is_game_controller=%d\n", i, name ? name : "(null)", SDL_IsGamepad(ids[i]) ? 1 : 0);
    pad_open_gamepad(ctx, ids[i]);
  }
  if (count == 0)
    printf("[Gamepad] No joysticks detected. Plug a controller in (USB or Bluetooth) at any time; the game picks "
           "it up while it runs.\n");
  SDL_free(ids);
}

void pad_scan_at_start(HostContext *ctx) { pad_scan(ctx); }

void pad_shutdown(HostContext *ctx) {
  // Raw joysticks are closed before the reset, which wipes the pointers to them. The input words
  // are zeroed because no button-up will follow for what was held.
  for (PadSlot &s : ctx->pads)
    if (s.is_raw && s.joystick) SDL_CloseJoystick(s.joystick);
  for (SDL_Gamepad *&g : g_open_gamepads) {
    if (g) SDL_CloseGamepad(g);
    g = nullptr;
  }
  pad_slots_reset(ctx);
  ctx->input.pad = 0;
  memset(ctx->input.pad_p, 0, sizeof ctx->input.pad_p);
}

// Assigns every device afresh, so changed player preferences take hold here. Mapped gamepads stay
// open meanwhile, and pad_keep_gamepad returns the extra reference when the scan opens them again.
void pad_rescan(HostContext *ctx) {
  for (PadSlot &s : ctx->pads)
    if (s.is_raw && s.joystick) SDL_CloseJoystick(s.joystick);
  pad_slots_reset(ctx);
  ctx->input.pad = 0;
  memset(ctx->input.pad_p, 0, sizeof ctx->input.pad_p);
  pad_scan(ctx);
}

// ---- Events -------------------------------------------------------------

int gamepad_event(HostContext *ctx, const SDL_Event *event) {
  // Returns 1 for the pad event types handled here, even if no slot matches, and 0 for everything
  // else.
  if (!event) return 0;
  switch (event->type) {
    case SDL_EVENT_JOYSTICK_AXIS_MOTION: {
      PadSlot *slot = pad_slot_by_instance(ctx, event->jaxis.which);
      // A mapped pad reports each movement as a joystick event and as a gamepad event. Taking
      // joystick events for raw slots alone keeps a press from being handled twice.
      if (slot && slot->is_raw) pad_axis_event(ctx, slot, event->jaxis.axis, event->jaxis.value);
      return 1;
    }
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
    case SDL_EVENT_JOYSTICK_BUTTON_UP: {
      PadSlot *slot = pad_slot_by_instance(ctx, event->jbutton.which);
      // Numbers from 15 up are refused because 15 and 16 stand for the triggers in the held mask.
      if (slot && slot->is_raw && event->jbutton.button < 15)
        pad_button_event(ctx, slot, event->jbutton.button, event->jbutton.down);
      return 1;
    }
    case SDL_EVENT_JOYSTICK_ADDED: pad_open_raw_joystick(ctx, event->jdevice.which); return 1;
    case SDL_EVENT_JOYSTICK_REMOVED: {
      PadSlot *slot = pad_slot_by_instance(ctx, event->jdevice.which);
      if (slot && slot->is_raw) {
        // The order matters: release what is held, close the handle, then clear the slot, which
        // erases both the commands and the pointer.
        pad_slot_release(ctx, slot);
        if (slot->joystick) SDL_CloseJoystick(slot->joystick);
        pad_slot_clear(slot, (int)(slot - ctx->pads));
      }
      return 1;
    }
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
      PadSlot *slot = pad_slot_by_instance(ctx, event->gaxis.which);
      if (slot) pad_axis_event(ctx, slot, event->gaxis.axis, event->gaxis.value);
      return 1;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: {
      PadSlot *slot = pad_slot_by_instance(ctx, event->gbutton.which);
      if (slot && event->gbutton.button < 15) pad_button_event(ctx, slot, event->gbutton.button, event->gbutton.down);
      return 1;
    }
    case SDL_EVENT_GAMEPAD_ADDED: pad_open_gamepad(ctx, event->gdevice.which); return 1;
    case SDL_EVENT_GAMEPAD_REMOVED: {
      PadSlot *slot = pad_slot_by_instance(ctx, event->gdevice.which);
      if (slot && !slot->is_raw) {
        pad_slot_release(ctx, slot);
        pad_slot_clear(slot, (int)(slot - ctx->pads));
      }
      // Outside the slot test, since a gamepad that got no player is open too and has to be
      // closed.
      pad_forget_gamepad(event->gdevice.which);
      return 1;
    }
    default: return 0;
  }
}

// ---- Gestures -----------------------------------------------------------

struct GestureWord {
  const char *word;
  // Bits as the input word of one player has them.
  uint16_t snes;
  // Bits of a slot's held mask, for the stick clicks, which have no bit in the game's word: 7 and
  // 8 are SDL's left and right stick buttons.
  uint32_t pad;
};

static const GestureWord kGestureWords[] = {
    {"l3", 0, 1u << 7},  {"r3", 0, 1u << 8},  {"b", 0x1, 0},      {"y", 0x2, 0},     {"select", 0x4, 0},
    {"back", 0x4, 0},    {"start", 0x8, 0},   {"up", 0x10, 0},    {"down", 0x20, 0}, {"left", 0x40, 0},
    {"right", 0x80, 0},  {"a", 0x100, 0},     {"x", 0x200, 0},    {"l", 0x400, 0},   {"r", 0x800, 0},
};

// Adds the buttons to what the gesture already holds, so the caller clears it first. Returns the
// number of words read, or -1 if one was unknown; the known ones are recorded even then. A null
// name turns the messages off.
int pad_gesture_parse_buttons(const char *text, PadGesture *gesture, const char *name, const char *key_name) {
  int count = 0;
  bool unknown = false;
  const char *p = text ? text : "";
  while (*p) {
    while (*p == '+' || *p == ' ') p++;
    if (!*p) break;
    size_t n = strcspn(p, "+ ");
    // A longer word is cut to 23 characters, but p still moves past all of it, so the rest is not
    // read as another button.
    char token[24];
    size_t keep = n < sizeof token - 1 ? n : sizeof token - 1;
    memcpy(token, p, keep);
    token[keep] = 0;
    p += n;
    const GestureWord *found = nullptr;
    for (const GestureWord &w : kGestureWords)
      if (text_iequal(token, w.word)) found = &w;
    if (!found) {
      if (name) fprintf(stderr, "[%s] unknown button \"%s\" in [Controller] %s\n", name, token, key_name ? key_name : "");
      unknown = true;
      continue;
    }
    gesture->buttons |= found->snes;
    gesture->pad_buttons |= found->pad;
    count++;
  }
  return unknown ? -1 : count;
}

// Writes at most 63 characters and the end mark, so out must have room for 64. Lower case is
// needed for the comparison with "none".
static void gesture_text(char *out, const char *text) {
  size_t i = 0;
  for (; text[i] && i < 63; i++) out[i] = (char)(text[i] >= 'A' && text[i] <= 'Z' ? text[i] + 32 : text[i]);
  out[i] = 0;
}

void pad_gesture_parse(PadGesture *gesture, const char *configured, const char *default_text, const char *name,
                       const char *key_name) {
  memset(gesture, 0, sizeof *gesture);
  if (!default_text) default_text = "";
  char text[64];
  // A missing or empty setting counts as not configured and takes the default without a message.
  gesture_text(text, configured && *configured ? configured : default_text);
  if (strcmp(text, "none") == 0) {
    fprintf(stderr, "[%s] pad gesture disabled ([Controller] %s = none)\n", name, key_name);
    return;
  }
  // A gesture needs at least two buttons, so that a single press in play cannot set it off.
  // "select+foo" gives -1 but has already recorded select, which is why the gesture is wiped
  // before the default is parsed.
  if (pad_gesture_parse_buttons(text, gesture, name, key_name) < 2) {
    fprintf(stderr, "[%s] \"%s\" is not a usable gesture; using %s\n", name, text, default_text);
    memset(gesture, 0, sizeof *gesture);
    gesture_text(text, default_text);
    pad_gesture_parse_buttons(text, gesture, name, key_name);
  }
  gesture->enabled = 1;
}

// Reports a gesture once per hold: the first matching call returns 1, later ones 0, until a
// required button is let go and clears the latch. Other buttons held as well do not prevent the
// match, and an empty mask matches by itself.
int pad_gesture_check(PadGesture *gesture, uint32_t input, uint32_t pad_held) {
  if (!gesture || !gesture->enabled) return 0;
  bool match = (input & gesture->buttons) == gesture->buttons &&
               (pad_held & gesture->pad_buttons) == gesture->pad_buttons;
  if (!match) {
    gesture->latched = 0;
    return 0;
  }
  if (gesture->latched) return 0;
  gesture->latched = 1;
  return 1;
}

// ---- Virtual-pad self-test ----------------------------------------------

PadSelfTest g_pad_selftest = {-1, 0, nullptr, 0, false, false, false, -1};

// The variable holds the frame at which the test starts, in decimal or 0x form. If it is absent,
// not a number or negative, start_frame stays -1 and pad_selftest_step does nothing.
void pad_selftest_begin(void) {
  PadSelfTest &t = g_pad_selftest;
  t = PadSelfTest{-1, 0, nullptr, 0, false, false, false, -1};
  const char *v = env_lookup("OVERLAY_SELFTEST_PAD");
  if (!v) return;
  char *end = nullptr;
  long long n = strtoll(v, &end, 0);
  if (end == v || n < 0) return;
  t.start_frame = n;
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = 6;
  desc.nbuttons = 15;
  desc.name = "tolvane self-test pad";
  t.instance = SDL_AttachVirtualJoystick(&desc);
  if (t.instance) t.joystick = SDL_OpenJoystick(t.instance);
  // Without an open handle the buttons could not be driven, so the device is detached again and
  // the test counts as failed.
  if (t.instance && !t.joystick) {
    SDL_DetachVirtualJoystick(t.instance);
    t.instance = 0;
  }
  if (!t.instance) t.failed = true;
  fprintf(stderr, "[overlay_selftest_pad] virtual gamepad %s\n", t.instance ? "attached" : "FAILED to attach");
  fflush(stderr);
  // If attaching failed this passes 0, and physical pads are accepted as usual. Devices opened
  // before this call keep their slots.
  pad_set_selftest_device(t.instance);
}

void pad_selftest_seen(int phase) {
  if (phase == 1) g_pad_selftest.browser_seen = true;
  if (phase == 2) g_pad_selftest.rewind_seen = true;
}

void pad_selftest_fail(void) { g_pad_selftest.failed = true; }

void pad_selftest_release(void) {
  if (!g_pad_selftest.joystick) return;
  for (int b = 0; b < 15; b++) SDL_SetJoystickVirtualButton(g_pad_selftest.joystick, b, false);
}

// Sets the state of the virtual device; SDL then reports it as ordinary events, so the test runs
// through gamepad_event and the bindings like a real pad.
static void pad_selftest_hold(int a, int b) {
  if (!g_pad_selftest.joystick) return;
  SDL_SetJoystickVirtualButton(g_pad_selftest.joystick, a, true);
  SDL_SetJoystickVirtualButton(g_pad_selftest.joystick, b, true);
}

void pad_selftest_step(uint32_t frame) {
  PadSelfTest &t = g_pad_selftest;
  // A second call within the same frame does nothing, so a combination just pressed is not
  // released by a repeated call.
  if (t.start_frame < 0 || (int64_t)frame == t.last_frame) return;
  t.last_frame = frame;
  int64_t n = t.start_frame;
  // The steps compare for equality, so this must be called on each frame. With a start of 300, the
  // first combination is held at 300 and released at 301, the second is held at 360, and the
  // verdict comes at 420.
  if ((int64_t)frame == n) {
    fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R on the pad\n", frame);
    t.phase = 1;
    pad_selftest_hold(SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER);
  } else if ((int64_t)frame == n + 60) {
    fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R3 on the pad\n", frame);
    t.phase = 2;
    pad_selftest_hold(SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_RIGHT_STICK);
  } else if ((int64_t)frame == n + 120) {
    // The verdict also fails if pad_selftest_fail was called earlier, even when both overlays were
    // seen.
    if (!t.browser_seen || !t.rewind_seen) {
      fprintf(stderr, "[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n",
              !t.browser_seen ? "the save-state browser" : "rewind");
      t.failed = true;
    }
    fprintf(stderr, "[overlay_selftest_pad] %s\n",
            t.failed ? "FAIL" : "ok: browser and rewind both opened and closed from the pad");
  } else {
    pad_selftest_release();
  }
  fflush(stderr);
}

// The handle is closed before its device is detached. Clearing both fields makes a second call
// harmless, and the result flags stay readable.
void pad_selftest_end(void) {
  PadSelfTest &t = g_pad_selftest;
  if (t.joystick) SDL_CloseJoystick(t.joystick);
  if (t.instance) SDL_DetachVirtualJoystick(t.instance);
  t.joystick = nullptr;
  t.instance = 0;
  pad_set_selftest_device(0);
}
