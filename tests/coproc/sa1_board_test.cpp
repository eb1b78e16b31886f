// SA-1 details a real cartridge relies on: BW-RAM write protection lifted by
// either processor's enable, the bit reader's BW-RAM window, the main CPU's
// view of $230E and of banks $50-$7D, the cumulative sum's overflow out of its
// 40 bits, and the save block's bounds (wait cycles, the clock position
// against the image's own clock, the position anchored on load).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coproc/sa1.h"
#include "core/cpu/cpu.h"
#include "core/snes/state_stream.h"

namespace {

// A chip over its own ROM (every byte tells its offset) and 64 KiB of BW-RAM.
struct Chip {
  std::vector<uint8_t> rom, bwram;
  Sa1 *s;
  Chip() : rom(1u << 20), bwram(0x10000) {
    for (size_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)(i ^ (i >> 8) ^ (i >> 16) * 7);
    s = sa1_new(rom.data(), (int32_t)rom.size(), bwram.data(), (int32_t)bwram.size());
  }
  ~Chip() { sa1_free(s); }
  void scpu(uint16_t a, uint8_t v) { sa1_write(s, 0x00, a, v); }
  void sa1(uint32_t a, uint8_t v) { sa1_bus_write(s, a, v); }
};

// BWPA 0 protects BW-RAM offsets $0000-$00FF. Either processor's enable
// lifts it for the writes of both: with only one side enabled, both sides
// write.
TEST(Sa1Board, WriteProtectionIsLiftedByEitherEnable) {
  enum Writer { kScpuWindow, kScpuLinear, kSa1Window, kSa1Linear, kSa1Bitmap, kSa1Dma };
  struct Case {
    const char *name;
    Writer writer;
    bool sbwe, cbwe;
    bool written;
  } cases[] = {
      {"main CPU, $6000 window, no enable", kScpuWindow, false, false, false},
      {"main CPU, $6000 window, SBWE", kScpuWindow, true, false, true},
      {"main CPU, $6000 window, CBWE only", kScpuWindow, false, true, true},
      {"main CPU, bank $40, no enable", kScpuLinear, false, false, false},
      {"main CPU, bank $40, SBWE", kScpuLinear, true, false, true},
      {"main CPU, bank $40, CBWE only", kScpuLinear, false, true, true},
      {"SA-1, $6000 window, no enable", kSa1Window, false, false, false},
      {"SA-1, $6000 window, CBWE", kSa1Window, false, true, true},
      {"SA-1, $6000 window, SBWE only", kSa1Window, true, false, true},
      {"SA-1, bank $40, no enable", kSa1Linear, false, false, false},
      {"SA-1, bank $40, CBWE", kSa1Linear, false, true, true},
      {"SA-1, bank $40, SBWE only", kSa1Linear, true, false, true},
      {"SA-1 bitmap, no enable", kSa1Bitmap, false, false, false},
      {"SA-1 bitmap, CBWE", kSa1Bitmap, false, true, true},
      {"SA-1 bitmap, SBWE only", kSa1Bitmap, true, false, true},
      {"SA-1 DMA, no enable", kSa1Dma, false, false, false},
      {"SA-1 DMA, CBWE", kSa1Dma, false, true, true},
      {"SA-1 DMA, SBWE only", kSa1Dma, true, false, true},
      {"main CPU, both enables", kScpuLinear, true, true, true},
      {"SA-1, both enables", kSa1Linear, true, true, true},
  };
  for (const Case &k : cases) {
    Chip chip;
    Sa1 *s = chip.s;
    chip.scpu(0x2228, 0x00);  // BWPA 0
    chip.scpu(0x2226, k.sbwe ? 0x80 : 0x00);
    chip.sa1(0x2227, k.cbwe ? 0x80 : 0x00);
    chip.scpu(0x2229, 0xFF), chip.sa1(0x222A, 0xFF);
    const uint32_t offset = 0x0042;
    switch (k.writer) {
      case kScpuWindow: sa1_write(s, 0x00, (uint16_t)(0x6000 + offset), 0x5A); break;
      case kScpuLinear: sa1_write(s, 0x40, (uint16_t)offset, 0x5A); break;
      case kSa1Window: chip.sa1(0x006000 + offset, 0x5A); break;
      case kSa1Linear: chip.sa1(0x400000 + offset, 0x5A); break;
      case kSa1Bitmap: chip.sa1(0x600000 + offset * 2, 0x0A); break;  // 4-bit pixel, low nibble of the byte
      case kSa1Dma:
        s->iram[0x10] = 0x5A;
        chip.sa1(0x2230, 0x86);  // enable, I-RAM to BW-RAM
        chip.sa1(0x2232, 0x10), chip.sa1(0x2233, 0x00), chip.sa1(0x2234, 0x00);
        chip.sa1(0x2238, 0x01), chip.sa1(0x2239, 0x00);
        chip.sa1(0x2235, (uint8_t)offset), chip.sa1(0x2236, 0x00), chip.sa1(0x2237, 0x00);
        break;
    }
    EXPECT_EQ(chip.bwram[offset], k.written ? (k.writer == kSa1Bitmap ? 0x0A : 0x5A) : 0x00) << k.name;
    // Outside the protected area every write lands.
    chip.bwram[0x100] = 0;
    if (k.writer <= kScpuLinear) sa1_write(s, 0x40, 0x0100, 0x77);
    else chip.sa1(0x400100, 0x77);
    EXPECT_EQ(chip.bwram[0x100], 0x77) << k.name << ": unprotected offset";
  }
}

// The bit reader's $6000-$7FFF is the SA-1's own window: BMAP's 8 KiB block
// (or its bitmap view), whatever the main CPU's BMAPS shows.
TEST(Sa1Board, BitReaderReadsThroughTheSa1Window) {
  struct Case {
    const char *name;
    uint8_t bmaps, bmap;  // $2224, $2225
    uint32_t vda;
    uint32_t first_byte;  // BW-RAM offset of the first byte read
    bool bitmap;
  } cases[] = {
      {"BMAP 2, BMAPS 1", 0x01, 0x02, 0x006010, 0x4010, false},
      {"BMAP 0, BMAPS 3", 0x03, 0x00, 0x007FF0, 0x1FF0, false},
      {"BMAP 5 in bank $80", 0x00, 0x05, 0x806000, 0xA000, false},
      {"bank $40 is linear", 0x01, 0x02, 0x401234, 0x1234, false},
      {"BMAP bitmap view", 0x01, 0x81, 0x006020, 0x1010, true},  // 4-bit pixels of block 1: pixel $2020
  };
  for (const Case &k : cases) {
    Chip chip;
    for (size_t i = 0; i < chip.bwram.size(); i++) chip.bwram[i] = (uint8_t)(i * 7 + (i >> 8) * 13);
    chip.scpu(0x2224, k.bmaps);
    chip.sa1(0x2225, k.bmap);
    chip.sa1(0x2258, 0x00);  // fixed mode, 16 bits (advances by 16 at once)
    chip.sa1(0x2259, (uint8_t)k.vda), chip.sa1(0x225A, (uint8_t)(k.vda >> 8)), chip.sa1(0x225B, (uint8_t)(k.vda >> 16));
    uint8_t want_lo, want_hi;
    if (k.bitmap) {  // pixel p is nibble (p & 1) of byte p / 2
      const uint32_t pixel = 0x2000 + (k.vda & 0x1FFF);
      want_lo = (uint8_t)(chip.bwram[pixel / 2] & 15);
      want_hi = (uint8_t)(chip.bwram[(pixel + 1) / 2] >> 4);
    } else {
      want_lo = chip.bwram[k.first_byte];
      want_hi = chip.bwram[k.first_byte + 1];
    }
    EXPECT_EQ(sa1_bus_read(chip.s, 0x230C), want_lo) << k.name;
    EXPECT_EQ(sa1_bus_read(chip.s, 0x230D), want_hi) << k.name;
  }
}

// The main CPU's side: $230E gives the version, the other registers but SFR
// the open-bus value; banks $50-$7D hold nothing (no ROM, no pointer).
TEST(Sa1Board, MainCpuVersionAndUnmappedBanks) {
  Chip chip;
  Sa1 *s = chip.s;
  struct Case {
    const char *name;
    uint8_t bank;
    uint16_t address;
    bool open_bus;
  } cases[] = {
      {"$230E version", 0x00, 0x230E, false}, {"$230E in bank $80", 0x80, 0x230E, false},
      {"$230F", 0x00, 0x230F, true},          {"$2301", 0x00, 0x2301, true},
      {"bank $50 $8000", 0x50, 0x8000, true}, {"bank $5F $FFFF", 0x5F, 0xFFFF, true},
      {"bank $60 $8000", 0x60, 0x8000, true}, {"bank $7D $C000", 0x7D, 0xC000, true},
      {"bank $70 $0000", 0x70, 0x0000, true}, {"bank $C0 is ROM", 0xC0, 0x8000, false},
      {"bank $4F is BW-RAM", 0x4F, 0x0010, false},
  };
  for (const Case &k : cases) {
    const uint8_t a = sa1_read(s, k.bank, k.address, 0x3C), b = sa1_read(s, k.bank, k.address, 0xC3);
    if (k.open_bus) {
      EXPECT_EQ(a, 0x3C) << k.name;
      EXPECT_EQ(b, 0xC3) << k.name;
      EXPECT_EQ(sa1_direct_pointer(s, k.bank, k.address), nullptr) << k.name;
    } else {
      EXPECT_EQ(a, b) << k.name << ": not the open bus";
    }
  }
  EXPECT_EQ(sa1_read(s, 0x00, 0x230E, 0x00), 0x23) << "the chip's version";
  EXPECT_EQ(sa1_bus_read(s, 0x00230E), 0xFF) << "the SA-1 itself reads $FF there";
  sa1_write(s, 0x50, 0x8000, 0x12);  // nothing to write, nothing breaks
}

// The cumulative sum keeps 40 bits; the overflow flag tells a carry out of
// them (any bit above bit 39 of the sum), not bit 39 itself.
TEST(Sa1Board, CumulativeSumOverflowIsBeyondBit39) {
  struct Step {
    int16_t a, b;
    int repeat;
    uint64_t mr;
    uint8_t overflow;
  };
  struct Case {
    const char *name;
    std::vector<Step> steps;
  } cases[] = {
      {"0 - 1 wraps below zero", {{-1, 1, 1, 0xFFFFFFFFFFull, 1}}},
      {"then + 1 carries out of 40 bits (bit 39 clear)", {{-1, 1, 1, 0xFFFFFFFFFFull, 1}, {1, 1, 1, 0, 1}}},
      {"then - 1 stays inside (bit 39 set)", {{-1, 1, 1, 0xFFFFFFFFFFull, 1}, {-1, 1, 1, 0xFFFFFFFFFEull, 0}}},
      {"2^30 × 512 = 2^39: bit 39, no carry", {{-32768, -32768, 512, 1ull << 39, 0}}},
      {"2^30 × 1024 = 2^40: carry", {{-32768, -32768, 1024, 0, 1}}},
      {"2^39 - 1 + 1", {{-32768, -32768, 511, (1ull << 39) - (1ull << 30), 0}, {0x7FFF, 0x7FFF, 1, (1ull << 39) - (1ull << 30) + 0x3FFF0001ull, 0}}},
      {"small positive sum", {{300, 2, 1, 600, 0}, {-100, 2, 1, 400, 0}}},
  };
  for (const Case &k : cases) {
    Chip chip;
    chip.sa1(0x2250, 0x02);  // cumulative, MR cleared
    int n = 0;
    for (const Step &st : k.steps) {
      for (int i = 0; i < st.repeat; i++) {
        chip.sa1(0x2251, (uint8_t)st.a), chip.sa1(0x2252, (uint8_t)((uint16_t)st.a >> 8));
        chip.sa1(0x2253, (uint8_t)st.b), chip.sa1(0x2254, (uint8_t)((uint16_t)st.b >> 8));
      }
      EXPECT_EQ(chip.s->r.mr, st.mr) << k.name << ", step " << n;
      EXPECT_EQ(sa1_bus_read(chip.s, 0x230B), st.overflow ? 0x80 : 0x00) << k.name << ", step " << n;
      n++;
    }
  }
}

// ---- the save block

constexpr size_t kCpuBytes = 28;
constexpr size_t kPositionAt = kCpuBytes + sizeof(Sa1Regs) + 2048;
constexpr size_t kWaitAt = kPositionAt + 8 + 8 + 4 + 2 + 4;

std::vector<uint8_t> save_block(Sa1 *s) {
  std::vector<uint8_t> bytes(8192);
  MemStateStream m;
  mem_state_stream_init_save(&m, bytes.data(), bytes.size());
  sa1_serialize(s, &m.base);
  bytes.resize(m.pos);
  return bytes;
}

void put_le(std::vector<uint8_t> &b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

// Loads `block` into the chip; the stream's error byte afterwards.
uint8_t load_block(Sa1 *s, const std::vector<uint8_t> &block, std::string *err) {
  MemStateStream m;
  mem_state_stream_init_load(&m, block.data(), block.size());
  testing::internal::CaptureStderr();
  sa1_serialize(s, &m.base);
  *err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.pos, block.size()) << "the block is passed over whole";
  return m.base.error;
}

TEST(Sa1Board, LoadedWaitIsBoundedByOneDmaCharge) {
  struct Case {
    uint32_t wait;
    bool refused;
  } cases[] = {{0, false}, {2 * 65536, false}, {kSa1WaitMax, false}, {kSa1WaitMax + 1, true}, {0xFFFFFFFFu, true}};
  for (const Case &k : cases) {
    Chip source;
    std::vector<uint8_t> block = save_block(source.s);
    put_le(block, kWaitAt, k.wait, 4);
    Chip chip;
    chip.scpu(0x2224, 0x05);
    chip.s->cpu->pc = 0x1234;
    std::vector<uint8_t> before = save_block(chip.s);
    std::string err;
    uint8_t error = load_block(chip.s, block, &err);
    EXPECT_EQ(error, k.refused ? 1 : 0) << k.wait << ": " << err;
    if (k.refused) {
      EXPECT_NE(err.find("[sa1] state refused"), std::string::npos) << err;
      EXPECT_NE(err.find("wait cycles"), std::string::npos) << err;
      EXPECT_EQ(save_block(chip.s), before) << k.wait << ": the chip changed";
    } else {
      EXPECT_EQ(chip.s->wait, k.wait);
    }
  }
  // The model itself never leaves more: DMAs the main CPU starts one after
  // another between two SA-1 instructions.
  Chip chip;
  chip.sa1(0x2230, 0x82);  // I-RAM to I-RAM
  for (int i = 0; i < 4; i++) {
    chip.scpu(0x2235, 0x00);
    chip.scpu(0x2236, 0x00);
  }
  EXPECT_LE(chip.s->wait, kSa1WaitMax);
}

// The stored position against the image's clock: within the chip's lead and
// lag it fits, beyond either the image is refused with the distance named.
TEST(Sa1Board, StoredPositionMustLieNearTheImageClock) {
  const uint64_t clock = 5000000000ull;
  struct Case {
    const char *name;
    uint64_t position, image_clock;
    const char *fault;  // null: fits
  } cases[] = {
      {"at the clock", clock, clock, nullptr},
      {"one instruction with a DMA ahead", clock + kSa1PositionLead, clock, nullptr},
      {"beyond the lead", clock + kSa1PositionLead + 1, clock, "ahead"},
      {"a second behind", clock - kSa1PositionLag, clock, nullptr},
      {"beyond the lag", clock - kSa1PositionLag - 1, clock, "behind"},
      {"position 0, clock near 2^62", 0, 1ull << 62, "behind"},
      {"position near 2^64, clock 0", ~0ull, 0, "ahead"},
  };
  for (const Case &k : cases) {
    Chip source;
    std::vector<uint8_t> block = save_block(source.s);
    put_le(block, kPositionAt, k.position, 8);
    Chip chip;
    std::string err;
    EXPECT_EQ(load_block(chip.s, block, &err), 0) << k.name << ": " << err;
    testing::internal::CaptureStderr();
    bool fits = sa1_state_clock_fits(chip.s, k.image_clock);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fits, k.fault == nullptr) << k.name << ": " << err;
    if (k.fault) {
      EXPECT_NE(err.find("[sa1] state refused: clock position"), std::string::npos) << k.name << ": " << err;
      EXPECT_NE(err.find(k.fault), std::string::npos) << k.name << ": " << err;
    }
    EXPECT_TRUE(sa1_state_clock_fits(chip.s, 0)) << k.name << ": checked once per walked image";
  }
}

