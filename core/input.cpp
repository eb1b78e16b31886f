// Placeholder until the controller ports land: the auto-read counts only.
#include "core/input.h"

#include "core/snes.h"

static uint32_t g_auto_reads;

void input_reset() { g_auto_reads = 0; }
void input_auto_read(Snes *) { g_auto_reads++; }
