// S-DD1: an encoder for its compression (the inverse of the decoder, built
// from the same context model) checks that encoding then decoding returns
// the data exactly; then the registers, the memory controller, DMA through
// the chip on a cartridge, read-time streams, battery RAM and the state block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "coproc/coproc.h"
#include "coproc/sdd1.h"
#include "core/cart/coproc_hooks.h"
#include "tests/core/test_machine.h"

namespace {

// ---- the encoder

class Sdd1Encoder {
 public:
  // Compresses `data` with the header's bitplane type ($00, $40, $80, $C0) and
  // context mode ($00-$30); the result decodes to `data` for its length.
  static std::vector<uint8_t> encode(uint8_t type, uint8_t mode, const std::vector<uint8_t> &data) {
    Sdd1Encoder e(type, mode);
    // Type $C0 stores one pixel per byte, so its bits go in byte by byte, bit 0 first. The other
    // types interleave two bytes: bit 7 of the first, bit 7 of the second, then bit 6 of each,
    // down to bit 0. This order must match the bitplane steps in bit().
    if (type == 0xC0) {
      for (uint8_t b : data)
        for (int i = 0; i < 8; i++) e.bit((b >> i) & 1);
    } else {
      for (size_t i = 0; i < data.size(); i += 2) {
        // These types work in byte pairs, so an odd last byte is paired with a 0. For 777 bytes of
        // data the stream codes 778, and the caller's length drops the extra one.
        uint8_t first = data[i], second = i + 1 < data.size() ? data[i + 1] : 0;
        for (int m = 7; m >= 0; m--) {
          e.bit((first >> m) & 1);
          e.bit((second >> m) & 1);
        }
      }
    }
    return e.finish();
  }

 private:
  // One row of the adaptive model. A context in this state codes runs of at most 1 << code MPS,
  // then moves to state mps after a full run or to state lps after a run cut short.
  struct Evolution {
    uint8_t code, mps, lps;
  };
  // Every context starts in state 0. Full runs from there go through 25 to 32, where the code
  // rises by one at each step, so eight of them reach code 7. An LPS on that path drops the
  // context into states 1-24, where the code changes more slowly. State 24 stays where it is on
  // full runs.
  static constexpr Evolution kEvolution[33] = {
      {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},   {1, 8, 6},
      {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12}, {3, 15, 13}, {3, 16, 14},
      {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19}, {6, 22, 20}, {6, 23, 21}, {7, 24, 22},
      {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},  {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18},
      {7, 24, 22},
  };
  // The run being counted for one code number. Contexts whose states share a code also share the
  // run, so bits from different contexts can add to the same count.
  struct Run {
    bool active = false;
    size_t slot = 0;
    unsigned mps = 0;
  };

  uint8_t type_, mode_;
  // The bitplane of the latest bit; bit() steps it before using it.
  uint8_t plane_;
  // Bits coded so far, modulo 65536. Only the low seven bits are ever looked at, so the wrap does
  // no harm.
  uint16_t bit_number_ = 0;
  // Earlier bits of each bitplane, the newest in bit 0; the context is picked from them.
  uint16_t previous_[8] = {};
  uint8_t state_[32] = {}, mps_[32] = {};
  Run run_[8];
  std::vector<std::vector<int>> codewords_;  // in the order the decoder reads them

  Sdd1Encoder(uint8_t type, uint8_t mode) : type_(type), mode_(mode) {
    uint8_t header = type | mode;
    // The start value is chosen so that the step taken before the first bit lands on bitplane 0.
    // Type $40: 7 ^ 1 = 6, then (6 + 2) & 7 = 0. Type $80: 3 ^ 1 = 2, then 2 ^ 2 = 0. The mode is
    // at most $30, so it never moves the header into another type's range.
    plane_ = header < 0x40 ? 1 : header < 0x80 ? 7 : header < 0xC0 ? 3 : 0;
  }

