// The S-DSP against the chip's documented numbers, not against recordings of
// our own output: the envelope and noise periods of the published rate
// table, the noise generator's shift-register sequence, the four BRR
// filters, the echo delay and feedback (also with the buffer ending at
// $FFFF), direct gain and pitch modulation sample by sample; and a sound
// program that plays a pitch-modulated voice with echo to the top of RAM.
#include "core/apu/dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/apu/apu.h"
#include "core/apu/spc700.h"
#include "tests/core/apu/apu_ptr.h"

namespace {

// The period of each 5-bit rate in 32000 Hz samples (0 = never), as the
// console's documentation prints it.
const uint16_t kPeriod[32] = {0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
                              64,  48,   40,   32,   24,   20,  16,  12,  10,  8,   6,   5,   4,   3,   2,  1};

// An S-DSP over its own 64 KiB: directory at $0200 (every entry pointing at
// $0300), not muted, echo writes off, main volumes full.
struct Rig {
  std::vector<uint8_t> ram = std::vector<uint8_t>(65536);
  Dsp *d;

  Rig() {
    d = dsp_new(ram.data());
    dsp_reset(d);
    for (int e = 0; e < 4; e++) {
      ram[0x200 + e * 4 + 0] = 0x00;
      ram[0x200 + e * 4 + 1] = 0x03;
      ram[0x200 + e * 4 + 2] = 0x00;
      ram[0x200 + e * 4 + 3] = 0x03;
    }
    w(0x5D, 0x02);
    w(0x6C, 0x20);
    w(0x0C, 0x7F);
    w(0x1C, 0x7F);
  }
  ~Rig() { std::free(d); }
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;
  void w(uint8_t reg, uint8_t v) { dsp_write(d, reg, v); }
  void frames(int n) {
    for (int i = 0; i < n; i++) dsp_cycle(d);
  }
  // Runs until the voice's key-on has been taken (it is taken on every
  // other sample).
  void key_on(int v) {
    w(0x4C, (uint8_t)(1 << v));
    for (int i = 0; i < 2 && d->voices[v].key_on; i++) frames(1);
  }
  void block(uint16_t at, uint8_t header, const uint8_t data[8]) {
    ram[at] = header;
    for (int i = 0; i < 8; i++) ram[at + 1 + i] = data[i];
  }
};

}  // namespace

// The samples at which a voice's envelope changes, over n samples.
std::vector<int> envelope_steps(Rig &r, int v, int n) {
  std::vector<int> at;
  uint16_t last = r.d->voices[v].envelope;
  for (int i = 0; i < n; i++) {
    r.frames(1);
    if (r.d->voices[v].envelope != last) at.push_back(i);
    last = r.d->voices[v].envelope;
  }
  return at;
}

// GAIN linear increase (+32 a step) at each rate: the steps come one period
// of the table apart, and rate 0 never steps.
TEST(DspDocumented, GainRatesStepAtThePublishedPeriods) {
  for (int rate = 0; rate < 32; rate++) {
    Rig r;
    r.w(0x05, 0x00);                    // GAIN mode
    r.w(0x07, (uint8_t)(0xC0 | rate));  // linear increase
    r.key_on(0);
    const int period = kPeriod[rate];
    uint16_t start = r.d->voices[0].envelope;
    std::vector<int> at = envelope_steps(r, 0, period ? period * 3 + 1 : 4096);
    if (!period) {
      EXPECT_TRUE(at.empty()) << "rate 0 stepped";
      continue;
    }
    ASSERT_GE(at.size(), 3u) << "rate " << rate;
    EXPECT_EQ(at[1] - at[0], period) << "rate " << rate;
    EXPECT_EQ(at[2] - at[1], period) << "rate " << rate;
    EXPECT_EQ(r.d->voices[0].envelope - start, 32 * (int)at.size()) << "rate " << rate;
  }
}

