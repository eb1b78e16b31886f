// The frame loop's passes with its flags set by hand, the shutdown's writes
// and the relaunch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <optional>
#include <string>

#include "core/cart/cart.h"
#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/platform/platform.h"
#include "host/platform/video.h"
#include "host/platform/audio_out.h"
#include "host/session/frame_loop.h"
#include "host/session/hotkeys.h"
#include "host/session/overlay_host.h"
#include "host/session/host_context.h"
#include "host/session/present.h"
#include "host/session/run_diag.h"
#include "host/settings/config.h"
#include "host/settings/keybinds.h"
#include "state/osd.h"
#include "state/state.h"
#include "host_test_util.h"
#include "tests/state/publish_faults.h"
#include "tests/state/state_machine.h"

namespace {

int g_frames_begun, g_presents;
void count_frame() { g_frames_begun++; }
void no_output(int *w, int *h) { *w = *h = 0; }
uint32_t g_buffer[1024 * 240];
void begin(int, int, uint32_t **pixels, int *pitch) {
  *pixels = g_buffer;
  *pitch = 1024 * 4;
}
void end() { g_presents++; }
const VideoOps kOps = {nullptr, nullptr, no_output, begin, end, nullptr, nullptr};
const GameInfo kInfo = {};

class FrameLoopTest : public ::testing::Test {
 protected:
  GameDescriptor desc = {};
  const GameDescriptor *saved = nullptr;
  HostContext ctx;
  void SetUp() override {
    host_context_init(&ctx);
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_EVENTS));
    saved = g_host_descriptor;
    desc.display_name = "Test";
    desc.game_info = &kInfo;
    desc.frame_begin = count_frame;
    g_host_descriptor = &desc;
    g_video_ops = kOps;
    ctx.paused = ctx.turbo = false;
    g_host_settings.DisableFrameDelay = 0;
    g_run_frames = 0;
    g_frames_begun = g_presents = 0;
    frame_loop_begin(&ctx, 60.0);
  }
  void TearDown() override {
    g_host_descriptor = saved;
    g_video_ops = VideoOps{};
    ctx.paused = ctx.turbo = false;
    g_host_settings.DisableFrameDelay = 0;
    g_run_frames = 0;
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
  }
  void passes(int n) {
    for (int i = 0; i < n; i++) frame_loop_pass(&ctx);
  }
};

TEST_F(FrameLoopTest, PausedRunsNoFrames) {
  ctx.paused = true;
  passes(3);
  EXPECT_EQ(g_frames_begun, 0);
  EXPECT_EQ(ctx.loop.frame, 0u);
  EXPECT_TRUE(ctx.loop.running);
  ctx.paused = false;
  passes(1);
  EXPECT_EQ(g_frames_begun, 1);
}

// --paused: the first picture is run and shown, then the game waits as the
// pause key leaves it.
// The picture says it is paused and which key resumes, and a window that
// changes size while paused gets the paused picture again.
TEST_F(FrameLoopTest, StartPausedShowsTheFirstFrameThenPauses) {
  g_host_settings.DisableFrameDelay = 1;
  config_bind_default_keys();
  osd_reset();
  frame_loop_start_paused(&ctx);
  passes(4);
  EXPECT_EQ(g_frames_begun, 1);
  EXPECT_EQ(g_presents, 1);
  EXPECT_TRUE(ctx.paused);
  EXPECT_STREQ(osd_toast_text(), "PAUSED: P resumes") << "the first picture carries the sign";
  SDL_Event resized = {};
  resized.type = SDL_EVENT_WINDOW_RESIZED;
  ASSERT_TRUE(SDL_PushEvent(&resized));
  resized.type = SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED;
  ASSERT_TRUE(SDL_PushEvent(&resized));
  passes(1);
  EXPECT_EQ(g_presents, 2) << "a new size gets the paused picture again, once";
  EXPECT_EQ(g_frames_begun, 1) << "and no frame runs";
  hotkey_dispatch(&ctx, kCmdPauseDimmed, true);  // the pause key again
  EXPECT_FALSE(ctx.paused);
  EXPECT_STREQ(osd_toast_text(), "Resumed");
  osd_reset();
  passes(2);
  EXPECT_EQ(g_frames_begun, 3);
  EXPECT_FALSE(ctx.paused) << "only the start pauses";
}

