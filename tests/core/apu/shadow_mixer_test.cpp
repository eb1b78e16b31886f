// Audio shadow mixer: the re-mix, the window statistics and the switching
// decision, driven with synthetic levels one window (65536 samples) at a time.
#include "core/apu/shadow_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/apu/dsp.h"

namespace {

constexpr int kWindowSamples = kShadowWindowPoints * kShadowPointSamples;

struct ShadowFixture : testing::Test {
  DspShadow *s = nullptr;
  void SetUp() override {
    s = static_cast<DspShadow *>(std::calloc(1, sizeof(DspShadow)));
    s->enabled = 1;
    dsp_shadow_reset_state(s);
  }
  void TearDown() override { std::free(s); }
  // Levels start where the input is, so a steady input makes flat points.
  void settle(float hw, float sh) {
    s->hw_level_l = s->hw_level_r = hw;
    s->shadow_level_l = s->shadow_level_r = sh;
  }
  // One window of inputs from f(n) -> {hw, shadow}; returns the outcome
  // of its last sample.
  int window(const std::function<std::pair<float, float>(int)> &f, int index = 0) {
    int result = kShadowNoWindow;
    for (int n = 0; n < kWindowSamples; n++) {
      auto [hw, sh] = f(index * kWindowSamples + n);
      result = dsp_shadow_decide(s, hw, -hw, sh, -sh);
      if (n + 1 < kWindowSamples) {
        EXPECT_EQ(result, kShadowNoWindow) << "window ended early at sample " << n;
      }
    }
    return result;
  }
  int steady(float hw, float sh) {
    settle(hw, sh);
    return window([=](int) { return std::make_pair(hw, sh); });
  }
};

}  // namespace

TEST(ShadowMixer, SwitchedOnByTheEnvironmentUnlessZero) {
  struct Case {
    const char *value;  // null: unset
    bool armed;
  } cases[] = {{nullptr, false}, {"0", false}, {"00", true}, {"1", true}, {"", true}};
  for (const Case &c : cases) {
    if (c.value) setenv("TOLVANE_AUDIO_SHADOW", c.value, 1);
    else unsetenv("TOLVANE_AUDIO_SHADOW");
    testing::internal::CaptureStderr();
    DspShadow *s = dsp_shadow_new();
    const std::string err = testing::internal::GetCapturedStderr();
    const char *what = c.value ? c.value : "(unset)";
    EXPECT_EQ(s != nullptr, c.armed) << what;
    EXPECT_EQ(err.find("shadow mixer ARMED") != std::string::npos, c.armed) << what;
    if (s) {
      EXPECT_EQ(s->gain, 1.0f);
      EXPECT_EQ(s->good_needed, 1u);
      EXPECT_FALSE(s->active);
    }
    std::free(s);
  }
  unsetenv("TOLVANE_AUDIO_SHADOW");
}

