// Stand-ins until the bus lands: the live register record, the touch
// counters and the DRAM-refresh pair, with no behaviour.
#include "core/cpu_state.h"

CpuState g_cpu;
uint64_t g_cpu_touch;
uint64_t g_apu_touch;

static uint64_t g_refresh_accumulator;
static uint64_t g_refresh_reference;

void snes_refresh_get(uint64_t *accumulator, uint64_t *reference) {
  if (accumulator) *accumulator = g_refresh_accumulator;
  if (reference) *reference = g_refresh_reference;
}

void snes_refresh_set(uint64_t accumulator, uint64_t reference) {
  g_refresh_accumulator = accumulator;
  g_refresh_reference = reference;
}
