// The machines the save-state target loads its inputs into, one per board the
// ROM loader knows: board 0 is a booted LoROM cartridge with 8 KiB of
// battery RAM; the others are loaded from a made ROM of that board, with the
// coprocessors installed as bring-up installs them. The seed maker builds the
// same machines, so that its images fit the target's cartridges.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/cart/cart.h"
#include "core/cart/rom_loader.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes.h"
#include "machine/machine.h"
#include "tests/fuzz/fuzz_roms.h"

struct FuzzBoard {
  const char *name;
  const char *rom_file;  // the kFuzzRoms row it is loaded from; null for board 0
};

inline const FuzzBoard kFuzzBoards[] = {
    {"lorom", nullptr},    {"hirom", "hirom.sfc"}, {"superfx", "superfx.sfc"}, {"sa1", "sa1.sfc"},
    {"dsp1", "dsp1.sfc"},  {"dsp1_hirom", "dsp1_hirom.sfc"}, {"cx4", "cx4.sfc"}, {"sdd1", "sdd1.sfc"},
};
constexpr int kFuzzBoardCount = (int)(sizeof kFuzzBoards / sizeof kFuzzBoards[0]);

// The machine with board `board` (taken modulo the count) in its slot; the
// board changes only when a different one is asked for.
inline Snes *fuzz_state_machine(int board = 0) {
  static uint8_t wram[0x20000];
  static uint8_t rom[0x8000];
  static int current = -1;
  static Snes *m = [] {
    machine_install_hooks();
    Snes *s = snes_new(wram);
    return s;
  }();
  board = ((board % kFuzzBoardCount) + kFuzzBoardCount) % kFuzzBoardCount;
  g_snes = m;
  if (board == current) return m;
  current = board;
  if (!kFuzzBoards[board].rom_file) {
    cart_load(m->cart, kCartLoRom, rom, sizeof rom, 8192);
  } else {
    for (const FuzzRom &r : kFuzzRoms) {
      if (std::strcmp(r.file, kFuzzBoards[board].rom_file) != 0) continue;
      std::vector<uint8_t> image = fuzz_make_rom(r);
      // The loader tells what it found on standard output.
      std::FILE *quiet = std::freopen("/dev/null", "w", stdout);
      (void)quiet;
      snes_load(m, image.data(), image.size());
    }
  }
  snes_reset(m, true);
  snes_boot_cpu_regs(m);
  cpu_state_init(&g_cpu, wram);
  g_rom = m->cart->rom;
  return m;
}
