// Opcodes $00-$3F of the interpreter's step on the watching bus (a step
// that may reach the HDMA stop).
#include "exec/bridge_bus.h"
#include "exec/bridge_ops.h"

INTERP_RUN_OPS_QUARTER(interp_run_ops_watching_0, BridgeBusOf<true>, 0)
