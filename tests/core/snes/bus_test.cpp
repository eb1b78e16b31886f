#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/dma/dma.h"
#include "core/ppu/ppu.h"
#include "core/snes/bus.h"
#include "core/snes/cpu_state.h"
#include "core/snes/diag_hooks.h"
#include "tests/core/test_machine.h"

namespace {

TEST(Bus, WramPortAndMirror) {
  Snes *m = test_machine();
  snes_write(m, 0x002181, 0xFF);
  snes_write(m, 0x002182, 0xFF);
  snes_write(m, 0x002183, 0xFF);  // only bit 0 counts
  EXPECT_EQ(m->wram_port, 0x1FFFFu);
  snes_write(m, 0x002180, 0x11);
  snes_write(m, 0x002180, 0x22);  // wrapped to $00000
  EXPECT_EQ(g_test_wram[0x1FFFF], 0x11);
  EXPECT_EQ(g_test_wram[0x00000], 0x22);
  EXPECT_EQ(snes_read(m, 0x002181), 0);  // the address registers read 0
  EXPECT_EQ(snes_read(m, 0x7E0000), 0x22);
  EXPECT_EQ(snes_read(m, 0x801FFF), g_test_wram[0x1FFF]);
  snes_write(m, 0xBF0123, 0x5A);
  EXPECT_EQ(g_test_wram[0x0123], 0x5A);
  snes_write(m, 0x7F0123, 0x6B);
  EXPECT_EQ(g_test_wram[0x10123], 0x6B);

  // A state-loaded port address beyond 17 bits still stays inside WRAM.
  m->wram_port = 0xFFFFFFFF;
  snes_write(m, 0x002180, 0x33);
  EXPECT_EQ(g_test_wram[0x1FFFF], 0x33);
  EXPECT_EQ(m->wram_port, 0u);
}

// The port's address ($2181-$2183) is 17 bits wide and steps after every
// access of $2180: from $0FFFF it carries into the second 64 KiB bank, and
// only past $1FFFF does it wrap to $00000. Checked against the accuracy
// reference with a program of ours (writes and reads from $0FFFF, writes
// from $1FFFE).
TEST(Bus, WramPortAddressStepsThroughAll128KiB) {
  struct Case {
    const char *name;
    uint32_t start;
    bool write;
    uint32_t at[3];  // the bytes the three accesses reach
  } cases[] = {
      {"writes from $0FFFF", 0x0FFFF, true, {0x0FFFF, 0x10000, 0x10001}},
      {"reads from $0FFFF", 0x0FFFF, false, {0x0FFFF, 0x10000, 0x10001}},
      {"writes from $100FF stay in the second bank", 0x100FF, true, {0x100FF, 0x10100, 0x10101}},
      {"reads from $1FFFE wrap past $1FFFF", 0x1FFFE, false, {0x1FFFE, 0x1FFFF, 0x00000}},
      {"writes from $1FFFF wrap to $00000", 0x1FFFF, true, {0x1FFFF, 0x00000, 0x00001}},
  };
  for (const Case &c : cases) {
    Snes *m = test_machine();
    for (uint32_t i = 0; i < 0x20000; i++) g_test_wram[i] = (uint8_t)((i * 2654435761u) >> 24);
    std::vector<uint8_t> before(g_test_wram, g_test_wram + 0x20000);
    snes_write(m, 0x002181, (uint8_t)c.start);
    snes_write(m, 0x002182, (uint8_t)(c.start >> 8));
    snes_write(m, 0x002183, (uint8_t)(c.start >> 16));
    for (int k = 0; k < 3; k++) {
      char where[64];
      std::snprintf(where, sizeof where, "%s: access %d at $%05X", c.name, k, c.at[k]);
      if (c.write) {
        const uint8_t v = (uint8_t)(0xA0 + k);
        ASSERT_NE(g_test_wram[c.at[k]], v) << where;
        snes_write(m, 0x002180, v);
        EXPECT_EQ(g_test_wram[c.at[k]], v) << where;
        before[c.at[k]] = v;
      } else {
        EXPECT_EQ(snes_read(m, 0x002180), g_test_wram[c.at[k]]) << where;
      }
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), g_test_wram)) << c.name << ": another byte changed";
  }
}

struct HookWrite {
  uint32_t offset;
  uint8_t value;
  std::string tag;
};
std::vector<HookWrite> g_hook_writes;
void record_wram_hook(uint32_t offset, uint8_t value, const char *tag) { g_hook_writes.push_back({offset, value, tag}); }

