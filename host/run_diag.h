// Switches for automated runs.
#pragma once
#include <cstdint>

// RUN_FRAMES: the loop ends once that many frames ran; 0 means no limit.
extern uint32_t g_run_frames;
// Reads the switches at start-up.
void run_diag_read();
