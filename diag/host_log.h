// The host log: one timestamped line per event on standard error, and the
// breadcrumb ring of the most recent lines that crash reports include.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kBreadcrumbs = 160;
constexpr int kBreadcrumbBytes = 192;

struct Breadcrumb {
  uint32_t t_ms;
  char msg[kBreadcrumbBytes];
};

// Writes "[host +%u.%03us] %s" (time since the first line logged, then the
// formatted text, cut to 191 characters) to standard error and keeps the line
// in the ring. Callable from the main thread and the audio thread.
void host_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// What the crash report reads, copied under the log's lock: the kept lines
// oldest first (the last min(write index, 160)), the write index and the
// fatal latch. Waits at most wait_ms for the lock (a crashed thread may hold
// it) and copies without it after that; returns false in that case. Only
// async-signal-safe calls, so the fault handlers may use it.
struct HostLogSnapshot {
  Breadcrumb lines[kBreadcrumbs];
  uint32_t count;
  uint32_t write_idx;
  bool has_fatal;
  char fatal[512];
  char game[64];
  char version[64];
};
bool host_log_snapshot(HostLogSnapshot *out, int wait_ms);

// Test seam: forget every line, the time base, the identity and the latch.
void host_log_reset_for_tests();
