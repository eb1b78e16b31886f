// Bus and memory map.
#pragma once
#include <cstdint>

// Last value the guest wrote to HDMAEN ($420C); the journal snapshots it.
extern uint8_t g_hdmaen_last;
