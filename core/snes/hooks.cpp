// The records through which the core reaches the layers above it; empty
// until those layers install themselves.
#include "core/snes/diag_hooks.h"
#include "core/snes/machine_hooks.h"

MachineHooks g_machine_hooks;
DiagHooks g_diag_hooks;
