// Stand-in bodies until the shadow mixer lands: never switched on.
#include "core/apu/shadow_mixer.h"

DspShadow *dsp_shadow_new() { return nullptr; }

void dsp_shadow_sample(DspShadow *, Dsp *, int16_t left, int16_t right, int16_t *out_left, int16_t *out_right) {
  *out_left = left;
  *out_right = right;
}
