// The bridge run on small hand-assembled programs in work RAM, with test
// routines registered as compiled entries that follow the call protocol.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>

#include "coproc/superfx.h"
#include "core/apu/apu.h"
#include "core/snes/emu_lock.h"
#include "core/snes/snes_frame.h"
#include "exec/frame_runner.h"
#include "tests/exec/exec_machine.h"

namespace {

struct CallSeen {
  const char *name;
  uint8_t frame_size;
  uint16_t entry_s;
};
std::vector<CallSeen> g_seen;

// Prologue of a compiled routine: push, deadline test, entry values.
#define ROUTINE_PROLOGUE(name, offset)                                    \
  callstack_push(name);                                                   \
  if (interp_deadline_reached(cpu)) {                                     \
    callstack_pop_yield();                                                \
    return interp_trap_yield(cpu, (uint32_t)cpu->PB << 16 | (offset));    \
  }                                                                       \
  const uint8_t frame = cpu->host_return_valid;                           \
  g_seen.push_back({name, frame, cpu->S})

// RTS / RTL at the expected return: drop the return frame, normal return.
int normal_return(CpuState *cpu, uint8_t frame) {
  cpu->S = (uint16_t)(cpu->S + frame);
  callstack_pop();
  return 0;
}

// $00:1200, M1X0: A := A + 1, RTS.
int r_inc_a(CpuState *cpu) {
  ROUTINE_PROLOGUE("bank_00_1200_M1X0", 0x1200);
  cpu->A = (uint16_t)((cpu->A & 0xFF00) | ((cpu->A + 1) & 0xFF));
  return normal_return(cpu, frame);
}

// $00:1300, M1X0: A := A + 1, RTL.
int r_inc_a_long(CpuState *cpu) {
  ROUTINE_PROLOGUE("bank_00_1300_M1X0", 0x1300);
  cpu->A = (uint16_t)((cpu->A & 0xFF00) | ((cpu->A + 1) & 0xFF));
  return normal_return(cpu, frame);
}

// $00:1500, all variants: first block sets A = $55 and charges 5000 master
// cycles; the second block (guest $1503) opens with the deadline test.
int r_two_blocks(CpuState *cpu) {
  ROUTINE_PROLOGUE("bank_00_1500_M1X0", 0x1500);
  cpu->A = (uint16_t)((cpu->A & 0xFF00) | 0x55);
  cpu->master_clock += 5000;
  WatchdogCheck();
  if (interp_deadline_reached(cpu)) {
    callstack_pop_yield();
    return interp_trap_yield(cpu, (uint32_t)cpu->PB << 16 | 0x1503);
  }
  cpu->Y = (uint16_t)(cpu->Y + 1);  // the interpreted form of $1503: INY
  return normal_return(cpu, frame);
}

// $00:1600, M1X0: its guest code calls $1700 (JSR at $1603), which is
// continued in the interpreter through the adjust fallback.
int r_outer(CpuState *cpu) {
  ROUTINE_PROLOGUE("bank_00_1600_M1X0", 0x1600);
  snes_bus_write8(cpu, 0, cpu->S, 0x16);
  cpu->S--;
  snes_bus_write8(cpu, 0, cpu->S, 0x05);
  cpu->S--;
  cpu->host_return_valid = 2;
  int r = interp_fallback_adjust(cpu, 0x001700, 0x001603, 2, nullptr);
  if (r != 0) {
    callstack_pop();
    return r - 1;
  }
  return normal_return(cpu, frame);
}

// $00:1800, M1X0: yields at once to $1900 for the run that called it.
int r_yielder(CpuState *cpu) {
  callstack_push("bank_00_1800_M1X0");
  callstack_pop_yield();
  return interp_trap_yield(cpu, 0x001900);
}

// $00:1A00, M1X0: a compiled loop that never ends.
uint64_t g_fake_ms;
uint64_t fake_clock() { return g_fake_ms; }
int r_forever(CpuState *cpu) {
  callstack_push("bank_00_1A00_M1X0");
  emu_lock_enter();  // whatever the frame held when the watchdog fires
  g_fake_ms += 6000;
  for (;;) {
    WatchdogCheck();
    cpu->master_clock += 8;
  }
}

// $00:1E00, M1X0: the guest drops its own return address and returns one
// level further up, past the caller's frame: an unwind of more frames than
// the caller has.
int r_unwinder(CpuState *cpu) {
  ROUTINE_PROLOGUE("bank_00_1E00_M1X0", 0x1E00);
  cpu->S = (uint16_t)(cpu->S + frame + 2);
  callstack_pop();
  return 3;
}

const CompiledEntry kEntries[] = {
    {0x001200, {nullptr, nullptr, r_inc_a, nullptr}, 0},
    {0x001300, {nullptr, nullptr, r_inc_a_long, nullptr}, 1},
    {0x001500, {r_two_blocks, r_two_blocks, r_two_blocks, r_two_blocks}, 0},
    {0x001600, {nullptr, nullptr, r_outer, nullptr}, 0},
    {0x001800, {nullptr, nullptr, r_yielder, nullptr}, 0},
    {0x001A00, {nullptr, nullptr, r_forever, nullptr}, 0},
    {0x001E00, {nullptr, nullptr, r_unwinder, nullptr}, 0},
};
constexpr uint32_t kEntryCount = sizeof kEntries / sizeof kEntries[0];
const RamGuard kGuards[] = {{kRamGuardSentinel, 0, 0}};

class BridgeRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exec_machine();
    dispatch_set_override(kEntries, kEntryCount, kGuards, 1);
    g_seen.clear();
    exec_native_m1x0(&g_cpu, 0x1FF0);
    // Interpreted forms of the compiled routines.
    exec_poke(0x001200, {0xC8, 0x60});        // INY ; RTS
    exec_poke(0x001300, {0xC8, 0x6B});        // INY ; RTL
    exec_poke(0x001500, {0xA9, 0x55, 0xEA, 0xC8, 0x60});  // LDA #$55 ; NOP ; INY ; RTS
  }
  void TearDown() override {
    dispatch_set_override(nullptr, 0, nullptr, 0);
    // The step cap some tests set would reach the death tests' child
    // processes of every later test through the environment.
    unsetenv("TOLVANE_INTERP_STEP_CAP");
    // The bridge reads the cap once per process: a later run of any test
    // must not keep this test's cap, nor this test take an earlier default.
    interp_settings_reread_for_tests();
    // The table of level names lasts for the process: one a test filled
    // would leave every later test's levels unnamed.
    interp_frame_names_reset_for_tests();
  }

  int routine_run(uint32_t pc, uint32_t *ret_out = nullptr) {
    return interp_bridge_enter(&g_cpu, pc, g_cpu.S, nullptr, ret_out, kModeRoutine, 0, 0, 0, nullptr, 0, 0);
  }
};

