#include "core/apu/audio_pull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/apu/apu.h"
#include "core/apu/dsp.h"
#include "core/snes/snes.h"
#include "core/apu/spc700.h"

namespace {

// A ring of known frames: frame i holds (i * 3, -i * 3), beyond the 16-bit
// range folded back in.
class AudioPull : public testing::Test {
 protected:
  std::vector<uint8_t> ram = std::vector<uint8_t>(65536);
  Dsp *d = nullptr;

  void SetUp() override {
    d = dsp_new(ram.data());
    dsp_reset(d);
    saved_ = g_audio_pull;
    g_audio_pull = AudioPullState{kDspOutputRate, 1, -1.0, 0.0, 0, 0, 0, 0, 0, 0, 0, 0};
  }
  void TearDown() override {
    std::free(d);
    g_audio_pull = saved_;
  }
  void fill(uint32_t frames) {
    for (uint32_t i = 0; i < frames; i++) {
      uint32_t slot = (d->ring_write + i) & (kDspRingFrames - 1);
      d->ring[slot][0] = (int16_t)(i * 3);
      d->ring[slot][1] = (int16_t)(-(int32_t)i * 3);
    }
    d->ring_write += frames;
  }
  void running(double level) {
    g_audio_pull.waiting_to_prime = 0;
    g_audio_pull.smoothed_level = level;
    g_audio_pull.fade_in_active = 0;
    g_audio_pull.read_frac = 0;
  }
  AudioPullState saved_;
};

}  // namespace

TEST_F(AudioPull, PrimingWaitsFor2136FramesThenFadesIn) {
  fill(2135);
  std::vector<int16_t> out(2 * 100, 77);
  snes_audio_resample(d, out.data(), 100);
  EXPECT_EQ(g_audio_pull.waiting_to_prime, 1);
  for (int16_t s : out) EXPECT_EQ(s, 0);
  EXPECT_EQ(dsp_queued_frames(d), 2135u);

  fill(1);
  snes_audio_resample(d, out.data(), 100);
  EXPECT_EQ(g_audio_pull.waiting_to_prime, 0);
  // Frame i of the ring is (3i, -3i); the fade scales frame i by i/64.
  struct Case {
    int frame;
    int16_t left;
  } cases[] = {{0, 0}, {1, 3 * 1 * 1 / 64}, {32, 3 * 32 * 32 / 64}, {63, 3 * 63 * 63 / 64}, {64, 3 * 64}, {99, 3 * 99}};
  for (const Case &c : cases) {
    EXPECT_EQ(out[2 * c.frame], c.left) << "frame " << c.frame;
    EXPECT_EQ(out[2 * c.frame + 1], -c.left) << "frame " << c.frame;
  }
}

TEST_F(AudioPull, SteadyLevelCopiesFrames) {
  fill(2136);
  running(2136);
  std::vector<int16_t> out(2 * 100);
  snes_audio_resample(d, out.data(), 100);
  for (int i = 0; i < 100; i++) ASSERT_EQ(out[2 * i], 3 * i) << "frame " << i;
  EXPECT_EQ(dsp_queued_frames(d), 2036u);
  EXPECT_EQ(g_audio_pull.read_frac, 0.0);
}

TEST_F(AudioPull, RatioFollowsTheLevelWithinHalfAPercent) {
  struct Case {
    double level;
    double ratio;
  } cases[] = {{2136, 1.0}, {2350, 1.005}, {5000, 1.005}, {1922, 0.995}, {1000, 0.995}, {2200, 1 + 0.05 * 64 / 2136}};
  for (const Case &c : cases) {
    dsp_reset(d);
    fill((uint32_t)c.level);
    running(c.level);
    std::vector<int16_t> out(2 * 1000);
    snes_audio_resample(d, out.data(), 1000);
    double consumed = (c.level - dsp_queued_frames(d)) + g_audio_pull.read_frac;
    EXPECT_NEAR(consumed, 1000 * c.ratio, 1e-6) << "level " << c.level;
  }
  // A faster device consumes proportionally less per output frame.
  dsp_reset(d);
  fill(2136);
  running(2136);
  snes_set_audio_rate(48000);
  g_audio_pull.read_frac = 0;
  std::vector<int16_t> out(2 * 480);
  snes_audio_resample(d, out.data(), 480);
  EXPECT_NEAR((2136.0 - dsp_queued_frames(d)) + g_audio_pull.read_frac, 480 * 32040.0 / 48000.0, 1e-6);
}

