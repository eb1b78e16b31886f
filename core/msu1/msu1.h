// MSU-1 data and audio streaming registers ($2000-$2007).
#pragma once
#include <cstdint>

// Enabled and its base path known.
bool msu1_is_active();
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);
// Adds the playing track, resampled to the output rate, into `frames`
// interleaved stereo frames with clamping.
void msu1_mix(int16_t *out, int frames);
// Start-up with the title's hooks: closes any open track, clears the
// record and reads TOLVANE_MSU1.
void msu1_init();
