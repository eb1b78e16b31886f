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

// The state block keeps its layout; its 66656 bytes are held here until the
// PPU's own registers and memories take their place.
#include <cstring>

#include "core/state_stream.h"

static uint8_t g_pending_ppu_block[8 + 66656] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};

void ppu_serialize(Ppu *, StateStream *s) {
  uint8_t block[sizeof g_pending_ppu_block];
  std::memcpy(block, g_pending_ppu_block, sizeof block);
  state_transfer(s, block, sizeof block);
  if (s->loading) std::memcpy(g_pending_ppu_block + 8, block + 8, sizeof block - 8);
}
void ppu_reset_sprite_tracking(Ppu *) {}
