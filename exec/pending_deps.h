// Declarations of the APU pacing and frame-entry interfaces the execution
// layer builds on, as their owners name them, until their own headers land.
// Delete after merging.
#pragma once
#include <cstdint>

// APU pacing: guest-clock mode, and the reference clock of the last grant.
bool snes_guest_clock_enabled();
extern uint64_t apu_ref_clock;
// Frame entry: the frame counter.
extern uint32_t g_frame;
