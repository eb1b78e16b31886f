// The execution tests run their machines with the hooks bring-up would
// install for the layers they link: the bridge's, the diagnostics counters
// and the coprocessors.
#include "coproc/coproc.h"
#include "diag/core_hooks.h"
#include "exec/exec.h"

[[maybe_unused]] static const bool kHooksInstalled =
    (exec_install_core_hooks(), diag_install_core_hooks(), coproc_install_hooks(), true);
