/*
 * Holds the work RAM, the frame counter and the load count, and gives callers that may run before
 * a machine exists a few services on g_snes. Beam and S-DSP queries then answer 0, and the ring's
 * write index is read and set under the emulation lock.
 */
#include "core/snes/machine.h"

#include "core/apu/apu.h"
#include "core/apu/dsp.h"
#include "core/snes/cpu_state.h"
#include "core/snes/emu_lock.h"
#include "core/snes/snes.h"

uint8_t g_ram[0x20000];
uint32_t g_frame;

static uint64_t g_reset_count;
static uint8_t g_audio_suppress;

uint64_t snes_state_load_count() { return g_reset_count; }
void snes_note_state_load() { g_reset_count++; }
void snes_set_state_load_count(uint64_t count) { g_reset_count = count; }

void snes_dma_cycle_hook(Snes *snes, uint32_t cycles) {
  // The clock moves first, because snes_catch_up takes the new master_clock as the beam's target.
  g_cpu.master_clock += cycles;
  snes_catch_up(snes, g_cpu.master_clock);
}

void snes_hv_position(int *line, int *dot) {
  int l = 0, d = 0;
  if (g_snes) {
    l = g_snes->vpos;
    d = g_snes->hpos;
  }
  if (line) *line = l;
  if (dot) *dot = d;
}

void snes_set_audio_suppress(bool suppress) {
  if (g_snes && g_snes->apu) {
    emu_lock_enter();
    g_audio_suppress = suppress;
    g_host_hook_suppressed = suppress;
    g_snes->apu->dsp->suppress_output = suppress;
    emu_lock_leave();
  } else {
    // Without an APU there is no S-DSP flag to set, so the two globals change without the lock.
    g_audio_suppress = suppress;
    g_host_hook_suppressed = suppress;
  }
}

bool snes_audio_suppressed() { return g_audio_suppress != 0; }

uint32_t snes_dsp_write_index() {
  if (!g_snes || !g_snes->apu) return 0;
  emu_lock_enter();
  uint32_t w = dsp_get_write_index(g_snes->apu->dsp);
  emu_lock_leave();
  return w;
}

void snes_dsp_set_write_index(uint32_t index) {
  if (!g_snes || !g_snes->apu) return;
  emu_lock_enter();
  dsp_set_write_index(g_snes->apu->dsp, index);
  emu_lock_leave();
}
