// The audio unit's run as the pacing code calls it many times a frame: the
// short path of a unit parked in a polling loop, inline, and the general
// run (apu.cpp) for everything else.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/apu/apu.h"
#include "core/apu/apu_poll.h"
#include "core/apu/dsp.h"
#include "core/apu/spc700.h"
#include "core/snes/diag_hooks.h"

// The run without the short path (apu.cpp).
void apu_run_cycles_general(Apu *apu, uint64_t n);

constexpr uint32_t kApuTimerDivider[3] = {128, 128, 16};

// The counter and output of an enabled timer after `ticks` ticks (apu.cpp).
void apu_timer_ticks(ApuTimer &t, uint32_t &steps, uint32_t ticks);

// Advances one timer by k cycles at once: a tick happens in every cycle that
// starts with the divider at 0, and the divider runs while disabled too.
template <uint32_t kDivider>
inline void apu_timer_advance(ApuTimer &t, uint32_t &steps, uint32_t k) {
  uint32_t d = t.divider;
  if (k <= d) {
    t.divider = (uint8_t)(d - k);
    return;
  }
  uint32_t after = k - d - 1;
  t.divider = (uint8_t)(kDivider - 1 - after % kDivider);
  if (t.enabled) apu_timer_ticks(t, steps, 1 + after / kDivider);
}

// The timers brought up to date with the cycles run so far.
[[gnu::always_inline]] inline void apu_timers_settle(Apu *apu) {
  const uint32_t k = apu->timer_lag;
  apu->timer_lag = 0;
  apu_timer_advance<kApuTimerDivider[0]>(apu->timers[0], apu->timer_steps[0], k);
  apu_timer_advance<kApuTimerDivider[1]>(apu->timers[1], apu->timer_steps[1], k);
  apu_timer_advance<kApuTimerDivider[2]>(apu->timers[2], apu->timer_steps[2], k);
}

// The replay moved on by `n` cycles (no sample falls inside, or the caller
// runs them): each instruction that starts within them is handed to
// `starts` in turn, the registers left as the last one leaves them, and the
// clocks moved.
template <class Starts>
[[gnu::always_inline]] inline void apu_poll_advance(Apu *apu, uint32_t n, Starts starts) {
  ApuPoll &p = apu->poll;
  uint32_t left = n;
  uint32_t busy = apu->op_cycles_left;
  if (left > busy) {
    uint32_t next = p.next, replayed = 0;
    const ApuPollStep *st;
    do {
      left -= busy;
      st = &p.steps[next];
      starts(*st);
      busy = st->cycles;
      next = next + 1 == p.count ? 0 : next + 1;
      replayed++;
    } while (left > busy);
    p.next = (uint8_t)next;
    p.replayed += replayed;
    // Only the registers after the last instruction are left to be seen.
    std::memcpy(spc_regs(apu->spc), st->regs, kSpcRegsSize);
  }
  apu->op_cycles_left = (uint8_t)(busy - left);
  apu->total_cycles += n;
  apu->cycle_count += n;
  apu->timer_lag += n;
}

// The interpreter's short catch-ups while the unit is parked in a polling
// loop that reads no timer: a run that meets no delivery, and whose port
// reads would report nothing, only moves the clocks and the replay's place
// and runs the samples it meets (their order against the reads does not
// matter then). False leaves the run, checks included, to the general path.
static_assert(sizeof(ApuPollStep) == 32);
// Longest run a parked unit takes in one go; longer ones skip whole
// iterations in the run loop.
constexpr uint64_t kParkedShortRun = 256;

[[gnu::always_inline]] inline bool apu_run_parked_short(Apu *apu, uint64_t n) {
  ApuPoll &p = apu->poll;
  const uint64_t end = apu->total_cycles + n;
  if (n > kParkedShortRun || p.timers_read || apu->port_epoch != p.snap_port_epoch) return false;
  if (apu->queue_read != apu->queue_write && end > apu->port_queue[apu->queue_read & (kApuQueueSize - 1)].time) return false;
  if (!stats_spc_reads_quiet(p.ports_read, p.ports_bytes, apu->in_ports)) return false;
  // What the replay checks at the start of every run, unless this path ran
  // the unit last: registers, ports and code change only in runs, or with a
  // reset or a state load, which end the replay.
  if (!g_apu_poll_skip) return false;
  if (p.checked_at != apu->total_cycles) {
    if (!apu_poll_regs_equal(spc_regs(apu->spc), apu_poll_replayed_regs(p)) ||
        apu_poll_ports_word(apu) != p.snap_ports)
      return false;
    if (p.from_rom ? !apu->rom_readable : !apu_poll_ram_code_ok(apu)) return false;
  }
  const uint32_t phase = apu->cycle_count & 31;
  apu_poll_advance(apu, (uint32_t)n, [](const ApuPollStep &) {});
  p.checked_at = end;
  for (uint64_t at = (32 - phase) & 31; at < n; at += 32) dsp_cycle(apu->dsp);
  return true;
}

// apu_run_cycles, with the short path inline.
inline void apu_run_cycles_quick(Apu *apu, uint64_t n) {
  apu_settle(apu);
  if (apu->poll.steady && apu_run_parked_short(apu, n)) {
    apu_timers_settle(apu);
    return;
  }
  apu_run_cycles_general(apu, n);
}
