// The audio shadow mixer: an optional floating-point re-mix of the S-DSP's
// voices that can stand in for the integer mix.
#pragma once
#include <cstdint>

struct Dsp;
struct DspShadow;

// The shadow mixer when switched on (TOLVANE_AUDIO_SHADOW), else null.
DspShadow *dsp_shadow_new();
// Called once per frame with the integer mix; may replace both samples.
void dsp_shadow_sample(DspShadow *shadow, Dsp *dsp, int16_t left, int16_t right, int16_t *out_left,
                       int16_t *out_right);
