// Host utilities and window services.
#include "host/platform/host_window.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "exec/title.h"
#include "host/platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(EnvLookup, PrefixFallbackAndEmptyIsUnset) {
  static GameDescriptor desc = {};
  desc.display_name = "T";
  desc.env_prefix = "FOO";
  const GameDescriptor *saved = g_host_descriptor;
  g_host_descriptor = &desc;
  unsetenv("TOLVANE_UT_SWITCH");
  unsetenv("FOO_UT_SWITCH");
  EXPECT_EQ(env_lookup("UT_SWITCH"), nullptr);
  setenv("FOO_UT_SWITCH", "7", 1);
  EXPECT_STREQ(env_lookup("UT_SWITCH"), "7");
  setenv("TOLVANE_UT_SWITCH", "", 1);
  EXPECT_STREQ(env_lookup("UT_SWITCH"), "7") << "an empty TOLVANE_ value counts as unset";
  setenv("TOLVANE_UT_SWITCH", "3", 1);
  EXPECT_STREQ(env_lookup("UT_SWITCH"), "3");
  g_host_descriptor = nullptr;
  unsetenv("TOLVANE_UT_SWITCH");
  EXPECT_EQ(env_lookup("UT_SWITCH"), nullptr) << "no prefix without a title";
  unsetenv("FOO_UT_SWITCH");
  g_host_descriptor = saved;
}

TEST(HitTest, BordersCtrlDragAndFullscreen) {
  struct Case {
    int x, y;
    bool fullscreen, ctrl;
    SDL_HitTestResult want;
  } cases[] = {
      {5, 5, false, false, SDL_HITTEST_RESIZE_TOPLEFT},
      {300, 5, false, false, SDL_HITTEST_RESIZE_TOP},
      {620, 19, false, false, SDL_HITTEST_RESIZE_TOPRIGHT},
      {5, 470, false, false, SDL_HITTEST_RESIZE_BOTTOMLEFT},
      {300, 460, false, false, SDL_HITTEST_RESIZE_BOTTOM},
      {620, 460, false, false, SDL_HITTEST_RESIZE_BOTTOMRIGHT},
      {19, 200, false, false, SDL_HITTEST_RESIZE_LEFT},
      {20, 200, false, false, SDL_HITTEST_NORMAL},
      {620, 200, false, false, SDL_HITTEST_RESIZE_RIGHT},
      {300, 200, false, true, SDL_HITTEST_DRAGGABLE},
      {5, 5, true, true, SDL_HITTEST_NORMAL},
  };
  for (const Case &c : cases)
    EXPECT_EQ(host_hit_test_classify(640, 480, c.x, c.y, c.fullscreen, c.ctrl), c.want)
        << "point " << c.x << "," << c.y << " fullscreen=" << c.fullscreen << " ctrl=" << c.ctrl;
}

TEST(WindowScale, BoundAndMouseCentring) {
  SDL_Rect usable = {0, 0, 1920, 1040};
  HostBorders b = {31, 1, 1, 1};
  EXPECT_EQ(host_window_scale_bound(320, 240, usable, b), 4);
  int x = 0, y = 0;
  host_window_scale_position(1900, 10, 640, 480, usable, b, &x, &y);
  EXPECT_EQ(x, 1920 - 640 - 2);
  EXPECT_EQ(y, 31);
  host_window_scale_position(960, 520, 640, 480, usable, b, &x, &y);
  EXPECT_EQ(x, 640);
  EXPECT_EQ(y, 280);
}

// A window the display cannot show is held to its usable area: a scaled
// size to the largest scale that fits, an explicit size cut to it.
TEST(WindowScale, StartWindowIsHeldToTheDisplay) {
  const SDL_Rect usable = {0, 0, 1920, 1040};
  const HostBorders b = {31, 1, 1, 1};
  struct Case {
    const char *name;
    HostWindowFit in, out;
    bool changed;
  } cases[] = {
      {"scale 3 fits", {960, 720, 3}, {960, 720, 3}, false},
      {"scale 10 comes down to 4", {3200, 2400, 10}, {1280, 960, 4}, true},
      {"scale 1 that does not fit is cut", {4000, 3000, 1}, {1918, 1008, 1}, true},
      {"explicit size that fits", {800, 600, 0}, {800, 600, 0}, false},
      {"explicit size exactly the room", {1918, 1008, 0}, {1918, 1008, 0}, false},
      {"explicit 5000x4000", {5000, 4000, 0}, {1918, 1008, 0}, true},
      {"explicit 99999x99999", {99999, 99999, 0}, {1918, 1008, 0}, true},
      {"explicit too wide only", {3000, 500, 0}, {1918, 500, 0}, true},
  };
  for (const Case &c : cases) {
    HostWindowFit fit = c.in;
    EXPECT_EQ(host_window_fit(&fit, usable, b), c.changed) << c.name;
    EXPECT_EQ(fit.width, c.out.width) << c.name;
    EXPECT_EQ(fit.height, c.out.height) << c.name;
    EXPECT_EQ(fit.scale, c.out.scale) << c.name;
  }
  HostWindowFit fit = {640, 480, 2};
  EXPECT_FALSE(host_window_fit(&fit, SDL_Rect{0, 0, 0, 0}, b)) << "no usable area read: nothing is held";
}

