// The machines the save-state target loads its inputs into, one per board the
// ROM loader knows: board 0 is a booted LoROM cartridge with 8 KiB of
// battery RAM; the others are loaded from a made ROM of that board, with the
// coprocessors installed as bring-up installs them. Each runs with no title,
// or with a stand-in title that has a state identity (so its images have the
// guard envelope) and a block of its own. The seed maker builds the same
// machines, so that its images fit the target's cartridges.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/cart/cart.h"
#include "core/cart/rom_loader.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes.h"
#include "core/snes/state_stream.h"
#include "exec/game_hooks.h"
#include "exec/title.h"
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

// The stand-in title's block: a tag and a mode it refuses outside 0..3.
struct FuzzTitleBlock {
  uint32_t tag;
  uint8_t mode;
  uint8_t spare[3];
};
inline FuzzTitleBlock g_fuzz_title_block = {0x46555A5A, 2, {0, 0, 0}};

inline void fuzz_title_write(StateStream *s) { state_transfer(s, &g_fuzz_title_block, sizeof g_fuzz_title_block); }
inline void fuzz_title_read(StateStream *s, int) {
  FuzzTitleBlock b;
  state_transfer(s, &b, sizeof b);
  if (b.mode > 3) state_refuse(s);
  else if (s->loading) g_fuzz_title_block = b;
}
inline const char *fuzz_title_identity() { return "fuzz-title-1"; }

inline const GameInfo kFuzzTitle = [] {
  GameInfo g{};
  g.id = "fuzz";
  g.save_prefix = "fuzz";
  g.state_write = fuzz_title_write;
  g.state_read = fuzz_title_read;
  g.state_identity = fuzz_title_identity;
  return g;
}();

// Installs the stand-in title (titled) or none.
inline void fuzz_state_title(bool titled) { snes_set_game_hooks(titled ? &kFuzzTitle : nullptr); }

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
