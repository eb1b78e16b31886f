// Instruction timing measured by a program of ours with the H/V counters
// (tests/title/selftest/cycles.s), compared with the published cycle counts
// of the 65816 at the SNES memory speeds: 8 master cycles for slow ROM and
// work RAM, 6 for FastROM, the PPU registers and internal cycles, 12 for the
// joypad ports. The interpreter leaves out the emulation-mode page-crossing
// cycle of taken branches on purpose; that case checks the measured
// difference, so a change in either direction shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/snes/cpu_state.h"
#include "core/snes/snes.h"
#include "exec/title.h"
#include "machine/machine.h"
#include "test_program.h"

namespace {

uint16_t ram16(uint32_t a) { return (uint16_t)(g_ram[a] | g_ram[a + 1] << 8); }

// Master cycles between the two latches of case n.
int64_t window(int n) {
  uint32_t base = 0x1000 + 8 * n;
  int64_t h1 = ram16(base) & 0x1FF, v1 = ram16(base + 2) & 0x1FF;
  int64_t h2 = ram16(base + 4) & 0x1FF, v2 = ram16(base + 6) & 0x1FF;
  return (v2 - v1) * kMasterPerLine + 4 * (h2 - h1);
}

class CycleCount : public ::testing::Test {
 protected:
  void SetUp() override {
    rom_ = read_test_program("cycles.sfc");
    ASSERT_FALSE(rom_.empty()) << "cycles.sfc was not built";
    snes_set_game_hooks(&g_game_info);
    ASSERT_NE(SnesInit(rom_.data(), rom_.size()), nullptr);
    for (int i = 0; i < 12; i++) snes_run_frame(0);
    ASSERT_EQ(g_ram[0x0F00], 0xA5) << "the cases did not finish";
  }
  void TearDown() override { snes_set_game_hooks(nullptr); }
  std::vector<uint8_t> rom_;
};

TEST_F(CycleCount, InstructionSequencesTakeThePublishedCycles) {
  struct Case {
    int index, baseline;
    const char *what;
    int64_t published;  // master cycles of the sequence
    int64_t built;      // what this interpreter takes where it differs on purpose, else 0
  } cases[] = {
      {1, 0, "NOP x64", 64 * 14, 0},
      {2, 0, "LDA #imm x64", 64 * 16, 0},
      {3, 0, "LDA abs (work RAM) x64", 64 * 32, 0},
      {4, 0, "LDA abs (PPU register) x64", 64 * 30, 0},
      {5, 0, "LDA abs (joypad port) x64", 64 * 36, 0},
      {6, 0, "REP, LDA abs 16-bit x64, SEP", 22 + 64 * 40 + 22, 0},
      {7, 0, "INC abs x64", 64 * 46, 0},
      {8, 0, "PHA+PLA x32", 32 * 50, 0},
      {9, 0, "JSR+RTS x32", 32 * 88, 0},
      {10, 0, "BRA taken x64", 64 * 22, 0},
      {11, 0, "LDA #imm, BEQ not taken x64", 16 + 64 * 16, 0},
      {12, 0, "LDA dp, D=0 x64", 64 * 24, 0},
      {13, 0, "LDA dp, D=$0001 x64", 64 * 30, 0},
      {14, 0, "LDA abs,X across a page x64", 64 * 38, 0},
      {15, 0, "LDA abs,X in the page x64", 64 * 32, 0},
      {16, 0, "MVN of 64 bytes with set-up", 22 + 3 * 24 + 64 * 52 + 22, 0},
      {18, 17, "NOP x64 from FastROM", 64 * 12, 0},
      // 63 taken branches in emulation mode, 31 of them across a page, between
      // two JMPs: the 31 page-crossing cycles are not taken.
      {20, 19, "emulation-mode branch chain", 24 + 63 * 22 + 31 * 6 + 24, 24 + 63 * 22 + 24},
  };
  for (const Case &c : cases) {
    int64_t expected = c.built ? c.built : c.published;
    int64_t measured = window(c.index) - window(c.baseline);
    // Memory refresh takes 40 master cycles once a line, at a phase the
    // program does not control: allow for one refresh more or fewer than the
    // sequence's length gives.
    int64_t k0 = (expected + 662) / 1324;
    bool ok = false;
    for (int64_t k = k0 - 1; k <= k0 + 1 && !ok; k++)
      if (k >= 0 && std::llabs(measured - expected - 40 * k) <= 12) ok = true;
    EXPECT_TRUE(ok) << c.what << ": measured " << measured << " master cycles, expected " << expected
                    << " (published " << c.published << ") plus refresh";
  }
}

// Whole frames: the turns of a 16-bit INC abs + BRA loop (62 + 22 master
// cycles) between NMIs fill what a frame of 262 lines of 1364 master cycles
// leaves the CPU, less the NMI handler (548 by the published counts) and a
// refresh stop of 40 master cycles on every line, as on the chip: 4123.1
// turns (a frame with the short line has 4 master cycles fewer).
TEST_F(CycleCount, AFrameHoldsThePublishedNumberOfLoopTurns) {
  int snaps = ram16(0x0F32) / 2;
  ASSERT_GE(snaps, 4) << "too few NMIs";
  double cpu_time = (double)kMasterPerFrame - 40.0 * kLinesPerFrame;
  double expected = (cpu_time - 548) / 84.0;
  for (int i = 1; i < snaps; i++) {
    int turns = (uint16_t)(ram16(0x0F40 + 2 * i) - ram16(0x0F40 + 2 * (i - 1)));
    EXPECT_NEAR(turns, expected, 3.0) << "frame " << i;
  }
}

}  // namespace
