// Stand-in until the MSU-1 lands: never active.
#include "core/msu1/msu1.h"

bool msu1_is_active() { return false; }
uint8_t msu1_read(uint16_t) { return 0; }
void msu1_write(uint16_t, uint8_t) {}
void msu1_init() {}
