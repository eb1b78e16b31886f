// Placeholder until the DMA controller lands.
#include "core/dma.h"

#include <cstdlib>

struct Dma {
  Snes *snes;
};

Dma *dma_new(Snes *snes) {
  Dma *d = static_cast<Dma *>(std::calloc(1, sizeof(Dma)));
  d->snes = snes;
  return d;
}
void dma_reset(Dma *) {}
void dma_init_hdma(Dma *) {}
void dma_do_hdma(Dma *) {}
