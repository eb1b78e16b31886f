// Opcodes $80-$BF of the interpreter's step on the watching bus (a step
// that may reach the HDMA stop).
#include "exec/bridge_bus.h"
#include "exec/bridge_ops.h"

INTERP_RUN_OPS_QUARTER(interp_run_ops_watching_2, BridgeBusOf<true>, 2)
