// Interpreter bridge: the parts of its state the console core reads.
#pragma once
#include <cstdint>

// The in-bridge flag: a bridge run is active and not inside a compiled call.
bool interp_in_bridge();
// Address of the instruction being interpreted; 0 outside runs.
uint32_t interp_current_pc();
