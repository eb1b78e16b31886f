#include "core/apu/dsp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// An S-DSP over its own 64 KiB, with voice 0 pointed at a small BRR sample:
// directory at $0200, sample and loop point at $0300.
struct Rig {
  std::vector<uint8_t> ram = std::vector<uint8_t>(65536);
  Dsp *d;

  Rig() {
    d = dsp_new(ram.data());
    dsp_reset(d);
    ram[0x200] = 0x00;
    ram[0x201] = 0x03;
    ram[0x202] = 0x00;
    ram[0x203] = 0x03;
    w(0x5D, 0x02);  // DIR
    w(0x04, 0x00);  // SRCN
    w(0x6C, 0x20);  // FLG: no soft reset, not muted, echo writes off
    w(0x0C, 0x7F);
    w(0x1C, 0x7F);
  }
  ~Rig() { std::free(d); }
  void w(uint8_t reg, uint8_t v) { dsp_write(d, reg, v); }
  void frames(int n) {
    for (int i = 0; i < n; i++) dsp_cycle(d);
  }
  // One BRR block at `at`: header byte and eight data bytes.
  void block(uint16_t at, uint8_t header, uint8_t fill) {
    ram[at] = header;
    for (int i = 1; i <= 8; i++) ram[at + i] = fill;
  }
};

}  // namespace

TEST(Dsp, KeyOnIsTakenOnEvenSamples) {
  Rig r;
  r.block(0x300, 0x03, 0x11);
  ASSERT_EQ(r.d->even_sample, 0);
  r.w(0x4C, 0x01);
  EXPECT_EQ(dsp_read(r.d, 0x4C), 0) << "KON reads 0";
  r.frames(1);
  EXPECT_EQ(r.d->voices[0].key_on, 1) << "not taken in the first frame after the write";
  r.frames(1);
  EXPECT_EQ(r.d->voices[0].key_on, 0) << "taken in the second";
  EXPECT_EQ(r.d->voices[0].env_state, kEnvAttack);

  // With key-off also set the voice releases and the key-on waits.
  r.w(0x4C, 0x01);
  r.w(0x5C, 0x01);
  r.frames(4);
  EXPECT_EQ(r.d->voices[0].env_state, kEnvRelease);
  EXPECT_EQ(r.d->voices[0].key_on, 1);
  r.w(0x5C, 0x00);
  r.frames(2);
  EXPECT_EQ(r.d->voices[0].key_on, 0);
  EXPECT_EQ(r.d->voices[0].env_state, kEnvAttack);
}

TEST(Dsp, BlockEndWithoutLoopReleasesAndFlagsEndx) {
  Rig r;
  r.block(0x300, 0xB1, 0x77);  // shift 11, filter 0, end without loop
  r.w(0x02, 0x00);
  r.w(0x03, 0x10);  // one sample per frame: 16 frames per block
  r.w(0x05, 0x8F);  // ADSR, fastest attack
  r.w(0x06, 0xE0);
  r.w(0x7C, 0x55);
  EXPECT_EQ(dsp_read(r.d, 0x7C), 0) << "any ENDX write clears it";
  r.w(0x4C, 0x01);
  int ended_at = -1;
  for (int i = 0; i < 100 && ended_at < 0; i++) {
    r.frames(1);
    if (dsp_read(r.d, 0x7C) & 1) ended_at = i;
    else EXPECT_NE(r.d->voices[0].env_state, kEnvRelease) << "frame " << i;
  }
  // One sample a frame from the key-on, whose first output already takes
  // samples 0-3: 13 frames to the next block.
  ASSERT_GE(ended_at, 13) << "the block plays before the end takes effect";
  EXPECT_EQ(r.d->voices[0].env_state, kEnvRelease);
  EXPECT_EQ(r.d->voices[0].envelope, 0);
  EXPECT_EQ(r.d->voices[0].decode_offset, 0x300 + 9) << "decoding went on at the loop point";
}

