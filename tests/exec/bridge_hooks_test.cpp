#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "coproc/sa1.h"
#include "core/dma/dma.h"
#include "core/snes/cpu_state.h"
#include "exec/bridge.h"
#include "exec/bridge_bus.h"
#include "tests/exec/exec_machine.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(BridgeHooks, VolatileAddresses) {
  struct Case {
    uint32_t addr;
    bool vol;
  } cases[] = {
      {0x004212, true},  {0x7E0100, false}, {0x000100, true},  {0x801FFF, true},  {0x002133, false},
      {0x002134, true},  {0x00217F, true},  {0x002180, false}, {0x003000, true},  {0x0032FF, true},
      {0x004016, true},  {0x004017, true},  {0x004218, false}, {0xC08000, false}, {0x008000, false},
  };
  for (const Case &c : cases) EXPECT_EQ(interp_is_volatile(c.addr), c.vol) << std::hex << c.addr;
}

TEST(BridgeHooks, WordAccessesOnRegistersCountOnce) {
  exec_machine();
  CpuState &cpu = g_cpu;
  InterpBusStats before = g_interp_bus;
  uint16_t v = 0;
  ASSERT_TRUE(interp_bus_read_word(&cpu, 0x002140, 0x002141, &v));
  EXPECT_EQ(g_interp_bus.volatile_reads, before.volatile_reads + 1);
  EXPECT_EQ(g_interp_bus.volatile_byte_reads, before.volatile_byte_reads) << "word reads are not byte reads";
  EXPECT_EQ(g_interp_bus.non_memory, before.non_memory + 1);

  struct Case {
    const char *name;
    uint32_t lo, hi;
  } declined[] = {
      {"work RAM mirror", 0x001000, 0x001001},
      {"not adjacent", 0x002140, 0x002142},
      {"crosses $6000", 0x005FFF, 0x006000},
      {"bank with bit 6 set", 0x402140, 0x402141},
  };
  for (const Case &c : declined) {
    EXPECT_FALSE(interp_bus_read_word(&cpu, c.lo, c.hi, &v)) << c.name;
    EXPECT_FALSE(interp_bus_write_word(&cpu, c.lo, c.hi, 0x1234, false)) << c.name;
  }
  EXPECT_FALSE(interp_bus_write_word(&cpu, 0x002140, 0x002141, 0x1234, true))
      << "read-modify-write stores go as two byte writes";
  uint64_t writes = g_interp_bus.bus_writes;
  EXPECT_TRUE(interp_bus_write_word(&cpu, 0x002140, 0x002141, 0x1234, false));
  EXPECT_EQ(g_interp_bus.bus_writes, writes + 1);
}

TEST(BridgeHooks, PricingOnlyWhileCounting) {
  exec_machine();
  CpuState &cpu = g_cpu;
  uint8_t *wram = g_test_wram;
  g_interp_bus.counting = 0;
  g_interp_bus.access_count = 0;
  g_interp_bus.access_cost = 0;
  interp_bus_read(&cpu, 0x7E0010);
  EXPECT_EQ(g_interp_bus.access_count, 0u);
  g_interp_bus.counting = 1;
  interp_bus_write(&cpu, 0x7E0010, 5);
  interp_bus_read(&cpu, 0x7E0010);
  g_interp_bus.counting = 0;
  EXPECT_EQ(g_interp_bus.access_count, 2u);
  EXPECT_EQ(g_interp_bus.access_cost, 2ull * snes_access_cycles(0x7E0010));
  EXPECT_EQ(wram[0x10], 5);
}

TEST(BridgeHooks, ReadCacheCountsValueChanges) {
  exec_machine();
  CpuState &cpu = g_cpu;
  uint8_t *wram = g_test_wram;
  wram[0x0123] = 1;
  interp_bus_read(&cpu, 0x000123);
  uint64_t changes = g_interp_bus.volatile_changes;
  interp_bus_read(&cpu, 0x000123);
  EXPECT_EQ(g_interp_bus.volatile_changes, changes) << "same value";
  wram[0x0123] = 2;
  interp_bus_read(&cpu, 0x000123);
  EXPECT_EQ(g_interp_bus.volatile_changes, changes + 1);
}

// The reads the bridge decodes on its own (work RAM, its mirror, whole pages
// of ROM) and one it leaves to the machine bus give the bus's byte, with the
// price, the counts and the bus effects (open bus, last address) of the
// general path.
TEST(BridgeHooks, ReadsMatchTheMachineBusWithTheirCounts) {
  struct Case {
    const char *name;
    uint8_t type;
    uint32_t addr;
    bool fastrom;
    bool vol;
    bool non_memory;
  } cases[] = {
      {"work RAM $7E:1234", kCartLoRom, 0x7E1234, false, false, false},
      {"work RAM $7F:FFFF", kCartLoRom, 0x7FFFFF, true, false, false},
      {"mirror $00:0100", kCartLoRom, 0x000100, false, true, false},
      {"mirror $BF:1FFF", kCartLoRom, 0xBF1FFF, true, true, false},
      {"LoROM $00:8000", kCartLoRom, 0x008000, false, false, false},
      {"LoROM $80:FFFF, fast ROM", kCartLoRom, 0x80FFFF, true, false, false},
      {"LoROM $40:9ABC", kCartLoRom, 0x409ABC, false, false, false},
      {"LoROM $C3:E001, fast ROM", kCartLoRom, 0xC3E001, true, false, false},
      {"LoROM $00:6000, open bus", kCartLoRom, 0x006000, false, false, true},
      {"HiROM $C1:2345", kCartHiRom, 0xC12345, true, false, false},
      {"HiROM $40:0000", kCartHiRom, 0x400000, false, false, false},
      {"HiROM $81:8765, fast ROM", kCartHiRom, 0x818765, true, false, false},
  };
  std::vector<uint8_t> img(0x40000);
  for (size_t i = 0; i < img.size(); i++) img[i] = (uint8_t)(i * 7 + (i >> 9) + 3);
  for (const Case &c : cases) {
    Snes *m = exec_machine();
    ASSERT_TRUE(cart_load(m->cart, c.type, img.data(), (int32_t)img.size(), 0)) << c.name;
    for (size_t i = 0; i < sizeof g_test_wram; i++) g_test_wram[i] = (uint8_t)(i * 13 + 5);
    g_fastrom = c.fastrom ? 1 : 0;
    CpuState &cpu = g_cpu;
    cpu.open_bus = 0x5A;
    m->cart->last_address = 0;
    InterpBusStats before = g_interp_bus;
    g_interp_bus.access_count = 0;
    g_interp_bus.access_cost = 0;
    g_interp_bus.counting = 1;
    uint8_t v = interp_bus_read(&cpu, c.addr);
    g_interp_bus.counting = 0;
    EXPECT_EQ(g_interp_bus.access_count, 1u) << c.name;
    EXPECT_EQ(g_interp_bus.access_cost, snes_access_cycles(c.addr)) << c.name;
    EXPECT_EQ(g_interp_bus.volatile_reads - before.volatile_reads, c.vol ? 1u : 0u) << c.name;
    EXPECT_EQ(g_interp_bus.volatile_byte_reads - before.volatile_byte_reads, c.vol ? 1u : 0u) << c.name;
    EXPECT_EQ(g_interp_bus.non_memory - before.non_memory, c.non_memory ? 1u : 0u) << c.name;
    EXPECT_EQ(cpu.open_bus, v) << c.name;
    EXPECT_EQ(m->cart->last_address, c.addr) << c.name;
    EXPECT_EQ(v, snes_bus_read8(&cpu, (uint8_t)(c.addr >> 16), (uint16_t)c.addr)) << c.name;
  }
  g_fastrom = 0;
}