TEST(Bus, WramWriteHookNamesThePath) {
  Snes *m = test_machine();
  g_hook_writes.clear();
  snes_set_wram_write_hook(record_wram_hook);
  snes_write(m, 0x7F0010, 1);
  snes_write(m, 0x000020, 2);
  snes_write_bbus(m, 0x80, 3);
  snes_set_wram_write_hook(nullptr);
  ASSERT_EQ(g_hook_writes.size(), 3u);
  EXPECT_EQ(g_hook_writes[0].offset, 0x10010u);
  EXPECT_EQ(g_hook_writes[0].tag, "snes_write");
  EXPECT_EQ(g_hook_writes[1].tag, "snes_write_mirror");
  EXPECT_EQ(g_hook_writes[2].tag, "wmdata");
}

TEST(Bus, CpuRegisters) {
  Snes *m = test_machine();
  struct Case {
    const char *name;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    uint16_t reg;
    uint8_t expect;
  } cases[] = {
      {"multiply", {{0x4202, 12}, {0x4203, 11}}, 0x4216, 132},
      {"divide", {{0x4204, 0x10}, {0x4205, 0x27}, {0x4206, 7}}, 0x4214, (uint8_t)(10000 / 7)},
      {"remainder", {{0x4204, 0x10}, {0x4205, 0x27}, {0x4206, 7}}, 0x4216, 10000 % 7},
      {"divide by zero quotient", {{0x4204, 0x34}, {0x4205, 0x12}, {0x4206, 0}}, 0x4215, 0xFF},
      {"divide by zero remainder", {{0x4204, 0x34}, {0x4205, 0x12}, {0x4206, 0}}, 0x4217, 0x12},
      {"rdio", {{0x4201, 0xC0}}, 0x4213, 0xC0},
      {"unmapped", {}, 0x421F + 1, 0},
  };
  for (const Case &k : cases) {
    for (auto [reg, v] : k.writes) snes_write(m, reg, v);
    EXPECT_EQ(snes_read(m, k.reg), k.expect) << k.name;
  }
  snes_write(m, 0x4207, 0x55);
  snes_write(m, 0x4208, 0x03);
  EXPECT_EQ(m->htime, 0x155);
  snes_write(m, 0x420A, 0xFE);
  EXPECT_EQ(m->vtime & 0x100, 0);
}

// The NMI flag shows from 2 master cycles into line 225; a read in the 4
// cycles after that sees it without clearing it (so a wait on it can return
// twice); from then on the first read takes it. Checked against the
// accuracy reference through the return counts of a BIT $4210 wait.
TEST(Bus, NmiFlagRisesEarlyInLine225AndIsKeptByAReadRightThen) {
  struct Case {
    uint32_t dot;
    uint8_t first, second;
  } const cases[] = {{0, 0x02, 0x02}, {1, 0x02, 0x02}, {2, 0x82, 0x82}, {5, 0x82, 0x82}, {6, 0x82, 0x02},
                     {40, 0x82, 0x02}};
  for (const Case &c : cases) {
    Snes *m = test_machine();
    snes_run_cycles(m, 225 * kMasterPerLine + c.dot);
    EXPECT_EQ(snes_read(m, 0x004210), c.first) << "dot " << c.dot;
    EXPECT_EQ(snes_read(m, 0x004210), c.second) << "dot " << c.dot;
  }
}

TEST(Bus, IrqFlagAndEnables) {
  Snes *m = test_machine();
  m->irq_line = 1;
  EXPECT_EQ(snes_read(m, 0x004211), 0x80);
  EXPECT_EQ(snes_read(m, 0x004211), 0x00);
  snes_write(m, 0x4200, 0xB1);
  EXPECT_TRUE(m->nmi_enabled && m->virq_enabled && m->hirq_enabled && m->auto_joy_enabled);
  m->irq_line = 1;
  m->auto_joy_busy = 100;
  snes_write(m, 0x4200, 0x00);
  EXPECT_EQ(m->irq_line, 0);
  EXPECT_EQ(m->auto_joy_busy, 0);
}

TEST(Bus, HvbjoyPollMovesTheBeamWithoutTheClock) {
  Snes *m = test_machine();
  m->vpos = 224;
  m->hpos = kMasterPerLine - 32;
  uint8_t v = snes_read(m, 0x004212);
  EXPECT_EQ(m->vpos, 225);
  EXPECT_EQ(m->hpos, 32);
  EXPECT_EQ(m->chip_clock, 0u);
  EXPECT_EQ(m->rdnmi, 1);
  EXPECT_EQ(v & 0x80, 0x80);
}

