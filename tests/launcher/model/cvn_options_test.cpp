/*
 * Checks the launcher's option functions on a fresh state: cyclers step a setting, labels turn it
 * into text, and setters clamp, refuse or store a value. Tables pair a function with a pointer to
 * the settings member it works on, so one loop covers many options. Other tests cover support
 * flags that gate an option, limits that depend on the system, and requests that are recorded in
 * the state for later handling. Several tests reuse one state, so there the order of calls
 * matters.
 */
#include "launcher/model/cvn_options.h"

#include <cstring>
#include <string>
#include <vector>

#include "launcher/bindings/cvn_nes_keybinds.h"
#include "tests/launcher/launcher_fixture.h"

using namespace launcher_test;

// A value outside an option's list is first placed at a listed one and then stepped. Scale -3
// counts as 1 and moves to 2, while scale 9 counts as 4 and wraps to 1. Rewind interval 7 counts
// as 15, as its label also shows, and moves to 30.
TEST(Options, CyclersStepAndPlaceUnknownValues) {
  struct Case {
    const char *name;
    CvnCycler cycle;
    int32_t LauncherSettings::*field;
    int from, to;
    // The support flag is checked from both sides: with it at 0 the cycler must leave the value as
    // it was, with it at 1 the same call must step.
    uint8_t CvnState::*gate;  // null: no gate
  } cases[] = {
      {"audio 22050", cvn_cycle_audio_rate, &LauncherSettings::audio_rate, 22050, 32000, nullptr},
      {"audio 48000", cvn_cycle_audio_rate, &LauncherSettings::audio_rate, 48000, 32040, nullptr},
      {"audio 32040", cvn_cycle_audio_rate, &LauncherSettings::audio_rate, 32040, 32000, nullptr},
      {"fps 240", cvn_cycle_fps_cap, &LauncherSettings::fps_cap, 240, 0, nullptr},
      {"fps 60", cvn_cycle_fps_cap, &LauncherSettings::fps_cap, 60, 90, nullptr},
      {"msaa 8", cvn_cycle_msaa, &LauncherSettings::msaa, 8, 0, nullptr},
      {"msaa 3", cvn_cycle_msaa, &LauncherSettings::msaa, 3, 0, nullptr},
      {"scale 4", cvn_cycle_scale, &LauncherSettings::internal_scale, 4, 1, nullptr},
      {"scale 0", cvn_cycle_scale, &LauncherSettings::internal_scale, 0, 2, nullptr},
      {"scale -3", cvn_cycle_scale, &LauncherSettings::internal_scale, -3, 2, nullptr},
      {"scale 9", cvn_cycle_scale, &LauncherSettings::internal_scale, 9, 1, nullptr},
      {"filter 4", cvn_cycle_filter, &LauncherSettings::fmv_filter, 4, 1, &CvnState::fmv_filter_supported},
      {"rewind buffer 75", cvn_cycle_rewind_buffer, &LauncherSettings::rewind_buffer, 75, 100,
       &CvnState::rewind_supported},
      {"rewind interval 30", cvn_cycle_rewind_interval, &LauncherSettings::rewind_interval, 30, 1,
       &CvnState::rewind_supported},
      {"rewind interval 7", cvn_cycle_rewind_interval, &LauncherSettings::rewind_interval, 7, 30,
       &CvnState::rewind_supported},
      {"screen model 3", cvn_cycle_colour_mode, &LauncherSettings::screen_model, 3, 0, nullptr},
      {"screen model -1", cvn_cycle_colour_mode, &LauncherSettings::screen_model, -1, 1, nullptr},
      {"screen model 10", cvn_cycle_colour_mode, &LauncherSettings::screen_model, 10, 0, nullptr},
  };
  for (const Case &c : cases) {
    auto s = make_state();
    // The field is chosen at run time through a member pointer; each case gets a new state, so no
    // earlier step affects it.
    s->settings.*c.field = c.from;
    if (c.gate) {
      c.cycle(s.get());
      EXPECT_EQ(s->settings.*c.field, c.from) << c.name << ": gated off";
      s.get()->*c.gate = 1;
    }
    c.cycle(s.get());
    EXPECT_EQ(s->settings.*c.field, c.to) << c.name;
  }
  cvn_cycle_audio_rate(nullptr);  // a null state does nothing
}

