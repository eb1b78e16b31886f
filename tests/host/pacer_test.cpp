// Frame pacer and vsync mode.
#include "host/session/pacer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/settings/config.h"

namespace {

// Each rate is judged on its own: zero, negative, NaN and infinite values fall back to the
// default, while -5 beside 75 still leaves 75 in place.
TEST(Pacer, ResetReplacesInvalidRates) {
  struct Case {
    double sim, present, want_sim, want_present;
  } cases[] = {{0, 0, kDefaultSimHz, 60},
               {-5, 75, kDefaultSimHz, 75},
               {NAN, INFINITY, kDefaultSimHz, 60},
               {50, 144, 50, 144}};
  for (const Case &c : cases) {
    FramePacer p;
    pacer_reset(&p, 10, c.sim, c.present);
    EXPECT_EQ(p.sim_hz, c.want_sim) << c.sim;
    EXPECT_EQ(p.present_hz, c.want_present) << c.present;
    EXPECT_EQ(p.next_sim, 10);
    EXPECT_EQ(p.next_present, 10);
    EXPECT_EQ(p.sim_count + p.present_count + p.skipped_present_periods, 0u);
  }
}

// A frame 20 ms late keeps the old grid: the next deadline is 16.7 ms after the missed one,
// already past, so the lost time is made up. At 25 ms late the grid restarts from now, 25 + 16.7 =
// 41.7 ms after the old deadline. With external pacing even half a second late adds just one
// period.
TEST(Pacer, SimulationDeadlineCatchesUpOrResynchronises) {
  struct Case {
    const char *name;
    double late;  // seconds after the deadline at which the frame finished
    bool external;
    double want;  // new next_sim, relative to the old deadline
  } cases[] = {
      {"on time", 0, false, 1.0 / 60},
      {"20 ms late catches up", 0.020, false, 1.0 / 60},
      {"25 ms late resynchronises", 0.025, false, 0.025 + 1.0 / 60},
      {"externally paced never resynchronises", 0.5, true, 1.0 / 60},
  };
  for (const Case &c : cases) {
    FramePacer p;
    pacer_reset(&p, 100, 60, 60);
    double now = 100 + c.late;
    EXPECT_NEAR(pacer_advance_sim(&p, now, c.external, 1.0), 100 + c.want, 1e-9) << c.name;
    EXPECT_EQ(p.sim_count, 1u) << c.name;
  }
  FramePacer p;
  pacer_reset(&p, 0, 60, 60);
  pacer_advance_sim(&p, 0, false, 2.0);
  EXPECT_NEAR(p.next_sim, 2.0 / 60, 1e-12) << "a slow console frame stretches the period";
  EXPECT_TRUE(pacer_sim_due(&p, 2.0 / 60));
  EXPECT_FALSE(pacer_sim_due(&p, 1.0 / 60));
}

// From a deadline of 0, presenting at 3.5 periods moves to the next grid point, 4, and counts
// periods 1, 2 and 3 as skipped.
TEST(Pacer, PresentationStaysOnItsGrid) {
  FramePacer p;
  pacer_reset(&p, 0, 60, 60);
  double period = 1.0 / 60;
  EXPECT_NEAR(pacer_advance_present(&p, 3.5 * period), 4 * period, 1e-12);
  EXPECT_EQ(p.skipped_present_periods, 3u);
  EXPECT_EQ(p.present_count, 1u);
  EXPECT_NEAR(pacer_advance_present(&p, 0), 5 * period, 1e-12) << "early: just the next period";
  EXPECT_EQ(p.skipped_present_periods, 3u);
  // The number of periods in this jump is far beyond a 64-bit integer, so the deadline must not
  // depend on an unchecked conversion.
  pacer_advance_present(&p, 1e30);
  EXPECT_GT(p.next_present, 0) << "a huge clock jump does not wrap";

  pacer_reset(&p, 0, 60, 60);
  p.next_sim = 0.5;
  EXPECT_EQ(pacer_next_deadline(&p), 0);
  // A rate of 0 becomes 60 and the presentation grid restarts at 0.25; the simulation deadline
  // must not move with it.
  pacer_set_present_hz(&p, 0.25, 0);
  EXPECT_EQ(p.present_hz, 60);
  EXPECT_EQ(p.next_present, 0.25);
  EXPECT_EQ(p.next_sim, 0.5);
  EXPECT_EQ(pacer_next_deadline(&p), 0.25);
  EXPECT_TRUE(pacer_present_due(&p, 0.25));
}

TEST(Pacer, BlendAlpha) {
  FramePacer p;
  pacer_reset(&p, 0, 60, 60);
  p.next_sim = 1.0 / 60;
  EXPECT_NEAR(pacer_blend_alpha(&p, 0), 0, 1e-12);
  EXPECT_NEAR(pacer_blend_alpha(&p, 0.5 / 60), 0.5, 1e-9);
  EXPECT_EQ(pacer_blend_alpha(&p, 1), 1);
  // The deadline is 60 periods away, so the unclamped blend would be 1 - 60 = -59.
  p.next_sim = 1;
  EXPECT_EQ(pacer_blend_alpha(&p, 0), 0);
}

double paced_title(double) { return 50; }
// Gives no usable rate for any input, though the callback itself is set.
double no_rate(double hz) { return hz > 0 ? -1 : 0; }
double double_rate(double hz) { return hz * 2; }

TEST(Pacer, VsyncModeAndTitleRate) {
  static GameDescriptor d = {};
  g_host_descriptor = &d;
  struct Case {
    const char *name;
    double (*rate)(double);
    uint8_t disable_frame_delay, vsync;
    int want;
  } cases[] = {
      {"adaptive", nullptr, 0, 2, -1}, {"on", nullptr, 0, 1, 1},          {"off", nullptr, 0, 0, 0},
      {"other value is on", nullptr, 0, 7, 1}, {"frame delay off", nullptr, 1, 2, 0},
      {"title paces itself", paced_title, 0, 2, 0}, {"title without a rate", no_rate, 0, 2, -1},
  };
  // A title rate of 50 or a disabled frame delay turns vsync off even when adaptive, -1, was asked
  // for.
  for (const Case &c : cases) {
    d.display_rate = c.rate;
    g_host_settings.DisableFrameDelay = c.disable_frame_delay;
    g_host_settings.VSync = c.vsync;
    EXPECT_EQ(video_vsync_mode(), c.want) << c.name;
  }
  d.display_rate = double_rate;
  EXPECT_EQ(host_title_display_hz(60), 120);
  d.display_rate = no_rate;
  EXPECT_EQ(host_title_display_hz(60), 0) << "clamped below at 0";
  d.display_rate = nullptr;
  EXPECT_EQ(host_title_display_hz(60), 0);
  // Both globals outlive this test, so they are put back for the tests that follow.
  g_host_descriptor = nullptr;
  g_host_settings = HostSettings{};
}

}  // namespace