// $4212 bit 6 (horizontal blank) shows from master cycle 1024 of every line
// (the HDMA dot) to the line's end: this machine's rule, which the test
// holds. The accuracy reference raises it later, near cycle 1096 (dot 274,
// where the chip's documents put the horizontal blank), and drops it near
// dot 1, as a poll of ours that latched the counters at each change showed.
// A read outside a bridge run first moves the beam 64 master cycles on, so
// each case starts 64 before the position read.
TEST(Bus, HvbjoyHorizontalBlankBitRisesAtDot1024) {
  struct Case {
    uint16_t line;
    uint32_t dot;  // where the read looks
    bool hblank;
  } const cases[] = {{10, 0, false},   {10, 1023, false}, {10, 1024, true}, {10, 1025, true},
                     {10, 1363, true}, {11, 0, false},    {230, 1023, false}, {230, 1024, true}};
  for (const Case &c : cases) {
    Snes *m = test_machine();
    const uint32_t at = c.line * kMasterPerLine + c.dot - 64;
    m->vpos = at / kMasterPerLine;
    m->hpos = at % kMasterPerLine;
    const uint8_t v = snes_read(m, 0x004212);
    ASSERT_EQ(m->vpos * kMasterPerLine + m->hpos, c.line * kMasterPerLine + c.dot) << "line " << c.line;
    EXPECT_EQ((v & 0x40) != 0, c.hblank) << "line " << c.line << " dot " << c.dot;
  }
}

TEST(Bus, CounterLatchOnFallingEdgeOfBit7) {
  Snes *m = test_machine();
  install_bbus_recorder();
  snes_write(m, 0x4201, 0x00);
  snes_write(m, 0x4201, 0x00);
  EXPECT_TRUE(g_bbus_reads.empty());
  snes_write(m, 0x4201, 0x80);
  snes_write(m, 0x4201, 0x00);
  ASSERT_EQ(g_bbus_reads.size(), 1u);
  EXPECT_EQ(g_bbus_reads[0], 0x37);
}

TEST(Bus, BbusRouting) {
  Snes *m = test_machine();
  install_bbus_recorder();
  snes_write(m, 0x002105, 0x09);
  snes_write(m, 0x80213F, 0x01);
  snes_write_bbus(m, 0x84, 0xAA);  // ignored
  std::vector<BbusEvent> want = {{0, 0x05, 0x09}, {0, 0x3F, 0x01}};
  EXPECT_EQ(g_bbus_writes, want) << describe(g_bbus_writes);
  EXPECT_EQ(snes_read(m, 0x002134), 0x40 + 0x34);
  EXPECT_EQ(snes_read_bbus(m, 0x90), 0);
}

int g_port_write_swallow;
std::vector<std::pair<uint16_t, uint8_t>> g_port_writes;
int record_port_write(uint16_t reg, uint8_t v) {
  g_port_writes.push_back({reg, v});
  return g_port_write_swallow;
}
int count_port_write(uint16_t, uint8_t) { return 0; }
int port_read_as_number(uint16_t reg, uint8_t *v) {
  *v = (uint8_t)(0xA0 | (reg & 3));
  return 1;
}

TEST(Bus, ApuPortHooks) {
  Snes *m = test_machine();
  g_port_writes.clear();
  g_port_write_swallow = 0;
  ASSERT_TRUE(snes_add_apu_port_write_hook(record_port_write));
  ASSERT_TRUE(snes_add_apu_port_read_hook(port_read_as_number));
  snes_write(m, 0x002141, 0x77);
  snes_write_bbus(m, 0x7E, 0x66);  // $217E mirrors port 2
  EXPECT_EQ(snes_read(m, 0x002143), 0xA3);
  EXPECT_EQ(snes_read_bbus(m, 0x44), 0xA0);
  std::vector<std::pair<uint16_t, uint8_t>> want = {{0x2141, 0x77}, {0x217E, 0x66}};
  EXPECT_EQ(g_port_writes, want);
  for (int i = 1; i < 8; i++) EXPECT_TRUE(snes_add_apu_port_write_hook(count_port_write));
  EXPECT_FALSE(snes_add_apu_port_write_hook(count_port_write)) << "the chain holds 8";
  snes_clear_apu_port_hooks();
}

// --- compiled-code memory layer ---