// After a load the position is anchored: one the chip could hold stays, any
// other (an image without its clock, or a clock far away) takes the live
// time, so the first catch-up neither runs the gap nor stands still.
TEST(Sa1Board, LoadedPositionIsAnchoredAtTheFirstCatchUp) {
  struct Case {
    const char *name;
    uint64_t position, live;
    uint64_t after;  // position once caught up (a held SA-1 steps 2 at a time)
  } cases[] = {
      {"a little behind: runs the little it owes", 1000000, 1000100, 1000100},
      {"just ahead: waits for the clock", 1000100, 1000000, 1000100},
      {"60 s behind", 1000, 1000 + 60ull * 21477272, 1000 + 60ull * 21477272},
      {"far ahead of the live clock", 1ull << 62, 5000, 5000},
      {"position 0, clock near 2^62", 0, (1ull << 62) + 2, (1ull << 62) + 2},
  };
  for (const Case &k : cases) {
    Chip source;
    std::vector<uint8_t> block = save_block(source.s);
    put_le(block, kPositionAt, k.position, 8);
    Chip chip;
    // A running SA-1 looping on a branch to itself.
    chip.rom[0x100] = 0x80, chip.rom[0x101] = 0xFE;
    chip.scpu(0x2203, 0x00), chip.scpu(0x2204, 0x81), chip.scpu(0x2200, 0x00);
    std::vector<uint8_t> running = save_block(chip.s);
    std::memcpy(block.data(), running.data(), kPositionAt);  // its registers, the crafted position
    std::string err;
    ASSERT_EQ(load_block(chip.s, block, &err), 0) << k.name << ": " << err;
    const uint64_t insns = chip.s->insns;
    sa1_run_to(chip.s, k.live);
    EXPECT_GE(chip.s->position, k.after) << k.name;
    EXPECT_LT(chip.s->position, k.after + 16) << k.name;
    EXPECT_LT(chip.s->insns - insns, 1000000u) << k.name << ": ran the gap";
  }
}

}  // namespace
