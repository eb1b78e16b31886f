// Stand-in until the interpreter bridge lands: no bridge run is ever active.
#include "exec/bridge.h"
#include "exec/callstack.h"

const char *g_current_func = "(none)";

bool interp_in_bridge() { return false; }
uint32_t interp_current_pc() { return 0; }
