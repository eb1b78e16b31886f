// Stand-in until the frame entry lands: the frame counter alone.
#include "core/snes_frame.h"

uint32_t g_frame = 0;
