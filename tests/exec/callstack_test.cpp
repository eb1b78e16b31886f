/*
 * Exercises the recorded call stack, the searches for the level a return belongs to, the counting
 * of abandoned calls and the frame watchdog. Levels take their stack pointer and return width from
 * g_cpu, so tests set those before each push. Arming the watchdog also empties the call stack and
 * takes the start time, which is why it runs around every test and again inside some. A hand-moved
 * clock and a setjmp recovery point let the watchdog fire without waiting and without ending the
 * process.
 */
#include "exec/callstack.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <string>

#include "core/snes/emu_lock.h"
#include "exec/bridge.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes_frame.h"

namespace {

uint64_t g_fake_ms;
uint64_t fake_clock() { return g_fake_ms; }

class CallstackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_frame = 0;
    callstack_watchdog_arm();
    g_cpu.host_return_valid = 0;
  }
  // The fake clock goes before the last arming, so that no fake start time is carried over. The
  // recovery point must go too, because jumping to a function that has returned is undefined.
  void TearDown() override {
    callstack_set_clock(nullptr);
    callstack_set_recovery_point(nullptr);
    g_frame = 0;
    callstack_watchdog_arm();
  }
  // The push reads S and host_return_valid from g_cpu, so both are set first; the searches later
  // compare against these values.
  static void push_at(const char *name, uint16_t s, uint8_t hrv, bool interp = false) {
    g_cpu.S = s;
    g_cpu.host_return_valid = hrv;
    if (interp)
      callstack_push_interp(name);
    else
      callstack_push(name);
  }
};

TEST_F(CallstackTest, PushesPastTheCapKeepPopsInStepWithTheirLevels) {
  static char names[70][8];
  for (int i = 0; i < 70; i++) {
    snprintf(names[i], sizeof names[i], "L%d", i);
    push_at(names[i], (uint16_t)(0x1F00 - i * 4), 2);
  }
  EXPECT_EQ(callstack_depth(), 70);
  // Of the 70 levels, L0 to L63 are recorded. These six pops belong to L64 to L69 and must not
  // remove a recorded name.
  for (int i = 0; i < 6; i++) callstack_pop();
  EXPECT_EQ(callstack_depth(), 64);
  EXPECT_STREQ(g_current_func, "L63") << "the six unrecorded levels took their own pops";
  callstack_pop();
  EXPECT_STREQ(g_current_func, "L62");
  // With the pop above, this makes 64 pops for the 64 recorded levels. The extra pop that follows
  // must leave the depth at 0, not below it.
  for (int i = 0; i < 63; i++) callstack_pop();
  EXPECT_STREQ(g_current_func, "(none)");
  callstack_pop();
  EXPECT_EQ(callstack_depth(), 0);
}

TEST_F(CallstackTest, ReturnFrameSearches) {
  push_at("outer", 0x1FF0, 3);
  push_at("middle", 0x1FE0, 2);
  push_at("interp@$008000", 0x1FD8, 0, true);
  push_at("inner", 0x1FD0, 2);
  struct Case {
    const char *name;
    int got;
    int want;
  } cases[] = {
      {"match two below the innermost", callstack_find_return_frame(0x1FE0), 2},
      {"outermost level", callstack_find_return_frame(0x1FF0), 3},
      {"interpreter levels never match", callstack_find_return_frame(0x1FD8), -1},
      {"innermost is not searched", callstack_find_return_frame(0x1FD0), -1},
      {"after a complete return", callstack_frames_to_unwind(0x1FE2), 2},
      {"after the outer JSL frame", callstack_frames_to_unwind(0x1FF3), 3},
      {"nothing there", callstack_frames_to_unwind(0x1FE0), -1},
  };
  // Results count levels outward from the innermost, which is 0, so middle is 2 and outer is 3.
  // The unwind search expects S after the return: 0x1FE0 + 2 = 0x1FE2 for middle, 0x1FF0 + 3 =
  // 0x1FF3 for outer. The calls already ran while the table was built, before the stack is emptied
  // below.
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  callstack_watchdog_arm();
  push_at("alone", 0x1FE0, 2);
  EXPECT_EQ(callstack_find_return_frame(0x1FE0), -1) << "fewer than two levels";
}

