// The spin detector: the bucket its hash gives a state, the step at which
// its ring finds a loop quiescent, and slices on the boards it takes (SA-1,
// Cx4, DSP-1), where a loop that neither writes nor reads anything volatile
// ends the slice with reason `quiescent`, the same with the loop skip
// switched on and off, while on a board the loop skip takes the same loop
// runs to the deadline.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cart/cart.h"
#include "core/snes/cpu_state.h"
#include "tests/exec/exec_machine.h"

namespace {

// ---- the rule on the ring, one state at a time

struct SpinFixture {
  Cpu c;
  InterpRun run;
  InterpSpin spin;
  SpinFixture() {
    std::memset(&c, 0, sizeof c);
    std::memset(&run, 0, offsetof(InterpRun, loop_cost));
    run.cpu = &c;
    run.mode = kModeSlice;
    interp_spin_reset(&spin);
  }
};

TEST(SpinDetector, TheHashPutsAStateInItsBucket) {
  exec_machine();
  // The buckets were worked out apart from this code, from the hash as
  // written: h = PB:PC x K, then the registers, the flag word (X in bits
  // 56-63, M in 48-55, D, I, N, V, Z, C below), E, the bus-write count and
  // the volatile byte-read count, each xored in and multiplied by K; the
  // bucket is the top six bits.
  struct Case {
    const char *name;
    uint8_t pb;
    uint16_t pc, a, x, y, s, d;
    uint8_t db;
    uint8_t c, z, v, n, i, dflag, xflag, m, e;
    uint64_t writes, byte_reads;
    uint8_t bucket;
  } cases[] = {
      {"native, X set", 0x80, 0x8000, 0x1234, 0x5678, 0x9ABC, 0x1FF0, 0x0100, 0x7E, 1, 0, 1, 0, 1, 0, 1, 0, 0, 3, 5, 28},
      {"native, M set", 0x80, 0x8000, 0x1234, 0x5678, 0x9ABC, 0x1FF0, 0x0100, 0x7E, 1, 0, 1, 0, 1, 0, 0, 1, 0, 3, 5, 38},
      {"emulation", 0x00, 0x8000, 0, 0, 0, 0x01FF, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 7},
  };
  const uint64_t writes = g_interp_bus.bus_writes, byte_reads = g_interp_bus.volatile_byte_reads;
  for (const Case &k : cases) {
    SpinFixture f;
    f.c.pb = k.pb, f.c.pc = k.pc, f.c.a = k.a, f.c.x = k.x, f.c.y = k.y, f.c.sp = k.s, f.c.dp = k.d, f.c.db = k.db;
    f.c.flag_c = k.c, f.c.flag_z = k.z, f.c.flag_v = k.v, f.c.flag_n = k.n, f.c.flag_i = k.i, f.c.flag_d = k.dflag;
    f.c.flag_x = k.xflag, f.c.flag_m = k.m, f.c.flag_e = k.e;
    g_interp_bus.bus_writes = k.writes, g_interp_bus.volatile_byte_reads = k.byte_reads;
    EXPECT_EQ(interp_spin_check(&g_cpu, &f.run, &f.spin, 5), 0) << k.name;
    EXPECT_EQ(f.spin.slot_bucket[5], k.bucket) << k.name;
    EXPECT_EQ(f.spin.buckets[k.bucket], 1ull << 5) << k.name;
  }
  g_interp_bus.bus_writes = writes, g_interp_bus.volatile_byte_reads = byte_reads;
}

// The bucket worked out for the state before is kept for the next: a state
// that differs from the one before in a single register, flag or count must
// land where it lands after an unrelated state.
TEST(SpinDetector, TheBucketOfTheStateBeforeServesOnlyThatState) {
  exec_machine();
  const uint64_t writes = g_interp_bus.bus_writes, byte_reads = g_interp_bus.volatile_byte_reads;
  struct Change {
    const char *name;
    void (*apply)(Cpu *c);
  } changes[] = {
      {"A", [](Cpu *c) { c->a ^= 0x0100; }},
      {"PC", [](Cpu *c) { c->pc += 2; }},
      {"DB", [](Cpu *c) { c->db ^= 0x7E; }},
      {"C", [](Cpu *c) { c->flag_c ^= 1; }},
      {"E", [](Cpu *c) { c->flag_e ^= 1; }},
      {"a write", [](Cpu *) { g_interp_bus.bus_writes++; }},
      {"a volatile byte read", [](Cpu *) { g_interp_bus.volatile_byte_reads++; }},
  };
  auto base = [](Cpu *c) {
    std::memset(c, 0, sizeof *c);
    c->pb = 0x80, c->pc = 0x8000, c->a = 0x1234, c->x = 0x5678, c->sp = 0x1FF0, c->db = 0x7E, c->flag_i = 1;
    g_interp_bus.bus_writes = 3, g_interp_bus.volatile_byte_reads = 5;
  };
  for (const Change &k : changes) {
    // After the unchanged state.
    SpinFixture f;
    base(&f.c);
    interp_spin_check(&g_cpu, &f.run, &f.spin, 5);
    const uint8_t before = f.spin.slot_bucket[5];
    k.apply(&f.c);
    interp_spin_check(&g_cpu, &f.run, &f.spin, 6);
    const uint8_t after = f.spin.slot_bucket[6];
    // After an unrelated state.
    SpinFixture g;
    g.c.pc = 0x1234;
    interp_spin_check(&g_cpu, &g.run, &g.spin, 5);
    base(&g.c);
    k.apply(&g.c);
    interp_spin_check(&g_cpu, &g.run, &g.spin, 6);
    EXPECT_EQ(after, g.spin.slot_bucket[6]) << k.name;
    EXPECT_NE(after, before) << k.name << ": the change moves the state to another bucket (else the case shows nothing)";
  }
  g_interp_bus.bus_writes = writes, g_interp_bus.volatile_byte_reads = byte_reads;
}

// What happens between two states of a synthetic run.
enum Between : uint8_t { kNothing, kWrite, kVolatileRead, kRestart };

TEST(SpinDetector, TheRingEndsALoopAtTheStepTheRuleGives) {
  exec_machine();
  // A loop of `period` states (different PCs), one a step; the step at
  // which the detector ends the run, or -1 when it does not within 400.
  // Each state is compared with the lowest slot holding it first, so the
  // slot of an early arrival keeps answering "seen once more" until the ring
  // wraps past it; a slot stored at step 0 is never a match (with it, the
  // 3- and 5-state loops would end a step sooner, at 66 and 65).
  struct Case {
    const char *name;
    uint32_t period;
    Between between;  // after every step
    int end;
  } cases[] = {
      {"one state (bra *)", 1, kNothing, 65},
      {"two states", 2, kNothing, 66},
      {"three states, the first at step 0", 3, kNothing, 67},
      {"five states", 5, kNothing, 66},
      {"eight states", 8, kNothing, 72},
      {"64 states: the ring's whole length", 64, kNothing, 129},
      {"65 states: longer than the ring", 65, kNothing, -1},
      {"a bus write each step", 1, kWrite, -1},
      {"a volatile read each step", 1, kVolatileRead, -1},
      {"the step count restarts each step", 1, kRestart, -1},
  };
  const uint64_t writes = g_interp_bus.bus_writes, reads = g_interp_bus.volatile_reads;
  const uint64_t byte_reads = g_interp_bus.volatile_byte_reads;
  for (const Case &k : cases) {
    SpinFixture f;
    f.c.pb = 0x80, f.c.flag_m = 1, f.c.flag_i = 1;
    int end = -1;
    uint32_t j = 0;
    for (int step = 0; step < 400 && end < 0; step++) {
      f.c.pc = (uint16_t)(0x8000 + 2 * (step % k.period));
      if (interp_spin_check(&g_cpu, &f.run, &f.spin, j)) end = step;
      switch (k.between) {
        case kWrite: g_interp_bus.bus_writes++, j = 0; break;  // an observable change restarts j
        case kVolatileRead: g_interp_bus.volatile_reads++, g_interp_bus.volatile_byte_reads++, j++; break;
        case kRestart: j = 0; break;
        case kNothing: j++; break;
      }
    }
    EXPECT_EQ(end, k.end) << k.name;
    if (end >= 0) {
      // The slice ends at the state just compared, as the rule's record.
      ResumeRecord r;
      ASSERT_EQ(interp_resume_last(&r, 1), 1);
      EXPECT_EQ(r.reason, kResumeQuiescent) << k.name;
      EXPECT_EQ(r.op, kOpSet) << k.name;
      EXPECT_EQ(r.new_pc, 0x800000u | f.c.pc) << k.name;
      EXPECT_EQ(interp_last_resume_pc(), 0x800000u | f.c.pc) << k.name;
    }
  }
  g_interp_bus.bus_writes = writes, g_interp_bus.volatile_reads = reads;
  g_interp_bus.volatile_byte_reads = byte_reads;
}

// ---- slices on the boards

struct Board {
  const char *name;
  uint8_t type;
  bool spins;  // the spin detector takes its slices
};
const Board kBoards[] = {
    {"SA-1", kCartSa1, true},
    {"Cx4", kCartCx4, true},
    {"DSP-1", kCartDsp1, true},
    {"LoROM (the loop skip's board)", kCartLoRom, false},
};

struct Loop {
  const char *name;
  std::vector<uint8_t> code;  // at $00:8000
  bool quiet;                 // neither writes nor reads anything volatile
  uint32_t steps;             // the steps to the quiescent end, when quiet
  uint16_t end_pc;            // where the slice ends then
};

std::vector<uint8_t> nops_then_bra(int nops) {
  std::vector<uint8_t> code((size_t)nops, 0xEA);
  code.push_back(0x80);
  code.push_back((uint8_t)(-(nops + 2)));
  return code;
}

const Loop kLoops[] = {
    {"bra *", {0x80, 0xFE}, true, 65, 0x8000},
    {"nop ; nop ; bra: three states", {0xEA, 0xEA, 0x80, 0xFC}, true, 67, 0x8001},
    // LDA $7E:0010 ; BEQ back: bank $7E is not volatile.
    {"a poll of a work-RAM flag in bank $7E", {0xAF, 0x10, 0x00, 0x7E, 0xF0, 0xFA}, true, 66, 0x8000},
    // LDX #$0040 ; DEX ; BNE ; BRA *: the countdown's states differ.
    {"a countdown, then bra *", {0xA2, 0x40, 0x00, 0xCA, 0xD0, 0xFD, 0x80, 0xFE}, true, 1 + 128 + 64, 0x8006},
    {"63 nops and a branch: 64 states", nops_then_bra(63), true, 129, 0x8001},
    {"64 nops and a branch: longer than the ring", nops_then_bra(64), false, 0, 0},
    // LDA $4212 ; BRA back: each pass reads a volatile register.
    {"a poll of $4212", {0xAD, 0x12, 0x42, 0x80, 0xFB}, false, 0, 0},
    // LDA $10 ; BEQ back: the direct page lies in the low mirror of work RAM.
    {"a poll of the low work-RAM mirror", {0xA5, 0x10, 0xF0, 0xFC}, false, 0, 0},
    // STA $7E:1000 ; BRA back.
    {"a store each pass", {0x8F, 0x00, 0x10, 0x7E, 0x80, 0xFA}, false, 0, 0},
};

struct SliceEnd {
  int result;
  uint64_t clock, cycles, steps, chip_clock;
  uint32_t resume;
  uint8_t reason;
  uint16_t a, x, y;
};

class SpinBoards : public ::testing::Test {
 protected:
  void SetUp() override { m = exec_machine(); }
  void TearDown() override {
    g_interp_loop_skip = true;
    cart_set_clock_ref(m->cart, &m->chip_clock);
    cart_load(m->cart, kCartUnknown, nullptr, 0, 0);
  }
  SliceEnd run(const Board &b, const Loop &l, bool skip) {
    std::vector<uint8_t> img(0x20000, 0xEA);
    std::memcpy(img.data(), l.code.data(), l.code.size());
    ::testing::internal::CaptureStderr();  // the chips' start-up lines
    const bool loaded = cart_load(m->cart, b.type, img.data(), (int32_t)img.size(), 0x2000);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(loaded) << b.name;
    cart_set_clock_ref(m->cart, &g_cpu.block_clock);
    exec_native_m1x0(&g_cpu, 0x1FF0);
    g_cpu.A = 0, g_cpu.X = 0, g_cpu.Y = 0;
    g_fastrom = 0;
    g_test_wram[0x10] = 0;  // $7E:0010 and its low mirror $00:0010
    g_cpu.master_clock = g_cpu.block_clock = 7000000;
    snes_refresh_set(0, g_cpu.master_clock);
    m->chip_clock = g_cpu.master_clock;
    m->vpos = 10, m->hpos = 0, m->field = 0, m->in_vblank = 0;
    m->virq_enabled = 0, m->hirq_enabled = 0, m->irq_line = 0;
    snes_set_hdma_enabled(m, false);
    g_interp.last_resume_pc = 0;
    g_interp_bus.apu_pending = 0;
    m->apu_pending = 0;
    const uint64_t steps = interp_step_total(), cycles = g_cpu.cpu_cycles;
    g_interp_loop_skip = skip;
    interp_set_deadline(g_cpu.master_clock + 1364 * 40);
    SliceEnd e{};
    e.result = interp_bridge_slice(&g_cpu, 0x008000);
    interp_set_deadline(0);
    g_interp_loop_skip = true;
    e.clock = g_cpu.master_clock;
    e.cycles = g_cpu.cpu_cycles - cycles;
    e.steps = interp_step_total() - steps;
    e.chip_clock = m->chip_clock;
    e.resume = g_interp.last_resume_pc;
    ResumeRecord r;
    if (interp_resume_last(&r, 1) == 1) e.reason = r.reason;
    e.a = g_cpu.A, e.x = g_cpu.X, e.y = g_cpu.Y;
    snes_set_hdma_enabled(m, true);
    return e;
  }
  Snes *m = nullptr;
};

TEST_F(SpinBoards, QuietLoopsEndQuiescentWhereTheLoopSkipDoesNotApply) {
  for (const Board &b : kBoards) {
    for (const Loop &l : kLoops) {
      SCOPED_TRACE(std::string(b.name) + ": " + l.name);
      const uint64_t quiescent0 = interp_reason_count(kResumeQuiescent);
      const uint64_t skipped0 = g_interp_loop_skipped;
      const SliceEnd off = run(b, l, false);
      const uint64_t quiescent1 = interp_reason_count(kResumeQuiescent);
      const SliceEnd on = run(b, l, true);
      // The loop skip's switch changes nothing where the detector runs, and
      // on its own board it carries the wait out to the same end.
      EXPECT_EQ(on.result, off.result);
      EXPECT_EQ(on.clock, off.clock);
      EXPECT_EQ(on.cycles, off.cycles);
      EXPECT_EQ(on.steps, off.steps);
      EXPECT_EQ(on.chip_clock, off.chip_clock);
      EXPECT_EQ(on.resume, off.resume);
      EXPECT_EQ(on.reason, off.reason);
      EXPECT_EQ(on.a, off.a);
      EXPECT_EQ(on.x, off.x);
      EXPECT_EQ(off.result, 1);
      if (b.spins && l.quiet) {
        EXPECT_EQ(off.reason, kResumeQuiescent);
        EXPECT_EQ(off.steps, l.steps);
        EXPECT_EQ(off.resume, l.end_pc);
        EXPECT_LT(off.clock, 7000000u + 1364 * 40) << "the slice ran to its deadline";
        EXPECT_EQ(quiescent1 - quiescent0, 1u) << "the end is counted under quiescent";
        EXPECT_EQ(g_interp_loop_skipped, skipped0) << "the loop skip took a board it does not take";
      } else {
        EXPECT_NE(off.reason, kResumeQuiescent);
        EXPECT_GE(off.clock, 7000000u + 1364 * 40) << "the slice ended before its deadline";
        if (b.spins) {
          EXPECT_EQ(quiescent1, quiescent0);
        }
      }
    }
  }
}

}  // namespace
