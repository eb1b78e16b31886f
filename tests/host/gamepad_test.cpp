// Gamepads and pad gestures.
#include "host/session/gamepad.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/session/host_context.h"
#include "host/session/host_seams.h"
#include "host/settings/config.h"
#include "host/settings/keymap.h"

namespace {

// Feeds stick, trigger and button events to the pad code and checks what comes out as SNES input,
// hotkeys and gestures. The first tests call the event functions directly on slots of a fresh
// HostContext, with two players enabled and a fixed dead zone. The later ones attach virtual
// joysticks to SDL, and pump() carries their events through gamepad_event into the same context.
// The gesture and self-test cases also compare the exact text printed. Settings, keymap and
// self-test state live outside the context, so set-up and tear-down have to put them back around
// each test.
struct GamepadTest : testing::Test {
  HostContext ctx;
  void SetUp() override {
    host_context_init(&ctx);
    // The keymap and config calls below take no context argument, so ctx.config has to be
    // installed before them.
    config_state_use(&ctx.config);
    keymap_clear();
    config_set_player_count(3);
    for (int i = 0; i < 8; i++) {
      // Players 0 and 1 are enabled and the rest are not. This is why a third pad finds no slot
      // later on and why the scan prints [1,1,0,0,0].
      g_host_settings.EnableGamepad[i] = i < 2;
      pad_set_player_device(i, 0);
    }
    // About a tenth of the axis range of 32768.
    g_host_settings.GamepadDeadzone = 3277;
    ctx.input = {};
    ctx.turbo = ctx.loop.browser_open = false;
    pad_slots_reset(&ctx);
  }
  void TearDown() override {
    // The keymap is cleared while ctx.config is still installed; the config pointer is then
    // withdrawn before ctx is destroyed with the fixture.
    keymap_clear();
    config_state_use(nullptr);
  }
};

TEST_F(GamepadTest, StickDirections) {
  // The result bits are 0x10 up, 0x20 down, 0x40 left and 0x80 right, with negative y meaning up;
  // a diagonal sets two of them, so 0x90 is up and right. The dead zone is measured on the
  // distance from the centre, not per axis: (3000, 3000) is about 4243 away and counts against
  // 3277, while (2000, 2000) is about 2828 away and does not. (-7765, 28978) leans 15 degrees off
  // vertical, which is still plain down.
  struct Case {
    int x, y;
    uint8_t dpad;
  } cases[] = {
      {0, -30000, 0x10},      {21213, -21213, 0x90}, {30000, 0, 0x80},   {-7765, 28978, 0x20},
      {2000, 2000, 0},        {3000, 3000, 0xA0},    {-30000, 0, 0x40},  {0, 30000, 0x20},
      {-21213, -21213, 0x50}, {-21213, 21213, 0x60}, {-32768, -1, 0x40}, {0, 0, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pad_stick_dpad(c.x, c.y, 3277), c.dpad) << "(" << c.x << ", " << c.y << ")";
  EXPECT_EQ(pad_stick_dpad(3000, 3000, 0), 0xA0);
}

TEST_F(GamepadTest, AxesMoveTheStickAndTheTriggers) {
  PadSlot *slot = &ctx.pads[0];
  // Each event carries one axis, so the slot has to remember the other one: the diagonal 0x90
  // appears only after both have arrived.
  pad_axis_event(&ctx, slot, 0, 21213);
  pad_axis_event(&ctx, slot, 1, -21213);
  EXPECT_EQ(slot->stick_dpad, 0x90);
  EXPECT_EQ(slot->stick_x, 21213);
  // The dead zone is read at each event. With x back at 0 the stored y of -21213 remains, and its
  // distance of 21213 lies inside 31000.
  g_host_settings.GamepadDeadzone = 31000;
  pad_axis_event(&ctx, slot, 0, 0);
  EXPECT_EQ(slot->stick_dpad, 0) << "inside a wider dead zone";

  // The trigger has two thresholds, so that a value hovering near one does not flicker. A released
  // trigger is still up at 14000 and down by 16000; a held one stays down at 13000 and is up again
  // at 11000.
  struct Step {
    int value;
    bool held;
  } steps[] = {{0, false}, {14000, false}, {17000, true}, {13000, true}, {11000, false}, {16000, true}};
  for (const Step &s : steps) {
    pad_axis_event(&ctx, slot, 5, s.value);
    // The right trigger, axis 5, is kept as bit 16 of held, next to the bits of the real buttons.
    EXPECT_EQ((slot->held >> 16) & 1, s.held ? 1u : 0u) << "right trigger at " << s.value;
  }
  // The last step left the trigger held, so the expected mask is that one bit and nothing from
  // axis 3.
  pad_axis_event(&ctx, slot, 3, 32767);
  EXPECT_EQ(slot->held, 1u << 16) << "other axes are ignored";
}

TEST_F(GamepadTest, ButtonsKeepTheCommandOfTheirPress) {
  // The combo is mapped first and the default map added after it, so both bindings of A exist:
  // Turbo with Back, SNES B without.
  config_gamepad_map_key("Turbo", "Back+A");
  config_default_pad_map();
  PadSlot *slot = &ctx.pads[0];
  pad_button_event(&ctx, slot, 4, true);  // Back: Select
  EXPECT_EQ(ctx.input.pad, 0x4u);
  pad_button_event(&ctx, slot, 0, true);  // A with Back held: Turbo
  EXPECT_TRUE(ctx.turbo);
  EXPECT_EQ(ctx.input.pad, 0x4u) << "the combo replaces the SNES B";
  pad_button_event(&ctx, slot, 4, false);
  EXPECT_EQ(ctx.input.pad, 0u);
  EXPECT_TRUE(ctx.turbo) << "releasing the other button first keeps the combo";
  pad_button_event(&ctx, slot, 0, false);
  EXPECT_FALSE(ctx.turbo);
  // Back is up now, so this press of A is looked up afresh and finds the plain binding.
  pad_button_event(&ctx, slot, 0, true);
  EXPECT_EQ(ctx.input.pad, 0x1u) << "alone, A is the SNES B";
  // A second press without a release in between must not stack: the single release that follows
  // clears the bit.
  pad_button_event(&ctx, slot, 0, true);
  pad_button_event(&ctx, slot, 0, false);
  EXPECT_EQ(ctx.input.pad, 0u);

  // The slot's player field decides where the bits go. Player 1 shares input.pad with player 0, 12
  // bits higher, so Up (0x10) becomes 0x10000; player 2 has a word of its own in pad_p.
  ctx.pads[1].player = 1;
  pad_button_event(&ctx, &ctx.pads[1], 11, true);
  EXPECT_EQ(ctx.input.pad, 0x10u << 12);
  ctx.pads[2].player = 2;
  pad_button_event(&ctx, &ctx.pads[2], 10, true);
  EXPECT_EQ(ctx.input.pad_p[2], 0x800);
}

TEST_F(GamepadTest, HotkeysAreDroppedWhileTheBrowserIsOpen) {
  config_gamepad_map_key("Turbo", "Guide");
  PadSlot *slot = &ctx.pads[0];
  pad_button_event(&ctx, slot, 5, true);
  EXPECT_TRUE(ctx.turbo);
  ctx.loop.browser_open = true;
  pad_button_event(&ctx, slot, 5, false);
  EXPECT_TRUE(ctx.turbo) << "the release was dropped";
  ctx.loop.browser_open = false;
  // Turbo follows the button rather than toggling: this press leaves it on, and the release that
  // now gets through turns it off.
  pad_button_event(&ctx, slot, 5, true);
  pad_button_event(&ctx, slot, 5, false);
  EXPECT_FALSE(ctx.turbo);
}

TEST_F(GamepadTest, GestureTexts) {
  // The parsed gesture has two masks: buttons holds SNES input bits such as Select 0x4, and pad
  // holds raw pad bits for L3 (bit 7) and R3 (bit 8), which have no SNES counterpart. Blanks
  // separate names just as a plus does. A rejected text is quoted in lower case and replaced as a
  // whole by the default, even when part of it was valid.
  struct Case {
    const char *name, *configured;
    uint16_t buttons;
    uint32_t pad;
    bool enabled;
    const char *message;
  } cases[] = {
      {"configured", "L3+Start", 0x8, 1u << 7, true, ""},
      {"blanks and case", "  B  y ", 0x3, 0, true, ""},
      {"empty uses the default", "", 0x4, 1u << 8, true, ""},
      {"single button", "Select", 0x4, 1u << 8, true,
       "[rewind] \"select\" is not a usable gesture; using Select+R3\n"},
      {"unknown word", "Select+R3+Jump", 0x4, 1u << 8, true,
       "[rewind] unknown button \"jump\" in [Controller] RewindGesture\n"
       "[rewind] \"select+r3+jump\" is not a usable gesture; using Select+R3\n"},
      {"none disables", "NoNe", 0, 0, false, "[rewind] pad gesture disabled ([Controller] RewindGesture = none)\n"},
  };
  for (const Case &c : cases) {
    // Every field starts with a wrong value, so the checks below prove that the parser writes all
    // of them, including latched.
    PadGesture g = {0xFFFF, 0xFFFF, 1, 1};
    testing::internal::CaptureStderr();
    pad_gesture_parse(&g, c.configured, "Select+R3", "rewind", "RewindGesture");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
    EXPECT_EQ(g.buttons, c.buttons) << c.name;
    EXPECT_EQ(g.pad_buttons, c.pad) << c.name;
    EXPECT_EQ(g.enabled, c.enabled ? 1 : 0) << c.name;
    EXPECT_EQ(g.latched, 0) << c.name;
  }
  PadGesture g = {};
  // The return value is the number of buttons named, or -1 as soon as a word is unknown.
  EXPECT_EQ(pad_gesture_parse_buttons("start+select+l3", &g), 3);
  EXPECT_EQ(pad_gesture_parse_buttons("start+fire", &g), -1);
}

TEST_F(GamepadTest, AHeldGestureFiresOnce) {
  PadGesture g = {};
  pad_gesture_parse(&g, "Select+R3", "Select+R3", "rewind", "RewindGesture");
  // The gesture fires on the pass that completes it and then latches. An extra button (0x10) does
  // not make it fire again; letting go of Select in the fifth pass clears the latch, so the sixth
  // fires.
  struct Pass {
    uint32_t input, held;
    int fires;
  } passes[] = {{0x4, 0, 0}, {0x4, 1u << 8, 1}, {0x4 | 0x10, 1u << 8, 0}, {0x4, 1u << 8, 0},
                {0, 1u << 8, 0}, {0x4, 1u << 8, 1}};
  int n = 0;
  for (const Pass &p : passes) EXPECT_EQ(pad_gesture_check(&g, p.input, p.held), p.fires) << "pass " << n++;
  g.enabled = 0;
  // The latch is cleared by hand, so the 0 below can come only from enabled.
  g.latched = 0;
  EXPECT_EQ(pad_gesture_check(&g, 0x4, 1u << 8), 0);
}

// ---- Devices under SDL's dummy drivers ------------------------------------

struct VirtualPadTest : GamepadTest {
  // Records whether SDL_Init succeeded, because TearDown also runs after the assertion in SetUp
  // has failed.
  bool sdl = false;
  void SetUp() override {
    GamepadTest::SetUp();
    // SDL picks its drivers during SDL_Init, so the hints come first.
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    sdl = SDL_Init(SDL_INIT_GAMEPAD | SDL_INIT_VIDEO);
    ASSERT_TRUE(sdl) << SDL_GetError();
  }
  void TearDown() override {
    // The slots hold open SDL handles, so they are closed before SDL_Quit; the config of the base
    // fixture goes last.
    pad_shutdown(&ctx);
    if (sdl) SDL_Quit();
    GamepadTest::TearDown();
  }
  SDL_JoystickID attach(const char *name, SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMEPAD) {
    SDL_VirtualJoystickDesc desc;
    // Fills in the structure's version and zeroes the rest, which SDL requires before it accepts
    // the description.
    SDL_INIT_INTERFACE(&desc);
    desc.type = (Uint16)type;
    // Six axes and fifteen buttons cover SDL's standard gamepad layout up to the last D-pad
    // button.
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = name;
    SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id, 0u) << SDL_GetError();
    return id;
  }
  // Delivers the pending events; returns how many gamepad_event consumed.
  int pump() {
    SDL_Event e;
    int consumed = 0;
    // Values set on a virtual joystick take effect only when SDL updates its joysticks, which this
    // call does. Two changes to one button between pumps would therefore show only the last.
    SDL_PumpEvents();
    while (SDL_PollEvent(&e)) consumed += gamepad_event(&ctx, &e);
    return consumed;
  }
};

TEST_F(VirtualPadTest, PlugPressComboAndUnplug) {
  config_gamepad_map_key("Turbo", "Back+Start");
  config_default_pad_map();
  testing::internal::CaptureStdout();
  SDL_JoystickID id = attach("pad one");
  EXPECT_GT(pump(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Found controller 'pad one' assigning to player 1\n");
  ASSERT_EQ(pad_slot_by_instance(&ctx, id), &ctx.pads[0]);

  // A second reference beside the slot's own, used to set the button states; SDL counts opens, so
  // closing it below does not close the slot's.
  SDL_Joystick *joystick = SDL_OpenJoystick(id);
  ASSERT_NE(joystick, nullptr);
  SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, true);
  pump();
  EXPECT_EQ(ctx.input.pad, 0x1u) << "the bottom face button is the SNES B";
  SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, false);
  SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_BACK, true);
  // Back is delivered on its own first, because the command is chosen when Start goes down and
  // Back must already count as held.
  pump();
  SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_START, true);
  SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_LEFTX, -30000);
  pump();
  EXPECT_TRUE(ctx.turbo);
  // Select alone remains: Start went to the combo, and the stick is kept in the slot instead of
  // being merged into input.pad.
  EXPECT_EQ(ctx.input.pad, 0x4u);
  EXPECT_EQ(ctx.pads[0].stick_dpad, 0x40);

  SDL_CloseJoystick(joystick);
  SDL_DetachVirtualJoystick(id);
  pump();
  EXPECT_FALSE(ctx.turbo) << "unplugging ends what the pad held";
  EXPECT_EQ(ctx.input.pad, 0u);
  EXPECT_EQ(ctx.pads[0].instance_id, -1);
  EXPECT_EQ(ctx.pads[0].stick_dpad, 0);
  // SDL finds a gamepad by id only while it is open, so null shows the slot closed it.
  EXPECT_EQ(SDL_GetGamepadFromID(id), nullptr) << "the gamepad handle was given back";
}