// Labels accept values outside their list without changing them: scale 7 reads as the top entry,
// "4x", and scale 0 as the lowest, "1x". One state serves the whole table, so fields set by
// earlier cases keep their values.
TEST(Options, Labels) {
  auto s = make_state();
  struct Case {
    const char *name;
    int32_t LauncherSettings::*field;
    int value;
    CvnLabel label;
    const char *want;
  } cases[] = {
      {"rate", &LauncherSettings::audio_rate, 44100, cvn_audio_rate_label, "44100 Hz"},
      {"fps 0", &LauncherSettings::fps_cap, 0, cvn_fps_cap_label, "Display refresh"},
      {"fps 144", &LauncherSettings::fps_cap, 144, cvn_fps_cap_label, "144 fps"},
      {"msaa 6", &LauncherSettings::msaa, 6, cvn_msaa_label, "On"},
      {"scale 7", &LauncherSettings::internal_scale, 7, cvn_scale_label, "4x"},
      {"scale 0", &LauncherSettings::internal_scale, 0, cvn_scale_label, "1x"},
      {"filter 9", &LauncherSettings::fmv_filter, 9, cvn_filter_label, "Bicubic"},
      {"rewind buffer 75", &LauncherSettings::rewind_buffer, 75, cvn_rewind_buffer_label, "50"},
      {"rewind interval 7", &LauncherSettings::rewind_interval, 7, cvn_rewind_interval_label, "15"},
      {"aspect 9", &LauncherSettings::aspect, 9, cvn_aspect_label, "21:9 (Ultrawide)"},
      {"aspect -1", &LauncherSettings::aspect, -1, cvn_aspect_label, "4:3 (Native)"},
      {"screen model 2", &LauncherSettings::screen_model, 2, cvn_colour_mode_label, "Composite"},
      {"vsync 3", &LauncherSettings::vsync, 3, cvn_vsync_label, "Adaptive"},
      {"vsync 0", &LauncherSettings::vsync, 0, cvn_vsync_label, "On"},
      {"window mode 5", &LauncherSettings::window_mode, 5, cvn_window_mode_label, "Exclusive"},
      {"texture 0", &LauncherSettings::texture_filter, 0, cvn_texture_filter_label, "Nearest"},
  };
  for (const Case &c : cases) {
    s->settings.*c.field = c.value;
    EXPECT_STREQ(c.label(s.get()), c.want) << c.name;
  }
  struct Size {
    int width, aspect;
    const char *want;
  } sizes[] = {{0, 0, "960 \xC3\x97 720"}, {1280, 1, "1280 \xC3\x97 720"}, {1920, 2, "1920 \xC3\x97 822"}};
  // Height follows from width and aspect, rounded down: 1920 * 9 / 21 = 822.86 gives 822. Width 0
  // falls back to 960, which at 4:3 gives 720. The bytes C3 97 are the UTF-8 multiplication sign,
  // and the space after them ends the hex escape before the digits.
  for (const Size &z : sizes) {
    s->settings.window_width = z.width;
    s->settings.aspect = z.aspect;
    EXPECT_STREQ(cvn_window_size_label(s.get()), z.want) << z.width;
  }
  EXPECT_STREQ(cvn_hotkey_action_name(17), "Fast-forward toggle");
  // Action 17 is the last one with a name; 18 tests the first index past it.
  EXPECT_STREQ(cvn_hotkey_action_name(18), "?");
  auto gba = make_state("gba");
  // The list of screen models depends on the system, so this one needs a state of its own.
  gba->settings.screen_model = 4;
  EXPECT_STREQ(cvn_colour_mode_label(gba.get()), "Classic");
}

