// Stand-in until machine bring-up lands.
#include "core/snes.h"

uint32_t g_frame = 0;

static uint64_t g_pending_load_count;
uint64_t snes_state_load_count() { return g_pending_load_count; }
void snes_state_load_counted() { g_pending_load_count++; }
