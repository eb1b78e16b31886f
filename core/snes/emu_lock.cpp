#include "core/snes/emu_lock.h"

#include <atomic>

// The per-thread count says whether this thread already holds the mutex:
// every level above the first is only counted, so a nested enter or leave
// never reaches the mutex. The audio thread's direct locks (the callback,
// the flush) do not count, so its first counted enter still locks, which the
// host's recursive mutex allows.
static thread_local EmuThreadState t_state;

namespace {

// The core's own mutex: free (0), held (1), held with a thread waiting (2).
// Only a thread's outermost enter locks it, so it never needs to be
// recursive; the uncontended path is one compare-and-swap each way.
std::atomic<uint32_t> g_core_word{0};

[[gnu::noinline]] void core_lock_slow() {
  uint32_t c = g_core_word.exchange(2, std::memory_order_acquire);
  while (c != 0) {
    g_core_word.wait(2, std::memory_order_relaxed);
    c = g_core_word.exchange(2, std::memory_order_acquire);
  }
}

inline void core_lock() {
  uint32_t free_word = 0;
  if (!g_core_word.compare_exchange_strong(free_word, 1, std::memory_order_acquire, std::memory_order_relaxed))
    core_lock_slow();
}

[[gnu::noinline]] void core_wake_one() { g_core_word.notify_one(); }

inline void core_unlock() {
  if (g_core_word.exchange(0, std::memory_order_release) == 2) core_wake_one();
}

// The host's mutex, when one is installed.
void (*g_lock)(void *) = nullptr;
void (*g_unlock)(void *) = nullptr;
void *g_lock_ctx = nullptr;
void (*g_host_hook)() = nullptr;

}  // namespace

uint8_t g_host_hook_suppressed = 0;

EmuThreadState *emu_thread_state() { return &t_state; }

void emu_lock_install(void (*lock)(void *), void (*unlock)(void *), void *ctx) {
  if (lock && unlock) {
    g_lock = lock;
    g_unlock = unlock;
    g_lock_ctx = ctx;
  } else {
    g_lock = nullptr;
    g_unlock = nullptr;
    g_lock_ctx = nullptr;
  }
}

void emu_lock_enter() {
  EmuThreadState &t = t_state;
  if (t.lock_depth <= 0) {
    if (g_lock) g_lock(g_lock_ctx);
    else core_lock();
  }
  t.lock_depth++;
}

void emu_lock_leave() {
  EmuThreadState &t = t_state;
  t.lock_depth--;
  if (t.lock_depth > 0) return;
  if (g_unlock) g_unlock(g_lock_ctx);
  else core_unlock();
  if (t.lock_depth == 0 && t.in_paced_frame) snes_run_host_hook();
}

void snes_set_host_hook(void (*hook)()) { g_host_hook = hook; }

void snes_run_host_hook() {
  if (!g_host_hook || g_host_hook_suppressed || t_state.hook_running) return;
  t_state.hook_running = 1;
  g_host_hook();
  t_state.hook_running = 0;
}
