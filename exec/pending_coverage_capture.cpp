// Coverage capture is not built yet: nothing is recorded (the switch itself
// is in pending_coverage.cpp).
#include "exec/coverage.h"

void coverage_cost_sample(uint32_t, uint8_t, uint8_t, uint32_t) {}
void coverage_tick() {}
int coverage_record_discovery(uint32_t, uint32_t, uint8_t, uint8_t, int) { return -1; }
void coverage_record_outcome(uint32_t, uint32_t, uint8_t, uint8_t, uint8_t) {}
void coverage_record_observed(uint32_t, uint32_t, uint8_t, uint8_t) {}
void coverage_tier_hit() {}
