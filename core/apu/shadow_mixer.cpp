// Audio shadow mixer.
//
// Deliberate divergences from the S-DSP it shadows:
// - Cubic (Catmull-Rom through three history samples, the fourth equal to
//   the third, halved) instead of gaussian interpolation, in 32-bit floats
//   with no intermediate clamping; calibration makes up the level.
// - Window statistics are summed in doubles.
#include "core/apu/shadow_mixer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/apu/dsp.h"

namespace {

// A one-pole follower with this step has a time constant of about 1 / 0.0075 = 133 samples,
// roughly two 64-sample points.
constexpr float kLevelSmoothing = 0.0075f;
constexpr int kMaxLag = 56;
// Holding back kMaxLag points lets each lag correlate the same number of pairs without reading
// outside the window.
constexpr int kLagPoints = kShadowWindowPoints - kMaxLag;  // 968

// Pearson correlation of n points; false when either series is flat.
bool pearson(const float (*a)[2], const float (*b)[2], int ch, int n, double *r) {
  double ma = 0, mb = 0;
  for (int i = 0; i < n; i++) {
    ma += a[i][ch];
    mb += b[i][ch];
  }
  ma /= n;
  mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (int i = 0; i < n; i++) {
    const double da = a[i][ch] - ma, db = b[i][ch] - mb;
    sab += da * db;
    saa += da * da;
    sbb += db * db;
  }
  // Written as negated comparisons so that a NaN sum is rejected too; *r is then left unwritten.
  if (!(saa > 1e-12) || !(sbb > 1e-12)) return false;
  *r = sab / std::sqrt(saa * sbb);
  return true;
}

}  // namespace

DspShadow *dsp_shadow_new() {
  const char *v = std::getenv("TOLVANE_AUDIO_SHADOW");
  if (!v || std::strcmp(v, "0") == 0) return nullptr;
  DspShadow *s = static_cast<DspShadow *>(std::calloc(1, sizeof(DspShadow)));
  if (!s) return nullptr;
  // Zeroed memory is not a usable start: a zero gain would silence the mix, and a zero good_needed
  // would stay zero when doubled.
  s->gain = 1.0f;
  s->good_needed = 1;
  s->enabled = 1;
  std::fprintf(stderr,
               "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on "
               "divergence)\n");
  return s;
}

// Calibration, the active flag and any unprinted message are lost, so the hardware mix goes out
// until enough good windows pass again.
void dsp_shadow_reset_state(DspShadow *s) {
  const int32_t enabled = s->enabled;
  std::memset(s, 0, sizeof *s);
  s->enabled = enabled;
  s->gain = 1.0f;
  s->good_needed = 1;
}

void dsp_shadow_mix(const DspShadow *shadow, const Dsp *dsp, float *out_left, float *out_right) {
  float left = 0, right = 0;
  for (const DspVoice &v : dsp->voices) {
    float s;
    if (v.use_noise) {
      s = dsp->noise_sample;
    } else {
      // The index is 0 to 15, so i + 3 reaches at most 18, the last decode_buffer slot. Example: a
      // counter of 0x5800 gives i = 5 and t = 128 / 256 = 0.5.
      const int i = v.pitch_counter >> 12;
      const float t = (float)((v.pitch_counter >> 4) & 255) / 256.0f;
      const float p0 = v.decode_buffer[i + 1], p1 = v.decode_buffer[i + 2], p2 = v.decode_buffer[i + 3];
      // The curve runs from p1 / 2 at t = 0 to p2 / 2 as t nears 1, so it joins up when the index
      // moves on by one.
      s = 0.25f * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 3 * p2) * t * t + (3 * p1 - p0 - 2 * p2) * t * t * t);
    }
    const float e = (float)v.envelope / 2048.0f * s;
    left += (float)v.vol_l / 64.0f * e;
    right += (float)v.vol_r / 64.0f * e;
  }
  *out_left = (float)dsp->main_vol_l / 128.0f * shadow->gain * left;
  *out_right = (float)dsp->main_vol_r / 128.0f * shadow->gain * right;
}

