// Stand-in until the mod runtime lands: no mod is enabled.
#include "mods/mod_runtime_c.h"

int snes_mod_runtime_filter_apu_write_c(unsigned short, unsigned char) { return 0; }
int snes_mod_runtime_synthetic_sram_size_c() { return 0; }
void snes_mod_runtime_frame_tick_c() {}