TEST_F(VirtualPadTest, AssignmentFollowsPreferencesAndLimits) {
  SDL_JoystickID a = attach("pad A");
  SDL_JoystickID b = attach("pad B");
  SDL_JoystickID c = attach("pad C");
  // A preference is stored as the instance id plus one, since 0, set by the fixture, means none.
  // Pad A arrives first but leaves player 0's slot to pad B.
  pad_set_player_device(0, b + 1);
  testing::internal::CaptureStdout();
  pump();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ctx.pads[0].instance_id, (int32_t)b) << out;
  EXPECT_EQ(ctx.pads[1].instance_id, (int32_t)a) << out;
  EXPECT_EQ(pad_slot_by_instance(&ctx, c), nullptr);
  // The message counts players from 1, so player 0 stands for a pad that got no slot.
  EXPECT_NE(out.find("Found controller 'pad C' assigning to player 0\n"), std::string::npos) << out;

  testing::internal::CaptureStdout();
  // A rescan meets the same three pads again and must not shuffle the two assignments.
  pad_rescan(&ctx);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Gamepad] SDL reports 3 joystick(s). enable_gamepad=[1,1,0,0,0]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Gamepad]   #0 name=pad A is_game_controller=1\n"), std::string::npos) << out;
  EXPECT_EQ(ctx.pads[0].instance_id, (int32_t)b) << out;
  EXPECT_EQ(ctx.pads[1].instance_id, (int32_t)a) << out;
}

