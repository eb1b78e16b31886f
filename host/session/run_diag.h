// Switches for automated and diagnostic runs (all read through env_lookup):
// the frame budget, the per-frame state trace, frame timing with a stage
// profile of the frame loop and the volume demonstration (the hotkey probe is
// keymap_dump_probe).
#pragma once
#include <cstdint>
#include <cstdio>

// RUN_FRAMES: the loop ends once that many frames ran; 0 means no limit.
extern uint32_t g_run_frames;

// Stages of the frame-loop profile, in report order.
enum RunStage {
  kStageGuest,
  kStageRasterCapture,
  kStageSurfaceAcquire,
  kStageCompose,
  kStageUploadPresent,
  kStageStateTrace,
  kStageGameHook,
  kStageEventPump,
  kStageDeadlineWait,
  kRunStages
};

struct ProfileStage {
  double total;  // seconds while profiling
  double max;    // longest single occurrence
  uint32_t count;
  uint32_t max_frame;  // profiled frame number of the longest occurrence
};

struct FrameTimingRow {
  uint32_t frame;
  double present_seconds;
  double guest_periods;
  double stage[kRunStages];
};

constexpr uint32_t kFrameTimingRows = 36000;

// Reads RUN_FRAMES with the command line: a whole decimal number of frames,
// 0 to 4294967295; unset or empty means no limit. Any other value is refused:
// false, with the variable and its value named in the log, and the run does
// not start.
bool run_diag_read_frame_budget();
// Reads STATE_TRACE, STATE_TRACE_START_FRAME, FRAME_TIMING, HOST_PROFILE and
// HOST_PROFILE_START_FRAME at start-up. The trace and timing files are never
// written through a link, nor into a FIFO or a device (the log says what
// stands there instead).
void run_diag_read();
// The save-state browser self-tests at the frame opportunity of a frame:
// the load test (before the menu takes its buttons) and the browser test
// (host/overlay_selftest.cpp; the in-game launcher's is the launcher's, the
// virtual-pad one the gamepad module's).
void overlay_selftest_load_step(uint32_t frame);
void overlay_selftest_browser_step(uint32_t frame);

// Top of each frame-loop pass with frame counter + 1: starts profiling when due.
void run_diag_pass_begin(uint32_t profiled_frame);
// Whether the stage profile is active now.
bool run_diag_profiling();
// One occurrence of a stage (seconds); ignored while profiling is inactive.
void run_diag_stage(RunStage stage, double seconds);
// One presentation for the timing file (seconds are host_seconds()): the
// stage times and guest frames since the previous row go with it.
void run_diag_timing_row(uint32_t frame, double present_seconds);
// After each frame: the state trace line when it is due (timed as "state-trace").
void run_diag_state_trace(uint32_t frame);
// VOLUME_DEMO: at that frame counter the volume goes down once.
void run_diag_volume_demo(uint32_t frame);
// Shutdown: the timing file and the profile summary; frees the rows.
void run_diag_shutdown(uint32_t final_frame);

// Test seams.
const ProfileStage *run_diag_stages();
void run_diag_reset_for_tests();
// Writes the timing file to f (what shutdown writes to FRAME_TIMING).
void run_diag_write_timing(FILE *f);
