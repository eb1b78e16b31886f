// The emulation lock shared by the emulation thread and the audio thread.
// The core keeps the per-thread nesting count; the host installs the mutex
// (an SDL mutex) at start-up. Until then a process-wide mutex of the core's
// own stands in, so headless runs and tests are locked too. Only a thread's
// outermost enter and leave reach the mutex; nested levels are only counted.
#pragma once
#include <cstdint>

// Per-thread state, zero at thread start.
struct EmuThreadState {
  uint8_t hook_running;    // set while snes_run_host_hook runs the hook on this thread
  uint8_t stalled;         // the last back-pressure wait gave up
  uint8_t in_paced_frame;  // set by the frame loop around one paced frame
  int32_t lock_depth;      // nesting count of emu_lock_enter on this thread
  uint32_t stall_read_index;
};

EmuThreadState *emu_thread_state();

// Installs the mutex operations (both null restores the core's own mutex).
void emu_lock_install(void (*lock)(void *ctx), void (*unlock)(void *ctx), void *ctx);

// Locks and counts one level on this thread.
void emu_lock_enter();
// Unlocks one level; at the outermost level inside a paced frame runs the host hook.
void emu_lock_leave();

// The host hook (the audio back-pressure wait) run at the outermost leave.
void snes_set_host_hook(void (*hook)());
// Runs the hook unless none is installed, audio is suppressed, run-ahead's
// look-ahead suppresses it, or it is already running on this thread.
void snes_run_host_hook();
// Set while the host hook must not run (audio suppressed, run-ahead look-ahead).
extern uint8_t g_host_hook_suppressed;