TEST_F(AudioPull, UnderrunFadesOutAndPrimesAgain) {
  fill(100);
  running(2136);
  std::vector<int16_t> out(2 * 800, 77);
  snes_audio_resample(d, out.data(), 800);
  const int16_t last = out[2 * 98];
  EXPECT_NEAR(last, 3 * 98, 3) << "99 frames were resampled";
  struct Case {
    int frame;
    int16_t left;
  } cases[] = {{99, (int16_t)(last * 63 / 64)}, {130, (int16_t)(last * 32 / 64)}, {162, 0}, {799, 0}};
  for (const Case &c : cases) EXPECT_EQ(out[2 * c.frame], c.left) << "frame " << c.frame;
  EXPECT_EQ(g_audio_pull.waiting_to_prime, 1);

  fill(3000);
  snes_audio_resample(d, out.data(), 10);
  EXPECT_EQ(g_audio_pull.waiting_to_prime, 0) << "primed again once the fade-out is done";

  // Fewer than two frames: the whole request is fade-out.
  dsp_reset(d);
  fill(1);
  running(2136);
  g_audio_pull.last_left = 640;
  snes_audio_resample(d, out.data(), 10);
  EXPECT_EQ(out[0], 640 * 63 / 64);
  EXPECT_EQ(dsp_queued_frames(d), 1u);
}

// The resampler's output against the interpolation written out frame by
// frame in double precision: random full-range samples, fractional ratios at
// several device rates and fill levels, read positions that wrap the ring,
// odd and even block lengths, and the fade-in after priming.
TEST_F(AudioPull, InterpolationMatchesThePlainFormulaToTheBit) {
  struct Case {
    const char *name;
    int32_t rate;
    uint32_t read;   // ring read index before the pull
    uint32_t queued;
    double level;    // smoothed level; negative: priming ends in this pull
    double frac;
    int frames;
  } cases[] = {
      {"48 kHz, steady", 48000, 100, 3000, 2136, 0.25, 800},
      {"44.1 kHz, full ring, odd block", 44100, 7000, 4000, 2600, 0.9, 735},
      {"32040 Hz, emptier ring", 32040, 8190, 2500, 1900, 0.5, 533},
      {"8 kHz across the wrap", 8000, 8180, 2200, 2136, 0.0, 201},
      {"192 kHz, one frame", 192000, 8191, 40, 2136, 0.75, 1},
      {"48 kHz, priming ends: fade-in", 48000, 8150, 3000, -1, 0, 301},
  };
  for (const Case &c : cases) {
    dsp_reset(d);
    d->ring_read = d->ring_write = c.read;
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < c.queued; i++) {
      int16_t *slot = d->ring[(c.read + i) & (kDspRingFrames - 1)];
      for (int ch = 0; ch < 2; ch++) {
        seed = seed * 1103515245u + 12345u;
        slot[ch] = (int16_t)(seed >> 16);
      }
    }
    d->ring_write += c.queued;
    if (c.level < 0) {
      g_audio_pull.waiting_to_prime = 1;
      g_audio_pull.fade_out_left = 0;
    } else {
      running(c.level);
    }
    g_audio_pull.read_frac = c.frac;
    g_audio_pull.output_rate = c.rate;
    // The ratio as the resampler works it out.
    double q = c.queued, level = c.level < 0 ? q : c.level + 0.05 * (q - c.level);
    double r = std::min(std::max(1.0 + 0.05 * (level - 2136) / 2136, 0.995), 1.005) * (32040.0 / c.rate);
    std::vector<int16_t> out(2 * c.frames);
    snes_audio_resample(d, out.data(), c.frames);
    for (int i = 0; i < c.frames; i++) {
      double x = i * r + c.frac;
      uint32_t m = (uint32_t)x;
      double t = x - m;
      const int16_t *f0 = d->ring[(c.read + m) & (kDspRingFrames - 1)];
      const int16_t *f1 = d->ring[(c.read + m + 1) & (kDspRingFrames - 1)];
      for (int ch = 0; ch < 2; ch++) {
        int32_t want = (int32_t)(f0[ch] + (f1[ch] - f0[ch]) * t);
        if (c.level < 0 && i < 64) want = want * i / 64;
        ASSERT_EQ(out[2 * i + ch], (int16_t)want) << c.name << ": frame " << i << " channel " << ch;
      }
    }
  }
}

