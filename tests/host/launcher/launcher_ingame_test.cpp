// The in-game launcher over a running machine, with the window replaced by a
// scripted launcher: opening and closing it leaves the machine as it was,
// what a running game can take is applied, and what it cannot take restarts
// the game from a resume state (or, for another ROM, afresh).
#include "host/program/launcher/ingame_launcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/program/desktop_main.h"
#include "host/program/launcher/launcher_window.h"
#include "host/session/frame_loop.h"
#include "host/session/host_context.h"
#include "host/settings/config.h"
#include "host/settings/keybinds.h"
#include "host/settings/keymap.h"
#include "machine/machine.h"
#include "state/savestate.h"
#include "tests/host/host_test_util.h"

namespace {

// What the scripted launcher does with the records it is given.
struct Script {
  // The value the launcher returns, one of the kLauncher codes. The session goes by it to drop the
  // records, apply them or quit.
  int action;
  int volume;       // -1: unchanged
  int audio_freq;   // -1: unchanged
  int window_scale; // -1: unchanged
  std::string rom;  // chosen ROM, empty: none
  int calls;
};
// Global because the runner is a plain function with no argument for a test's own data; a test
// fills it before the session and can read calls afterwards.
Script g_script;

// Checks that it was handed the in-play record, changes just the settings the script names and
// returns the scripted action. out_rom is written only when the script chooses a ROM; otherwise it
// keeps what the caller put there.
int scripted_launcher(const char *, LauncherSettings *ls, const LauncherGame *game, const char *, const char *,
                      char *out_rom, size_t out_size) {
  g_script.calls++;
  EXPECT_EQ(game->in_game, 1);
  EXPECT_EQ(game->save_path, nullptr);
  if (g_script.volume >= 0) ls->volume = g_script.volume;
  if (g_script.audio_freq >= 0) ls->audio_freq = g_script.audio_freq;
  if (g_script.window_scale >= 0) ls->window_scale = g_script.window_scale;
  if (!g_script.rom.empty()) snprintf(out_rom, out_size, "%s", g_script.rom.c_str());
  return g_script.action;
}

struct IngameTest : testing::Test {
  TempDir dir;
  CwdGuard cwd;
  GameDescriptor d;
  std::string rom;
  HostContext ctx;
  // Runs once from the test framework and again by hand for each case of the table below, so it
  // has to stay repeatable: context, settings, config.ini and machine are all set up anew.
  void SetUp() override {
    host_context_init(&ctx);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    // A copy, so that turning the in-game launcher on does not change the program's own descriptor
    // for other tests.
    d = g_game_descriptor;
    d.ingame_launcher = 1;
    g_host_descriptor = &d;
    g_host_settings = HostSettings{};
    config_state() = ConfigState{};
    config_set_player_count(2);
    write_file("config.ini", "[Sound]\nVolume = 90\nAudioFreq = 32000\n[Graphics]\nWindowScale = 2\n");
    testing::internal::CaptureStderr();
    read_config(nullptr);
    rom = dir.path + "/game.sfc";
    write_file(rom, read_file(TOLVANE_STANDIN_ROM_PATH));
    std::string bytes = read_file(rom);
    snes_set_game_hooks(d.game_info);
    ASSERT_NE(SnesInit(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), nullptr);
    // Moves the machine on from its starting state, so that a session that reset it would leave a
    // different savestate behind.
    for (int i = 0; i < 5; i++) snes_run_frame(0);
    testing::internal::GetCapturedStderr();
    snprintf(g_desktop.rom_path, sizeof g_desktop.rom_path, "%s", rom.c_str());
    snprintf(g_desktop.launcher_title, sizeof g_desktop.launcher_title, "Launcher");
    g_desktop.config_path = nullptr;
    g_desktop.mods_active = false;
    ctx.loop.restart_requested = false;
    ctx.loop.resume_state_path = nullptr;
    ingame_launcher_set_runner(scripted_launcher);
  }
  void TearDown() override {
    ingame_launcher_set_runner(nullptr);
    g_host_descriptor = nullptr;
  }
  // Returns the savestate's bytes so that two moments of the machine can be compared exactly. The
  // name is relative, so the file lands in the temporary folder.
  std::string machine_state(const char *name) {
    EXPECT_TRUE(savestate_save_file(name)) << name;
    return read_file(name);
  }
};

TEST_F(IngameTest, SessionsKeepTheMachineAndApplyOrRestart) {
  // One file has the same bytes under another name, the other has one byte more: whether a chosen
  // ROM means a restart goes by its contents, not its path.
  std::string same_rom = dir.path + "/copy.sfc", other_rom = dir.path + "/other.sfc";
  write_file(same_rom, read_file(rom));
  write_file(other_rom, read_file(rom) + "x");
  // The session starts from volume 90, 32000 Hz and scale 2. Volume 40 and scale 3 are taken while
  // running; 44100 Hz needs a restart with a resume state; another ROM restarts without one, since
  // the state belongs to the old game. Without a window, the 10 and 22050 already put in the
  // record must be dropped.
  struct Case {
    const char *name;
    Script script;
    bool running;
    const char *reason;  // null: unchanged
    bool restart, resume;
    int volume;  // after the session
  } cases[] = {
      {"no window", {kLauncherNoWindow, 10, 22050, -1, "", 0}, true, nullptr, false, false, 90},
      {"volume and scale", {kLauncherPlay, 40, -1, 3, "", 0}, true, nullptr, false, false, 40},
      {"same ROM elsewhere", {kLauncherPlay, -1, -1, -1, same_rom, 0}, true, nullptr, false, false, 90},
      {"audio rate", {kLauncherPlay, -1, 44100, -1, "", 0}, false, "in-game launcher: restarting to apply a setting",
       true, true, 90},
      {"another ROM", {kLauncherPlay, -1, -1, -1, other_rom, 0}, false,
       "in-game launcher: restarting to apply a setting", true, false, 90},
      {"quit", {kLauncherQuit, -1, -1, -1, "", 0}, false, "player quit from the in-game launcher", false, false, 90},
  };
  for (const Case &c : cases) {
    SetUp();
    std::string before = machine_state("before.sav");
    g_script = c.script;
    bool running = true;
    const char *reason = nullptr;
    testing::internal::CaptureStderr();
    ingame_launcher_session(&ctx, &running, &reason);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_script.calls, 1) << c.name;
    EXPECT_EQ(running, c.running) << c.name << "\n" << log;
    EXPECT_STREQ(reason, c.reason) << c.name;
    EXPECT_EQ(ctx.loop.restart_requested, c.restart) << c.name << "\n" << log;
    EXPECT_EQ(ctx.loop.resume_state_path != nullptr, c.resume) << c.name;
    EXPECT_EQ(g_host_settings.Volume, c.volume) << c.name;
    EXPECT_FALSE(g_host_guest_frozen) << c.name;
    // Holds for the restart cases too: the session asks for a restart through running and ctx.loop
    // and leaves the machine itself alone.
    EXPECT_EQ(machine_state("after.sav"), before) << c.name << ": the session changed the machine";
    if (c.resume) {
      EXPECT_EQ(read_file(ctx.loop.resume_state_path), before) << c.name << ": the resume state is the frozen game";
      EXPECT_EQ(std::string(ctx.loop.rom_path), rom) << c.name;
      EXPECT_NE(log.find("restarting from this moment"), std::string::npos) << c.name << "\n" << log;
    }
    if (c.restart && !c.resume) {
      EXPECT_EQ(std::string(ctx.loop.rom_path), other_rom) << c.name;
    }
    if (c.script.action == kLauncherPlay && !c.restart) {
      EXPECT_NE(log.find("in-game launcher CLOSED - settings applied, guest resuming"), std::string::npos) << c.name;
    }
    if (c.script.action == kLauncherNoWindow) {
      EXPECT_EQ(read_file("config.ini").find("Volume = 10"), std::string::npos) << c.name << ": nothing applied";
    }
    TearDown();
  }
}

