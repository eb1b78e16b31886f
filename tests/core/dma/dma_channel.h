// Sets up DMA channel `ch` through its registers: control, B-bus address,
// A-bus address (24 bits) and byte count.
#pragma once
#include <cstdint>

#include "core/snes/bus.h"
#include "core/snes/snes.h"

inline void set_channel(Snes *m, int ch, uint8_t ctrl, uint8_t b_adr, uint32_t a, uint16_t size) {
  uint16_t base = (uint16_t)(0x4300 + ch * 0x10);
  snes_write(m, base + 0, ctrl);
  snes_write(m, base + 1, b_adr);
  snes_write(m, base + 2, (uint8_t)a);
  snes_write(m, base + 3, (uint8_t)(a >> 8));
  snes_write(m, base + 4, (uint8_t)(a >> 16));
  snes_write(m, base + 5, (uint8_t)size);
  snes_write(m, base + 6, (uint8_t)(size >> 8));
}
