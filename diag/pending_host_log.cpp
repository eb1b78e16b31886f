// Stand-in for the host log until the diagnostics module lands: the line
// format and the flushing are final; the breadcrumb ring is not kept yet.
#include "diag/host_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_host_log_lock;
bool g_host_log_started;
std::chrono::steady_clock::time_point g_host_log_base;
}  // namespace

void host_log(const char *format, ...) {
  char msg[192];
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);

  uint32_t t_ms;
  {
    std::lock_guard<std::mutex> guard(g_host_log_lock);
    auto now = std::chrono::steady_clock::now();
    if (!g_host_log_started) {
      g_host_log_started = true;
      g_host_log_base = now;
    }
    t_ms = (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(now - g_host_log_base).count();
  }
  fprintf(stderr, "[host +%u.%03us] %s\n", t_ms / 1000, t_ms % 1000, msg);
  fflush(stdout);
  fflush(stderr);
}