// A variable set for the length of one test: a child that a later test of
// the program starts (a live test under Xvfb, in whatever order or shard the
// tests run) inherits the environment.
struct ScopedEnv {
  std::string name, was;
  bool had;
  ScopedEnv(const char *n, const char *value) : name(n), had(getenv(n) != nullptr) {
    if (had) was = getenv(n);
    setenv(n, value, 1);
  }
  ~ScopedEnv() {
    if (had) setenv(name.c_str(), was.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

TEST(WindowScale, DummyWindowStepsWithinTheBound) {
  ScopedEnv driver("SDL_VIDEO_DRIVER", "dummy");
  // SDL reads the environment once, at the first hint any test asks for; the
  // hint reaches it whatever ran before.
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window *win = SDL_CreateWindow("t", 320, 240, 0);
  ASSERT_NE(win, nullptr) << SDL_GetError();
  g_host_window = win;
  g_host_window_scale = 1;
  host_window_scale_step(-1);
  EXPECT_EQ(g_host_window_scale, 1) << "smaller at 1 stays 1";
  SDL_Rect usable;
  ASSERT_TRUE(SDL_GetDisplayUsableBounds(SDL_GetDisplayForWindow(win), &usable));
  // The dummy driver reports no borders, so the fallback sizes apply.
  int bound = host_window_scale_bound(320, 240, usable, HostBorders{31, 1, 1, 1});
  for (int i = 0; i < 12; i++) host_window_scale_step(+1);
  EXPECT_EQ(g_host_window_scale, bound);
  int w = 0, h = 0;
  SDL_GetWindowSize(win, &w, &h);
  EXPECT_EQ(w, 320 * bound);
  EXPECT_EQ(h, 240 * bound);
  double hz = host_display_refresh_hz();
  EXPECT_GT(hz, 0);
  g_host_window = nullptr;
  SDL_DestroyWindow(win);
  SDL_Quit();
  EXPECT_EQ(host_display_refresh_hz(), 60);
}

TEST(FatalError, LatchesPrintsAndExitsWithOne) {
  TempDir dir;  // the fatal message's run report lands here
  EXPECT_EXIT(
      {
        if (chdir(dir.path.c_str()) != 0) _exit(90);
        setenv("SDL_VIDEO_DRIVER", "dummy", 1);
        fatal_error("No mutex");
      },
      testing::ExitedWithCode(1), "FATAL: No mutex(.|\n)*Error: No mutex");
}

// The box comes after the report: while it is up, the run report and its
// copy are on disk, and the box names the copy by its whole path. A SIGTERM
// then (a window close, a logout) ends the game by its default action, with
// no exit hook; here the box's stand-in ends the child the same way.
std::string g_box_text;
void box_that_is_never_answered(int, const char *, const char *text) {
  g_box_text = text ? text : "";
  size_t at = g_box_text.find("Crash report: ");
  std::string copy = at == std::string::npos ? "" : g_box_text.substr(at + 14);
  bool on_disk = !copy.empty() && copy[0] == '/' && temp_read(copy).find("\"fatal\": \"No mutex\"") != std::string::npos &&
                 temp_read("last_run_report.json").find("\"fatal\": \"No mutex\"") != std::string::npos;
  fprintf(stderr, "box: %s\n", g_box_text.c_str());
  fflush(stderr);
  _exit(on_disk ? 7 : 8);
}

TEST(FatalError, TheReportIsOnDiskBeforeTheBoxAndTheBoxNamesIt) {
  TempDir dir;
  EXPECT_EXIT(
      {
        if (chdir(dir.path.c_str()) != 0) _exit(90);
        platform_set_message_box_hook(box_that_is_never_answered);
        fatal_error("No mutex");
      },
      testing::ExitedWithCode(7), "box: No mutex\n\nCrash report: /.*/crash_report_[0-9]{8}_[0-9]{6}\\.json");
}

TEST(HostClocks, MoveForward) {
  double a = host_seconds();
  double b = host_seconds();
  EXPECT_GE(b, a);
  EXPECT_GE(host_process_cpu_seconds(), 0);
}

}  // namespace

#include "diag/host_log.h"

namespace {

TEST(HostLog, TimestampedLinesCutTo191Characters) {
  testing::internal::CaptureStderr();
  host_log("hello %d", 42);
  host_log("%s", std::string(300, 'x').c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(testing::internal::RE::PartialMatch(err, testing::internal::RE("^\\[host \\+[0-9]+\\.[0-9][0-9][0-9]s\\] hello 42\n")))
      << err;
  size_t second = err.find('\n') + 1;
  size_t body = err.find("] ", second) + 2;
  EXPECT_EQ(err.substr(body), std::string(191, 'x') + "\n");
}

}  // namespace