TEST(Dsp, BrrShiftsAboveTwelve) {
  struct Case {
    uint8_t shift;
    uint8_t byte;
    int16_t first, second;
  } cases[] = {
      {13, 0x87, -2048, 0},
      {15, 0x8F, -2048, -2048},
      {14, 0x71, 0, 0},
      {12, 0x10, 2048, 0},  // for contrast: (1 << 12) >> 1
  };
  for (const Case &c : cases) {
    Rig r;
    r.block(0x300, (uint8_t)(c.shift << 4 | 0x03), c.byte);
    r.w(0x03, 0x10);
    r.w(0x4C, 0x01);
    r.frames(2);
    r.d->voices[0].pitch_counter = 0xF000;
    r.frames(1);  // the counter passes $FFFF: the block is decoded
    EXPECT_EQ(r.d->voices[0].decode_buffer[3], c.first) << "shift " << int(c.shift);
    EXPECT_EQ(r.d->voices[0].decode_buffer[4], c.second) << "shift " << int(c.shift);
  }
}

TEST(Dsp, EchoFirOrderAndOneFrameBuffer) {
  // The echo buffer holds a distinct sample per frame; with a single tap the
  // output shows which history slot meets which coefficient.
  struct Case {
    const char *name;
    int tap;
    int lag;  // frames between the sample read and the one heard
  } cases[] = {{"coefficient 0 meets the oldest", 0, 7}, {"coefficient 7 meets the newest", 7, 0}};
  for (const Case &c : cases) {
    Rig r;
    r.w(0x0C, 0);
    r.w(0x1C, 0);
    r.w(0x6D, 0x40);  // ESA $4000
    r.w(0x7D, 0x01);  // 512 frames
    r.w(0x2C, 0x7F);
    for (int k = 0; k < 8; k++) r.w((uint8_t)(k << 4 | 0x0F), k == c.tap ? 0x40 : 0);
    r.d->echo_delay = 512;
    r.d->echo_remain = 512;
    for (int j = 0; j < 32; j++) {
      int16_t v = (int16_t)(1000 * (j + 1));
      r.ram[0x4000 + 4 * j] = (uint8_t)v;
      r.ram[0x4001 + 4 * j] = (uint8_t)(v >> 8);
    }
    for (int n = 0; n < 20; n++) {
      r.frames(1);
      if (n < 7) continue;
      int16_t l, rr;
      dsp_peek_frame(r.d, (uint32_t)n, &l, &rr);
      int heard = (1000 * (n - c.lag + 1)) >> 1;
      EXPECT_EQ(l, (0x7F * (heard & ~1)) >> 7) << c.name << " frame " << n;
    }
  }

  // EDL = 0: a single 4-byte frame at ESA, rewritten every frame.
  Rig r;
  r.w(0x6C, 0x00);  // echo writes on
  r.w(0x6D, 0x40);
  r.w(0x7D, 0x00);
  std::memset(&r.ram[0x4000], 0x55, 16);
  r.frames(6);
  EXPECT_EQ(r.d->echo_index, 0);
  for (int i = 0; i < 16; i++) EXPECT_EQ(r.ram[0x4000 + i], i < 4 ? 0 : 0x55) << "echo byte " << i;
}

TEST(Dsp, PitchModulationIsLimited) {
  Rig r;
  DspVoice &v0 = r.d->voices[0];
  for (int16_t &b : v0.decode_buffer) b = 12000;
  r.w(0x05, 0x00);  // voice 0: GAIN mode
  r.w(0x07, 0x7F);  // direct gain, near full
  r.w(0x12, 0xFF);
  r.w(0x13, 0x3F);  // voice 1 pitch $3FFF
  r.w(0x2D, 0x02);  // PMON voice 1
  r.frames(1);
  ASSERT_GT(v0.sample_out, 11000);
  EXPECT_EQ(r.d->voices[1].pitch_counter, 0x3FFF);
}

