// Stand-ins until the PPU lands: registers read 0 and writes are dropped; the
// VRAM port of the fast path works on a VRAM of its own.
#include "core/ppu.h"

uint8_t g_ppu_write_source;

static uint16_t g_pending_vram[32768];
static uint16_t g_pending_vmadd;

void ppu_write(Ppu *, uint8_t, uint8_t) {}
uint8_t ppu_read(Ppu *, uint8_t) { return 0; }
void ppu_set_pal(Ppu *, uint8_t) {}
void ppu_journal_record(uint16_t, uint16_t, uint8_t) {}
void ppu_trace_record(uint16_t, uint8_t) {}

uint16_t *ppu_vram_words(Ppu *) { return g_pending_vram; }
uint16_t *ppu_vram_address(Ppu *) { return &g_pending_vmadd; }
uint8_t ppu_vram_step(Ppu *) { return 1; }
void ppu_count_vram_change(Ppu *) {}
