// Sample voices: host-side one-shot samples mixed over the console's sound.
#pragma once
#include <cstdint>

// Adds the playing voices into `frames` frames of `channels` (1 or 2)
// interleaved samples at `rate` Hz, with clamping.
void snes_voice_mix(int16_t *out, int frames, int rate, int channels);
// Stops every voice (takes the emulation lock).
void snes_voice_stop_all();
