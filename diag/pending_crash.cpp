// Stand-in for the crash reporter until the diagnostics module lands: the
// fatal message is latched and logged, no report is written yet.
#include "diag/crash.h"

#include <cstdio>

#include "diag/host_log.h"

static char g_crash_fatal_message[512];

void crash_set_fatal(const char *message) {
  if (!message) message = "(null)";
  snprintf(g_crash_fatal_message, sizeof g_crash_fatal_message, "%s", message);
  host_log("FATAL: %s", g_crash_fatal_message);
}
