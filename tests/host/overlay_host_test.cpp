// The notices the host shows the player: toasts that fit the picture, the
// notes start-up leaves, and the commands that say what they did.
#include "host/session/overlay_host.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/platform/video.h"
#include "host/session/host_context.h"
#include "host/session/hotkeys.h"
#include "host/session/present.h"
#include "host/settings/config.h"
#include "host/settings/keymap.h"
#include "state/osd.h"
#include "state/rewind.h"
#include "host_test_util.h"

namespace {

struct NoticeTest : testing::Test {
  FrameGeometry saved = g_frame_geometry;
  HostSettings settings = g_host_settings;
  TempDir dir;
  CwdGuard cwd;
  HostContext ctx = {};
  void SetUp() override {
    host_context_init(&ctx);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    osd_reset();
  }
  void TearDown() override {
    osd_reset();
    g_frame_geometry = saved;
    g_host_settings = settings;
    unsetenv("TOLVANE_REWIND_DEPTH");
    unsetenv("TOLVANE_REWIND_INTERVAL");
    rewind_free();
  }
};

TEST_F(NoticeTest, ToastsAreCutAtAWordToFitTheirLine) {
  struct Case {
    const char *name, *text;
    int columns;
    const char *want;
  } cases[] = {
      {"fits whole", "Run-ahead: 2 frames", 31, "Run-ahead: 2 frames"},
      {"exactly the line", "3 config lines refused, see log", 31, "3 config lines refused, see log"},
      {"cut after the last whole word", "config.ini:12 refused, see the log on stderr", 31,
       "config.ini:12 refused, see the"},
      {"no blank or comma left at the end", "Rewind keeps 240 steps, not 300000000", 24, "Rewind keeps 240 steps"},
      {"one word longer than the line", "screenshot_20261216_173000.bmp", 10, "screenshot"},
      {"empty", "", 31, ""},
  };
  for (const Case &c : cases) {
    char out[64];
    overlay_host_fit_toast(c.text, c.columns, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.name;
    EXPECT_LE((int)strlen(out), c.columns) << c.name;
  }
}

// A toast is drawn 2 pixels into the game's own columns at 8 pixels a
// character with 2 pixels of margin each side: 31 characters on the 256
// columns every mode shows whole.
TEST_F(NoticeTest, TheLineHoldsWhatThePictureShows) {
  struct Case {
    int frame_w, extra, columns;
  } cases[] = {{256, 0, 31}, {384, 64, 31}, {352, 48, 31}, {512, 0, 63}, {0, 0, 31}};
  for (const Case &c : cases) {
    g_frame_geometry.frame_width = c.frame_w;
    g_frame_geometry.extra_columns = c.extra;
    EXPECT_EQ(overlay_host_toast_columns(), c.columns) << c.frame_w;
  }
  g_frame_geometry.frame_width = 256;
  g_frame_geometry.extra_columns = 0;
  overlay_host_notice("A notice that is far too long for the one line of the toast", "the whole line", 1000);
  EXPECT_STREQ(osd_toast_text(), "A notice that is far too long");
}

TEST_F(NoticeTest, CommandsSayWhatTheyDid) {
  g_frame_geometry.frame_width = 384;
  g_frame_geometry.extra_columns = 64;
  struct Case {
    const char *name;
    int command;
    int32_t run_ahead;  // before the command
    const char *toast;
  } cases[] = {
      {"run-ahead on", kCmdToggleRunAhead, 0, "Run-ahead: 1 frame"},
      {"run-ahead up", kCmdToggleRunAhead, 2, "Run-ahead: 3 frames"},
      {"run-ahead past what runs", kCmdToggleRunAhead, 4, "Run-ahead: 5 (4 frames run)"},
      {"run-ahead at the counter's end to off", kCmdToggleRunAhead, INT_MAX, "Run-ahead off"},
      {"the renderer switched", kCmdToggleRenderer, 0, "Renderer: layered (new)"},
      {"the renderer switched back", kCmdToggleRenderer, 0, "Renderer: per-pixel (reference)"},
      {"the widescreen key", kCmdToggleWidescreen, 0, "Widescreen: set in launcher"},
      {"a screenshot without OpenGL", kCmdScreenshot, 0, "Screenshots need OpenGL output"},
  };
  for (const Case &c : cases) {
    osd_reset();
    g_host_settings.RunAhead = c.run_ahead;
    g_host_settings.OutputMethod = 0;
    testing::internal::CaptureStderr();
    hotkey_dispatch(&ctx, c.command, true);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(osd_toast_text(), c.toast) << c.name;
    EXPECT_LE((int)strlen(osd_toast_text()), overlay_host_toast_columns()) << c.name;
    if (c.command == kCmdScreenshot) {
      EXPECT_NE(said.find("Screenshots require OutputMethod = OpenGL"), std::string::npos) << said;
    }
  }
}

// What start-up settled without a word is said once play starts: refused
// configuration lines, then a rewind length the environment asked beyond
// its bounds, each on stderr and as a toast after the one before.
TEST_F(NoticeTest, StartupNotesFollowOneAnother) {
  g_frame_geometry.frame_width = 256;
  g_frame_geometry.extra_columns = 0;
  write_file("config.ini", "[Graphics]\nWindowScale = abc\n[KeyMap]\nTurbo = Bogus\n");
  testing::internal::CaptureStderr();
  read_config(nullptr);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("config.ini:2: WindowScale = abc is not a number; the setting keeps its value, 3\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("config.ini:4: Turbo keeps its default key, Tab\n"), std::string::npos) << said;
  EXPECT_EQ(g_host_settings.WindowScale, 3);
  EXPECT_EQ(hotkey_lookup_key(SDLK_TAB, 0), kCmdTurbo);
  const char *first = nullptr;
  EXPECT_EQ(config_reported_lines(&first), 2);
  EXPECT_STREQ(first, "config.ini:2");

  setenv("TOLVANE_REWIND_DEPTH", "300", 1);
  setenv("TOLVANE_REWIND_INTERVAL", "6", 1);
  rewind_free();
  rewind_configure(true, 60, 6);
  testing::internal::CaptureStderr();
  rewind_init();
  overlay_host_startup_notes();
  said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[snes_rewind] TOLVANE_REWIND_DEPTH=300 is outside 4-240; the ring uses 240\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("TOLVANE_REWIND_INTERVAL"), std::string::npos) << "the interval was taken as asked\n" << said;
  EXPECT_STREQ(osd_toast_text(), "2 lines to check: config.ini:2");
  overlay_host_next_note();
  EXPECT_STREQ(osd_toast_text(), "2 lines to check: config.ini:2") << "the next note waits for this one";
  osd_reset();  // the toast has gone
  overlay_host_next_note();
  EXPECT_STREQ(osd_toast_text(), "Rewind keeps 240 steps, not 300");
  osd_reset();
  overlay_host_next_note();
  EXPECT_STREQ(osd_toast_text(), "");
}

}  // namespace
