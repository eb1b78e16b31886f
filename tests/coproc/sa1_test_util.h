// The SA-1 test programs (tests/coproc/sa1) on the shared test machine: the
// main CPU on the core's interpreter over the machine bus, the SA-1 caught
// up after every main-CPU step, the SA-1's IRQ line fed to the main CPU,
// inside a folder of its own.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "coproc/coproc.h"
#include "coproc/sa1.h"
#include "core/cart/coproc_hooks.h"
#include "core/cpu/cpu.h"
#include "tests/core/test_machine.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

// The image of tests/coproc/sa1/<name>.s.
inline std::vector<uint8_t> sa1_read_program(const char *name = "sa1test") {
  return read_whole_file(std::string(TOLVANE_SA1_PROGRAM_DIR) + "/" + name + ".sfc");
}

inline uint8_t sa1_test_bus_read(void *, uint32_t a) { return snes_read(g_snes, a & 0xFFFFFF); }
inline void sa1_test_bus_write(void *, uint32_t a, uint8_t v) { snes_write(g_snes, a & 0xFFFFFF, v); }

struct Sa1Machine {
  TempDir folder{"sa1"};
  std::string before;
  Snes *snes = nullptr;
  Cpu *cpu = nullptr;
  Sa1Machine() {
    char cwd[4096];
    before = getcwd(cwd, sizeof cwd) ? cwd : "/";
    if (chdir(folder.path.c_str()) != 0) before.clear();
  }
  Sa1 *sa1() const { return snes->cart->sa1; }
  // False when the image does not load as an SA-1 cartridge.
  bool start(const std::vector<uint8_t> &rom) {
    coproc_install_hooks();
    snes = test_machine();
    cart_set_clock_ref(snes->cart, &g_cpu.block_clock);
    std::fflush(stdout);
    bool loaded = snes_load(snes, rom.data(), rom.size());
    if (!loaded || snes->cart->type != kCartSa1 || !snes->cart->sa1) return false;
    snes_reset(snes, true);
    cpu = cpu_init(nullptr, sa1_test_bus_read, sa1_test_bus_write);
    cpu_reset(cpu);
    return true;
  }
  void step() {
    cpu->irq_request = sa1_irq_pending(sa1()) ? 1 : 0;
    unsigned cycles = runOpcode(cpu);
    g_cpu.master_clock = g_cpu.block_clock += 8ull * cycles;
    cart_sync(snes->cart, g_cpu.master_clock);
  }
  // Steps until work RAM $0F00 is set or the budget runs out.
  void run_until_done(int budget) {
    for (int i = 0; i < budget && g_test_wram[0x0F00] == 0; i++) step();
  }
  ~Sa1Machine() {
    std::free(cpu);
    if (snes) {
      cart_load(snes->cart, kCartUnknown, nullptr, 0, 0);
      cart_set_clock_ref(snes->cart, &snes->chip_clock);
    }
    cart_set_coproc_hooks(nullptr);
    if (!before.empty() && chdir(before.c_str()) != 0) std::perror(before.c_str());
  }
};