TEST(CpuBus, WramWrapsAndMirrorEdges) {
  Snes *m = test_machine();
  (void)m;
  g_test_wram[0xFFFF] = 0x12;
  g_test_wram[0x0000] = 0x34;
  EXPECT_EQ(snes_bus_read16(&g_cpu, 0x7E, 0xFFFF), 0x3412);
  EXPECT_EQ(g_cpu.open_bus, 0x34);
  g_test_wram[0x1FFFF] = 0x56;
  g_test_wram[0x10000] = 0x78;
  EXPECT_EQ(snes_bus_read16(&g_cpu, 0x7F, 0xFFFF), 0x7856);

  // $00:1FFF: WRAM for the low byte, the register dispatch for the high byte.
  g_test_wram[0x2000] = 0xEE;
  snes_bus_write16(&g_cpu, 0x00, 0x1FFF, 0xABCD);
  EXPECT_EQ(g_test_wram[0x1FFF], 0xCD);
  EXPECT_EQ(g_test_wram[0x2000], 0xEE);
  snes_bus_write16(&g_cpu, 0x7E, 0xFFFF, 0x0102);
  EXPECT_EQ(g_test_wram[0xFFFF], 0x02);
  EXPECT_EQ(g_test_wram[0x0000], 0x01);
  snes_bus_write16(&g_cpu, 0x80, 0x0100, 0xBEEF);
  EXPECT_EQ(g_test_wram[0x0100], 0xEF);
  EXPECT_EQ(g_test_wram[0x0101], 0xBE);
  EXPECT_EQ(g_cpu.open_bus, 0xBE);
}

TEST(CpuBus, WramAndSramOffsets) {
  Snes *m = test_machine();
  std::vector<uint8_t> rom(0x8000, 0);
  cart_load(m->cart, kCartLoRom, rom.data(), (int32_t)rom.size(), 0x2000);
  struct Case {
    uint8_t bank;
    uint16_t offset;
    int32_t wram, sram;
  } cases[] = {
      {0x7E, 0x1234, 0x1234, -1},  {0x7F, 0x0001, 0x10001, -1}, {0x3F, 0x1FFF, 0x1FFF, -1},
      {0x40, 0x0000, -1, -1},      {0x00, 0x2000, -1, -1},      {0x70, 0x0000, -1, 0},
      {0x7D, 0x7FFF, -1, 0x1FFF},  {0xF0, 0x0005, -1, 5},       {0xFE, 0x0010, -1, 0x10},
      {0xFF, 0x0011, -1, 0x11},    {0x70, 0x8000, -1, -1},      {0x6F, 0x0000, -1, -1},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(snes_wram_offset(k.bank, k.offset), k.wram) << std::hex << (int)k.bank << ":" << k.offset;
    EXPECT_EQ(snes_sram_offset(k.bank, k.offset), k.sram) << std::hex << (int)k.bank << ":" << k.offset;
  }
}

TEST(CpuBus, LoRomOpenBusSramAndRom) {
  Snes *m = test_machine();
  std::vector<uint8_t> rom(0x8000);
  for (size_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)(i * 13);
  cart_load(m->cart, kCartLoRom, rom.data(), (int32_t)rom.size(), 0);
  g_rom = m->cart->rom;
  snes_bus_read8(&g_cpu, 0x00, 0x8005);
  EXPECT_EQ(snes_bus_read8(&g_cpu, 0x00, 0x6000), rom[5]) << "no SRAM: the last byte on the bus";
  // The last byte of the image pairs with the image's first byte.
  EXPECT_EQ(snes_bus_read16(&g_cpu, 0x00, 0xFFFF), rom[0x7FFF] | rom[0] << 8);
  EXPECT_EQ(snes_bus_read16(&g_cpu, 0x80, 0x8000), rom[0] | rom[1] << 8);

  cart_load(m->cart, kCartLoRom, rom.data(), (int32_t)rom.size(), 0x800);
  g_rom = m->cart->rom;
  snes_bus_write16(&g_cpu, 0x70, 0x07FF, 0x2211);  // wraps inside the 2 KiB SRAM
  EXPECT_EQ(m->cart->sram[0x7FF], 0x11);
  EXPECT_EQ(m->cart->sram[0x000], 0x22);
  EXPECT_EQ(snes_bus_read16(&g_cpu, 0xF0, 0x07FF), 0x2211);
  m->cart->sram[0] = 0;
  snes_bus_write16(&g_cpu, 0x70, 0xFFFF, 0x3344);  // first byte is ROM: nothing stored
  EXPECT_EQ(m->cart->sram[0], 0);
  snes_bus_write8(&g_cpu, 0x00, 0x8000, 0x99);
  EXPECT_EQ(m->cart->rom[0], rom[0]);
}

TEST(CpuBus, RomPointerNeverNull) {
  Snes *m = test_machine();
  (void)m;
  for (uint32_t a : {0x000000u, 0x008000u, 0x7E0000u, 0xFFFFFFu, 0x406000u}) {
    ASSERT_NE(snes_rom_ptr(a), nullptr) << std::hex << a;
    EXPECT_EQ(*snes_rom_ptr(a), 0);
  }
  EXPECT_EQ(snes_bus_read16(&g_cpu, 0xC0, 0xFFFF), 0);
}