// The voice fields the registers decide follow the register image: after a
// reset ADSR1 is 0 (GAIN mode) and a voice keyed on with only GAIN written
// plays at that gain, also when the state comes from a fresh machine's block
// and when that block holds voices as an earlier reset left them (ADSR mode
// at rate 0). A modulator that makes no sound leaves the pitch it modulates
// as written.
TEST(Dsp, VoicesFollowTheRegisterImageAfterResetAndStateLoad) {
  struct Case {
    const char *name;
    bool load, stale;
  } cases[] = {{"after reset", false, false}, {"fresh machine's state", true, false},
               {"state with stale voice fields", true, true}};
  for (const Case &c : cases) {
    Rig r;
    if (c.load) {
      Rig fresh;
      std::vector<uint8_t> buf(kDspStateSize);
      MemStateStream st;
      mem_state_stream_init_save(&st, buf.data(), buf.size());
      dsp_serialize(fresh.d, &st.base);
      if (c.stale)
        for (int v = 0; v < 8; v++) {
          uint8_t *vb = &buf[128 + v * kDspVoiceStateSize];
          std::memset(vb + 56, 0, 8);  // rates
          vb[70] = 0;                  // ADSR mode
          vb[72] = 0;                  // GAIN not direct
        }
      mem_state_stream_init_load(&st, buf.data(), buf.size());
      dsp_serialize(r.d, &st.base);
    }
    r.block(0x300, 0xC3, 0x77);  // shift 12, loop
    r.w(0x07, 0x7F);  // voice 0: direct gain, near full
    r.w(0x10, 0x7F);  // voice 1: volumes, same sample, direct gain
    r.w(0x11, 0x7F);
    r.w(0x14, 0x00);
    r.w(0x17, 0x7F);
    r.w(0x12, 0x00);
    r.w(0x13, 0x08);  // voice 1 pitch $0800
    r.w(0x2D, 0x02);  // voice 1 modulated by voice 0
    r.w(0x4C, 0x02);  // only voice 1 keyed: voice 0 stays silent
    r.frames(2);
    EXPECT_EQ(r.d->voices[0].sample_out, 0) << c.name;
    uint16_t before = r.d->voices[1].pitch_counter;
    r.frames(1);
    EXPECT_EQ((uint16_t)(r.d->voices[1].pitch_counter - before), 0x0800) << c.name << ": modulated pitch";
    r.frames(40);  // past the first block decode
    EXPECT_NE(dsp_read(r.d, 0x18), 0) << c.name << ": voice 1 ENVX";
    EXPECT_NE(dsp_read(r.d, 0x19), 0) << c.name << ": voice 1 OUTX";
    r.w(0x03, 0x10);  // voice 0 pitch $1000, keyed
    r.w(0x4C, 0x01);
    r.frames(40);
    EXPECT_NE(dsp_read(r.d, 0x08), 0) << c.name << ": voice 0 ENVX";
    EXPECT_NE(dsp_read(r.d, 0x09), 0) << c.name << ": voice 0 OUTX";
  }
}

// A key-on decodes the voice's first block at once and plays it from its
// first four samples: at any pitch the first output after the key-on is at
// the block's level, not silence rising through the interpolation (the
// accuracy reference's output is the same, 5 samples later). The block's
// first four samples are +4 x 2048, the rest -4 x 2048.
TEST(Dsp, KeyOnPlaysTheFirstBlockFromItsStartAtAnyPitch) {
  for (uint8_t pitch_high : {0x01, 0x04, 0x10}) {
    Rig r;
    r.block(0x300, 0xC3, 0xCC);
    r.ram[0x301] = r.ram[0x302] = 0x44;
    r.w(0x00, 0x7F);
    r.w(0x03, pitch_high);
    r.w(0x07, 0x7F);  // direct gain
    r.w(0x4C, 0x01);
    for (int i = 0; i < 2 && r.d->voices[0].key_on; i++) r.frames(1);
    ASSERT_EQ(r.d->voices[0].key_on, 0);
    r.frames(1);
    EXPECT_EQ(dsp_read(r.d, 0x08), 0x7F) << "pitch $" << std::hex << (pitch_high << 8) << ": ENVX";
    EXPECT_EQ(dsp_read(r.d, 0x09), 0x3F) << "pitch $" << std::hex << (pitch_high << 8) << ": OUTX";
  }
}

TEST(Dsp, RingRules) {
  Rig r;
  // Suppressed output: the voices and echo run, the ring does not move.
  r.d->suppress_output = 1;
  uint16_t echo_before = r.d->echo_index;
  r.d->echo_delay = r.d->echo_remain = 100;
  r.frames(3);
  EXPECT_EQ(r.d->ring_write, 0u);
  EXPECT_NE(r.d->echo_index, echo_before);
  EXPECT_EQ(r.d->even_sample, 1);
  r.d->suppress_output = 0;

  // A full ring drops the newest frame.
  r.d->ring_read = 5;
  r.d->ring_write = 5 + kDspRingFrames;
  r.frames(1);
  EXPECT_EQ(r.d->ring_write, 5 + kDspRingFrames);

  // Consuming never passes the write index.
  dsp_consume_frames(r.d, 100000);
  EXPECT_EQ(dsp_queued_frames(r.d), 0u);

  // A write index behind the read index is pulled up to it.
  dsp_set_write_index(r.d, r.d->ring_read - 10);
  EXPECT_EQ(r.d->ring_write, r.d->ring_read);
  dsp_set_write_index(nullptr, 3);
  EXPECT_EQ(dsp_get_write_index(nullptr), 0u);

  // The ring copy survives whatever happens in between.
  r.frames(10);
  auto copy = std::make_unique<DspRingCopy>();
  dsp_ring_save(r.d, copy.get());
  dsp_reset(r.d);
  dsp_ring_restore(r.d, copy.get());
  EXPECT_EQ(dsp_queued_frames(r.d), 10u);
}

