// A machine record holding a fresh PPU, so the PPU is the journalled one;
// the machine and PPU in use before come back when it goes.
#pragma once
#include <cstdlib>

#include "core/ppu/ppu.h"
#include "core/snes/snes.h"

struct PpuMachine {
  Snes *saved_snes = g_snes;
  Ppu *saved_ppu = g_ppu;
  Snes *snes = static_cast<Snes *>(std::calloc(1, sizeof(Snes)));
  Ppu *ppu = ppu_new();
  PpuMachine() {
    snes->ppu = ppu;
    g_snes = snes;
    g_ppu = ppu;
    ppu_journal_clear();
    ppu_trace_clear();
  }
  ~PpuMachine() {
    ppu_journal_clear();
    g_snes = saved_snes;
    g_ppu = saved_ppu;
    std::free(ppu);
    std::free(snes);
  }
  PpuMachine(const PpuMachine &) = delete;
  PpuMachine &operator=(const PpuMachine &) = delete;
};
