// APU pacing: how far the lazily run audio unit must run, and when.
//
// The unit runs in its own cycles (17088 per frame, one S-DSP sample every
// 32). It is brought up to the CPU before every CPU read of a port, stamps
// every queued port write, catches up at the end of every frame and, while
// no frame is running, advances by a grant per port access (the touch grant)
// plus a wall-clock rescue when nothing drains the sample ring.
#pragma once
#include <cstdint>

#include "core/apu/apu.h"
#include "core/snes/diag_hooks.h"
#include "core/snes/snes.h"

constexpr uint64_t kApuCyclesPerFrame = 17088;
constexpr uint32_t kApuCatchUpBudget = 1u << 20;
constexpr double kApuMaxPendingRun = 10000.0;

// The pacing globals. The timing reset clears the frame and touch fields;
// the mode, the touch factor and the stall watch persist.
struct ApuPacing {
  uint8_t guest_clock_mode;  // APU time follows the CPU's master clock
  uint8_t in_frame;          // the guest clock is running
  uint64_t frame_start_clock;
  uint64_t apu_frame_base;         // master_clock at the start of the current frame
  uint64_t apu_frame_base_target;  // APU target reached at the end of the previous frame
  uint64_t apu_target;             // APU target of the last frame end
  uint64_t last_frame_apu_cycles;  // APU cycles granted to the last frame
  uint64_t touch_baseline;         // g_apu_touch at the last touch grant
  uint64_t apu_ref_clock;          // master_clock at the last touch grant
};
extern ApuPacing g_apu_pacing;

void snes_enable_guest_clock();
inline bool snes_guest_clock_enabled() { return g_apu_pacing.guest_clock_mode != 0; }
// The guest clock is running (set by every frame, cleared by the timing reset).
inline bool snes_in_frame() { return g_apu_pacing.in_frame != 0; }
// APU time corresponding to master_clock now.
uint64_t snes_apu_target();
// True when the APU reached the target within the budget. Between slices
// the emulation lock is left and taken again so the audio thread can drain.
bool snes_apu_run_to(uint64_t target);
// Brings the APU up to the CPU before a port access (callers hold the emulation lock).
void snes_apu_sync_port();
// Touch grant and stall rescue, then running the pending cycles.
void snes_apu_touch();
void snes_apu_catch_up();

// The whole cycles snes_apu_catch_up runs now out of the pending ones (the
// fraction stays pending).
[[gnu::always_inline]] inline uint64_t snes_apu_take_pending(Snes *snes) {
  double pending = snes->apu_pending;
  // Less than one whole cycle pending: nothing runs and the fraction stays.
  if (pending > 0 && pending < 1.0) return 0;
  if (!(pending > 0)) {  // nothing pending; a NaN from a stored state counts as nothing
    snes->apu_pending = 0;
    return 0;
  }
  // At most 10000 cycles run at once; the rest stays pending for the next
  // call. At least one whole cycle is pending here, so at least one runs.
  double run = pending < kApuMaxPendingRun ? pending : kApuMaxPendingRun;
  int64_t n = (int64_t)run;
  double left = pending - (double)n;
  snes->apu_pending = left > 0 ? left : 0;
  return (uint64_t)n;
}

// snes_apu_catch_up, inline for the bridge's catch-up below.
[[gnu::always_inline]] inline void snes_apu_run_pending(Snes *snes) {
  // (Owed cycles run first, in the same run.)
  Apu *apu = snes->apu;
  const uint64_t n = snes_apu_take_pending(snes) + apu->owed;
  apu->owed = 0;
  if (!n) return;
  stats_set_context(1);
  apu_run_cycles(apu, n);
  stats_set_context(0);
}

// The pending cycles the interpreted CPU's `master_cycles` grant.
[[gnu::always_inline]] inline void snes_apu_grant(Snes *snes, uint64_t master_cycles) {
  snes->apu_pending += (double)master_cycles * 17088.0 / 357368.0;
}

// The interpreter bridge's catch-up (callers hold the emulation lock) for
// `master_cycles` the interpreted CPU ran, now at `master_clock`. While the
// guest clock runs and the unit follows the queued port writes (or the
// cartridge is an SA-1 one, `sa1`) only the reference clock moves;
// otherwise the cycles are granted and run. The port sync follows either way.
inline void snes_apu_interp_catch_up(uint64_t master_cycles, uint64_t master_clock, bool sa1) {
  ApuPacing &p = g_apu_pacing;
  Snes *snes = g_snes;
  Apu *apu = snes ? snes->apu : nullptr;
  // On the guest clock the APU follows the queued port writes; until the
  // first write anchors it, the interpreted CPU's own time must drive it,
  // or a boot handshake that polls the ports before writing never ends.
  const bool anchored = apu && apu->anchored;
  p.apu_ref_clock = master_clock;
  if (!(p.in_frame && (sa1 || (p.guest_clock_mode && anchored)))) {
    if (snes) snes_apu_grant(snes, master_cycles);
    snes_apu_run_pending(g_snes);
  }
  // In a frame, a unit no port write anchored yet has nothing to sync.
  if (p.in_frame && !anchored) return;
  snes_apu_sync_port();
}

// The bridge's catch-up where its run can wait: while a frame runs and no
// port write has anchored the unit (not an SA-1 cartridge), the catch-up
// grants the cycles and runs them, and nothing else depends on when they
// run but the unit's own entry points, which run owed cycles first. Here the
// grant is made as the catch-up makes it and the run is left owed. False
// (nothing done) where the catch-up must run.
[[gnu::always_inline]] inline bool snes_apu_interp_defer(uint64_t master_cycles, uint64_t master_clock, bool sa1) {
  ApuPacing &p = g_apu_pacing;
  Snes *snes = g_snes;
  Apu *apu = snes ? snes->apu : nullptr;
  if (!apu || !p.in_frame || sa1 || apu->anchored) return false;
  p.apu_ref_clock = master_clock;
  snes_apu_grant(snes, master_cycles);
  apu->owed += snes_apu_take_pending(snes);
  return true;
}

// Frame time of the APU over one frame of master cycles (the pacer stretches by it).
double snes_apu_ratio();
void snes_timing_reset();

// Frame bracket for the frame entry: the start marks the guest clock running
// and continues APU time from the previous frame end; the end is the
// frame-end catch-up (takes the emulation lock).
void snes_apu_frame_start();
void snes_apu_frame_end();

// Millisecond tick of the stall watch (null restores the steady clock).
void snes_apu_set_tick_source(uint64_t (*ms)());
// Forgets the stall watch and the cached touch factor (tests, a new machine).
void snes_apu_pacing_forget();
