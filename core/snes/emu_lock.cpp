#include "core/snes/emu_lock.h"

#include <atomic>

// The per-thread count says whether this thread already holds the mutex:
// every level above the first is only counted, so a nested enter or leave
// never reaches the mutex. The audio thread's direct locks (the callback,
// the flush) do not count, so its first counted enter still locks, which the
// host's recursive mutex allows.
constinit thread_local EmuThreadState t_emu_thread{};

// The core's own mutex: free (0), held (1), held with a thread waiting (2).
// Only a thread's outermost enter locks it, so it never needs to be
// recursive; the uncontended path is one compare-and-swap each way (inline
// in the header).
std::atomic<uint32_t> g_emu_core_word{0};
EmuMutex g_emu_mutex;

namespace {

[[gnu::noinline]] void core_lock_slow() {
  uint32_t c = g_emu_core_word.exchange(2, std::memory_order_acquire);
  while (c != 0) {
    g_emu_core_word.wait(2, std::memory_order_relaxed);
    c = g_emu_core_word.exchange(2, std::memory_order_acquire);
  }
}

inline void core_lock() {
  uint32_t free_word = 0;
  if (!g_emu_core_word.compare_exchange_strong(free_word, 1, std::memory_order_acquire, std::memory_order_relaxed))
    core_lock_slow();
}

inline void core_unlock() {
  if (g_emu_core_word.exchange(0, std::memory_order_release) == 2) emu_lock_wake();
}

void (*g_host_hook)() = nullptr;

}  // namespace

void emu_lock_wake() { g_emu_core_word.notify_one(); }

uint8_t g_host_hook_suppressed = 0;

void emu_lock_install(void (*lock)(void *), void (*unlock)(void *), void *ctx) {
  if (lock && unlock) g_emu_mutex = {lock, unlock, ctx};
  else g_emu_mutex = {nullptr, nullptr, nullptr};
}

void emu_lock_take() {
  EmuThreadState &t = t_emu_thread;
  if (t.lock_depth <= 0) {
    if (g_emu_mutex.lock) g_emu_mutex.lock(g_emu_mutex.ctx);
    else core_lock();
  }
  t.lock_depth++;
}

void emu_lock_release() {
  EmuThreadState &t = t_emu_thread;
  t.lock_depth--;
  if (t.lock_depth > 0) return;
  if (g_emu_mutex.unlock) g_emu_mutex.unlock(g_emu_mutex.ctx);
  else core_unlock();
  if (t.lock_depth == 0 && t.in_paced_frame) snes_run_host_hook();
}

void snes_set_host_hook(void (*hook)()) { g_host_hook = hook; }

void snes_run_host_hook() {
  if (!g_host_hook || g_host_hook_suppressed || t_emu_thread.hook_running) return;
  t_emu_thread.hook_running = 1;
  g_host_hook();
  t_emu_thread.hook_running = 0;
}
