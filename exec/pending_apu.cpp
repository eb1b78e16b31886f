// Stand-ins until APU pacing lands: the guest clock never runs.
#include "exec/pending_deps.h"

uint64_t apu_ref_clock;
bool snes_in_frame() { return false; }
bool snes_guest_clock_enabled() { return false; }
void snes_apu_sync_port() {}
void snes_apu_catch_up() {}