TEST_F(FrameLoopTest, PacedPassesSleepUntilTheNextFrameIsDue) {
  // A deadline far enough away (250 ms) for the second pass to find it pending
  // even on a loaded machine.
  frame_loop_begin(&ctx, 4.0);
  passes(1);
  EXPECT_EQ(g_frames_begun, 1);
  passes(1);  // not due yet: this pass only waits
  EXPECT_EQ(g_frames_begun, 1);
  passes(1);  // due after the wait
  EXPECT_EQ(g_frames_begun, 2);
  EXPECT_EQ(g_presents, 2);
}

TEST_F(FrameLoopTest, TurboSkipsPacingAndPresentsEverySixteenthFrame) {
  ctx.turbo = true;
  passes(40);
  EXPECT_EQ(g_frames_begun, 40);
  EXPECT_EQ(ctx.loop.presentations, 2u);  // frames 16 and 32
  EXPECT_EQ(g_presents, 2);
}

TEST_F(FrameLoopTest, DisableFrameDelayPresentsEveryFrame) {
  g_host_settings.DisableFrameDelay = 1;
  passes(10);
  EXPECT_EQ(g_frames_begun, 10);
  EXPECT_EQ(g_presents, 10);
}

TEST_F(FrameLoopTest, RunFramesEndsTheLoop) {
  g_host_settings.DisableFrameDelay = 1;
  g_run_frames = 3;
  frame_loop_run(&ctx);
  EXPECT_EQ(ctx.loop.frame, 3u);
  EXPECT_STREQ(ctx.loop.exit_reason, "RUN_FRAMES reached");
  EXPECT_EQ(g_presents, 3);
}

TEST_F(FrameLoopTest, QuitEventEndsTheLoop) {
  SDL_Event quit = {};
  quit.type = SDL_EVENT_QUIT;
  ASSERT_TRUE(SDL_PushEvent(&quit));
  EXPECT_FALSE(frame_loop_pass(&ctx));
  EXPECT_STREQ(ctx.loop.exit_reason, "SDL_QUIT event");
  EXPECT_EQ(g_frames_begun, 0);
}

// A key held over a hand-over (Return from the launcher window): SDL forgot
// it with the window, so its first auto-repeat comes as a new press and the
// rest as repeats. None of them presses Start until the key is let go; after
// the guard a press counts at once, and the game window's first focus after
// a hand-over starts the guard again.
TEST_F(FrameLoopTest, KeysHeldOverAHandOverPressNothingUntilLetGo) {
  const int32_t saved_start = g_keybinds.key[0][6];
  g_keybinds.key[0][6] = SDL_SCANCODE_RETURN;
  keybinds_clear_withheld();
  ctx.paused = true;  // the passes only route events
  auto key_down = [](bool repeat) {
    SDL_Event e = {};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.scancode = SDL_SCANCODE_RETURN;
    e.key.key = SDLK_RETURN;
    e.key.down = true;
    e.key.repeat = repeat;
    ASSERT_TRUE(SDL_PushEvent(&e));
  };
  bool held[SDL_SCANCODE_COUNT] = {};
  held[SDL_SCANCODE_RETURN] = true;
  const uint16_t kStart = 1 << 3;

  frame_loop_hand_over(&ctx, SDL_GetTicks());
  key_down(false);
  key_down(true);
  key_down(true);
  passes(1);
  EXPECT_EQ(keybinds_read_pad(held, 1) & kStart, 0) << "the key held over the hand-over, repeats included";
  key_down(true);
  passes(1);
  EXPECT_EQ(keybinds_read_pad(held, 1) & kStart, 0) << "still held";
  held[SDL_SCANCODE_RETURN] = false;
  EXPECT_EQ(keybinds_read_pad(held, 1), 0);
  held[SDL_SCANCODE_RETURN] = true;
  EXPECT_EQ(keybinds_read_pad(held, 1) & kStart, kStart) << "let go and pressed again, it counts";

  ctx.loop.hand_over_until = 0;  // the guard has run out, and the window had the focus
  ctx.loop.hand_over_focus_pending = false;
  keybinds_clear_withheld();
  key_down(false);
  passes(1);
  EXPECT_EQ(keybinds_read_pad(held, 1) & kStart, kStart) << "a press after the guard counts";

  SDL_Event focus = {};
  focus.type = SDL_EVENT_WINDOW_FOCUS_GAINED;
  ASSERT_TRUE(SDL_PushEvent(&focus));
  key_down(false);
  passes(1);
  EXPECT_EQ(keybinds_read_pad(held, 1) & kStart, kStart) << "no hand-over pending: a focus alone guards nothing";
  frame_loop_hand_over(&ctx, 0);
  ctx.loop.hand_over_until = 0;
  keybinds_clear_withheld();
  ASSERT_TRUE(SDL_PushEvent(&focus));
  key_down(false);
  passes(1);
  EXPECT_EQ(keybinds_read_pad(held, 1) & kStart, 0) << "the first focus after a hand-over guards again";

  keybinds_clear_withheld();
  g_keybinds.key[0][6] = saved_start;
}