bool dsp_shadow_window(DspShadow *s, float a, float b, float c, float d, float *correlation, float *level_ratio) {
  // The followers run on every call and are not restarted between windows; only the point and
  // sample counters are.
  s->hw_level_l += kLevelSmoothing * (std::fabs(a) - s->hw_level_l);
  s->hw_level_r += kLevelSmoothing * (std::fabs(b) - s->hw_level_r);
  s->shadow_level_l += kLevelSmoothing * (std::fabs(c) - s->shadow_level_l);
  s->shadow_level_r += kLevelSmoothing * (std::fabs(d) - s->shadow_level_r);
  if (++s->sample_count < (uint32_t)kShadowPointSamples) return false;
  s->sample_count = 0;
  s->hw_points[s->point_index][0] = s->hw_level_l;
  s->hw_points[s->point_index][1] = s->hw_level_r;
  s->shadow_points[s->point_index][0] = s->shadow_level_l;
  s->shadow_points[s->point_index][1] = s->shadow_level_r;
  if (++s->point_index < (uint32_t)kShadowWindowPoints) return false;

  double mean_hw[2] = {0, 0}, mean_sh[2] = {0, 0};
  for (int i = 0; i < kShadowWindowPoints; i++)
    for (int ch = 0; ch < 2; ch++) {
      mean_hw[ch] += s->hw_points[i][ch];
      mean_sh[ch] += s->shadow_points[i][ch];
    }
  for (int ch = 0; ch < 2; ch++) {
    mean_hw[ch] /= kShadowWindowPoints;
    mean_sh[ch] /= kShadowWindowPoints;
  }
  const double H = (mean_hw[0] + mean_hw[1]) / 2, S = (mean_sh[0] + mean_sh[1]) / 2;
  // Passing this test also keeps H nonzero for the level ratio below.
  if (!(H >= 0.002)) {  // too quiet to judge (or not a number): the window is dropped
    s->point_index = 0;
    return false;
  }

  double variance = 0;
  for (int i = 0; i < kShadowWindowPoints; i++)
    for (int ch = 0; ch < 2; ch++) {
      const double dv = s->hw_points[i][ch] - mean_hw[ch];
      variance += dv * dv;
    }
  variance /= kShadowWindowPoints;

  double g = 0;
  // A nearly flat hardware level has no shape to correlate, so the verdict is left to the level
  // ratio alone.
  if (variance <= 1e-10) {
    g = 1;
  } else {
    bool any = false;
    // Hardware point 56 + j is paired with shadow point 56 + j - k, so only a shadow that runs
    // ahead is searched for. At k = 10, hardware point 56 meets shadow point 46.
    for (int k = 0; k <= kMaxLag; k += 2) {
      double sum = 0;
      int qualified = 0;
      for (int ch = 0; ch < 2; ch++) {
        double r;
        if (pearson(s->hw_points + kMaxLag, s->shadow_points + kMaxLag - k, ch, kLagPoints, &r)) {
          sum += r;
          qualified++;
        }
      }
      // A flat channel is left out of the mean. If no lag qualifies, g stays 0 and the window
      // cannot count as good.
      if (!qualified) continue;
      const double score = sum / qualified;
      // The first score is taken even when negative; otherwise the initial 0 would hide it.
      if (!any || score > g) g = score;
      any = true;
    }
  }
  s->point_index = 0;
  *correlation = (float)g;
  *level_ratio = (float)(S / H);
  return true;
}

int dsp_shadow_decide(DspShadow *s, float a, float b, float c, float d) {
  float g, r;
  if (!dsp_shadow_window(s, a, b, c, d, &g, &r)) return kShadowNoWindow;
  // Windows used here return kShadowNoWindow, so they touch neither good_run nor, unless
  // calibration succeeds, diverge_count. Once calibrated, or after six tries, mismatched windows
  // are judged normally.
  if (!s->calibrated && g >= 0.7f && (r < 0.85f || r > 1.15f) && r >= 0.2f && r <= 5.0f && s->calib_tries < 6) {
    // From the fourth try on, the oldest ratio is overwritten.
    s->calib_ratio[s->calib_tries % 3] = r;
    s->calib_tries++;
    if (s->calib_tries < 3) return kShadowNoWindow;
    const float m = (s->calib_ratio[0] + s->calib_ratio[1] + s->calib_ratio[2]) / 3;
    bool close = true;
    for (float slot : s->calib_ratio) close = close && std::fabs(slot / m - 1) < 0.1f;
    if (close) {
      // The ratio is shadow over hardware, so dividing by it evens the levels: 1.9, 2.0 and 2.1
      // average 2.0, each lies within 10%, and a gain of 1 becomes 0.5.
      float gain = s->gain / m;
      s->gain = gain < 0.25f ? 0.25f : (gain > 4.0f ? 4.0f : gain);
      s->calibrated = 1;
      s->diverge_count = 0;
    }
    return kShadowNoWindow;
  }
  const bool good = g >= 0.5f && r >= 0.55f && r <= 1.6f;
  if (s->active) {
    if (good) {
      // Good windows pay off bad ones: bad, bad, good, bad counts 1, 2, 1, 2 and stays active,
      // while three bad in a row degrade.
      if (s->diverge_count > 0) s->diverge_count--;
      return kShadowGood;
    }
    if (++s->diverge_count > 2) {
      std::snprintf(s->pending_message, sizeof s->pending_message,
                    "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", g, r);
      s->active = 0;
      s->good_run = 0;
      s->diverge_count = 0;
      // Each fallback doubles the run needed to return, and only a reset lowers it again. Gain and
      // calibration are kept.
      s->good_needed = s->good_needed * 2 < 16 ? s->good_needed * 2 : 16;
    }
    return kShadowBad;
  }
  if (good) {
    if (++s->good_run >= s->good_needed) {
      s->active = 1;
      s->diverge_count = 0;
    }
    return kShadowGood;
  }
  // One bad window while inactive restarts the run.
  s->good_run = 0;
  return kShadowBad;
}

void dsp_shadow_sample(DspShadow *shadow, Dsp *dsp, int16_t left, int16_t right, int16_t *out_left,
                       int16_t *out_right) {
  *out_left = left;
  *out_right = right;
  if (!shadow || !shadow->enabled) return;
  float sl, sr;
  // The mix is computed even while inactive, since the window statistics need it to decide on a
  // return.
  dsp_shadow_mix(shadow, dsp, &sl, &sr);
  // The result is not needed: the decision arrives through active and pending_message, and takes
  // effect on this same sample.
  dsp_shadow_decide(shadow, left / 32768.0f, right / 32768.0f, sl / 32768.0f, sr / 32768.0f);
  if (shadow->pending_message[0]) {
    std::fprintf(stderr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", shadow->pending_message);
    shadow->pending_message[0] = 0;
  }
  if (shadow->active) {
    auto clamp = [](float v) -> int16_t {
      // NaN fails both range tests below, and converting it to an integer is undefined, so it is
      // caught first.
      if (v != v) return 0;
      if (v < -32768.0f) return -32768;
      if (v > 32767.0f) return 32767;
      return (int16_t)v;
    };
    *out_left = clamp(sl);
    *out_right = clamp(sr);
  }
}
