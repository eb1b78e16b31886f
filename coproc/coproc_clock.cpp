#include "coproc/coproc_clock.h"

bool coproc_clock_advance(uint64_t *last_master, uint32_t *remainder, int64_t *pending, uint64_t master, uint32_t rate) {
  uint64_t previous = *last_master;
  *last_master = master;
  if (master <= previous) return false;
  // Whole seconds apart from the rest, so that a distance of hours at 20 MHz
  // does not overflow the product.
  uint64_t elapsed = master - previous;
  uint64_t seconds = elapsed / kCoprocMasterRate;
  uint64_t x = (elapsed % kCoprocMasterRate) * rate + *remainder;
  *pending += (int64_t)(seconds * rate + x / kCoprocMasterRate);
  *remainder = (uint32_t)(x % kCoprocMasterRate);
  return true;
}
