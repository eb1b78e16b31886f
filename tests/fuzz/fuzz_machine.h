// The machine the save-state target loads its inputs into: a booted LoROM
// cartridge with 8 KiB of battery RAM. The seed maker builds the same one, so
// that its images fit the target's cartridge.
#pragma once
#include <cstdint>

#include "core/cart/cart.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes.h"

inline Snes *fuzz_state_machine() {
  static uint8_t wram[0x20000];
  static uint8_t rom[0x8000];
  static Snes *m = [] {
    Snes *s = snes_new(wram);
    g_snes = s;
    cart_load(s->cart, kCartLoRom, rom, sizeof rom, 8192);
    snes_reset(s, true);
    snes_boot_cpu_regs(s);
    cpu_state_init(&g_cpu, wram);
    return s;
  }();
  g_snes = m;
  return m;
}
