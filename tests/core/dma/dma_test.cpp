#include <gtest/gtest.h>

#include "core/dma/dma.h"
#include "tests/core/dma/dma_channel.h"
#include "tests/core/test_machine.h"

namespace {

std::vector<uint32_t> g_costs;
void record_cost(Snes *, uint32_t cycles) { g_costs.push_back(cycles); }

// The test machine's CPU clock stands at 0: a $420B write ends 30 master
// cycles in, 4 before a tick of the DMA clock, and the CPU resumes on its own
// 8-cycle boundary, 4 after the work: 8 over the work (8 for the transfer,
// 8 a channel, 8 a byte).
constexpr uint32_t kStopOverWork = 8;

// The CPU's stop for a transfer against the phase it is asked for at: the
// wait for the DMA clock's tick (2-8 cycles, a tick at the time itself
// missed) and the return on the CPU's own 8-cycle boundary after the work:
// 8 master cycles over the work, or 16 when asked for on a tick (with a
// $420B transfer's own 8, the 16 or 24 over its channels that the accuracy
// reference shows).
TEST(Dma, CpuStopFollowsTheDmaClockPhase) {
  struct Case {
    uint64_t at;
    uint32_t wait, stop;
  } cases[] = {{2, 8, 32}, {3, 7, 24}, {4, 6, 24}, {6, 4, 24}, {8, 2, 24}, {9, 1, 24}, {10, 8, 32}, {1000002, 8, 32}};
  for (const Case &k : cases) {
    EXPECT_EQ(dma_clock_wait(k.at), k.wait) << "at " << k.at;
    EXPECT_EQ(dma_cpu_stop(k.at, 16), k.stop) << "at " << k.at;
  }
}

TEST(Dma, GeneralTransferModes) {
  struct Case {
    const char *name;
    uint8_t ctrl;
    uint8_t b_adr;
    uint32_t source;
    uint16_t size;
    std::vector<uint8_t> regs;
    std::vector<uint8_t> values;
    uint16_t a_adr_after;
  } cases[] = {
      {"mode 0", 0x00, 0x18, 0x7E1000, 3, {0x18, 0x18, 0x18}, {0x10, 0x11, 0x12}, 0x1003},
      {"mode 1", 0x01, 0x18, 0x7E1000, 4, {0x18, 0x19, 0x18, 0x19}, {0x10, 0x11, 0x12, 0x13}, 0x1004},
      {"mode 2", 0x02, 0x22, 0x7E1000, 2, {0x22, 0x22}, {0x10, 0x11}, 0x1002},
      {"mode 3", 0x03, 0x18, 0x7E1000, 4, {0x18, 0x18, 0x19, 0x19}, {0x10, 0x11, 0x12, 0x13}, 0x1004},
      {"mode 4", 0x04, 0x10, 0x7E1000, 5, {0x10, 0x11, 0x12, 0x13, 0x10}, {0x10, 0x11, 0x12, 0x13, 0x14}, 0x1005},
      {"mode 5", 0x05, 0x18, 0x7E1000, 4, {0x18, 0x19, 0x18, 0x19}, {0x10, 0x11, 0x12, 0x13}, 0x1004},
      {"mode 6", 0x06, 0x18, 0x7E1000, 2, {0x18, 0x18}, {0x10, 0x11}, 0x1002},
      {"mode 7", 0x07, 0x18, 0x7E1000, 4, {0x18, 0x18, 0x19, 0x19}, {0x10, 0x11, 0x12, 0x13}, 0x1004},
      {"fixed source", 0x08, 0x18, 0x7E1000, 3, {0x18, 0x18, 0x18}, {0x10, 0x10, 0x10}, 0x1000},
      {"decrement wraps in the bank", 0x10, 0x18, 0x7E0001, 3, {0x18, 0x18, 0x18}, {0x01, 0x00, 0xFF}, 0xFFFE},
      {"B address wraps", 0x04, 0xFE, 0x7E1000, 4, {0xFE, 0xFF, 0x00, 0x01}, {}, 0x1004},
  };
  for (const Case &k : cases) {
    Snes *m = test_machine();
    install_bbus_recorder();
    g_costs.clear();
    snes_set_dma_cycle_hook(record_cost);
    for (int i = 0; i < 16; i++) g_test_wram[0x1000 + i] = (uint8_t)(0x10 + i);
    g_test_wram[0x0001] = 0x01, g_test_wram[0x0000] = 0x00, g_test_wram[0xFFFF] = 0xFF;
    set_channel(m, 0, k.ctrl, k.b_adr, k.source, k.size);
    snes_write(m, 0x420B, 0x01);
    std::vector<uint8_t> regs, values;
    for (const BbusEvent &e : g_bbus_writes) regs.push_back(e.reg), values.push_back(e.value);
    // $FE/$FF/$00/$01 leave the PPU range: only $00 and $01 reach it.
    if (k.b_adr == 0xFE) {
      std::vector<uint8_t> want = {0x00, 0x01};
      EXPECT_EQ(regs, want) << k.name;
    } else {
      EXPECT_EQ(regs, k.regs) << k.name;
      EXPECT_EQ(values, k.values) << k.name;
    }
    ASSERT_EQ(g_costs.size(), 1u) << k.name;
    EXPECT_EQ(g_costs[0], kStopOverWork + 8 + 8 + 8u * k.size) << k.name;
    EXPECT_EQ(m->dma->channels[0].a_adr, k.a_adr_after) << k.name;
    EXPECT_EQ(m->dma->channels[0].size, 0) << k.name;
    EXPECT_FALSE(m->dma->dma_busy) << k.name;
  }
}

TEST(Dma, ChannelsRunInOrderAndCostUpFront) {
  Snes *m = test_machine();
  install_bbus_recorder();
  g_costs.clear();
  snes_set_dma_cycle_hook(record_cost);
  set_channel(m, 0, 0x00, 0x18, 0x7E1000, 2);
  set_channel(m, 1, 0x00, 0x19, 0x7E2000, 3);
  snes_write(m, 0x420B, 0x03);
  ASSERT_EQ(g_costs.size(), 1u);
  EXPECT_EQ(g_costs[0], kStopOverWork + 8 + (8 + 16) + (8 + 24));
  std::vector<uint8_t> regs;
  for (const BbusEvent &e : g_bbus_writes) regs.push_back(e.reg);
  std::vector<uint8_t> want = {0x18, 0x18, 0x19, 0x19, 0x19};
  EXPECT_EQ(regs, want);

  // Without a hook the machine itself is advanced by the cost.
  snes_set_dma_cycle_hook(nullptr);
  uint64_t before = m->chip_clock;
  set_channel(m, 0, 0x00, 0x18, 0x7E1000, 2);
  snes_write(m, 0x420B, 0x01);
  EXPECT_EQ(m->chip_clock - before, kStopOverWork + 8 + 8 + 16);
}

TEST(Dma, SizeZeroMoves65536Bytes) {
  Snes *m = test_machine();
  install_bbus_recorder();
  g_costs.clear();
  snes_set_dma_cycle_hook(record_cost);
  set_channel(m, 0, 0x09, 0x18, 0x7E0000, 0);
  uint32_t to_frame_end = snes_cycles_to_line(m, 225);
  snes_write(m, 0x420B, 0x01);
  EXPECT_EQ(g_bbus_writes.size(), 65536u);
  // 384 lines long, it passes the end of line 224 and is charged up to
  // there first, so the frame's journal turns over between its bytes.
  ASSERT_EQ(g_costs.size(), 2u);
  EXPECT_EQ(g_costs[0], to_frame_end);
  EXPECT_EQ(g_costs[0] + g_costs[1], kStopOverWork + 8 + 8 + 8u * 65536);
}

// A general DMA on a channel HDMA also uses stops where HDMA takes the
// channel: at the frame-start set-up, or at a line's HDMA step while the
// channel's table still runs. The bytes before that point move, the clock is
// charged up to it, and the channel's registers stay where the bytes left
// them; the CPU then resumes on its own 8-cycle boundary (4 or 8 cycles on).
// Channel 1's table at $7E:0100 gives 3 lines and ends.
TEST(Dma, HdmaTakesItsChannelFromAGeneralDma) {
  struct Case {
    const char *name;
    uint8_t mdmaen;
    uint16_t line, dot;
    int table_lines;  // 0: the table ends at once
    uint32_t moved;   // bytes of channel 1
    std::vector<uint32_t> costs;
  } cases[] = {
      {"set-up at the frame start", 0x02, 261, 0, 3, (1364 - 20) / 8, {1364, 4}},
      {"line step while the table runs", 0x02, 1, 0, 3, (1024 - 20) / 8, {1024, 8}},
      // Charged in pieces up to each step that takes nothing.
      {"line step after the table ended", 0x02, 5, 0, 3, 300, {1024, 1364, 36}},
      {"table ended at the set-up", 0x02, 1, 0, 0, 300, {1024, 1364, 36}},
      {"another channel moves on", 0x01, 261, 0, 3, 0, {kStopOverWork + 8 + 8 + 2400}},
  };
  for (const Case &k : cases) {
    Snes *m = test_machine();
    install_bbus_recorder();
    g_costs.clear();
    snes_set_dma_cycle_hook(record_cost);
    g_test_wram[0x100] = (uint8_t)k.table_lines;
    g_test_wram[0x101] = 0x0F;
    g_test_wram[0x102] = 0x00;
    set_channel(m, 1, 0x00, 0x32, 0x7E0100, 300);
    set_channel(m, 0, 0x00, 0x33, 0x7E1000, 300);
    snes_write(m, 0x420C, 0x02);
    dma_set_hdma_init_mask(m->dma, 0);  // enabled since the frame began
    m->vpos = k.line;
    m->hpos = k.dot;
    snes_write(m, 0x420B, k.mdmaen);
    uint32_t to_32 = 0;
    for (const BbusEvent &e : g_bbus_writes) to_32 += e.reg == 0x32;
    EXPECT_EQ(to_32, k.moved) << k.name;
    if (k.mdmaen == 0x02) {
      EXPECT_EQ(m->dma->channels[1].a_adr, 0x0100 + k.moved) << k.name;
      EXPECT_EQ(m->dma->channels[1].size, 300 - k.moved) << k.name;
    }
    EXPECT_EQ(g_costs, k.costs) << k.name;
    EXPECT_FALSE(m->dma->dma_busy) << k.name;
    EXPECT_FALSE(m->dma->channels[1].dma_active) << k.name;
  }
  snes_set_dma_cycle_hook(nullptr);
}

TEST(Dma, BBusToABus) {
  Snes *m = test_machine();
  install_bbus_recorder();
  set_channel(m, 0, 0x81, 0x38, 0x7E3000, 4);  // mode 1 from $2138/$2139
  snes_write(m, 0x420B, 0x01);
  EXPECT_EQ(g_test_wram[0x3000], 0x40 + 0x38);
  EXPECT_EQ(g_test_wram[0x3001], 0x40 + 0x39);
  EXPECT_EQ(g_test_wram[0x3003], 0x40 + 0x39);
  std::vector<uint8_t> want = {0x38, 0x39, 0x38, 0x39};
  EXPECT_EQ(g_bbus_reads, want);
}

// A transfer whose A-bus target is $420B itself must not start a transfer
// inside the one running.
TEST(Dma, TransferIntoMdmaenDoesNotRecurse) {
  Snes *m = test_machine();
  install_bbus_recorder();
  g_bbus_read_value = 0x02;  // would enable channel 1
  g_costs.clear();
  snes_set_dma_cycle_hook(record_cost);
  set_channel(m, 0, 0x88, 0x38, 0x00420B, 4);  // fixed, B to A, into $420B
  set_channel(m, 1, 0x00, 0x18, 0x7E1000, 1);
  snes_write(m, 0x420B, 0x01);
  EXPECT_EQ(g_costs.size(), 1u);
  EXPECT_TRUE(g_bbus_writes.empty()) << describe(g_bbus_writes);
  EXPECT_EQ(m->dma->channels[1].size, 1);
  EXPECT_FALSE(m->dma->dma_busy);
  // A later write starts DMA normally.
  snes_write(m, 0x420B, 0x02);
  EXPECT_EQ(g_bbus_writes.size(), 1u);
}

TEST(Dma, RegistersReadBack) {
  Snes *m = test_machine();
  EXPECT_EQ(snes_read(m, 0x004300), 0xFF) << "open values after reset";
  EXPECT_EQ(snes_read(m, 0x004375), 0xFF);
  set_channel(m, 2, 0xE5, 0x18, 0x123456, 0x789A);
  snes_write(m, 0x4327, 0x7E);
  snes_write(m, 0x4328, 0x11);
  snes_write(m, 0x4329, 0x22);
  snes_write(m, 0x432A, 0x33);
  snes_write(m, 0x432B, 0x44);
  struct Case {
    uint16_t reg;
    uint8_t value;
  } cases[] = {{0x4320, 0xE5}, {0x4321, 0x18}, {0x4322, 0x56}, {0x4323, 0x34}, {0x4324, 0x12}, {0x4325, 0x9A},
               {0x4326, 0x78}, {0x4327, 0x7E}, {0x4328, 0x11}, {0x4329, 0x22}, {0x432A, 0x33}, {0x432B, 0x44},
               {0x432C, 0x00}, {0x432E, 0x00}, {0x432F, 0x44}};
  for (const Case &k : cases) EXPECT_EQ(snes_read(m, k.reg), k.value) << std::hex << k.reg;
}

// Which lines an HDMA table still runs on, as a general DMA on its channel
// works it out from the table (dma_hdma_runs_on_line), against the table as
// HDMA reads it line by line: an indirect entry is a count and a two-byte
// pointer, so the next entry starts three bytes on, and its data comes from
// where the pointer points. Tables at $7E:0100, data at $7E:4000 ($A0 up)
// and $7E:4010 ($B0 up).
struct TableCase {
  const char *name;
  uint8_t ctrl;  // $43x0: mode 0, direct or indirect
  std::vector<uint8_t> table;
  int lines;                   // lines the table runs on
  std::vector<uint8_t> bytes;  // what it delivers, in order
};
const TableCase kTableCases[] = {
    {"direct", 0x00, {0x03, 0x11, 0x82, 0x22, 0x33, 0x00}, 5, {0x11, 0x22, 0x33}},
    {"indirect", 0x40, {0x03, 0x00, 0x40, 0x82, 0x10, 0x40, 0x00}, 5, {0xA0, 0xB0, 0xB1}},
    // Read as a count, the pointer's low byte would give 5 lines more.
    {"indirect, one line", 0x40, {0x01, 0x05, 0x40, 0x00}, 1, {0xA5}},
};

void load_table(Snes *m, const TableCase &k) {
  std::memcpy(&g_test_wram[0x100], k.table.data(), k.table.size());
  for (int i = 0; i < 16; i++) g_test_wram[0x4000 + i] = (uint8_t)(0xA0 + i), g_test_wram[0x4010 + i] = (uint8_t)(0xB0 + i);
  set_channel(m, 1, k.ctrl, 0x32, 0x7E0100, 0);
  snes_write(m, 0x4317, 0x7E);
}

TEST(Dma, HdmaLinesOfATableFollowItsEntries) {
  for (const TableCase &k : kTableCases) {
    Snes *m = test_machine();
    install_bbus_recorder();
    load_table(m, k);
    snes_write(m, 0x420C, 0x02);
    const DmaChannel start = m->dma->channels[1];
    dma_init_hdma(m->dma);
    for (int line = 0; line < 12; line++) {
      EXPECT_EQ(dma_hdma_runs_on_line(m->dma, start, line), line < k.lines) << k.name << " line " << line;
      EXPECT_EQ(!m->dma->channels[1].terminated, line < k.lines) << k.name << ": HDMA's own reading, line " << line;
      dma_do_hdma(m->dma);
    }
    std::vector<uint8_t> bytes;
    for (const BbusEvent &e : g_bbus_writes) bytes.push_back(e.value);
    EXPECT_EQ(bytes, k.bytes) << k.name << ": " << describe(g_bbus_writes);
  }
  // A general DMA on the channel, from the start of line 4, is taken at that
  // line's step when the table still runs there, direct or indirect alike.
  uint32_t moved[3] = {};
  for (int i = 0; i < 3; i++) {
    const TableCase &k = kTableCases[i];
    Snes *m = test_machine();
    install_bbus_recorder();
    snes_set_dma_cycle_hook(record_cost);
    load_table(m, k);
    snes_write(m, 0x4315, 0x2C);  // 300 bytes
    snes_write(m, 0x4316, 0x01);
    snes_write(m, 0x420C, 0x02);
    dma_set_hdma_init_mask(m->dma, 0);  // enabled since the frame began
    m->vpos = 4;
    m->hpos = 0;
    snes_write(m, 0x420B, 0x02);
    for (const BbusEvent &e : g_bbus_writes) moved[i] += e.reg == 0x32;
    snes_set_dma_cycle_hook(nullptr);
  }
  EXPECT_LT(moved[0], 300u) << "the direct table runs on line 4";
  EXPECT_EQ(moved[1], moved[0]) << "the indirect table runs on line 4 too";
  EXPECT_EQ(moved[2], 300u) << "the one-line table ended before line 4";
}

// Line 224 is the last line with an HDMA step: a general DMA on a channel
// whose table still runs there is taken at it, as at any earlier line's.
TEST(Dma, HdmaStepOfLine224TakesItsChannelFromAGeneralDma) {
  uint32_t moved[2] = {};
  // (Two lines apart, the two starts stand alike against the 8-cycle DMA
  // clock.)
  const uint16_t lines[2] = {222, 224};
  for (int i = 0; i < 2; i++) {
    Snes *m = test_machine();
    install_bbus_recorder();
    snes_set_dma_cycle_hook(record_cost);
    const uint8_t table[] = {0x7F, 0x11, 0x7F, 0x22, 0x00};  // 254 lines
    std::memcpy(&g_test_wram[0x100], table, sizeof table);
    set_channel(m, 1, 0x00, 0x32, 0x7E0100, 300);
    snes_write(m, 0x420C, 0x02);
    dma_set_hdma_init_mask(m->dma, 0);
    m->vpos = lines[i];
    m->hpos = 0;
    snes_write(m, 0x420B, 0x02);
    for (const BbusEvent &e : g_bbus_writes) moved[i] += e.reg == 0x32;
    EXPECT_FALSE(m->dma->channels[1].dma_active) << "line " << lines[i];
    snes_set_dma_cycle_hook(nullptr);
  }
  EXPECT_LT(moved[0], 300u) << "line 222's step takes the channel";
  EXPECT_EQ(moved[1], moved[0]) << "line 224's step takes it as early in its line";
}

// The frame-start set-up reads an indirect channel's count and pointer, a
// direct one's count: 24 master cycles against 8, on top of what any frame
// with HDMA pays.
TEST(Dma, HdmaFramePlanSetsUpAnIndirectChannelIn24Cycles) {
  Snes *m = test_machine();
  std::memcpy(&g_test_wram[0x100], kTableCases[1].table.data(), kTableCases[1].table.size());
  std::memcpy(&g_test_wram[0x200], kTableCases[0].table.data(), kTableCases[0].table.size());
  set_channel(m, 1, 0x40, 0x32, 0x7E0100, 0);
  snes_write(m, 0x4317, 0x7E);
  set_channel(m, 0, 0x00, 0x33, 0x7E0200, 0);
  uint16_t cost[225];
  const uint32_t direct = dma_hdma_frame_costs(m->dma, 0x01, cost);
  const uint32_t indirect = dma_hdma_frame_costs(m->dma, 0x02, cost);
  const uint32_t both = dma_hdma_frame_costs(m->dma, 0x03, cost);
  EXPECT_EQ(both - direct, 24u) << "the indirect channel's set-up";
  EXPECT_EQ(both - indirect, 8u) << "the direct channel's set-up";
}

// An indirect channel whose table ends still fetches an address on the
// line it ends: 16 master cycles, 8 when it is the line's last channel. The
// one-channel indirect measuring program's frames take the reference's time
// only with the 8; the 16 for a channel before another is the chip's
// documented rule. Channels 1 and 2 each run one line (a one-line entry,
// then the end, or a two-line one that does not end there) beside channel
// 3's direct 100-line entry or not.
TEST(Dma, HdmaIndirectEndFetchesAnAddressOnItsLastLine) {
  const struct {
    uint8_t enabled;
    uint8_t count;  // channels 1 and 2's first entry
    uint16_t line0;
  } kCases[] = {
      // The line's 8, then each channel's 8 + 8 for its byte + the end.
      {0x02, 2, 8 + 16},                    // no end on line 0
      {0x02, 1, 8 + (16 + 8)},              // ends, the last channel
      {0x0A, 1, 8 + (16 + 16) + 16},        // ends, channel 3 after it
      {0x06, 1, 8 + (16 + 16) + (16 + 8)},  // both end
      {0x0E, 1, 8 + (16 + 16) + (16 + 16) + 16},
  };
  for (const auto &k : kCases) {
    Snes *m = test_machine();
    const uint8_t ind[] = {k.count, 0x00, 0x04, 0x00};
    std::memcpy(&g_test_wram[0x100], ind, sizeof ind);
    const uint8_t direct[] = {100, 0x0F, 0x00};
    std::memcpy(&g_test_wram[0x200], direct, sizeof direct);
    set_channel(m, 1, 0x40, 0x32, 0x7E0100, 0);
    set_channel(m, 2, 0x40, 0x32, 0x7E0100, 0);
    snes_write(m, 0x4317, 0x7E);
    snes_write(m, 0x4327, 0x7E);
    set_channel(m, 3, 0x00, 0x33, 0x7E0200, 0);
    uint16_t cost[225];
    dma_hdma_frame_costs(m->dma, k.enabled, cost);
    EXPECT_EQ(cost[0], k.line0) << "channels " << (int)k.enabled << ", count " << (int)k.count;
  }
}

// One frame of the beam with four HDMA channels: direct non-repeat, repeat
// with the B-to-A bit set (ignored by HDMA), indirect, and one enabled
// mid-frame.
TEST(Dma, HdmaOverOneFrame) {
  Snes *m = test_machine();
  install_bbus_recorder();
  const uint8_t t0[] = {0x03, 0xA1, 0x01, 0xA2, 0x00};
  const uint8_t t1[] = {0x82, 0x11, 0x12, 0x13, 0x14, 0x00};
  const uint8_t t2[] = {0x01, 0x00, 0x40, 0x00};
  const uint8_t t3[] = {0x01, 0xC3, 0x00};
  std::memcpy(&g_test_wram[0x3000], t0, sizeof t0);
  std::memcpy(&g_test_wram[0x3100], t1, sizeof t1);
  std::memcpy(&g_test_wram[0x3200], t2, sizeof t2);
  std::memcpy(&g_test_wram[0x3300], t3, sizeof t3);
  g_test_wram[0x4000] = 0x55;
  set_channel(m, 0, 0x00, 0x10, 0x7E3000, 0);
  set_channel(m, 1, 0x81, 0x20, 0x7E3100, 0);
  set_channel(m, 2, 0x40, 0x30, 0x7E3200, 0);
  snes_write(m, 0x4327, 0x7E);
  set_channel(m, 3, 0x00, 0x31, 0x7E3300, 0);

  m->vpos = 261;
  snes_write(m, 0x420C, 0x07);
  snes_run_cycles(m, kMasterPerLine);  // the wrap loads the tables
  ASSERT_EQ(m->vpos, 0);
  // Long advances: the beam's line must be current at every HDMA step.
  snes_run_cycles(m, 100 * kMasterPerLine);
  snes_write(m, 0x420C, 0x0F);  // channel 3 from line 100 on
  snes_run_cycles(m, 125 * kMasterPerLine);
  ASSERT_EQ(m->vpos, 225);

  std::vector<BbusEvent> want = {{0, 0x10, 0xA1}, {0, 0x20, 0x11}, {0, 0x21, 0x12}, {0, 0x30, 0x55},
                                 {1, 0x20, 0x13}, {1, 0x21, 0x14}, {3, 0x10, 0xA2}, {101, 0x31, 0xC3}};
  EXPECT_EQ(g_bbus_writes, want) << describe(g_bbus_writes);
  for (int ch = 0; ch < 4; ch++) EXPECT_TRUE(m->dma->channels[ch].terminated) << ch;
}

TEST(Dma, HdmaRepeatCounts) {
  struct Case {
    uint8_t count;
    int lines;  // lines that transfer before the table ends
  } cases[] = {{0x85, 5}, {0x05, 1}, {0x81, 1}, {0x01, 1}};
  for (const Case &k : cases) {
    Snes *m = test_machine();
    install_bbus_recorder();
    // A repeat entry carries one unit per line, a plain one a single unit.
    int units = (k.count & 0x80) ? (k.count & 0x7F) : 1;
    g_test_wram[0x3000] = k.count;
    for (int i = 0; i < units; i++) g_test_wram[0x3001 + i] = (uint8_t)(0x10 + i);
    g_test_wram[0x3001 + units] = 0x00;
    set_channel(m, 0, 0x00, 0x10, 0x7E3000, 0);
    snes_write(m, 0x420C, 0x01);
    dma_init_hdma(m->dma);
    for (int line = 0; line < 10; line++) dma_do_hdma(m->dma);
    EXPECT_EQ((int)g_bbus_writes.size(), k.lines) << std::hex << (int)k.count << " " << describe(g_bbus_writes);
  }
}

TEST(Dma, HdmaTransferRepeatsWithoutAdvancing) {
  Snes *m = test_machine();
  install_bbus_recorder();
  const uint8_t t[] = {0x02, 0x66, 0x77, 0x00};
  std::memcpy(&g_test_wram[0x3000], t, sizeof t);
  set_channel(m, 0, 0x01, 0x20, 0x7E3000, 0);
  snes_write(m, 0x420C, 0x01);
  dma_init_hdma(m->dma);
  DmaChannel before = m->dma->channels[0];
  dma_hdma_transfer(m->dma);
  dma_hdma_transfer(m->dma);
  EXPECT_EQ(0, std::memcmp(&before, &m->dma->channels[0], sizeof before));
  std::vector<BbusEvent> want = {{0, 0x20, 0x66}, {0, 0x21, 0x77}, {0, 0x20, 0x66}, {0, 0x21, 0x77}};
  EXPECT_EQ(g_bbus_writes, want) << describe(g_bbus_writes);
}

std::vector<uint8_t> save_dma(Dma *dma) {
  std::vector<uint8_t> buf(kDmaBlockSize);
  MemStateStream s;
  mem_state_stream_init_save(&s, buf.data(), buf.size());
  dma_serialize(dma, &s.base);
  EXPECT_EQ(s.pos, kDmaBlockSize);
  return buf;
}

TEST(Dma, StateBlockRoundTrip) {
  Snes *m = test_machine();
  set_channel(m, 0, 0xC9, 0x18, 0x7E1234, 0x5678);
  set_channel(m, 7, 0x03, 0x22, 0xC0FFEE, 0x0001);
  m->dma->channels[3].terminated = 1;
  m->dma->channels[3].offset_index = 2;
  m->dma->dma_timer = 0x01020304;
  m->dma->dma_busy = 1;
  std::vector<uint8_t> a = save_dma(m->dma);
  EXPECT_EQ(a[210], 0x04);
  EXPECT_EQ(a[213], 0x01);
  EXPECT_EQ(a[214], 1);
  EXPECT_EQ(a[0], 0x18);
  EXPECT_EQ(a[2], 0x34);

  dma_reset(m->dma);
  MemStateStream l;
  mem_state_stream_init_load(&l, a.data(), a.size());
  dma_serialize(m->dma, &l.base);
  EXPECT_EQ(l.pos, kDmaBlockSize);
  // Everything comes back as stored, except the timer, which a load bounds.
  EXPECT_EQ(m->dma->dma_timer, kDmaTimerMax);
  std::vector<uint8_t> want = a;
  want[210] = (uint8_t)kDmaTimerMax, want[211] = want[212] = want[213] = 0;
  EXPECT_EQ(save_dma(m->dma), want);
}

TEST(Dma, OlderBlockRecognisedByPeek) {
  Snes *m = test_machine();
  std::vector<uint8_t> buf(kDmaOldBlockSize + 8 + 16, 0);
  buf[0] = 0x19;                                          // channel 0 b_adr
  buf[208] = 0x10, buf[209] = 0x00, buf[210] = 0, buf[211] = 0;  // timer 16
  buf[212] = 7;                                           // busy, any non-zero
  std::memcpy(&buf[216], "PPU0", 4);
  buf[220] = 0x60, buf[221] = 0x04, buf[222] = 0x01, buf[223] = 0x00;  // 66656
  m->dma->hdma_init_pending = 0xFF;
  MemStateStream l;
  mem_state_stream_init_load(&l, buf.data(), buf.size());
  dma_serialize(m->dma, &l.base);
  EXPECT_EQ(l.pos, kDmaOldBlockSize);
  EXPECT_EQ(m->dma->channels[0].b_adr, 0x19);
  EXPECT_EQ(m->dma->dma_timer, 16u);
  EXPECT_EQ(m->dma->dma_busy, 1);
  EXPECT_EQ(m->dma->hdma_init_pending, 0);

  // The same bytes without the tag are the current form.
  buf[216] = 'X';
  mem_state_stream_init_load(&l, buf.data(), buf.size());
  dma_serialize(m->dma, &l.base);
  EXPECT_EQ(l.pos, kDmaBlockSize);
}

// Indices and modes out of range in a state come back in range, and an odd
// timer still runs out.
TEST(Dma, HostileStateBlockIsBroughtIntoRange) {
  Snes *m = test_machine();
  install_bbus_recorder();
  std::vector<uint8_t> buf(kDmaBlockSize, 0xFF);
  buf[210] = 0x03, buf[211] = 0, buf[212] = 0, buf[213] = 0;  // odd timer
  MemStateStream l;
  mem_state_stream_init_load(&l, buf.data(), buf.size());
  dma_serialize(m->dma, &l.base);
  for (const DmaChannel &c : m->dma->channels) {
    EXPECT_LE(c.mode, 7);
    EXPECT_LE(c.offset_index, 3);
    EXPECT_LE(c.from_b, 1);
  }
  for (DmaChannel &c : m->dma->channels) c.size = 2;
  int steps = 0;
  while (dma_cycle(m->dma) && steps < 1000) steps++;
  EXPECT_LT(steps, 1000);
  EXPECT_FALSE(m->dma->dma_busy);
}

// A crafted timer in a state must not hold up the next $420B: the loaded value
// is bounded, so the transfer after the load takes a handful of steps.
TEST(Dma, LoadedTimerIsBounded) {
  Snes *m = test_machine();
  install_bbus_recorder();
  struct Case {
    const char *name;
    uint32_t stored;
    bool old_form;
  } cases[] = {
      {"all ones", 0xFFFFFFFFu, false},
      {"large even", 0x7FFFFFFEu, false},
      {"just above the bound", kDmaTimerMax + 1, false},
      {"older block, all ones", 0xFFFFFFFFu, true},
  };
  for (const Case &k : cases) {
    std::vector<uint8_t> buf(kDmaBlockSize + 8, 0);
    size_t at = k.old_form ? 208 : 210;
    for (int i = 0; i < 4; i++) buf[at + i] = (uint8_t)(k.stored >> (8 * i));
    if (k.old_form) {
      std::memcpy(&buf[216], "PPU0", 4);
      buf[220] = 0x60, buf[221] = 0x04, buf[222] = 0x01, buf[223] = 0x00;  // 66656
    }
    MemStateStream l;
    mem_state_stream_init_load(&l, buf.data(), buf.size());
    dma_serialize(m->dma, &l.base);
    EXPECT_LE(m->dma->dma_timer, kDmaTimerMax) << k.name;

    // The next general DMA of one byte finishes within a few dozen steps.
    set_channel(m, 0, 0x00, 0x18, 0x7E0000, 1);
    dma_start(m->dma, 0x01, false);
    int steps = 0;
    while (dma_cycle(m->dma) && steps < 1000) steps++;
    EXPECT_LT(steps, 100) << k.name;
  }
  // A timer within the bound loads as stored.
  std::vector<uint8_t> buf(kDmaBlockSize, 0);
  buf[210] = 14;
  MemStateStream l;
  mem_state_stream_init_load(&l, buf.data(), buf.size());
  dma_serialize(m->dma, &l.base);
  EXPECT_EQ(m->dma->dma_timer, 14u);
}

}  // namespace
