// Placeholder until the audio unit lands: a record with no behaviour.
#include "core/apu.h"

#include <cstdlib>

struct Apu {
  uint8_t unused;
};

Apu *apu_new() { return static_cast<Apu *>(std::calloc(1, sizeof(Apu))); }
void apu_reset(Apu *) {}
