// Stand-ins until the MSU-1 mix and the sample voices land: nothing plays.
#include "core/msu1/msu1.h"
#include "core/apu/voices.h"

void msu1_mix(int16_t *, int) {}
void snes_voice_mix(int16_t *, int, int, int) {}
void snes_voice_stop_all() {}
