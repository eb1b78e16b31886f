// Input scripts (--script) and frame dumps (--framedump).
#pragma once
#include <cstdint>

void script_load(const char *path);
// Extra input bits for this frame (0 without a script).
uint32_t script_step();
bool script_finished();
bool script_until_timed_out();
// Port-present bits: bit 0 port 1, bit 1 port 2.
uint32_t script_present_bits();
void script_apply_forcepokes();
void framedump_begin(const char *directory);