TEST(CpuBus, AccessCycles) {
  Snes *m = test_machine();
  (void)m;
  struct Case {
    uint32_t address;
    uint32_t slow, fast;
  } cases[] = {
      {0x7E0000, 8, 8}, {0x400000, 8, 8}, {0xC00000, 8, 6}, {0xFFFFFF, 8, 6}, {0x008000, 8, 8},
      {0x808000, 8, 6}, {0x800000, 8, 8}, {0x002100, 6, 6}, {0x004016, 12, 12}, {0x004200, 6, 6},
      {0x006000, 8, 8}, {0x805FFF, 6, 6},
  };
  for (const Case &k : cases) {
    g_fastrom = 0;
    EXPECT_EQ(snes_access_cycles(k.address), k.slow) << std::hex << k.address;
    g_fastrom = 1;
    EXPECT_EQ(snes_access_cycles(k.address), k.fast) << std::hex << k.address;
  }
  g_fastrom = 0;
}

// With the machine, the CPU stops for 40 master cycles when it reaches the
// refresh point of a line (538 cycles into line 0 here), wherever its clock
// stood before; a line with an HDMA channel running stops it again at the
// line's HDMA step.
TEST(CpuBus, DramRefreshStopsOnceALine) {
  Snes *m = test_machine();
  m->chip_clock = g_cpu.master_clock = 100000;  // the beam at line 0, dot 0
  snes_refresh_set(0, 0);
  snes_refresh_sync(&g_cpu);
  g_cpu.master_clock += kRefreshDot - 1;
  snes_refresh_stall(&g_cpu);
  EXPECT_EQ(g_cpu.master_clock, 100000u + kRefreshDot - 1) << "short of the dot";
  g_cpu.master_clock += 30;
  snes_refresh_stall(&g_cpu);
  EXPECT_EQ(g_cpu.master_clock, 100000u + kRefreshDot + 29 + 40) << "past it";
  g_cpu.master_clock += 1000;  // to line 1, dot 207: no point passed
  snes_refresh_stall(&g_cpu);
  EXPECT_EQ(g_cpu.master_clock, 100000u + kRefreshDot + 1069);
  g_cpu.master_clock += 2 * kMasterPerLine;  // two more lines: two points
  snes_refresh_stall(&g_cpu);
  EXPECT_EQ(g_cpu.master_clock, 100000u + kRefreshDot + 1069 + 2 * kMasterPerLine + 80);

  // HDMA on channel 0, direct, one byte a unit: 8 + 8 on a line it runs
  // and 8 more for a byte moved; the next entry's count costs nothing more,
  // and nothing is charged once the table has ended.
  // Entry one: 100 lines, one byte on the first; entry two: a byte on each
  // of 100 lines; then the end.
  uint8_t *table = g_test_wram + 0x300;
  table[0] = 100, table[1] = 0x0F, table[2] = 0x80 | 100;
  std::memset(table + 3, 0x0F, 100);
  table[103] = 0;
  snes_write(m, 0x4300, 0x00);
  snes_write(m, 0x4301, 0x00);
  snes_write(m, 0x4302, 0x00);
  snes_write(m, 0x4303, 0x03);
  snes_write(m, 0x4304, 0x7E);
  snes_write(m, 0x420C, 0x01);
  uint16_t cost[225];
  EXPECT_EQ(dma_hdma_frame_costs(m->dma, 0x01, cost), 8u + 8);
  EXPECT_EQ(cost[0], 24);
  EXPECT_EQ(cost[1], 16) << "no byte moves";
  EXPECT_EQ(cost[99], 16) << "the first entry ends";
  EXPECT_EQ(cost[100], 24);
  EXPECT_EQ(cost[199], 24) << "the table ends";
  EXPECT_EQ(cost[200], 0);
  EXPECT_EQ(dma_hdma_frame_costs(m->dma, 0x00, cost), 0u);
  snes_write(m, 0x420C, 0x00);
}

// The refresh point is the DMA clock's first tick (master clock + 6 a
// multiple of 8) from kRefreshDot on: where it falls in a line follows the
// line start's phase on that clock (a console's lines start on two phases,
// 4 apart; the others are set by hand here).
TEST(CpuBus, DramRefreshPointIsTheDmaClocksFirstTickFromItsDot) {
  const struct {
    uint64_t line_start;
    uint32_t point;
  } kCases[] = {{100000, 538}, {100004, 534}, {100001, 537}, {100005, 541}, {100003, 535}};
  for (const auto &k : kCases) {
    Snes *m = test_machine();
    m->chip_clock = g_cpu.master_clock = k.line_start;  // the beam at line 0, dot 0
    snes_refresh_set(0, 0);
    snes_refresh_sync(&g_cpu);
    g_cpu.master_clock = k.line_start + k.point - 1;
    snes_refresh_stall(&g_cpu);
    EXPECT_EQ(g_cpu.master_clock, k.line_start + k.point - 1) << "short of the point, line at " << k.line_start;
    g_cpu.master_clock += 1;
    snes_refresh_stall(&g_cpu);
    EXPECT_EQ(g_cpu.master_clock, k.line_start + k.point + 40) << "at the point, line at " << k.line_start;
  }
}