TEST(ShadowMixer, ReMixesTheVoicesWithCubicInterpolation) {
  std::vector<uint8_t> ram(65536);
  Dsp *d = dsp_new(ram.data());
  DspShadow s{};
  dsp_shadow_reset_state(&s);
  struct Case {
    const char *what;
    int16_t history[4];  // slots i .. i+3 around the pitch counter
    uint16_t pitch_counter;
    uint8_t noise;
    uint16_t envelope;
    int8_t vol_l, vol_r, main_l, main_r;
    float gain;
    float left, right;
  } cases[] = {
      {"flat history: half the sample", {9999, 1000, 1000, 1000}, 0x0000, 0, 2048, 64, 32, 127, 127, 1, 500 * 127 / 128.f,
       250 * 127 / 128.f},
      {"at t = 0 only p1 counts", {0, 400, 800, -800}, 0x3000, 0, 2048, 64, 64, 64, -64, 1, 200, -200},
      {"half way", {0, 0, 1000, 1000}, 0x5800, 0, 1024, 64, 64, 127, 127, 2,
       0.25f * 2125 * 0.5f * 2 * 127 / 128, 0.25f * 2125 * 0.5f * 2 * 127 / 128},
      {"noise replaces the sample", {1, 2, 3, 4}, 0x0000, 1, 1024, 64, -64, 127, 127, 1, -8192 * 127 / 128.f,
       8192 * 127 / 128.f},
  };
  for (const Case &c : cases) {
    std::memset(d->voices, 0, sizeof d->voices);
    DspVoice &v = d->voices[2];
    const int i = c.pitch_counter >> 12;
    for (int k = 0; k < 4; k++) v.decode_buffer[i + k] = c.history[k];
    v.pitch_counter = c.pitch_counter;
    v.use_noise = c.noise;
    v.envelope = c.envelope;
    v.vol_l = c.vol_l;
    v.vol_r = c.vol_r;
    d->main_vol_l = c.main_l;
    d->main_vol_r = c.main_r;
    d->noise_sample = -16384;
    s.gain = c.gain;
    float l, r;
    dsp_shadow_mix(&s, d, &l, &r);
    EXPECT_NEAR(l, c.left, 0.01f) << c.what;
    EXPECT_NEAR(r, c.right, 0.01f) << c.what;
  }
  std::free(d);
}

TEST_F(ShadowFixture, QuietWindowsAreDropped) {
  for (int w = 0; w < 3; w++) EXPECT_EQ(steady(0.001f, 0.5f), kShadowNoWindow) << "window " << w;
  EXPECT_FALSE(s->active);
  EXPECT_EQ(s->good_run, 0u);
  EXPECT_FALSE(s->calibrated);
}

TEST_F(ShadowFixture, SteadyMatchingLevelsSwitchTheShadowIn) {
  float g = 0, r = 0;
  settle(0.5f, 0.45f);
  for (int n = 0; n < kWindowSamples; n++)
    if (dsp_shadow_window(s, 0.5f, 0.5f, 0.45f, 0.45f, &g, &r)) {
      EXPECT_EQ(n, kWindowSamples - 1);
    }
  EXPECT_EQ(g, 1.0f) << "a constant hardware level counts as full correlation";
  EXPECT_NEAR(r, 0.9f, 1e-4f);
  EXPECT_EQ(steady(0.5f, 0.45f), kShadowGood);
  EXPECT_TRUE(s->active) << "one good window is enough the first time";
}

TEST_F(ShadowFixture, CalibrationMatchesTheLoudness) {
  for (int w = 0; w < 3; w++) EXPECT_EQ(steady(0.25f, 0.5f), kShadowNoWindow) << "calibration window " << w;
  EXPECT_TRUE(s->calibrated);
  EXPECT_NEAR(s->gain, 0.5f, 1e-4f);
  EXPECT_FALSE(s->active);
  // Once calibrated the same mismatch is simply a bad window.
  EXPECT_EQ(steady(0.25f, 0.5f), kShadowBad);

  // Ratios that disagree by more than 10 % do not calibrate, and after six
  // offers calibration stops listening.
  dsp_shadow_reset_state(s);
  const float ratios[] = {2.0f, 3.0f, 2.0f, 3.0f, 2.0f, 3.0f};
  for (float q : ratios) EXPECT_EQ(steady(0.25f, 0.25f * q), kShadowNoWindow) << "ratio " << q;
  EXPECT_FALSE(s->calibrated);
  EXPECT_EQ(s->gain, 1.0f);
  EXPECT_EQ(steady(0.25f, 0.5f), kShadowBad) << "a seventh offer is judged";
}

