// Opcodes $C0-$FF of the interpreter's step on the bridge's bus.
#include "exec/bridge_bus.h"
#include "exec/bridge_ops.h"

INTERP_RUN_OPS_QUARTER(interp_run_ops_plain_3, BridgeBus, 3)
