// SA-1 model: registers from both sides, the memory maps, protection,
// interrupts, timer, the units' edge cases and the save-state block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "coproc/sa1.h"
#include "core/cpu/cpu.h"
#include "core/snes/snes_state.h"
#include "core/snes/state_stream.h"
#include "tests/coproc/sa1_test_util.h"

namespace {

// A chip over its own ROM (every byte tells its offset) and 16 KiB of BW-RAM.
struct Chip {
  // The chip works on these two vectors in place: tests patch rom or look into bwram after
  // construction and see the same bytes the chip does. So neither vector may be resized while s is
  // alive.
  std::vector<uint8_t> rom, bwram;
  Sa1 *s;
  explicit Chip(size_t rom_size = 8u << 20, size_t bwram_size = 0x4000) : rom(rom_size), bwram(bwram_size) {
    // Mixes three bytes of the offset so that the same address in another 1 MiB block reads
    // differently: offset $000123 holds $23 ^ $01 = $22, while $100123 holds $23 ^ $01 ^ $70 =
    // $52. A wrong block therefore shows up as a wrong byte.
    for (size_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)(i ^ (i >> 8) ^ (i >> 16) * 7);
    // An empty vector's data() need not be null, so a chip without BW-RAM gets an explicit null
    // pointer along with size 0.
    s = sa1_new(rom.data(), (int32_t)rom.size(), bwram.empty() ? nullptr : bwram.data(), (int32_t)bwram.size());
  }
  // The destructor body runs before the members go, so the chip is freed while the ROM and BW-RAM
  // it points to still exist.
  ~Chip() { sa1_free(s); }
  // Register writes as the main CPU makes them, through bank $00. The SA-1's helper below takes a
  // whole 24-bit address instead, so it also reaches BW-RAM, I-RAM and the bitmap banks.
  void scpu(uint16_t a, uint8_t v) { sa1_write(s, 0x00, a, v); }
  void sa1(uint32_t a, uint8_t v) { sa1_bus_write(s, a, v); }
  // Wraps by plain modulo, so a caller may pass an offset past the end of a small ROM and get the
  // byte the chip is expected to show there.
  uint8_t rom_at(uint32_t offset) const { return rom[offset % rom.size()]; }
};

// Each row makes one write from one side and reads one number back out of the register struct.
// Rows that cover several fields pack them into separate bits: $57 to $2209 must give SIV select
// 1, SNV select 1 and message 7, so 1 << 5 | 1 << 4 | 7 = $37. The CIE row adds four flags
// instead, and 4 is reached when each of them is exactly 1.
TEST(Sa1Registers, WritesReachTheirFieldsFromTheRightSide) {
  struct Case {
    const char *name;
    // Picks the bus for the write. The "cannot write" rows use the side that does not own the
    // register and expect the field to stay 0.
    bool from_sa1;
    uint16_t address;
    uint8_t value;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    uint32_t (*field)(const Sa1 *);
    uint32_t expected;
  } cases[] = {
      {"CCNT IRQ sets the SA-1 IRQ flag", false, 0x2200, 0xA0, [](const Sa1 *s) { return (uint32_t)s->r.flag_sa1_irq; }, 1},
      {"CCNT WAIT", false, 0x2200, 0x60, [](const Sa1 *s) { return (uint32_t)s->r.wait; }, 1},
      {"CCNT NMI sets the NMI flag", false, 0x2200, 0x30, [](const Sa1 *s) { return (uint32_t)s->r.flag_nmi; }, 1},
      {"CCNT message", false, 0x2200, 0x2B, [](const Sa1 *s) { return (uint32_t)s->r.smeg; }, 0xB},
      {"SIE", false, 0x2201, 0xA0, [](const Sa1 *s) { return (uint32_t)(s->r.scpu_irq_enable << 1 | s->r.scpu_cdma_irq_enable); }, 3},
      {"CRV low", false, 0x2203, 0x34, [](const Sa1 *s) { return (uint32_t)s->r.crv; }, 0x34},
      {"CNV high", false, 0x2206, 0x12, [](const Sa1 *s) { return (uint32_t)s->r.cnv; }, 0x1200},
      {"CIV high", false, 0x2208, 0x56, [](const Sa1 *s) { return (uint32_t)s->r.civ; }, 0x5600},
      {"DXB mapped, bank 5", false, 0x2221, 0x8D, [](const Sa1 *s) { return (uint32_t)(s->r.block_mapped[1] << 8 | s->r.block_bank[1]); }, 0x105},
      {"BMAPS 5 bits", false, 0x2224, 0xFF, [](const Sa1 *s) { return (uint32_t)s->r.bmaps; }, 0x1F},
      {"SBWE", false, 0x2226, 0x80, [](const Sa1 *s) { return (uint32_t)s->r.sbwe; }, 1},
      {"BWPA 4 bits", false, 0x2228, 0xF3, [](const Sa1 *s) { return (uint32_t)s->r.bwpa; }, 3},
      {"SIWP", false, 0x2229, 0x5A, [](const Sa1 *s) { return (uint32_t)s->r.siwp; }, 0x5A},
      {"S-CPU cannot write SCNT", false, 0x2209, 0x80, [](const Sa1 *s) { return (uint32_t)s->r.flag_irq_to_scpu; }, 0},
      {"S-CPU cannot write DCNT", false, 0x2230, 0x80, [](const Sa1 *s) { return (uint32_t)s->r.dma_enable; }, 0},
      {"S-CPU writes CDMA", false, 0x2231, 0x07, [](const Sa1 *s) { return (uint32_t)s->r.color_depth; }, 2},
      {"S-CPU writes the source", false, 0x2234, 0x12, [](const Sa1 *s) { return s->r.dma_src; }, 0x120000},
      {"SCNT IRQ sets the flag", true, 0x2209, 0x80, [](const Sa1 *s) { return (uint32_t)s->r.flag_irq_to_scpu; }, 1},
      {"SCNT selects and message", true, 0x2209, 0x57, [](const Sa1 *s) { return (uint32_t)(s->r.siv_select << 5 | s->r.snv_select << 4 | s->r.cmeg); }, 0x37},
      {"CIE", true, 0x220A, 0xF0, [](const Sa1 *s) { return (uint32_t)(s->r.sa1_irq_enable + s->r.timer_irq_enable + s->r.dma_irq_enable + s->r.nmi_enable); }, 4},
      {"SNV high", true, 0x220D, 0x9A, [](const Sa1 *s) { return (uint32_t)s->r.snv; }, 0x9A00},
      {"SIV low", true, 0x220E, 0x77, [](const Sa1 *s) { return (uint32_t)s->r.siv; }, 0x77},
      {"TMC", true, 0x2210, 0x83, [](const Sa1 *s) { return (uint32_t)(s->r.timer_linear << 2 | s->r.timer_v_enable << 1 | s->r.timer_h_enable); }, 7},
      {"HCNT high", true, 0x2213, 0x01, [](const Sa1 *s) { return (uint32_t)s->r.hcnt; }, 0x100},
      {"VCNT low", true, 0x2214, 0x20, [](const Sa1 *s) { return (uint32_t)s->r.vcnt; }, 0x20},
      {"BMAP bitmap and bank", true, 0x2225, 0xFF, [](const Sa1 *s) { return (uint32_t)(s->r.bmap_bitmap << 7 | s->r.bmap_bank); }, 0xFF},
      {"CBWE", true, 0x2227, 0x80, [](const Sa1 *s) { return (uint32_t)s->r.cbwe; }, 1},
      {"CIWP", true, 0x222A, 0x81, [](const Sa1 *s) { return (uint32_t)s->r.ciwp; }, 0x81},
      {"SA-1 cannot write CCNT", true, 0x2200, 0x80, [](const Sa1 *s) { return (uint32_t)s->r.flag_sa1_irq; }, 0},
      {"DCNT fields", true, 0x2230, 0xF7, [](const Sa1 *s) { return (uint32_t)(s->r.dma_enable << 5 | s->r.dma_priority << 4 | s->r.conv_enable << 3 | s->r.conv_type1 << 2 | s->r.dest_bwram << 1); }, 0x3E},
      {"DCNT source", true, 0x2230, 0x03, [](const Sa1 *s) { return (uint32_t)s->r.dma_source; }, 3},
      {"CDMA width 7 counts as 5", true, 0x2231, 0x1C, [](const Sa1 *s) { return (uint32_t)s->r.virtual_width; }, 5},
      {"count high", true, 0x2239, 0x12, [](const Sa1 *s) { return (uint32_t)s->r.dma_count; }, 0x1200},
      {"BBF", true, 0x223F, 0x80, [](const Sa1 *s) { return (uint32_t)s->r.bitmap_2bpp; }, 1},
      {"bitmap register 9", true, 0x2249, 0x0C, [](const Sa1 *s) { return (uint32_t)s->r.brf[9]; }, 0x0C},
      {"MCNT divide", true, 0x2250, 0x01, [](const Sa1 *s) { return (uint32_t)(s->r.mcnt_divide << 1 | s->r.mcnt_cumulative); }, 2},
      {"MA high", true, 0x2252, 0x80, [](const Sa1 *s) { return (uint32_t)s->r.ma; }, 0x8000},
      {"VBD count 0 means 16", true, 0x2258, 0x80, [](const Sa1 *s) { return (uint32_t)s->r.vbd_count; }, 16},
      {"VDA high", true, 0x225B, 0x40, [](const Sa1 *s) { return s->r.vda; }, 0x400000},
  };
  for (const Case &c : cases) {
    // A new chip for each row, so no row sees what another one wrote and the rows may be reordered
    // or removed freely.
    Chip chip;
    ASSERT_NE(chip.s, nullptr);
    if (c.from_sa1) chip.sa1(c.address, c.value);
    else chip.scpu(c.address, c.value);
    EXPECT_EQ(c.field(chip.s), c.expected) << c.name;
  }
}

// Most inputs are set straight in the register struct, so this checks how the read ports assemble
// their bits without depending on the write side.
TEST(Sa1Registers, ReadsFromBothSides) {
  Chip chip;
  Sa1 *s = chip.s;
  // Bit 7 is the IRQ flag, bit 6 the SIV select, bit 5 the conversion IRQ flag, bit 4 the SNV
  // select and bits 0-3 the message: $80 + $40 + 0 + $10 + 6 = $D6.
  s->r.flag_irq_to_scpu = 1, s->r.siv_select = 1, s->r.flag_cdma = 0, s->r.snv_select = 1, s->r.cmeg = 6;
  EXPECT_EQ(sa1_read(s, 0x00, 0x2300, 0x11), 0xD6) << "SFR";
  EXPECT_EQ(sa1_read(s, 0x80, 0x2301, 0x11), 0x11) << "other S-CPU register reads give the open-bus value";
  // The timer and NMI flags are still 0, so CFR is $80 for the S-CPU's IRQ, $20 for DMA and 9 for
  // the message.
  s->r.flag_sa1_irq = 1, s->r.flag_dma = 1, s->r.smeg = 9;
  EXPECT_EQ(sa1_bus_read(s, 0x2301), 0xA9) << "CFR";
  EXPECT_EQ(sa1_bus_read(s, 0x2300), 0xFF) << "the SA-1 reading $2300";
  EXPECT_EQ(sa1_bus_read(s, 0x230F), 0xFF);
  EXPECT_EQ(sa1_bus_read(s, 0x2250), 0xFF) << "write-only register";
  // A 40-bit result with five different bytes, so a swapped or repeated byte at $2306-$230A cannot
  // pass. The lowest byte comes first.
  s->r.mr = 0x123456789Aull;
  const uint8_t mr[5] = {0x9A, 0x78, 0x56, 0x34, 0x12};
  for (int i = 0; i < 5; i++) EXPECT_EQ(sa1_bus_read(s, 0x2306 + i), mr[i]) << "MR byte " << i;
  s->r.overflow = 1;
  EXPECT_EQ(sa1_bus_read(s, 0x230B), 0x80);

  // $2302 latches both counters; $2304 later gives V as it was then.
  s->h = 0x404, s->v = 0x105;
  // H is reported in units of four master cycles: $404 / 4 = $101, so both its low and high byte
  // read $01.
  EXPECT_EQ(sa1_bus_read(s, 0x2302), 0x01);
  // The counters move on after the latch. A port that read them live would now give 0 for the high
  // byte of H and 7 for the low byte of V.
  s->h = 0, s->v = 7;
  EXPECT_EQ(sa1_bus_read(s, 0x2303), 0x01);
  EXPECT_EQ(sa1_bus_read(s, 0x2304), 0x05);
  EXPECT_EQ(sa1_bus_read(s, 0x2305), 0x01);
}

// Checks single ROM addresses worked out by hand, each through the main CPU's read, the SA-1's
// read and the direct pointer. The randomized test further down covers the whole map against a
// reference function.
TEST(Sa1Map, RomBlocksAndVectorOverrides) {
  struct Case {
    const char *name;
    uint8_t block_reg[4];  // values written to $2220-$2223
    uint8_t bank;
    uint16_t address;
    // Offset in the ROM image. With CXB = $85, bank $10 at $8000 lies $10 * $8000 = $80000 into
    // block 5, hence $580000. With DXB = 6, bank $D5 is the sixth 64 KiB of block 6, hence
    // $65ABCD; the banks from $C0 up follow the register even with bit 7 clear.
    uint32_t offset;
  } cases[] = {
      {"bank $00 as LoROM", {0, 1, 2, 3}, 0x00, 0x8000, 0x000000},
      {"bank $1F end", {0, 1, 2, 3}, 0x1F, 0xFFFF, 0x0FFFFF},
      {"bank $20 in block 1", {0, 1, 2, 3}, 0x20, 0x8123, 0x100123},
      {"bank $80 in block 2", {0, 1, 2, 3}, 0x80, 0x8000, 0x200000},
      {"bank $A0 in block 3", {0, 1, 2, 3}, 0xA0, 0x9000, 0x301000},
      {"unmapped bit: value ignored", {5, 1, 2, 3}, 0x00, 0x8000, 0x000000},
      {"mapped CXB to 5", {0x85, 1, 2, 3}, 0x10, 0x8000, 0x580000},
      {"mapped FXB to 7", {0, 1, 2, 0x87}, 0xBF, 0xFFFF, 0x7FFFFF},
      {"bank $C0 uses CXB", {4, 1, 2, 3}, 0xC0, 0x1234, 0x401234},
      {"bank $D5 uses DXB", {0, 6, 2, 3}, 0xD5, 0xABCD, 0x65ABCD},
      {"bank $FF uses FXB", {0, 1, 2, 3}, 0xFF, 0xFFFF, 0x3FFFFF},
  };
  for (const Case &c : cases) {
    Chip chip;
    // The block registers belong to the main CPU's side, yet the one set of values steers both
    // processors' view of the ROM.
    for (int i = 0; i < 4; i++) chip.scpu((uint16_t)(0x2220 + i), c.block_reg[i]);
    EXPECT_EQ(sa1_read(chip.s, c.bank, c.address, 0x00), chip.rom_at(c.offset)) << c.name << " (S-CPU)";
    EXPECT_EQ(sa1_bus_read(chip.s, (uint32_t)c.bank << 16 | c.address), chip.rom_at(c.offset)) << c.name << " (SA-1)";
    uint8_t *p = sa1_direct_pointer(chip.s, c.bank, c.address);
    EXPECT_EQ(p, chip.rom.data() + c.offset % chip.rom.size()) << c.name << " (pointer)";
  }
  Chip chip;
  EXPECT_EQ(sa1_read(chip.s, 0x00, 0x1000, 0x5C), 0x5C) << "A15 clear, nothing mapped: open bus";
  // SNV becomes $1234, but it stays out of sight until $2209 bit 4 selects it. Then the two vector
  // bytes at $FFEA and $FFEB come from the register, in bank $00 and its mirror $80 alike.
  chip.sa1(0x220C, 0x34);
  chip.sa1(0x220D, 0x12);
  chip.sa1(0x2209, 0x10);  // SNV select
  EXPECT_EQ(sa1_read(chip.s, 0x00, 0xFFEA, 0), 0x34);
  EXPECT_EQ(sa1_read(chip.s, 0x80, 0xFFEB, 0), 0x12);
  EXPECT_EQ(sa1_read(chip.s, 0x00, 0xFFEC, 0), chip.rom_at(0x7FEC)) << "$FFEC still reads ROM";
  EXPECT_EQ(sa1_read(chip.s, 0x00, 0xFFEE, 0), chip.rom_at(0x7FEE)) << "SIV not selected";
  // A caller that reads through a pointer would see the ROM byte under the override, so null is
  // expected here to send it through sa1_read.
  EXPECT_EQ(sa1_direct_pointer(chip.s, 0x00, 0xFFEA), nullptr) << "an override has no pointer";
}

// The ROM map by its rules, for the page table to be checked against: the
// image offset (before it wraps to the ROM's size) of a ROM address, -1 for
// one the ROM does not answer. reg holds the values last written to
// $2220-$2223.
long reference_rom_offset(const uint8_t reg[4], uint8_t bank, uint16_t a) {
  // This test has to come first: banks $C0-$FF also have bit 6 set and would be turned away by the
  // next line. Bits 4-5 of the bank choose the register, so $D5 uses reg[1], and bit 7 of the
  // register plays no part here.
  if (bank >= 0xC0) return (long)((uint32_t)(reg[(bank >> 4) & 3] & 7) << 20 | (uint32_t)(bank & 0x0F) << 16 | a);
  // Turns away banks $40-$7F and the lower half of the remaining banks.
  if ((bank & 0x40) || !(a & 0x8000)) return -1;
  const unsigned block = (bank & 0x80) >> 6 | (bank & 0x20) >> 5;  // $00, $20, $80, $A0: CXB to FXB
  // With bit 7 clear the area shows its own number, 0 to 3, whatever the low bits say. A register
  // value of 5 in block 0 therefore still means block 0, while $85 means block 5.
  const uint32_t bank_of_block = reg[block] & 0x80 ? reg[block] & 7u : block;
  // 32 banks of 32 KiB fill exactly 1 MiB, so the sum stays below bit 20 and the OR cannot disturb
  // the block number. Bank $A0 at $9000 gives 3 << 20 | $1000 = $301000.
  return (long)(bank_of_block << 20 | ((uint32_t)(bank & 0x1F) * 0x8000 + (a & 0x7FFF)));
}

// Random writes of the block registers and the vector selects, resets and
// state loads between them; after each, every page at its first, last and
// one random byte: the page table's pointer is the ROM byte the map's rules
// give (none only where an override answers or the ROM's size splits the
// page), none outside the ROM, and both buses read that byte.
TEST(Sa1Map, RomPageTableFollowsEveryMapChange) {
  // The sizes matter for the wrap: the first is a whole number of pages, the second ends in half a
  // page, and in the third no page fits at all.
  struct Size {
    const char *name;
    size_t rom;
  } sizes[] = {
      {"8 MiB", 8u << 20},
      {"3 MiB and 4 KiB: the last page split by the wrap", (3u << 20) + 0x1000},
      {"4 KiB: smaller than a page", 0x1000},
  };
  // A fixed seed makes each run go through the same changes, so the round named in a failure can
  // be reproduced.
  uint32_t seed = 12345;
  // The low bits of such a generator repeat after a short period, so they are shifted out before
  // the value is used.
  auto next = [&]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (const Size &z : sizes) {
    Chip chip(z.rom);
    Sa1 *s = chip.s;
    ASSERT_NE(s, nullptr) << z.name;
    // SNV is $1234 and SIV $5678. The values stay the same in all rounds; what the random writes
    // change is whether they are selected.
    chip.sa1(0x220C, 0x34), chip.sa1(0x220D, 0x12), chip.sa1(0x220E, 0x78), chip.sa1(0x220F, 0x56);
    // The test's own record of the map, kept beside the chip and updated with each write. Its
    // initial values are the state expected after a reset.
    struct Map {
      uint8_t reg[4] = {0, 1, 2, 3};
      bool snv = false, siv = false;
    } map, saved;
    // Holds the state between the save in round 10 of each group of 40 and the load in round 30.
    // The order of the rounds guarantees that a load finds a filled image.
    std::vector<uint8_t> image;
    for (int round = 0; round < 160; round++) {
      // Drawn in every round, used or not. Its low two bits choose the kind of change, bits 2-3
      // the block register and bits 8-15 the value written, so the choices do not overlap.
      const uint32_t r = next();
      const char *change;
      if (round % 40 == 39) {
        sa1_reset(s);
        // The expected vector bytes further down are constants, so the registers are loaded again
        // whatever the reset left in them.
        chip.sa1(0x220C, 0x34), chip.sa1(0x220D, 0x12), chip.sa1(0x220E, 0x78), chip.sa1(0x220F, 0x56);
        map = Map{};
        change = "reset";
      } else if (round % 40 == 10) {
        // More room than the state takes; the overflow check below would catch a state that has
        // outgrown it.
        image.assign(8192, 0);
        MemStateStream save;
        mem_state_stream_init_save(&save, image.data(), image.size());
        sa1_serialize(s, &save.base);
        ASSERT_FALSE(save.overflow);
        // Nineteen random changes follow before this state is loaded, so at that point the chip's
        // pointers normally belong to another map. A load that restored the registers but not the
        // page table would fail the checks below.
        saved = map;
        change = "state saved";
      } else if (round % 40 == 30) {
        MemStateStream load;
        mem_state_stream_init_load(&load, image.data(), image.size());
        sa1_serialize(s, &load.base);
        ASSERT_FALSE(load.overflow);
        map = saved;
        change = "state loaded";
      } else if (r % 4 == 0) {
        const uint8_t v = (uint8_t)(r >> 8);
        chip.sa1(0x2209, v & 0x7F);  // (bit 7 would only raise the IRQ)
        // Mirrors the two bits the chip looks at: bit 4 selects SNV, bit 6 selects SIV.
        map.snv = v >> 4 & 1, map.siv = v >> 6 & 1;
        change = "$2209";
      } else {
        const unsigned i = r >> 2 & 3;
        // All eight bits are random, so bits 3-6, which the reference ignores, are shown to have
        // no effect on the chip either.
        map.reg[i] = (uint8_t)(r >> 8);
        chip.scpu((uint16_t)(0x2220 + i), map.reg[i]);
        change = "$2220-$2223";
      }
      // One round makes many thousands of checks, and a single wrong rule would break a great
      // number of them. Faults are counted, the first is described, and one assertion ends the
      // round.
      size_t faults = 0;
      std::string first;
      auto fault = [&](const char *what, uint8_t bank, uint16_t a) {
        if (faults++ == 0) {
          char line[160];
          std::snprintf(line, sizeof line, "round %d after %s: %s at $%02X:%04X", round, change, what, bank, a);
          first = line;
        }
      };
      for (uint32_t page = 0; page < kSa1RomPages; page++) {
        // Eight pages make a bank: page 7 is $00:E000, page 8 is $01:0000.
        const uint8_t bank = (uint8_t)(page >> 3);
        const uint16_t start = (uint16_t)((page & 7) << kSa1RomPageShift);
        for (uint16_t a : {start, (uint16_t)(start + kSa1RomPageSize - 1), (uint16_t)(start + next() % kSa1RomPageSize)}) {
          const long offset = reference_rom_offset(map.reg, bank, a);
          // The vectors at $FFEA-$FFEF lie in the last page of bank $00 and of its mirror $80. One
          // selected vector is enough to take the pointer away from the whole page, since a page
          // pointer cannot leave out two bytes.
          const bool vector_page = (bank & 0x7F) == 0 && start == 0xE000 && (map.snv || map.siv);
          // Goes back to the offset of the page's first byte, wraps it, and asks whether a full
          // page still fits. In the ROM of $301000 bytes the page at $300000 would need to reach
          // $302000, so it is split; the page at $302000 wraps to $1000 and is whole.
          const bool whole_page = offset >= 0 && (size_t)(offset - (a & (kSa1RomPageSize - 1))) % z.rom + kSa1RomPageSize <= z.rom;
          const uint8_t *p = sa1_scpu_rom_ptr(s, bank, a);
          if (offset < 0 && p) fault("a pointer outside the ROM", bank, a);
          // A split page is allowed to have no pointer. If it does have one, the next check still
          // demands that it names the right byte.
          if (offset >= 0 && !p && whole_page && !vector_page) fault("no pointer for a whole ROM page", bank, a);
          if (p && p != chip.rom.data() + (size_t)offset % z.rom) fault("the wrong ROM byte", bank, a);
          if (p && vector_page) fault("a pointer on a page with an override", bank, a);
          // Outside the ROM the buses reach RAM, registers or nothing, which this test does not
          // model, so the read checks are skipped.
          if (offset < 0) continue;
          uint8_t expected = chip.rom_at((uint32_t)offset);
          // The override replaces exactly these two bytes, low byte at the even address. The rest
          // of the page must still read as ROM.
          if ((bank & 0x7F) == 0 && map.snv && (a == 0xFFEA || a == 0xFFEB)) expected = a & 1 ? 0x12 : 0x34;
          if ((bank & 0x7F) == 0 && map.siv && (a == 0xFFEE || a == 0xFFEF)) expected = a & 1 ? 0x56 : 0x78;
          if (sa1_read(s, bank, a, 0x00) != expected) fault("the main CPU's read", bank, a);
          if (sa1_bus_read(s, (uint32_t)bank << 16 | a) != expected) fault("the SA-1's read", bank, a);
          uint8_t *direct = sa1_direct_pointer(s, bank, a);
          // The direct pointer is judged byte by byte, unlike the page table: it must exist on
          // split pages and on a vector page too, and be null just at the overridden bytes.
          if (expected == chip.rom_at((uint32_t)offset) ? direct != chip.rom.data() + (size_t)offset % z.rom
                                                        : direct != nullptr)
            fault("the direct pointer", bank, a);
        }
      }
      ASSERT_EQ(faults, 0u) << z.name << ": " << first;
    }
  }
}

// The steps build on each other: SBWE stays set and BMAPS stays 1 after they are tested, so a new
// check in between has to allow for them.
TEST(Sa1Map, RamWindowsAndWriteProtection) {
  Chip chip;
  Sa1 *s = chip.s;
  // BWPA 0: the first 256 bytes are protected while SBWE and CBWE are clear.
  chip.scpu(0x2228, 0x00);
  // Bank $40 shows BW-RAM from offset 0, so these two writes fall on the last guarded byte and the
  // first open one.
  sa1_write(s, 0x40, 0x00FF, 0x11);
  sa1_write(s, 0x40, 0x0100, 0x22);
  EXPECT_EQ(chip.bwram[0x00FF], 0x00) << "offset $00FF protected";
  EXPECT_EQ(chip.bwram[0x0100], 0x22) << "offset $0100 open";
  chip.scpu(0x2226, 0x80);
  // $6005 is offset 5 while BMAPS is 0, well inside the guarded bytes, so the write can land only
  // because of SBWE.
  sa1_write(s, 0x00, 0x6005, 0x33);
  EXPECT_EQ(chip.bwram[0x0005], 0x33) << "SBWE lifts the protection";
  chip.scpu(0x2224, 0x01);  // BMAPS 1: $6000 shows BW-RAM $2000
  sa1_write(s, 0x80, 0x6001, 0x44);
  EXPECT_EQ(chip.bwram[0x2001], 0x44);
  EXPECT_EQ(sa1_read(s, 0x00, 0x6001, 0), 0x44);
  // The SA-1 side: BMAP bank and banks $40-$5F, each access one wait cycle.
  chip.sa1(0x2225, 0x01);
  s->wait = 0;
  EXPECT_EQ(sa1_bus_read(s, 0x006001), 0x44);
  // $41:2001 is offset $12001, which wraps in 16 KiB to $2001, the byte written above through the
  // main CPU's window.
  EXPECT_EQ(sa1_bus_read(s, 0x412001), chip.bwram[(0x12001) % 0x4000]);
  EXPECT_EQ(s->wait, 2u);
  // I-RAM: written only where the page's protection bit allows.
  chip.scpu(0x2229, 0x02);  // S-CPU may write page 1
  // Each protection bit stands for 256 bytes of I-RAM. $3000 is page 0, whose bit is clear, so
  // this write is dropped; $3100 is page 1 and goes through.
  sa1_write(s, 0x00, 0x3000, 0x55);
  sa1_write(s, 0x00, 0x3100, 0x66);
  EXPECT_EQ(s->iram[0x000], 0x00);
  EXPECT_EQ(s->iram[0x100], 0x66);
  chip.sa1(0x222A, 0x01);  // SA-1 may write page 0
  chip.sa1(0x0010, 0x77);
  // Page 2 has no bit in CIWP, so this is dropped. Each processor has its own mask: the $02 the
  // main CPU was given does not help the SA-1.
  chip.sa1(0x0210, 0x78);
  EXPECT_EQ(s->iram[0x010], 0x77);
  EXPECT_EQ(s->iram[0x210], 0x00);
  EXPECT_EQ(sa1_bus_read(s, 0x003010), 0x77) << "the SA-1 sees I-RAM at $3000 too";
}

TEST(Sa1Map, NoBwramAnswersWithTheOpenBus) {
  Chip chip(1u << 20, 0);
  Sa1 *s = chip.s;
  EXPECT_EQ(sa1_read(s, 0x40, 0x0000, 0x9C), 0x9C);
  sa1_write(s, 0x00, 0x6000, 0x12);  // ignored, no crash
  EXPECT_EQ(sa1_direct_pointer(s, 0x00, 0x6000), nullptr);
  // The main CPU's open-bus value comes in as an argument, while the SA-1's is kept in the chip,
  // so the test plants it there.
  s->open_bus = 0xB7;
  EXPECT_EQ(sa1_bus_read(s, 0x400000), 0xB7);
  // Without the 2-bit mode, an odd pixel is the high half of its byte: $B7 gives $0B.
  EXPECT_EQ(sa1_bus_read(s, 0x600001), 0x0B) << "bitmap pixel bits of the open-bus value";
}

TEST(Sa1Cpu, StartsAtCrvOnceAndStaysOutOfTheMainTotals) {
  Chip chip(1u << 20);
  Sa1 *s = chip.s;
  // Program at ROM $0100 ($00:8100): INC $10 / BRA -4.
  const uint8_t prog[] = {0xE6, 0x10, 0x80, 0xFC};
  // The chip reads this vector directly, so the program can be put in place after construction.
  // CRV is then pointed at $8100 to match.
  std::memcpy(chip.rom.data() + 0x100, prog, sizeof prog);
  chip.scpu(0x2203, 0x00);
  chip.scpu(0x2204, 0x81);
  // A new chip is held in reset. Its clock still has to advance, or it would have 1000 cycles to
  // catch up when released.
  sa1_run_to(s, 1000);
  EXPECT_EQ(s->insns, 0u) << "held in reset";
  EXPECT_EQ(s->position, 1000u);
  chip.scpu(0x2200, 0x00);
  EXPECT_EQ(s->cpu->pc, 0x8100);
  // Set after the release, for two reasons: INC $10 needs write permission for I-RAM page 0, and
  // the value serves as a marker that a second start would disturb.
  s->r.ciwp = 0xFF;
  // Both processors run on the same interpreter, so its totals and last opcode address are noted
  // here and must be unchanged after the SA-1 has run.
  uint64_t main_insns = cpu_interp_insns(), main_cycles = cpu_interp_cycles();
  cpu_last_opcode_addr = 0x123456;
  sa1_run_to(s, 3000);
  EXPECT_GT(s->insns, 50u);
  // The last instruction may carry the position past the target, so the test asks for at least
  // 3000 and not for equality.
  EXPECT_GE(s->position, 3000u);
  EXPECT_EQ(cpu_interp_insns(), main_insns) << "the SA-1 counted in the main CPU's totals";
  EXPECT_EQ(cpu_interp_cycles(), main_cycles) << "the SA-1 counted in the main CPU's totals";
  EXPECT_EQ(cpu_last_opcode_addr, 0x123456u) << "the SA-1 took the main CPU's last opcode address";
  uint8_t counter = s->iram[0x10];
  EXPECT_GT(counter, 0);
  chip.scpu(0x2200, 0x05);  // RESET already clear: no restart
  EXPECT_EQ(s->r.ciwp, 0xFF) << "the SA-1 was started again";
  // WAIT holds it while the clock runs on.
  chip.scpu(0x2200, 0x40);
  uint64_t insns = s->insns;
  // The position is even and a held chip moves by two, so the odd target 5001 is passed and the
  // chip stops at 5002.
  sa1_run_to(s, 5001);
  EXPECT_EQ(s->insns, insns);
  EXPECT_EQ(s->position, 5002u) << "a held SA-1 moves two cycles at a time";
  sa1_run_to(s, 100);
  EXPECT_EQ(s->position, 5002u) << "a clock gone back runs nothing";
}

// The hooks carry no context pointer, so the samples are collected in these globals. A test that
// uses them must clear them first.
uint64_t g_samples, g_sample_cycles;
uint8_t g_sample_processor;
bool g_capture_on;
bool capture_enabled() { return g_capture_on; }
void capture_sample(uint8_t processor, uint32_t, uint8_t, uint8_t, uint32_t cycles) {
  g_samples++;
  g_sample_cycles += cycles;
  g_sample_processor = processor;
}

TEST(Sa1Cpu, ReportsEachInstructionWhileCoverageIsOn) {
  static const Sa1CoverageHooks hooks = {capture_enabled, capture_sample};
  sa1_set_coverage_hooks(&hooks);
  Chip chip(1u << 20);
  Sa1 *s = chip.s;
  const uint8_t prog[] = {0xEA, 0x80, 0xFD};  // NOP / BRA -3
  std::memcpy(chip.rom.data() + 0x100, prog, sizeof prog);
  chip.scpu(0x2203, 0x00), chip.scpu(0x2204, 0x81), chip.scpu(0x2200, 0x00);
  g_samples = g_sample_cycles = 0;
  g_capture_on = false;
  // The hooks are installed but report that capture is off, so this run executes instructions
  // without a single sample.
  sa1_run_to(s, 1000);
  EXPECT_EQ(g_samples, 0u) << "reported while coverage was off";
  g_capture_on = true;
  // Instructions from the silent run are already in the total, so the comparison uses the
  // difference.
  uint64_t before = s->insns;
  sa1_run_to(s, 2000);
  EXPECT_EQ(g_samples, s->insns - before);
  EXPECT_EQ(g_sample_processor, 1);
  // One SA-1 cycle is two master cycles, so the samples should cover the 1000 cycles between the
  // two targets. The first run may have overshot its target a little, which the 8 allows for.
  EXPECT_GE(g_sample_cycles * 2, 1000u - 8);
  // The hooks are shared by all chips, so they are removed to keep later tests in this process
  // from reporting here.
  sa1_set_coverage_hooks(nullptr);
}

// The destination decides which address byte starts a DMA: $2236 for I-RAM, $2237 for BW-RAM. Both
// halves of the test first write the other byte and expect nothing to happen.
TEST(Sa1Units, DmaStartRulesAndFullCount) {
  Chip chip;
  Sa1 *s = chip.s;
  chip.sa1(0x2230, 0x82);  // enable, I-RAM to I-RAM
  chip.sa1(0x2237, 0x00);
  EXPECT_EQ(s->r.flag_dma, 0) << "$2237 with destination I-RAM started a DMA";
  s->iram[0x10] = 0xAB;
  chip.sa1(0x2232, 0x10);
  chip.sa1(0x2238, 0x00);
  chip.sa1(0x2239, 0x00);  // count 0: 65536 bytes
  chip.sa1(0x2235, 0x20);
  // Cleared right before the write that starts the transfer, so the count below belongs to the DMA
  // alone.
  s->wait = 0;
  chip.sa1(0x2236, 0x00);
  EXPECT_EQ(s->r.flag_dma, 1);
  EXPECT_EQ(s->r.dma_count, 0);
  EXPECT_EQ(s->wait, 2u * 65536) << "65536 bytes at 2 wait cycles each";
  // Both addresses have advanced by the full 65536 bytes, from $10 and $20, although I-RAM itself
  // is far smaller.
  EXPECT_EQ(s->r.dma_src, 0x010010u);
  EXPECT_EQ(s->r.dma_dst, 0x010020u);
  // ROM to BW-RAM starts at $2237 and honours the write protection.
  chip.sa1(0x220B, 0x20);
  chip.scpu(0x2228, 0x00);  // first 256 bytes protected
  chip.sa1(0x2230, 0x84);
  // The source is $00:8000, which is ROM offset 0, and four bytes go to BW-RAM $00FE-$0101, two on
  // each side of the guard's edge.
  chip.sa1(0x2232, 0x00), chip.sa1(0x2233, 0x80), chip.sa1(0x2234, 0x00);
  chip.sa1(0x2238, 0x04), chip.sa1(0x2239, 0x00);
  chip.sa1(0x2235, 0xFE), chip.sa1(0x2236, 0x00);
  // The flag from the first transfer was cleared through $220B above; otherwise this check could
  // not tell a new start from the old one.
  EXPECT_EQ(s->r.flag_dma, 0) << "$2236 with destination BW-RAM started a DMA";
  chip.sa1(0x2237, 0x00);
  EXPECT_EQ(s->r.flag_dma, 1);
  // ROM byte 1 is $01, so a write that got past the guard would show. Dropped bytes still use up
  // the source, which is why $0100 receives ROM byte 2.
  EXPECT_EQ(chip.bwram[0xFF], 0x00) << "protected byte written";
  EXPECT_EQ(chip.bwram[0x100], chip.rom_at(2));
  EXPECT_EQ(chip.bwram[0x101], chip.rom_at(3));
}

// The result of a division holds the remainder in the upper 16 bits and the quotient in the lower
// 16. The quotient rounds down so that the remainder is not negative: -7 / 2 is -4 remainder 1,
// giving $0001FFFC. A sum uses 40 bits, so 0 + 1 * -1 gives ten F digits and sets the overflow
// flag.
TEST(Sa1Units, Arithmetic) {
  struct Case {
    const char *name;
    uint8_t mcnt;
    uint16_t ma, mb;
    uint64_t mr;
    uint8_t overflow;
  } cases[] = {
      {"multiply $FFFF x 1", 0, 0xFFFF, 1, 0x00FFFFFFFFull, 0},
      {"multiply -32768 x -32768", 0, 0x8000, 0x8000, 0x40000000ull, 0},
      {"divide -1 / 2", 1, 0xFFFF, 2, 0x0001FFFFull, 0},
      {"divide -7 / 2", 1, (uint16_t)-7, 2, 0x0001FFFCull, 0},
      {"divide 7 / $FFFF (unsigned divisor)", 1, 7, 0xFFFF, 0x00070000ull, 0},
      {"divide by 0", 1, 1234, 0, 0, 0},
      {"sum below zero", 2, 1, 0xFFFF, 0xFFFFFFFFFFull, 1},
      {"sum", 2, 300, 2, 600, 0},
  };
  for (const Case &c : cases) {
    Chip chip;
    chip.sa1(0x2250, c.mcnt);
    chip.sa1(0x2251, (uint8_t)c.ma), chip.sa1(0x2252, (uint8_t)(c.ma >> 8));
    // The high byte of MB goes last because its write starts the operation. The mode and MA must
    // be in place by then.
    chip.sa1(0x2253, (uint8_t)c.mb), chip.sa1(0x2254, (uint8_t)(c.mb >> 8));
    EXPECT_EQ(chip.s->r.mr, c.mr) << c.name;
    EXPECT_EQ(chip.s->r.overflow, c.overflow) << c.name;
    EXPECT_EQ(chip.s->r.mb, 0) << c.name << ": MB cleared";
  }
}

TEST(Sa1Units, BitReaderAndBitmapView) {
  Chip chip;
  Sa1 *s = chip.s;
  const uint8_t stream[] = {0xA5, 0x3C, 0xF0, 0x0F};
  std::memcpy(s->iram + 0x40, stream, sizeof stream);
  chip.sa1(0x2258, 0x84);  // auto, 4 bits
  // The address is $000040, the start of the stream in I-RAM. Its high byte is written last, as
  // that write starts the reader.
  chip.sa1(0x2259, 0x40), chip.sa1(0x225A, 0x00), chip.sa1(0x225B, 0x00);
  // In auto mode each read of $230D steps on by 4 bits, so two reads finish the byte: the address
  // moves to $41 and the bit offset returns to 0.
  sa1_bus_read(s, 0x230D);
  sa1_bus_read(s, 0x230D);
  EXPECT_EQ(s->r.vda, 0x41u);
  EXPECT_EQ(s->r.bit_offset, 0);
  EXPECT_EQ(sa1_bus_read(s, 0x230C), 0x3C);
  chip.sa1(0x2258, 0x03);  // fixed: steps 3 at once
  EXPECT_EQ(s->r.bit_offset, 3);
  // The reader takes 24 bits from address $41, lowest byte first: $3C, $F0, $0F make $0FF03C.
  // Shifted by 3 that is $1FE07, so the low port shows $07.
  EXPECT_EQ(sa1_bus_read(s, 0x230C), (uint8_t)(0x0FF03C >> 3));
  sa1_bus_read(s, 0x230D);
  EXPECT_EQ(s->r.bit_offset, 3) << "fixed mode does not step on a read";

  // 2-bit bitmap: pixel 5 is bits 2-3 of byte 1, and nothing else changes.
  chip.sa1(0x2227, 0x80);  // CBWE: the SA-1's writes pass the protection
  chip.sa1(0x223F, 0x80);
  chip.bwram[0] = 0x5A, chip.bwram[1] = 0xFF, chip.bwram[2] = 0x5A;
  // Four pixels share a byte, so pixel 5 is the second pixel of byte 1. Writing 2 turns %11111111
  // into %11111011, which is $FB.
  chip.sa1(0x600005, 0x02);
  EXPECT_EQ(chip.bwram[1], 0xFB);
  EXPECT_EQ(chip.bwram[0], 0x5A);
  EXPECT_EQ(chip.bwram[2], 0x5A);
  EXPECT_EQ(sa1_bus_read(s, 0x600005), 0x02);
  // 4-bit bitmap through the $6000 window with BMAP's bitmap bit.
  chip.sa1(0x223F, 0x00);
  chip.sa1(0x2225, 0x80);
  // Two pixels share a byte in 4-bit mode, so pixel 3 is the high half of byte 1: $FB becomes $CB.
  // Pixel 2, read below, is the untouched low half.
  chip.sa1(0x6003, 0x0C);
  EXPECT_EQ(chip.bwram[1], 0xCB);
  EXPECT_EQ(sa1_bus_read(s, 0x6002), 0x0B);
}

// HCNT counts in steps of 4 master cycles, so 100 matches at cycle 400. A normal line has 1364
// cycles and a frame 262 lines. VCNT 0 is tested a full frame after the start, where the line
// counter wraps back to 0.
TEST(Sa1Timer, FlagConditions) {
  struct Case {
    const char *name;
    uint8_t tmc;
    uint16_t hcnt, vcnt;
    uint64_t run;     // master cycles from H = V = 0 (even: a held SA-1 steps by 2)
    uint8_t flagged;  // expected timer flag afterwards
  } cases[] = {
      {"H only, just short", 0x01, 100, 0, 398, 0},
      {"H only, at HCNT x 4", 0x01, 100, 0, 400, 1},
      {"H and V, wrong line", 0x03, 100, 2, 1364 + 400, 0},
      {"H and V, on line 2", 0x03, 100, 2, 2 * 1364 + 400, 1},
      {"V only, line start", 0x02, 0, 3, 3 * 1364, 1},
      {"V only, just short", 0x02, 0, 3, 3 * 1364 - 2, 0},
      {"linear lines are 2048", 0x83, 0, 1, 2048, 1},
      {"H/V frame wraps to line 0", 0x02, 0, 0, 262ull * 1364, 1},
      {"disabled", 0x00, 0, 0, 10000000, 0},
  };
  for (const Case &c : cases) {
    Chip chip;
    Sa1 *s = chip.s;
    // The whole setup is written at position 0, before the clock moves, so the run length alone
    // decides whether the match is reached.
    chip.sa1(0x2210, c.tmc);
    chip.sa1(0x2212, (uint8_t)c.hcnt), chip.sa1(0x2213, (uint8_t)(c.hcnt >> 8));
    chip.sa1(0x2214, (uint8_t)c.vcnt), chip.sa1(0x2215, (uint8_t)(c.vcnt >> 8));
    sa1_run_to(s, c.run);  // held in reset: the timer still runs, 2 cycles a step
    EXPECT_EQ(s->r.flag_timer, c.flagged) << c.name;
  }
  Chip chip;
  // Five frames, seven lines and ten cycles. Anything lost or gained at a wrap would add up over
  // the five frames and show in the counters.
  sa1_run_to(chip.s, 262ull * 1364 * 5 + 1364 * 7 + 10);
  EXPECT_EQ(chip.s->v, 7);
  EXPECT_EQ(chip.s->h, 10u);
}

// Saves in the middle of the program, runs to the end, loads, and runs to the end again. Both runs
// start from one state, so they must agree in every byte and in timing.
TEST(Sa1State, SavedWhileBothRunLoadsAndContinuesTheSame) {
  std::vector<uint8_t> rom = sa1_read_program();
  ASSERT_EQ(rom.size(), 0x8000u) << "the test program was not built";
  Sa1Machine m;
  testing::internal::CaptureStdout();
  bool started = m.start(rom);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started);
  // Far enough for both processors to be at work, as the next two checks confirm. A state saved
  // before the SA-1 started would prove much less.
  for (int i = 0; i < 1500; i++) m.step();
  ASSERT_EQ(m.sa1()->r.reset, 0);
  ASSERT_GT(m.sa1()->insns, 100u);

