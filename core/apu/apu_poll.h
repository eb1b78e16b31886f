// Polling-loop replay of the audio unit (apu_poll.cpp), called by the
// chunked run loop in apu.cpp. See ApuPoll in apu.h.
#pragma once
#include <cstdint>

#include "core/apu/apu.h"

// The timers brought up to date with the cycles run so far (apu.cpp).
void apu_timers_catch_up(Apu *apu);

// At the start of a run while replaying: whatever changed between runs
// (registers, ports, timers or code written from outside) ends the replay.
void apu_poll_run_start(Apu *apu);
// At an instruction boundary right after the loop closed, or while
// replaying: either replays the next instruction (op_cycles_left is set) or
// skips whole iterations and returns the cycles skipped (at most n, never
// reaching next_write).
uint64_t apu_poll_boundary(Apu *apu, uint64_t n, uint64_t next_write);
// While replaying, a whole run that meets no sample, delivery or watched
// timer step is done in one go; false (nothing done) otherwise.
bool apu_poll_run_whole(Apu *apu, uint64_t n, uint64_t next_write);
// After an instruction that jumped backward, or while recording.
void apu_poll_after(Apu *apu, uint16_t at);

// Progress forgotten: the next iteration is watched afresh (an instruction
// run outside the chunked loop, a jump of the unit's time).
inline void apu_poll_stop(Apu *apu) {
  ApuPoll &p = apu->poll;
  p.arrived = p.recording = p.recorded = p.snap_valid = p.steady = 0;
}
// Everything forgotten, the loop and the rejected ones too (reset, state load).
void apu_poll_forget(Apu *apu);
