// Cartridge: board type, mapping, battery RAM and coprocessors.
#pragma once
#include <cstdint>

struct Snes;
struct Cart;

Cart *cart_new(Snes *snes);
// Resets every coprocessor present.
void cart_reset(Cart *cart);
// Region byte of the header: 1 when the cartridge is PAL.
uint8_t cart_pal(const Cart *cart);