// The main CPU's ROM reads on an SA-1 board: with the chip standing at the
// step's clock the read takes the chip's page table, with the chip behind it
// the machine bus (which catches the chip up first, this address as the main
// CPU's); both give the machine bus's byte with the price, counts and bus
// effects of a ROM read, and leave the address with the chip.
TEST(BridgeHooks, Sa1RomReadsThroughThePageTableAndTheDecodedPath) {
  struct Case {
    const char *name;
    uint32_t addr;
    bool fastrom;
    uint8_t map[2];  // a block register ($2220-$2223 by the low bits of the first) and its value
    bool snv;        // SNV ($9A low) answers at $00:FFEA
    long offset;     // the image offset read, or -1 for the override
  } cases[] = {
      {"$00:8000", 0x008000, false, {0, 0}, false, 0x000000},
      {"$3F:FFFF in block D, mapped to 6", 0x3FFFFF, false, {1, 0x86}, false, 0x6FFFFF},
      {"$80:E123, fast ROM, block E unmapped", 0x80E123, true, {2, 0x05}, false, 0x206123},
      {"$BF:8000 in block F, mapped to 3, fast ROM", 0xBF8000, true, {3, 0x83}, false, 0x3F8000},
      {"$C0:1234 by CXB", 0xC01234, false, {0, 0x05}, false, 0x501234},
      {"$FF:FFFF, fast ROM", 0xFFFFFF, true, {3, 0x07}, false, 0x7FFFFF},
      {"$00:FFEC beside an override", 0x00FFEC, false, {0, 0}, true, 0x007FEC},
      {"$00:FFEA, the override", 0x00FFEA, false, {0, 0}, true, -1},
  };
  std::vector<uint8_t> img(8u << 20);
  for (size_t i = 0; i < img.size(); i++) img[i] = (uint8_t)(i * 7 + (i >> 13) + (i >> 20) * 3);
  for (const Case &c : cases) {
    for (bool behind : {false, true}) {
      const std::string name = std::string(c.name) + (behind ? ", the chip behind" : ", the chip caught up");
      Snes *m = exec_machine();
      testing::internal::CaptureStderr();
      const bool loaded = cart_load(m->cart, kCartSa1, img.data(), (int32_t)img.size(), 0x2000);
      testing::internal::GetCapturedStderr();
      ASSERT_TRUE(loaded && m->cart->sa1) << name;
      Sa1 *s = m->cart->sa1;
      sa1_write(s, 0x00, (uint16_t)(0x2220 + (c.map[0] & 3)), c.map[1]);
      if (c.snv) {
        sa1_bus_write(s, 0x220C, 0x9A);
        sa1_bus_write(s, 0x2209, 0x10);
      }
      // (The chip stays held in its reset: a catch-up moves its clock alone.)
      uint64_t clock = s->position + (behind ? 1000 : 0);
      cart_set_clock_ref(m->cart, &clock);
      g_fastrom = c.fastrom ? 1 : 0;
      CpuState &cpu = g_cpu;
      cpu.open_bus = 0x5A;
      m->cart->last_address = 0;
      s->scpu_address = 0;
      InterpBusStats before = g_interp_bus;
      g_interp_bus.access_count = 0;
      g_interp_bus.access_cost = 0;
      g_interp_bus.counting = 1;
      const uint8_t v = interp_bus_read_outside(&cpu, c.addr);
      g_interp_bus.counting = 0;
      const uint64_t position = s->position;
      EXPECT_EQ(sa1_scpu_rom_ptr(s, (uint8_t)(c.addr >> 16), (uint16_t)c.addr) != nullptr, !c.snv)
          << name << ": a page table entry";
      EXPECT_EQ(g_interp_bus.access_count, 1u) << name;
      EXPECT_EQ(g_interp_bus.access_cost, snes_access_cycles(c.addr)) << name;
      EXPECT_EQ(g_interp_bus.volatile_reads, before.volatile_reads) << name;
      EXPECT_EQ(g_interp_bus.non_memory - before.non_memory, c.offset < 0 ? 1u : 0u) << name;
      EXPECT_EQ(cpu.open_bus, v) << name;
      EXPECT_EQ(m->cart->last_address, c.addr) << name;
      EXPECT_EQ(s->scpu_address, c.addr) << name << ": the main CPU's address, as the chip knows it";
      EXPECT_EQ(position, clock) << name << ": the chip caught up to the clock, and no farther";
      EXPECT_EQ(v, c.offset < 0 ? 0x9A : img[(size_t)c.offset]) << name;
      EXPECT_EQ(v, snes_bus_read8(&cpu, (uint8_t)(c.addr >> 16), (uint16_t)c.addr)) << name << ": the machine bus's byte";
      cart_set_clock_ref(m->cart, &m->chip_clock);
      cart_load(m->cart, kCartUnknown, nullptr, 0, 0);
    }
  }
  g_fastrom = 0;
}

