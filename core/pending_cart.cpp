// Stand-in until the cartridge lands.
#include "core/cart.h"

uint8_t cart_pal(const Cart *) { return 0; }
