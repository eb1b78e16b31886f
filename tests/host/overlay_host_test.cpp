// The notices the host shows the player: toasts that fit the picture, the
// notes start-up leaves, and the commands that say what they did.
#include "host/session/overlay_host.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/platform/video.h"
#include "host/session/host_context.h"
#include "host/session/hotkeys.h"
#include "host/session/present.h"
#include "host/settings/cmdline.h"
#include "host/settings/config.h"
#include "host/settings/rom_identity.h"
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
    host_rom_candidate_check(nullptr, 1, nullptr);  // no command-line ROM warning from an earlier test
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
      {"run-ahead up to all it runs", kCmdToggleRunAhead, 3, "Run-ahead: 4 frames"},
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

// A rewind value held to the ring's bounds is said in a whole sentence: the
// value asked for where the toast's line has room for it, else the value in
// use alone (stderr names both).
TEST_F(NoticeTest, AHeldRewindValueIsAWholeSentence) {
  struct Case {
    const char *depth, *interval;  // asked for; null: not set
    int frame_w;
    const char *toast;
  } cases[] = {
      {"300", nullptr, 256, "Rewind keeps 240 steps, not 300"},
      {"1000", nullptr, 256, "Rewind keeps 240 steps"},
      {"1000", nullptr, 512, "Rewind keeps 240 steps, not 1000"},
      {"lots", nullptr, 256, "Rewind keeps 4 steps, not lots"},
      {"a value far longer than any line of the toast", nullptr, 512, "Rewind keeps 4 steps"},
      {nullptr, "100", 256, "Rewind every 60 frames, not 100"},
      {nullptr, "1000", 256, "Rewind every 60 frames"},
  };
  write_file("config.ini", "");  // no line to check comes first
  testing::internal::CaptureStderr();
  read_config(nullptr);
  testing::internal::GetCapturedStderr();
  for (const Case &c : cases) {
    g_frame_geometry.frame_width = c.frame_w;
    g_frame_geometry.extra_columns = 0;
    if (c.depth) setenv("TOLVANE_REWIND_DEPTH", c.depth, 1);
    else unsetenv("TOLVANE_REWIND_DEPTH");
    if (c.interval) setenv("TOLVANE_REWIND_INTERVAL", c.interval, 1);
    else unsetenv("TOLVANE_REWIND_INTERVAL");
    rewind_free();
    rewind_configure(true, 60, 6);
    osd_reset();
    testing::internal::CaptureStderr();
    rewind_init();
    overlay_host_startup_notes();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(osd_toast_text(), c.toast) << (c.depth ? c.depth : c.interval);
    EXPECT_NE(said.find(std::string("=") + (c.depth ? c.depth : c.interval) + " is "), std::string::npos)
        << "stderr names the value asked for\n" << said;
  }
}

// The first line to check that start-up names is the first in the file,
// also when start-up reports a line read before the ones the reader
// reported (the window's size, which only start-up finds too large).
TEST_F(NoticeTest, TheFirstLineToCheckIsTheFirstInTheFile) {
  struct Case {
    const char *config;
    bool size_reported;
    const char *first;
    int count;
  } cases[] = {
      {"[Graphics]\nWindowSize = 9000x9000\nWindowScale = abc\n", true, "config.ini:2", 2},
      {"[Graphics]\nWindowScale = abc\nWindowSize = 9000x9000\n", true, "config.ini:2", 2},
      {"[Graphics]\nWindowSize = 9000x9000\n", true, "config.ini:2", 1},
      {"[Graphics]\nWindowScale = abc\nVSync = maybe\n", false, "config.ini:2", 2},
  };
  for (const Case &c : cases) {
    write_file("config.ini", c.config);
    testing::internal::CaptureStderr();
    read_config(nullptr);
    testing::internal::GetCapturedStderr();
    if (c.size_reported) config_report_place(config_window_size_place());
    const char *first = nullptr;
    EXPECT_EQ(config_reported_lines(&first), c.count) << c.config;
    EXPECT_STREQ(first, c.first) << c.config;
  }
  // A place the reader did not see comes after every line it read.
  write_file("config.ini", "[Graphics]\nWindowScale = abc\n");
  testing::internal::CaptureStderr();
  read_config(nullptr);
  testing::internal::GetCapturedStderr();
  config_report_place("elsewhere:1");
  const char *first = nullptr;
  EXPECT_EQ(config_reported_lines(&first), 2);
  EXPECT_STREQ(first, "config.ini:2");
  write_file("config.ini", "");
  testing::internal::CaptureStderr();
  read_config(nullptr);
  testing::internal::GetCapturedStderr();
}

