// Controller ports, serial reads, auto-joypad read and multitap.
#pragma once
#include <cstdint>

struct Snes;

// Clears the port state (keeps the multitap setting).
void input_reset();
// The auto-joypad read, started by the beam at line 225 dot 0.
void input_auto_read(Snes *snes);