  std::vector<uint8_t> image(4u << 20);
  MemStateStream save;
  mem_state_stream_init_save(&save, image.data(), image.size());
  snes_serialize(m.snes, &save.base);
  ASSERT_FALSE(save.overflow);
  // Cut to the bytes really written, so that the load can be required to consume the image
  // exactly.
  image.resize(save.pos);
  // The main CPU's registers and the master clock are kept by hand beside the image and put back
  // after the load, so that both runs resume at the same instruction and time.
  Cpu main_cpu = *m.cpu;
  uint64_t clock = g_cpu.master_clock;

  struct Outcome {
    std::vector<uint8_t> wram, bwram, iram;
    uint64_t insns, position;
    uint16_t sa1_pc;
  };
  // Runs the machine to its end and copies what it left, since the second run overwrites the same
  // memories.
  auto finish = [&]() {
    m.run_until_done(3000000);
    Outcome o;
    o.wram.assign(g_test_wram, g_test_wram + 0x2000);
    o.bwram.assign(m.snes->cart->sram, m.snes->cart->sram + m.snes->cart->sram_size);
    o.iram.assign(m.sa1()->iram, m.sa1()->iram + 2048);
    o.insns = m.sa1()->insns;
    o.position = m.sa1()->position;
    o.sa1_pc = m.sa1()->cpu->pc;
    return o;
  };
  Outcome first = finish();
  // Two runs that fail in the same way would also compare equal, so the first must have succeeded.
  ASSERT_EQ(g_test_wram[0x0F00], 0xA5) << "the program failed on its first run";