// The refresh stop is found from wherever the clock was last brought up to
// date: also from the cycle right before the point (538 on line 0 here),
// where the search starts on the point itself, it falls on this line's
// point and not the next line's.
TEST(CpuBus, DramRefreshStopFoundFromTheDotItself) {
  for (uint32_t synced : {530u, 536u, 537u}) {
    Snes *m = test_machine();
    m->chip_clock = g_cpu.master_clock = 100000;  // the beam at line 0, dot 0
    snes_refresh_set(0, 0);
    snes_refresh_sync(&g_cpu);
    g_cpu.master_clock = 100000 + synced;
    snes_refresh_sync(&g_cpu);
    g_cpu.master_clock = 100000 + 538;
    snes_refresh_stall(&g_cpu);
    EXPECT_EQ(g_cpu.master_clock, 100000u + 538 + 40) << "synced at dot " << synced;
  }
}

// The line a time falls on, found line by line from the beam, forwards or
// backwards: what the stop points were found from before they took it
// directly.
StopLine walk_to_line(const Snes *snes, uint64_t after) {
  uint32_t line = snes->vpos;
  int64_t dot = (int64_t)snes->hpos + (int64_t)(after - snes->chip_clock);
  bool field = snes->field;
  while (dot < 0) {
    if (line == 0) line = kLinesPerFrame, field = !field;
    line--;
    dot += snes_line_cycles_in(snes, line, field);
  }
  uint32_t len;
  while (dot >= (int64_t)(len = snes_line_cycles_in(snes, line, field))) {
    dot -= len;
    if (++line == kLinesPerFrame) line = 0, field = !field;
  }
  return {line, (uint32_t)dot, len, field};
}

// The line of a time, taken directly, is the walk's over a table of times
// around beams met on the way through frames (by the machine's own clock, in
// random steps, interlace switched on and off, the beam put back to an
// earlier state as a state load does): the edges of the short line 240, the
// frame's end and start in either field, line 0 dot 0, line 261's last dot,
// times frames behind and ahead of the beam, and random ones.
TEST(CpuBus, StopLineIsTheWalksLine) {
  Snes *m = test_machine();
  std::mt19937_64 rng(75);
  // Master-clock times of the beam's own line and frame relative to it.
  const int64_t frame = kMasterPerFrame, line = kMasterPerLine;
  const int64_t edges[] = {0, 1, -1, line - 1, line, line - 4, line - 5, frame, -frame, frame - 4, frame + 4,
                           2 * frame, -2 * frame, 2 * frame - 4, 2 * frame - 5, -2 * frame + 4,
                           (int64_t)kRefreshDot, (int64_t)kHdmaDot, 30 * frame, -30 * frame - 3,
                           4097 * line, -4097 * line};
  struct Beam {
    uint64_t chip_clock;
    uint16_t hpos, vpos;
    bool field;
    uint8_t setini;
  } saved{};
  int interlaced = 0, restored = 0;  // checks made with interlace on, after a restore
  auto check = [&](const char *where, int step) {
    interlaced += m->ppu->r.setini & 1;
    const uint64_t base = m->chip_clock - m->hpos;  // the beam's line start
    // The starts of lines 0, 240, 241 and 261 of this frame, the next and
    // the one before, as the walk puts them.
    std::vector<uint64_t> times;
    for (int64_t e : edges) times.push_back(base + (uint64_t)e);
    for (int64_t k = -1; k <= 1; k++) {
      for (uint32_t l : {0u, 240u, 241u, 261u}) {
        const int64_t start = (int64_t)base + ((int64_t)l - m->vpos + k * (int64_t)kLinesPerFrame) * line;
        for (int64_t d = -6; d <= 6; d++) times.push_back((uint64_t)(start + d));
      }
    }
    for (int i = 0; i < 24; i++) times.push_back(base + rng() % (6 * kMasterPerFrame) - 3 * kMasterPerFrame);
    for (uint64_t t : times) {
      const StopLine want = walk_to_line(m, t), got = snes_stop_line_at(m, t);
      ASSERT_TRUE(got.line == want.line && got.dot == want.dot && got.len == want.len && got.field == want.field)
          << where << " step " << step << ": beam line " << m->vpos << " dot " << m->hpos << " field " << (int)m->field
          << " setini " << (int)m->ppu->r.setini << ", time " << (int64_t)(t - m->chip_clock) << " from it: line "
          << got.line << " dot " << got.dot << " len " << got.len << " field " << got.field << ", walk: line "
          << want.line << " dot " << want.dot << " len " << want.len << " field " << want.field;
    }
  };
  m->chip_clock = 40 * (uint64_t)kMasterPerFrame;  // times before the beam stay above zero
  for (int step = 0; step < 1200; step++) {
    const uint64_t r = rng();
    if (r % 97 == 0) snes_write(m, 0x2133, (uint8_t)(m->ppu->r.setini ^ 1));
    if (r % 89 == 0) {
      saved = {m->chip_clock, m->hpos, m->vpos, (bool)m->field, m->ppu->r.setini};
    } else if (r % 89 == 1 && saved.chip_clock) {
      m->chip_clock = saved.chip_clock, m->hpos = saved.hpos, m->vpos = saved.vpos, m->field = saved.field;
      snes_write(m, 0x2133, saved.setini);
      check("restored", step);
      restored++;
    }
    // Mostly short steps, some whole lines, now and then most of a frame.
    const uint32_t kind = (uint32_t)(r >> 8) % 100;
    uint32_t cycles = kind < 70 ? (uint32_t)(rng() % 600) : kind < 95 ? (uint32_t)(rng() % (3 * kMasterPerLine))
                                                                      : (uint32_t)(rng() % kMasterPerFrame);
    snes_run_cycles(m, cycles);
    check("stepped", step);
  }
  EXPECT_GT(interlaced, 100);
  EXPECT_GT(restored, 5);
  snes_write(m, 0x2133, 0);
}

