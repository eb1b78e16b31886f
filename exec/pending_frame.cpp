// Stand-in until the frame entry lands.
#include "exec/pending_deps.h"

uint32_t g_frame;