// A ROM named on the command line that plays unverified gets a note on
// screen once play starts, first of the notes, naming the file: "Cut short"
// for a copy cut short, "Not verified" for another dump. A verified ROM, or
// one the dialog chose, gets none. A long name keeps its start.
TEST_F(NoticeTest, CommandLineRomWarningIsSaidOnScreen) {
  g_frame_geometry.frame_width = 256;
  g_frame_geometry.extra_columns = 0;
  std::vector<uint8_t> rom(0x10000);
  uint32_t x = 2463534242u;  // xorshift: no run of bytes sums like another
  for (size_t i = 0; i < rom.size(); i++) x ^= x << 13, x ^= x >> 17, x ^= x << 5, rom[i] = (uint8_t)x;
  uint8_t *h = &rom[0x7FC0];
  memcpy(h, "HOLLOWMERE TEST      ", 21);
  h[21] = 0x20, h[23] = 6, h[60] = 0x00, h[61] = 0x80;
  h[28] = 0xFF, h[29] = 0xFF, h[30] = 0, h[31] = 0;
  uint16_t sum = rom_header_checksum(rom.data(), rom.size());
  h[30] = (uint8_t)sum, h[31] = (uint8_t)(sum >> 8), h[28] = (uint8_t)~sum, h[29] = (uint8_t)(~sum >> 8);
  std::string whole(rom.begin(), rom.end());
  std::string other = whole;
  other[0x100] ^= 1;
  write_file("whole.sfc", whole);
  write_file("cut.sfc", whole.substr(0, 40000));
  write_file("other.sfc", other);
  write_file("A very long name of a ROM file.sfc", whole.substr(0, 40000));
  RomIdentity id;
  rom_identify_file("whole.sfc", nullptr, 0, "x", "T", nullptr, &id, nullptr, 0);
  std::string sha = id.sha256_hex;
  RomChoiceContext rc = {sha.c_str(), nullptr, 0, "Hollowmere", ""};
  struct Case {
    const char *file;
    int from_command_line, warning;
    const char *toast, *said;
  } cases[] = {
      {"whole.sfc", 1, 0, "", ""},
      {"cut.sfc", 1, 2, "Cut short: cut.sfc", "The file is cut short: it holds 40000 bytes of the 65536"},
      {"other.sfc", 1, 1, "Not verified: other.sfc", "[Launcher] Warning: continuing anyway with an unverified ROM"},
      {"A very long name of a ROM file.sfc", 1, 2, "Cut short: A very long name o..", "cut short"},
  };
  for (const Case &c : cases) {
    std::string path = dir.path + "/" + c.file;
    testing::internal::CaptureStderr();
    EXPECT_EQ(host_rom_candidate_check(path.c_str(), c.from_command_line, &rc), 1) << c.file;
    std::string err = testing::internal::GetCapturedStderr();
    host_take_checked_rom(nullptr, nullptr);
    const char *name = nullptr;
    EXPECT_EQ(host_rom_start_warning(&name), c.warning) << c.file;
    if (c.warning) {
      EXPECT_STREQ(name, c.file);
    }
    EXPECT_NE(err.find(c.said), std::string::npos) << c.file << "\n" << err;
    write_file("config.ini", "[Graphics]\nWindowScale = abc\n");
    testing::internal::CaptureStderr();
    read_config(nullptr);
    overlay_host_startup_notes();
    testing::internal::GetCapturedStderr();
    if (c.warning) {
      EXPECT_STREQ(osd_toast_text(), c.toast) << c.file;
      EXPECT_LE((int)strlen(osd_toast_text()), overlay_host_toast_columns()) << c.file;
      osd_reset();
      overlay_host_next_note();
    }
    EXPECT_STREQ(osd_toast_text(), "Check config.ini:2") << c.file << ": the ROM's note comes first";
    osd_reset();
  }
  write_file("config.ini", "");
  testing::internal::CaptureStderr();
  read_config(nullptr);
  testing::internal::GetCapturedStderr();
}

}  // namespace
