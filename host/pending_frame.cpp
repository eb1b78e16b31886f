// Stand-ins for the machine's console reset and the descriptor's launcher flag
// until the frame entry and the full descriptor land.
#include "host/host_seams.h"

void snes_console_reset(uint32_t) {}

// The title of this build offers no in-game launcher.
bool host_title_ingame_launcher(void) { return false; }
