// Frame pacer: when the next emulated frame and the next presentation are due,
// on the host clock in seconds; and the vsync mode handed to the video backends.
#pragma once
#include <cstdint>

#include "host/platform/host_util.h"
#include "host/platform/video.h"

struct FramePacer {
  double next_sim;       // next emulated frame due
  double next_present;   // next presentation due
  double sim_hz;
  double present_hz;
  uint64_t sim_count;
  uint64_t present_count;
  uint64_t skipped_present_periods;
};

// kDefaultSimHz is in host/platform/host_util.h.

// Invalid rates (not finite, not above 0) become 60.098811862 and 60.
void pacer_reset(FramePacer *pacer, double now, double sim_hz, double present_hz);
bool pacer_sim_due(const FramePacer *pacer, double now);
bool pacer_present_due(const FramePacer *pacer, double now);
double pacer_next_deadline(const FramePacer *pacer);
// After a paced frame; ratio is the APU speed ratio of that frame.
double pacer_advance_sim(FramePacer *pacer, double now, bool externally_paced, double ratio);
// After a presentation; stays on the grid of the presentation rate.
double pacer_advance_present(FramePacer *pacer, double now);
// How much of the current emulated frame's period has elapsed, in [0, 1].
double pacer_blend_alpha(const FramePacer *pacer, double now);
// A new presentation rate (same validity rule as the reset); next_present = now.
void pacer_set_present_hz(FramePacer *pacer, double now, double present_hz);

// The running loop's pacer is re-armed before its next decision: asked for
// after a load and when the in-game launcher closes; the frame loop takes
// the request (true once, then cleared).
void pacer_request_resync(void);
bool pacer_take_resync(void);

// video_vsync_mode() is the video backend's (host/platform/video.h).
// The title's own presentation rate for a display of display_hz; 0 when none.
double host_title_display_hz(double display_hz);
