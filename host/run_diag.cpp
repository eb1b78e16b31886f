/*
 * Turns the RUN_FRAMES text into a frame limit, capping oversized values at 0xFFFFFFFF.
 */
#include "host/run_diag.h"

#include <cstdlib>

#include "host/host_util.h"

uint32_t g_run_frames;

void run_diag_read() {
  const char *v = env_lookup("RUN_FRAMES");
  unsigned long n = v ? strtoul(v, nullptr, 10) : 0;
  g_run_frames = n > 0xFFFFFFFFul ? 0xFFFFFFFFu : (uint32_t)n;
}
