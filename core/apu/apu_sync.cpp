/*
 * Turns the CPU's master clock into APU cycle targets and runs the APU up to them. While a frame
 * is running, port syncs and the frame end both go through snes_apu_run_to. Outside a frame,
 * snes_apu_touch adds cycles to apu_pending for counted accesses and stalled wall time, and
 * snes_apu_catch_up spends them. Both routes share g_apu_pacing, and snes_apu_frame_start must
 * precede snes_apu_frame_end because it sets the bases the end measures from.
 */
#include "core/apu/apu_sync.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/apu/apu.h"
#include "core/apu/apu_run.h"
#include "core/snes/cpu_state.h"
#include "core/apu/dsp.h"
#include "core/snes/emu_lock.h"
#include "core/snes/snes.h"
#include "core/snes/snes_frame.h"
#include "core/apu/voices.h"
#include "core/snes/diag_hooks.h"
#include "core/snes/machine_hooks.h"

ApuPacing g_apu_pacing;

namespace {

// After 250 ms without ring_read moving, each touch grants 1024 cycles per elapsed millisecond,
// close to the unit's real-time 32040 x 32 = 1025280 a second.
constexpr uint64_t kStallMs = 250;
constexpr uint64_t kStallGrantPerMs = 1024;
constexpr uint64_t kStallMaxMs = 32;

struct StallWatch {
  bool have_index;
  uint32_t last_index;
  bool have_change;
  uint64_t change_ms;
  bool have_touch;
  uint64_t touch_ms;
};
StallWatch g_stall;

double g_touch_factor = -1;  // read on first use

uint64_t steady_ms() {
  using namespace std::chrono;
  return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
uint64_t (*g_tick_ms)() = steady_ms;

// The setting is in 256ths, so 512 gives 2.0. Unset, unparsable, zero, negative or infinite values
// leave 1.0.
double touch_factor() {
  if (g_touch_factor < 0) {
    g_touch_factor = 1.0;
    const char *v = std::getenv("TOLVANE_APU_TOUCH_CYCLES");
    if (v && *v) {
      double d = std::strtod(v, nullptr);
      if (d > 0 && std::isfinite(d)) g_touch_factor = d / 256.0;
    }
  }
  return g_touch_factor;
}

uint64_t scaled(uint64_t master) { return master * kApuCyclesPerFrame / kMasterPerFrame; }

}  // namespace

void snes_enable_guest_clock() { g_apu_pacing.guest_clock_mode = 1; }

void snes_apu_set_tick_source(uint64_t (*ms)()) { g_tick_ms = ms ? ms : steady_ms; }

void snes_apu_pacing_forget() {
  g_stall = StallWatch{};
  g_touch_factor = -1;
}

uint64_t snes_apu_target() {
  const ApuPacing &p = g_apu_pacing;
  uint64_t now = g_cpu.master_clock;
  if (p.guest_clock_mode) return p.apu_frame_base_target + scaled(now >= p.apu_frame_base ? now - p.apu_frame_base : 0);
  // A clock behind the frame start counts as the frame's last master cycle, and an overlong frame
  // is held there too, so the target stays below (g_frame + 1) x 17088.
  uint64_t into = now >= p.frame_start_clock ? now - p.frame_start_clock : kMasterPerFrame - 1;
  if (into > kMasterPerFrame - 1) into = kMasterPerFrame - 1;
  return (uint64_t)g_frame * kApuCyclesPerFrame + scaled(into);
}

bool snes_apu_run_to(uint64_t target) {
  Apu *apu = g_snes->apu;
  uint32_t slice = (uint32_t)kApuCyclesPerFrame;
  bool ok = apu_run_to(apu, target, slice);
  // The budget of 1048576 cycles allows 61 slices of 17088 and a last one of 6208.
  uint32_t left = kApuCatchUpBudget - slice;
  while (!ok && left > 0) {
    // Leaving the lock only lets the audio thread in when this is the
    // outermost level; a nested caller keeps it held throughout.
    if (emu_thread_state()->lock_depth > 0) {
      emu_lock_leave();
      emu_lock_enter();
    }
    uint32_t n = left < slice ? left : slice;
    ok = apu_run_to(apu, target, n);
    left -= n;
  }
  return ok;
}

void snes_apu_sync_port() {
  if (!snes_in_frame()) {
    snes_apu_touch();
    snes_apu_catch_up();
    return;
  }
  Apu *apu = g_snes->apu;
  // Before the first port write anchors it the unit has no guest time to
  // run toward, whatever the target: nothing runs and there is nothing to
  // report (the statistics keep no count of synchronised cycles).
  if (!apu->anchored) return;
  // Settling comes before total_cycles is sampled, so any cycles it runs stay out of the reported
  // count.
  apu_settle(apu);
  uint64_t before = apu->total_cycles;
  stats_set_context(1);
  bool ok = snes_apu_run_to(snes_apu_target());
  stats_sync_cycles(0, apu->total_cycles - before);
  stats_set_context(0);
  if (!ok) std::fprintf(stderr, "[apu] CPU-port guest-clock sync timed out\n");
}

void snes_apu_touch() {
  // The baseline has not moved yet, so touches counted so far are left for the next call made
  // outside the bridge.
  if (snes_hook_in_bridge()) return;
  ApuPacing &p = g_apu_pacing;
  uint64_t touches = g_apu_touch - p.touch_baseline;
  p.touch_baseline = g_apu_touch;
  // At factor 1.0, 7 touches grant 2 cycles; the fraction from a single touch accumulates in
  // apu_pending.
  g_snes->apu_pending += (double)touches * touch_factor() * 2.0 / 7.0;
  p.apu_ref_clock = g_cpu.master_clock;

  uint64_t now = g_tick_ms();
  bool stalled = false;
  uint64_t added = 0;
  if (!snes_hook_runahead_active()) {
    uint32_t index = g_snes->apu->dsp->ring_read;
    // The first look only records the index. Until it has moved once there is no change time, and
    // the ring counts as stalled.
    if (!g_stall.have_index) {
      g_stall.have_index = true;
      g_stall.last_index = index;
    } else if (index != g_stall.last_index) {
      g_stall.last_index = index;
      g_stall.have_change = true;
      g_stall.change_ms = now;
    }
    stalled = !g_stall.have_change || now - g_stall.change_ms >= kStallMs;
    if (stalled && g_stall.have_touch) {
      // A 10 ms gap grants 10240 cycles. Gaps over 32 ms grant 32768, which the catch-up spends at
      // most 10000 at a time.
      uint64_t ms = now - g_stall.touch_ms;
      added = (ms < kStallMaxMs ? ms : kStallMaxMs) * kStallGrantPerMs;
      g_snes->apu_pending += (double)added;
    }
  }
  // Stamped during run-ahead too, so that time is not granted later as a stall.
  g_stall.have_touch = true;
  g_stall.touch_ms = now;
  stats_stall(!stalled, added);
}

void snes_apu_catch_up() { snes_apu_run_pending(g_snes); }

double snes_apu_ratio() {
  const ApuPacing &p = g_apu_pacing;
  if (p.guest_clock_mode && p.last_frame_apu_cycles != 0) return (double)p.last_frame_apu_cycles / (double)kApuCyclesPerFrame;
  return 1.0;
}

void snes_timing_reset() {
  ApuPacing &p = g_apu_pacing;
  uint64_t now = g_cpu.master_clock;
  g_frame = 0;
  p.in_frame = 0;
  p.apu_frame_base = p.apu_frame_base_target = 0;
  p.frame_start_clock = now;
  p.apu_target = p.last_frame_apu_cycles = 0;
  // The counters and touch_baseline must be cleared together: a baseline above g_apu_touch would
  // make the unsigned difference in snes_apu_touch wrap to a huge grant.
  g_cpu_touch = g_apu_touch = 0;
  p.touch_baseline = 0;
  p.apu_ref_clock = now;
  snes_voice_stop_all();
  snes_refresh_set(0, now);
}

void snes_apu_frame_start() {
  ApuPacing &p = g_apu_pacing;
  p.in_frame = 1;
  p.apu_frame_base = p.frame_start_clock = g_cpu.master_clock;
  p.apu_frame_base_target = p.apu_target;
}

void snes_apu_frame_end() {
  ApuPacing &p = g_apu_pacing;
  Apu *apu = g_snes->apu;
  emu_lock_enter();
  stats_set_context(1);
  uint64_t target;
  if (p.guest_clock_mode) {
    uint64_t now = g_cpu.master_clock;
    uint64_t delta = scaled(now >= p.apu_frame_base ? now - p.apu_frame_base : 0);
    // A delta of 20000 is granted whole, while 15000 is raised to 17088. The next frame start
    // continues from apu_target, so the extra carries over.
    uint64_t cycles = delta > kApuCyclesPerFrame ? delta : kApuCyclesPerFrame;  // never less than a frame
    p.apu_target = p.apu_frame_base_target + cycles;
    p.last_frame_apu_cycles = cycles;
    target = p.apu_target;
  } else {
    target = (uint64_t)g_frame * kApuCyclesPerFrame;
  }
  apu_settle(apu);
  uint64_t before = apu->total_cycles;
  bool ok = snes_apu_run_to(target);
  stats_sync_cycles(1, apu->total_cycles - before);
  if (!ok) std::fprintf(stderr, "[apu] frame-boundary guest-clock sync timed out\n");
  stats_set_context(0);
  emu_lock_leave();
}
