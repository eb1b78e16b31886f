// Stand-ins for the PPU's output set-up until the PPU lands: the picture stays
// whatever the host framebuffer holds.
#include "core/ppu.h"

void ppu_begin_drawing(Ppu *, uint32_t *, uint32_t, uint32_t) {}
void ppu_set_extra_columns(Ppu *, int) {}
