// Polling-loop replay of the audio unit (apu_poll.cpp), called by the
// chunked run loop in apu.cpp. See ApuPoll in apu.h.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/apu/apu.h"

// The timers brought up to date with the cycles run so far (apu.cpp).
void apu_timers_catch_up(Apu *apu);

// The replay's checks that the run loop's short path shares.
inline uint32_t apu_poll_ports_word(const Apu *apu) {
  uint32_t w;
  std::memcpy(&w, apu->in_ports, 4);
  return w;
}
inline bool apu_poll_regs_equal(const uint8_t *a, const uint8_t *b) {
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a, 8);
  std::memcpy(&a1, a + 8, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&b1, b + 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}
// The registers as the last instruction replayed left them (the replay in
// progress).
inline const uint8_t *apu_poll_replayed_regs(const ApuPoll &p) {
  return p.steps[p.next == 0 ? p.count - 1 : p.next - 1].regs;
}
// A loop in RAM: its code is as decoded and replaying it is allowed.
bool apu_poll_ram_code_ok(const Apu *apu);

// At the start of a run while replaying: whatever changed between runs
// (registers, ports, timers or code written from outside) ends the replay.
void apu_poll_run_start(Apu *apu);
// At an instruction boundary right after the loop closed, or while
// replaying: either replays the next instruction (op_cycles_left is set) or
// skips whole iterations and returns the cycles skipped (at most n, never
// reaching next_write).
uint64_t apu_poll_boundary(Apu *apu, uint64_t n, uint64_t next_write);
// While replaying: the checks of apu_poll_run_start, then, for a short run
// that meets no delivery and no watched timer step, the whole run replayed
// in one go, samples included (the timers are left to the caller). False
// when the run loop must do the run (the replay may have been stopped).
bool apu_poll_run_parked(Apu *apu, uint64_t n);
// After an instruction that jumped backward, or while recording.
void apu_poll_after(Apu *apu, uint16_t at);

// Progress forgotten: the next iteration is watched afresh (an instruction
// run outside the chunked loop, a jump of the unit's time).
inline void apu_poll_stop(Apu *apu) {
  ApuPoll &p = apu->poll;
  p.arrived = p.recording = p.recorded = p.snap_valid = p.steady = 0;
  p.checked_at = UINT64_MAX;
}
// Everything forgotten, the loop and the rejected ones too (reset, state load).
void apu_poll_forget(Apu *apu);
