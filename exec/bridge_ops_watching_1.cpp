// Opcodes $40-$7F of the interpreter's step on the watching bus (a step
// that may reach the HDMA stop).
#include "exec/bridge_bus.h"
#include "exec/bridge_ops.h"

INTERP_RUN_OPS_QUARTER(interp_run_ops_watching_1, BridgeBusOf<true>, 1)
