// The game executable started as a user would: exit codes of start-up, a
// headless run under SDL's dummy drivers, and the same frame in a real X
// window under Xvfb.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "exec/title.h"
#include "host/desktop_main.h"
#include "host_test_util.h"

extern char **environ;

namespace {

std::string game_path() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = 0;
  std::string dir(self);
  return dir.substr(0, dir.rfind('/') + 1) + "hollowmere";
}

std::string standin_rom() { return TOLVANE_STANDIN_ROM_PATH; }

// A program that draws a picture from its first frames; the stand-in ROM
// where the title tests' programs are not built.
std::string picture_rom() {
#ifdef TOLVANE_TEXT_SCENE_ROM
  return TOLVANE_TEXT_SCENE_ROM;
#else
  return standin_rom();
#endif
}

size_t distinct_colours(const std::string &ppm) {
  size_t at = ppm.find("255\n");
  if (at == std::string::npos) return 0;
  std::set<std::string> colours;
  for (size_t i = at + 4; i + 3 <= ppm.size(); i += 3) colours.insert(ppm.substr(i, 3));
  return colours.size();
}

// Runs argv with extra environment entries; stdout and stderr go to log.
int run(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string &log) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char **e = environ; *e; e++) {
    std::string entry = *e;
    if (entry.rfind("TOLVANE_", 0) == 0 || entry.rfind("SDL_", 0) == 0) continue;
    env_text.push_back(entry);
  }
  for (const std::string &e : env) env_text.push_back(e);
  std::vector<char *> envp;
  for (std::string &e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The game writes its run report into its working directory: the log's folder.
  std::string folder = log.substr(0, log.rfind('/'));
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const std::vector<std::string> kHeadless = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};

TEST(DesktopMain, DescriptorNeedsNameAndGameInfo) {
  char name[] = "hollowmere";
  char *argv[] = {name, nullptr};
  EXPECT_EQ(tolvane_desktop_main(nullptr, 1, argv), 2);
  GameDescriptor d = {};
  d.display_name = "Test";
  EXPECT_EQ(tolvane_desktop_main(&d, 1, argv), 2);
}

TEST(DesktopMain, StartUpExitCodes) {
  std::string game = game_path();
  ASSERT_TRUE(file_exists(game)) << game;
  TempDir dir;
  std::string config = dir.path + "/config.ini";
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int code;
    const char *says;
  } cases[] = {
      {"help", {"--help"}, 0, "--no-launcher"},
      {"help wins over an unknown option", {"--help", "--bogus"}, 0, "--no-launcher"},
      {"unknown option", {"--bogus"}, 2, "unknown option: --bogus"},
      {"missing ROM file", {dir.path + "/absent.sfc"}, 1, "Error: unable to load rom"},
      {"ROM too large to be one", {dir.path + "/huge.sfc"}, 1, "Error: unable to load rom"},
  };
  {
    FILE *f = fopen((dir.path + "/huge.sfc").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseek(f, (16 << 20) + 1024, SEEK_SET), 0);
    fputc(0, f);
    fclose(f);
  }
  for (const Case &c : cases) {
    std::vector<std::string> args = {game, "--config", config};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string log = dir.path + "/log.txt";
    EXPECT_EQ(run(args, kHeadless, log), c.code) << c.name;
    EXPECT_NE(read_file(log).find(c.says), std::string::npos) << c.name << "\n" << read_file(log);
  }
}