// A key the launcher window saw held as it closed (Return that played, held
// on): the game's SDL never saw it go down, and its repeats may begin long
// after any guard has run out. It presses nothing, and fires no command,
// until its own key-up; a key let go between the windows sends no key-up
// here, and after a quiet second with the keyboard it counts again.
TEST_F(FrameLoopTest, KeysHeldOverFromTheLauncherPressNothingUntilTheirKeyUp) {
  const int32_t saved_start = g_keybinds.key[0][6];
  g_keybinds.key[0][6] = SDL_SCANCODE_RETURN;
  keybinds_clear_withheld();
  ctx.paused = true;  // the passes only route events
  config_bind_default_keys();
  // Held over with Alt, Return is Fullscreen: no command fires either. Let go
  // and pressed alone it is Start.
  bool alt = true;
  auto key = [&alt](bool down, bool repeat) {
    SDL_Event e = {};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.scancode = SDL_SCANCODE_RETURN;
    e.key.key = SDLK_RETURN;
    e.key.mod = alt ? SDL_KMOD_LALT : SDL_KMOD_NONE;
    e.key.down = down;
    e.key.repeat = repeat;
    ASSERT_TRUE(SDL_PushEvent(&e));
  };
  bool held[SDL_SCANCODE_COUNT] = {};
  held[SDL_SCANCODE_RETURN] = true;
  const uint16_t kStart = 1 << 3;
  const uint32_t flags = g_host_window_flags;

  frame_loop_hand_over(&ctx, 0);
  ctx.loop.hand_over_until = 0;  // the repeats come after the guard
  ctx.loop.hand_over_focus_pending = false;
  frame_loop_hand_over_held(&ctx, held);
  for (int i = 0; i < 30; i++) key(true, i > 0);
  passes(1);
  EXPECT_EQ(keybinds_read_pad(held, 1) & kStart, 0) << "held over: the first repeat and the rest";
  EXPECT_EQ(g_host_window_flags, flags) << "no command fires on a held-over key";
  key(true, true);
  passes(1);
  EXPECT_EQ(keybinds_read_pad(held, 1) & kStart, 0) << "still held";
  key(false, false);
  alt = false;
  key(true, false);
  passes(1);
  EXPECT_EQ(keybinds_read_pad(held, 1) & kStart, kStart) << "let go and pressed again, it counts";
  key(false, false);
  passes(1);

  // Let go between the windows: no key-up comes, and after a quiet time with
  // the keyboard the next press counts.
  frame_loop_hand_over_held(&ctx, held);
  SDL_Event focus = {};
  focus.type = SDL_EVENT_WINDOW_FOCUS_GAINED;
  ASSERT_TRUE(SDL_PushEvent(&focus));
  passes(1);
  EXPECT_TRUE(keybinds_until_up(SDL_SCANCODE_RETURN)) << "within the quiet time";
  ASSERT_NE(ctx.loop.held_over_since, 0u) << "the focus started the quiet time";
  SDL_Delay((Uint32)kHandOverQuietMs + 50);
  passes(1);
  EXPECT_FALSE(keybinds_until_up(SDL_SCANCODE_RETURN));
  key(true, false);
  passes(1);
  EXPECT_EQ(keybinds_read_pad(held, 1) & kStart, kStart) << "a press after the quiet time counts";

  keybinds_clear_withheld();
  g_host_window_flags = flags;
  g_keybinds.key[0][6] = saved_start;
}

