// Hotkey commands.
#include "host/session/hotkeys.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

#include "core/ppu/ppu.h"
#include "core/snes/snes.h"
#include "exec/title.h"
#include "host/platform/audio_out.h"
#include "host/platform/host_util.h"
#include "host/session/frame_loop.h"
#include "host/session/gamepad.h"
#include "host/session/host_context.h"
#include "host/session/host_seams.h"
#include "host/session/pacer.h"
#include "host/settings/config.h"
#include "host/settings/keybinds.h"
#include "host/settings/keymap.h"
#include "state/osd.h"
#include "state/runahead.h"
#include "host/session/present.h"
#include "tests/core/ppu/ppu_scenes.h"
#include "host_test_util.h"

namespace {

// Each test gets a fresh ctx from gtest, but the settings, window flags, render options and pacer
// state are program-wide, so the fixture has to put those back by hand.
struct HotkeyTest : testing::Test {
  HostContext ctx = {};
  // Must stay safe to call repeatedly: TearDown and the table loops call it too, to start each
  // case from released buttons and cleared flags. It leaves the values in g_host_settings alone
  // apart from config_dirty, so a test that changes one sets or restores it itself.
  void SetUp() override {
    ctx.input = {};
    ctx.paused = ctx.turbo = ctx.requests[kRequestMenu] = ctx.requests[kRequestRewind] = false;
    ctx.requests[kRequestLauncher] = ctx.loop.browser_open = false;
    // Taking the resync request also clears it. The result is dropped here so that a request left
    // by an earlier test is not credited to the next command.
    pacer_take_resync();
    g_host_settings.config_dirty = 0;
    g_host_render_options = 0;
    g_host_window_flags = 0;
  }
  // Commands leave toasts and flags behind; the next test of this program
  // starts without them.
  void TearDown() override {
    SetUp();
    osd_reset();
  }
};

// Buttons come in blocks of twelve with a gap after player 2: 1..12 is group 0 and 13..24 is group
// 1, then 81..92 is group 2, up to 141..152 for group 7. For 152, (152 - 81) / 12 = 5, plus 2
// gives 7. The cases sit on both edges of the blocks, where an off-by-one would show.
TEST_F(HotkeyTest, PlayerGroups) {
  struct Case {
    int command, group;
  } cases[] = {{0, -1},  {1, 0},   {12, 0},  {13, 1},  {24, 1},  {25, -1}, {80, -1},
               {81, 2},  {92, 2},  {93, 3},  {152, 7}, {153, -1}, {-4, -1}, {999, -1}};
  for (const Case &c : cases) EXPECT_EQ(hotkey_player_group(c.command), c.group) << "command " << c.command;
}

TEST_F(HotkeyTest, PlayerButtonsSetAndClearTheirBits) {
  struct Case {
    const char *name;
    int command;
    // Players 1 and 2 share this word, twelve bits each. Player 2's bits are player 1's shifted
    // left by 12, so Up goes from 0x10 to 0x10000.
    uint32_t keyboard;
    int player;       // for the command words: 2..7, else -1
    // Players 3 to 8 have a word each, indexed by player number less one, with the unshifted bits.
    // Player 5's block starts at 81 + 2 * 12 = 105 and A is the seventh button in it, so command
    // 111 sets 0x100 in command_p[4].
    uint16_t word;
  } cases[] = {
      {"player 1 Up", 1, 0x10, -1, 0},           {"player 1 B", 8, 0x1, -1, 0},
      {"player 1 Select", 5, 0x4, -1, 0},        {"player 1 R", 12, 0x800, -1, 0},
      {"player 2 Up", 13, 0x10u << 12, -1, 0},   {"player 2 Y", 22, 0x2u << 12, -1, 0},
      {"player 3 Up", 81, 0, 2, 0x10},           {"player 8 R", 152, 0, 7, 0x800},
      {"player 5 A", 105 + 6, 0, 4, 0x100},
  };
  for (const Case &c : cases) {
    // Clears the input words, so a bit stuck by a failing case is not blamed on the next one.
    SetUp();
    hotkey_dispatch(&ctx, c.command, true);
    EXPECT_EQ(ctx.input.keyboard, c.keyboard) << c.name;
    if (c.player >= 0) {
      EXPECT_EQ(ctx.input.command_p[c.player], c.word) << c.name;
    }
    hotkey_dispatch(&ctx, c.command, false);
    EXPECT_EQ(ctx.input.keyboard, 0u) << c.name << " released";
    if (c.player >= 0) {
      EXPECT_EQ(ctx.input.command_p[c.player], 0) << c.name << " released";
    }
  }
}

TEST_F(HotkeyTest, FlagsAndRequests) {
  // Turbo follows the key, on while it is held and off at release, unlike the pause commands
  // below, which flip on the press and ignore the release.
  hotkey_dispatch(&ctx, kCmdTurbo, true);
  EXPECT_TRUE(ctx.turbo);
  hotkey_dispatch(&ctx, kCmdTurbo, false);
  EXPECT_FALSE(ctx.turbo);

  hotkey_dispatch(&ctx, kCmdPause, true);
  hotkey_dispatch(&ctx, kCmdPause, false);
  EXPECT_TRUE(ctx.paused) << "a release does not toggle back";
  // Both pause commands act on the same flag: the game is still paused from the step above, so
  // this press resumes it.
  hotkey_dispatch(&ctx, kCmdPauseDimmed, true);
  EXPECT_FALSE(ctx.paused);

  // The release is sent before any press because the request flag stays up once raised; after a
  // press this check could not tell who raised it.
  hotkey_dispatch(&ctx, kCmdSaveStateMenu, false);
  EXPECT_FALSE(ctx.requests[kRequestMenu]);
  hotkey_dispatch(&ctx, kCmdSaveStateMenu, true);
  hotkey_dispatch(&ctx, kCmdRewind, true);
  hotkey_dispatch(&ctx, kCmdOpenLauncher, true);
  EXPECT_TRUE(ctx.requests[kRequestMenu]);
  EXPECT_TRUE(ctx.requests[kRequestRewind]);
  EXPECT_FALSE(ctx.requests[kRequestLauncher]) << "this title has no in-game launcher";

  {
    // Slots live in "saves" under the working directory.
    TempDir dir;
    char back[4096];
    ASSERT_NE(getcwd(back, sizeof back), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    testing::internal::CaptureStdout();
    // Slot commands are a base plus the slot number, so kCmdLoad + 19 must name save19.sav.
    hotkey_dispatch(&ctx, kCmdLoad + 19, true);
    EXPECT_TRUE(pacer_take_resync()) << "a load, even of an empty slot, runs the after-load refresh";
    hotkey_dispatch(&ctx, kCmdSave + 3, true);
    // The check after the load already consumed that request, so a true here could only come from
    // the save.
    EXPECT_FALSE(pacer_take_resync());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("*** Loading slot 19: saves/save19.sav"), std::string::npos) << out;
    EXPECT_NE(out.find("*** Saving slot 3: saves/save3.sav"), std::string::npos) << out;
    ASSERT_EQ(chdir(back), 0);
  }
  testing::internal::CaptureStderr();
  hotkey_dispatch(&ctx, kCmdReset, true);
  // The leading bracket is the end of the log line's time prefix, which varies from run to run and
  // is therefore not compared.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("] console reset\n"), std::string::npos);
  EXPECT_TRUE(pacer_take_resync());
  EXPECT_EQ(g_host_settings.config_dirty, 0);
}

// Alt+Return fires Fullscreen: Return (also Start) and Alt are withheld from
// the pad until released. Return alone is the Start button itself and is not.
TEST_F(HotkeyTest, KeysOfAFiredHotkeyAreWithheldFromThePad) {
  // The key bindings and the set of withheld keys are global and outside SetUp's reach, so the
  // test sets up both before its first event.
  config_bind_default_keys();
  keybinds_clear_withheld();
  SDL_KeyboardEvent e = {};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key = SDLK_RETURN;
  e.scancode = SDL_SCANCODE_RETURN;
  e.mod = SDL_KMOD_LALT;
  hotkey_key_event(&ctx, &e);
  EXPECT_NE(g_host_window_flags & SDL_WINDOW_FULLSCREEN, 0u) << "the hotkey fired";
  EXPECT_TRUE(keybinds_key_withheld(SDL_SCANCODE_RETURN));
  EXPECT_TRUE(keybinds_key_withheld(SDL_SCANCODE_LALT));
  // Only the Alt key that the event's modifiers name is withheld; the other one was not part of
  // the chord.
  EXPECT_FALSE(keybinds_key_withheld(SDL_SCANCODE_RALT));
  hotkey_key_event(&ctx, &e);  // back to a window, the cursor as it was
  // Return is still withheld from the chord at this point. Without this call the check on Return
  // alone would fail for the wrong reason.
  keybinds_clear_withheld();
  e.mod = SDL_KMOD_NONE;
  hotkey_key_event(&ctx, &e);
  EXPECT_FALSE(keybinds_key_withheld(SDL_SCANCODE_RETURN)) << "a pad button's own key reaches the pad";
  e.type = SDL_EVENT_KEY_UP;
  hotkey_key_event(&ctx, &e);
  keybinds_clear_withheld();
}

// A slot save that fails says so on screen, not only in the log.
TEST_F(HotkeyTest, FailedSlotSaveShowsAToast) {
  TempDir dir;
  char back[4096];
  ASSERT_NE(getcwd(back, sizeof back), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  write_file("saves", "a file where the folder belongs");
  // Drops any toast already showing, so the text read below can only come from this save.
  osd_reset();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  hotkey_dispatch(&ctx, kCmdSave + 3, true);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  // The toast counts slots from one with two digits, while the command and the file name count
  // from zero: slot 3 is shown as 04.
  EXPECT_STREQ(osd_toast_text(), "SAVE TO SLOT 04 FAILED");
  osd_reset();
  ASSERT_EQ(chdir(back), 0);
}

// Kept at namespace scope because the player's reset hook is a plain function pointer and cannot
// capture a local counter.
int g_player_resets;
void count_player_reset(void *, double level) {
  EXPECT_EQ(level, -1.0);
  g_player_resets++;
}

TEST_F(HotkeyTest, ConsoleResetRestartsTheTitlePlayer) {
  static const SpcPlayerOps ops = {nullptr, nullptr, count_player_reset};
  static SpcPlayer player = {&ops};
  g_spc_player = &player;
  g_player_resets = 0;
  testing::internal::CaptureStderr();
  hotkey_dispatch(&ctx, kCmdReset, true);
  // The release is sent too, so a count of 1 also shows that only the press resets the player.
  hotkey_dispatch(&ctx, kCmdReset, false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_player_resets, 1);
  g_spc_player = nullptr;
}

TEST_F(HotkeyTest, SettingsToggles) {
  struct Case {
    const char *name;
    int command;
    int before, after;  // of the setting the command changes
    // Exactly one of the two pointers is set in each row. It selects the width used to store the
    // starting value and to read the result.
    int32_t *setting32;
    uint8_t *setting8;
  } cases[] = {
      {"vsync adaptive to off", kCmdToggleVSync, 2, 0, nullptr, &g_host_settings.VSync},
      {"vsync off to on", kCmdToggleVSync, 0, 1, nullptr, &g_host_settings.VSync},
      {"vsync on to off", kCmdToggleVSync, 1, 0, nullptr, &g_host_settings.VSync},
      {"frame blend on", kCmdToggleFrameBlend, 0, 1, nullptr, &g_host_settings.FrameBlend},
      {"run-ahead up", kCmdToggleRunAhead, 3, 4, &g_host_settings.RunAhead, nullptr},
      {"run-ahead past what runs counts on", kCmdToggleRunAhead, 4, 5, &g_host_settings.RunAhead, nullptr},
      {"negative run-ahead", kCmdToggleRunAhead, -3, 0, &g_host_settings.RunAhead, nullptr},
      {"minus one becomes off", kCmdToggleRunAhead, -1, 0, &g_host_settings.RunAhead, nullptr},
      {"a large count counts on", kCmdToggleRunAhead, 9, 10, &g_host_settings.RunAhead, nullptr},
      {"run-ahead at the counter's end goes off", kCmdToggleRunAhead, INT_MAX, 0, &g_host_settings.RunAhead,
       nullptr},
      {"fullscreen mode 2 stores 1", kCmdFullscreen, 2, 1, nullptr, &g_host_settings.Fullscreen},
  };
  for (const Case &c : cases) {
    SetUp();
    if (c.setting32) *c.setting32 = c.before;
    else *c.setting8 = (uint8_t)c.before;
    // The release goes first, while config_dirty is still 0 from SetUp, so a command that acted on
    // it would be caught before the press marks the settings as changed.
    hotkey_dispatch(&ctx, c.command, false);
    EXPECT_EQ(g_host_settings.config_dirty, 0) << c.name << ": a release does nothing";
    hotkey_dispatch(&ctx, c.command, true);
    EXPECT_EQ(c.setting32 ? *c.setting32 : *c.setting8, c.after) << c.name;
    EXPECT_EQ(g_host_settings.config_dirty, 1) << c.name;
  }
  // From off the key counts one more per press; five presses store 5 and
  // run 4 look-ahead frames, and the reader takes the stored count back.
  g_host_settings.RunAhead = 0;
  // The stored count keeps rising while the frames actually run stop at 4, so the fifth and sixth
  // presses store 5 and 6 but both run 4.
  const struct {
    int32_t stored, run;
  } expected[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {6, 4}};
  for (const auto &e : expected) {
    hotkey_dispatch(&ctx, kCmdToggleRunAhead, true);
    EXPECT_EQ(g_host_settings.RunAhead, e.stored);
    EXPECT_EQ(runahead_frames(), e.run);
  }
  g_host_settings.RunAhead = 0;
  // The active look-ahead count is separate from the stored setting and SetUp resets neither, so
  // both go back to 0 for later tests.
  runahead_set_frames(0);
}

// A key held down repeats its press: a toggle acts on the first press only,
// the steps of a level go on, the player buttons stay pressed.
TEST_F(HotkeyTest, AutoRepeatActsOnlyForSteps) {
  config_bind_default_keys();
  keybinds_clear_withheld();
  // Sends one key-down event. No key-up is ever sent between calls, so the repeat flag alone tells
  // a new press from a held key.
  auto key = [&](SDL_Keycode k, SDL_Scancode code, SDL_Keymod mod, bool repeat) {
    SDL_KeyboardEvent e = {};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key = k;
    e.scancode = code;
    e.mod = mod;
    e.down = true;
    e.repeat = repeat;
    hotkey_key_event(&ctx, &e);
  };
  key(SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LALT, false);
  // If repeats toggled, the press and five repeats would make six switches and end back in a
  // window, so the flag check below would fail.
  for (int i = 0; i < 5; i++) key(SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LALT, true);
  EXPECT_NE(g_host_window_flags & SDL_WINDOW_FULLSCREEN, 0u) << "Alt+Return held switches once";
  key(SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LALT, false);
  EXPECT_EQ(g_host_window_flags & SDL_WINDOW_FULLSCREEN, 0u) << "a second press switches back";
  key(SDLK_P, SDL_SCANCODE_P, SDL_KMOD_LSHIFT, false);
  for (int i = 0; i < 4; i++) key(SDLK_P, SDL_SCANCODE_P, SDL_KMOD_LSHIFT, true);
  EXPECT_TRUE(ctx.paused) << "pause held pauses once";
  keybinds_clear_withheld();

  // Turbo and the player buttons may repeat because pressing them again only sets a state that is
  // already set. Commands 1 and 152 are the first and last player buttons.
  struct Case {
    int command;
    bool repeats;
  } cases[] = {{kCmdFullscreen, false}, {kCmdPause, false},        {kCmdPauseDimmed, false},
               {kCmdToggleRunAhead, false}, {kCmdScreenshot, false}, {kCmdSave + 2, false},
               {kCmdLoad + 2, false},   {kCmdReset, false},        {kCmdSaveStateMenu, false},
               {kCmdVolumeUp, true},    {kCmdVolumeDown, true},    {kCmdWindowBigger, true},
               {kCmdWindowSmaller, true}, {kCmdTurbo, true},       {1, true},
               {152, true}};
  for (const Case &c : cases) EXPECT_EQ(hotkey_repeats(c.command), c.repeats) << "command " << c.command;
}

TEST_F(HotkeyTest, FullscreenAlternatesTheCursor) {
  g_host_window_flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_FULLSCREEN;
  // Read rather than assumed, since SetUp does not reset the cursor state. The test checks only
  // that one toggle flips it and a second restores it.
  bool visible = hotkey_cursor_visible();
  hotkey_dispatch(&ctx, kCmdFullscreen, true);
  // Only the fullscreen bit may change; the resizable bit has to survive the toggle.
  EXPECT_EQ(g_host_window_flags, (uint32_t)SDL_WINDOW_RESIZABLE);
  EXPECT_EQ(g_host_settings.Fullscreen, 0) << "starting in full screen, the first toggle leaves it";
  EXPECT_NE(hotkey_cursor_visible(), visible);
  hotkey_dispatch(&ctx, kCmdFullscreen, true);
  EXPECT_EQ(g_host_settings.Fullscreen, 1);
  EXPECT_EQ(hotkey_cursor_visible(), visible);
}

TEST_F(HotkeyTest, RendererAndWidescreenPrint) {
  testing::internal::CaptureStdout();
  hotkey_dispatch(&ctx, kCmdToggleRenderer, true);
  hotkey_dispatch(&ctx, kCmdToggleWidescreen, true);
  hotkey_dispatch(&ctx, kCmdToggleRenderer, true);
  // Comparing the whole output also fixes the order and rules out extra lines. SetUp cleared the
  // render options, so the first toggle reports 1 and the second 0.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "New renderer = 1\n"
            "Widescreen is a per-title presentation setting; the launcher's Picture page chooses it.\n"
            "New renderer = 0\n");
  EXPECT_EQ(g_host_settings.NewRenderer, 0);
  EXPECT_EQ(g_host_settings.config_dirty, 0) << "a renderer trial is not written back";
}

// The title's render hook as the machine would run it: every line of the frame.
void render_all_lines() {
  // Draws through g_snes as it stands at the time of the call, so the test must point that at its
  // own machine before running the frame hooks.
  ppu_run_line(g_snes->ppu, 0);
  for (int line = 1; line <= 224; line++) ppu_run_line(g_snes->ppu, line);
}

TEST_F(HotkeyTest, ToggleRendererSwitchesTheNextFrame) {
  using namespace ppu_scene;
  // Mode 3 with direct colour: the per-pixel renderer shows the tile's own
  // colour, the layered renderer always takes CGRAM.
  const uint32_t kLayered = out_pixel(1, 2, 3), kPerPixel = out_pixel(30, 30, 28);
  Ppu *ppu = ppu_new();
  ASSERT_NE(ppu, nullptr);
  hide_sprites(ppu);
  reg(ppu, 0x05, 0x03);
  // Places the background's tile map at VRAM word 0x4000, (0x40 >> 2) << 10, which is where the
  // loop below writes its entries.
  reg(ppu, 0x07, 0x40);
  for (int i = 0; i < 1024; i++) ppu->vram[0x4000 + i] = 0x1C01;  // tile 1, palette 7
  // An 8-bit-per-pixel tile takes 32 words, so tile 1 starts at word 32. With pixel value 0xFF and
  // palette 7, direct colour gives red 11110 = 30, green 11110 = 30 and blue 11100 = 28, the
  // per-pixel colour expected above.
  solid_tile(ppu, 32, 8, 0xFF);
  // The same pixel value 0xFF used as a palette index lands on this entry. Its colour is far from
  // the direct one, so a single pixel tells the two renderers apart.
  ppu->cgram[255] = rgb(1, 2, 3);
  reg(ppu, 0x30, 0x01);
  reg(ppu, 0x2C, 0x01);
  reg(ppu, 0x00, 0x0F);
  static Snes machine;
  // The machine is static and would otherwise keep the last run's contents, including a pointer to
  // a freed PPU, when the test is repeated in one process.
  machine = Snes{};
  machine.ppu = ppu;
  Snes *saved_snes = g_snes;
  const GameDescriptor *saved_desc = g_host_descriptor;
  g_snes = &machine;
  GameInfo info = {};
  info.render = render_all_lines;
  GameDescriptor desc = {};
  desc.display_name = "Test";
  desc.game_info = &info;
  desc.widescreen = 1;
  g_host_descriptor = &desc;

  g_host_render_options = 1;  // NewRenderer = 1: the layered renderer
  g_host_settings.NewRenderer = 1;
  struct Step {
    const char *name;
    bool toggle_first;
    uint32_t pixel;
  } steps[] = {{"as configured", false, kLayered},
               {"after one toggle", true, kPerPixel},
               {"after a second toggle", true, kLayered}};
  uint32_t frame = 1;
  testing::internal::CaptureStdout();
  for (const Step &s : steps) {
    // The toggle comes before the frame is drawn, and the pixel is read after it, so each step
    // shows the new choice taking effect on the very next frame.
    if (s.toggle_first) hotkey_dispatch(&ctx, kCmdToggleRenderer, true);
    host_end_of_frame_hooks(frame++);
    // Visible line 100 is framebuffer row 99.
    EXPECT_EQ(g_host_framebuffer[99 * 256 + 100], s.pixel) << s.name;
    // Checks the PPU's own mode flag as well, so a matching colour cannot hide the wrong renderer.
    EXPECT_EQ(ppu->render_flags & kPpuRenderLayered, s.pixel == kLayered ? kPpuRenderLayered : 0u) << s.name;
  }
  testing::internal::GetCapturedStdout();
  // Both globals are restored before the PPU is freed and before desc and info go out of scope, so
  // neither is left pointing at dead objects.
  g_snes = saved_snes;
  g_host_descriptor = saved_desc;
  g_host_render_options = 0;
  g_host_settings.NewRenderer = 0;
  free(ppu);
}

TEST_F(HotkeyTest, DimDarkensTheTarget) {
  // A software renderer on a small surface needs no window or display, and its pixels can be read
  // directly from memory.
  SDL_Surface *surface = SDL_CreateSurface(8, 8, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_NE(surface, nullptr);
  SDL_Renderer *renderer = SDL_CreateSoftwareRenderer(surface);
  ASSERT_NE(renderer, nullptr) << SDL_GetError();
  SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
  SDL_RenderClear(renderer);
  hotkey_dim_target(renderer);
  // SDL queues draw commands; without the flush the surface might not yet hold the clear and the
  // dimming when it is read.
  SDL_FlushRenderer(renderer);
  // The pitch is in bytes, so dividing by 4 turns it into pixels: with a pitch of 32 this reads
  // index 3 * 32 / 4 + 5 = 29, row 3, column 5.
  uint32_t pixel = ((uint32_t *)surface->pixels)[3 * surface->pitch / 4 + 5];
  // The low byte is blue. White dimmed by black at alpha 159 leaves 255 - 159 = 96, and the
  // tolerance of 2 allows for rounding in the blend.
  EXPECT_NEAR((int)(pixel & 0xFF), 255 - 159, 2) << std::hex << pixel;
  // The renderer draws into the surface, so it has to go first.
  SDL_DestroyRenderer(renderer);
  SDL_DestroySurface(surface);
}

}  // namespace