TEST_F(BridgeRunTest, CallsReachCompiledCodeOnlyForTheirVariant) {
  // $1000: JSR $1200 ; JSL $001300 ; NOP (skipped after the compiled JSL) ;
  //        JSR ($1400,X) ; INX ; RTS        $1400: pointer to $1200
  struct Case {
    const char *name;
    uint8_t m, x;
    int a_delta, y_delta;
    size_t compiled_calls;
  } cases[] = {
      {"M1X0: JSR, JSL and JSR (abs,X) run compiled", 1, 0, 3, 0, 3},
      {"M0X0: all interpreted", 0, 0, 0, 3, 0},
      {"M1X1: all interpreted", 1, 1, 0, 3, 0},
  };
  for (const Case &c : cases) {
    exec_machine();
    dispatch_set_override(kEntries, kEntryCount, kGuards, 1);
    exec_poke(0x001000, {0x20, 0x00, 0x12, 0x22, 0x00, 0x13, 0x00, 0xEA, 0xFC, 0x00, 0x14, 0xE8, 0x60});
    exec_poke(0x001400, {0x00, 0x12});
    exec_poke(0x001200, {0xC8, 0x60});
    exec_poke(0x001300, {0xC8, 0x6B});
    g_seen.clear();
    exec_native_m1x0(&g_cpu, 0x1FF0);
    g_cpu.flag_m = c.m, g_cpu.flag_x = c.x;
    g_cpu.A = 0x1010, g_cpu.X = 0, g_cpu.Y = 0;
    exec_push_return(&g_cpu, 0x2FFF);
    uint32_t ret = 0;
    EXPECT_EQ(routine_run(0x001000, &ret), 1) << c.name;
    EXPECT_EQ(ret, 0x003000u) << c.name;
    EXPECT_EQ(g_cpu.S, 0x1FF0) << c.name;
    EXPECT_EQ(g_cpu.A, 0x1010 + c.a_delta) << c.name;
    EXPECT_EQ(g_cpu.Y, c.y_delta) << c.name;
    EXPECT_EQ(g_cpu.X, 1) << c.name << ": the byte after the JSL skipped only when compiled";
    ASSERT_EQ(g_seen.size(), c.compiled_calls) << c.name;
    if (c.compiled_calls == 3) {
      EXPECT_EQ(g_seen[0].frame_size, 2) << c.name;
      EXPECT_EQ(g_seen[1].frame_size, 3) << c.name;
      EXPECT_EQ(g_seen[2].frame_size, 2) << c.name;
      EXPECT_EQ(g_seen[1].entry_s, 0x1FEE - 3) << c.name;
    }
  }
}

