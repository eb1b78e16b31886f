// APU pacing: how far the lazily run audio unit must run, and when.
#pragma once
#include <cstdint>

// The guest clock is running (set by every frame, cleared by the timing reset).
bool snes_in_frame();
// APU time corresponding to master_clock now.
uint64_t snes_apu_target();
// True when the APU reached the target within the budget.
bool snes_apu_run_to(uint64_t target);
// Brings the APU up to the CPU before a port access (callers hold the emulation lock).
void snes_apu_sync_port();
// Touch grant and stall rescue, then running the pending cycles.
void snes_apu_touch();
void snes_apu_catch_up();
