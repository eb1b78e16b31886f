// The mod runtime's flat C interface, as far as the console core calls it.
#pragma once

// 1 when an enabled mod swallows the APU port write, else 0.
int snes_mod_runtime_filter_apu_write_c(unsigned short reg, unsigned char value);
// SRAM size requested by mods, 0 when none.
int snes_mod_runtime_synthetic_sram_size_c();
// Once per emulated frame, after the frame-end APU catch-up.
void snes_mod_runtime_frame_tick_c();