TEST(Options, AspectMaskAndLock) {
  auto s = make_state();
  // Bit n of the mask allows aspect n, so 4 allows 21:9. Aspect 0, which is 4:3, stays reachable
  // although its bit is clear.
  s->aspect_mask = 4;
  std::vector<int> seen;
  for (int i = 0; i < 3; i++) {
    cvn_cycle_aspect(s.get());
    seen.push_back(s->settings.aspect);
  }
  EXPECT_EQ(seen, (std::vector<int>{2, 0, 2})) << "4:3 and 21:9 only";
  s->aspect_mask = 0;
  cvn_cycle_aspect(s.get());
  EXPECT_EQ(s->settings.aspect, 2) << "mask 0 changes nothing";
  s->aspect_mask = 6;
  // The lock takes hold here with the support flag, the player's setting and a fullscreen window
  // mode together; going back to window mode 0 is enough to release it.
  s->aspect_locked = 1;
  s->settings.aspect_lock_setting = 1;
  s->settings.window_mode = 1;
  cvn_cycle_aspect(s.get());
  EXPECT_EQ(s->settings.aspect, 2) << "locked in fullscreen";
  s->settings.window_mode = 0;
  cvn_cycle_aspect(s.get());
  // Aspect 2 is the last one, so the step wraps to 0.
  EXPECT_EQ(s->settings.aspect, 0);
}

TEST(Options, SettersClamp) {
  auto s = make_state();
  // These options ignore changes while unsupported, so the flags come first; otherwise the checks
  // below could not tell a clamp from a closed gate.
  s->run_ahead_supported = s->scanlines_supported = s->has_solar_sensor = s->vsync_supported = 1;
  cvn_set_window_scale(s.get(), 9);
  EXPECT_EQ(s->settings.window_scale, 6);
  cvn_set_run_ahead(s.get(), -2);
  EXPECT_EQ(s->settings.run_ahead, 0);
  cvn_set_vsync(s.get(), 4);
  EXPECT_EQ(s->settings.vsync, 0) << "only 1, 2 and 3 are taken";
  cvn_toggle_vsync(s.get());
  // Value 0 counts as on, in line with its label, so the toggle goes to 2 and not to 1.
  EXPECT_EQ(s->settings.vsync, 2);
  cvn_set_scanline_strength(s.get(), 0);
  EXPECT_EQ(s->settings.scanline_strength, 1);
  // Both arguments are clamped: player 12 becomes index 7, the last one, and 140 percent becomes
  // 100.
  cvn_set_deadzone(s.get(), 12, 140);
  EXPECT_EQ(s->settings.deadzone_percent[7], 100);
  cvn_adjust_volume(s.get(), -5);
  EXPECT_EQ(s->settings.volume, 0);
  // The setter returns the value it stored, here the upper limit of 0.5.
  EXPECT_FLOAT_EQ(cvn_set_mouse_sensitivity(s.get(), 3.0f), 0.5f);
  cvn_set_mouse_button(s.get(), 1, -9);
  EXPECT_EQ(s->settings.mouse_buttons[1], -1);
  cvn_set_solar_country(s.get(), "  us\t ");
  EXPECT_STREQ(s->settings.solar_country, "us");
  // Spaces are trimmed before the text is cut to 15 characters, so the leading space does not use
  // up a place. Unlike a folder path, an overlong code is shortened and not refused.
  cvn_set_solar_postal_code(s.get(), " 12345678901234567890 ");
  EXPECT_STREQ(s->settings.solar_postal_code, "123456789012345");
  cvn_set_solar_full_sun(s.get(), 100);
  EXPECT_EQ(s->settings.solar_full_sun, 300);
  cvn_set_output_device(s.get(), nullptr);
  EXPECT_STREQ(cvn_audio_device_label(s.get()), "(system default)");
  std::string longp(600, 'p');
  // Tried once with no folder set and once after a valid one, since a refusal must also preserve
  // what was stored before.
  EXPECT_FALSE(cvn_set_msu1_folder(s.get(), longp.c_str()));
  EXPECT_TRUE(cvn_set_msu1_folder(s.get(), "/msu"));
  EXPECT_FALSE(cvn_set_msu1_folder(s.get(), longp.c_str()));
  EXPECT_STREQ(s->settings.msu1_folder, "/msu") << "a refused path leaves the old one";
  cvn_toggle_scanlines(s.get());
  EXPECT_EQ(s->settings.scanlines, 1);
}