  // The LPS codeword whose run is `count` MPS: 1, then k bits.
  static std::vector<int> lps_codeword(unsigned k, unsigned count) {
    // Searches the decoder's own run table instead of computing the inverse. With k = 2, indexes 4
    // to 7 give runs of 3, 1, 2 and 0, so a run of 1 is found at index 5, low bits 01, and the
    // codeword is 1, 0, 1.
    for (unsigned low = 0; low < (1u << k); low++) {
      unsigned index = (1u << k) | low;
      if (sdd1_run_count((uint8_t)index) == count) {
        std::vector<int> w = {1};
        for (int b = (int)k - 1; b >= 0; b--) w.push_back((low >> b) & 1);
        return w;
      }
    }
    // Reached only if the run table lacks a count below 1 << k. The failure is recorded and
    // encoding carries on with a dummy codeword, so the test reports it without crashing.
    ADD_FAILURE() << "no codeword for a run of " << count << " at code " << k;
    return {1};
  }

  // Codes one bit: step the bitplane, form the context from that plane's history, add the bit to
  // the run of the context's code, and update the context if the run ended. The decoder has to
  // repeat these steps in the same order, or the two models drift apart and all later bits are
  // wrong.
  void bit(int b) {
    switch (type_) {
      case 0x00: plane_ ^= 1; break;
      case 0x40:
        plane_ ^= 1;
        // Bits alternate between two planes for 128 bits, which is 16 bytes, and then move to the
        // next pair: 0/1, 2/3, 4/5, 6/7 and back to 0/1.
        if ((bit_number_ & 0x7F) == 0) plane_ = (uint8_t)((plane_ + 2) & 7);
        break;
      case 0x80:
        plane_ ^= 1;
        // The same 128-bit step as type $40 but with only two pairs, 0/1 and 2/3.
        if ((bit_number_ & 0x7F) == 0) plane_ ^= 2;
        break;
      default: plane_ = bit_number_ & 7; break;
    }
    uint16_t p = previous_[plane_];
    // The context number has five bits: bit 4 is the parity of the bitplane, the low four come
    // from its history as the mode selects. In mode $00 a history of $181 gives ($180 >> 5) | 1 =
    // $0D, or $1D on an odd plane.
    uint8_t x = (uint8_t)((plane_ & 1) << 4);
    switch (mode_) {
      case 0x00: x |= (uint8_t)(((p & 0x1C0) >> 5) | (p & 1)); break;
      case 0x10: x |= (uint8_t)(((p & 0x180) >> 5) | (p & 1)); break;
      case 0x20: x |= (uint8_t)(((p & 0xC0) >> 5) | (p & 1)); break;
      default: x |= (uint8_t)(((p & 0x180) >> 5) | (p & 3)); break;
    }
    uint8_t s = state_[x];
    unsigned k = kEvolution[s].code;
    bool lps = (uint8_t)b != mps_[x];
    Run &r = run_[k];
    // The decoder reads a codeword when it needs a new run, before it knows which contexts will
    // use it up. The place in the stream is therefore reserved when the run opens and filled in
    // when it ends. Appending codewords as runs finish would put them in the wrong order, since
    // runs of different codes overlap.
    if (!r.active) {
      r.active = true;
      r.slot = codewords_.size();
      r.mps = 0;
      codewords_.push_back({});
    }
    bool end_of_run = false;
    // The LPS itself ends the run and is part of the codeword, so r.mps counts just the MPS before
    // it and may be 0.
    if (lps) {
      codewords_[r.slot] = lps_codeword(k, r.mps);
      r.active = false;
      end_of_run = true;
    } else if (++r.mps == (1u << k)) {
      // A full run of 1 << k MPS costs a single 0 bit. With code 0 that is one bit for every MPS.
      codewords_[r.slot] = {0};
      r.active = false;
      end_of_run = true;
    }
    // A context changes state only when a run ends, and only the context of the bit that ended it
    // changes, even if others added to the run.
    if (end_of_run) {
      if (lps) {
        // In states 0 and 1 neither value is clearly the likelier, so an LPS also swaps which one
        // counts as the MPS. The test uses s, the state before the update.
        if (s < 2) mps_[x] ^= 1;
        state_[x] = kEvolution[s].lps;
      } else {
        state_[x] = kEvolution[s].mps;
      }
    }
    previous_[plane_] = (uint16_t)(p << 1 | b);
    bit_number_++;
  }