// Without a machine the stops fall by accumulated cycles: 40 a line.
TEST(CpuBus, DramRefresh) {
  Snes *const machine = g_snes;
  g_snes = nullptr;
  g_cpu.master_clock = 1000;
  snes_refresh_set(0, 0);
  snes_refresh_sync(&g_cpu);
  g_cpu.master_clock += 1364;
  snes_refresh_stall(&g_cpu);
  EXPECT_EQ(g_cpu.master_clock, 1000u + 1364 + 40);
  uint64_t acc, ref;
  snes_refresh_get(&acc, &ref);
  EXPECT_EQ(acc, 0u);
  EXPECT_EQ(ref, g_cpu.master_clock);

  g_cpu.master_clock += 4097ull * 1364;  // a long gap is not charged
  uint64_t before = g_cpu.master_clock;
  snes_refresh_stall(&g_cpu);
  EXPECT_EQ(g_cpu.master_clock, before);
  snes_refresh_get(&acc, nullptr);
  EXPECT_EQ(acc, 0u);
  g_snes = machine;
}

// The stall call only moves the reference until a whole line has gathered;
// over random clock moves, syncs and stored pairs it must charge exactly as
// the plain rule (add the elapsed time, charge 40 per whole line, forget a
// gap above 4096 lines) does.
TEST(CpuBus, DramRefreshMatchesThePlainRule) {
  Snes *const machine = g_snes;
  g_snes = nullptr;  // the rule without a machine's beam
  std::mt19937_64 rng(7);
  uint64_t acc = 0, ref = 0;
  g_cpu.master_clock = 5000;
  snes_refresh_set(acc, ref);
  for (int step = 0; step < 50000; step++) {
    uint64_t r = rng();
    uint32_t kind = (uint32_t)(r % 1000);
    if (kind < 900) g_cpu.master_clock += rng() % 60;
    else if (kind < 980) g_cpu.master_clock += rng() % 5000;
    else if (kind < 990) g_cpu.master_clock -= std::min<uint64_t>(g_cpu.master_clock, rng() % 3000);
    else if (kind < 993) g_cpu.master_clock += 4000 * 1364 + rng() % (200 * 1364);
    if (kind % 50 == 7) {
      snes_refresh_sync(&g_cpu);
      ref = g_cpu.master_clock;
    } else if (kind % 97 == 3) {
      acc = rng() % 3000;  // a stored pair, a whole line or more included
      ref = (rng() & 1) ? g_cpu.master_clock - std::min<uint64_t>(g_cpu.master_clock, rng() % 100) : 0;
      snes_refresh_set(acc, ref);
    } else {
      uint64_t t = g_cpu.master_clock;
      uint64_t want = t;
      if (ref != 0 && t >= ref) {
        acc += t - ref;
        uint64_t n = acc / 1364;
        if (n > 4096) acc = 0;
        else if (n > 0) acc %= 1364, want += 40 * n;
      }
      snes_refresh_stall(&g_cpu);
      ASSERT_EQ(g_cpu.master_clock, want) << "step " << step;
      ref = want;
    }
    uint64_t got_acc, got_ref;
    snes_refresh_get(&got_acc, &got_ref);
    ASSERT_EQ(got_acc, acc) << "step " << step;
    ASSERT_EQ(got_ref, ref) << "step " << step;
  }
  g_snes = machine;
}