TEST_F(AudioPull, RateBounds) {
  struct Case {
    int32_t rate;
    double want;
  } cases[] = {{7999, 32040}, {192001, 32040}, {192000, 192000}, {8000, 8000}, {-48000, 8000}};
  for (const Case &c : cases) {
    snes_set_audio_rate(c.rate);
    EXPECT_EQ(snes_audio_rate(), c.want) << c.rate;
  }
}

namespace {

Snes *pull_machine() {
  static std::vector<uint8_t> wram(0x20000);
  static Snes *snes = snes_new(wram.data());
  return snes;
}

// Writes an S-DSP register through the SPC700's $F2/$F3 window.
void dsp_reg(Apu *apu, uint8_t reg, uint8_t v) {
  apu_write(apu, 0xF2, reg);
  apu_write(apu, 0xF3, v);
}

// A looping BRR sine of 32 samples (two blocks, filter 0, shift 11) at $1000,
// directory at $0F00.
void put_brr_sine(Apu *apu) {
  uint8_t *ram = apu->ram;
  ram[0x0F00] = 0x00;
  ram[0x0F01] = 0x10;
  ram[0x0F02] = 0x00;
  ram[0x0F03] = 0x10;
  const double pi = std::acos(-1.0);
  for (int b = 0; b < 2; b++) {
    uint8_t *blk = ram + 0x1000 + 9 * b;
    blk[0] = (uint8_t)(0xB0 | (b == 1 ? 0x03 : 0x00));
    for (int k = 0; k < 16; k += 2) {
      int n0 = (int)std::lround(7 * std::sin(2 * pi * (16 * b + k) / 32));
      int n1 = (int)std::lround(7 * std::sin(2 * pi * (16 * b + k + 1) / 32));
      blk[1 + k / 2] = (uint8_t)(((n0 & 15) << 4) | (n1 & 15));
    }
  }
}

}  // namespace

