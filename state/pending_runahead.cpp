// Stand-in until run-ahead lands: never active.
#include "state/runahead.h"

bool runahead_active() { return false; }
