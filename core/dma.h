// DMA and HDMA controller.
#pragma once
#include <cstdint>

struct Snes;
struct Dma;

Dma *dma_new(Snes *snes);
void dma_reset(Dma *dma);
// Frame-start HDMA set-up (the wrap to line 0).
void dma_init_hdma(Dma *dma);
// The per-line HDMA step (dot 1024 of lines 0-224).
void dma_do_hdma(Dma *dma);
// Who is writing the PPU right now: 0 cpu, 1 dma, 2 hdma, 3 journal replay.
extern uint8_t g_ppu_write_source;
