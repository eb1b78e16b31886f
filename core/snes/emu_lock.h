// The emulation lock shared by the emulation thread and the audio thread.
// The core keeps the per-thread nesting count; the host installs the mutex
// (an SDL mutex) at start-up. Until then a process-wide mutex of the core's
// own stands in, so headless runs and tests are locked too. Only a thread's
// outermost enter and leave reach the mutex; nested levels are only counted.
#pragma once
#include <atomic>
#include <cstdint>

// Per-thread state, zero at thread start.
struct EmuThreadState {
  uint8_t hook_running;    // set while snes_run_host_hook runs the hook on this thread
  uint8_t stalled;         // the last back-pressure wait gave up
  uint8_t in_paced_frame;  // set by the frame loop around one paced frame
  int32_t lock_depth;      // nesting count of emu_lock_enter on this thread
  uint32_t stall_read_index;
};

// This thread's state (defined in emu_lock.cpp; zero at thread start).
extern constinit thread_local EmuThreadState t_emu_thread;
inline EmuThreadState *emu_thread_state() { return &t_emu_thread; }

// Installs the mutex operations (both null restores the core's own mutex).
void emu_lock_install(void (*lock)(void *ctx), void (*unlock)(void *ctx), void *ctx);

// The mutex: the host's operations when installed, else the core's own
// word (free 0, held 1, held with a thread waiting 2).
struct EmuMutex {
  void (*lock)(void *ctx);
  void (*unlock)(void *ctx);
  void *ctx;
};
extern EmuMutex g_emu_mutex;
extern std::atomic<uint32_t> g_emu_core_word;

// The general forms of enter and leave, out of line (the host's mutex, a
// contended word, the host hook).
void emu_lock_take();
void emu_lock_release();
void emu_lock_wake();  // wakes a thread waiting for the core's word

// Locks and counts one level on this thread. A nested level is only counted;
// the outermost one on the core's own word is one compare-and-swap when free.
inline void emu_lock_enter() {
  EmuThreadState &t = t_emu_thread;
  if (t.lock_depth > 0) {
    t.lock_depth++;
    return;
  }
  uint32_t free_word = 0;
  if (t.lock_depth == 0 && !g_emu_mutex.lock &&
      g_emu_core_word.compare_exchange_strong(free_word, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    t.lock_depth = 1;
    return;
  }
  emu_lock_take();
}
// Unlocks one level; at the outermost level inside a paced frame runs the host hook.
inline void emu_lock_leave() {
  EmuThreadState &t = t_emu_thread;
  if (t.lock_depth > 1) {
    t.lock_depth--;
    return;
  }
  if (t.lock_depth == 1 && !g_emu_mutex.unlock && !t.in_paced_frame) {
    t.lock_depth = 0;
    if (g_emu_core_word.exchange(0, std::memory_order_release) == 2) emu_lock_wake();
    return;
  }
  emu_lock_release();
}

// The host hook (the audio back-pressure wait) run at the outermost leave.
void snes_set_host_hook(void (*hook)());
// Runs the hook unless none is installed, audio is suppressed, run-ahead's
// look-ahead suppresses it, or it is already running on this thread.
void snes_run_host_hook();
// Set while the host hook must not run (audio suppressed, run-ahead look-ahead).
extern uint8_t g_host_hook_suppressed;
