// The audio shadow mixer: an optional floating-point re-mix of the S-DSP's
// eight voices with cubic interpolation (TOLVANE_AUDIO_SHADOW). It runs
// beside the exact integer mix, compares the two level envelopes over
// windows of 65536 samples (about two seconds), and replaces the integer
// mix only while it tracks it; on divergence it falls back ("degraded") and
// needs more good windows, up to 16, before it may return. The first windows
// with good correlation but a level mismatch calibrate its gain. Runs on
// the emulation thread inside the S-DSP step; not part of save states.
#pragma once
#include <cstdint>

struct Dsp;

constexpr int kShadowWindowPoints = 1024;
constexpr int kShadowPointSamples = 64;

struct DspShadow {
  float hw_level_l, hw_level_r, shadow_level_l, shadow_level_r;  // smoothed absolute levels
  float hw_points[kShadowWindowPoints][2];
  float shadow_points[kShadowWindowPoints][2];
  uint32_t point_index;    // next point of the window
  uint32_t sample_count;   // samples since the last point
  uint32_t diverge_count;  // net bad windows while active
  float gain;              // 1.0 at start; 0.25..4 after calibration
  uint8_t calibrated;
  float calib_ratio[3];    // the last three level ratios offered
  uint32_t calib_tries;    // ratios offered so far (at most 6)
  uint8_t active;          // the shadow mix replaces the hardware mix
  uint32_t good_needed;    // good windows in a row to become active: 1, doubling to 16
  uint32_t good_run;
  char pending_message[160];  // a degrade reason waiting to be printed
  int32_t enabled;
};

// Window outcomes of dsp_shadow_decide.
enum { kShadowNoWindow = 0, kShadowGood = 1, kShadowBad = 2 };

// The shadow mixer when TOLVANE_AUDIO_SHADOW is set and not exactly "0",
// else null (also when it cannot be allocated).
DspShadow *dsp_shadow_new();
// Called once per output sample with the main-volume mix, before echo; the
// outputs carry on down the S-DSP's path (the shadow's while it is active).
void dsp_shadow_sample(DspShadow *shadow, Dsp *dsp, int16_t left, int16_t right, int16_t *out_left,
                       int16_t *out_right);
// The floating-point re-mix of the S-DSP's current voice state.
void dsp_shadow_mix(const DspShadow *shadow, const Dsp *dsp, float *out_left, float *out_right);
// Feeds one sample (levels in -1..1) to the window statistics; true with the
// best lagged correlation and the shadow/hardware level ratio when a window
// completes.
bool dsp_shadow_window(DspShadow *shadow, float hw_left, float hw_right, float sh_left, float sh_right,
                       float *correlation, float *level_ratio);
// The window statistics and, on a completed window, calibration and the
// switching decision: kShadowNoWindow, kShadowGood or kShadowBad.
int dsp_shadow_decide(DspShadow *shadow, float hw_left, float hw_right, float sh_left, float sh_right);
// Back to the armed start: everything cleared but `enabled`.
void dsp_shadow_reset_state(DspShadow *shadow);
