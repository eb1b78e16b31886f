// Frame pacer and vsync mode.
#include "host/session/pacer.h"

#include <cmath>

#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/settings/config.h"

// A single flag, so several requests made before the next take cause one resync.
static bool s_resync_requested;

void pacer_request_resync(void) { s_resync_requested = true; }

bool pacer_take_resync(void) {
  bool requested = s_resync_requested;
  s_resync_requested = false;
  return requested;
}

// The rates are used as divisors below; NaN, infinity, zero and negatives fall back here.
static double pacer_valid_rate(double hz, double fallback) {
  return std::isfinite(hz) && hz > 0 ? hz : fallback;
}

void pacer_reset(FramePacer *p, double now, double sim_hz, double present_hz) {
  p->sim_hz = pacer_valid_rate(sim_hz, kDefaultSimHz);
  p->present_hz = pacer_valid_rate(present_hz, 60);
  // Both deadlines start at now, so a frame and a presentation are due at once.
  p->next_sim = now;
  p->next_present = now;
  p->sim_count = 0;
  p->present_count = 0;
  p->skipped_present_periods = 0;
}

bool pacer_sim_due(const FramePacer *p, double now) { return now >= p->next_sim; }

bool pacer_present_due(const FramePacer *p, double now) { return now >= p->next_present; }

double pacer_next_deadline(const FramePacer *p) {
  return p->next_sim < p->next_present ? p->next_sim : p->next_present;
}

double pacer_advance_sim(FramePacer *p, double now, bool externally_paced, double ratio) {
  double next = p->next_sim + ratio / p->sim_hz;
  // Short delays are caught up by running frames back to back; a long one
  // resynchronises so the game does not race to make up for it.
  if (!externally_paced && next + 0.005 < now)
    p->next_sim = now + 1.0 / p->sim_hz;
  else
    p->next_sim = next;
  p->sim_count++;
  return p->next_sim;
}

double pacer_advance_present(FramePacer *p, double now) {
  double period = 1.0 / p->present_hz;
  double late = now - p->next_present;
  double periods = late > 0 ? std::floor(late / period) : 0;
  // A clock jump of centuries must not overflow the count.
  uint64_t k = periods < 1.8e19 ? (uint64_t)periods : UINT64_MAX / 2;
  p->skipped_present_periods += k;
  p->present_count++;
  // Lands on the first grid point after now: at 50 Hz, due 1.000 and now 1.050 skip k = 2 periods
  // and give 1.060.
  p->next_present += ((double)k + 1) * period;
  return p->next_present;
}

double pacer_blend_alpha(const FramePacer *p, double now) {
  // At 50 Hz with 5 ms left this is 0.75. An overdue frame clamps to 1, a deadline over one period
  // away to 0.
  double a = 1 - (p->next_sim - now) * p->sim_hz;
  return a < 0 ? 0 : a > 1 ? 1 : a;
}

void pacer_set_present_hz(FramePacer *p, double now, double present_hz) {
  p->present_hz = pacer_valid_rate(present_hz, 60);
  // Starts a new grid at now; the counters keep running.
  p->next_present = now;
}


double host_title_display_hz(double display_hz) {
  const GameDescriptor *d = g_host_descriptor;
  if (!d || !d->display_rate) return 0;
  double hz = d->display_rate(display_hz);
  // A NaN from the hook fails the comparison and also becomes 0.
  return hz > 0 ? hz : 0;
}
