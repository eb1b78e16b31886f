// The host log, the report identity and the fatal latch, all under one lock.
// The lock is a spin lock on an atomic flag: it needs no creation, and the
// crash handlers can try it from a signal handler without blocking forever.
#include "diag/host_log.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/crash.h"

namespace {
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
Breadcrumb g_ring[kBreadcrumbs];
uint32_t g_write_idx;
bool g_have_base;
uint64_t g_base_ms;
char g_game[64] = "unknown";
char g_version[64] = "dev";
bool g_has_fatal;
char g_fatal[512];

void lock() {
  while (g_lock.test_and_set(std::memory_order_acquire)) sched_yield();
}
void unlock() { g_lock.clear(std::memory_order_release); }

uint64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

void copy_cut(char *dst, size_t size, const char *src) {
  size_t n = strlen(src);
  if (n >= size) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}
}  // namespace

void host_log(const char *format, ...) {
  char msg[kBreadcrumbBytes];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  if (n < 0) msg[0] = 0;

  lock();
  uint64_t now = now_ms();
  if (!g_have_base) {
    g_have_base = true;
    g_base_ms = now;
  }
  uint32_t t_ms = (uint32_t)(now - g_base_ms);
  Breadcrumb &b = g_ring[g_write_idx % kBreadcrumbs];
  b.t_ms = t_ms;
  memcpy(b.msg, msg, sizeof msg);
  g_write_idx++;
  unlock();

  // A standard error that cannot be written (closed, a full disk, a reader
  // gone away) loses the line, nothing more: SIGPIPE is ignored once the crash
  // handlers are installed, and no error here is acted on.
  fprintf(stderr, "[host +%u.%03us] %s\n", t_ms / 1000, t_ms % 1000, msg);
  fflush(stdout);
  fflush(stderr);
}

void host_report(const char *game_name, const char *version) {
  lock();
  if (game_name) copy_cut(g_game, sizeof g_game, game_name);
  if (version) copy_cut(g_version, sizeof g_version, version);
  char game[64], ver[64];
  memcpy(game, g_game, sizeof game);
  memcpy(ver, g_version, sizeof ver);
  unlock();
  host_log("host_report: %s %s", game, ver);
}

void crash_set_fatal(const char *message) {
  if (!message) message = "(null)";
  char copy[512];
  lock();
  copy_cut(g_fatal, sizeof g_fatal, message);
  g_has_fatal = true;
  memcpy(copy, g_fatal, sizeof copy);
  unlock();
  host_log("FATAL: %s", copy);
}

int crash_has_fatal() {
  lock();
  int r = g_has_fatal;
  unlock();
  return r;
}

bool host_log_snapshot(HostLogSnapshot *out, int wait_ms) {
  bool locked = false;
  for (int i = 0; i <= wait_ms; i++) {
    if (!g_lock.test_and_set(std::memory_order_acquire)) {
      locked = true;
      break;
    }
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  uint32_t idx = g_write_idx;
  uint32_t count = idx < (uint32_t)kBreadcrumbs ? idx : (uint32_t)kBreadcrumbs;
  for (uint32_t i = 0; i < count; i++) {
    const Breadcrumb &b = g_ring[(idx - count + i) % kBreadcrumbs];
    out->lines[i].t_ms = b.t_ms;
    memcpy(out->lines[i].msg, b.msg, sizeof b.msg);
    out->lines[i].msg[kBreadcrumbBytes - 1] = 0;
  }
  out->count = count;
  out->write_idx = idx;
  out->has_fatal = g_has_fatal;
  memcpy(out->fatal, g_fatal, sizeof out->fatal);
  out->fatal[sizeof out->fatal - 1] = 0;
  memcpy(out->game, g_game, sizeof out->game);
  memcpy(out->version, g_version, sizeof out->version);
  out->game[63] = out->version[63] = 0;
  if (locked) unlock();
  return locked;
}

void host_log_reset_for_tests() {
  lock();
  memset(g_ring, 0, sizeof g_ring);
  g_write_idx = 0;
  g_have_base = false;
  snprintf(g_game, sizeof g_game, "unknown");
  snprintf(g_version, sizeof g_version, "dev");
  g_has_fatal = false;
  g_fatal[0] = 0;
  unlock();
}