// The interpreter's own instance of the core (the inline bus) against the
// core over the bridge's callbacks: each case runs its steps both ways on
// the same fresh machine and must leave the same registers, cycles, bus
// statistics, read cache, open bus, last address, FastROM setting and work
// RAM.
struct BusOutcome {
  uint8_t regs[kCpuStateSize];
  unsigned cycles[4];
  InterpBusStats stats;
  InterpReadCacheEntry cache[64];
  uint8_t open_bus;
  uint32_t last_address;
  uint32_t last_opcode;
  uint8_t fastrom;
  std::vector<uint8_t> wram;
};

struct BusCase {
  const char *name;
  uint8_t type;
  bool fastrom;
  uint32_t code;  // where the code lies: ROM (written into the image) or work RAM
  std::vector<uint8_t> bytes;
  int steps;
  bool m, x;
  uint16_t a, xr, y, d, s;
  uint8_t db;
};

// LoROM and HiROM image offset of a ROM address, or -1 when it is not ROM.
long rom_offset(uint8_t type, uint32_t addr) {
  uint32_t bank = (addr >> 16) & 0x7F, off = addr & 0xFFFF;
  if (type == kCartLoRom) return off >= 0x8000 ? (long)(bank * 0x8000 + (off - 0x8000)) % 0x40000 : -1;
  if (bank >= 0x40 || off >= 0x8000) return (long)(((bank & 0x3F) << 16) | off) % 0x40000;
  return -1;
}

BusOutcome run_case(const BusCase &k, bool inline_bus) {
  std::vector<uint8_t> img(0x40000);
  for (size_t i = 0; i < img.size(); i++) img[i] = (uint8_t)(i * 7 + (i >> 9) + 3);
  long at = rom_offset(k.type, k.code);
  if (at >= 0)
    for (size_t i = 0; i < k.bytes.size(); i++) img[(size_t)at + i] = k.bytes[i];
  Snes *m = exec_machine();
  EXPECT_TRUE(cart_load(m->cart, k.type, img.data(), (int32_t)img.size(), 0x2000)) << k.name;
  for (size_t i = 0; i < sizeof g_test_wram; i++) g_test_wram[i] = (uint8_t)(i * 13 + 5);
  if (at < 0) {
    uint32_t base = (k.code >> 16) == 0x7F ? 0x10000 : 0;
    for (size_t i = 0; i < k.bytes.size(); i++) g_test_wram[base + ((k.code + i) & 0xFFFF)] = k.bytes[i];
  }
  g_fastrom = k.fastrom ? 1 : 0;
  g_interp_bus = InterpBusStats{};
  memset(g_interp_read_cache, 0, sizeof g_interp_read_cache);
  g_cpu.open_bus = 0x5A;
  m->cart->last_address = 0;

  Cpu c;
  memset(&c, 0, sizeof c);
  interp_cpu_bus_init(&c, &g_cpu);
  c.flag_m = k.m, c.flag_x = k.x, c.flag_i = 1;
  c.a = k.a, c.x = k.xr, c.y = k.y, c.dp = k.d, c.sp = k.s, c.db = k.db;
  c.pb = (uint8_t)(k.code >> 16), c.pc = (uint16_t)k.code;
  // No 24-bit address: each run must note its own opcodes' (the run before
  // left its last there).
  cpu_last_opcode_addr = ~0u;
  BusOutcome o{};
  for (int i = 0; i < k.steps; i++) {
    uint32_t pc24 = (uint32_t)c.pb << 16 | c.pc;
    uint8_t op = 0;
    bool peeked = interp_peek(&g_cpu, pc24, &op) && !(!(c.pb & 0x40) && c.pc < 0x2000);
    g_interp_bus.counting = 1;
    if (peeked && inline_bus) interp_code_page_follow(&g_cpu, pc24);
    if (peeked)
      o.cycles[i] = inline_bus ? interp_cpu_run_fetched(&c, op, pc24) : cpu_run_fetched(&c, op);
    else
      o.cycles[i] = inline_bus ? interp_cpu_step(&c) : runOpcode(&c);
    g_interp_bus.counting = 0;
  }
  memcpy(o.regs, &c.a, sizeof o.regs);
  o.stats = g_interp_bus;
  memcpy(o.cache, g_interp_read_cache, sizeof o.cache);
  o.open_bus = g_cpu.open_bus;
  o.last_address = m->cart->last_address;
  o.last_opcode = cpu_last_opcode_addr;
  o.fastrom = g_fastrom;
  o.wram.assign(g_test_wram, g_test_wram + sizeof g_test_wram);
  g_fastrom = 0;
  return o;
}

