// Stand-ins for the machine's bring-up and frame until the frame runner lands:
// the ROM is loaded and checked, but no guest code runs, so the picture stays
// black and the game is silent.
#include <cstdio>

#include "core/machine.h"
#include "core/rom_loader.h"
#include "core/snes.h"

static uint8_t s_wram[0x20000];
static const GameInfo *s_hooks;
static uint64_t s_load_count;

void snes_set_game_hooks(const GameInfo *info) { s_hooks = info; }
const GameInfo *snes_game_hooks() { return s_hooks; }
uint64_t snes_state_load_count() { return s_load_count; }

Snes *SnesInit(const uint8_t *image, size_t size) {
  Snes *snes = snes_new(s_wram);
  if (!snes_load(snes, image, size)) return nullptr;
  g_snes = snes;
  snes_reset(snes, true);
  return snes;
}

void snes_console_reset(uint32_t) {}

bool snes_run_frame(uint32_t) {
  static bool said;
  if (!said) fprintf(stderr, "frame: the frame runner is not built yet; the guest does not run\n");
  said = true;
  return false;
}