TEST(Dsp, StateBlockRoundTripAndOutOfRangeIndices) {
  Rig r;
  r.block(0x300, 0xB3, 0x35);
  r.w(0x03, 0x08);
  r.w(0x4C, 0x01);
  r.frames(40);
  std::vector<uint8_t> buf(kDspStateSize);
  MemStateStream save;
  mem_state_stream_init_save(&save, buf.data(), buf.size());
  dsp_serialize(r.d, &save.base);
  ASSERT_EQ(save.pos, kDspStateSize);
  EXPECT_EQ(buf[0x7C], r.d->regs[0x7C]);
  EXPECT_EQ(buf[128 + 76] | buf[128 + 77] << 8, r.d->voices[0].envelope) << "voice 0 envelope at its offset";

  Rig other;
  MemStateStream load;
  mem_state_stream_init_load(&load, buf.data(), buf.size());
  dsp_serialize(other.d, &load.base);
  std::vector<uint8_t> again(kDspStateSize);
  mem_state_stream_init_save(&save, again.data(), again.size());
  dsp_serialize(other.d, &save.base);
  EXPECT_EQ(buf, again);

  // A forged block: FIR slot 200 and a ring claiming 100000 queued frames.
  buf[842] = 200;
  uint32_t rd = 7, wr = rd + 100000;
  std::memcpy(&buf[33652], &wr, 4);
  std::memcpy(&buf[33656], &rd, 4);
  mem_state_stream_init_load(&load, buf.data(), buf.size());
  dsp_serialize(other.d, &load.base);
  EXPECT_LT(other.d->fir_index, 8);
  EXPECT_EQ(dsp_queued_frames(other.d), kDspRingFrames);
  other.frames(3);  // runs with the repaired indices
  EXPECT_EQ(other.d->ring_write, wr);
}