// The shutdown writes back what the player changed in play and nothing
// else: the session's own values (audio turned on for the launcher's play)
// and every line the player wrote stay as they were.
TEST_F(FrameLoopTest, ShutdownWritesOnlyWhatThePlayerChanged) {
  const HostSettings saved_settings = g_host_settings;
  TempDir dir;
  const std::string path = dir.path + "/config.ini";
  const std::string player =
      "# my settings\r\n"
      "[Sound]\n"
      "EnableAudio = 0   # quiet at night\n"
      "  volume=80\n"
      "AudioFreq = 8000\n"
      "\n"
      "[KeyMap]\n"
      "Turbo = Space\n"
      "# VolumeUp = Shift+=\n"
      "[Graphics]\n"
      "WindowScale = 2";
  char back[4096];
  ASSERT_NE(getcwd(back, sizeof back), nullptr);
  // Shutdown also writes the battery save under "saves" in the working directory.
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  struct Case {
    const char *name;
    void (*play)(HostContext *ctx);
    std::string expected;  // empty: the file as the player wrote it
  } cases[] = {
      {"volume down", [](HostContext *) { audio_volume_step(-1); }, ""},
      {"a toggle pressed twice",
       [](HostContext *c) {
         for (int i = 0; i < 2; i++) hotkey_dispatch(c, kCmdToggleFrameBlend, true);
       },
       player},
      {"nothing pressed", [](HostContext *) {}, player},
  };
  cases[0].expected = player;
  cases[0].expected.replace(cases[0].expected.find("  volume=80\n"), 12, "Volume = 75\n");
  for (const Case &c : cases) {
    write_file(path, player);
    struct stat before = {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    testing::internal::CaptureStderr();
    read_config(path.c_str());
    testing::internal::GetCapturedStderr();
    // What a session does for itself: the launcher's play turns audio on, and
    // start-up takes a rate the device has.
    g_host_settings.EnableAudio = 1;
    g_host_settings.AudioFreq = 44100;
    g_host_settings.config_dirty = 0;
    c.play(&ctx);
    EXPECT_EQ(host_shutdown(&ctx, path.c_str()), 0) << c.name;
    EXPECT_EQ(read_file(path), c.expected) << c.name;
    struct stat after = {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    if (c.expected == player) {
      EXPECT_EQ(after.st_ino, before.st_ino) << c.name << ": the file is not written at all";
    }
  }
  ASSERT_EQ(chdir(back), 0);
  g_host_settings = saved_settings;
  g_host_settings.config_dirty = 0;
}

// A battery machine of the tests' own in a temporary working folder, for
// the battery save's failures; the machine and folder before it come back.
class FrameLoopSaves : public FrameLoopTest {
 protected:
  void SetUp() override {
    FrameLoopTest::SetUp();
    ASSERT_NE(getcwd(back_, sizeof back_), nullptr);
    ASSERT_EQ(chdir(dir_.path.c_str()), 0);
    saved_snes_ = g_snes;
    saved_settings_ = g_host_settings;
    saved_geometry_ = g_frame_geometry;
    g_frame_geometry.frame_width = 256;
    g_frame_geometry.extra_columns = 0;
    osd_reset();
  }
  void TearDown() override {
    platform_set_message_box_hook(nullptr);
    g_snes = saved_snes_;
    g_host_settings = saved_settings_;
    g_frame_geometry = saved_geometry_;
    osd_reset();
    EXPECT_EQ(chdir(back_), 0);
    FrameLoopTest::TearDown();
  }
  // The machine, its battery save loaded (none on disk) and watched.
  void load() {
    state_machine(8192, kCartLoRom, 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sram_load();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
  }
  // The game changes its battery RAM (the machine starts with 1 there).
  void change(uint8_t value) {
    g_snes->cart->sram[0] = value;
    g_snes->cart->sram_written = 1;
  }
  // The toast on screen and the notes after it, one by one.
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    while (osd_toast_text()[0]) {
      out.push_back(osd_toast_text());
      osd_reset();
      overlay_host_next_note();
    }
    return out;
  }
  TempDir dir_;
  char back_[4096];
  Snes *saved_snes_ = nullptr;
  HostSettings saved_settings_;
  FrameGeometry saved_geometry_;
};

// A battery save that fails during play is said on screen at once, the
// file and the cause, then what to do; not again while it keeps failing,
// and again when it fails after it was written once more.
TEST_F(FrameLoopSaves, ABatterySaveThatFailsDuringPlayIsToldAtOnce) {
  load();
  ctx.paused = true;  // the passes only watch the battery RAM and route events
  struct Step {
    const char *name;
    StatePublishStep fault;  // 0: none
    std::vector<std::string> toasts;
  } steps[] = {
      {"the first failure", kPublishCreate,
       {"Not saved: saves/save.srm", "Permission denied", "Make the saves folder writable"}},
      {"failing on", kPublishWrite, {}},
      {"written again", StatePublishStep(0), {}},
      {"failing after it was written", kPublishWrite,
       {"Not saved: saves/save.srm", "No space left on device", "Free some space on the disk"}},
  };
  // A clock of the steps' own, far ahead of the passes' own watch.
  uint64_t now = 1ull << 40;
  uint8_t value = 0x80;  // never what the machine's RAM starts with there
  for (const Step &s : steps) {
    osd_reset();
    change(++value);
    std::optional<PublishFault> fault;
    if (s.fault) fault.emplace(s.fault, "saves/save.srm");
    testing::internal::CaptureStderr();
    sram_watch(now);
    sram_watch(now + 3000);  // quiet for over 2 s: written, or it fails
    passes(1);
    const std::string err = testing::internal::GetCapturedStderr();
    if (fault) {
      EXPECT_GT(PublishFault::hits(), 0) << s.name << ": " << err;
    }
    EXPECT_EQ(read_file("saves/save.srm").substr(0, 1) == std::string(1, (char)value), !s.fault) << s.name;
    EXPECT_EQ(toasts(), s.toasts) << s.name;
    now += 100000;
  }
  // A session held back at start (a save.srm longer than the battery RAM
  // that could not be copied aside), as its box at start said: what it does
  // not write is no failure to say again.
  sram_ensure_dirs();
  write_file("saves/save.srm", std::string(8193, 'x'));
  {
    PublishFault refused(kPublishCreate, "saves/save.srm.long", true);
    load();
  }
  ASSERT_TRUE(sram_saves_held());
  osd_reset();
  change(0x90);
  testing::internal::CaptureStderr();
  sram_watch(now);
  sram_watch(now + 3000);
  passes(1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(toasts(), std::vector<std::string>{}) << "a held session";

  // A line wide enough for the file and the cause together.
  g_frame_geometry.frame_width = 512;
  overlay_host_save_failed("saves/save.srm", EACCES);
  EXPECT_EQ(toasts(), (std::vector<std::string>{"Not saved: saves/save.srm (Permission denied)",
                                                "Make the saves folder writable"}));
}

std::vector<std::pair<int, std::string>> g_boxes;

// The exit's box after a battery save or an autosave that could not be
// written ends with what to do about the disk; where another cartridge's
// autosave could not be moved out of the way, with what to do about that.
TEST_F(FrameLoopSaves, TheExitBoxAfterAFailedWriteEndsWithTheDisksAdvice) {
  const std::string advice = " Check that the game's folder can be written to and that the disk is not full.";
  const std::string battery = "The battery save could not be written to saves/save.srm (";
  const std::string autosave =
      "The autosave could not be written to saves/auto.sav, so the next start does not resume this session.";
  const std::string other =
      "saves/auto.sav holds a save state of another cartridge and could not be moved aside (Input/output error), "
      "so it stays as it is and this session's autosave is not written. Check that the saves folder can be "
      "written to.";
  struct Case {
    const char *name;
    StatePublishStep step;
    const char *fault;  // the name whose writes fail (or every one it begins)
    bool prefix;
    bool other;  // another cartridge's autosave stands at the name
    const char *starts;
    std::string ends;
  } cases[] = {
      {"the battery save", kPublishCreate, "saves/save.srm", false, false, battery.c_str(), "not saved." + advice},
      {"the autosave", kPublishCreate, "saves/auto.sav", false, false, autosave.c_str(), autosave + advice},
      {"both", kPublishCreate, "saves/", true, false, battery.c_str(), ".\n\n" + autosave + advice},
      {"another cartridge's autosave kept in place", kPublishRename, "saves/auto.sav.other-", true, true,
       other.c_str(), other},
  };
  static GameInfo bound{};
  bound.state_identity = [] { return cart_identity(g_snes->cart); };
  static std::vector<uint8_t> other_rom;
  other_rom = g_state_rom;
  other_rom[0x100] ^= 0xFF;
  platform_set_message_box_hook([](int kind, const char *, const char *text) { g_boxes.push_back({kind, text}); });
  for (const Case &c : cases) {
    for (const char *f : {"saves/save.srm", "saves/auto.sav"}) std::remove(f);
    if (c.other) {
      Snes *m = state_machine(8192, kCartLoRom, 3);
      cart_load(m->cart, kCartLoRom, other_rom.data(), (int32_t)other_rom.size(), 8192);
      snes_set_game_hooks(&bound);
      testing::internal::CaptureStdout();
      ASSERT_TRUE(savestate_autosave(1)) << c.name;
      testing::internal::GetCapturedStdout();
    }
    load();
    snes_set_game_hooks(&bound);
    change(7);
    g_host_settings.Autosave = 1;
    g_host_settings.config_dirty = 0;
    g_boxes.clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc;
    {
      PublishFault fault(c.step, c.fault, c.prefix);
      rc = host_shutdown(&ctx, "config.ini");
    }
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    snes_set_game_hooks(nullptr);
    EXPECT_EQ(rc, 1) << c.name;
    ASSERT_EQ(g_boxes.size(), 1u) << c.name << ": " << err;
    const std::string &text = g_boxes[0].second;
    EXPECT_EQ(g_boxes[0].first, 0) << c.name;
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << c.name << ": " << text;
    ASSERT_GE(text.size(), c.ends.size()) << c.name << ": " << text;
    EXPECT_EQ(text.substr(text.size() - c.ends.size()), c.ends) << c.name;
  }
}

TEST(Relaunch, StartsTheExecutableFromAnArgumentList) {
  platform_set_module_path_override("/bin/true");
  const char *ok[] = {"--no-launcher", "--rom", "a \"quoted\" path\\"};
  EXPECT_EQ(relaunch_self(3, ok), 1);
  int status = 0;
  while (wait(&status) > 0) {
  }
  const char *missing[] = {"--rom", nullptr};
  EXPECT_EQ(relaunch_self(2, missing), 0);
  std::string long_arg(8200, 'x');
  const char *too_long[] = {long_arg.c_str()};
  EXPECT_EQ(relaunch_self(1, too_long), 0);
  platform_set_module_path_override("/nonexistent/hollowmere");
  EXPECT_EQ(relaunch_self(1, ok), 0);
  platform_set_module_path_override(nullptr);
}

}  // namespace