TEST(DesktopMain, HeadlessRunEndsAfterItsFrameBudget) {
  std::string game = game_path();
  ASSERT_TRUE(file_exists(standin_rom())) << standin_rom();
  TempDir dir;
  std::string log = dir.path + "/log.txt", shot = dir.path + "/shot.ppm";
  std::vector<std::string> env = kHeadless;
  env.push_back("TOLVANE_RUN_FRAMES=120");
  env.push_back("TOLVANE_SCREENSHOT=" + shot);
  env.push_back("TOLVANE_SCREENSHOT_FRAME=100");
  int code = run({game, "--config", dir.path + "/config.ini", standin_rom()}, env, log);
  std::string text = read_file(log);
  EXPECT_EQ(code, 0) << text;
  const char *lines[] = {"host_report: Hollowmere",
                         "config parsed: output=0",
                         "rom resolved: " ,
                         "SDL init ok: video=dummy audio=dummy",
                         "rom loaded: 1048576 bytes",
                         "SnesInit: ok",
                         "window created: ",
                         "renderer initialized: sdl",
                         "audio device opened: freq=",
                         "entering main loop",
                         "first frame simulated",
                         "screenshot: wrote " ,
                         "exit: RUN_FRAMES reached after 120 frames",
                         "video totals: simulations=120 presentations=120"};
  size_t at = 0;
  for (const char *line : lines) {
    size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(read_file(shot).rfind("P6\n256 224\n255\n", 0), 0u);
}

TEST(DesktopMain, SettingsMadeSafeBeforeSdlStarts) {
  std::string game = game_path();
  struct Case {
    const char *name;
    const char *config;
    const char *env;
    const char *says;
    bool present;
  } cases[] = {
      {"too low a rate opens at 44100", "[Sound]\nAudioFreq = 8000\nAudioSamples = 1000\n", nullptr,
       "audio device opened: freq=44100 (want 44100) ch=2 samples=2048", true},
      {"a window size is used unscaled", "[Graphics]\nWindowSize = 800x600\nWindowScale = 3\n", nullptr,
       "window created: 800x600", true},
      {"the scale multiplies the base size", "[Graphics]\nWindowScale = 3\n", nullptr, "window created: 960x720", true},
      {"audio off", "[Sound]\nEnableAudio = 0\n", nullptr, "audio disabled in config", true},
      {"debug port above 65535", "", "TOLVANE_DEBUG_PORT=65536", "Ignoring invalid TOLVANE_DEBUG_PORT='65536'", true},
      {"debug port 0", "", "TOLVANE_DEBUG_PORT=0", "Ignoring invalid TOLVANE_DEBUG_PORT='0'", true},
      {"debug port with letters", "", "TOLVANE_DEBUG_PORT=12ab", "Ignoring invalid TOLVANE_DEBUG_PORT='12ab'", true},
      {"debug port in hexadecimal", "", "TOLVANE_DEBUG_PORT=0x1F90", "Ignoring invalid", false},
  };
  for (const Case &c : cases) {
    TempDir dir;
    write_file(dir.path + "/config.ini", c.config);
    std::vector<std::string> env = kHeadless;
    env.push_back("TOLVANE_RUN_FRAMES=1");
    if (c.env) env.push_back(c.env);
    std::string log = dir.path + "/log.txt";
    EXPECT_EQ(run({game, "--config", dir.path + "/config.ini", standin_rom()}, env, log), 0) << c.name;
    std::string text = read_file(log);
    EXPECT_EQ(text.find(c.says) != std::string::npos, c.present) << c.name << "\n" << text;
  }
}

TEST(DesktopMain, RealWindowShowsTheHeadlessFrame) {
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  std::string game = game_path();
  TempDir dir;
  std::string headless = dir.path + "/headless.ppm", windowed = dir.path + "/window.ppm";
  std::string config = dir.path + "/config.ini";
  std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "TOLVANE_RUN_FRAMES=40", "TOLVANE_SCREENSHOT_FRAME=30"};
  std::vector<std::string> dummy_env = env;
  dummy_env.push_back("SDL_VIDEODRIVER=dummy");
  dummy_env.push_back("TOLVANE_SCREENSHOT=" + headless);
  ASSERT_EQ(run({game, "--config", config, picture_rom()}, dummy_env, dir.path + "/a.txt"), 0)
      << read_file(dir.path + "/a.txt");
  std::vector<std::string> x_env = env;
  // The X11 path through libdbus keeps allocations to the end of the process;
  // sanitizer builds would count them against the game. The headless runs
  // still check for leaks.
  x_env.push_back("ASAN_OPTIONS=detect_leaks=0");
  x_env.push_back("SDL_VIDEODRIVER=x11");
  x_env.push_back("TOLVANE_SCREENSHOT=" + windowed);
  int code = run({"xvfb-run", "-a", "-s", "-screen 0 1024x768x24", game, "--config", config, picture_rom()}, x_env,
                 dir.path + "/b.txt");
  std::string text = read_file(dir.path + "/b.txt");
  ASSERT_EQ(code, 0) << text;
  EXPECT_NE(text.find("SDL init ok: video=x11"), std::string::npos) << text;
  std::string a = read_file(headless), b = read_file(windowed);
  EXPECT_FALSE(a.empty());
#ifdef TOLVANE_TEXT_SCENE_ROM
  EXPECT_GT(distinct_colours(a), 1u) << "the text scene shows a picture";
#endif
  EXPECT_TRUE(a == b) << "the frame in the window differs from the headless frame";
}

}  // namespace

namespace {

TEST(DesktopMain, CrashDrillsLeaveTheRunReport) {
  std::string game = game_path();
  struct Case {
    const char *mode;
    int code;
    const char *report_has;
  } cases[] = {
      {"1", 128 + 11, "\"access\": \"write\""},
      {"die", 1, "\"fatal\": \"TOLVANE_CRASH_TEST=die drill\""},
  };
  for (const Case &c : cases) {
    TempDir dir;
    std::vector<std::string> env = kHeadless;
    env.push_back("TOLVANE_RUN_FRAMES=400");
    env.push_back(std::string("TOLVANE_CRASH_TEST=") + c.mode);
    std::string log = dir.path + "/log.txt";
    EXPECT_EQ(run({game, "--config", dir.path + "/config.ini", standin_rom()}, env, log), c.code) << c.mode;
    std::string report = read_file(dir.path + "/last_run_report.json");
    EXPECT_NE(report.find("\"game\": \"Hollowmere\""), std::string::npos) << c.mode << "\n" << report;
    EXPECT_NE(report.find(c.report_has), std::string::npos) << c.mode << "\n" << report;
    EXPECT_NE(report.find("TOLVANE_CRASH_TEST firing (mode="), std::string::npos) << c.mode;
    EXPECT_NE(read_file(log).find("[post_mortem] crash report preserved: ./crash_report_"), std::string::npos)
        << c.mode << "\n" << read_file(log);
  }
}

TEST(DesktopMain, NormalRunLeavesAnAtexitReport) {
  std::string game = game_path();
  TempDir dir;
  std::vector<std::string> env = kHeadless;
  env.push_back("TOLVANE_RUN_FRAMES=2");
  std::string log = dir.path + "/log.txt";
  EXPECT_EQ(run({game, "--config", dir.path + "/config.ini", standin_rom()}, env, log), 0);
  std::string report = read_file(dir.path + "/last_run_report.json");
  EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"video_driver\": \"dummy\""), std::string::npos) << report;
  EXPECT_NE(report.find("exit: RUN_FRAMES reached after 2 frames"), std::string::npos) << report;
}

}  // namespace
