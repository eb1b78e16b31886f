// Frame entry: the frame counter the machine advances once per frame.
#pragma once
#include <cstdint>

extern uint32_t g_frame;

// Console resets and state loads so far (the host notices both by it).
uint64_t snes_state_load_count();
// The state loader counts one load.
void snes_state_load_counted();
