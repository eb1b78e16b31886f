// Picture unit: registers, memory ports, journal and line renderers.
#pragma once
#include <cstdint>

struct Ppu;

Ppu *ppu_new();
void ppu_reset(Ppu *ppu);
// Journal: flips slots when machine line 224 ends.
void ppu_journal_snapshot();
// Machine reset: disables the journal.
void ppu_journal_clear();