// Each switch is read once per process: every case runs in a fresh process.
TEST_F(BridgeRunTest, SwitchesThatKeepCallsInterpreted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *name;
    const char *var, *value;
    int32_t mode;
    bool compiled;
  } cases[] = {
      {"bounce off: a slice interprets", "TOLVANE_LLE_BOUNCE", "0", kModeSlice, false},
      {"bounce off: a routine run still dispatches", "TOLVANE_LLE_BOUNCE", "0", kModeRoutine, true},
      {"bounce with another value", "TOLVANE_LLE_BOUNCE", "1", kModeSlice, true},
      {"interp target, bank-$80 mirror compares equal", "TOLVANE_LLE_INTERP_TARGET", "801200", kModeRoutine, false},
      {"another interp target", "TOLVANE_LLE_INTERP_TARGET", "1201", kModeRoutine, true},
  };
  for (const Case &c : cases) {
    EXPECT_EXIT(
        {
          setenv(c.var, c.value, 1);
          exec_poke(0x001000, {0x20, 0x00, 0x12, 0xCB, 0x60});  // JSR $1200 ; WAI ; RTS
          exec_push_return(&g_cpu, 0x2FFF);
          g_cpu.Y = 0;
          interp_bridge_enter(&g_cpu, 0x001000, g_cpu.S, nullptr, nullptr, c.mode, 0, 0, 0, nullptr, 0, 0);
          bool compiled = !g_seen.empty() && g_cpu.Y == 0;
          bool interpreted = g_seen.empty() && g_cpu.Y == 1;
          exit(c.compiled ? (compiled ? 0 : 1) : (interpreted ? 0 : 1));
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

uint64_t apu_cycles_over_a_tenth_of_a_frame() {
  exec_poke(0x7E1000, {0xE8, 0x80, 0xFD});  // INX ; BRA back
  uint64_t before = g_snes->apu->total_cycles;
  interp_set_deadline(g_cpu.master_clock + 357368 / 10);
  interp_bridge_slice(&g_cpu, 0x7E1000);
  return g_snes->apu->total_cycles - before;
}

TEST_F(BridgeRunTest, InterpretedTimeRunsTheApu) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A tenth of a frame is 1708.8 APU cycles, less the DRAM-refresh share
  // (40 of every 1404 master cycles), which instructions do not charge to
  // the APU; outside a frame the batches run as they come.
  EXPECT_EXIT(
      {
        uint64_t n = apu_cycles_over_a_tenth_of_a_frame();
        exit(n >= 1650 && n <= 1672 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("TOLVANE_INTERP_NOAPU", "1", 1);
        exit(apu_cycles_over_a_tenth_of_a_frame() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "with TOLVANE_INTERP_NOAPU the bridge never advances the APU";
}

TEST_F(BridgeRunTest, RoutineRunEndsOnlyWhenAReturnRisesAboveEntryS) {
  // $1000: JSR $1100 ; WAI ; INX ; RTS     $1100: INY ; RTS
  exec_poke(0x001000, {0x20, 0x00, 0x11, 0xCB, 0xE8, 0x60});
  exec_poke(0x001100, {0xC8, 0x60});
  g_cpu.X = 0, g_cpu.Y = 0;
  exec_push_return(&g_cpu, 0x2FFF);
  uint32_t ret = 0;
  EXPECT_EQ(routine_run(0x001000, &ret), 1);
  EXPECT_EQ(g_cpu.Y, 1) << "the inner RTS back to entry S did not end the run";
  EXPECT_EQ(g_cpu.X, 1) << "WAI does not stop a routine run";
  EXPECT_EQ(ret, 0x003000u);
  EXPECT_EQ(g_interp.wai_flag, 0u);
  EXPECT_EQ(g_interp.owner_depth, 0);
  EXPECT_EQ(callstack_depth(), 0);
}

TEST_F(BridgeRunTest, SliceEndsAtTheDeadlineBeforeTheNextInstruction) {
  exec_poke(0x001000, {0xE8, 0x80, 0xFD});  // INX ; BRA $1000
  g_cpu.X = 0;
  interp_set_deadline(g_cpu.master_clock + 1);
  EXPECT_EQ(interp_bridge_slice(&g_cpu, 0x001000), 1);
  EXPECT_EQ(g_cpu.X, 1);
  EXPECT_EQ(interp_last_resume_pc(), 0x001001u);
  ResumeRecord r;
  interp_resume_last(&r, 1);
  EXPECT_EQ(r.reason, kResumeDeadline);
  EXPECT_EQ(g_interp.sched_depth, 0);
  EXPECT_FALSE(interp_in_bridge());
}

TEST_F(BridgeRunTest, SliceEndsOnEveryInterruptSourceTheFrameRunnerTakes) {
  struct Case {
    const char *name;
    bool line, superfx;
    bool irq_disabled;
    uint8_t want_reason;
  } cases[] = {
      {"console IRQ line", true, false, false, kResumeIrqPending},
      {"SuperFX IRQ flag", false, true, false, kResumeIrqPending},
      {"SuperFX IRQ flag with I set", false, true, true, kResumeDeadline},
      {"no source", false, false, false, kResumeDeadline},
  };
  for (const Case &c : cases) {
    exec_machine();
    exec_native_m1x0(&g_cpu, 0x1FF0);
    g_cpu.flag_i = c.irq_disabled;
    g_cpu.X = 0;
    exec_poke(0x001000, {0xE8, 0x80, 0xFD});  // INX ; BRA $1000
    g_snes->irq_line = c.line;
    SuperFx *fx = nullptr;
    uint8_t gsu_rom[0x8000] = {0x00};  // STOP at $00:8000
    if (c.superfx) {
      // The GSU raises its flag the chip's own way: GO, then STOP.
      fx = superfx_new(gsu_rom, (int32_t)sizeof gsu_rom, nullptr, 0);
      superfx_run_to(fx, 0);
      superfx_write_reg(fx, 0x303A, 0x18);  // ROM and RAM to the GSU
      superfx_write_reg(fx, 0x301E, 0x00);
      superfx_write_reg(fx, 0x301F, 0x80);
      superfx_run_to(fx, 1000);
      ASSERT_NE(superfx_irq_flag(fx), 0) << c.name << ": the flag did not rise";
      g_snes->cart->superfx = fx;
    }
    EXPECT_EQ(interp_irq_pending(), c.line || c.superfx) << c.name;
    interp_set_deadline(g_cpu.master_clock + 2000);
    EXPECT_EQ(interp_bridge_slice(&g_cpu, 0x001000), 1) << c.name;
    interp_set_deadline(0);
    ResumeRecord r;
    interp_resume_last(&r, 1);
    EXPECT_EQ(r.reason, c.want_reason) << c.name;
    if (c.want_reason == kResumeIrqPending) {
      EXPECT_EQ(g_cpu.X, 1) << c.name << ": the slice ends after its first instruction";
      EXPECT_EQ(interp_last_resume_pc(), 0x001001u) << c.name;
    }
    g_snes->irq_line = 0;
    if (fx) {
      g_snes->cart->superfx = nullptr;
      superfx_free(fx);
    }
  }
}

TEST_F(BridgeRunTest, ContainedBailResumesAfterTheCall) {
  // $1000: JSR $1E00 (compiled, unwinds past the slice) ; INX ; WAI
  exec_poke(0x001000, {0x20, 0x00, 0x1E, 0xE8, 0xCB});
  g_cpu.X = 0;
  // As the frame runner does: start where the last slice left the guest.
  uint32_t resume = 0x001000;
  auto frame_runner_slice = [&resume]() {
    int r = interp_bridge_slice(&g_cpu, resume);
    if (interp_last_resume_pc()) resume = interp_last_resume_pc();
    return r;
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(frame_runner_slice(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("yield-mode NLR exit (non-unwind) _air=3 target=$001E00"), std::string::npos) << err;
  EXPECT_NE(err.find("- contained bail"), std::string::npos) << err;
  EXPECT_EQ(resume, 0x001003u) << "the next slice starts after the call";
  ResumeRecord r;
  interp_resume_last(&r, 1);
  EXPECT_EQ(r.new_pc, 0x001003u);
  EXPECT_EQ(r.op, kOpSet);
  EXPECT_EQ(g_interp.sched_depth, 0);

  EXPECT_EQ(frame_runner_slice(), 1);
  EXPECT_EQ(g_seen.size(), 1u) << "the compiled routine ran once";
  EXPECT_EQ(g_cpu.X, 1) << "the code after the call ran once";
  EXPECT_EQ(resume, 0x001005u) << "after the WAI";
  EXPECT_EQ(interp_take_yield_flag(), 1u);
}

TEST_F(BridgeRunTest, DeadlineYieldResumesAtTheBlockWithRegistersIntact) {
  // $1000: JSR $1500 ; WAI
  exec_poke(0x001000, {0x20, 0x00, 0x15, 0xCB});
  exec_poke(0x001503, {0xC8, 0x60});  // the second block in interpreted form: INY ; RTS
  g_cpu.A = 0, g_cpu.Y = 0;
  interp_set_deadline(g_cpu.master_clock + 1000);
  EXPECT_EQ(interp_bridge_slice(&g_cpu, 0x001000), 1);
  EXPECT_EQ(interp_last_resume_pc(), 0x001503u);
  EXPECT_EQ(g_cpu.A & 0xFF, 0x55) << "the first block's work is kept";
  EXPECT_EQ(g_cpu.Y, 0) << "the second block did not run";
  EXPECT_EQ(g_cpu.S, 0x1FEE) << "the return address is still on the stack";
  EXPECT_EQ(g_interp.yield_armed, 0u);
  ResumeRecord r;
  interp_resume_last(&r, 1);
  EXPECT_EQ(r.reason, kResumeDeadlineUnwind);

  interp_set_deadline(0);
  EXPECT_EQ(interp_bridge_slice(&g_cpu, interp_last_resume_pc()), 1);
  EXPECT_EQ(g_cpu.Y, 1);
  EXPECT_EQ(g_cpu.S, 0x1FF0);
  EXPECT_EQ(interp_last_resume_pc(), 0x001004u) << "after the WAI";
  EXPECT_EQ(interp_take_yield_flag(), 1u);
}

TEST_F(BridgeRunTest, InterruptHandlerRunEndsAtItsRti) {
  exec_poke(0x001000, {0xE8, 0x40});  // INX ; RTI
  // Native interrupt frame: PB, PC, P.
  g_test_wram[0x1FF0] = 0x00, g_test_wram[0x1FEF] = 0x30, g_test_wram[0x1FEE] = 0x00, g_test_wram[0x1FED] = 0x24;
  g_cpu.S = 0x1FEC;
  g_cpu.X = 0;
  EXPECT_EQ(interp_bridge_vector(&g_cpu, 0x001000), 1);
  EXPECT_EQ(g_cpu.X, 1);
  EXPECT_EQ(g_cpu.S, 0x1FF0);
}

struct FallbackCase {
  const char *name;
  int entry;  // 0 indirect, 1 dispatch, 2 call, 3 adjust
  std::initializer_list<uint8_t> code;
  bool outer_level;  // a live level whose entry S + 3 is $1FF4
  int want;
  uint16_t want_s;
};

TEST_F(BridgeRunTest, FallbackResultTables) {
  setenv("TOLVANE_INTERP_STEP_CAP", "1000", 1);
  interp_settings_reread_for_tests();
  const std::initializer_list<uint8_t> rts = {0x60}, pull_rts = {0x68, 0x68, 0x60}, spin = {0x80, 0xFE};
  FallbackCase cases[] = {
      {"indirect, balanced return", 0, rts, false, 0, 0x1FF2},
      {"indirect, returns two bytes further up, a frame matches", 0, pull_rts, true, 1, 0x1FF4},
      {"indirect, returns further up, no frame", 0, pull_rts, false, 0, 0x1FF4},
      {"indirect, bail is abandoned and balanced", 0, spin, false, 0, 0x1FF2},
      {"dispatch, completed", 1, rts, false, 0, 0x1FF2},
      {"dispatch, bail restores S", 1, spin, false, 0, 0x1F00},
      {"call, completed, no frame", 2, rts, false, 1, 0x1FF2},
      {"call, bail restores S at entry", 2, spin, false, 0, 0x1FF0},
      {"adjust, balanced", 3, rts, false, 0, 0x1FF2},
      {"adjust, unbalanced, a frame matches", 3, pull_rts, true, 1, 0x1FF4},
      {"adjust, bail balances", 3, spin, false, 0, 0x1FF2},
  };
  for (const FallbackCase &c : cases) {
    exec_machine();
    exec_native_m1x0(&g_cpu, 0x1FF0);
    exec_poke(0x001000, c.code);
    if (c.outer_level) {
      g_cpu.S = 0x1FF1, g_cpu.host_return_valid = 3;
      callstack_push("bank_00_9000_M1X0");
    }
    g_cpu.S = 0x1F80, g_cpu.host_return_valid = 2;
    callstack_push("bank_00_9100_M1X0");
    g_cpu.host_return_valid = 0;
    g_cpu.S = 0x1FF0;
    exec_push_return(&g_cpu, 0x2FFF);  // S = $1FEE... the routine's caller frame at $1FEF/$1FF0
    g_cpu.S = 0x1FF0;
    int r = -99;
    switch (c.entry) {
      case 0: r = interp_fallback_indirect(&g_cpu, 0x001000, 0x009105, 0x1FF0, 2, 0); break;
      case 1: r = interp_fallback_dispatch(&g_cpu, 0x001000, 0x009105, 0x1F00); break;
      case 2: r = interp_fallback_call(&g_cpu, 0x001000, 0x009105); break;
      case 3: r = interp_fallback_adjust(&g_cpu, 0x001000, 0x009105, 2, nullptr); break;
    }
    EXPECT_EQ(r, c.want) << c.name;
    EXPECT_EQ(g_cpu.S, c.want_s) << c.name;
    EXPECT_EQ(g_interp.owner_depth, 0) << c.name;
  }
}

TEST_F(BridgeRunTest, DeadlineYieldInsideAFallbackTravelsOut) {
  // A fallback run (as if below a slice) calls the two-block routine, which
  // yields at its deadline: the fallback entry passes the yield on.
  exec_poke(0x001000, {0x20, 0x00, 0x15, 0x60});
  g_interp.sched_depth = 1;
  interp_set_deadline(g_cpu.master_clock + 1000);
  int r = interp_fallback_adjust(&g_cpu, 0x001000, 0x009105, 2, nullptr);
  EXPECT_EQ(r, kYieldResult);
  EXPECT_EQ(g_interp.yield_armed, 1u);
  EXPECT_EQ(g_interp.yield_pc, 0x001503u);
}

TEST_F(BridgeRunTest, QuietLoopsRunToTheSlicesEnd) {
  // A loop that neither writes nor reads anything that changes no longer
  // ends the slice early: it waits to the deadline, as a loop reading $4212
  // does (tests/exec/loop_skip_test.cpp compares the two ways of getting there).
  exec_poke(0x7E1000, {0x80, 0xFE});  // BRA self
  uint64_t deadline = g_cpu.master_clock + 20000;
  interp_set_deadline(deadline);
  EXPECT_EQ(interp_bridge_slice(&g_cpu, 0x7E1000), 1);
  ResumeRecord r;
  interp_resume_last(&r, 1);
  EXPECT_EQ(r.reason, kResumeDeadline);
  EXPECT_EQ(interp_last_resume_pc(), 0x7E1000u);
  EXPECT_GE(g_cpu.master_clock, deadline);

  exec_poke(0x7E1100, {0xAD, 0x12, 0x42, 0x80, 0xFB});  // LDA $4212 ; BRA back
  g_cpu.DB = 0x00;
  interp_set_deadline(g_cpu.master_clock + 20000);
  EXPECT_EQ(interp_bridge_slice(&g_cpu, 0x7E1100), 1);
  interp_resume_last(&r, 1);
  EXPECT_EQ(r.reason, kResumeDeadline) << "a loop reading $4212 waits for the deadline";
  interp_set_deadline(0);
}

TEST_F(BridgeRunTest, FrameNameTableFullAfter4096Addresses) {
  static const char *seen_name;
  struct Probe {
    static int routine(CpuState *cpu) {
      seen_name = callstack_level_name(callstack_depth() - 1);  // the run's own level
      cpu->S = (uint16_t)(cpu->S + cpu->host_return_valid);
      return 0;
    }
  };
  static const CompiledEntry probe[] = {{0x001200, {Probe::routine, Probe::routine, Probe::routine, Probe::routine}, 0}};
  dispatch_set_override(probe, 1, kGuards, 1);
  for (uint32_t i = 0; i < 4097; i++) exec_poke(0x7E2000 + i, {0x60});
  exec_poke(0x7E2000 + 4096, {0x22, 0x00, 0x12, 0x00, 0x60});  // JSL $001200 ; RTS
  for (uint32_t i = 0; i < 4097; i++) {
    g_cpu.S = 0x1FF0;
    exec_push_return(&g_cpu, 0x2FFF);
    seen_name = nullptr;
    EXPECT_EQ(routine_run(0x7E2000 + i), 1) << i;
  }
  ASSERT_NE(seen_name, nullptr);
  EXPECT_STREQ(seen_name, "interp@(table full)");
}

TEST_F(BridgeRunTest, YieldIsConsumedByTheRunThatOwnsIt) {
  // Slice: JSR $1600 (compiled) ; WAI.  $1700 (in a nested routine run):
  // JSR $1800 (compiled, yields to $1900) ; RTS.  $1900: INX ; RTS.
  exec_poke(0x001000, {0x20, 0x00, 0x16, 0xCB});
  exec_poke(0x001700, {0x20, 0x00, 0x18, 0x60});
  exec_poke(0x001900, {0xE8, 0x60});
  g_cpu.X = 0;
  EXPECT_EQ(interp_bridge_slice(&g_cpu, 0x001000), 1);
  EXPECT_EQ(g_cpu.X, 1);
  EXPECT_EQ(g_cpu.S, 0x1FF0);
  EXPECT_EQ(interp_last_resume_pc(), 0x001004u) << "the slice went on to its WAI";
  EXPECT_EQ(g_interp.yield_armed, 0u);
  ResumeRecord recs[3];
  ASSERT_EQ(interp_resume_last(recs, 3), 3);
  EXPECT_EQ(recs[0].reason, kResumeYieldPrimitive);
  EXPECT_EQ(recs[1].reason, kResumeYieldUnwind);
  EXPECT_EQ(recs[1].op, kOpUnwindConsume);
  EXPECT_EQ(recs[1].old_pc, 0x001700u);
  EXPECT_EQ(recs[1].new_pc, 0x001900u);
  EXPECT_EQ(recs[1].owner_depth, 2) << "consumed by the nested run";
  EXPECT_EQ(recs[2].reason, kResumeWai);
  EXPECT_EQ(interp_take_yield_flag(), 1u);
}

// What the slice leaves in the CPU state after a compiled call and the
// interpreted code after it: P packed as the chip's status register is, N V M
// X D I Z C from bit 7 down (M bit 5, X bit 4), and the flag bytes agreeing.
TEST_F(BridgeRunTest, SliceHandsBackPInTheStatusRegistersLayout) {
  struct Case {
    const char *name;
    uint8_t set;  // the SEP operand after REP #$FF: P afterwards
  } cases[] = {
      {"N M I C: 8-bit A, 16-bit index", 0xA5},
      {"V X C: 16-bit A, 8-bit index", 0x51},
      {"M X Z", 0x32},
      {"D alone", 0x08},
  };
  for (const Case &c : cases) {
    SetUp();
    // $1000: JSR $1200 (compiled) ; REP #$FF ; SEP #set ; WAI
    exec_poke(0x001000, {0x20, 0x00, 0x12, 0xC2, 0xFF, 0xE2, c.set, 0xCB});
    g_cpu.A = 0x1010;
    EXPECT_EQ(interp_bridge_slice(&g_cpu, 0x001000), 1) << c.name;
    ASSERT_EQ(g_seen.size(), 1u) << c.name << ": the call ran compiled";
    EXPECT_EQ(g_cpu.A & 0xFF, 0x11) << c.name;
    EXPECT_EQ(interp_take_yield_flag(), 1u) << c.name << ": the slice ended at its WAI";
    EXPECT_EQ(g_cpu.P, c.set) << c.name << ": P $" << std::hex << int(g_cpu.P);
    EXPECT_EQ(g_cpu.flag_n, (c.set >> 7) & 1) << c.name;
    EXPECT_EQ(g_cpu.flag_v, (c.set >> 6) & 1) << c.name;
    EXPECT_EQ(g_cpu.flag_m, (c.set >> 5) & 1) << c.name;
    EXPECT_EQ(g_cpu.flag_x, (c.set >> 4) & 1) << c.name;
    EXPECT_EQ(g_cpu.flag_d, (c.set >> 3) & 1) << c.name;
    EXPECT_EQ(g_cpu.flag_i, (c.set >> 2) & 1) << c.name;
    EXPECT_EQ(g_cpu.flag_z, (c.set >> 1) & 1) << c.name;
    EXPECT_EQ(g_cpu.flag_c, c.set & 1) << c.name;
    TearDown();
  }
}

TEST_F(BridgeRunTest, WatchdogExitLeavesNoNestingAndNoLock) {
  static jmp_buf recovery;
  exec_poke(0x001000, {0x20, 0x00, 0x1A, 0xCB});  // JSR $1A00 (compiled, endless) ; WAI
  g_frame = 1;
  g_fake_ms = 0;
  callstack_set_clock(fake_clock);
  callstack_set_recovery_point(&recovery);
  int32_t lock_at_frame_start = emu_thread_state()->lock_depth;
  callstack_watchdog_arm();
  interp_set_deadline(g_cpu.master_clock + 1000000000ull);
  g_snes->in_nmi = 1;  // the frame was inside its NMI handler
  testing::internal::CaptureStderr();
  if (setjmp(recovery) == 0) {
    interp_bridge_slice(&g_cpu, 0x001000);
    FAIL() << "the endless routine returned";
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("  [1] bank_00_1A00_M1X0\n  [0] interp@$001000\n"), std::string::npos) << err;
  EXPECT_EQ(g_interp.sched_depth, 0);
  EXPECT_EQ(g_interp.owner_depth, 0);
  EXPECT_EQ(g_interp.bounce_owner_depth, 0);
  EXPECT_FALSE(interp_in_bridge());
  EXPECT_EQ(interp_current_pc(), 0u);
  EXPECT_EQ(g_interp.deadline, 0u);
  EXPECT_EQ(emu_thread_state()->lock_depth, lock_at_frame_start);
  EXPECT_EQ(g_snes->in_nmi, 0);

  // The next frame starts clean and runs.
  callstack_set_recovery_point(nullptr);
  callstack_set_clock(nullptr);
  g_frame = 0;
  callstack_watchdog_arm();
  EXPECT_EQ(callstack_depth(), 0);
  exec_native_m1x0(&g_cpu, 0x1FF0);
  exec_poke(0x001000, {0xCB});
  EXPECT_EQ(interp_bridge_slice(&g_cpu, 0x001000), 1);
  EXPECT_EQ(interp_last_resume_pc(), 0x001001u);
  EXPECT_EQ(g_interp.owner_depth, 0);
  EXPECT_EQ(callstack_depth(), 0);
}

TEST_F(BridgeRunTest, ReturnDispatchFallsBackWhenTheVariantIsMissing) {
  // $1200 is compiled for M1X0 only; under M0X0 a return there runs interpreted.
  g_cpu.flag_m = 0;
  g_cpu.Y = 0;
  exec_push_return(&g_cpu, 0x2FFF);
  EXPECT_EQ(dispatch_call(&g_cpu, 0x001200, 0x1F00, 0x009000), 0);
  EXPECT_EQ(g_cpu.Y, 1);
  EXPECT_EQ(g_cpu.S, 0x1FF0);
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(BridgeRunTest, StepCapBailWritesItsLinesAndResumeRecord) {
  setenv("TOLVANE_INTERP_STEP_CAP", "1000", 1);
  interp_settings_reread_for_tests();
  exec_poke(0x001800, {0xEA, 0x80, 0xFD});  // NOP ; BRA back (a routine run counts every step)
  exec_push_return(&g_cpu, 0x2FFF);
  testing::internal::CaptureStderr();
  EXPECT_EQ(routine_run(0x001800), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[interp_cap] entry=$001800 last=$00180"), std::string::npos) << err;
  EXPECT_NE(err.find("[interp_cap] head: $001800/EA $001801/80 $001800/EA $001801/80 $001800/EA $001801/80 "
                     "$001800/EA $001801/80\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[interp_cap] edges:"), std::string::npos) << err;
  EXPECT_NE(err.find("[diag] PC=$00180"), std::string::npos) << err;
  ResumeRecord r;
  interp_resume_last(&r, 1);
  EXPECT_EQ(r.reason, kResumeStepCap);
  EXPECT_EQ(interp_last_resume_pc(), r.new_pc);
  // A slice's steps (the loop skip off, so that each is stepped) keep the
  // same head.
  exec_poke(0x001900, {0xEA, 0x80, 0xFD});  // NOP ; BRA back
  g_interp_loop_skip = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_bridge_slice(&g_cpu, 0x001900), 0);
  err = testing::internal::GetCapturedStderr();
  g_interp_loop_skip = true;
  EXPECT_NE(err.find("[interp_cap] head: $001900/EA $001901/80 $001900/EA $001901/80 $001900/EA $001901/80 "
                     "$001900/EA $001901/80\n"),
            std::string::npos)
      << err;
  interp_resume_last(&r, 1);
  EXPECT_EQ(r.reason, kResumeStepCap);
}

TEST_F(BridgeRunTest, BailDiagnosticNeverReadsRegisters) {
  setenv("TOLVANE_INTERP_STEP_CAP", "1000", 1);
  interp_settings_reread_for_tests();
  struct Case {
    const char *name;
    uint32_t at;
    uint8_t lo, hi;
    const char *line;
  } cases[] = {
      {"register operand", 0x001C00, 0x10, 0x42, "  -> CMP $4210 mem=(io)\n"},
      {"work RAM operand", 0x001D00, 0x00, 0x01, "  -> CMP $0100 mem=$5A\n"},
  };
  for (const Case &c : cases) {
    exec_machine();
    dispatch_set_override(kEntries, kEntryCount, kGuards, 1);
    exec_native_m1x0(&g_cpu, 0x1FF0);
    g_test_wram[0x0100] = 0x5A;
    exec_poke(c.at, {0xCD, c.lo, c.hi, 0x80, 0xFB});  // CMP abs ; BRA back: the bail stops at the CMP
    exec_push_return(&g_cpu, 0x2FFF);
    testing::internal::CaptureStderr();
    EXPECT_EQ(routine_run(c.at), 0) << c.name;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << c.name << ": " << err;
  }
}

TEST_F(BridgeRunTest, LoopPcRunDetectors) {
  struct Case {
    const char *name;
    std::initializer_list<uint8_t> code;  // at $7E:1000
    uint32_t loop_pc;
    uint8_t flag, wanted;
    bool records;
    uint8_t reason;
    uint32_t resume;
  } cases[] = {
      {"flag already wanted", {0xAD, 0x80, 0x00, 0xD0, 0xFB}, 0x7E1000, 1, 1, true, kResumeYieldFlag, 0x7E1000},
      {"LDA flag / BNE wait on an unchanging flag: the poll gate stops it", {0xAD, 0x80, 0x00, 0xD0, 0xFB}, 0x7E1000,
       1, 0, true, kResumeStablePoll, 0x7E1000},
      {"joypad wait", {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42, 0xF0, 0xF6}, 0x7E1F00, 0, 1, true,
       kResumeJoypadWait, 0x7E1000},
      {"stable poll", {0xEA, 0x80, 0xFD}, 0x7E1F00, 0, 1, true, kResumeStablePoll, 0x7E1000},
  };
  for (const Case &c : cases) {
    exec_machine();
    exec_native_m1x0(&g_cpu, 0x1FF0);
    exec_poke(0x7E1000, c.code);
    g_test_wram[0x0080] = c.flag;
    g_cpu.DB = 0x7E;
    uint64_t before = interp_resume_total();
    int r = interp_bridge_enter(&g_cpu, 0x7E1000, g_cpu.S, nullptr, nullptr, (int32_t)c.loop_pc, 0x0080, c.wanted, 0,
                                nullptr, 0, 0);
    EXPECT_EQ(r, 1) << c.name;
    EXPECT_EQ(interp_resume_total(), before + (c.records ? 1 : 0)) << c.name;
    if (c.records) {
      ResumeRecord rec;
      interp_resume_last(&rec, 1);
      EXPECT_EQ(rec.reason, c.reason) << c.name;
      EXPECT_EQ(interp_last_resume_pc(), c.resume) << c.name;
    }
    EXPECT_EQ(g_interp.sched_depth, 0) << c.name;
    EXPECT_EQ(g_interp.loop_pc, 0u) << c.name;
  }
}

// With no IRQ source and HDMA off the console may follow the interpreted CPU
// lazily: code that reads the beam ($2137 latches the counters, $4212 the
// blank flags) and runs quiet stretches between must see the same values,
// and the run must end with the console where the catch-up after every
// instruction leaves it. With an IRQ source on, the console keeps up at
// every step.
TEST_F(BridgeRunTest, LazyConsoleSeesTheBeamAsTheStepByStepOneDoes) {
  // $7E:1000: LDA $2137 ; LDA $213D ; STA $7E2000,X ; LDA $4212 ;
  //           STA $7E2100,X ; NOP x4 ; INX ; BRA $1000
  exec_poke(0x7E1000, {0xAD, 0x37, 0x21, 0xAD, 0x3D, 0x21, 0x9F, 0x00, 0x20, 0x7E, 0xAD, 0x12, 0x42,
                       0x9F, 0x00, 0x21, 0x7E, 0xEA, 0xEA, 0xEA, 0xEA, 0xE8, 0x80, 0xE9});
  struct Case {
    const char *name;
    uint8_t virq, hdma_off;
    uint32_t run_for;
  } cases[] = {
      {"console behind between register reads", 0, 1, 1364 * 3 + 17},
      {"a whole frame's lines", 0, 1, 1364 * 270},
      {"V-IRQ on: console kept up", 1, 1, 1364 * 20},
      {"HDMA on: console kept up", 0, 0, 1364 * 20},
  };
  struct End {
    uint64_t clock, chip;
    uint16_t vpos, hpos, x;
    uint32_t wram_crc;
  };
  auto run = [](const Case &c, bool lazy) {
    Snes *m = g_snes;
    std::memset(g_test_wram + 0x2000, 0, 0x200);
    g_cpu.X = 0, g_cpu.DB = 0;
    g_cpu.master_clock = g_cpu.block_clock = 5000000;
    snes_refresh_set(0, g_cpu.master_clock);
    m->chip_clock = g_cpu.master_clock;
    m->vpos = 200, m->hpos = 100;
    m->field = 0;  // both runs meet the same short line
    m->virq_enabled = c.virq, m->hirq_enabled = 0, m->vtime = 10;
    m->irq_line = 0;
    snes_set_hdma_enabled(m, !c.hdma_off);
    g_interp_lazy_console = lazy;
    interp_set_deadline(g_cpu.master_clock + c.run_for);
    interp_bridge_slice(&g_cpu, 0x7E1000);
    interp_set_deadline(0);
    g_interp_lazy_console = true;
    m->virq_enabled = 0;
    snes_set_hdma_enabled(m, true);
    End e{g_cpu.master_clock, m->chip_clock, m->vpos, m->hpos, g_cpu.X, 0};
    for (uint32_t i = 0; i < 0x200; i++) e.wram_crc = e.wram_crc * 31 + g_test_wram[0x2000 + i];
    return e;
  };
  for (const Case &c : cases) {
    End step = run(c, false);
    End lazy = run(c, true);
    EXPECT_EQ(lazy.clock, step.clock) << c.name;
    EXPECT_EQ(lazy.chip, step.chip) << c.name;
    EXPECT_EQ(lazy.vpos, step.vpos) << c.name;
    EXPECT_EQ(lazy.hpos, step.hpos) << c.name;
    EXPECT_EQ(lazy.x, step.x) << c.name;
    EXPECT_EQ(lazy.wram_crc, step.wram_crc) << c.name << ": the beam read back differs";
    EXPECT_GT(step.x, 2) << c.name << ": the loop hardly ran";
  }
}

// The plain slice's steps and the step-by-step loop on code in ROM: a loop
// that turns FastROM on and off (the price of the code page it runs from
// changes under it), the same code in a bank FastROM does not reach, a
// countdown that ends in a quiet loop, and a loop that turns V-IRQ on and
// off (the console left behind, then kept up, then behind again), with the
// IRQ masked and not. Both leave the same steps and control transfers in
// the rings.
TEST_F(BridgeRunTest, PlainSliceStepsEndAsTheFullOnesDo) {
  Snes *m = g_snes;
  std::vector<uint8_t> img(0x8000, 0xEA);
  const uint8_t code[] = {
      0xE8,              // $8000: INX
      0xA9, 0x01,        //        LDA #$01
      0x8D, 0x0D, 0x42,  //        STA $420D
      0xEA, 0xEA, 0xEA,  //        NOP x3
      0xA9, 0x00,        //        LDA #$00
      0x8D, 0x0D, 0x42,  //        STA $420D
      0xEA, 0xEA, 0xEA,  //        NOP x3
      0x80, 0xED,        //        BRA $8000
  };
  memcpy(img.data(), code, sizeof code);
  const uint8_t countdown[] = {0xCA, 0xD0, 0xFD, 0x80, 0xFE};  // $8020: DEX ; BNE $8020 ; BRA $8023
  memcpy(&img[0x20], countdown, sizeof countdown);
  // $8040: INX ; LDA #$20 ; STA $4200 (V-IRQ on) ; NOP x40 ; LDA #$00 ;
  //        STA $4200 (off) ; BRA $8040
  const uint8_t virq_on[] = {0xE8, 0xA9, 0x20, 0x8D, 0x00, 0x42};
  const uint8_t virq_off[] = {0xA9, 0x00, 0x8D, 0x00, 0x42, 0x80, 0xCB};
  memcpy(&img[0x40], virq_on, sizeof virq_on);
  memcpy(&img[0x6E], virq_off, sizeof virq_off);
  const uint8_t unmask[] = {0x58, 0x80, 0xC3};  // $8080: CLI ; BRA $8046
  memcpy(&img[0x80], unmask, sizeof unmask);
  ASSERT_TRUE(cart_load(m->cart, kCartLoRom, img.data(), (int32_t)img.size(), 0));
  struct Case {
    const char *name;
    uint32_t pc;
    uint32_t run_for;
  } cases[] = {
      {"FastROM toggled under the code", 0x808000, 1364 * 40},
      {"the same code where FastROM does not apply", 0x008000, 1364 * 40},
      {"a countdown into a quiet loop", 0x808020, 1364 * 40},
      {"V-IRQ switched on and off, masked", 0x808046, 1364 * 40},
      {"V-IRQ switched on and off, unmasked", 0x808080, 1364 * 40},
  };
  struct End {
    uint64_t clock, cycles, steps;
    uint16_t x;
    uint32_t resume;
    uint8_t reason;
    uint64_t step_ring, edge_ring;  // digests of what the run put there
  };
  auto run = [&](const Case &c, bool plain) {
    exec_native_m1x0(&g_cpu, 0x1FF0);
    g_fastrom = 0;
    g_cpu.X = 40;
    g_cpu.master_clock = g_cpu.block_clock = 7000000;
    snes_refresh_set(0, g_cpu.master_clock);
    m->chip_clock = g_cpu.master_clock;
    m->vpos = 10, m->hpos = 0, m->vtime = 20;
    m->virq_enabled = m->hirq_enabled = 0, m->irq_line = 0;
    snes_set_hdma_enabled(m, false);
    g_interp.last_resume_pc = 0;
    g_interp_edge_count = 0;  // both runs fold their transfers from an empty ring
    const uint64_t steps = interp_step_total();
    const uint64_t cycles = g_cpu.cpu_cycles;
    g_interp_plain_steps = plain;
    interp_set_deadline(g_cpu.master_clock + c.run_for);
    interp_bridge_slice(&g_cpu, c.pc);
    interp_set_deadline(0);
    g_interp_plain_steps = true;
    g_fastrom = 0;
    m->virq_enabled = 0, m->irq_line = 0;
    snes_set_hdma_enabled(m, true);
    End e{g_cpu.master_clock, g_cpu.cpu_cycles - cycles, interp_step_total() - steps, g_cpu.X,
          g_interp.last_resume_pc, 0, 0, 0};
    ResumeRecord r;
    if (interp_resume_last(&r, 1) == 1) e.reason = r.reason;
    for (uint64_t n = steps; n < interp_step_total(); n++) {
      const InterpStepEntry &s = g_interp_steps[n % kInterpSteps];
      e.step_ring = e.step_ring * 1000003 + ((uint64_t)s.pc24 << 24 | (uint64_t)s.s << 8 | s.opcode);
    }
    std::vector<EdgeRecord> edges(kInterpEdges);
    int n = interp_edges_last(edges.data(), (int)edges.size());
    for (int i = 0; i < n; i++) {
      const EdgeRecord &x = edges[i];
      e.edge_ring = e.edge_ring * 1000003 + ((uint64_t)x.from << 40 ^ (uint64_t)x.to << 16 ^ x.count);
      e.edge_ring = e.edge_ring * 1000003 + ((uint64_t)x.kind << 32 | (uint64_t)x.opcode << 16 | x.s);
    }
    return e;
  };
  uint16_t loops[2] = {0, 0};
  for (const Case &c : cases) {
    End full = run(c, false);
    End plain = run(c, true);
    EXPECT_EQ(plain.clock, full.clock) << c.name;
    EXPECT_EQ(plain.cycles, full.cycles) << c.name;
    EXPECT_EQ(plain.steps, full.steps) << c.name;
    EXPECT_EQ(plain.x, full.x) << c.name;
    EXPECT_EQ(plain.resume, full.resume) << c.name;
    EXPECT_EQ(plain.reason, full.reason) << c.name;
    EXPECT_EQ(plain.step_ring, full.step_ring) << c.name << ": the steps recorded differ";
    EXPECT_EQ(plain.edge_ring, full.edge_ring) << c.name << ": the control transfers recorded differ";
    const ptrdiff_t i = &c - cases;
    if (i < 2) {
      loops[i] = full.x;
    } else if (i == 2) {
      EXPECT_EQ(full.resume, 0x808023u) << c.name << ": the quiet loop did not end the slice";
    } else if (i == 4) {
      EXPECT_EQ(full.reason, kResumeIrqPending) << c.name << ": the IRQ did not end the slice";
    }
  }
  EXPECT_GT(loops[0], loops[1]) << "FastROM did not speed up the loop in bank $80";
}

// An interrupt handler's run (a routine run ended by its RTI) in plain steps
// and in the step-by-step loop, on code in ROM: an H-IRQ handler that acks
// the IRQ and writes a register and work RAM with the line raised, a
// handler that unmasks the raised line (a routine run never ends for it), a
// loop of writes longer than the step cap (a routine run counts every step
// from its start) and a handler that turns V-IRQ on and off (the console
// left behind, then kept up). Both end alike and leave the same steps and
// control transfers in the rings.
TEST_F(BridgeRunTest, PlainHandlerStepsEndAsTheFullOnesDo) {
  setenv("TOLVANE_INTERP_STEP_CAP", "1000", 1);
  interp_settings_reread_for_tests();
  Snes *m = g_snes;
  std::vector<uint8_t> img(0x8000, 0xEA);
  auto put = [&](uint32_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) img[at++ - 0x8000] = b;
  };
  auto fill = [&](uint32_t at, uint32_t n, uint8_t op) {
    for (uint32_t i = 0; i < n; i++) img[at + i - 0x8000] = op;
  };
  // $8000: LDA $4211 ; LDA #$05 ; STA $2121 ; INC $10 ; INX x12 ; LDX #$1234 ; RTI
  put(0x8000, {0xAD, 0x11, 0x42, 0xA9, 0x05, 0x8D, 0x21, 0x21, 0xE6, 0x10});
  fill(0x800A, 12, 0xE8);
  put(0x8016, {0xA2, 0x34, 0x12, 0x40});
  // $8040: CLI ; INX x10 ; RTI
  put(0x8040, {0x58});
  fill(0x8041, 10, 0xE8);
  put(0x804B, {0x40});
  // $8060: LDX #600 ; loop: STX $10 ; DEX ; BNE loop ; RTI
  put(0x8060, {0xA2, 0x58, 0x02, 0x86, 0x10, 0xCA, 0xD0, 0xFB, 0x40});
  // $8080: LDA #$20 ; STA $4200 (V-IRQ on) ; INX x30 ; LDA #$00 ; STA $4200 ;
  //        INX x10 ; RTI
  put(0x8080, {0xA9, 0x20, 0x8D, 0x00, 0x42});
  fill(0x8085, 30, 0xE8);
  put(0x80A3, {0xA9, 0x00, 0x8D, 0x00, 0x42});
  fill(0x80A8, 10, 0xE8);
  put(0x80B2, {0x40});
  ASSERT_TRUE(cart_load(m->cart, kCartLoRom, img.data(), (int32_t)img.size(), 0));
  struct Case {
    const char *name;
    uint32_t pc;
    bool hirq;  // H-IRQ on, the line raised
    int want;   // the run's result
  } cases[] = {
      {"an H-IRQ handler that acks and writes", 0x8000, true, 1},
      {"a handler that unmasks the raised line", 0x8040, true, 1},
      {"a loop of writes past the step cap", 0x8060, false, 0},
      {"a handler that turns V-IRQ on and off", 0x8080, false, 1},
  };
  struct End {
    int result;
    uint64_t clock, cycles, steps, chip;
    uint16_t x, s, hpos, vpos;
    uint8_t irq_line;
    uint32_t wram_crc;
    uint64_t step_ring, edge_ring;  // digests of what the run put there
  };
  auto run = [&](const Case &c, bool plain) {
    exec_native_m1x0(&g_cpu, 0x1FF0);
    // Native interrupt frame: PB, PC, P.
    g_test_wram[0x1FF0] = 0x00, g_test_wram[0x1FEF] = 0x30, g_test_wram[0x1FEE] = 0x00, g_test_wram[0x1FED] = 0x24;
    g_cpu.S = 0x1FEC;
    g_cpu.flag_i = 1;
    g_cpu.X = 0;
    g_test_wram[0x10] = 0x40, g_test_wram[0x11] = 0;
    g_fastrom = 0;
    g_cpu.master_clock = g_cpu.block_clock = 7000000 + 0x90 * 4 + 40;
    snes_refresh_set(0, g_cpu.master_clock);
    m->chip_clock = g_cpu.master_clock;
    m->vpos = 10, m->hpos = 0x90 * 4 + 40, m->vtime = 20, m->htime = 0x90;
    m->virq_enabled = 0;
    m->hirq_enabled = m->irq_line = c.hirq ? 1 : 0;
    snes_set_hdma_enabled(m, false);
    g_interp_edge_count = 0;  // both runs fold their transfers from an empty ring
    const uint64_t steps = interp_step_total();
    const uint64_t cycles = g_cpu.cpu_cycles;
    g_interp_plain_steps = plain;
    testing::internal::CaptureStderr();  // (the step cap's report)
    const int result = interp_bridge_vector(&g_cpu, c.pc);
    testing::internal::GetCapturedStderr();
    g_interp_plain_steps = true;
    End e{result, g_cpu.master_clock, g_cpu.cpu_cycles - cycles, interp_step_total() - steps, m->chip_clock,
          g_cpu.X, g_cpu.S, m->hpos, m->vpos, m->irq_line, 0, 0, 0};
    m->virq_enabled = m->hirq_enabled = 0, m->irq_line = 0;
    snes_set_hdma_enabled(m, true);
    for (uint32_t i = 0; i < 0x200; i++) e.wram_crc = e.wram_crc * 31 + g_test_wram[i];
    for (uint64_t n = steps; n < interp_step_total(); n++) {
      const InterpStepEntry &s = g_interp_steps[n % kInterpSteps];
      e.step_ring = e.step_ring * 1000003 + ((uint64_t)s.pc24 << 24 | (uint64_t)s.s << 8 | s.opcode);
    }
    std::vector<EdgeRecord> edges(kInterpEdges);
    int n = interp_edges_last(edges.data(), (int)edges.size());
    for (int i = 0; i < n; i++) {
      const EdgeRecord &x = edges[i];
      e.edge_ring = e.edge_ring * 1000003 + ((uint64_t)x.from << 40 ^ (uint64_t)x.to << 16 ^ x.count);
      e.edge_ring = e.edge_ring * 1000003 + ((uint64_t)x.kind << 32 | (uint64_t)x.opcode << 16 | x.s);
    }
    return e;
  };
  for (const Case &c : cases) {
    End full = run(c, false);
    End plain = run(c, true);
    EXPECT_EQ(full.result, c.want) << c.name;
    EXPECT_EQ(plain.result, full.result) << c.name;
    EXPECT_EQ(plain.clock, full.clock) << c.name;
    EXPECT_EQ(plain.cycles, full.cycles) << c.name;
    EXPECT_EQ(plain.steps, full.steps) << c.name;
    EXPECT_EQ(plain.chip, full.chip) << c.name;
    EXPECT_EQ(plain.x, full.x) << c.name;
    EXPECT_EQ(plain.s, full.s) << c.name;
    EXPECT_EQ(plain.hpos, full.hpos) << c.name;
    EXPECT_EQ(plain.vpos, full.vpos) << c.name;
    EXPECT_EQ(plain.irq_line, full.irq_line) << c.name;
    EXPECT_EQ(plain.wram_crc, full.wram_crc) << c.name;
    EXPECT_EQ(plain.step_ring, full.step_ring) << c.name << ": the steps recorded differ";
    EXPECT_EQ(plain.edge_ring, full.edge_ring) << c.name << ": the control transfers recorded differ";
    EXPECT_GT(full.steps, 10u) << c.name << ": the handler hardly ran";
  }
}

// The title's vertical-IRQ wait loop at $C0:84B2, served from a LoROM image.
class WaitLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Snes *m = exec_machine();
    std::vector<uint8_t> img(0x8000, 0xEA);
    const uint8_t loop[] = {0xA5, 0xD9, 0xF0, 0xFC, 0xCB};  // LDA $D9 ; BEQ back ; WAI
    memcpy(&img[0x04B2], loop, sizeof loop);
    ASSERT_TRUE(cart_load(m->cart, kCartLoRom, img.data(), (int32_t)img.size(), 0));
    exec_native_m1x0(&g_cpu, 0x1FF0);
    g_cpu.flag_i = 0;
    g_cpu.P = 0x20;
    m->virq_enabled = 1;
    m->vtime = 216;
  }
};

TEST_F(WaitLoopTest, ShortcutAdvancesTheClockOrLeavesTheLoop) {
  struct Case {
    const char *name;
    uint8_t virq;
    uint16_t vtime;
    uint8_t d9;
    uint8_t want_reason;
    uint32_t want_resume;
  } cases[] = {
      {"$D9 = 0 waits to the deadline", 1, 216, 0, kResumeD9Deadline, 0},
      {"$D9 set leaves the loop", 1, 216, 1, kResumeWai, 0xC084B7},
      {"V-IRQ off: interpreted", 0, 216, 0, kResumeDeadline, 0},
      {"VTIME 100: interpreted", 1, 100, 0, kResumeDeadline, 0},
  };
  for (const Case &c : cases) {
    g_snes->virq_enabled = c.virq;
    g_snes->vtime = c.vtime;
    g_test_wram[0xD9] = c.d9;
    uint64_t start = g_cpu.master_clock, cycles = g_cpu.cpu_cycles;
    interp_set_deadline(start + 36 * 100 + 5);
    EXPECT_EQ(interp_bridge_slice(&g_cpu, 0xC084B2), 1) << c.name;
    ResumeRecord r;
    interp_resume_last(&r, 1);
    EXPECT_EQ(r.reason, c.want_reason) << c.name;
    if (c.want_resume) {
      EXPECT_EQ(interp_last_resume_pc(), c.want_resume) << c.name;
    }
    if (c.want_reason == kResumeD9Deadline) {
      uint64_t spent = g_cpu.master_clock - start;
      EXPECT_EQ(spent % 18, 0u) << c.name << ": spent " << spent;
      EXPECT_EQ(g_cpu.cpu_cycles - cycles, spent / 6) << c.name;
      EXPECT_GE(g_cpu.master_clock, start + 36 * 100 + 5) << c.name;
    }
    if (c.d9) {
      EXPECT_EQ(g_cpu.A & 0xFF, 1) << c.name;
    }
    interp_take_yield_flag();
  }
}

// With no HDMA and no coprocessor the shortcut takes the wait in one stride;
// it must end where the loop checked 18 master cycles at a time ends: same
// reason, address, clocks, beam and IRQ line.
TEST_F(WaitLoopTest, StrideEndsWhereTheCheckByCheckLoopEnds) {
  struct Case {
    const char *name;
    uint16_t vpos, hpos;
    uint8_t hirq;
    uint16_t htime;
    uint32_t deadline_after;
  } cases[] = {
      {"deadline long before the IRQ line", 0, 0, 0, 0, 36 * 100 + 5},
      {"V-IRQ before the deadline", 215, 1000, 0, 0, 36 * 100},
      {"V-IRQ one dot before a check", 215, 1364 - 359, 0, 0, 36 * 100},
      {"H+V IRQ mid-line", 216, 0, 1, 100, 36 * 100 + 7},
      {"H+V IRQ at the beam's own dot", 216, 400, 1, 100, 36 * 100},
      {"deadline on a load's check", 0, 0, 0, 0, 36 * 50 + 18},
      {"deadline a cycle past a check", 100, 3, 0, 0, 36 * 50 + 19},
  };
  struct End {
    int result;
    uint8_t reason;
    uint32_t resume;
    uint64_t clock, cycles, chip;
    uint16_t vpos, hpos, a;
    uint8_t irq_line, z;
  };
  auto run = [](const Case &c, bool stride) {
    Snes *m = g_snes;
    g_test_wram[0xD9] = 0;
    g_cpu.master_clock = g_cpu.block_clock = 1000000;
    g_cpu.cpu_cycles = 0;
    snes_refresh_sync(&g_cpu);
    m->chip_clock = g_cpu.master_clock;
    m->vpos = c.vpos, m->hpos = c.hpos;
    m->irq_line = 0, m->irq_this_frame = 0;
    m->hirq_enabled = c.hirq, m->htime = c.htime;
    g_cpu.A = 0x1234;
    g_interp_waitloop_stride = stride;
    interp_set_deadline(g_cpu.master_clock + c.deadline_after);
    End e{};
    e.result = interp_bridge_slice(&g_cpu, 0xC084B2);
    g_interp_waitloop_stride = true;
    interp_set_deadline(0);
    ResumeRecord r;
    interp_resume_last(&r, 1);
    e.reason = r.reason;
    e.resume = interp_last_resume_pc();
    e.clock = g_cpu.master_clock, e.cycles = g_cpu.cpu_cycles, e.chip = m->chip_clock;
    e.vpos = m->vpos, e.hpos = m->hpos, e.a = g_cpu.A;
    e.irq_line = m->irq_line, e.z = g_cpu.flag_z;
    interp_take_yield_flag();
    return e;
  };
  snes_set_hdma_enabled(g_snes, false);
  for (const Case &c : cases) {
    End slow = run(c, false);
    End fast = run(c, true);
    EXPECT_EQ(fast.result, slow.result) << c.name;
    EXPECT_EQ(fast.reason, slow.reason) << c.name;
    EXPECT_EQ(fast.resume, slow.resume) << c.name;
    EXPECT_EQ(fast.clock, slow.clock) << c.name;
    EXPECT_EQ(fast.cycles, slow.cycles) << c.name;
    EXPECT_EQ(fast.chip, slow.chip) << c.name;
    EXPECT_EQ(fast.vpos, slow.vpos) << c.name;
    EXPECT_EQ(fast.hpos, slow.hpos) << c.name;
    EXPECT_EQ(fast.irq_line, slow.irq_line) << c.name;
    EXPECT_EQ(fast.a, slow.a) << c.name;
    EXPECT_EQ(fast.z, slow.z) << c.name;
    EXPECT_TRUE(slow.reason == kResumeD9Irq || slow.reason == kResumeD9Deadline) << c.name << ": " << (int)slow.reason;
  }
  snes_set_hdma_enabled(g_snes, true);
}

}  // namespace
