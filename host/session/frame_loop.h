// The main loop after start-up: event routing, pacing, one emulated frame per
// opportunity and its presentation, the save-state browser, then the ordered
// shutdown and the optional relaunch.
#pragma once
#include <cstdint>

#include "host/session/host_seams.h"
#include "host/session/pacer.h"

struct HostContext;

// The loop's state, a part of the host context (host_context.h); the flags
// the hotkeys set (turbo, the pause, the modal requests) are the context's.
struct FrameLoop {
  uint32_t frame;            // frames run so far
  bool running;
  const char *exit_reason;
  uint64_t presentations;
  bool last_paused;          // the paused flag as last applied to the audio device
  bool browser_open;         // a modal overlay (the save-state browser, the filmstrip) owns the loop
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
  // The keyboard's hand-over guard (frame_loop_hand_over): until this time
  // (SDL ticks, ms) every key that goes down is withheld from the pads until
  // it is let go; the first focus the game window gains after a hand-over
  // starts the guard again.
  uint64_t hand_over_until;
  bool hand_over_focus_pending;
  // When the game window first had the keyboard after the keys held over from
  // the launcher window were handed on (0: not yet); their withholding lapses
  // from then on without presses or repeats (kHandOverQuietMs).
  uint64_t held_over_since;
  bool held_over_pending;
  // --paused: the first frame is run and shown, then the game pauses.
  bool pause_after_first_frame;
};

// Loop state as start-up leaves it (frame 0, running, "loop ended"), the
// clocks and the pacer.
// The loop runs on ctx, which it keeps for the hooks it installs (the rewind
// filmstrip's).
void frame_loop_begin(HostContext *ctx, double sim_hz);
// Starts the loop paused (--paused): it runs and shows the first frame, then
// pauses as the pause key (PauseDimmed) does, with the same sign.
void frame_loop_start_paused(HostContext *ctx);
// The ROM this run plays, which a restart starts again.
void frame_loop_set_rom(HostContext *ctx, const char *rom_path);
// The count of state loads seen so far: a later load throws the rewind
// history away.
void frame_loop_loads_seen(HostContext *ctx, uint64_t count);
// The buttons of players 1 and 2 held now are kept from the game until let
// go (a modal window closed over them).
void frame_loop_hold_held(HostContext *ctx);
// When the loop ends the process starts again on rom_path, from the resume
// state when one is given (the in-game launcher's restart).
void frame_loop_request_restart(HostContext *ctx, const char *resume_state_path, const char *rom_path);
// One pass of the loop; false once the loop has ended.
bool frame_loop_pass(HostContext *ctx);
// Runs passes until the loop ends.
void frame_loop_run(HostContext *ctx);
// The ordered shutdown after the loop; returns the process exit code.
int host_shutdown(HostContext *ctx, const char *config_path);

// A window that held the keyboard gave it back to the game (the launcher
// window at start-up or in game, or the start of play itself). Keys held now
// are withheld from the pads until let go. SDL forgets what is held when a
// window loses the keyboard, and then reports the first auto-repeat of a key
// still held as a new press: so for kHandOverGuardMs after the hand-over, and
// again after the game window next gains the focus, every key that goes down
// is withheld until it is let go.
void frame_loop_hand_over(HostContext *ctx, uint64_t now_ms);
// The keys the launcher window saw held as it closed (indexed by SDL
// scancode; null: none), which the game's SDL never saw go down: each presses
// nothing until its own key-up, however long it is held and however many
// repeats come. One that sends neither a repeat nor a key-up for
// kHandOverQuietMs after the game window has the keyboard was let go in
// between.
void frame_loop_hand_over_held(HostContext *ctx, const bool *held);
// Longer than the delay before a held key repeats (660 ms by default under X).
constexpr uint64_t kHandOverQuietMs = 1000;
// Many auto-repeat periods (25-50 ms under X) long, short enough that a key
// pressed for real soon after the game starts or resumes still counts.
constexpr uint64_t kHandOverGuardMs = 300;

// The longest a frozen picture (the save-state browser, the rewind
// filmstrip) waits for an event before it is drawn again.
constexpr uint32_t kFrozenIdleMs = 250;

void host_end_of_frame_hooks(uint32_t frame);
void host_runahead_frame_callback(void *data, bool kept);

// Starts this executable again with the arguments (from an argument list, no
// shell). 1 on success, 0 on failure.
int relaunch_self(int count, const char *const *arguments);