  std::vector<uint8_t> finish() {
    for (Run &r : run_)
      if (r.active) codewords_[r.slot] = {0};  // the decoder stops before the run ends
    // The header is only four bits: the top two bits of the type, then the two mode bits. Type $40
    // with mode $10 gives 0, 1, 0, 1. The first codeword follows at once in bit 3 of the same
    // byte.
    std::vector<int> bits = {(type_ >> 7) & 1, (type_ >> 6) & 1, (mode_ >> 5) & 1, (mode_ >> 4) & 1};
    for (const auto &w : codewords_) bits.insert(bits.end(), w.begin(), w.end());
    // Rounds up to whole bytes and leaves two zero bytes after the last codeword, so a decoder
    // reading slightly ahead meets zeros.
    std::vector<uint8_t> out((bits.size() + 7) / 8 + 2, 0);
    for (size_t i = 0; i < bits.size(); i++)
      if (bits[i]) out[i / 8] |= (uint8_t)(0x80 >> (i % 8));
    return out;
  }
};

// Decodes `length` bytes of `stream`, read straight from memory.
struct MemoryInput {
  // Borrowed: the vector must outlive the decoding.
  const std::vector<uint8_t> *bytes;
};

// Addresses are offsets into the vector. Reads past its end give 0, so a decoder that looks beyond
// a short stream gets a defined value.
uint8_t memory_input(Sdd1Decoder *d, uint32_t address) {
  const std::vector<uint8_t> &b = *static_cast<MemoryInput *>(d->context)->bytes;
  return address < b.size() ? b[address] : 0;
}

// With `out`, the decoder's final state is copied for the caller to inspect. Its context still
// points at the local `in`, so the copy is for reading fields and must not be used to decode
// further.
std::vector<uint8_t> decode(const std::vector<uint8_t> &stream, uint32_t length, Sdd1Decoder *out = nullptr) {
  MemoryInput in{&stream};
  Sdd1Decoder d{};
  d.input = memory_input;
  d.context = &in;
  d.output_length = length;
  sdd1_decoder_init(&d, 0);
  std::vector<uint8_t> buffer(length);
  sdd1_decompress(&d, buffer.data());
  if (out) *out = d;
  return buffer;
}

// The standard fixes the output of mt19937 for a given seed, so a failing case repeats exactly.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t &b : v) b = (uint8_t)rng();
  return v;
}

// 4-bpp tiles of a small picture: long runs, repeated rows, a few colours.
std::vector<uint8_t> tile_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) {
    // A 4-bpp tile is 32 bytes with two bytes to a row. In tile 0, row 0 is $FF, row 1 is $3C and
    // row 2 is $00; in tile 1 the (7 + row) % 5 test moves the first $FF row to row 3.
    size_t tile = i / 32, row = (i / 2) % 8;
    v[i] = (uint8_t)(((tile * 7 + row) % 5 == 0) ? 0xFF : (row & 1) ? 0x3C : 0x00);
  }
  return v;
}

