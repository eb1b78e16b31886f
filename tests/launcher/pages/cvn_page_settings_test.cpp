// The settings side: display, audio, input, identity and hotkeys pages.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/page_driver.h"

using launcher_test::make_state;
using page_driver::first_change_outside;
using page_driver::PageDriver;
using page_driver::test_style;

namespace {

// Tests the display, audio, input, identity and hotkeys pages in two ways. Tables of Shows rows go
// through check(), which draws a page for a prepared state and looks for labels that must or must
// not appear. The other tests click or type and then compare the setting written. Many of them
// also compare the full state with a copy taken before the action, so that side effects on other
// fields are caught.
struct Shows {
  const char *name, *system;
  void (*setup)(CvnState *);
  std::vector<const char *> items, hidden;  // item labels
};

// The page comes in as a function pointer, so display, audio and input tables share this one
// routine. Every call builds a new driver and state.
void check(const Shows &c, void (*page)(CvnState *, const CvnStyle *)) {
  PageDriver d;
  auto s = make_state(c.system);
  // Set before the row's setup runs, so a setup can still override it.
  s->settings.window_scale = 2;
  c.setup(s.get());
  d.frame([&] { page(s.get(), &test_style); });
  // A label counts if it is found either as an item or as drawn text, since the lists mix widget
  // ids such as "##filter" with plain captions.
  for (const char *t : c.items) EXPECT_TRUE(d.item(t) || d.text(t)) << c.name << ": missing " << t << "\n" << d.log();
  for (const char *t : c.hidden) EXPECT_FALSE(d.item(t) || d.text(t)) << c.name << ": shows " << t;
}

TEST(DisplayPage, RowsFollowTheFeatureFlags) {
  Shows cases[] = {
      {"classic, nothing offered", "snes", [](CvnState *) {},
       {"DISPLAY", "Window scale", "##window_scale", "##fullscreen", "##filter"},
       {"##vsync", "##run_ahead", "##intscale", "Aspect ratio"}},
      {"classic, linear filter hidden", "snes", [](CvnState *s) { s->linear_filter_hidden = 1; }, {"##fullscreen"},
       {"##filter"}},
      {"classic with vsync, run-ahead, blend", "snes",
       [](CvnState *s) {
         s->vsync_supported = 1;
         s->run_ahead_supported = 1;
         s->frame_blend_supported = 1;
         // Bits 0 and 2 are set, which gives the page an aspect ratio to choose; the plain case
         // above must not show that row.
         s->aspect_mask = 5;
       },
       {"##vsync", "##run_ahead", "##frame_blend", "Aspect ratio"}, {"##vsync_mode"}},
      {"extended by rewind", "snes",
       [](CvnState *s) {
         // Rewind support switches the page to its extended set. Vsync then becomes the
         // "##vsync_mode" combo, and the plain "##vsync" switch must be gone.
         s->rewind_supported = 1;
         s->vsync_supported = 1;
       },
       {"##rewind_enabled", "Rewind buffer", "Rewind interval", "##vsync_mode"}, {"##vsync"}},
      {"extended, window size", "snes", [](CvnState *s) { s->window_size_supported = 1; }, {"Window size"},
       {"##window_scale"}},
      {"extended, FMV filter nearest", "psx",
       [](CvnState *s) {
         s->antialiasing_supported = 1;
         s->fmv_filter_supported = 1;
       },
       {"Antialiasing", "FMV filtering", "Nearest"}, {}},
  };
  for (const Shows &c : cases) check(c, cvn_display_page);
}

TEST(DisplayPage, VsyncComboStoresItsValuesInOrder) {
  PageDriver d;
  auto s = make_state("snes");
  s->settings.window_scale = 2;
  s->rewind_supported = 1;  // the extended set
  s->vsync_supported = 1;
  // Starting at 1 makes every pick below a real change: 1 to 3, 3 to 2, then 2 back to 1.
  s->settings.vsync = 1;
  auto body = [&] { cvn_display_page(s.get(), &test_style); };
  d.frame(body);
  struct Case {
    const char *label;
    int value;
  } cases[] = {{"Adaptive", 3}, {"Off", 2}, {"On", 1}};
  for (const Case &c : cases) {
    CvnState before = *s;
    d.park(body);
    ASSERT_TRUE(d.click("##vsync_mode", body)) << c.label;
    ASSERT_TRUE(d.click(c.label, body)) << c.label;
    EXPECT_EQ(s->settings.vsync, c.value) << c.label;
    // Checked for each entry against a copy from the same round, so picking a vsync mode may write
    // the vsync setting and nothing more.
    EXPECT_EQ(first_change_outside(&before, s.get(), sizeof(CvnState), {PD_SETTING(vsync)}), -1) << c.label;
  }
}

TEST(DisplayPage, SetterPaths) {
  struct Case {
    const char *name;
    void (*setup)(CvnState *);
    const char *combo, *entry;  // entry null: a plain click on `combo`
    page_driver::Range field;
    // A pointer to the member read after the click, while `field` gives its byte range for the
    // stray-write check. Both have to name the same setting, or a correct click would fail.
    int32_t LauncherSettings::*value;
    int expect;
  } cases[] = {
      {"window scale", [](CvnState *) {}, "##window_scale", "4x", PD_SETTING(window_scale),
       &LauncherSettings::window_scale, 4},
      {"linear filter", [](CvnState *) {}, "##filter", nullptr, PD_SETTING(linear_filter),
       &LauncherSettings::linear_filter, 1},
      {"classic vsync", [](CvnState *s) { s->vsync_supported = 1; s->settings.vsync = 1; }, "##vsync", nullptr,
       PD_SETTING(vsync), &LauncherSettings::vsync, 2},
      {"rewind", [](CvnState *s) { s->rewind_supported = 1; }, "##rewind_enabled", nullptr,
       PD_SETTING(rewind_enabled), &LauncherSettings::rewind_enabled, 1},
      {"integer scaling", [](CvnState *s) { s->integer_scaling_supported = 1; }, "##intscale", nullptr,
       PD_SETTING(integer_scaling), &LauncherSettings::integer_scaling, 1},
  };
  for (const Case &c : cases) {
    PageDriver d;
    auto s = make_state("snes");
    // The scale starts at 2 so that picking "4x" is a visible change.
    s->settings.window_scale = 2;
    c.setup(s.get());
    auto body = [&] { cvn_display_page(s.get(), &test_style); };
    d.frame(body);
    // Taken after the setup and the first frame, so only the clicks below can account for a
    // difference.
    CvnState before = *s;
    ASSERT_TRUE(d.click(c.combo, body)) << c.name;
    if (c.entry) {
      ASSERT_TRUE(d.click(c.entry, body)) << c.name;
    }
    // Off is not always 0: the classic vsync switch goes from 1 to 2, the same value the combo
    // stores for "Off". The other switches are expected to end at 1.
    EXPECT_EQ(s->settings.*c.value, c.expect) << c.name;
    EXPECT_EQ(first_change_outside(&before, s.get(), sizeof(CvnState), {c.field}), -1) << c.name;
  }
}

TEST(DisplayPage, RewindRowsDisabledWhileOff) {
  PageDriver d;
  auto s = make_state("snes");
  // Rewind is offered but not switched on, so its rows are drawn in a disabled state.
  s->rewind_supported = 1;
  s->settings.rewind_buffer = 100;
  auto body = [&] { cvn_display_page(s.get(), &test_style); };
  d.frame(body);
  CvnState before = *s;
  // The button's caption is its current value, so the id is put together at run time. Dear ImGui
  // shows the part before "##" and uses the whole string as the id.
  ASSERT_TRUE(d.click(("" + std::string(cvn_rewind_buffer_label(s.get())) + "##cycle").c_str(), body));
  // The empty list allows no change at all: the click reaches the button, but not one byte of the
  // state may differ.
  EXPECT_EQ(first_change_outside(&before, s.get(), sizeof(CvnState), {}), -1) << "disabled button changed the state";
  EXPECT_TRUE(d.text(cvn_rewind_buffer_label(s.get())));
}

TEST(AudioPage, RowsAndVolume) {
  // Static, so the pointer stored in the state stays valid, and so the setup lambda can name the
  // array without capturing it. A capture would stop it converting to the function pointer in
  // Shows.
  static const char *const devices[] = {"Speakers", "Headset"};
  Shows cases[] = {
      {"snes", "snes", [](CvnState *) {}, {"AUDIO", "Sample rate", "Volume"},
       {"##audiodev", "Enable MSU-1 music", "LOCALIZATION"}},
      {"fixed rate", "psx", [](CvnState *) {}, {"Volume"}, {"Sample rate"}},
      {"devices and MSU-1", "snes",
       [](CvnState *s) {
         s->output_device_names = devices;
         s->output_device_count = 2;
         s->msu1_supported = 1;
       },
       {"##audiodev", "(system default)", "Enable MSU-1 music", "(not set)"}, {}},
  };
  for (const Shows &c : cases) check(c, cvn_audio_page);

  PageDriver d;
  auto s = make_state("snes");
  auto body = [&] { cvn_audio_page(s.get(), &test_style); };
  struct Case {
    int start;
    const char *button;
    int expect;
  } vol[] = {{100, "+", 100}, {3, "-", 0}, {50, "+", 55}};
  // Volume moves in steps of 5 and stays within 0 to 100: 50 goes to 55, 3 stops at 0 instead of
  // -2, and 100 stays where it is.
  for (const Case &c : vol) {
    s->settings.volume = c.start;
    d.frame(body);
    CvnState before = *s;
    ASSERT_TRUE(d.click(c.button, body));
    EXPECT_EQ(s->settings.volume, c.expect) << c.start << " " << c.button;
    EXPECT_EQ(first_change_outside(&before, s.get(), sizeof(CvnState), {PD_SETTING(volume)}), -1);
  }
}

TEST(InputPage, SwitchesPerConsole) {
  Shows cases[] = {
      {"psx, 2 players", "psx", [](CvnState *s) { s->max_players = 2; }, {"INPUT"},
       {"Multitap", "Multitap analog (hack)", "Virtual Stylus"}},
      {"psx, 4 players", "psx", [](CvnState *s) { s->max_players = 4; }, {"Multitap", "Multitap analog (hack)"}, {}},
      {"psx, mode 2 locked", "psx",
       [](CvnState *s) {
         s->max_players = 4;
         // In this mode the multitap row remains, but the analog option is no longer offered even
         // with four players.
         s->multitap_mode = 2;
       },
       {"Multitap"}, {"Multitap analog (hack)"}},
      {"nds stylus", "nds", [](CvnState *s) { s->has_virtual_stylus = 1; }, {"Virtual Stylus"}, {"Multitap"}},
  };
  for (const Shows &c : cases) check(c, cvn_input_page);

  PageDriver d;
  auto s = make_state("psx");
  s->max_players = 4;
  s->settings.multitap = 1;
  // Index 3 is the fourth player, who exists only while the multitap is on. Switching it off has
  // to pull the index back to 1.
  s->config_player = 3;
  auto body = [&] { cvn_input_page(s.get(), &test_style); };
  d.frame(body);
  ASSERT_TRUE(d.click("Multitap", body));
  EXPECT_FALSE(cvn_multitap_enabled(s.get()));
  EXPECT_EQ(s->config_player, 1) << "the last player a two-port console allows";
}

TEST(IdentityPage, NameIsEditedInPlace) {
  PageDriver d;
  auto s = make_state("nds");
  s->online_identity = 1;
  auto body = [&] { cvn_page_identity_draw(s.get(), &test_style); };
  d.frame(body);
  EXPECT_TRUE(d.text("ONLINE"));
  // The name starts empty, so the field shows its hint instead.
  EXPECT_TRUE(d.text("console default")) << "the hint shows while the name is empty";
  CvnState before = *s;
  // The click gives the field the keyboard focus, without which the typed characters would not
  // reach it.
  ASSERT_TRUE(d.click("##identity_name", body));
  d.type("Mika", body);
  EXPECT_STREQ(s->settings.player_name, "Mika");
  // Typing goes straight into the player name in the settings, and no other part of the state may
  // change with it.
  EXPECT_EQ(first_change_outside(&before, s.get(), sizeof(CvnState), {PD_SETTING(player_name)}), -1);
}

TEST(HotkeysPage, OfferedHotkeysAndColumns) {
  PageDriver d;
  auto s = make_state("snes");
  auto body = [&] { cvn_hotkeys_page(s.get(), &test_style); };
  d.frame(body);
  for (int h = 0; h < 18; h++) {
    // A plain snes state offers 13 of the 18 hotkeys: 0 to 10, 14 and 15. The loop compares both
    // ways, so an extra name fails just like a missing one.
    bool offered = h <= 10 || h == 14 || h == 15;
    EXPECT_EQ(d.text(cvn_hotkey_action_name(h)), offered) << "hotkey " << h;
  }
  CvnState before = *s;
  // Several rows can carry this same label; the click takes the first one, which is why index 0 is
  // expected.
  ASSERT_TRUE(d.click("(unbound)##bind", body));
  EXPECT_TRUE(s->capture_hotkey_active);
  EXPECT_EQ(s->capture_hotkey_index, 0);
  // The prompt appears in place of the binding, so another frame is drawn once capturing has
  // begun.
  d.frame(body);
  EXPECT_TRUE(d.text("[ press... ]"));
  (void)before;
}

TEST(HotkeysPage, FastForwardRounding) {
  PageDriver d;
  auto s = make_state("snes");
  // With a scale of 10 speeds are stored in tenths: the limits 10 and 50 mean 1x and 5x, and the
  // "3x" button stores 30.
  s->fast_forward_scale = 10;
  s->fast_forward_min = 10;
  s->fast_forward_max = 50;
  s->settings.fast_forward_speed = 20;
  auto body = [&] { cvn_fast_forward_panel(s.get()); };
  d.frame(body);
  EXPECT_TRUE(d.text("FAST FORWARD"));
  ASSERT_TRUE(d.click("3x", body));
  EXPECT_EQ(s->settings.fast_forward_speed, 30);
  struct Case {
    const char *typed;
    int expect;
  } cases[] = {{"7.3", 50}, {"2.25", 23}, {"0.2", 10}};
  // Typed speeds are multiplied by the scale, rounded and then limited: 7.3 gives 73 and is cut to
  // 50, 2.25 gives 22.5 and rounds up to 23, and 0.2 gives 2 and is raised to 10.
  for (const Case &c : cases) {
    d.park(body);
    // The field sits left of its step buttons.
    ImRect minus;
    ASSERT_TRUE(d.rect("-", &minus));
    d.click_at(ImVec2(minus.Min.x - 20, minus.GetCenter().y), body);
    // Ctrl+A selects the old number so that the typed text replaces it. Ctrl is released before
    // typing, or the characters would count as shortcuts.
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true);
    d.key(ImGuiKey_A, body);
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false);
    d.type(c.typed, body, true);
    EXPECT_EQ(s->settings.fast_forward_speed, c.expect) << "typed " << c.typed;
  }
  // A scale of 1 hides the whole panel, although the limits and the stored speed are still set.
  s->fast_forward_scale = 1;
  d.frame(body);
  EXPECT_FALSE(d.text("FAST FORWARD"));
}

}  // namespace

namespace {

// Turning on the solar sensor and the in-game launcher adds hotkeys 11, 12, 13 and 16 to the snes
// set tested above. That leaves 17 as the one name that must not appear.
TEST(HotkeysPage, SolarSensorAndInGameLauncherAddHotkeys) {
  PageDriver d;
  auto s = make_state("snes");
  s->has_solar_sensor = 1;
  s->ingame_launcher_supported = 1;
  d.frame([&] { cvn_hotkeys_page(s.get(), &test_style); });
  for (int h = 0; h < 18; h++)
    EXPECT_EQ(d.text(cvn_hotkey_action_name(h)), h != 17) << "hotkey " << h;
}

}  // namespace
