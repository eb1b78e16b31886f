// Stand-in until the bus lands.
#include "core/bus.h"

uint8_t g_hdmaen_last = 0;
