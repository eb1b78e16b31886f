// Placeholder until the cartridge lands.
#include "core/cart.h"

#include <cstdlib>

struct Cart {
  Snes *snes;
};

Cart *cart_new(Snes *snes) {
  Cart *c = static_cast<Cart *>(std::calloc(1, sizeof(Cart)));
  c->snes = snes;
  return c;
}
void cart_reset(Cart *) {}
