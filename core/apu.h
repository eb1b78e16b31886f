// Audio unit (SPC700, S-DSP, I/O registers, timers and port queue).
#pragma once
#include <cstdint>

struct Apu;

Apu *apu_new();
void apu_reset(Apu *apu);