// Scenes of random samples, envelopes, pitches, noise, pitch modulation and
// echo, with registers rewritten while they play (key-ons and key-offs among
// them): the output, the ENVX/OUTX/ENDX bytes and the echo buffer in RAM
// must keep the digests they had when every voice was mixed in full on every
// sample. Half the scenes keep the echo volumes and feedback at 0, where the
// filter is not computed; all voices spend time released at envelope 0.
// The digests are of our own output: the same kinds of scene, played by a
// sound program and read once they have settled, are checked against the
// accuracy reference in LineTiming.DspScenesSettleWhereTheReferenceDoes.
TEST(Dsp, RandomScenesKeepTheirDigests) {
  struct Case {
    uint32_t seed;
    bool echo_silent;
    uint64_t digest;
  } cases[] = {
      {1, false, 0x222f03aee19821cdull},
      {2, true, 0x04105a686acab3cfull},
      {3, false, 0x10a364e518ab59b7ull},
      {4, true, 0x806c307b24e92b97ull},
      {5, false, 0xf54b0e898f6003f6ull},
      {6, true, 0x984aee56c96b75d3ull},
  };
  for (const Case &c : cases) {
    std::mt19937 rng(c.seed);
    Rig r;
    for (size_t i = 0; i < r.ram.size(); i++) r.ram[i] = (uint8_t)rng();
    // Directory at $0200: every entry starts and loops inside $1000-$EFFF.
    for (int e = 0; e < 64; e++) {
      uint16_t start = (uint16_t)(0x1000 + rng() % 0xD000), loop = (uint16_t)(0x1000 + rng() % 0xD000);
      r.ram[0x200 + e * 4] = (uint8_t)start;
      r.ram[0x201 + e * 4] = (uint8_t)(start >> 8);
      r.ram[0x202 + e * 4] = (uint8_t)loop;
      r.ram[0x203 + e * 4] = (uint8_t)(loop >> 8);
    }
    auto pick = [&](uint8_t reg) -> uint8_t {
      uint8_t v = (uint8_t)rng();
      switch (reg & 0x0F) {
        case 0x04: return (uint8_t)(v & 63);  // SRCN inside the directory
        default: break;
      }
      switch (reg) {
        case 0x6C: return (uint8_t)(v & 0x3F);                                     // FLG: no soft reset, echo writes on
        case 0x6D: return (uint8_t)(0xF0 + (v & 7));                               // ESA clear of the samples
        case 0x7D: return (uint8_t)(v & 3);                                        // EDL small
        case 0x2C: case 0x3C: case 0x0D: return c.echo_silent ? 0 : v;            // EVOL, EFB
        case 0x5C: return (uint8_t)(v & rng() & rng());                            // KOFF a few
        case 0x5D: return 0x02;                                                    // DIR stays
        default: return v;
      }
    };
    r.w(0x5D, 0x02);
    r.w(0x6C, 0x00);
    r.w(0x6D, 0xF0);
    r.w(0x7D, 0x01);
    for (uint8_t reg = 0; reg < 0x80; reg++)
      if (reg != 0x4C && reg != 0x5C && reg != 0x6C && reg != 0x7C && reg != 0x5D && reg != 0x6D && reg != 0x7D) r.w(reg, pick(reg));
    r.w(0x4C, 0xFF);
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    for (int n = 0; n < 6000; n++) {
      if (rng() % 12 == 0) {
        uint8_t reg = (uint8_t)(rng() & 0x7F);
        if (reg == 0x7C || (reg & 0x0F) == 0x08 || (reg & 0x0F) == 0x09) continue;
        r.w(reg, reg == 0x4C ? (uint8_t)(rng() & rng()) : pick(reg));
      }
      r.frames(1);
      int16_t left, right;
      dsp_peek_frame(r.d, dsp_queued_frames(r.d) - 1, &left, &right);
      mix((uint16_t)left | (uint32_t)(uint16_t)right << 16);
      for (int v = 0; v < 8; v++) mix(r.d->regs[v * 16 + 8] | r.d->regs[v * 16 + 9] << 8);
      mix(r.d->regs[0x7C]);
      if (dsp_queued_frames(r.d) > 4096) dsp_consume_frames(r.d, 4096);
    }
    for (int a = 0xF000; a < 0x10000; a++) mix(r.ram[a]);
    EXPECT_EQ(h, c.digest) << "seed " << c.seed << std::hex << " digest 0x" << h;
  }
}

// With every voice released at envelope 0 and pitch 0 nothing steps, but the
// output images the SPC700 may have written are still cleared each sample,
// and a key-on or a pitch brings the voice back into the full step.
TEST(Dsp, IdleVoicesClearTheirImagesAndWakeOnKeyOnOrPitch) {
  struct Case {
    const char *name;
    uint8_t reg, value;  // written after the voices have gone idle
    bool sounds;         // voice 0 sounds afterwards
    bool decodes;        // voice 0's BRR decoding moves on
  } cases[] = {
      {"nothing written", 0x00, 0x7F, false, false},
      {"key-on", 0x4C, 0x01, true, true},
      {"a pitch without key-on", 0x03, 0x10, false, true},
  };
  for (const Case &c : cases) {
    Rig r;
    r.block(0x300, 0xB3, 0x77);  // loops on itself
    r.w(0x00, 0x7F);
    r.w(0x01, 0x7F);
    r.w(0x05, 0x00);  // GAIN mode
    r.w(0x07, 0x7F);  // direct gain
    r.w(0x3D, 0x01);  // noise: heard at once after a key-on, pitch or not
    r.w(0x5C, 0xFF);  // every voice released down to 0
    r.frames(300);
    r.w(0x5C, 0x00);
    for (int v = 0; v < 8; v++) {
      r.w((uint8_t)(v * 16 + 8), 0x5A);
      r.w((uint8_t)(v * 16 + 9), 0xA5);
    }
    r.frames(1);
    for (int v = 0; v < 8; v++) {
      EXPECT_EQ(r.d->regs[v * 16 + 8], 0) << c.name << ": ENVX of voice " << v;
      EXPECT_EQ(r.d->regs[v * 16 + 9], 0) << c.name << ": OUTX of voice " << v;
    }
    uint16_t offset = r.d->voices[0].decode_offset;
    r.w(c.reg, c.value);
    r.frames(64);
    bool sounded = false;
    for (uint32_t i = 0; i < 64; i++) {
      int16_t left, right;
      dsp_peek_frame(r.d, dsp_queued_frames(r.d) - 1 - i, &left, &right);
      sounded |= left != 0 || right != 0;
    }
    EXPECT_EQ(sounded, c.sounds) << c.name;
    EXPECT_EQ(r.d->voices[0].decode_offset != offset, c.decodes) << c.name;
  }
}