TEST_F(IngameTest, SelfTestRestartRunsOnceAndClearsItsSwitches) {
  setenv("TOLVANE_INGAME_LAUNCHER_SELFTEST_RESTART", "1", 1);
  setenv("TOLVANE_INGAME_LAUNCHER_SELFTEST", "3", 1);
  // The script changes nothing, so the restart can come from the switch alone.
  g_script = {kLauncherPlay, -1, -1, -1, "", 0};
  bool running = true;
  const char *reason = nullptr;
  testing::internal::CaptureStderr();
  ingame_launcher_session(&ctx, &running, &reason);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(running);
  EXPECT_TRUE(ctx.loop.restart_requested);
  EXPECT_NE(log.find("the self-test changed, which a running game cannot take; restarting from this moment"),
            std::string::npos)
      << log;
  // env_lookup takes the name without the TOLVANE_ prefix used with setenv. If the switch
  // survived, a relaunched game that inherits the environment would restart once more.
  EXPECT_EQ(env_lookup("INGAME_LAUNCHER_SELFTEST_RESTART"), nullptr) << "a relaunched game does not see the switch";
  EXPECT_EQ(env_lookup("INGAME_LAUNCHER_SELFTEST"), nullptr);
  unsetenv("TOLVANE_INGAME_LAUNCHER_SELFTEST_RESTART");
  unsetenv("TOLVANE_INGAME_LAUNCHER_SELFTEST");
}

// Settings applied after a session read the keys again from the
// keybinds.ini start-up read, beside the program: a program path given
// relative to the folder the game was started in names another file once the
// game has made its own folder the working one.
TEST_F(IngameTest, AppliedSettingsReadTheKeysBesideTheProgram) {
  ASSERT_EQ(mkdir("game", 0755), 0);
  write_file("game/keybinds.ini", "[player1]\na = Q\n");
  const std::string program = dir.path + "/game/hollowmere";
  g_desktop.program_path = "game/hollowmere";  // as typed one folder up
  // Points into the local string above, so it is set back to null before the test returns and the
  // string is gone.
  g_desktop.program_file = program.c_str();
  const HostSettings snapshot = g_host_settings;
  testing::internal::CaptureStderr();
  ingame_launcher_apply_live(&ctx, &snapshot);
  testing::internal::GetCapturedStderr();
  // Compares the path's text, not just the file found: from this working directory
  // "game/keybinds.ini" would open the same file, so a path built from program_path is caught here
  // and not by the key check below.
  EXPECT_EQ(std::string(g_keybinds_path), dir.path + "/game/keybinds.ini");
  EXPECT_EQ(g_keybinds.key[0][0], (int32_t)SDL_SCANCODE_Q);
  g_desktop.program_path = g_desktop.program_file = nullptr;
}

}  // namespace
