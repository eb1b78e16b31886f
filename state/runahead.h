// Run-ahead: look-ahead frames whose state is rolled back.
#pragma once
#include <cstdint>

// True when run-ahead is configured for one or more frames and a machine exists.
bool runahead_active();
// Sets the frame count from TOLVANE_RUNAHEAD (0..4) when it is set.
void runahead_from_env();
// Sets the run-ahead depth, clamped to 0..4.
void runahead_set_frames(int frames);
// The host's frame callback, called with its data and whether the frame is kept.
void runahead_set_capture(void (*callback)(void *data, bool kept), void *data);
// Runs one frame through run-ahead; 0 when it did not (the host runs it).
int runahead_frame(uint32_t input);
void runahead_free();
