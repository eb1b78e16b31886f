// The main loop after start-up: event routing, pacing, one emulated frame per
// opportunity and its presentation, the save-state browser, then the ordered
// shutdown and the optional relaunch.
#pragma once
#include <cstdint>

#include "host/session/host_seams.h"
#include "host/session/pacer.h"

struct HostContext;

// The flags hotkeys and gamepads set (paused, the modal requests) are in
// host_seams.h; turbo is the host context's.
// The loop's state, a part of the host context (host_context.h).
struct FrameLoop {
  uint32_t frame;            // frames run so far
  bool running;
  const char *exit_reason;
  uint64_t presentations;
  bool last_paused;          // the paused flag as last applied to the audio device
  double sim_hz;
  double presentation_rate;
  double next_display_poll;
  FramePacer pacer;
  uint64_t load_epoch;
  double start_seconds;
  double start_cpu_seconds;
  bool script_timed_out;
  // The in-game launcher's restart request and its arguments.
  bool restart_requested;
  const char *resume_state_path;
  const char *rom_path;
  // Input bits still held when a modal loop closed: kept from the game until
  // released.
  uint32_t held_at_close;
};

// Loop state as start-up leaves it (frame 0, running, "loop ended"), the
// clocks and the pacer.
// The loop runs on ctx, which it keeps for the hooks it installs (the rewind
// filmstrip's).
void frame_loop_begin(HostContext *ctx, double sim_hz);
// One pass of the loop; false once the loop has ended.
bool frame_loop_pass(HostContext *ctx);
// Runs passes until the loop ends.
void frame_loop_run(HostContext *ctx);
// The ordered shutdown after the loop; returns the process exit code.
int host_shutdown(HostContext *ctx, const char *config_path);

void host_end_of_frame_hooks(uint32_t frame);
void host_runahead_frame_callback(void *data, bool kept);

// Starts this executable again with the arguments (from an argument list, no
// shell). 1 on success, 0 on failure.
int relaunch_self(int count, const char *const *arguments);