TEST_F(CallstackTest, AbandonBalancesEverySiteAndReportsThem) {
  // The table and the notice last for the process; this test counts from empty.
  abandon_reset_for_tests();
  CpuState cpu{};
  testing::internal::CaptureStderr();
  cpu.S = 0x1000;
  EXPECT_EQ(abandon_balanced(&cpu, 0x1B8000, 0x1FE0, 1), 0);
  EXPECT_EQ(cpu.S, 0x1FE0) << "a legacy frame size of 1 restores the entry S only";
  // These 256 addresses and the one above make 257 distinct sites, enough to fill the table and
  // force at least one overflow hit.
  for (uint32_t i = 1; i < 257; i++) abandon_balanced(&cpu, 0x100000 + i, 0x1FE0, 3);
  cpu.S = 0;
  // 0xFFFE + 3 is 0x10001, which leaves 0x0001 in the 16-bit S.
  abandon_balanced(&cpu, 0x7FFFFF, 0xFFFE, 3);
  EXPECT_EQ(cpu.S, 0x0001) << "the 257th site still balances S (16-bit wrap)";
  // A second hit on the first site, now with width 2, gives the hits and last_hrv values looked
  // for in the JSON.
  abandon_balanced(&cpu, 0x1B8000, 0x1FE0, 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("LEGACY hrv==1 seen at $1B8000"), std::string::npos);
  EXPECT_EQ(err.find("LEGACY", err.find("LEGACY") + 1), std::string::npos) << "legacy notice printed once";
  EXPECT_GE(abandon_distinct_sites(), 256);
  EXPECT_GE(abandon_overflowed_hits(), 1u);

  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  callstack_json_abandons(f);
  // A memory stream's buffer and length are only current after a flush or close, so the text is
  // read after this; the buffer is then ours to free.
  fclose(f);
  std::string json(buf, len);
  free(buf);
  EXPECT_EQ(json.rfind("  \"unresolved_abandons\": {\n    \"total_hits\": ", 0), 0u);
  EXPECT_NE(json.find("{\"site\": \"0x1B8000\", \"hits\": 2, \"first_frame\": 0, \"last_frame\": 0, \"last_hrv\": 2}"),
            std::string::npos);
  EXPECT_EQ(json.substr(json.size() - 12), "\n    ]\n  },\n");
}

TEST_F(CallstackTest, WatchdogNeverFiresOnFrameZero) {
  callstack_set_clock(fake_clock);
  g_fake_ms = 0;
  callstack_watchdog_arm();
  // A minute has passed and many checks follow, so only the frame number 0 from SetUp holds the
  // watchdog back.
  g_fake_ms = 60000;
  for (int i = 0; i < 30000; i++) WatchdogCheck();
  SUCCEED();
}

TEST_F(CallstackTest, WatchdogLeavesTheFrameWithBridgeStateAsBetweenFrames) {
  callstack_set_clock(fake_clock);
  g_fake_ms = 1000;
  g_frame = 7;
  // The exit must restore this depth, whatever it was, so it is read before the lock is taken.
  int32_t base_lock = emu_thread_state()->lock_depth;
  static jmp_buf recovery;
  callstack_set_recovery_point(&recovery);
  callstack_watchdog_arm();
  // Changed between setjmp and the jump back, so without volatile its value afterwards would be
  // indeterminate.
  volatile int checks = 0;
  testing::internal::CaptureStderr();
  if (setjmp(recovery) == 0) {
    // Mid-frame: two nested runs, a compiled call in progress, the lock taken.
    emu_lock_enter();
    g_interp.sched_depth = 1;
    g_interp.owner_depth = 2;
    g_interp.bounce_owner_depth = 2;
    g_interp.bounce_frame = 1;
    g_interp.run_active = 1;
    g_interp.in_bridge = 1;
    g_interp.deadline = 12345;
    callstack_push_interp("interp@$C08000");
    callstack_push("bank_00_8000_M1X0");
    // Three seconds after arming at 1000 ms, these 10000 checks must pass without firing.
    g_fake_ms = 4000;
    for (int i = 0; i < 10000; i++) {
      WatchdogCheck();
      checks = checks + 1;
    }
    // Now 5.1 s have passed, but the clock is looked at only on every 10000th check. The jump
    // leaves from inside that call, before its increment, so checks ends at 10000 + 9999 = 19999.
    g_fake_ms = 6100;
    for (int i = 0; i < 20000; i++) {
      WatchdogCheck();
      checks = checks + 1;
    }
    FAIL() << "the watchdog did not leave the frame";
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(checks, 19999) << "cut at the 10000th check after 5 s";
  EXPECT_NE(err.find("=== WATCHDOG: Frame 7 exceeded 5.1s ==="), std::string::npos) << err;
  EXPECT_NE(err.find("  [1] bank_00_8000_M1X0\n  [0] interp@$C08000\n"), std::string::npos) << err;
  // The jump skips the returns that would have lowered these depths, so the watchdog has to reset
  // them itself. The idle value of bounce_frame is -1, not 0.
  EXPECT_EQ(g_interp.sched_depth, 0);
  EXPECT_EQ(g_interp.owner_depth, 0);
  EXPECT_EQ(g_interp.bounce_owner_depth, 0);
  EXPECT_EQ(g_interp.bounce_frame, -1);
  EXPECT_EQ(g_interp.run_active, 0u);
  EXPECT_FALSE(interp_in_bridge());
  EXPECT_EQ(g_interp.deadline, 0u);
  EXPECT_EQ(emu_thread_state()->lock_depth, base_lock) << "no lock held after the exit";
  callstack_watchdog_arm();
  EXPECT_EQ(callstack_depth(), 0);
  EXPECT_STREQ(g_current_func, "(none)");
}

TEST_F(CallstackTest, FixedCrashReportLines) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  callstack_json_stack_balance(f);
  fclose(f);
  EXPECT_EQ(std::string(buf, len), "  \"stack_balance\": [],\n  \"stack_balance_disabled\": true,\n");
  free(buf);
}

}  // namespace