// The four GAIN slopes and the release, one step a sample (rate 31), from
// a few starting levels: linear decrease -32, exponential decrease
// -(((E - 1) >> 8) + 1), linear increase +32, bent increase +32 below $600
// and +8 from there, release -8; all held to 0..2047.
TEST(DspDocumented, GainSlopesAndReleaseStepByTheirRules) {
  struct Case {
    const char *name;
    uint8_t gain;  // 0 for the release
    uint16_t start;
  } cases[] = {
      {"linear decrease", 0x9F, 0x7FF}, {"linear decrease near 0", 0x9F, 40},
      {"exponential decrease", 0xBF, 0x7FF}, {"exponential decrease low", 0xBF, 300},
      {"linear increase", 0xDF, 0}, {"linear increase near the top", 0xDF, 2030},
      {"bent increase", 0xFF, 0x5C0}, {"bent increase near the top", 0xFF, 2040},
      {"release", 0, 0x7FF}, {"release near 0", 0, 20},
  };
  for (const Case &c : cases) {
    Rig r;
    r.w(0x05, 0x00);
    r.w(0x07, c.gain ? c.gain : 0x7F);
    r.key_on(0);
    DspVoice &v = r.d->voices[0];
    if (!c.gain) {
      r.w(0x5C, 0x01);  // key off: release, taken on the next even sample
      r.frames(2);
      ASSERT_EQ(v.env_state, kEnvRelease);
    }
    v.envelope = c.start;
    int e = c.start;
    for (int n = 0; n < 300; n++) {
      r.frames(1);
      if (!c.gain) e = e - 8 < 0 ? 0 : e - 8;
      else if (c.gain == 0x9F) e = e - 32 < 0 ? 0 : e - 32;
      else if (c.gain == 0xBF) e = e ? e - (((e - 1) >> 8) + 1) : 0;
      else if (c.gain == 0xDF) e = e + 32 > 2047 ? 2047 : e + 32;
      else e = std::min(2047, e + (e < 0x600 ? 32 : 8));
      if (v.envelope != e) {
        ADD_FAILURE() << c.name << " from " << c.start << ", step " << n + 1 << ": " << v.envelope << ", want " << e;
        break;
      }
    }
  }
}

// ADSR: attack rate A steps at period 2A + 1 (+32, or +1024 at A = 15),
// decay rate D at 2D + 16, sustain rate SR at SR itself.
TEST(DspDocumented, AdsrRatesUseTheirRowsOfTheTable) {
  for (int a = 0; a < 15; a++) {
    Rig r;
    r.w(0x05, (uint8_t)(0x80 | a));
    r.w(0x06, 0xE0);
    r.key_on(0);
    const int period = kPeriod[a * 2 + 1];
    std::vector<int> at = envelope_steps(r, 0, period * 2 + 1);
    ASSERT_GE(at.size(), 2u) << "attack " << a;
    EXPECT_EQ(at[1] - at[0], period) << "attack " << a;
    EXPECT_EQ(r.d->voices[0].envelope, 32 * at.size()) << "attack " << a << " adds 32 a step";
  }
  {
    Rig r;
    r.w(0x05, 0x8F);
    r.w(0x06, 0xE0);
    r.key_on(0);
    DspVoice &v = r.d->voices[0];
    v.envelope = 0;
    r.frames(1);
    EXPECT_EQ(v.envelope, 1024) << "attack 15 adds 1024 every sample";
    r.frames(1);
    EXPECT_EQ(v.envelope, 0x7FF) << "and stops at the top";
  }
  for (int dr = 0; dr < 8; dr++) {
    Rig r;
    r.w(0x05, (uint8_t)(0x80 | dr << 4));
    r.w(0x06, 0x00);
    r.key_on(0);
    DspVoice &v = r.d->voices[0];
    v.envelope = 0x7FF;
    v.env_state = kEnvDecay;
    v.rate_counter = 0;
    const int period = kPeriod[dr * 2 + 16];
    r.frames(period - 1);
    EXPECT_EQ(v.envelope, 0x7FF) << "decay " << dr << " one sample early";
    r.frames(1);
    // The exponential step: envelope -= ((envelope - 1) >> 8) + 1.
    EXPECT_EQ(v.envelope, 0x7FF - (((0x7FF - 1) >> 8) + 1)) << "decay " << dr;
  }
  for (int sr : {1, 10, 20, 31}) {
    Rig r;
    r.w(0x05, 0x80);
    r.w(0x06, (uint8_t)sr);
    r.key_on(0);
    DspVoice &v = r.d->voices[0];
    v.envelope = 0x400;
    v.env_state = kEnvSustain;
    v.rate_counter = 0;
    r.frames(kPeriod[sr] - 1);
    EXPECT_EQ(v.envelope, 0x400) << "sustain rate " << sr << " one sample early";
    r.frames(1);
    EXPECT_EQ(v.envelope, 0x400 - (((0x400 - 1) >> 8) + 1)) << "sustain rate " << sr;
  }
}