TEST_F(ShadowFixture, DegradesAfterThreeNetBadWindowsAndWantsMoreNextTime) {
  ASSERT_EQ(steady(0.5f, 0.5f), kShadowGood);
  ASSERT_TRUE(s->active);
  struct Step {
    float ratio;
    int outcome;
    bool active_after;
  } steps[] = {
      {0.1f, kShadowBad, true},   {1.0f, kShadowGood, true},  {0.1f, kShadowBad, true},
      {0.1f, kShadowBad, true},   // net 2: still in
      {0.1f, kShadowBad, false},  // net 3: degraded
      {1.0f, kShadowGood, false}, {1.0f, kShadowGood, true},  // now two good windows are needed
  };
  int i = 0;
  for (const Step &st : steps) {
    EXPECT_EQ(steady(0.5f, 0.5f * st.ratio), st.outcome) << "step " << i;
    EXPECT_EQ((bool)s->active, st.active_after) << "step " << i;
    if (i == 4) {
      EXPECT_NE(std::string(s->pending_message).find("level ratio 0.10"), std::string::npos) << s->pending_message;
      EXPECT_EQ(s->good_needed, 2u);
    }
    i++;
  }
}

TEST_F(ShadowFixture, CorrelationSearchesOverLags) {
  // A level swinging with a period of 256 points; the shadow follows it 4
  // points late, or swings against it.
  auto level = [](int n) { return 0.3f + 0.2f * (float)std::sin(2 * M_PI * n / 16384.0); };
  settle(0.3f, 0.3f);
  window([&](int n) { return std::make_pair(level(n), level(n - 256)); }, 0);
  EXPECT_EQ(window([&](int n) { return std::make_pair(level(n), level(n - 256)); }, 1), kShadowGood);

  dsp_shadow_reset_state(s);
  settle(0.3f, 0.3f);
  window([&](int n) { return std::make_pair(level(n), 0.6f - level(n)); }, 0);
  EXPECT_EQ(window([&](int n) { return std::make_pair(level(n), 0.6f - level(n)); }, 1), kShadowBad);
  EXPECT_FALSE(s->active);
}

TEST(ShadowMixer, TakesOverTheOutputOnlyWhileItTracks) {
  std::vector<uint8_t> ram(65536);
  Dsp *d = dsp_new(ram.data());
  DspVoice &v = d->voices[0];
  for (int16_t &h : v.decode_buffer) h = 8000;
  v.envelope = 2048;
  v.vol_l = v.vol_r = 64;
  d->main_vol_l = d->main_vol_r = 127;
  DspShadow *s = static_cast<DspShadow *>(std::calloc(1, sizeof(DspShadow)));
  s->enabled = 1;
  dsp_shadow_reset_state(s);

  // The hardware plays 7937 (8000 x 127 / 128); the cubic re-mix gives half
  // of that until calibration doubles its gain.
  auto run = [&](int windows, int16_t hw, int16_t *l, int16_t *r) {
    for (int n = 0; n < windows * kWindowSamples; n++) dsp_shadow_sample(s, d, hw, hw, l, r);
  };
  int16_t l = 0, r = 0;
  run(1, 7937, &l, &r);
  EXPECT_EQ(l, 7937) << "inactive: the hardware mix passes";
  run(3, 7937, &l, &r);
  EXPECT_TRUE(s->calibrated);
  EXPECT_NEAR(s->gain, 2.0f, 0.01f);
  run(2, 7937, &l, &r);
  ASSERT_TRUE(s->active);
  EXPECT_NEAR(l, 7937, 8) << "active: the shadow's own sample";
  EXPECT_NE(l, 1234);
  int16_t l2, r2;
  dsp_shadow_sample(s, d, 1234, 1234, &l2, &r2);
  EXPECT_NEAR(l2, 7937, 8) << "the shadow's sample replaces the input";

  // The hardware goes much louder: three bad windows switch the shadow out.
  testing::internal::CaptureStderr();
  run(4, 30000, &l, &r);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(s->active);
  EXPECT_NE(err.find("[audio] SNES S-DSP shadow DEGRADED: shadow/canon correlation"), std::string::npos) << err;
  EXPECT_EQ(l, 30000);
  std::free(s);
  std::free(d);
}
