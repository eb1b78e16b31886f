// The SA-1 test program: the SA-1 computes, the main CPU checks each case
// against the program's table of expected bytes and reports in work RAM.
#include <gtest/gtest.h>

#include "tests/coproc/sa1_test_util.h"

namespace {

const char *const kCases[] = {
    "multiply $FFFF x 1",      "multiply 1234 x -5",   "divide -1 / 2",           "divide 1000 / 7",
    "sum 100x3 + 200x-1",      "sum 100x-3 (overflow)", "bit reader, auto step 4", "bit reader, fixed steps",
    "DMA flag",                "timer IRQs",           "IRQ, NMI and message to the SA-1",
    "type-2 conversion",       "DMA ROM to I-RAM",     "DMA I-RAM to BW-RAM",     "type-1 conversion",
    "IRQ to the S-CPU through SIV",
};
const uint8_t kCaseSizes[] = {5, 5, 5, 5, 6, 6, 5, 3, 1, 1, 3, 32, 16, 16, 64, 2};

std::string hex(const uint8_t *p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; i++) std::snprintf(b, sizeof b, "%02X ", p[i]), s += b;
  return s;
}

TEST(Sa1Program, TheMainCpuFindsEveryResultOfTheSa1) {
  std::vector<uint8_t> rom = sa1_read_program();
  ASSERT_EQ(rom.size(), 0x8000u) << "the test program was not built";
  Sa1Machine m;
  testing::internal::CaptureStdout();
  bool started = m.start(rom);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started);
  m.run_until_done(3000000);
  ASSERT_NE(g_test_wram[0x0F00], 0) << "the program did not finish; SA-1 mailbox "
                                    << (int)m.sa1()->iram[0xF0] << ", SA-1 PC $" << std::hex
                                    << (int)m.sa1()->cpu->pc;
  for (int i = 0; i < (int)(sizeof kCaseSizes); i++)
    EXPECT_EQ(g_test_wram[0x0F10 + i], 0) << kCases[i] << ": got " << hex(g_test_wram + 0x1000 + 64 * i, kCaseSizes[i]);
  EXPECT_EQ(g_test_wram[0x0F00], 0xA5);
  // The SA-1 ran its own instructions all along.
  EXPECT_GT(m.sa1()->insns, 1000u);
}

}  // namespace
