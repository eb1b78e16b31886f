// The clocking rule every catch-up chip shares: a chip on its own clock
// converts elapsed master cycles into its cycles with a carried remainder, so
// no fraction is lost however the time is sliced.
#pragma once
#include <cstdint>

constexpr uint32_t kCoprocMasterRate = 21477272;  // master cycles a second

// Takes `master` as the last time seen. When it lies after the previous one,
// adds the whole chip cycles of the distance at `rate` a second to *pending,
// keeps the fraction in *remainder and returns true; a time that did not grow
// (the same time again, or a clock that went back) adds nothing.
bool coproc_clock_advance(uint64_t *last_master, uint32_t *remainder, int64_t *pending, uint64_t master, uint32_t rate);
