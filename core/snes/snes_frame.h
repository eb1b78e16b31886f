// Frame entry: the frame counter the machine advances once per frame.
#pragma once
#include <cstdint>

extern uint32_t g_frame;