TEST_F(VirtualPadTest, RawJoysticksAndTheEmptyScan) {
  testing::internal::CaptureStdout();
  pad_scan_at_start(&ctx);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Gamepad] SDL reports 0 joystick(s). enable_gamepad=[1,1,0,0,0]\n"
            "[Gamepad] No joysticks detected. Plug a controller in (USB or Bluetooth) at any time; the game picks "
            "it up while it runs.\n");

  config_default_pad_map();
  testing::internal::CaptureStdout();
  SDL_JoystickID id = attach("stick", SDL_JOYSTICK_TYPE_FLIGHT_STICK);
  pump();
  std::string out = testing::internal::GetCapturedStdout();
  // Whether SDL has a mapping for this stick depends on the SDL build, and with one the raw path
  // would not be taken.
  if (SDL_IsGamepad(id)) GTEST_SKIP() << "SDL maps this virtual stick as a gamepad";
  EXPECT_EQ(out, "Found unmapped raw joystick 'stick' assigning to player 1\n");
  PadSlot *slot = pad_slot_by_instance(&ctx, id);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->is_raw, 1);
  // The slot's own handle serves here. The button stays down until the unplug, so the last check
  // covers the release of a held raw button.
  SDL_SetJoystickVirtualButton(slot->joystick, 6, true);
  pump();
  EXPECT_EQ(ctx.input.pad, 0x8u) << "raw button 6 is Start";
  SDL_DetachVirtualJoystick(id);
  pump();
  EXPECT_EQ(ctx.input.pad, 0u);
  EXPECT_EQ(pad_slot_by_instance(&ctx, id), nullptr);
}