TEST(BridgeHooks, InlineBusRunsInstructionsAsTheCallbacksDo) {
  const BusCase cases[] = {
      // name, type, fastrom, code, bytes, steps, m, x, a, x, y, d, s, db
      {"LDA dp, 16-bit, low mirror", kCartLoRom, false, 0x008000, {0xA5, 0x10}, 1, false, false, 0, 0, 0, 0, 0x1FF0, 0},
      {"LDA dp, pair across $2000", kCartLoRom, false, 0x008000, {0xA5, 0xFF}, 1, false, false, 0, 0, 0, 0x1F00, 0x1FF0, 0},
      {"LDA abs,X from the code's page", kCartLoRom, false, 0x008000, {0xBD, 0x00, 0x81}, 1, false, false, 0, 2, 0, 0, 0x1FF0, 0},
      {"LDA long from another ROM page", kCartLoRom, true, 0x808000, {0xAF, 0x00, 0xC0, 0x81}, 1, false, false, 0, 0, 0, 0, 0x1FF0, 0},
      {"ADC #imm16, decimal off", kCartLoRom, false, 0x008000, {0x69, 0x34, 0x12}, 1, false, false, 0x1111, 0, 0, 0, 0x1FF0, 0},
      {"operand across a page end", kCartLoRom, false, 0x009FFE, {0xAD, 0x34, 0x12}, 1, true, true, 0, 0, 0, 0, 0x1FF0, 0},
      {"STA dp, 16-bit", kCartLoRom, false, 0x008000, {0x85, 0x20}, 1, false, false, 0xBEEF, 0, 0, 0, 0x1FF0, 0},
      {"STA to the multiplier, word write", kCartLoRom, false, 0x008000, {0x8D, 0x02, 0x42}, 1, false, false, 0x0305, 0, 0, 0, 0x1FF0, 0},
      {"LDA $4214, word read", kCartLoRom, false, 0x008000, {0xAD, 0x14, 0x42}, 1, false, false, 0, 0, 0, 0, 0x1FF0, 0},
      {"LDA $4212 then $4216", kCartLoRom, false, 0x008000, {0xAD, 0x12, 0x42, 0xAD, 0x16, 0x42}, 2, true, true, 0, 0, 0, 0, 0x1FF0, 0},
      {"JSR, fast ROM, pushes", kCartLoRom, true, 0x808000, {0x20, 0x00, 0x90}, 1, true, true, 0, 0, 0, 0, 0x1FF0, 0},
      {"JSL then RTL", kCartLoRom, true, 0x808000, {0x22, 0x10, 0x80, 0x80}, 1, true, true, 0, 0, 0, 0, 0x1FF0, 0},
      {"INC abs, 16-bit, work RAM $7E", kCartLoRom, false, 0x008000, {0xEE, 0x00, 0x20}, 1, false, false, 0, 0, 0, 0, 0x1FF0, 0x7E},
      {"INC abs on a register, two byte writes", kCartLoRom, false, 0x008000, {0xEE, 0x02, 0x42}, 1, false, false, 0, 0, 0, 0, 0x1FF0, 0},
      {"MVN ROM to work RAM", kCartLoRom, false, 0x008000, {0x54, 0x7E, 0x00}, 3, false, false, 2, 0x8100, 0x0200, 0, 0x1FF0, 0},
      {"LDA (dp),Y", kCartLoRom, false, 0x008000, {0xB1, 0x40}, 1, false, true, 0, 0, 5, 0, 0x1FF0, 0},
      {"LDA [dp]", kCartLoRom, false, 0x008000, {0xA7, 0x40}, 1, true, true, 0, 0, 0, 0, 0x1FF0, 0},
      {"PEI and PLA", kCartLoRom, false, 0x008000, {0xD4, 0x08, 0x68}, 2, false, false, 0, 0, 0, 0, 0x1FF0, 0},
      {"BRK vectors through ROM", kCartLoRom, false, 0x008000, {0x00, 0x00}, 2, true, true, 0, 0, 0, 0, 0x1FF0, 0},
      {"code in work RAM $7E", kCartLoRom, false, 0x7E1000, {0xAD, 0x00, 0x10, 0x8D, 0x01, 0x10}, 2, true, true, 0, 0, 0, 0, 0x1FF0, 0x7E},
      {"code in the low mirror", kCartLoRom, false, 0x000400, {0xA9, 0x12, 0xA5, 0x00}, 2, true, true, 0, 0, 0, 0, 0x1FF0, 0},
      {"battery RAM at $70", kCartLoRom, false, 0x008000, {0xAF, 0x10, 0x00, 0x70, 0x8F, 0x11, 0x00, 0x70}, 2, false, false, 0x4455, 0, 0, 0, 0x1FF0, 0},
      {"open bus at $00:6000", kCartLoRom, false, 0x008000, {0xAD, 0x00, 0x60}, 1, true, true, 0, 0, 0, 0, 0x1FF0, 0},
      {"HiROM, fast ROM, long reads", kCartHiRom, true, 0xC08000, {0xAF, 0x45, 0x23, 0xC1, 0xBF, 0x45, 0x23, 0x41}, 2, false, false, 0, 3, 0, 0, 0x1FF0, 0},
      {"FastROM switched off, then a read of the code's page", kCartLoRom, true, 0x808000,
       {0x9C, 0x0D, 0x42, 0xAD, 0x00, 0x81}, 2, true, true, 0, 0, 0, 0, 0x1FF0, 0x80},
      {"FastROM switched on by a 16-bit store", kCartLoRom, false, 0x808000,
       {0x8D, 0x0C, 0x42, 0xAD, 0x00, 0x81}, 2, false, false, 0x0100, 0, 0, 0, 0x1FF0, 0x80},
      {"LDA long, 16-bit, across $7E:FFFF", kCartLoRom, false, 0x008000, {0xAF, 0xFF, 0xFF, 0x7E}, 1, false, false, 0, 0,
       0, 0, 0x1FF0, 0},
      {"LDA abs, 16-bit, bank $7F", kCartLoRom, false, 0x008000, {0xAD, 0x34, 0x12}, 1, false, false, 0, 0, 0, 0, 0x1FF0,
       0x7F},
      {"LDA long, 16-bit, low mirror of bank $80", kCartLoRom, true, 0x808000, {0xAF, 0x00, 0x01, 0x80}, 1, false, false,
       0, 0, 0, 0, 0x1FF0, 0},
      {"STA long into $7E's watched offsets", kCartLoRom, false, 0x008000,
       {0x8F, 0x00, 0x30, 0x7E, 0x8F, 0xFF, 0x20, 0x7F}, 2, false, false, 0x1234, 0, 0, 0, 0x1FF0, 0},
      {"STA long, 16-bit, from the low mirror into $2000", kCartLoRom, false, 0x008000,
       {0x8F, 0xFF, 0x1F, 0x80}, 1, false, false, 0xA55A, 0, 0, 0, 0x1FF0, 0},
      {"ROM table bytes, the data page kept", kCartLoRom, false, 0x008000,
       {0xBF, 0x00, 0xA0, 0x01, 0xBF, 0x01, 0xA0, 0x01}, 2, true, true, 0, 2, 0, 0, 0x1FF0, 0},
      {"ROM table words, FastROM switched on between them", kCartLoRom, false, 0x808000,
       {0xAF, 0x00, 0xC0, 0x81, 0x8D, 0x0D, 0x42, 0xAF, 0x02, 0xC0, 0x81, 0xBF, 0xFE, 0xDF, 0x81}, 4, false, false, 0x0001, 0, 0, 0, 0x1FF0, 0x80},
      {"LDA dp, 8-bit, direct page not aligned", kCartLoRom, false, 0x008000, {0xA5, 0x10}, 1, true, true, 0, 0, 0, 0x0101, 0x1FF0, 0},
      {"CMP abs,X, 16-bit, over the low mirror", kCartLoRom, false, 0x008000, {0xDD, 0x00, 0x02}, 1, false, false, 0x1234, 4, 0, 0, 0x1FF0, 0},
      {"LDA abs, 16-bit, pair across $2000 in bank $BF", kCartLoRom, false, 0x008000, {0xAD, 0xFF, 0x1F}, 1, false, false, 0, 0, 0, 0, 0x1FF0, 0xBF},
      {"16-bit immediates in the low mirror", kCartLoRom, false, 0x000400, {0xA9, 0x34, 0x12, 0xC9, 0x00, 0x10}, 2, false, false, 0, 0, 0, 0, 0x1FF0, 0},
      {"CPX #imm16 across a page end", kCartLoRom, false, 0x009FFE, {0xE0, 0x34, 0x12}, 1, true, false, 0, 0x1234, 0, 0, 0x1FF0, 0},
      {"BNE taken, then BEQ not taken", kCartLoRom, false, 0x008000, {0xD0, 0x02, 0x00, 0x00, 0xF0, 0xFA}, 2, true, true, 0, 0, 0, 0, 0x1FF0, 0},
      {"BRA with its operand across a page end", kCartLoRom, false, 0x009FFF, {0x80, 0x10}, 1, true, true, 0, 0, 0, 0, 0x1FF0, 0},
      {"MVN with its operands across a page end", kCartLoRom, false, 0x009FFE, {0x54, 0x7E, 0x00}, 2, false, false, 2, 0x0100, 0x0200, 0, 0x1FF0, 0},
      {"INX at $00:FFFF, the PC wrapping within the bank", kCartLoRom, false, 0x00FFFF, {0xE8}, 2, true, true, 0, 0x41, 0, 0, 0x1FF0, 0},
  };
  for (const BusCase &k : cases) {
    BusOutcome a = run_case(k, false), b = run_case(k, true);
    EXPECT_EQ(memcmp(a.regs, b.regs, sizeof a.regs), 0) << k.name << ": registers";
    for (int i = 0; i < k.steps; i++) EXPECT_EQ(a.cycles[i], b.cycles[i]) << k.name << ": cycles of step " << i;
    EXPECT_EQ(a.stats.access_count, b.stats.access_count) << k.name << ": accesses";
    EXPECT_EQ(a.stats.access_cost, b.stats.access_cost) << k.name << ": price";
    EXPECT_EQ(a.stats.bus_writes, b.stats.bus_writes) << k.name << ": bus writes";
    EXPECT_EQ(a.stats.volatile_reads, b.stats.volatile_reads) << k.name << ": volatile reads";
    EXPECT_EQ(a.stats.volatile_byte_reads, b.stats.volatile_byte_reads) << k.name << ": volatile byte reads";
    EXPECT_EQ(a.stats.volatile_changes, b.stats.volatile_changes) << k.name << ": volatile changes";
    EXPECT_EQ(a.stats.non_memory, b.stats.non_memory) << k.name << ": non-memory accesses";
    EXPECT_EQ(a.stats.apu_pending, b.stats.apu_pending) << k.name << ": APU pending";
    EXPECT_EQ(memcmp(a.cache, b.cache, sizeof a.cache), 0) << k.name << ": read cache";
    EXPECT_EQ(a.open_bus, b.open_bus) << k.name << ": open bus";
    EXPECT_EQ(a.last_address, b.last_address) << k.name << ": last address";
    EXPECT_EQ(a.last_opcode, b.last_opcode) << k.name << ": last opcode address";
    EXPECT_EQ(a.fastrom, b.fastrom) << k.name << ": FastROM";
    EXPECT_TRUE(a.wram == b.wram) << k.name << ": work RAM";
  }
}