std::vector<uint8_t> pattern(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

TEST(Sdd1Decoder, RunCountTable) {
  // An index is a leading 1 followed by k bits; the run is those bits reversed and inverted. Index
  // 9 is 1 001: reversed 100, inverted 011, so 3. Indexes 0 and 1 have no bits after the 1 and
  // give 0.
  const uint8_t first[] = {0, 0, 1, 0, 3, 1, 2, 0, 7, 3, 5, 1, 6, 2, 4, 0, 15, 7, 11, 3};
  for (unsigned i = 0; i < sizeof first; i++) EXPECT_EQ(sdd1_run_count((uint8_t)i), first[i]) << "entry " << i;
  const uint8_t from128[] = {127, 63, 95, 31, 111, 47, 79, 15};
  for (unsigned i = 0; i < 8; i++) EXPECT_EQ(sdd1_run_count((uint8_t)(128 + i)), from128[i]) << "entry " << 128 + i;
  EXPECT_EQ(sdd1_run_count(255), 0);
}

TEST(Sdd1Decoder, EncodeThenDecodeReturnsTheData) {
  struct Data {
    const char *name;
    std::vector<uint8_t> bytes;
  } data[] = {
      {"random", random_bytes(3000, 1)},
      {"random, odd length", random_bytes(777, 2)},
      {"tiles", tile_bytes(4096)},
      {"zeros", pattern(2048, 0x00)},
      {"ones", pattern(1024, 0xFF)},
      {"alternating", pattern(1500, 0x55)},
      {"one byte", {0xA7}},
      {"two bytes", {0x00, 0x81}},
  };
  const uint8_t types[] = {0x00, 0x40, 0x80, 0xC0};
  const uint8_t modes[] = {0x00, 0x10, 0x20, 0x30};
  for (const Data &k : data) {
    for (uint8_t type : types) {
      for (uint8_t mode : modes) {
        std::vector<uint8_t> stream = Sdd1Encoder::encode(type, mode, k.bytes);
        std::vector<uint8_t> back = decode(stream, (uint32_t)k.bytes.size());
        EXPECT_EQ(back, k.bytes) << k.name << ", type $" << std::hex << (int)type << ", mode $" << (int)mode;
        if (std::string(k.name) == "zeros") {
          // An encoder and decoder that wasted bits in the same way would still agree on the data.
          // Requiring 2048 zeros to fit in fewer than 128 bytes shows that the contexts really
          // move on to the long runs.
          EXPECT_LT(stream.size(), k.bytes.size() / 16) << k.name << " compresses, type $" << std::hex << (int)type;
        }
      }
    }
  }
}

TEST(Sdd1Decoder, HeaderAndFirstBits) {
  // $00 then all-zero codewords: every run an MPS run of zeros.
  Sdd1Decoder d;
  std::vector<uint8_t> zeros = decode({0x00, 0x00, 0x00, 0x00}, 1, &d);
  EXPECT_EQ(zeros[0], 0x00);
  EXPECT_EQ(d.bit_number, 16) << "a length of 1 with type $00 decodes a whole pair";
  // The first codeword bit set: code 0 gives an immediate LPS, in bitplane 0,
  // so bit 7 of the first byte; the context's state 0 swaps its MPS.
  std::vector<uint8_t> lps = decode({0x08, 0x00, 0x00, 0x00}, 2, &d);
  EXPECT_EQ(lps[0] & 0x80, 0x80);
  EXPECT_EQ(lps[1] & 0x80, 0x00) << "bitplane 1's first bit is an MPS";
  EXPECT_EQ(d.context_mps[0], 1) << "state 0 ended its run with an LPS";
  // Type $C0 walks bitplanes 0-7: one byte is 8 bits.
  decode({0xC0, 0x00, 0x00}, 1, &d);
  EXPECT_EQ(d.bit_number, 8);
  EXPECT_EQ(d.bitplane, 7);
}

// ---- on a cartridge

struct Sdd1Machine {
  Snes *snes;
  // The hooks must be in place before a cartridge is loaded, since the chip is attached during the
  // load.
  Sdd1Machine() {
    coproc_install_hooks();
    snes = test_machine();
  }
  // The cartridge is replaced while the hooks are still installed, and they are removed
  // afterwards. In the reverse order the S-DD1 cartridge would be unloaded without them.
  ~Sdd1Machine() {
    cart_load(snes->cart, kCartUnknown, nullptr, 0, 0);
    cart_set_coproc_hooks(nullptr);
  }
  // Valid only after a successful load of an S-DD1 image.
  Sdd1 *chip() { return snes->cart->sdd1; }
};

// A 1 MiB S-DD1 image (chipset $43, maker $33) with 8 KiB of battery RAM;
// `stream` lies at ROM offset $20000 ($C2:0000 through the controller).
std::vector<uint8_t> sdd1_image(const std::vector<uint8_t> &stream, uint32_t at = 0x20000) {
  HeaderSpec h;
  h.chipset = 0x43;
  h.maker = 0x33;
  // Both sizes are powers of two in KiB: 1 << 3 is 8 KiB of RAM, and 1 << $0A is 1024 KiB of ROM.
  h.ram_byte = 3;
  h.rom_byte = 0x0A;
  std::vector<uint8_t> img = make_image(0x100000, h);
  // The copy does not check its bounds, so `at` plus the stream must stay within the image. From
  // $20000 there is room for $E0000 bytes.
  std::copy(stream.begin(), stream.end(), img.begin() + at);
  return img;
}

// The loader's console output is captured and dropped to keep the test log readable. The machine
// is reset only after a successful load.
bool load(Snes *snes, const std::vector<uint8_t> &img) {
  testing::internal::CaptureStdout();
  bool ok = snes_load(snes, img.data(), img.size());
  testing::internal::GetCapturedStdout();
  if (ok) snes_reset(snes, true);
  return ok;
}

// Channel ch: A-bus to B-bus, mode 0, into $2180 (the work-RAM port at `wram`).
void dma_to_wram(Snes *m, int ch, uint32_t source, uint16_t size, uint32_t wram) {
  m->wram_port = wram;
  uint16_t base = (uint16_t)(0x4300 + 0x10 * ch);
  snes_write(m, base + 0, 0x00);
  snes_write(m, base + 1, 0x80);
  snes_write(m, base + 2, (uint8_t)source);
  snes_write(m, base + 3, (uint8_t)(source >> 8));
  snes_write(m, base + 4, (uint8_t)(source >> 16));
  snes_write(m, base + 5, (uint8_t)size);
  snes_write(m, base + 6, (uint8_t)(size >> 8));
  // Writing the channel's bit here starts the transfer. Callers look at the results straight
  // afterwards, so they rely on the whole DMA running within this write.
  snes_write(m, 0x420B, (uint8_t)(1 << ch));
}

TEST(Sdd1Cart, DmaDeliversDecompressedData) {
  struct Case {
    const char *name;
    uint8_t type, mode;
    std::vector<uint8_t> data;
    int channel;
    uint16_t size;  // 0: 65536
  } cases[] = {
      {"random, type $00", 0x00, 0x00, random_bytes(2048, 7), 0, 2048},
      {"tiles, type $40", 0x40, 0x10, tile_bytes(4096), 3, 4096},
      {"tiles, type $80", 0x80, 0x20, tile_bytes(1000), 5, 1000},
      {"mode 7 pixels, type $C0", 0xC0, 0x30, random_bytes(513, 8), 7, 513},
      {"65536 bytes from a size of 0", 0x00, 0x30, tile_bytes(65536), 1, 0},
  };
  for (const Case &k : cases) {
    Sdd1Machine m;
    std::vector<uint8_t> stream = Sdd1Encoder::encode(k.type, k.mode, k.data);
    ASSERT_LT(stream.size(), 0x80000u) << k.name;
    ASSERT_TRUE(load(m.snes, sdd1_image(stream))) << k.name;
    ASSERT_EQ(m.snes->cart->type, kCartSdd1) << k.name;
    ASSERT_NE(m.chip(), nullptr) << k.name;
    // A filler value, so bytes that the DMA failed to write don't pass for decoded zeros.
    std::fill(g_test_wram, g_test_wram + sizeof g_test_wram, 0xEE);
    uint8_t bit = (uint8_t)(1 << k.channel);
    // A channel decompresses only with its bit set in both $4800 and $4801.
    // ChannelNotEnabledReadsPlainRom covers a request without the enable.
    snes_write(m.snes, 0x004800, bit);
    snes_write(m.snes, 0x004801, bit);
    // The target is the upper 64 KiB of work RAM, which the 65536-byte case fills exactly.
    dma_to_wram(m.snes, k.channel, 0xC20000, k.size, 0x10000);
    std::vector<uint8_t> got(g_test_wram + 0x10000, g_test_wram + 0x10000 + k.data.size());
    EXPECT_EQ(got, k.data) << k.name;
    EXPECT_EQ(snes_read(m.snes, 0x004801), 0) << k.name << ": the finished channel's request bit is cleared";
    EXPECT_FALSE(sdd1_channel_armed(m.chip(), k.channel)) << k.name;
  }
}

TEST(Sdd1Cart, ChannelNotEnabledReadsPlainRom) {
  Sdd1Machine m;
  std::vector<uint8_t> raw = random_bytes(64, 9);
  ASSERT_TRUE(load(m.snes, sdd1_image(raw)));
  snes_write(m.snes, 0x004800, 0x00);
  snes_write(m.snes, 0x004801, 0x01);  // requested, but not enabled
  dma_to_wram(m.snes, 0, 0xC20000, 64, 0x100);
  EXPECT_EQ(std::vector<uint8_t>(g_test_wram + 0x100, g_test_wram + 0x140), raw);
  // The chip clears a request bit when a stream finishes. Here no stream began, so the bit stays.
  EXPECT_EQ(snes_read(m.snes, 0x004801), 0x01) << "nothing was armed";
}

TEST(Sdd1Cart, PlainReadsServeAStream) {
  Sdd1Machine m;
  std::vector<uint8_t> data = tile_bytes(96);
  ASSERT_TRUE(load(m.snes, sdd1_image(Sdd1Encoder::encode(0x00, 0x00, data), 0x28000)));
  // The game sets up channel 2 as for a DMA from $C2:8000, but reads the
  // bytes itself, always at the source address.
  snes_write(m.snes, 0x004322, 0x00), snes_write(m.snes, 0x004323, 0x80), snes_write(m.snes, 0x004324, 0xC2);
  // The byte count also bounds the stream: after 96 reads the chip must stop by itself.
  snes_write(m.snes, 0x004325, (uint8_t)data.size()), snes_write(m.snes, 0x004326, 0);
  snes_write(m.snes, 0x004800, 0x04);
  snes_write(m.snes, 0x004801, 0x04);
  std::vector<uint8_t> got;
  // The address never moves; each read has to return the next decoded byte.
  for (size_t i = 0; i < data.size(); i++) got.push_back(snes_read(m.snes, 0xC28000));
  EXPECT_EQ(got, data);
  EXPECT_EQ(snes_read(m.snes, 0x004801), 0x00) << "the stream ended";
  EXPECT_EQ(snes_read(m.snes, 0xC28000), m.snes->cart->rom[0x28000]) << "then plain ROM again";
  // A request bit cleared by the game ends a stream early.
  snes_write(m.snes, 0x004801, 0x04);
  // Setting the request again starts from the first byte, not from where the last stream stopped.
  EXPECT_EQ(snes_read(m.snes, 0xC28000), data[0]);
  snes_write(m.snes, 0x004801, 0x00);
  EXPECT_EQ(snes_read(m.snes, 0xC28000), m.snes->cart->rom[0x28000]);
}

TEST(Sdd1Cart, RegistersAndMemoryController) {
  Sdd1Machine m;
  ASSERT_TRUE(load(m.snes, sdd1_image({})));
  Sdd1 *s = m.chip();
  struct Reg {
    uint16_t address;
    uint8_t write, read;
  } regs[] = {{0x4800, 0x5A, 0x5A}, {0x4801, 0x00, 0x00}, {0x4802, 0x12, 0x00}, {0x4803, 0x34, 0x00},
              {0x4804, 0xFF, 0x8F}, {0x4805, 0x81, 0x81}, {0x4806, 0x02, 0x02}, {0x4807, 0x83, 0x83}};
  for (const Reg &r : regs) {
    // Reads return only the bits the chip keeps: $4804 drops bits 4-6, so $FF comes back as $8F,
    // while $4802 and $4803 read as 0.
    snes_write(m.snes, r.address, r.write);
    EXPECT_EQ(snes_read(m.snes, r.address), r.read) << std::hex << r.address;
  }
  EXPECT_EQ(sdd1_read_reg(s, 0x4810), 0x5A) << "the low four bits select";
  EXPECT_EQ(sdd1_read_reg(s, 0x480C), 0x00) << "address bit 3 set: 0";
  sdd1_write_reg(s, 0x480C, 0x00);
  EXPECT_EQ(sdd1_read_reg(s, 0x4800), 0x5A) << "address bit 3 set: ignored";
  EXPECT_EQ(sdd1_read_reg(nullptr, 0x4800), 0);

  // Blocks now: $4804 = $8F (block $F), $4805 = $81 (1), $4806 = 2, $4807 = $83 (3);
  // the 1 MiB ROM holds block 0 only.
  snes_write(m.snes, 0x004805, 0x80);  // block 0 for $D0-$DF
  // With block 0 selected, $D1:2345 maps to $12345. Block $F would put $C1:2345 at $F12345, past
  // the 1 MiB ROM, so the map gives -1, as it does for addresses below $C0.
  struct Map {
    uint32_t address;
    int32_t offset;  // sdd1_mmc_map
  } maps[] = {{0xC12345, -1}, {0xD12345, 0x12345}, {0xDFFFFF, 0xFFFFF}, {0xE00010, -1}, {0xBF8000, -1}};
  for (const Map &k : maps) EXPECT_EQ(sdd1_mmc_map(s, k.address), k.offset) << std::hex << k.address;
  // This call gives the offset before any check against the ROM size.
  EXPECT_EQ(sdd1_mmc_offset(s, 0xC12345), 0xF12345u);
  EXPECT_EQ(sdd1_read_rom(s, 0xC12345), 0) << "beyond the ROM";

  struct Fold {
    uint8_t bank;
    uint16_t address;
    uint8_t r4805, r4807;
    int32_t offset;
  } folds[] = {
      {0x00, 0x8000, 0x00, 0x00, 0x000000}, {0x01, 0x8123, 0x00, 0x00, 0x008123}, {0x00, 0x7FFF, 0x00, 0x00, -1},
      {0x20, 0x8000, 0x00, 0x00, -1},  // $100000: beyond the ROM
      {0x20, 0x8000, 0x80, 0x00, 0x000000}, {0x1F, 0x8000, 0x00, 0x00, 0x0F8000}, {0x9F, 0xFFFF, 0x00, 0x00, 0x0FFFFF},
      {0xA0, 0x8000, 0x00, 0x80, 0x000000}, {0xA0, 0x8000, 0x80, 0x00, -1},          {0x40, 0x8000, 0x00, 0x00, -1},
  };
  for (const Fold &f : folds) {
    // Both registers are rewritten for each row, because the settings would otherwise carry over.
    // Bit 7 of $4805 folds banks $20-$3F back onto the first 1 MiB and bit 7 of $4807 does it for
    // $A0-$BF; neither affects the other's range.
    sdd1_write_reg(s, 0x4805, f.r4805);
    sdd1_write_reg(s, 0x4807, f.r4807);
    EXPECT_EQ(sdd1_map_lorom(s, f.bank, f.address), f.offset) << std::hex << (int)f.bank << ":" << f.address;
  }
  sdd1_reset(s);
  for (int b = 0; b < 4; b++) EXPECT_EQ(sdd1_read_reg(s, (uint16_t)(0x4804 + b)), b) << "reset block " << b;
}

TEST(Sdd1Cart, BatteryRamOnBothBuses) {
  Sdd1Machine m;
  ASSERT_TRUE(load(m.snes, sdd1_image({0x11, 0x22})));
  ASSERT_EQ(m.snes->cart->sram_size, 0x2000);
  struct Case {
    uint32_t address;
    bool machine_writes;
    uint8_t value;
    int32_t sram_index;  // -1: not battery RAM
  } cases[] = {
      {0x700010, true, 0x5A, 0x0010}, {0x707FFF, false, 0xA5, 0x1FFF}, {0x7D0100, true, 0x3C, 0x0100},
      {0x710200, false, 0xC3, 0x0200},  // bank $71 folds onto the same 8 KiB
  };
  for (const Case &k : cases) {
    uint8_t bank = (uint8_t)(k.address >> 16);
    uint16_t offset = (uint16_t)k.address;
    // Some values are written through the machine bus and the rest through the g_cpu path, then
    // read back through both, so a mapping that differs on one side shows up.
    if (k.machine_writes) snes_write(m.snes, k.address, k.value);
    else snes_bus_write8(&g_cpu, bank, offset, k.value);
    EXPECT_EQ(m.snes->cart->sram[k.sram_index], k.value) << std::hex << k.address;
    EXPECT_EQ(snes_read(m.snes, k.address), k.value) << std::hex << k.address << ": machine bus";
    EXPECT_EQ(snes_bus_read8(&g_cpu, bank, offset), k.value) << std::hex << k.address << ": compiled path";
  }
  // $F0-$FF stay ROM through the controller on both buses, for reads and writes.
  snes_write(m.snes, 0x004807, 0x00);
  // With $4807 at 0, $F2:0000 is ROM offset $20000, where the image holds $11 and $22. The write
  // must change nothing.
  snes_write(m.snes, 0xF20000, 0x99);
  EXPECT_EQ(snes_read(m.snes, 0xF20000), 0x11);
  EXPECT_EQ(snes_bus_read8(&g_cpu, 0xF2, 0x0001), 0x22);
  // A DMA from the B-bus lands in battery RAM and compiled code sees it.
  for (int i = 0; i < 4; i++) g_test_wram[0x300 + i] = (uint8_t)(0x61 + i);
  m.snes->wram_port = 0x300;
  snes_write(m.snes, 0x4300, 0x80), snes_write(m.snes, 0x4301, 0x80);
  snes_write(m.snes, 0x4302, 0x20), snes_write(m.snes, 0x4303, 0x00), snes_write(m.snes, 0x4304, 0x70);
  snes_write(m.snes, 0x4305, 4), snes_write(m.snes, 0x4306, 0);
  snes_write(m.snes, 0x420B, 0x01);
  // The four bytes $61-$64 land at $70:0020-$70:0023. A little-endian word at $0022 is therefore
  // $64 above $63.
  EXPECT_EQ(snes_bus_read16(&g_cpu, 0x70, 0x0022), 0x6463);
}

TEST(Sdd1State, BlockRoundTripAndLoadedFieldsBounded) {
  Sdd1Machine m;
  std::vector<uint8_t> data = random_bytes(300, 3);
  ASSERT_TRUE(load(m.snes, sdd1_image(Sdd1Encoder::encode(0x00, 0x10, data))));
  Sdd1 *s = m.chip();
  snes_write(m.snes, 0x004800, 0x03);
  snes_write(m.snes, 0x004801, 0x02);
  snes_write(m.snes, 0x004806, 0x8E);
  // Arms the channel directly with its source and length, so no DMA registers are needed.
  sdd1_arm_channel(s, 1, 0xC20000, 300);
  // Saved before the first byte: the load decodes afresh.
  std::vector<uint8_t> block(kSdd1BlockSize + 8);
  MemStateStream save;
  mem_state_stream_init_save(&save, block.data(), block.size());
  sdd1_serialize(s, &save.base);
  // The buffer has eight spare bytes, so a serializer that writes too much shows as a wrong
  // position instead of being cut off at the expected size.
  ASSERT_EQ(save.pos, kSdd1BlockSize);
  block.resize(save.pos);
  std::vector<uint8_t> first;
  // Uses up the channel, so the armed state checked after the load can only have come from the
  // block.
  for (int i = 0; i < 300; i++) first.push_back(sdd1_decompress_channel(s, 1, 0xC2, 0x18));
  EXPECT_EQ(first, data);
  MemStateStream load;
  mem_state_stream_init_load(&load, block.data(), block.size());
  sdd1_serialize(s, &load.base);
  EXPECT_EQ(sdd1_read_reg(s, 0x4801), 0x02);
  EXPECT_EQ(sdd1_read_reg(s, 0x4806), 0x8E);
  ASSERT_TRUE(sdd1_channel_armed(s, 1));
  std::vector<uint8_t> again;
  for (int i = 0; i < 300; i++) again.push_back(sdd1_decompress_channel(s, 1, 0xC2, 0x18));
  EXPECT_EQ(again, data);

  // A crafted block: counts beyond a transfer disarm; a channel decoded
  // before the save but without its buffer yields zeros.
  std::vector<uint8_t> crafted(kSdd1BlockSize, 0);
  crafted[2] = 0xFF;                                  // $4804
  uint8_t *ch0 = crafted.data() + 6, *ch1 = ch0 + 14;
  // A channel entry is 14 bytes: byte 0 is the armed flag, bytes 9-12 the remaining count, low
  // byte first, and byte 13 the flag for already decoded. The count here is $7FFFFFFF, far above
  // the 65536 a DMA can move.
  ch0[0] = 1, ch0[9] = 0xFF, ch0[10] = 0xFF, ch0[11] = 0xFF, ch0[12] = 0x7F;  // 2^31 bytes left
  ch1[0] = 1, ch1[9] = 3, ch1[13] = 1;                                         // decoded, 3 left
  MemStateStream bad;
  mem_state_stream_init_load(&bad, crafted.data(), crafted.size());
  sdd1_serialize(s, &bad.base);
  // Loading applies the same mask as a register write, so $FF becomes $8F.
  EXPECT_EQ(sdd1_read_reg(s, 0x4804), 0x8F);
  EXPECT_FALSE(sdd1_channel_armed(s, 0));
  ASSERT_TRUE(sdd1_channel_armed(s, 1));
  // The zeros still use up the count, so the channel disarms after the third byte.
  for (int i = 0; i < 3; i++) EXPECT_EQ(sdd1_decompress_channel(s, 1, 0xC2, 0x18), 0) << i;
  EXPECT_FALSE(sdd1_channel_armed(s, 1));
}

}  // namespace
