// The eight transfer modes of the console's DMA unit, as the hardware
// defines them (the standard SNES DMA transfer patterns, modes 0-7).
#include "core/dma/dma.h"

const uint8_t kDmaUnitBytes[8] = {1, 2, 2, 4, 4, 4, 2, 4};

const uint8_t kDmaUnitOffset[8][4] = {
    {0, 0, 0, 0},  // 0: one register
    {0, 1, 0, 1},  // 1: two registers
    {0, 0, 0, 0},  // 2: one register, written twice
    {0, 0, 1, 1},  // 3: two registers, each twice
    {0, 1, 2, 3},  // 4: four registers
    {0, 1, 0, 1},  // 5: two registers, alternating
    {0, 0, 0, 0},  // 6: as mode 2
    {0, 0, 1, 1},  // 7: as mode 3
};