// The interpreter's steps that may reach the HDMA stop (the watching tables,
// one per quarter of the opcode map) against the core over the bridge's
// callbacks, every access of which looks for the stop: with a line's stop
// placed at each master cycle of an instruction, the step and the stops it
// reached, charged as the run loop charges them, must leave the clock where
// the callbacks leave it. The code runs from fast ROM (6-cycle fetches) over
// work RAM (8-cycle accesses) with idle cycles among them, so which cycle
// the CPU stops before moves the clock it resumes at.
struct StopCase {
  const char *name;
  std::vector<uint8_t> bytes;  // at $80:8000; A, X, Y 16-bit
};

struct StopEnd {
  uint64_t start, clock;
  unsigned cycles;
  uint64_t master;  // the step's own master cycles
};

constexpr uint64_t kStopLineStart = 7000000;  // line 10 starts here
// A step that starts this far before the line's stop or nearer starts past
// the line's refresh.
constexpr uint32_t kStopDotMost = kHdmaStopDot - kRefreshDotLatest;

// The machine of a case, its code loaded.
Snes *stop_machine(const StopCase &k) {
  Snes *m = exec_machine();
  std::vector<uint8_t> img(0x8000);
  for (size_t i = 0; i < img.size(); i++) img[i] = (uint8_t)(i * 7 + 3);
  std::copy(k.bytes.begin(), k.bytes.end(), img.begin());
  EXPECT_TRUE(cart_load(m->cart, kCartLoRom, img.data(), (int32_t)img.size(), 0)) << k.name;
  return m;
}

