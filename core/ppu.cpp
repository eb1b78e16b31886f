// Placeholder until the PPU lands.
#include "core/ppu.h"

#include <cstdlib>

struct Ppu {
  uint8_t unused;
};

Ppu *ppu_new() { return static_cast<Ppu *>(std::calloc(1, sizeof(Ppu))); }
void ppu_reset(Ppu *) {}
void ppu_journal_snapshot() {}
void ppu_journal_clear() {}
