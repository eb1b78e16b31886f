// Stand-in until the interpreter bridge lands: no bridge run is ever active.
#include "exec/bridge.h"

bool interp_in_bridge() { return false; }