// One step of the case on its machine, from fresh work RAM, beam and clock,
// the line's stop `before_stop` master cycles past the step's start.
// `fetched`: the opcode read and priced before the step, as the run loop
// reads it from the code page, else read by the step.
StopEnd stop_step(Snes *m, const StopCase &k, uint32_t before_stop, bool callbacks, bool fetched) {
  for (size_t i = 0; i < 0x2000; i++) g_test_wram[i] = (uint8_t)(i * 13 + 5);
  g_test_wram[0x40] = 0x00, g_test_wram[0x41] = 0x03, g_test_wram[0x42] = 0x00;  // a long pointer: $00:0300
  // HDMA channel 1 on every visible line: two entries of 112 lines from
  // work RAM $0100.
  static const uint8_t table[] = {0x70, 0x0F, 0x70, 0x0F, 0x00};
  memcpy(&g_test_wram[0x100], table, sizeof table);
  snes_set_hdma_enabled(m, false);
  DmaChannel &d = m->dma->channels[1];
  d.hdma_active = 1, d.mode = 0, d.a_bank = 0x00, d.a_adr = 0x0100, d.indirect = 0;
  m->chip_clock = kStopLineStart;
  m->vpos = 10, m->hpos = 0, m->field = 0, m->in_vblank = 0;
  g_fastrom = 1;
  const uint64_t stop = kStopLineStart + kHdmaStopDot;
  g_cpu.master_clock = g_cpu.block_clock = stop - before_stop;
  snes_refresh_set(0, g_cpu.master_clock);
  snes_refresh_sync(&g_cpu);  // the next stop as the beam has it: line 10's HDMA
  if (before_stop < kStopDotMost) {
    EXPECT_EQ(g_snes_refresh.hdma_due, stop) << k.name;
  }
  g_interp_bus = InterpBusStats{};  // (no step recorded)
  memset(g_interp_read_cache, 0, sizeof g_interp_read_cache);
  g_cpu.open_bus = 0;
  m->cart->last_address = 0;

  Cpu c;
  memset(&c, 0, sizeof c);
  interp_cpu_bus_init(&c, &g_cpu);
  c.flag_m = 0, c.flag_x = 0, c.flag_i = 1;
  c.a = 5, c.x = 2, c.y = 4, c.dp = 0, c.sp = 0x1FF0, c.db = 0;
  c.pb = 0x80, c.pc = 0x8000;
  StopEnd e{};
  e.start = g_cpu.master_clock;
  g_interp_bus.counting = 1;
  const uint8_t op = k.bytes[0];
  if (fetched) {
    g_interp_bus.access_cost = 6;
    g_interp_bus.access_count = 1;
    m->cart->last_address = 0x808000;
    g_cpu.open_bus = op;
  }
  if (callbacks) {
    // What a watching step sets up and finishes, around the core's step.
    g_interp_bus.step_clock = g_cpu.master_clock;
    g_interp_bus.stop_offset = g_snes_refresh.hdma_due - g_cpu.master_clock;
    e.cycles = fetched ? cpu_run_fetched(&c, op) : runOpcode(&c);
    const uint64_t offset = g_interp_bus.stop_offset;
    g_interp_bus.stop_offset = ~0ull;
    interp_bus_stop_idle(g_cpu.master_clock, offset, g_interp_bus.access_cost, g_interp_bus.access_count, e.cycles);
  } else {
    if (fetched) interp_code_page_follow(&g_cpu, 0x808000);
    e.cycles = fetched ? interp_cpu_run_fetched_watching(&c, op) : interp_cpu_step_watching(&c);
  }
  g_interp_bus.counting = 0;
  // The step's cost, then the stop where it ended past the point, and the
  // stops reached, as the run loop takes them.
  e.master = g_interp_bus.access_cost;
  if (e.cycles > g_interp_bus.access_count) e.master += 6ull * (e.cycles - g_interp_bus.access_count);
  g_cpu.master_clock += e.master;
  if (g_cpu.master_clock - g_snes_refresh.hdma_due < kCpuCycleMostMaster)
    snes_stop_reach(g_cpu.master_clock, snes_access_cycles(((uint32_t)c.pb << 16) | c.pc));
  snes_refresh_stall(&g_cpu);
  e.clock = g_cpu.master_clock;
  d.hdma_active = 0, d.a_adr = 0;
  snes_set_hdma_enabled(m, true);
  g_fastrom = 0;
  return e;
}

TEST(BridgeHooks, WatchingStepsStopForHdmaWhereTheCallbacksDo) {
  const StopCase cases[] = {
      // $00-$3F
      {"ROL abs", {0x2E, 0x00, 0x02}},
      {"JSL", {0x22, 0x00, 0x90, 0x80}},
      {"AND (dp),Y", {0x31, 0x40}},
      // $40-$7F
      {"ROR abs,X", {0x7E, 0x00, 0x02}},
      {"MVN", {0x54, 0x00, 0x00}},
      {"RTL", {0x6B}},
      // $80-$BF
      {"LDA [dp],Y", {0xB7, 0x40}},
      {"STA abs,X", {0x9D, 0x00, 0x02}},
      // $C0-$FF
      {"INC abs,X", {0xFE, 0x00, 0x02}},
      {"JSR (abs,X)", {0xFC, 0x00, 0x90}},
      {"PEI", {0xD4, 0x40}},
  };
  for (const StopCase &k : cases) {
    Snes *m = stop_machine(k);
    for (bool fetched : {false, true}) {
      SCOPED_TRACE(fetched ? "the opcode read before the step" : "the opcode read by the step");
      // The instruction's length with the stop far past it. (No step starts
      // at the stop: the step before took it.)
      const StopEnd alone = stop_step(m, k, kStopDotMost, true, fetched);
      ASSERT_GT(alone.cycles, 4u) << k.name;
      ASSERT_LT(alone.master, kStopDotMost) << k.name;
      for (uint32_t at = 1; at <= alone.master; at++) {
        const StopEnd a = stop_step(m, k, at, true, fetched), b = stop_step(m, k, at, false, fetched);
        // (A stop in the step's last cycle is the next one's.)
        if (at == 1) {
          ASSERT_GT(a.clock - a.start, a.master) << k.name << ": the stop just inside was not taken";
        }
        EXPECT_EQ(a.cycles, b.cycles) << k.name << ", the stop " << at << " cycles in";
        EXPECT_EQ(a.master, b.master) << k.name << ", the stop " << at << " cycles in";
        EXPECT_EQ(a.clock, b.clock) << k.name << ", the stop " << at << " cycles in: where the CPU resumes";
      }
    }
    cart_load(m->cart, kCartUnknown, nullptr, 0, 0);
  }
}

