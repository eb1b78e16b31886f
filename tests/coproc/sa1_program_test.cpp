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

// BW-RAM write protection from both processors (tests/coproc/sa1/sa1prot.s):
// BWPA 0 guards $0000-$00FF; under each of the four (SBWE, CBWE) settings
// each processor writes two guarded bytes (its $6000 window and bank $40)
// and one above the guard. Either enable lets both processors write; with
// neither, the guarded bytes stay as they were.
//
// Checked against the accuracy reference: it runs this program and agrees
// with every byte of the three settings with an enable set. With neither
// set it lets every write through at any BWPA (it does not model the guard
// at all), so for that setting the table follows the chip's documented rule:
// the guarded bytes keep their value.
TEST(Sa1Program, BwramGuardFromBothProcessorsUnderEachEnable) {
  std::vector<uint8_t> rom = sa1_read_program("sa1prot");
  ASSERT_EQ(rom.size(), 0x8000u) << "the test program was not built";
  Sa1Machine m;
  testing::internal::CaptureStdout();
  bool started = m.start(rom);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started);
  m.run_until_done(1000000);
  ASSERT_EQ(g_test_wram[0x0F00], 0xA5) << "the program did not finish; SA-1 mailbox " << (int)m.sa1()->iram[0xF0];
  // Copy of BW-RAM $0000-$007F at $1000 and $0100-$017F at $1080.
  struct Area {
    const char *who;
    uint16_t offset;  // BW-RAM offset of case 0's byte
    uint8_t first;    // value case 0 writes (case i writes first + i)
    bool guarded;
  } areas[] = {
      {"main CPU, $6000 window", 0x0010, 0x80, true}, {"SA-1, $6000 window", 0x0020, 0xC0, true},
      {"main CPU, bank $40", 0x0040, 0x90, true},     {"SA-1, bank $40", 0x0050, 0xD0, true},
      {"main CPU, above the guard", 0x0110, 0xA0, false}, {"SA-1, above the guard", 0x0120, 0xE0, false},
  };
  const char *settings[] = {"neither enable", "SBWE only", "CBWE only", "SBWE and CBWE"};
  auto copied = [](int o) { return g_test_wram[0x1000 + (o < 0x100 ? o : 0x80 + (o - 0x100))]; };
  bool named[0x180] = {};
  for (const Area &a : areas)
    for (int i = 0; i < 4; i++) {
      const int o = a.offset + i;
      named[o] = true;
      EXPECT_EQ(copied(o), (a.guarded && i == 0) ? 0x00 : a.first + i)
          << a.who << ", " << settings[i] << ": BW-RAM $" << std::hex << o;
    }
  for (int o = 0; o < 0x180; o++) {
    if (named[o] || (o >= 0x80 && o < 0x100)) continue;
    EXPECT_EQ(copied(o), 0x00) << "BW-RAM $" << std::hex << o << ": no write of the program goes there";
  }
}

}  // namespace
