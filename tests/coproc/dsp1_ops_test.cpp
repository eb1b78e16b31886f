/*
 * Runs short DSP-1 programs one instruction at a time and compares what each instruction leaves in
 * the registers, flags, stack and memory. A test builds a chip with dsp1_with_program, sets its
 * starting registers straight in the Dsp1 structure, calls dsp1_step once per instruction and then
 * reads the fields back. The table-driven tests build a new chip per case, so no flag or pointer
 * leaks from one row into the next. The caller owns the chip and releases it with std::free.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/coproc/dsp1_test_util.h"

using namespace dsp1asm;

namespace {

// The case tables fill this by position, so the member order matters: {1, 1, 0, 0, 1, 1} means
// both overflow flags and both signs set, with zero and carry clear.
struct Flags6 {
  int ov0, ov1, z, c, s0, s1;
};

void expect_flags(const Dsp1Flags &f, const Flags6 &want, const char *name) {
  EXPECT_EQ(f.ov0, want.ov0) << name << ": OV0";
  EXPECT_EQ(f.ov1, want.ov1) << name << ": OV1";
  EXPECT_EQ(f.z, want.z) << name << ": Z";
  EXPECT_EQ(f.c, want.c) << name << ": C";
  EXPECT_EQ(f.s0, want.s0) << name << ": S0";
  EXPECT_EQ(f.s1, want.s1) << name << ": S1";
}

// One ALU operation on an accumulator, p taken from TR through the SRC value.
TEST(Dsp1Ops, AluResultsAndFlags) {
  // Two-operand rows work as q op p: SUB with q 0 and p 1 gives 0xFFFF. Some rows need more than q
  // and p: SBB gives 5 - 2 - 1 = 2 and ADC gives 5 + 2 + 1 = 8 with the other accumulator's carry,
  // and RCL shifts that carry into bit 0. The SLL rows fill with ones, so 1 shifted by two becomes
  // 4 + 3 = 7.
  struct Case {
    const char *name;
    unsigned alu;
    unsigned acc;      // 0 A, 1 B
    uint16_t q, p;
    uint8_t other_c;   // carry of the other accumulator
    // OV1 and S1 depend on earlier operations, so their old values are inputs. While OV1 is set an
    // ADD leaves S1 alone, and a second overflow clears OV1 again: 0x8000 + 0x8000 gives OV0 1 and
    // OV1 0, with S1 still 1. The OR row shows a logic operation clearing OV1.
    uint8_t prev_ov1, prev_s1;
    uint16_t r;
    Flags6 flags;
  } cases[] = {
      {"ADD overflow", 5, 0, 0x7FFF, 0x0001, 0, 0, 0, 0x8000, {1, 1, 0, 0, 1, 1}},
      {"ADD carry out", 5, 0, 0xFFFF, 0x0001, 0, 0, 0, 0x0000, {0, 0, 1, 1, 0, 0}},
      {"ADD keeps S1 while OV1", 5, 0, 0x0001, 0x0001, 0, 1, 1, 0x0002, {0, 1, 0, 0, 0, 1}},
      {"ADD second overflow back in range", 5, 0, 0x8000, 0x8000, 0, 1, 1, 0x0000, {1, 0, 1, 1, 0, 1}},
      {"SUB borrow", 4, 0, 0x0000, 0x0001, 0, 0, 0, 0xFFFF, {0, 0, 0, 1, 1, 1}},
      {"SUB overflow", 4, 1, 0x8000, 0x0001, 0, 0, 0, 0x7FFF, {1, 1, 0, 0, 0, 0}},
      {"SBB takes B's carry", 6, 0, 0x0005, 0x0002, 1, 0, 0, 0x0002, {0, 0, 0, 0, 0, 0}},
      {"ADC takes A's carry for B", 7, 1, 0x0005, 0x0002, 1, 0, 0, 0x0008, {0, 0, 0, 0, 0, 0}},
      {"DEC wraps", 8, 0, 0x0000, 0x1234, 0, 0, 0, 0xFFFF, {0, 0, 0, 1, 1, 1}},
      {"INC overflow", 9, 0, 0x7FFF, 0x1234, 0, 0, 0, 0x8000, {1, 1, 0, 0, 1, 1}},
      {"OR", 1, 0, 0x0F00, 0x00F0, 0, 1, 0, 0x0FF0, {0, 0, 0, 0, 0, 0}},
      {"AND zero", 2, 0, 0x0F00, 0x00F0, 0, 0, 0, 0x0000, {0, 0, 1, 0, 0, 0}},
      {"XOR", 3, 0, 0xFFFF, 0x0F0F, 0, 0, 0, 0xF0F0, {0, 0, 0, 0, 1, 1}},
      {"NOT", 10, 1, 0x00FF, 0, 0, 0, 0, 0xFF00, {0, 0, 0, 0, 1, 1}},
      {"SAR keeps sign", 11, 0, 0x8003, 0, 0, 0, 0, 0xC001, {0, 0, 0, 1, 1, 1}},
      {"RCL takes carry in", 12, 0, 0x8000, 0, 1, 0, 0, 0x0001, {0, 0, 0, 1, 0, 0}},
      {"SLL2 fills ones", 13, 0, 0x0001, 0, 0, 0, 0, 0x0007, {0, 0, 0, 0, 0, 0}},
      {"SLL4 fills ones", 14, 0, 0x0001, 0, 0, 0, 0, 0x001F, {0, 0, 0, 0, 0, 0}},
      {"XCHG", 15, 0, 0x12AB, 0, 0, 0, 0, 0xAB12, {0, 0, 0, 0, 1, 1}},
  };
  for (const Case &k : cases) {
    OpFields f;
    f.alu = k.alu;
    f.psel = 1;
    f.acc = k.acc;
    f.src = kTR;
    Dsp1 *d = dsp1_with_program({op(f)});
    d->tr = k.p;
    (k.acc ? d->b : d->a) = k.q;
    // Each accumulator has its own flag set. The operation updates the set of the accumulator it
    // works on, while SBB, ADC and RCL take their carry from the opposite set, so that one is
    // seeded and must come through unchanged.
    Dsp1Flags &mine = k.acc ? d->fb : d->fa;
    Dsp1Flags &other = k.acc ? d->fa : d->fb;
    other.c = k.other_c;
    mine.ov1 = k.prev_ov1;
    mine.s1 = k.prev_s1;
    dsp1_step(d);
    EXPECT_EQ(k.acc ? d->b : d->a, k.r) << k.name;
    expect_flags(mine, k.flags, k.name);
    EXPECT_EQ(other.c, k.other_c) << k.name << ": the other accumulator's carry changed";
    std::free(d);
  }
}

TEST(Dsp1Ops, PointerModifiers) {
  // DPL changes the low nibble of DP without carrying into the high one, so 0x1F steps to 0x10 and
  // not 0x20. DPH is exclusive-ored into the high nibble: 0x17 is cleared to 0x10, then 0x10 ^
  // 0x30 gives 0x20. DP keeps 8 bits and RP 10, which is why 0x1234 arrives as 0x34 or 0x234.
  struct Case {
    const char *name;
    unsigned dst, dpl, dph, rp_dec;
    uint16_t dp, rp, tr;
    uint16_t want_dp, want_rp;
  } cases[] = {
      {"increment wraps in the nibble", kDstNone, 1, 0, 0, 0x1F, 5, 0, 0x10, 5},
      {"decrement wraps in the nibble", kDstNone, 2, 0, 0, 0x30, 5, 0, 0x3F, 5},
      {"clear and flip the high nibble", kDstNone, 3, 0x3, 0, 0x17, 5, 0, 0x20, 5},
      {"RP decrement wraps", kDstNone, 0, 0, 1, 0, 0, 0, 0, 0x3FF},
      {"a move to DP ignores DPL and DPH", kDstDP, 1, 0xF, 0, 0x11, 5, 0x1234, 0x34, 5},
      {"a move to RP ignores the decrement", kDstRP, 0, 0, 1, 0, 5, 0x1234, 0, 0x234},
  };
  for (const Case &k : cases) {
    OpFields f;
    f.src = kTR;
    f.dst = k.dst;
    f.dpl = k.dpl;
    f.dph = k.dph;
    f.rp_dec = k.rp_dec;
    Dsp1 *d = dsp1_with_program({op(f)});
    d->dp = k.dp;
    d->rp = k.rp;
    d->tr = k.tr;
    dsp1_step(d);
    EXPECT_EQ(d->dp, k.want_dp) << k.name;
    EXPECT_EQ(d->rp, k.want_rp) << k.name;
    std::free(d);
  }
}

TEST(Dsp1Ops, MovesAndTheirSideEffects) {
  Dsp1 *d = dsp1_with_program({ld(0x1234, kDstLK), ld(0x0042, kDstKL), mov(kDRSet, kDstA), ld(0x00AA, kDstDR)});
  // Setting bit 6 of 0x05 gives 0x45, so the word stored there is the one the first move must
  // bring into K.
  d->dp = 0x05;
  d->data_ram[0x45] = 0x0777;
  d->rp = 3;
  d->data_rom[3] = 0x0333;
  d->dr = 0x5555;
  dsp1_step(d);
  EXPECT_EQ(d->l, 0x1234);
  EXPECT_EQ(d->k, 0x0777) << "K comes from data RAM at DP with bit 6 set";
  dsp1_step(d);
  EXPECT_EQ(d->k, 0x0042);
  EXPECT_EQ(d->l, 0x0333) << "L comes from data ROM at RP";
  dsp1_step(d);
  EXPECT_EQ(d->a, 0x5555);
  EXPECT_EQ(d->status[kDsp1RQM], 1) << "reading DR with source 8 raises RQM";
  // The previous step raised RQM; without clearing it the next check would pass even if the move
  // to DR did nothing to the flag.
  d->status[kDsp1RQM] = 0;
  dsp1_step(d);
  EXPECT_EQ(d->dr, 0x00AA);
  EXPECT_EQ(d->status[kDsp1RQM], 1) << "a move to DR raises RQM";
  std::free(d);
}

TEST(Dsp1Ops, StatusMoveKeepsTheHostBits) {
  // DRC set and every other program bit: DRS and RQM stay as they were.
  Dsp1 *d = dsp1_with_program({ld(0xFFFF, kDstSR), ld(0x0000, kDstSR)});
  d->status[kDsp1DRC] = 1;
  d->status[kDsp1DRS] = 1;
  dsp1_step(d);
  // From the all-ones word, bit 15 (RQM) is missing because the move cannot set it, bit 12 (DRS)
  // because DRC hides it, and bits 2 to 6 read as zero.
  EXPECT_EQ(dsp1_status_word(d), 0x6F83) << "RQM was 0; DRS reads 0 while DRC is set";
  EXPECT_EQ(d->status[kDsp1DRS], 0) << "set from the composed word, which hides DRS in 8-bit mode";
  d->status[kDsp1RQM] = 1;
  dsp1_step(d);
  // This move also clears DRC, so a DRS still set would now show as 0x9000. It reads 0x8000
  // because the first move already left DRS at 0.
  EXPECT_EQ(dsp1_status_word(d), 0x8000);
  std::free(d);
}

TEST(Dsp1Ops, JumpsCallsAndReturns) {
  // 0: call 5; 1: (return lands here); 5: RT with INC A and TR -> B.
  OpFields f;
  f.alu = 9;
  f.src = kTR;
  f.dst = kDstB;
  Dsp1 *d = dsp1_with_program({jp(0x140, 5), ld(1, kDstA), 0, 0, 0, rt(f)});
  d->tr = 0x4321;
  // Starting at the last of the 16 stack entries makes the call store its return address in entry
  // 15 and wrap the pointer to 0. The return has to wrap back to 15 to find address 1.
  d->sp = 15;
  dsp1_step(d);
  EXPECT_EQ(d->pc, 5);
  EXPECT_EQ(d->stack[15], 1);
  EXPECT_EQ(d->sp, 0) << "the stack pointer wraps";
  dsp1_step(d);
  EXPECT_EQ(d->pc, 1) << "RT pops after its ALU operation and move";
  EXPECT_EQ(d->sp, 15);
  EXPECT_EQ(d->a, 1);
  EXPECT_EQ(d->b, 0x4321);
  std::free(d);

  d = dsp1_with_program({jp(0x000, 0x123)});
  // The program counter holds 11 bits, so 0xF456 loses its upper bits and becomes 0x456. The
  // target field holds 0x123 to tell the two sources apart.
  d->so = 0xF456;
  dsp1_step(d);
  EXPECT_EQ(d->pc, 0x456) << "condition $000 jumps to SO, not to the target field";
  std::free(d);
}

TEST(Dsp1Ops, Conditions) {
  struct Case {
    const char *name;
    unsigned cond;
    // Prepares the chip just before the step. An empty function relies on a new chip having that
    // flag clear, and in the rows for S1 of B and for DP nibble $F it sets up the state that must
    // prevent the jump.
    void (*set)(Dsp1 *);
    bool jumps;
  } cases[] = {
      {"C of A clear", 0x080, [](Dsp1 *) {}, true},
      {"C of A set", 0x082, [](Dsp1 *d) { d->fa.c = 1; }, true},
      {"C of B set, not set", 0x086, [](Dsp1 *) {}, false},
      {"Z of B set", 0x08E, [](Dsp1 *d) { d->fb.z = 1; }, true},
      {"OV1 of A set", 0x09A, [](Dsp1 *d) { d->fa.ov1 = 1; }, true},
      {"S1 of B clear", 0x0AC, [](Dsp1 *d) { d->fb.s1 = 1; }, false},
      {"DP nibble zero", 0x0B0, [](Dsp1 *d) { d->dp = 0x30; }, true},
      {"DP nibble not $F", 0x0B3, [](Dsp1 *d) { d->dp = 0x0F; }, false},
      {"SIACK never set", 0x0B6, [](Dsp1 *) {}, false},
      {"RQM set", 0x0BE, [](Dsp1 *d) { d->status[kDsp1RQM] = 1; }, true},
      {"always", 0x101, [](Dsp1 *) {}, true},
      {"unknown condition", 0x0C0, [](Dsp1 *) {}, false},
  };
  for (const Case &k : cases) {
    Dsp1 *d = dsp1_with_program({jp(k.cond, 0x200)});
    k.set(d);
    dsp1_step(d);
    // A condition that fails, or that the chip does not know, falls through to the next
    // instruction at address 1.
    EXPECT_EQ(d->pc, k.jumps ? 0x200 : 1) << k.name;
    std::free(d);
  }
}

// The signed product is split as M = product >> 15 and N = the low 16 bits of product << 1. For 3
// x 5 = 15 that gives M 0 and N 30; for 0x7FFF x -1 = -32767 it gives M -1 and N 2.
TEST(Dsp1Ops, MultiplierAfterEveryInstruction) {
  struct Case {
    int16_t k, l, m, n;
  } cases[] = {
      {0x4000, 0x4000, 0x2000, 0x0000},
      {-0x8000, -0x8000, -0x8000, 0x0000},
      {0x7FFF, -1, -1, 2},
      {3, 5, 0, 30},
  };
  for (const Case &k : cases) {
    Dsp1 *d = dsp1_with_program({0});
    d->k = k.k;
    d->l = k.l;
    dsp1_step(d);
    EXPECT_EQ(d->m, k.m) << k.k << " x " << k.l;
    EXPECT_EQ(d->n, k.n) << k.k << " x " << k.l;
    std::free(d);
  }
}

TEST(Dsp1Ops, IndexesStayInsideTheChip) {
  // Registers forced past their widths still address inside the tables.
  Dsp1 *d = dsp1_with_program({mov(kRAM, kDstRAM), mov(kROM, kDstA)});
  d->dp = 0xFFFF;
  // This is beyond the 10-bit range of RP; keeping its low ten bits selects 0x3FF, the last word
  // of the data ROM.
  d->rp = 0xFFFF;
  dsp1_step(d);
  dsp1_step(d);
  EXPECT_EQ(d->a, d->data_rom[0x3FF]);
  std::free(d);
}

}  // namespace