// The kept code page of an SA-1 board against the callbacks alone. Random
// main-CPU programs run across a page end and in the page of the vectors,
// which they read while the SA-1 turns its overrides there on and off;
// they remap the ROM blocks under themselves (each block holds the same
// code with its own number in it) and read and write the chip's registers
// and I-RAM; the chip is caught up after most steps and left behind after
// the others. Stepped as the run loop steps (the code page followed, the
// opcode taken from it when it serves) and through the callbacks, both must
// leave the same CPU, cycles, counts, bus effects and chip after every step
// (the main CPU's address as the chip holds it after each catch-up, the
// only time the chip reads it).
struct Sa1PageRun {
  std::vector<uint64_t> digests;  // one per step
  uint64_t page_steps = 0;        // steps whose opcode came from a kept SA-1 page
};

struct Sa1PageLcg {
  uint32_t x;
  uint32_t next(uint32_t n) {
    x = x * 1103515245u + 12345u;
    return (x >> 8) % n;
  }
};

// The image: four 1 MiB blocks, each with the SA-1's loop at $8000, the
// main CPU's code at $9FE0 (over the end of its page) and at $E000 (in the
// vectors' page), numbered by the block in its immediates.
std::vector<uint8_t> sa1_page_image(uint32_t seed) {
  std::vector<uint8_t> img(4u << 20);
  for (size_t i = 0; i < img.size(); i++) img[i] = (uint8_t)(i * 7 + (i >> 13) + (i >> 20) * 3);
  Sa1PageLcg r{seed};
  std::vector<uint8_t> sa1 = {0xA9, 0x9A, 0x8D, 0x0C, 0x22, 0xA9, 0x5C, 0x8D, 0x0D, 0x22,   // SNV = $5C9A
                              0xA9, 0x3E, 0x8D, 0x0E, 0x22, 0xA9, 0xC4, 0x8D, 0x0F, 0x22};  // SIV = $C43E
  const size_t loop = sa1.size();
  for (uint8_t select : {0x10, 0x40, 0x50, 0x00}) {  // SNV, SIV, both, neither
    sa1.insert(sa1.end(), {0xA9, select, 0x8D, 0x09, 0x22});
    sa1.insert(sa1.end(), 1 + r.next(12), 0xEA);
  }
  sa1.insert(sa1.end(), {0x4C, (uint8_t)(0x8000 + loop), (uint8_t)((0x8000 + loop) >> 8)});  // JMP loop
  // The main CPU's instructions, A and the index registers 8-bit, DB = PB.
  auto one = [&](std::vector<uint8_t> &out, uint8_t block) {
    switch (r.next(13)) {
      case 0: out.insert(out.end(), {0xA9, (uint8_t)(0x40 | block)}); break;  // LDA #block
      case 1: out.insert(out.end(), {0xAD, (uint8_t)(0xEA + r.next(6)), 0xFF}); break;  // LDA $FFEA-$FFEF
      case 2: out.insert(out.end(), {0x8D, 0x00, 0x01}); break;  // STA $0100
      case 3:  // a block register: $2220-$2223, mapped or not, to block 0-7
        out.insert(out.end(), {0xA9, (uint8_t)(r.next(2) << 7 | r.next(8)), 0x8D, (uint8_t)(0x20 + r.next(4)), 0x22});
        break;
      case 4: out.insert(out.end(), {0xAD, 0x00, 0x30}); break;  // LDA $3000 (I-RAM)
      case 5: out.insert(out.end(), {0xBD, 0x00, 0xE0}); break;  // LDA $E000,X (the code's page)
      case 6: out.push_back(0xE8); break;                         // INX
      case 7: out.insert(out.end(), {0xAF, 0x34, 0x12, 0xC0}); break;  // LDA $C0:1234
      case 8: out.push_back(0xEA); break;                              // NOP
      case 9: out.insert(out.end(), {0xAD, 0x00, 0x23}); break;        // LDA $2300 (SFR)
      case 10: out.insert(out.end(), {0x8D, 0x01, 0x30}); break;       // STA $3001
      case 11: out.insert(out.end(), {0xAD, 0x00, 0xA0}); break;       // LDA $A000 (the next page)
      default: out.insert(out.end(), {0xB9, 0xF0, 0x9F}); break;       // LDA $9FF0,Y
    }
  };
  for (uint8_t block = 0; block < 4; block++) {
    const size_t base = (size_t)block << 20;
    Sa1PageLcg keep = r;
    std::vector<uint8_t> low, high;
    while (low.size() < 48) one(low, block);
    low.insert(low.end(), {0x4C, 0x00, 0xE0});  // JMP $E000
    while (high.size() < 160) one(high, block);
    high.insert(high.end(), {0x4C, 0xE0, 0x9F});  // JMP $9FE0
    r = keep;  // the same code in every block, but for its numbers
    std::copy(sa1.begin(), sa1.end(), img.begin() + (long)base);
    std::copy(low.begin(), low.end(), img.begin() + (long)(base + 0x1FE0));
    std::copy(high.begin(), high.end(), img.begin() + (long)(base + 0x6000));
  }
  return img;
}

