// The SuperFX extensions nothing in the build switches on, switched on here:
// a native hook replacing a GSU routine, a run context running a copy on a
// copy of RAM, and the widescreen replay of a frame's program on a wider
// picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/coproc/superfx_asm.h"

namespace {

// Each test builds its own GsuRig, loads a short GSU program, registers one extension on the chip
// and then starts the program, so the registration is in place before GO. Callbacks get a log
// struct through a void pointer: the test sets its inputs first (whether to handle, which seed to
// plant), the callback records what happened, and the test reads it back after the run. The logs
// are locals of the test, so they must outlive every run that can reach the callbacks. The replay
// tests use no callbacks and read results from the chip's replay fields.
struct HookLog {
  int calls = 0;
  bool handle = false;
};

// Declining means returning with hook_handled untouched, after the call has been counted. Handling
// sets R5 as a visible mark and gives the address at which the GSU goes on.
void hook(SuperFx *fx, uint32_t, void *user) {
  HookLog *log = static_cast<HookLog *>(user);
  log->calls++;
  if (!log->handle) return;
  fx->r[5].value = 0x1234;
  fx->hook_handled = 1;
  fx->hook_return = 0x8005;
}

TEST(SuperFxExt, NativeHookReplacesTheRoutine) {
  struct Case {
    const char *name;
    bool handle;
    uint16_t r1, r5;
  } cases[] = {{"handled: skips to the return address", true, 1, 0x1234}, {"declined: runs the GSU code", false, 3, 0}};
  for (const Case &k : cases) {
    GsuRig rig;
    // The ibt takes two bytes and the nop one, so the two incs sit at $8003 and $8004 and the stop
    // at $8005. Returning to $8005 skips both incs and leaves R1 at 1; declining runs them and
    // gives 3.
    rig.load("ibt r1, #1\n nop\n inc r1\n inc r1\n stop");  // the hooked routine at $8003..$8004
    HookLog log;
    log.handle = k.handle;
    ASSERT_TRUE(superfx_add_hook(rig.fx, 0x008003, hook, &log));
    ASSERT_TRUE(superfx_add_hook(rig.fx, 0x018003, hook, &log)) << "another bank: never matches";
    ASSERT_TRUE(rig.call(0x008000)) << k.name;
    EXPECT_EQ(log.calls, 1) << k.name;
    EXPECT_EQ(rig.fx->r[1].value, k.r1) << k.name;
    EXPECT_EQ(rig.fx->r[5].value, k.r5) << k.name;
    superfx_reset(rig.fx);
    EXPECT_EQ(rig.fx->hook_count, 2) << k.name << ": a reset keeps the hooks";
  }
}

struct RunLog {
  SuperFx *live = nullptr;
  int prepared = 0, completed = 0;
  bool finished = false;
  uint16_t r2 = 0;
  uint8_t copy_word = 0;
  uint8_t seed = 100;
};

// Changes only the RAM handed in, which is the copy's, so the copy starts from the seed while the
// live run keeps its own word.
uint8_t prepare(void *arg, SuperFx *live, uint8_t *ram) {
  RunLog *log = static_cast<RunLog *>(arg);
  log->live = live;
  log->prepared++;
  ram[0x10] = log->seed;
  return 1;
}

void complete(void *arg, SuperFx *finished) {
  RunLog *log = static_cast<RunLog *>(arg);
  log->completed++;
  log->finished = finished != nullptr;
  // A null pointer means the copy did not reach its stop, so r2 and copy_word then keep their
  // initial zeros.
  if (finished) {
    log->r2 = finished->r[2].value;
    log->copy_word = finished->ram[0x10];
  }
}

// Reads the word at $10, adds one and stores it back; spins when it was 1.
const char *kCounter =
    "iwt r1, #$0010\n to r2\n ldw (r1)\n"
    " ibt r0, #1\n from r2\n cmp r0\n beq spin\n nop\n"
    " inc r2\n from r2\n stw (r1)\n stop\n"
    "spin: bra spin\n nop";

TEST(SuperFxExt, RunContextRunsACopyToItsStop) {
  GsuRig rig;
  rig.load(kCounter);
  rig.ram[0x10] = 5;
  RunLog log;
  ASSERT_TRUE(superfx_set_run_context(rig.fx, 0x00, 0x8000, prepare, complete, &log));
  ASSERT_TRUE(rig.call(0x008000));
  EXPECT_EQ(log.live, rig.fx);
  EXPECT_EQ(log.prepared, 1);
  EXPECT_EQ(log.completed, 1);
  EXPECT_TRUE(log.finished);
  EXPECT_EQ(log.r2, 101) << "the copy ran on the prepared RAM";
  EXPECT_EQ(log.copy_word, 101);
  EXPECT_EQ(rig.ram[0x10], 6) << "the live RAM saw only the live run";
  EXPECT_EQ(rig.fx->r[2].value, 6);

  // The first program and its context at $8000 stay in place; only the start address differs.
  rig.load("stop", 0x008100);
  ASSERT_TRUE(rig.call(0x008100));
  EXPECT_EQ(log.prepared, 1) << "a GO elsewhere prepares nothing";
  EXPECT_EQ(log.completed, 1);
}

TEST(SuperFxExt, RunContextReportsACopyThatNeverStops) {
  GsuRig rig;
  rig.load(kCounter);
  RunLog log;
  log.seed = 1;  // the copy spins
  ASSERT_TRUE(superfx_set_run_context(rig.fx, 0x00, 0x8000, prepare, complete, &log));
  // The call still succeeds because the seed of 1 is only in the copy; the live run does not read
  // 1 and reaches its stop.
  ASSERT_TRUE(rig.call(0x008000));
  EXPECT_EQ(log.completed, 1);
  EXPECT_FALSE(log.finished) << "a copy still running at the bound is reported as none";
}

// Plots colour 3 from the word at $1000 to the word at $1002 on lines 0 and 1.
const char *kRows =
    "        ibt r0, #3\n color\n ibt r2, #0\n ibt r8, #2\n"
    "yl:     iwt r9, #$1000\n to r1\n ldw (r9)\n"
    "        iwt r9, #$1002\n to r12\n ldw (r9)\n"
    "        with r12\n sub r1\n inc r12\n"
    "        iwt r13, #px\n"
    "px:     loop\n plot\n"
    "        inc r2\n dec r8\n bne yl\n nop\n stop\n";

SuperFxReplayParams rows_params() {
  SuperFxReplayParams p{};
  p.match_pbr = 0;
  p.match_r15 = 0x8000;
  p.left_offset = p.patch_left = 0x1000;
  p.right_offset = p.patch_right = 0x1002;
  p.clear_count = 1;
  p.clear[0] = 0x1200;
  return p;
}

TEST(SuperFxExt, WidescreenReplayPaintsTheWiderPicture) {
  GsuRig rig;
  rig.load(kRows);
  // Set before the call because go() keeps SCMR's mode bits.
  superfx_write_reg(rig.fx, 0x303A, 0x00);  // 2bpp
  // At 2bpp a character takes 16 bytes with plane 0 in the even ones, and a 128-line column holds
  // 16 characters, so $400 bytes cover four columns, or 32 pixels.
  for (size_t i = 0; i < 0x400; i += 2) rig.ram[i] = 0xFF;  // plane 0 of columns 0-31: pixel value 1
  rig.ram[0x1000] = 10, rig.ram[0x1002] = 20;
  rig.ram[0x1200] = 0x77;
  const uint16_t extra = 8;
  ASSERT_TRUE(superfx_enable_replay(rig.fx, extra, 2, rows_params()));
  ASSERT_TRUE(rig.call(0x008000));
  EXPECT_EQ(rig.fx->replay_result, 1);
  // The right bound is inclusive, hence the 1: 8 * 2 + 20 + 1 = 37 pixels.
  const uint32_t width = extra * 2 + 20 + 1;
  ASSERT_EQ(rig.fx->replay_width, width);
  for (uint32_t y = 0; y < 2; y++)
    for (uint32_t x = 0; x < width; x++) {
      // The old picture moves right by 8, so its pixels 0 to 9 show at 8 to 17 with value 1. The
      // patched left bound is 18, and colour 3 runs from there to pixel 36. Coverage marks just
      // the pixels plotted by the replay, not the picture carried over.
      uint8_t want = x < extra ? 0 : x < extra + 10 ? 1 : 3;
      EXPECT_EQ(rig.fx->replay_colour[y * width + x], want) << "colour at (" << x << ", " << y << ")";
      EXPECT_EQ(rig.fx->replay_coverage[y * width + x], x >= extra + 10 ? 1 : 0) << "coverage at " << x;
    }
  EXPECT_EQ(rig.fx->replay_colour[2 * width], 0) << "nothing below the replay lines";
  EXPECT_EQ(rig.fx->replay_work_ram[0x1200], 0) << "the listed word is cleared in the copy";
  EXPECT_EQ(rig.ram[0x1200], 0x77) << "and only there";
  EXPECT_EQ(rig.fx->replay_work_ram[0x1000], extra + 10) << "the bounds are patched in the copy";
  EXPECT_EQ(rig.ram[0x1000], 10) << "and only there";
}

// Each case breaks one limit. The first would be only 37 wide, but its bounds are reversed; the
// second is 600 + 250 + 1 = 851 wide; the third is exactly 800 wide, which passes, but 255 lines
// of it make 204000 pixels.
TEST(SuperFxExt, WidescreenReplayRefusesBoundsThatDoNotFit) {
  struct Case {
    const char *name;
    uint16_t extra, left, right;
    uint8_t lines;
  } cases[] = {
      {"right bound below left", 8, 30, 20, 2},
      {"wider than 800", 300, 0, 250, 2},
      {"width times lines beyond the buffers", 300, 0, 199, 255},
  };
  for (const Case &k : cases) {
    GsuRig rig;
    rig.load("stop");
    rig.ram[0x1000] = (uint8_t)k.left, rig.ram[0x1001] = (uint8_t)(k.left >> 8);
    rig.ram[0x1002] = (uint8_t)k.right, rig.ram[0x1003] = (uint8_t)(k.right >> 8);
    ASSERT_TRUE(superfx_enable_replay(rig.fx, k.extra, k.lines, rows_params()));
    // Starting and running are separate here so that replay_armed is checked as the start left it,
    // before the program runs to its stop.
    rig.go(0x008000);
    EXPECT_EQ(rig.fx->replay_armed, 0) << k.name;
    ASSERT_TRUE(rig.run()) << k.name;
    EXPECT_EQ(rig.fx->replay_result, 0) << k.name << ": no replay ran";
  }
}

}  // namespace