TEST(Options, RenderersAndShaderPath) {
  static const char *const ids[] = {"soft", "gl", "vk"};
  static const char *const names[] = {"Software", "", "Vulkan"};
  auto s = make_state();
  // No renderer table is set yet, so the built-in list of two answers.
  EXPECT_EQ(cvn_renderer_count(s.get()), 2);
  EXPECT_STREQ(cvn_renderer_name_at(s.get(), 1), "OpenGL");
  s->renderer_ids = ids;
  s->renderer_names = names;
  s->renderer_count = 3;
  s->renderer_choice_supported = 1;
  EXPECT_STREQ(cvn_renderer_name_at(s.get(), 1), "gl") << "empty name: the id";
  EXPECT_STREQ(cvn_renderer_name_at(s.get(), 3), "");
  // An index past the end is clamped to the last entry, 2, and the stored name is the id "vk", not
  // the display name "Vulkan".
  cvn_set_renderer(s.get(), 7);
  EXPECT_EQ(s->settings.renderer, 2);
  EXPECT_STREQ(s->settings.renderer_name, "vk");
  s->custom_shader_supported = 1;
  // Choosing a shader also switches the output method and moves the renderer from "vk" to "gl", so
  // the index and the stored name must change together.
  ASSERT_TRUE(cvn_set_shader_path(s.get(), "/s/crt.glslp"));
  EXPECT_EQ(s->settings.output_method, 2);
  EXPECT_EQ(s->settings.renderer, 1);
  EXPECT_STREQ(s->settings.renderer_name, "gl");
  s->renderer_count = 0;
  EXPECT_FALSE(cvn_renderer_choice_available(s.get()));
}

TEST(Options, PlayersPortsAndDevices) {
  auto psx = make_state("psx");
  // The game allows 8 players, but without a multitap the two ports set the limit.
  psx->max_players = 8;
  EXPECT_EQ(cvn_player_count(psx.get()), 2);
  EXPECT_EQ(cvn_port_count(psx.get()), 0) << "no pak ports";
  cvn_toggle_multitap(psx.get());
  EXPECT_EQ(cvn_player_count(psx.get()), 8);
  // Player indexes start at 0, so 6 is valid among 8 players; with 2 left, the highest is 1.
  psx->config_player = 6;
  cvn_toggle_multitap(psx.get());
  EXPECT_EQ(psx->config_player, 1) << "the multitap off lowers the configured player";

  auto n64 = make_state("n64");
  n64->max_players = 6;
  // The game allows 6 players, but there are only four ports to show.
  EXPECT_EQ(cvn_port_count(n64.get()), 4);

  auto s = make_state();
  // Kind 5 is clamped to 2 for the input source, yet the pad number is stored only if the caller
  // passed 2 itself.
  cvn_assign_device(s.get(), 2, 5, 3, "Pad", "guid");
  EXPECT_EQ(s->settings.input_source[2], 2);
  EXPECT_EQ(s->settings.player_pad_number[2], 0) << "only kind 2 stores a pad";
  cvn_assign_device(s.get(), 2, 2, 3, "Gamepad", "03000000");
  // Pad index 3 is stored as 4, which leaves 0 free to mean that no pad is assigned.
  EXPECT_EQ(s->settings.player_pad_number[2], 4);
  // With "Gamepad" as the name, the label shows the guid; with neither name nor guid it falls back
  // to "Gamepad".
  EXPECT_STREQ(cvn_player_device_label(s.get(), 2), "03000000");
  cvn_assign_device(s.get(), 2, 2, 3, nullptr, nullptr);
  EXPECT_STREQ(cvn_player_device_label(s.get(), 2), "Gamepad");
  s->mouse_supported = 1;
  cvn_set_keyboard_player(s.get(), 1);
  EXPECT_STREQ(cvn_player_device_label(s.get(), 0), "Keyboard + Mouse");

  auto gen = make_state("genesis");
  EXPECT_EQ(cvn_pad_action_count(gen.get(), 0), 8);
  // Both flags are set before the pad type is changed. Type 1 then raises the count from 8 actions
  // to 12.
  gen->pad_types_enabled = gen->pad_types_editable = 1;
  cvn_set_port_pad_type(gen.get(), 0, 1);
  EXPECT_EQ(cvn_pad_action_count(gen.get(), 0), 12);
  cvn_set_port_pad_type(gen.get(), 0, 7);
  // An unknown type leaves the old one in place instead of being clamped to the nearest.
  EXPECT_EQ(gen->settings.port_pad_type[0], 1) << "no such pad type";
  EXPECT_EQ(cvn_pad_action_count(nullptr, 0), 12);
}