Sa1PageRun sa1_page_run(const std::vector<uint8_t> &img, uint32_t seed, bool fast, bool kept) {
  Snes *m = exec_machine();
  testing::internal::CaptureStderr();
  const bool loaded = cart_load(m->cart, kCartSa1, img.data(), (int32_t)img.size(), 0x2000);
  testing::internal::GetCapturedStderr();
  Sa1PageRun out;
  EXPECT_TRUE(loaded && m->cart->sa1);
  if (!loaded || !m->cart->sa1) return out;
  Sa1 *s = m->cart->sa1;
  cart_set_clock_ref(m->cart, &g_cpu.block_clock);  // as the machine sets it
  m->cart->last_address = 0;
  g_cpu.open_bus = 0x5A;
  g_cpu.block_clock = g_cpu.master_clock;
  cart_sync(m->cart, g_cpu.master_clock);
  for (auto [a, v] : {std::pair{0x2203, 0x00}, {0x2204, 0x80}, {0x2229, 0xFF}, {0x2200, 0x00}})
    sa1_write(s, 0x00, (uint16_t)a, (uint8_t)v);  // CRV = $8000, I-RAM writable, the SA-1 runs
  g_fastrom = fast ? 1 : 0;
  g_interp_bus = InterpBusStats{};
  memset(g_interp_read_cache, 0, sizeof g_interp_read_cache);
  Cpu c;
  memset(&c, 0, sizeof c);
  interp_cpu_bus_init(&c, &g_cpu);
  c.flag_m = c.flag_x = c.flag_i = 1;
  c.sp = 0x1FF0;
  c.pb = c.db = fast ? 0x80 : 0x00;
  c.pc = 0x9FE0;
  Sa1PageLcg lag{seed ^ 0x5A5A5A5Au};
  for (int i = 0; i < 4000; i++) {
    const uint32_t pc24 = (uint32_t)c.pb << 16 | c.pc;
    g_interp_bus.access_cost = 0;
    g_interp_bus.access_count = 0;
    g_interp_bus.counting = 1;
    unsigned cycles;
    if (!kept) {
      cycles = runOpcode(&c);
    } else {
      interp_code_page_follow(&g_cpu, pc24);
      if ((pc24 >> kCartPageShift) == g_interp_code.page) {
        const uint8_t op = g_interp_code.mem[pc24 & kCartPageMask];
        if (g_interp_code.sa1) out.page_steps++;
        g_interp_bus.access_cost = g_interp_code.price;
        g_interp_bus.access_count = 1;
        m->cart->last_address = pc24;
        g_cpu.open_bus = op;
        cycles = interp_cpu_run_fetched(&c, op);
      } else {
        cycles = interp_cpu_step(&c);
      }
    }
    g_interp_bus.counting = 0;
    const uint32_t count = g_interp_bus.access_count;
    g_cpu.master_clock += g_interp_bus.access_cost + (cycles > count ? 6ull * (cycles - count) : 0);
    g_cpu.block_clock = g_cpu.master_clock;
    const bool caught_up = lag.next(4) != 0;
    if (caught_up) cart_sync(m->cart, g_cpu.master_clock);
    uint64_t h = 0xCBF29CE484222325ull;
    auto put = [&](const void *p, size_t n) {
      for (size_t k = 0; k < n; k++) h = (h ^ static_cast<const uint8_t *>(p)[k]) * 0x100000001B3ull;
    };
    put(&c.a, kCpuStateSize);
    put(&cycles, sizeof cycles);
    const InterpBusStats &b = g_interp_bus;
    for (uint64_t v : {(uint64_t)b.access_cost, (uint64_t)b.access_count, b.bus_writes, b.volatile_reads,
                       b.volatile_byte_reads, b.volatile_changes, b.non_memory})
      put(&v, sizeof v);
    put(&g_cpu.open_bus, 1);
    put(&m->cart->last_address, sizeof m->cart->last_address);
    put(&s->position, sizeof s->position);
    put(&s->insns, sizeof s->insns);
    put(&s->h, sizeof s->h);
    put(&s->wait, sizeof s->wait);
    put(&s->open_bus, 1);
    put(reinterpret_cast<const char *>(s->cpu) + offsetof(Cpu, a), kSa1LoopCpuBytes);
    put(&s->r, sizeof s->r);
    put(s->iram, sizeof s->iram);
    if (caught_up) put(&s->scpu_address, sizeof s->scpu_address);
    out.digests.push_back(h);
  }
  g_fastrom = 0;
  cart_set_clock_ref(m->cart, &m->chip_clock);
  cart_load(m->cart, kCartUnknown, nullptr, 0, 0);
  return out;
}

TEST(BridgeHooks, Sa1KeptCodePageFollowsTheChipsMapAndClock) {
  for (uint32_t seed = 1; seed <= 12; seed++) {
    const bool fast = seed % 3 == 0;  // bank $80 with FastROM on
    const std::vector<uint8_t> img = sa1_page_image(seed);
    const Sa1PageRun plain = sa1_page_run(img, seed, fast, false);
    const Sa1PageRun kept = sa1_page_run(img, seed, fast, true);
    ASSERT_EQ(plain.digests.size(), kept.digests.size()) << "seed " << seed;
    for (size_t i = 0; i < plain.digests.size(); i++)
      ASSERT_EQ(kept.digests[i], plain.digests[i]) << "seed " << seed << ": the runs part at step " << i;
    EXPECT_GT(kept.page_steps, plain.digests.size() / 4) << "seed " << seed << ": the page was kept";
  }
}

// The settings are read once per process: these run in a fresh one.
TEST(BridgeHooks, FlushThreshold) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *value;
    uint64_t want;
  } cases[] = {{"-5", 0}, {"", 1024}, {"0x800", 2048}, {"300", 300}};
  for (const Case &c : cases) {
    EXPECT_EXIT(
        {
          setenv("TOLVANE_LLE_APU_FLUSH_THRESH", c.value, 1);
          exit(interp_apu_flush_threshold() == c.want ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << '"' << c.value << '"';
  }
}

int count_wrong_targets() {
  struct Case {
    uint32_t addr;
    bool listed;
  } cases[] = {{0x17A57C, true}, {0x97A57C, true}, {0x0084FF, true}, {0x8084FF, true},
               {0xC00000, true}, {0x17A57D, false}, {0x000000, false}};
  int wrong = 0;
  for (const Case &c : cases) {
    if (interp_target_listed(c.addr) != c.listed) {
      fprintf(stderr, "wrong: %06X\n", c.addr);
      wrong++;
    }
  }
  return wrong;
}

TEST(BridgeHooks, TargetFileIsSortedAndMatchedOn23Bits) {
  // The death test's child runs this body again, with a folder of its own,
  // which it removes itself (it ends through exit()).
  TempDir dir("bridge");
  std::string path = dir / "bridge_targets.txt";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "17A57C\n# a comment\n0x0084ff trailing words\n%s\nzz\n1C00000\n", std::string(200, '9').c_str());
  fclose(f);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TOLVANE_LLE_INTERP_TARGET_FILE", path.c_str(), 1);
        int wrong = count_wrong_targets();
        std::error_code ec;
        std::filesystem::remove_all(dir.path, ec);
        exit(wrong);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
