// A booted LoROM machine with battery RAM and recognisable contents, and the
// helpers the save-state tests share.
#pragma once
#include <cstdint>
#include <vector>

#include "core/cart/cart.h"
#include "core/snes/machine.h"
#include "exec/game_hooks.h"
#include "exec/title.h"
#include "state/savestate.h"
#include "tests/core/snes/state_fixture.h"

// type and battery-RAM size of the cartridge; contents depend on seed.
inline Snes *state_machine(uint32_t sram = 8192, CartType type = kCartLoRom, uint8_t seed = 1) {
  Snes *m = test_machine();
  cart_load(m->cart, type, g_state_rom.data(), (uint32_t)g_state_rom.size(), sram);
  snes_boot_cpu_regs(m);
  snes_set_game_hooks(nullptr);
  g_savestate_rollback = 0;
  snes_set_state_version(0);
  state_machine_fill(m, seed);
  return m;
}

inline std::vector<uint8_t> state_image() {
  uint64_t n = savestate_save_mem(nullptr, 0);
  std::vector<uint8_t> out(n);
  if (n) out.resize(savestate_save_mem(out.data(), n));
  return out;
}

// The hooks of a title that binds its states to the cartridge: its identity
// hook names the one loaded (slot names with the prefix "save").
inline GameInfo *cart_bound_hooks() {
  static GameInfo bound{};
  bound.save_prefix = "save";
  bound.state_identity = [] { return cart_identity(g_snes->cart); };
  return &bound;
}

// Loads another dump of the same board into `m`: one byte of its ROM differs.
inline void load_other_dump(Snes *m, uint32_t sram = 8192) {
  static std::vector<uint8_t> other_rom;
  other_rom = g_state_rom;
  other_rom[0x100] ^= 0xFF;
  cart_load(m->cart, kCartLoRom, other_rom.data(), (int32_t)other_rom.size(), sram);
}