  MemStateStream load;
  mem_state_stream_init_load(&load, image.data(), image.size());
  snes_serialize(m.snes, &load.base);
  ASSERT_FALSE(load.overflow);
  ASSERT_EQ(load.pos, image.size());
  *m.cpu = main_cpu;
  g_cpu.master_clock = g_cpu.block_clock = clock;
  // The finish marker must be 0 again. If it were still $A5, the results of the first run could be
  // taken for those of the second.
  ASSERT_EQ(g_test_wram[0x0F00], 0) << "work RAM did not come back";
  Outcome second = finish();
  EXPECT_EQ(g_test_wram[0x0F00], 0xA5);
  // Equal instruction counts and positions catch a drift in timing that happens to leave the same
  // bytes in memory.
  EXPECT_EQ(first.insns, second.insns);
  EXPECT_EQ(first.position, second.position);
  EXPECT_EQ(first.sa1_pc, second.sa1_pc);
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not the contents of
  // both memories.
  EXPECT_TRUE(first.wram == second.wram) << "work RAM differs";
  EXPECT_TRUE(first.bwram == second.bwram) << "BW-RAM differs";
  EXPECT_TRUE(first.iram == second.iram) << "I-RAM differs";
}

TEST(Sa1State, LoadedValuesAreBounded) {
  Chip chip;
  // With every byte $FF, each field arrives at its largest value, far outside the range the chip
  // itself would produce.
  std::vector<uint8_t> block(28 + 2210, 0xFF);  // the Cpu, then the chip
  MemStateStream load;
  mem_state_stream_init_load(&load, block.data(), block.size());
  sa1_serialize(chip.s, &load.base);
  EXPECT_EQ(load.pos, block.size()) << "block size";
  Sa1 *s = chip.s;
  EXPECT_LE(s->r.bwpa, 15);
  EXPECT_LE(s->r.virtual_width, 5);
  EXPECT_LE(s->r.color_depth, 2);
  EXPECT_LE(s->r.vbd_count, 16);
  EXPECT_LE(s->type2_row, 15);
  // Every window still answers inside its memories (the sanitizer tree
  // watches the indexes).
  for (uint32_t bank : {0x00u, 0x40u, 0x4Fu, 0x5Fu, 0x60u, 0x6Fu, 0xC0u, 0xFFu})
    for (uint32_t a : {0x0000u, 0x3000u, 0x6000u, 0x7FFFu, 0x8000u, 0xFFFFu}) {
      // The values do not matter here. With the bank and address registers loaded as all ones,
      // each access has to wrap or clip its index to stay inside the arrays.
      sa1_bus_read(s, bank << 16 | a);
      sa1_bus_write(s, bank << 16 | a, 0);
      sa1_read(s, (uint8_t)bank, (uint16_t)a, 0);
    }
  // The bit reader's address was loaded as all ones too, so these reads and the step between them
  // start from the far end of its range.
  sa1_bus_read(s, 0x230C);
  sa1_bus_read(s, 0x230D);
  sa1_bus_write(s, 0x224F, 0);
  s->r.sbwe = 0;
  sa1_type1_read(s, 0);
}