TEST(Options, CaptureRequests) {
  auto s = make_state("snes");
  // Valid actions are 0 to 11, so 12 is the first index that must not start a capture.
  EXPECT_EQ(cvn_capture_key(s.get(), 12), 12) << "past the actions: nothing";
  EXPECT_FALSE(s->capture_pad_active);
  EXPECT_EQ(cvn_capture_key_slot(s.get(), 3, 1), 1);
  // This flag is set for a key capture too; capture_variant tells a pad request, 1, from a key
  // request.
  EXPECT_TRUE(s->capture_pad_active);
  EXPECT_EQ(s->capture_slot, 1);
  cvn_capture_pad(s.get(), 4);
  EXPECT_EQ(s->capture_variant, 1);
  // A new request resets the slot, so the 1 left by the key capture does not carry over.
  EXPECT_EQ(s->capture_slot, 0);
  cvn_capture_hotkey(s.get(), 5);
  // Only one capture may wait at a time, so asking for a hotkey cancels the pad request.
  EXPECT_FALSE(s->capture_pad_active);
  EXPECT_TRUE(s->capture_hotkey_active);
  cvn_capture_all_actions(s.get());
  EXPECT_FALSE(s->capture_all) << "PlayStation only";
  auto psx = make_state("psx");
  // Input source 2 with a stored guid makes the first player a pad player, which decides the
  // variant checked below.
  psx->settings.input_source[0] = 2;
  strcpy(psx->settings.pad_guid[0], "abc");
  cvn_capture_all_actions(psx.get());
  EXPECT_TRUE(psx->capture_all);
  EXPECT_EQ(psx->capture_variant, 1) << "the player's pad is captured";
}

TEST(Options, EnumerateLeavesTheStateAlone) {
  auto s = make_state();
  std::vector<std::string> got;
  // The sink has no captures, so it converts to a plain function pointer; the vector reaches it
  // through the user argument.
  auto sink = [](const char *label, void *user) { ((std::vector<std::string> *)user)->push_back(label); };
  s->settings.audio_rate = 44100;
  // The list is gathered by stepping the cycler and reading the label each time, so the setting
  // has to be put back at the end. It begins with the current value, not with the lowest rate.
  EXPECT_EQ(cvn_enumerate_choices(s.get(), cvn_cycle_audio_rate, cvn_audio_rate_label, sink, &got), 4);
  EXPECT_EQ(got, (std::vector<std::string>{"44100 Hz", "48000 Hz", "32040 Hz", "32000 Hz"}));
  EXPECT_EQ(s->settings.audio_rate, 44100);
  got.clear();
  s->settings.audio_rate = 22050;
  // The rate 22050 is not in the cycle, so it appears once in front of the four regular rates.
  // Waiting for the starting value to come round again would not end this walk.
  EXPECT_EQ(cvn_enumerate_choices(s.get(), cvn_cycle_audio_rate, cvn_audio_rate_label, sink, &got), 5);
  EXPECT_EQ(got.front(), "22050 Hz");
  EXPECT_EQ(cvn_enumerate_choices(nullptr, cvn_cycle_audio_rate, cvn_audio_rate_label, sink, &got), 0);
}

TEST(Options, ZapperRequestWhileBindingsAreLive) {
  auto s = make_state("nes");
  s->zapper_supported = 1;
  // While bindings are live, a toggle only records a request: 1 to turn the mouse on, -1 to turn
  // it off. The second call reverses the pending request, and zapper_mouse itself stays 0
  // throughout.
  s->bindings_live = 1;
  cvn_toggle_zapper_mouse(s.get());
  EXPECT_EQ(s->settings.zapper_mouse_change, 1);
  cvn_toggle_zapper_mouse(s.get());
  EXPECT_EQ(s->settings.zapper_mouse_change, -1);
  EXPECT_EQ(s->zapper_mouse, 0);
}

TEST(Options, HotkeyOffers) {
  auto s = make_state();
  // 2047 sets bits 0 to 10, the actions offered without extra support.
  EXPECT_EQ(cvn_hotkey_offer_mask(s.get()), 2047);
  s->has_solar_sensor = 1;
  s->ingame_launcher_supported = 1;
  // The solar sensor adds bits 11 to 13 and the in-game launcher adds bit 16, so the mask becomes
  // 2047 + 14336 + 65536 = 81919.
  EXPECT_EQ(cvn_hotkey_offer_mask(s.get()), 2047 | (7 << 11) | (1 << 16));
}
