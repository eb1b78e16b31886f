// The X11 errors the game lives through, under a fresh X server: an event
// sent to a window that has already closed (SDL's wake-up of a window that a
// key has just closed) is logged and the game goes on; any other X error
// still ends it as Xlib's own handler does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/platform/platform.h"
#include "tests/host/host_test_util.h"
#include "tests/support/watched_child.h"

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#define TOLVANE_TEST_XLIB 1
#endif

namespace {

bool live() { return getenv("TOLVANE_X11_LIVE") != nullptr; }

// The X11ErrorsLive tests, run again in this program under a fresh X server.
TEST(X11Errors, LiveTestsUnderXvfb) {
  if (live()) GTEST_SKIP() << "already under Xvfb";
#ifndef TOLVANE_TEST_XLIB
  GTEST_SKIP() << "built without the X11 headers (Debian libx11-dev)";
#endif
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  TempDir dir;
  std::string log = dir.path + "/live.txt";
  std::string cmd = "cd '" + dir.path + "' && " + child_env_clean_command() +
                    "TOLVANE_X11_LIVE=1 SDL_VIDEODRIVER=x11 SDL_VIDEO_DRIVER=x11 ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -n " +
                    child_xvfb_first_display() + " -s '-screen 0 640x480x24 -noreset' '" + child_self_path() +
                    "' --gtest_filter='X11ErrorsLive.*' > '" + log + "' 2>&1";
  int rc = system(cmd.c_str());
  std::string text = read_file(log);
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << text;
  EXPECT_TRUE(child_gtest_passed_some(text)) << "no live test ran\n" << text;
  EXPECT_EQ(text.find("[  SKIPPED ]"), std::string::npos) << "a live test skipped\n" << text;
}

#ifdef TOLVANE_TEST_XLIB
// In a process of its own: SDL's video up (with the guard or without it;
// closed and opened again when reopen, and the guard installed again after
// that when twice), then, on a connection of this process, a window made
// and closed and a request aimed at it: an event (send) or a map. The
// process ends with 0 when it goes on past the error.
void provoke(bool guard, bool reopen, bool send, bool twice = false) {
  if (!SDL_Init(SDL_INIT_VIDEO)) _exit(2);
  if (guard) platform_x11_guard_errors();
  if (reopen) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) _exit(2);
  }
  if (twice) platform_x11_guard_errors();
  // Xlib as SDL loaded it (the game does not link it).
  void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!x11) _exit(3);
  auto open_display = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(x11, "XOpenDisplay"));
  auto create = reinterpret_cast<decltype(&XCreateSimpleWindow)>(dlsym(x11, "XCreateSimpleWindow"));
  auto destroy = reinterpret_cast<decltype(&XDestroyWindow)>(dlsym(x11, "XDestroyWindow"));
  auto map = reinterpret_cast<decltype(&XMapWindow)>(dlsym(x11, "XMapWindow"));
  auto send_event = reinterpret_cast<decltype(&XSendEvent)>(dlsym(x11, "XSendEvent"));
  auto sync = reinterpret_cast<decltype(&XSync)>(dlsym(x11, "XSync"));
  Display *d = open_display ? open_display(nullptr) : nullptr;
  if (!d || !create || !destroy || !map || !send_event || !sync) _exit(3);
  Window w = create(d, DefaultRootWindow(d), 0, 0, 64, 64, 0, 0, 0);
  destroy(d, w);
  sync(d, False);
  if (send) {
    XClientMessageEvent wake = {};
    wake.type = ClientMessage;
    wake.window = w;
    wake.format = 8;
    send_event(d, w, False, NoEventMask, reinterpret_cast<XEvent *>(&wake));
  } else {
    map(d, w);
  }
  sync(d, False);
  fprintf(stderr, "went on\n");
  _exit(0);
}

TEST(X11ErrorsLive, AnEventForAClosedWindowIsDroppedAndOtherErrorsStillEnd) {
  if (!live()) GTEST_SKIP() << "runs under Xvfb through X11Errors.LiveTestsUnderXvfb";
  struct Case {
    const char *name;
    bool guard, reopen, send;
    int code;
    const char *says;  // on stderr
  } cases[] = {
      {"an event for a closed window", true, false, true, 0,
       "\\[host\\] X11: an event for window 0x[0-9a-f]+ was dropped: the window had already closed"},
      {"the same after SDL's video closed and opened again", true, true, true, 0, "was dropped.*went on"},
      {"a map of a closed window", true, false, false, 1, "BadWindow.*X_MapWindow"},
      {"an event for a closed window, without the guard", false, false, true, 1, "BadWindow.*X_SendEvent"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(provoke(c.guard, c.reopen, c.send), testing::ExitedWithCode(c.code), c.says);
  }
}

// The guard installed twice in one process: the launcher's window installs
// it, then the game again (after SDL's video closed and opened again), or an
// in-game launcher while the game's video runs. The event for a closed
// window is still dropped, and any other error still ends the process as
// Xlib's handler does; a guard that took itself for the handler it replaced
// would hand that error to itself for good. Each case runs in a child with
// a time limit.
TEST(X11ErrorsLive, TheGuardInstalledTwiceStillEndsOnOtherErrors) {
  if (!live()) GTEST_SKIP() << "runs under Xvfb through X11Errors.LiveTestsUnderXvfb";
  struct Case {
    const char *name;
    bool reopen, send;
    int code;
    const char *says;  // on stderr
  } cases[] = {
      {"a map of a closed window, SDL's video opened again between", true, false, 1, "X_MapWindow"},
      {"a map of a closed window, in one run of SDL's video", false, false, 1, "X_MapWindow"},
      {"an event for a closed window, SDL's video opened again between", true, true, 0, "was dropped"},
      {"an event for a closed window, in one run of SDL's video", false, true, 0, "was dropped"},
  };
  TempDir dir;
  for (const Case &c : cases) {
    std::string err;
    ChildResult r = run_child_watched(dir.path, &err, 60, [&c] { provoke(true, c.reopen, c.send, true); });
    EXPECT_FALSE(r.timed_out) << c.name << ": the error went round for good\n" << err;
    EXPECT_TRUE(r.exited && r.code == c.code)
        << c.name << ": exited " << r.exited << " code " << r.code << " signal " << r.signal << "\n" << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.name << "\n" << err;
    if (c.code) {
      EXPECT_NE(err.find("BadWindow"), std::string::npos) << c.name << "\n" << err;
    }
  }
}
#endif

}  // namespace
