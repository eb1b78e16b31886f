// Stand-ins until APU pacing lands: guest-clock mode is never on.
#include "exec/pending_deps.h"

uint64_t apu_ref_clock;
bool snes_guest_clock_enabled() { return false; }