TEST_F(VirtualPadTest, SelfTestPadHoldsTheGesturesAndGivesItsVerdict) {
  setenv("TOLVANE_OVERLAY_SELFTEST_PAD", "0x10", 1);
  testing::internal::CaptureStderr();
  pad_selftest_begin();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[overlay_selftest_pad] virtual gamepad attached\n");
  unsetenv("TOLVANE_OVERLAY_SELFTEST_PAD");
  ASSERT_NE(g_pad_selftest.instance, 0u);
  // The value is read as a number with a base prefix: 0x10 is frame 16.
  EXPECT_EQ(g_pad_selftest.start_frame, 16);
  testing::internal::CaptureStdout();
  pad_scan_at_start(&ctx);
  SDL_JoystickID other = attach("another pad");
  pump();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ctx.pads[0].instance_id, (int32_t)g_pad_selftest.instance) << out;
  EXPECT_EQ(pad_slot_by_instance(&ctx, other), nullptr) << "while the self-test pad exists only it is assigned";

  // The bit positions are SDL's gamepad button numbers.
  const uint32_t kBack = 1u << 4, kRightShoulder = 1u << 10, kRightStick = 1u << 8;
  // Counted from the start frame 16, the first gesture is held for one frame, the second begins 60
  // frames later at 76, and the verdict falls 120 frames later at 136. Nothing here opens an
  // overlay, so the verdict is a failure.
  struct Step {
    uint32_t frame;
    uint32_t held;     // pad buttons held afterwards
    const char *says;  // on stderr
  } steps[] = {
      {15, 0, ""},
      {16, kBack | kRightShoulder, "[overlay_selftest_pad] frame 16: holding Select+R on the pad\n"},
      {16, kBack | kRightShoulder, ""},  // at most once per frame number
      {17, 0, ""},
      {76, kBack | kRightStick, "[overlay_selftest_pad] frame 76: holding Select+R3 on the pad\n"},
      {77, 0, ""},
      {136, 0,
       "[overlay_selftest_pad] FAIL: the save-state browser never opened from the pad gesture\n"
       "[overlay_selftest_pad] FAIL\n"},
  };
  for (const Step &st : steps) {
    testing::internal::CaptureStderr();
    // The step only changes the virtual pad; pump() then delivers the change to the slot, so held
    // is read after both.
    pad_selftest_step(st.frame);
    pump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), st.says) << "frame " << st.frame;
    EXPECT_EQ(ctx.pads[0].held, st.held) << "frame " << st.frame;
  }
  EXPECT_TRUE(g_pad_selftest.failed);

  // Both overlays seen: the verdict is ok.
  g_pad_selftest.failed = false;
  pad_selftest_seen(1);
  pad_selftest_seen(2);
  // One capture spans both steps, so the text must hold exactly one verdict and the repeated frame
  // none.
  testing::internal::CaptureStderr();
  pad_selftest_step(136 + 0);  // the same frame number: nothing
  // Forgetting the last frame number lets frame 136 be judged a second time.
  g_pad_selftest.last_frame = -1;
  pad_selftest_step(136);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[overlay_selftest_pad] ok: browser and rewind both opened and closed from the pad\n");
  // The slot lets go of the self-test pad before the self-test ends. TearDown calls pad_shutdown
  // again, so a second call has to be harmless.
  pad_shutdown(&ctx);
  pad_selftest_end();
  SDL_DetachVirtualJoystick(other);
}

TEST_F(VirtualPadTest, SelfTestPadOnlyWithTheSwitch) {
  // One pass runs with the variable unset, the others with a negative number and with a word; each
  // must leave start_frame at -1 and attach no pad.
  for (const char *value : {"", "-1", "soon"}) {
    if (value[0]) setenv("TOLVANE_OVERLAY_SELFTEST_PAD", value, 1);
    else unsetenv("TOLVANE_OVERLAY_SELFTEST_PAD");
    testing::internal::CaptureStderr();
    pad_selftest_begin();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "'" << value << "'";
    EXPECT_EQ(g_pad_selftest.start_frame, -1) << "'" << value << "'";
    EXPECT_EQ(g_pad_selftest.instance, 0u) << "'" << value << "'";
    // Steps with no pad attached; nothing is checked beyond its returning.
    pad_selftest_step(0);
  }
  unsetenv("TOLVANE_OVERLAY_SELFTEST_PAD");
}

}  // namespace
