// Stand-in until the DMA controller lands.
#include "core/dma.h"

uint8_t g_ppu_write_source = 0;
