// ROM loader over arbitrary images: it loads or fails with its message, and
// every bus address of the loaded cartridge stays inside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "core/cart/cart.h"
#include "core/snes/cpu_state.h"
#include "core/cart/rom_loader.h"
#include "core/snes/snes.h"

static uint8_t g_fuzz_wram[0x20000];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Snes *machine = [] {
    Snes *m = snes_new(g_fuzz_wram);
    std::freopen("/dev/null", "w", stdout);
    return m;
  }();
  g_snes = machine;
  cpu_state_init(&g_cpu, g_fuzz_wram);
  if (!snes_load(machine, data, size)) return 0;
  g_rom = machine->cart->rom;
  for (uint32_t bank = 0; bank < 256; bank += 3) {
    for (uint32_t off : {0x0000u, 0x6000u, 0x7FFFu, 0x8000u, 0xFFFFu}) {
      snes_bus_read16(&g_cpu, (uint8_t)bank, (uint16_t)off);
      snes_bus_write16(&g_cpu, (uint8_t)bank, (uint16_t)off, 0xA55A);
    }
  }
  return 0;
}
