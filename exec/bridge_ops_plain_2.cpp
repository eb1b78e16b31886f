// Opcodes $80-$BF of the interpreter's step on the bridge's bus.
#include "exec/bridge_bus.h"
#include "exec/bridge_ops.h"

INTERP_RUN_OPS_QUARTER(interp_run_ops_plain_2, BridgeBus, 2)
