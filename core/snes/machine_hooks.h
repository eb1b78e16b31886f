// What the bus, the register dispatch, the APU pacing and the ROM loader ask
// of the layers above the core. The core declares the record; the execution,
// state and mod layers fill it at start-up. An empty slot answers as a
// machine with no bridge, no run-ahead and no mods would.
#pragma once
#include <cstdint>

struct MachineHooks {
  bool (*in_bridge)();                 // an interpreter bridge run is in progress
  uint32_t (*interp_pc)();             // the bridge's interpreted PC
  const char *(*current_func)();       // innermost compiled routine, for reports
  bool (*runahead_active)();           // look-ahead frames are configured
  int (*filter_apu_write)(uint16_t reg, uint8_t value);  // 1: a mod swallows the port write
  int (*synthetic_sram_size)();        // SRAM bytes asked for by mods, 0 for none
};

extern MachineHooks g_machine_hooks;

inline bool snes_hook_in_bridge() { return g_machine_hooks.in_bridge && g_machine_hooks.in_bridge(); }
inline uint32_t snes_hook_interp_pc() { return g_machine_hooks.interp_pc ? g_machine_hooks.interp_pc() : 0; }
inline const char *snes_hook_current_func() {
  return g_machine_hooks.current_func ? g_machine_hooks.current_func() : nullptr;
}
inline bool snes_hook_runahead_active() {
  return g_machine_hooks.runahead_active && g_machine_hooks.runahead_active();
}
inline int snes_hook_filter_apu_write(uint16_t reg, uint8_t value) {
  return g_machine_hooks.filter_apu_write ? g_machine_hooks.filter_apu_write(reg, value) : 0;
}
inline int snes_hook_synthetic_sram_size() {
  return g_machine_hooks.synthetic_sram_size ? g_machine_hooks.synthetic_sram_size() : 0;
}
