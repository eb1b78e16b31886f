// The save-state tests run their machines with the hooks bring-up would
// install for the layers they link: the bridge's, run-ahead's, the
// diagnostics counters and the coprocessors.
#include "coproc/coproc.h"
#include "core/snes/machine_hooks.h"
#include "diag/core_hooks.h"
#include "exec/exec.h"
#include "state/runahead.h"

static bool install() {
  exec_install_core_hooks();
  diag_install_core_hooks();
  coproc_install_hooks();
  g_machine_hooks.runahead_active = runahead_active;
  return true;
}

[[maybe_unused]] static const bool kHooksInstalled = install();
