// Stand-in until the frame entry lands: the frame counter alone.
#include "core/snes.h"
#include "core/snes_frame.h"

uint32_t g_frame = 0;

// The reset/load counter; the state loader counts its loads here until the
// frame entry and console reset own it.
static uint64_t g_pending_load_count;
uint64_t snes_state_load_count() { return g_pending_load_count; }
void snes_state_load_counted() { g_pending_load_count++; }