TEST_F(AudioPull, BrrSineKeyedOnThroughTheRegistersPullsAt48k) {
  Snes *saved = g_snes;
  g_snes = pull_machine();
  Apu *apu = g_snes->apu;
  apu_reset(apu);
  apu->spc->stopped = 1;  // the registers are written from here instead
  put_brr_sine(apu);
  dsp_reg(apu, 0x5D, 0x0F);  // DIR
  dsp_reg(apu, 0x6C, 0x20);  // FLG: sound on, no echo writes
  dsp_reg(apu, 0x0C, 0x7F);
  dsp_reg(apu, 0x1C, 0x7F);
  dsp_reg(apu, 0x00, 0x7F);
  dsp_reg(apu, 0x01, 0x7F);
  dsp_reg(apu, 0x02, 0x00);
  dsp_reg(apu, 0x03, 0x08);  // half a sample per frame: 32000 / 64 = 500 Hz
  dsp_reg(apu, 0x04, 0x00);
  dsp_reg(apu, 0x05, 0xFA);  // ADSR: attack 10 (20 samples a step), decay 7
  dsp_reg(apu, 0x06, 0x60);  // sustain level 3 (1024), sustain rate never
  dsp_reg(apu, 0x4C, 0x01);
  snes_set_audio_rate(48000);

  std::vector<int16_t> pcm;
  std::vector<int16_t> block(2 * 800);
  for (int frame = 0; frame < 60; frame++) {
    apu_run(apu, 17088);
    snes_audio_pull(block.data(), 800, 2);
    pcm.insert(pcm.end(), block.begin(), block.end());
  }
  g_snes = saved;

  // Find where the sound starts (after priming), then measure.
  size_t start = 0;
  while (start < pcm.size() / 2 && pcm[2 * start] == 0 && pcm[2 * start + 1] == 0) start++;
  ASSERT_LT(start, 48000u / 4) << "priming ended within a quarter second";
  auto peak = [&](double ms_from, double ms_to) {
    size_t a = start + (size_t)(ms_from * 48), b = start + (size_t)(ms_to * 48);
    int m = 0;
    for (size_t i = a; i < b && i < pcm.size() / 2; i++) m = std::max(m, std::abs((int)pcm[2 * i]));
    return m;
  };
  // The tone: the ring plays at 32040 frames a second, so 500 Hz of S-DSP
  // time comes out at 500 x 32040 / 32000 Hz.
  size_t a = start + 48 * 300, b = start + 48 * 800;
  int crossings = 0;
  for (size_t i = a + 1; i < b; i++) crossings += (pcm[2 * (i - 1)] < 0) != (pcm[2 * i] < 0);
  double hz = crossings / 2.0 / ((b - a) / 48000.0);
  EXPECT_NEAR(hz, 500.0 * 32040 / 32000, 500 * 0.01) << "measured " << hz << " Hz";
  for (size_t i = a; i < b; i++) ASSERT_EQ(pcm[2 * i], pcm[2 * i + 1]) << "both sides carry the centred voice";

  // The envelope: a linear attack of 64 steps of 20 samples (40 ms of S-DSP
  // time), a quick decay, then the sustain level of 1024 / 2047.
  const int full = peak(0, 100);
  EXPECT_GT(full, 12000) << "full level at the end of the attack";
  struct Case {
    double from_ms, to_ms;
    double fraction;  // of the full level
  } cases[] = {
      {8, 10, 0.25},
      {18, 20, 0.50},
      {28, 30, 0.75},
      {300, 400, 1024.0 / 2047},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(peak(c.from_ms, c.to_ms) / (double)full, c.fraction, 0.08) << c.from_ms << "-" << c.to_ms << " ms";
}

TEST_F(AudioPull, OnlyStereoIsWritten) {
  std::vector<int16_t> mono(101, 55);
  snes_audio_pull(mono.data(), 100, 1);
  for (int i = 0; i < 100; i++) ASSERT_EQ(mono[i], 0);
  EXPECT_EQ(mono[100], 55) << "nothing written past a mono buffer";
}

TEST_F(AudioPull, ResetFadesFromTheLastFrameEvenWithAFullRing) {
  fill(2136);
  running(2136);
  std::vector<int16_t> out(2 * 200);
  snes_audio_resample(d, out.data(), 200);
  int16_t last = out[2 * 199];
  ASSERT_NE(last, 0);
  snes_audio_pull_reset();
  fill(4000);
  snes_audio_resample(d, out.data(), 100);
  for (int i = 0; i < 64; i++) ASSERT_EQ(out[2 * i], (int16_t)(last * (63 - i) / 64)) << "frame " << i;
  EXPECT_EQ(out[2 * 64], 0);
  EXPECT_EQ(g_audio_pull.waiting_to_prime, 1) << "primes again after the fade";
}