// Frames in which every voice is idle and the echo is silent take a short
// path; it must leave the echo unit where the full step leaves it: the
// filter history read from the buffer (heard once the echo volume is turned
// up), the zeroes written back, the buffer position and the noise. The twin
// rig keeps one released voice stepping its pitch, which sends each of its
// frames through the full step.
TEST(Dsp, SilentFramesMoveTheEchoUnitAsTheFullStepDoes) {
  struct Case {
    const char *name;
    uint8_t flg, esa, edl;
    uint16_t echo_start;  // when not 0: put straight into the record, as a loaded state can
    int idle_frames;
  } cases[] = {
      {"echo writes off, noise running", 0x3F, 0x40, 0x01, 0, 700},
      {"echo writes on", 0x00, 0xF0, 0x02, 0, 300},
      {"one-frame buffer", 0x20, 0x40, 0x00, 0, 50},
      {"buffer start wrapping the audio RAM", 0x00, 0x00, 0x00, 0xFFFE, 40},
  };
  for (const Case &c : cases) {
    Rig a, b;
    for (Rig *r : {&a, &b}) {
      r->w(0x6C, c.flg);
      r->w(0x6D, c.esa);
      r->w(0x7D, c.edl);
      if (c.echo_start) r->d->echo_start = c.echo_start;
      r->w(0x5C, 0xFF);  // every voice released, and already at envelope 0
      r->frames(2);      // the key-off is taken
      std::mt19937 rng(7);
      for (int i = 0x1000; i < 0x10000; i++) r->ram[i] = (uint8_t)rng();
      r->ram[0] = 0x11;
      r->ram[1] = 0x22;
    }
    b.w(0x72, 0x40);  // voice 7: a pitch, so b's frames take the full step
    a.frames(c.idle_frames);
    b.frames(c.idle_frames);
    for (Rig *r : {&a, &b}) {
      r->w(0x2C, 0x7F);  // EVOL: the filter's history becomes audible
      r->w(0x3C, 0x81);
      r->w(0x7F, 0x40);  // newest tap
      r->w(0x3F, 0x20);
      r->w(0x6C, (uint8_t)(c.flg | 0x20));  // and the buffer stays as the silent frames left it
    }
    a.frames(16);
    b.frames(16);
    ASSERT_EQ(dsp_queued_frames(a.d), dsp_queued_frames(b.d)) << c.name;
    for (uint32_t i = 0; i < dsp_queued_frames(a.d); i++) {
      int16_t al, ar, bl, br;
      dsp_peek_frame(a.d, i, &al, &ar);
      dsp_peek_frame(b.d, i, &bl, &br);
      ASSERT_TRUE(al == bl && ar == br) << c.name << ": frame " << i;
    }
    EXPECT_TRUE(a.ram == b.ram) << c.name << ": audio RAM";
    EXPECT_EQ(std::memcmp(a.d->fir_left, b.d->fir_left, sizeof a.d->fir_left), 0) << c.name;
    EXPECT_EQ(std::memcmp(a.d->fir_right, b.d->fir_right, sizeof a.d->fir_right), 0) << c.name;
    EXPECT_EQ(a.d->echo_index, b.d->echo_index) << c.name;
    EXPECT_EQ(a.d->echo_remain, b.d->echo_remain) << c.name;
    EXPECT_EQ(a.d->fir_index, b.d->fir_index) << c.name;
    EXPECT_EQ(a.d->noise_sample, b.d->noise_sample) << c.name;
    for (int v = 0; v < 8; v++)
      EXPECT_TRUE(a.d->regs[v * 16 + 8] == 0 && a.d->regs[v * 16 + 9] == 0) << c.name << ": voice " << v;
  }
}
