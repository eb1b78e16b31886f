// The modal loops' event pump, presentation with its one-shot dump, and the
// self-test pad's steps, through hand-made host hooks.
#include "state/overlay_loop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "state/state.h"
#include "state_files.h"
#include "tests/state/overlay_clock.h"
#include "tests/support/watched_child.h"
#include "tests/support/not_a_file.h"

namespace {

std::vector<std::pair<int, int>> g_key_calls;
void other_callback(int key, int repeat) { g_key_calls.emplace_back(key, repeat); }

class OverlayLoop : public InTempFolder {
 protected:
  void SetUp() override {
    InTempFolder::SetUp();
    FakeOverlayHost::install();
    statemenu_reset();
    overlay_reset_dumps();
    g_key_calls.clear();
  }
  void TearDown() override {
    statemenu_reset();
    FakeOverlayHost::uninstall();
    InTempFolder::TearDown();
  }
  static OverlayEvent key(OverlayEvent::Kind kind, int k, bool repeat = false) {
    return OverlayEvent{kind, k, 0, repeat};
  }
};

// 'x' is bound to the SNES A button (command 9), F5 to a host command (30).
int test_binding(int key, int) { return key == 'x' ? 9 : key == 0x4000003E ? 30 : 0; }

TEST_F(OverlayLoop, PumpFeedsKeysAndBoundPadButtons) {
  FakeOverlayHost::binding = test_binding;
  struct Case {
    const char *what;
    std::vector<OverlayEvent> events;
    void (*callback)(int, int);
    bool running_after;
    std::vector<std::pair<int, bool>> dispatched;
  } cases[] = {
      {"a pad key presses its button for the menu", {key(OverlayEvent::kKeyDown, 'x')}, statemenu_key, true, {{9, true}}},
      {"its key up releases it", {key(OverlayEvent::kKeyUp, 'x')}, statemenu_key, true, {{9, false}}},
      {"a host command is not pressed from the menu", {key(OverlayEvent::kKeyDown, 0x4000003E)}, statemenu_key, true, {}},
      {"but its key up is released", {key(OverlayEvent::kKeyUp, 0x4000003E)}, statemenu_key, true, {{30, false}}},
      {"another overlay's callback presses nothing", {key(OverlayEvent::kKeyDown, 'x')}, other_callback, true, {}},
      {"quit clears running", {OverlayEvent{OverlayEvent::kQuit, 0, 0, false}}, statemenu_key, false, {}},
      {"other events are dropped", {OverlayEvent{OverlayEvent::kOther, 'x', 0, false}}, statemenu_key, true, {}},
      {"an unbound key", {key(OverlayEvent::kKeyDown, 'z'), key(OverlayEvent::kKeyUp, 'z')}, statemenu_key, true, {}},
  };
  for (const Case &cs : cases) {
    FakeOverlayHost::events.assign(cs.events.begin(), cs.events.end());
    FakeOverlayHost::dispatched.clear();
    bool running = true;
    overlay_pump_events(&running, cs.callback);
    EXPECT_EQ(running, cs.running_after) << cs.what;
    EXPECT_EQ(FakeOverlayHost::dispatched, cs.dispatched) << cs.what;
    EXPECT_TRUE(FakeOverlayHost::events.empty()) << cs.what << ": the queue is drained";
  }
  // Key downs reach the callback with their repeat flag.
  g_key_calls.clear();
  FakeOverlayHost::events = {key(OverlayEvent::kKeyDown, 'a'), key(OverlayEvent::kKeyDown, 'a', true)};
  bool running = true;
  overlay_pump_events(&running, other_callback);
  EXPECT_EQ(g_key_calls, (std::vector<std::pair<int, int>>{{'a', 0}, {'a', 1}}));
}

// The presentation: a backend buffer of the asked size, the game frame at
// twice its size, the menu fitted over it.
std::vector<uint32_t> g_out;
int g_out_w, g_out_h, g_frames_ended;
std::vector<uint32_t> g_game;
int g_game_w, g_game_h;
std::string g_dump_path;
int g_osd_divisor;

void present_hooks() {
  OverlayHooks h = overlay_hooks();
  h.begin_frame = [](int w, int h, uint32_t **pixels, int *pitch) {
    g_out.assign(size_t(w) * h, 0xDEADBEEF);
    g_out_w = w, g_out_h = h;
    *pixels = g_out.data();
    *pitch = w * 4;
  };
  h.end_frame = [] { g_frames_ended++; };
  h.last_frame = [](const uint32_t **p, int *w, int *hh) {
    if (g_game.empty()) return false;
    *p = g_game.data(), *w = g_game_w, *hh = g_game_h;
    return true;
  };
  h.draw_osd = [](uint32_t *, int, int, int, int d) { g_osd_divisor = d; };
  h.env = [](const char *name) -> const char * {
    return std::string(name) == "OVERLAY_DUMP" && !g_dump_path.empty() ? g_dump_path.c_str() : nullptr;
  };
  overlay_install_hooks(&h);
  g_frames_ended = 0;
}

TEST_F(OverlayLoop, PresentsTheFrameWithTheMenuOverIt) {
  present_hooks();
  struct Case {
    int game_w, game_h;  // 0: no frame presented yet
    int out_w, out_h, divisor;
  } cases[] = {{256, 224, 512, 448, 1}, {0, 0, 512, 448, 1}, {200, 100, 400, 200, 2}, {512, 239, 1024, 478, 1}};
  for (const Case &cs : cases) {
    g_game.assign(size_t(cs.game_w) * cs.game_h, 0);
    for (size_t i = 0; i < g_game.size(); i++) g_game[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    g_game_w = cs.game_w, g_game_h = cs.game_h;
    statemenu_reset();
    overlay_present();
    ASSERT_EQ(g_out_w, cs.out_w);
    ASSERT_EQ(g_out_h, cs.out_h);
    EXPECT_EQ(g_osd_divisor, cs.divisor);
    // Closed menu: the game frame alone, each pixel doubled (black when none).
    int differ = 0;
    for (int y = 0; y < cs.out_h; y++)
      for (int x = 0; x < cs.out_w; x++)
        differ += g_out[y * cs.out_w + x] != (cs.game_w ? g_game[(y / 2) * cs.game_w + x / 2] : 0u);
    EXPECT_EQ(differ, 0) << cs.game_w << "x" << cs.game_h << ": game frame";
  }
  // Open menu over a 256 x 224 frame: its 512 x 448 picture covers the output.
  g_game.assign(256 * 224, 0xFF00FF00);
  g_game_w = 256, g_game_h = 224;
  statemenu_open_gesture(0);
  statemenu_open_gesture(0x804);
  overlay_present();
  const uint32_t *menu;
  int mw, mh;
  ASSERT_TRUE(statemenu_canvas(&menu, &mw, &mh));
  EXPECT_EQ(std::vector<uint32_t>(menu, menu + mw * mh), g_out);
  EXPECT_EQ(g_frames_ended, 5);
}

TEST_F(OverlayLoop, DumpsTheMenuOncePerRun) {
  present_hooks();
  g_game.assign(256 * 224, 0xFF336699);
  g_game_w = 256, g_game_h = 224;
  g_dump_path = dir_ + "/menu.ppm";
  overlay_present();
  EXPECT_FALSE(file_there(g_dump_path)) << "no dump without an overlay";
  for (int opening = 0; opening < 2; opening++) {
    statemenu_open_gesture(0);
    statemenu_open_gesture(0x804);
    testing::internal::CaptureStderr();
    overlay_present();
    std::string err = testing::internal::GetCapturedStderr();
    if (opening == 0) {
      EXPECT_EQ(err, "[overlay_dump] wrote " + g_dump_path + " (512x448, save-state browser)\n");
      std::string ppm = file_bytes(g_dump_path);
      ASSERT_EQ(ppm.size(), 15u + 512 * 448 * 3);
      EXPECT_EQ(ppm.substr(0, 15), "P6\n512 448\n255\n");
      // The first pixel is the menu's header band, R G B.
      EXPECT_EQ(ppm.substr(15, 3), std::string("\x17\x1B\x25", 3));
      std::remove(g_dump_path.c_str());
    } else {
      EXPECT_EQ(err, "");
      EXPECT_FALSE(file_there(g_dump_path)) << "the second opening writes nothing";
    }
    statemenu_close();
  }
  // A path that cannot be created is tried again on the next pass.
  overlay_reset_dumps();
  g_dump_path = dir_ + "/missing/menu.ppm";
  statemenu_open_gesture(0);
  statemenu_open_gesture(0x804);
  overlay_present();
  EXPECT_EQ(mkdir((dir_ + "/missing").c_str(), 0777), 0);
  testing::internal::CaptureStderr();
  overlay_present();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(file_there(g_dump_path));
  g_dump_path.clear();
}

// The dump's writes through a writer that fails the first one: the failed
// write raises the stream's error flag, as a write the disk refuses does,
// and the bytes are dropped; the close still succeeds.
bool g_fail_next_write, g_error_flag_raised;
size_t write_failing_once(const void *data, size_t size, size_t count, FILE *f) {
  if (!g_fail_next_write) return std::fwrite(data, size, count, f);
  g_fail_next_write = false;
  (void)std::fgetc(f);  // a read of a stream opened for writing alone raises its error flag
  g_error_flag_raised = std::ferror(f) != 0;
  return 0;
}
struct FailingDumpWrite {
  FailingDumpWrite() {
    g_fail_next_write = true;
    g_error_flag_raised = false;
    overlay_dump_write_for_tests = write_failing_once;
  }
  ~FailingDumpWrite() { overlay_dump_write_for_tests = nullptr; }
};

// A write of the dump that fails makes the dump a failed one even though
// its file closes without a fault: no "wrote" line, and the next pass
// writes it again, whole.
TEST_F(OverlayLoop, AFailedWriteFailsTheDumpThoughItsFileCloses) {
  present_hooks();
  g_game.assign(256 * 224, 0xFF336699);
  g_game_w = 256, g_game_h = 224;
  g_dump_path = dir_ + "/menu.ppm";
  statemenu_open_gesture(0);
  statemenu_open_gesture(0x804);
  {
    FailingDumpWrite failing;
    testing::internal::CaptureStderr();
    overlay_present();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(g_error_flag_raised) << "the failing write did not raise the stream's error flag";
    EXPECT_EQ(err.find("[overlay_dump] wrote"), std::string::npos) << err;
    testing::internal::CaptureStderr();
    overlay_present();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[overlay_dump] wrote " + g_dump_path + " (512x448, save-state browser)\n")
        << "the failed dump is not tried again";
  }
  EXPECT_EQ(file_bytes(g_dump_path).size(), 15u + 512 * 448 * 3);
  statemenu_close();
  g_dump_path.clear();
}

// The dump is written only as a file: a link at its name is not followed
// (its target keeps its bytes), a FIFO with no reader is not waited on (the
// menu goes on, within the watch's limit) and a device is not written. The
// refusal names the file and what stands there, once however many passes
// try the name again.
TEST_F(OverlayLoop, TheDumpIsWrittenOnlyAsAFile) {
  present_hooks();
  g_game.assign(256 * 224, 0xFF336699);
  g_game_w = 256, g_game_h = 224;
  struct Case {
    const char *what;  // as the message names it
    mode_t kind;
  } cases[] = {{"a link", S_IFLNK}, {"a FIFO", S_IFIFO}, {"a device", S_IFCHR}};
  for (const Case &c : cases) {
    g_dump_path = dir_ + "/menu.ppm";
    const std::string victim = dir_ + "/victim.txt";
    put_file(victim, "keep");
    if (int err = put_not_a_file(g_dump_path, c.kind, victim)) {
      ADD_FAILURE() << c.what << " cannot be made in the test's folder (" << std::strerror(err)
                    << "; a device needs root, as the tests run)";
      continue;
    }
    std::string err;
    ChildResult r = run_child_watched(dir_, &err, 20, [] {
      statemenu_open_gesture(0);
      statemenu_open_gesture(0x804);
      overlay_present();
      overlay_present();
    });
    EXPECT_FALSE(r.timed_out) << c.what << ": the menu waited on the dump's file";
    EXPECT_TRUE(r.exited && r.code == 0) << c.what << ": " << err;
    EXPECT_EQ(err, "[overlay_dump] cannot write " + g_dump_path + ": " + c.what + " stands there, not a file\n")
        << c.what;
    EXPECT_EQ(file_bytes(victim), "keep") << c.what << ": written through the link";
    struct stat st;
    ASSERT_EQ(lstat(g_dump_path.c_str(), &st), 0) << c.what;
    EXPECT_EQ(st.st_mode & S_IFMT, c.kind) << c.what << ": replaced";
    std::remove(g_dump_path.c_str());
  }
  g_dump_path.clear();
}

int g_mode;
bool g_failed;
std::vector<int> g_seen;
std::vector<std::pair<int, bool>> g_buttons;

TEST_F(OverlayLoop, SelfTestPadSteps) {
  OverlayHooks h = overlay_hooks();
  h.selftest_mode = [] { return g_mode; };
  h.selftest_button = [](int b, bool down) { g_buttons.emplace_back(b, down); };
  h.selftest_seen = [](int mode) { g_seen.push_back(mode); };
  h.selftest_fail = [] { g_failed = true; };
  overlay_install_hooks(&h);
  struct Case {
    int mode;
    uint32_t pass;
    std::vector<std::pair<int, bool>> buttons;
    std::vector<int> seen;
  } cases[] = {
      {1, 0, {}, {1}},           {2, 0, {}, {2}},       {1, 6, {{12, true}}, {}}, {2, 6, {{13, true}}, {}},
      {1, 9, {{12, false}}, {}}, {1, 14, {{0, true}}, {}}, {0, 14, {}, {}},        {1, 3, {}, {}},
  };
  for (const Case &cs : cases) {
    g_mode = cs.mode;
    g_buttons.clear();
    g_seen.clear();
    overlay_selftest_pad_step(cs.pass);
    EXPECT_EQ(g_buttons, cs.buttons) << "mode " << cs.mode << " pass " << cs.pass;
    EXPECT_EQ(g_seen, cs.seen) << "mode " << cs.mode << " pass " << cs.pass;
  }
  g_buttons.clear();
  g_mode = 1;
  overlay_selftest_pad_step(2);
  EXPECT_EQ(g_buttons.size(), 15u) << "pass 2 releases all 15 buttons";
  // Pass 40 with the menu still open: a failure, and the menu is closed.
  statemenu_open_gesture(0);
  statemenu_open_gesture(0x804);
  testing::internal::CaptureStderr();
  overlay_selftest_pad_step(40);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[overlay_selftest_pad] FAIL: save-state browser did not close from the pad within 40 pumps\n");
  EXPECT_TRUE(g_failed);
  EXPECT_FALSE(statemenu_active());
}

}  // namespace
