// Stand-in for the save-state browser self-tests: a switch that asks for one
// says it is not built yet.
#include <cstdio>

#include "host/host_util.h"
#include "host/run_diag.h"

void run_diag_selftests_read() {
  static const char *const switches[] = {"OVERLAY_SELFTEST", "OVERLAY_SELFTEST_LOADAT"};
  for (const char *name : switches)
    if (env_lookup(name)) {
      fprintf(stderr, "[overlay_selftest] self-tests are not built yet; ignoring TOLVANE_%s\n", name);
      fflush(stderr);
    }
}
