// Stand-in until the machine state body lands: always the current layout.
#include "core/snes.h"

int snes_get_state_version() { return 10; }
