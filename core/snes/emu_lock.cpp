#include "core/snes/emu_lock.h"

#include <mutex>

static thread_local EmuThreadState t_state;
static std::recursive_mutex g_core_mutex;

static void core_lock(void *) { g_core_mutex.lock(); }
static void core_unlock(void *) { g_core_mutex.unlock(); }

static void (*g_lock)(void *) = core_lock;
static void (*g_unlock)(void *) = core_unlock;
static void *g_lock_ctx = nullptr;
static void (*g_host_hook)() = nullptr;
uint8_t g_host_hook_suppressed = 0;

EmuThreadState *emu_thread_state() { return &t_state; }

void emu_lock_install(void (*lock)(void *), void (*unlock)(void *), void *ctx) {
  if (lock && unlock) {
    g_lock = lock;
    g_unlock = unlock;
    g_lock_ctx = ctx;
  } else {
    g_lock = core_lock;
    g_unlock = core_unlock;
    g_lock_ctx = nullptr;
  }
}

void emu_lock_enter() {
  g_lock(g_lock_ctx);
  t_state.lock_depth++;
}

void emu_lock_leave() {
  t_state.lock_depth--;
  g_unlock(g_lock_ctx);
  if (t_state.lock_depth == 0 && t_state.in_paced_frame) snes_run_host_hook();
}

void snes_set_host_hook(void (*hook)()) { g_host_hook = hook; }

void snes_run_host_hook() {
  if (!g_host_hook || g_host_hook_suppressed || t_state.hook_running) return;
  t_state.hook_running = 1;
  g_host_hook();
  t_state.hook_running = 0;
}