// The noise generator is a 15-bit shift register: each step shifts right and
// feeds bit 0 XOR bit 1 into bit 14, starting from $4000 at reset. A noise
// voice plays the register as a signed 15-bit sample.
TEST(DspDocumented, NoiseFollowsItsShiftRegisterAtTheNoiseRate) {
  for (int rate : {31, 29, 26}) {
    Rig r;
    r.w(0x6C, (uint8_t)(0x20 | rate));
    unsigned lfsr = 0x4000;
    const int period = kPeriod[rate];
    for (int n = 1; n <= 600; n++) {
      r.frames(1);
      if (n % period == 0) lfsr = (lfsr >> 1) | (((lfsr ^ (lfsr >> 1)) & 1) << 14);
      int16_t want = (int16_t)((lfsr ^ 0x4000) - 0x4000);
      if (r.d->noise_sample != want) {
        ADD_FAILURE() << "rate " << rate << " sample " << n << ": " << r.d->noise_sample << ", want " << want;
        break;
      }
    }
  }
  // The sequence repeats after 2^15 - 1 steps and not before.
  Rig r;
  r.w(0x6C, 0x3F);
  unsigned steps = 0;
  do {
    r.frames(1);
    steps++;
  } while (r.d->noise_sample != -16384 && steps < 40000);
  EXPECT_EQ(steps, 32767u);
}

// BRR: a filter-0 block leaves old = 2048 and older = 4096; a block of zero
// nibbles with each filter then decays from them by that filter's
// documented weights (1: 15/16 of old; 2: 61/32 old - 15/16 older;
// 3: 115/64 old - 13/16 older, each term rounded as the chip does).
TEST(DspDocumented, BrrFiltersPredictFromTheLastTwoSamples) {
  struct Case {
    int filter;
    int16_t first;  // the first sample of the second block, worked out by hand
  } cases[] = {{0, 0}, {1, 1920}, {2, 64}, {3, 352}};
  for (const Case &c : cases) {
    Rig r;
    // Shift 11: nibble n gives n x 1024; the block ends with 4, then 2.
    const uint8_t first[8] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x42};
    const uint8_t zeros[8] = {};
    r.block(0x300, 0xB0, first);
    r.block(0x309, (uint8_t)(0x03 | c.filter << 2), zeros);
    r.w(0x03, 0x10);
    r.key_on(0);  // decodes the first block
    DspVoice &v = r.d->voices[0];
    ASSERT_EQ(v.decode_buffer[17], 4096) << "older";
    ASSERT_EQ(v.decode_buffer[18], 2048) << "old";
    v.pitch_counter = 0xF000;
    r.frames(1);
    EXPECT_EQ(v.decode_buffer[3], c.first) << "filter " << c.filter;
    // The rest of the block, from the documented recurrence.
    int old = 2048, older = 4096;
    for (int k = 0; k < 16; k++) {
      int s = 0;
      switch (c.filter) {
        case 1: s += old + ((-old) >> 4); break;
        case 2: s += old * 2 + ((-old * 3) >> 5) - older + (older >> 4); break;
        case 3: s += old * 2 + ((-old * 13) >> 6) - older + ((older * 3) >> 4); break;
        default: break;
      }
      s = s < -32768 ? -32768 : (s > 32767 ? 32767 : s);
      s = (int16_t)(s * 2) >> 1;
      EXPECT_EQ(v.decode_buffer[3 + k], s) << "filter " << c.filter << " sample " << k;
      older = old;
      old = s;
    }
  }
}