// The write logs as the bus feeds them: every store, whatever it reaches,
// while a log switch is set; none, with the stores still made, without.
struct LoggedWrite {
  int hook;  // 0 call trace, 1 address log
  uint8_t bank;
  uint16_t offset, value;
  int width;
};
std::vector<LoggedWrite> g_logged;
int g_addr_inits;

TEST(CpuBus, WriteLogsSeeEveryStoreWhileSwitchedOn) {
  Snes *m = test_machine();
  (void)m;
  const DiagHooks saved = g_diag_hooks;
  const char *had_trace = std::getenv("TOLVANE_WLOG");
  const char *had_addr = std::getenv("TOLVANE_WLOG_ADDR");
  std::string keep_trace = had_trace ? had_trace : "", keep_addr = had_addr ? had_addr : "";
  g_diag_hooks.wlog_write = [](uint8_t bank, uint16_t offset, uint16_t value, int width) {
    g_logged.push_back({0, bank, offset, value, width});
  };
  g_diag_hooks.wlog_addr_init = [] { g_addr_inits++; };
  g_diag_hooks.wlog_addr_log = [](uint8_t bank, uint16_t offset, uint16_t value, int width, const char *) {
    g_logged.push_back({1, bank, offset, value, width});
  };
  struct Write {
    uint8_t bank;
    uint16_t offset, value;
    int width;
    int wram;  // WRAM index the low byte lands at, -1 none
  } writes[] = {
      {0x7E, 0x1234, 0x11, 1, 0x1234},   {0x7F, 0x0042, 0x22, 1, 0x10042}, {0x80, 0x1FFF, 0x33, 1, 0x1FFF},
      {0x00, 0x2140, 0x44, 1, -1},       {0x00, 0x8000, 0x55, 1, -1},      {0x7E, 0x0100, 0xBEEF, 2, 0x0100},
  };
  struct Case {
    const char *name;
    const char *trace, *addr;  // switch values, null unset
    bool logged;
  } cases[] = {
      {"no switch", nullptr, nullptr, false},
      {"empty call trace name", "", nullptr, false},
      {"call trace", "trace.log", nullptr, true},
      {"address log", nullptr, "0:FFFF:addr.log", true},
      {"both", "trace.log", "0:FFFF:addr.log", true},
  };
  for (const Case &c : cases) {
    if (c.trace) setenv("TOLVANE_WLOG", c.trace, 1);
    else unsetenv("TOLVANE_WLOG");
    if (c.addr) setenv("TOLVANE_WLOG_ADDR", c.addr, 1);
    else unsetenv("TOLVANE_WLOG_ADDR");
    snes_bus_write_logs_reset();
    g_logged.clear();
    g_addr_inits = 0;
    for (const Write &w : writes) {
      if (w.wram >= 0) g_test_wram[w.wram] = 0;
      if (w.width == 1) snes_bus_write8(&g_cpu, w.bank, w.offset, (uint8_t)w.value);
      else snes_bus_write16(&g_cpu, w.bank, w.offset, w.value);
      if (w.wram >= 0) {
        EXPECT_EQ(g_test_wram[w.wram], (uint8_t)w.value)
            << c.name << ": $" << std::hex << (int)w.bank << ":" << w.offset;
      }
    }
    EXPECT_EQ(g_addr_inits, 1) << c.name << ": the address log is set up once, at the first write";
    // The first write always reaches both hooks (the switches are read then);
    // later ones only while a switch is set.
    size_t want = c.logged ? 2 * std::size(writes) : 2;
    ASSERT_EQ(g_logged.size(), want) << c.name;
    for (size_t i = 0; i < g_logged.size(); i++) {
      const Write &w = writes[i / 2];
      const LoggedWrite &l = g_logged[i];
      EXPECT_EQ(l.hook, (int)(i % 2)) << c.name << " entry " << i;
      EXPECT_TRUE(l.bank == w.bank && l.offset == w.offset && l.value == w.value && l.width == w.width)
          << c.name << " entry " << i << ": $" << std::hex << (int)l.bank << ":" << l.offset << "=" << l.value;
    }
  }
  if (had_trace) setenv("TOLVANE_WLOG", keep_trace.c_str(), 1);
  else unsetenv("TOLVANE_WLOG");
  if (had_addr) setenv("TOLVANE_WLOG_ADDR", keep_addr.c_str(), 1);
  else unsetenv("TOLVANE_WLOG_ADDR");
  g_diag_hooks = saved;
  snes_bus_write_logs_reset();
}

}  // namespace
