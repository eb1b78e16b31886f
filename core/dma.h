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