// Echo: a sample planted in the buffer is heard at once through the newest
// tap, written back scaled by the feedback, and heard again one delay
// (EDL x 512 samples) later. With ESA $88 and EDL 15 the buffer runs from
// $8800 to the last byte of RAM and nothing outside it is written.
TEST(DspDocumented, EchoDelayAndFeedback) {
  struct Case {
    uint8_t esa, edl;
    int frame;  // of the planted sample, within the buffer
  } cases[] = {{0x40, 1, 0}, {0x40, 4, 100}, {0x88, 15, 7679}};
  for (const Case &c : cases) {
    Rig r;
    r.w(0x0C, 0);
    r.w(0x1C, 0);
    r.w(0x2C, 0x7F);   // EVOL L
    r.w(0x7F, 0x40);   // the newest tap at 1.0
    r.w(0x0D, 0x40);   // feedback 0.5
    r.w(0x6D, c.esa);
    r.w(0x7D, c.edl);
    r.w(0x6C, 0x00);   // echo writes on
    r.frames(1);       // the delay takes effect when the index wraps
    ASSERT_EQ(r.d->echo_index, 0);
    std::vector<uint8_t> before = r.ram;
    const uint16_t at = (uint16_t)(c.esa * 256 + c.frame * 4);
    r.ram[at] = 0x00;
    r.ram[at + 1] = 0x20;  // left sample $2000
    const int delay = c.edl * 512;
    dsp_consume_frames(r.d, dsp_queued_frames(r.d));
    // Heard: (EVOL x (h & ~1)) >> 7 with h = sample >> 1; written back:
    // (h x EFB) >> 7, its low bit clear.
    int sample = 0x2000;
    for (int round = 0; round < 3; round++) {
      int h = sample >> 1;
      int first = round * delay + c.frame;
      for (int n = (round ? first - delay + 1 : 0); n <= first; n++) {
        r.frames(1);
        int16_t l, rr;
        dsp_peek_frame(r.d, dsp_queued_frames(r.d) - 1, &l, &rr);
        int want = n == first ? (0x7F * (h & ~1)) >> 7 : 0;
        if (l != want) {
          ADD_FAILURE() << "ESA $" << std::hex << (int)c.esa << std::dec << " EDL " << (int)c.edl << " frame "
                        << n << ": " << l << ", want " << want;
          break;
        }
      }
      sample = ((h & ~1) * 0x40 >> 7) & ~1;
      EXPECT_EQ((int16_t)(r.ram[at] | r.ram[at + 1] << 8), sample) << "written back, round " << round;
      dsp_consume_frames(r.d, dsp_queued_frames(r.d));
    }
    const uint32_t lo = c.esa * 256u, hi = lo + delay * 4u;
    for (uint32_t a = 0; a < 65536; a++) {
      if (a >= lo && a < hi) continue;
      if (r.ram[a] != before[a]) {
        ADD_FAILURE() << "ESA $" << std::hex << (int)c.esa << " wrote $" << a << " outside the buffer";
        break;
      }
    }
  }
}

// Direct gain sets the envelope to GAIN x 16 on the sample the key-on is
// taken, and the voice's output is envelope x sample >> 11.
TEST(DspDocumented, DirectGainSetsTheEnvelope) {
  for (uint8_t gain : {0x7F, 0x40, 0x02, 0x00}) {
    Rig r;
    for (int16_t &b : r.d->voices[0].decode_buffer) b = 8000;
    r.w(0x05, 0x00);
    r.w(0x07, gain);
    r.w(0x4C, 0x01);
    r.frames(2);
    const DspVoice &v = r.d->voices[0];
    EXPECT_EQ(v.envelope, gain * 16) << "GAIN $" << std::hex << (int)gain;
    EXPECT_EQ(dsp_read(r.d, 0x08), gain) << "ENVX, GAIN $" << std::hex << (int)gain;
    // Still at it a block later; the decoded silence gives output 0 there.
    r.frames(40);
    EXPECT_EQ(v.envelope, gain * 16) << "GAIN $" << std::hex << (int)gain;
  }
}

