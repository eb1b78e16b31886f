// Stand-in until machine bring-up lands.
#include "core/snes.h"

uint32_t g_frame = 0;
