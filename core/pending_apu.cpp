// Stand-ins until the audio unit and its pacing land: the guest clock never
// runs, the APU never moves, a queued port write is always accepted and
// delivered ports read back what the CPU last stored.
#include "core/apu.h"
#include "core/apu_pacing.h"

static uint8_t g_pending_in_ports[4];

bool snes_in_frame() { return false; }
uint64_t snes_apu_target() { return 0; }
bool snes_apu_run_to(uint64_t) { return true; }
void snes_apu_sync_port() {}
void snes_apu_touch() {}
void snes_apu_catch_up() {}

void apu_cycle(Apu *) {}
bool apu_queue_port_write(Apu *, uint8_t port, uint8_t value, uint64_t) {
  g_pending_in_ports[port & 3] = value;
  return true;
}
void apu_set_port_direct(Apu *, uint8_t port, uint8_t value) { g_pending_in_ports[port & 3] = value; }
uint8_t apu_out_port(Apu *, uint8_t) { return 0; }