// A crafted image whose flag bytes hold 2 (the SA-1's CPU flags and requests,
// and the chip's own flag registers) loads as a saved chip would: each flag
// counts as set, and P and the status port carry no stray bits.
TEST(Sa1State, LoadedFlagsAreSingleBits) {
  Chip chip;
  Sa1 *s = chip.s;
  std::vector<uint8_t> block(28 + 2210, 0);
  MemStateStream save;
  mem_state_stream_init_save(&save, block.data(), block.size());
  // A real save is used as the base, so every byte that is not patched below holds a valid value.
  sa1_serialize(s, &save.base);
  ASSERT_EQ(save.pos, block.size());
  for (size_t i = 14; i < 28; i++) block[i] = 2;  // c z v n i d x m e, irq nmi waiting stopped log_brk
  // Relies on the register struct directly following the 28 bytes of the Cpu in the image. Adding
  // a field before either part moves these offsets.
  for (size_t i = 28; i < 28 + sizeof(Sa1Regs); i++) block[i] = 2;
  MemStateStream load;
  mem_state_stream_init_load(&load, block.data(), block.size());
  sa1_serialize(s, &load.base);
  ASSERT_FALSE(load.overflow);
  const Cpu *c = s->cpu;
  for (uint8_t flag : {c->flag_c, c->flag_z, c->flag_v, c->flag_n, c->flag_i, c->flag_d, c->flag_x, c->flag_m,
                       c->flag_e, c->irq_request, c->nmi_request, c->waiting, c->stopped})
    EXPECT_EQ(flag, 1);
  // Each flag is shifted to its own bit of P, so a 2 that was not reduced to 1 would land in the
  // neighbouring bit.
  EXPECT_EQ(cpu_get_p(c), 0xFF) << "the P a PHP would push";
  const Sa1Regs &r = s->r;
  for (uint8_t flag : {r.irq_to_sa1, r.wait, r.reset, r.nmi_to_sa1, r.scpu_irq_enable, r.scpu_cdma_irq_enable,
                       r.irq_to_scpu, r.siv_select, r.snv_select, r.sa1_irq_enable, r.timer_irq_enable,
                       r.dma_irq_enable, r.nmi_enable, r.timer_linear, r.timer_v_enable, r.timer_h_enable,
                       r.block_mapped[0], r.block_mapped[3], r.bmap_bitmap, r.sbwe, r.cbwe, r.dma_enable,
                       r.dma_priority, r.conv_enable, r.conv_type1, r.dest_bwram, r.conv_end, r.bitmap_2bpp,
                       r.mcnt_cumulative, r.mcnt_divide, r.overflow, r.vbd_auto, r.flag_irq_to_scpu, r.flag_cdma,
                       r.flag_sa1_irq, r.flag_timer, r.flag_dma, r.flag_nmi, r.nmi_line})
    EXPECT_EQ(flag, 1);
  // CFR: the four interrupt flags over the S-CPU's message (2).
  EXPECT_EQ(sa1_bus_read(s, 0x2301), 0xF2);
  // SFR on the S-CPU's side: its flags and selects over the SA-1's message (2).
  EXPECT_EQ(sa1_read(s, 0x00, 0x2300, 0), 0xF2);
}

// Callers may pass a null chip without checking first. Reads hand back the open-bus value they
// were given, and the calls at the end have no result to check: returning at all is the test.
TEST(Sa1Null, AbsentChipAnswersNothing) {
  EXPECT_EQ(sa1_read(nullptr, 0, 0x2300, 0x3C), 0x3C);
  EXPECT_FALSE(sa1_irq_pending(nullptr));
  EXPECT_EQ(sa1_direct_pointer(nullptr, 0, 0x8000), nullptr);
  sa1_write(nullptr, 0, 0x2200, 0);
  sa1_run_to(nullptr, 100);
  sa1_reset(nullptr);
  sa1_set_scpu_address(nullptr, 0);
}

}  // namespace