// Pitch modulation: voice 1's step each sample is P + ((OUT0 >> 5) x P >> 10)
// where OUT0 is voice 0's output of that sample on the 16-bit scale of OUTX
// (twice sample_out here); a silent voice 0 leaves P as it is.
TEST(DspDocumented, PitchModulationScalesByThePreviousVoice) {
  Rig r;
  // Voice 0: a loud sawtooth from the BRR data; voice 1: GAIN full, silent data.
  const uint8_t saw[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  r.block(0x300, 0xC3, saw);
  r.w(0x12, 0x00);
  r.w(0x13, 0x08);  // voice 1 pitch $0800
  r.w(0x15, 0x00);
  r.w(0x17, 0x7F);
  r.w(0x2D, 0x02);  // PMON: voice 1 from voice 0
  r.key_on(1);
  const DspVoice &v0 = r.d->voices[0];
  const DspVoice &v1 = r.d->voices[1];
  for (int n = 0; n < 64; n++) {
    uint16_t before = v1.pitch_counter;
    r.frames(1);
    ASSERT_EQ(v0.sample_out, 0);
    ASSERT_EQ((uint16_t)(v1.pitch_counter - before), 0x0800) << "silent voice 0, sample " << n;
  }
  r.w(0x02, 0x00);
  r.w(0x03, 0x04);  // voice 0 pitch $0400
  r.w(0x05, 0x00);
  r.w(0x07, 0x7F);
  r.key_on(0);
  int changed = 0;
  for (int n = 0; n < 2000; n++) {
    uint16_t before = v1.pitch_counter;
    r.frames(1);
    int out16 = v0.sample_out * 2;
    int want = 0x0800 + (((out16 >> 5) * 0x0800) >> 10);
    if (want != 0x0800) changed++;
    if ((uint16_t)(v1.pitch_counter - before) != want) {
      ADD_FAILURE() << "sample " << n << ": voice 0 out " << out16 << ", step $" << std::hex
                    << (uint16_t)(v1.pitch_counter - before) << ", want $" << want;
      break;
    }
  }
  EXPECT_GT(changed, 1000) << "voice 0 modulated most samples";
}

// The setup of a sound program that was heard silent: voice 1 (direct gain
// 127, echo on, echo buffer $8800-$FFFF with feedback 100 and FIR tap 0 at
// 127, pitch modulated from voice 0), and a second later voice 0 (volume 0,
// direct gain 2, pitch $0003). Our own program writes the registers through
// $F2/$F3 and waits on timer 0; voice 1 must sound from its key-on on, and
// its pitch must move once voice 0 runs.
TEST(DspDocumented, PitchModulatedVoiceWithEchoToTheTopOfRamSounds) {
  ApuPtr apu(apu_new());
  apu_reset(apu.get());
  apu_run(apu.get(), 4000);  // the boot ROM clears the zero page and waits
  uint8_t *ram = apu->ram;
  // Directory at $0200: source 0 a sine-like loop at $0500, source 1 a
  // sawtooth loop at $0600.
  const uint8_t dir[8] = {0x00, 0x05, 0x00, 0x05, 0x00, 0x06, 0x00, 0x06};
  std::memcpy(ram + 0x200, dir, 8);
  const uint8_t sine[18] = {0xC0, 0x02, 0x45, 0x67, 0x77, 0x76, 0x54, 0x20, 0x0E,
                            0xC3, 0xCB, 0xA9, 0x99, 0x9A, 0xBC, 0xE0, 0x24, 0x67};
  const uint8_t saw[18] = {0xB0, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67,
                           0xB3, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
  std::memcpy(ram + 0x500, sine, 18);
  std::memcpy(ram + 0x600, saw, 18);
  const std::vector<uint8_t> first = {
      0x6C, 0x20, 0x5D, 0x02, 0x0C, 0x7F, 0x1C, 0x7F, 0x2C, 0x40, 0x3C, 0x40,  // FLG, DIR, MVOL, EVOL
      0x6D, 0x88, 0x7D, 0x0F, 0x0D, 100,  0x0F, 127,                           // ESA, EDL, EFB, FIR 0
      0x1F, 0,    0x2F, 0,    0x3F, 0,    0x4F, 0,    0x5F, 0,    0x6F, 0,    0x7F, 0,
      0x10, 0x7F, 0x11, 0x7F, 0x12, 0x00, 0x13, 0x10, 0x14, 1,    0x15, 0,    0x17, 0x7F,  // voice 1
      0x2D, 0x02, 0x4D, 0x02, 0x5C, 0,    0x6C, 0x00, 0x4C, 0x02,  // PMON, EON, KOF, FLG, KON
  };
  const std::vector<uint8_t> second = {0x00, 0, 0x01, 0, 0x02, 3, 0x03, 0, 0x04, 0, 0x05, 0, 0x07, 2, 0x4C, 0x01};
  std::vector<uint8_t> table = first;
  table.insert(table.end(), second.begin(), second.end());
  std::memcpy(ram + 0x400, table.data(), table.size());
  const uint8_t n1 = (uint8_t)first.size(), n2 = (uint8_t)table.size();
  const std::vector<uint8_t> prog = {
      0xCD, 0x00,              //        MOV X,#0
      0xF5, 0x00, 0x04,        // regs1: MOV A,!$0400+X
      0xC4, 0xF2,              //        MOV $F2,A
      0x3D,                    //        INC X
      0xF5, 0x00, 0x04,        //        MOV A,!$0400+X
      0xC4, 0xF3,              //        MOV $F3,A
      0x3D,                    //        INC X
      0xC8, n1,                //        CMP X,#n1
      0xD0, 0xF0,              //        BNE regs1
      0x8F, 0x00, 0xFA,        //        MOV $FA,#0 (timer 0: 8000 / 256 Hz)
      0x8F, 0x01, 0xF1,        //        MOV $F1,#1
      0x8D, 0x20,              //        MOV Y,#32
      0xE4, 0xFD,              // wait:  MOV A,$FD
      0xF0, 0xFC,              //        BEQ wait
      0xFE, 0xFA,              //        DBNZ Y,wait
      0xF5, 0x00, 0x04,        // regs2: MOV A,!$0400+X
      0xC4, 0xF2,              //        MOV $F2,A
      0x3D,                    //        INC X
      0xF5, 0x00, 0x04,        //        MOV A,!$0400+X
      0xC4, 0xF3,              //        MOV $F3,A
      0x3D,                    //        INC X
      0xC8, n2,                //        CMP X,#n2
      0xD0, 0xF0,              //        BNE regs2
      0x2F, 0xFE,              // done:  BRA done
  };
  std::memcpy(ram + 0x300, prog.data(), prog.size());
  std::vector<uint8_t> low(ram, ram + 0x8800);
  apu->spc->pc = 0x0300;

  Dsp *d = apu->dsp;
  const DspVoice &v1 = d->voices[1];
  bool voice0_started = false;
  int silent_run = 0, longest_silence = 0, heard = 0, moved_steps = 0;
  uint16_t last_counter = v1.pitch_counter;
  for (int chunk = 0; chunk < 100; chunk++) {  // 100 x 1024 samples: 3.2 s
    for (int s = 0; s < 1024; s++) {
      apu_run(apu.get(), 32);
      uint16_t step = (uint16_t)(v1.pitch_counter - last_counter);
      last_counter = v1.pitch_counter;
      if (d->voices[0].envelope) voice0_started = true;
      if (voice0_started && step != 0x1000) moved_steps++;
    }
    for (uint32_t i = 0; i < dsp_queued_frames(d); i++) {
      int16_t l, r;
      dsp_peek_frame(d, i, &l, &r);
      if (chunk == 0) continue;  // the program is still setting up
      if (l == 0 && r == 0) {
        if (++silent_run > longest_silence) longest_silence = silent_run;
      } else {
        silent_run = 0;
        heard++;
      }
    }
    dsp_consume_frames(d, dsp_queued_frames(d));
  }
  EXPECT_EQ(apu->spc->pc, 0x0330) << "the program ran to its end";
  EXPECT_TRUE(voice0_started);
  EXPECT_EQ(v1.envelope, 127 * 16);
  EXPECT_GT(heard, 98 * 1024) << "voice 1 sounds";
  EXPECT_LE(longest_silence, 1) << "silent frames are only the sawtooth's own zero crossings";
  EXPECT_GT(moved_steps, 1000) << "voice 0 modulates voice 1's pitch";
  for (uint32_t a = 0x0200; a < 0x8800; a++)
    if (ram[a] != low[a]) {
      ADD_FAILURE() << "the echo unit wrote $" << std::hex << a << ", below the buffer";
      break;
    }
}
