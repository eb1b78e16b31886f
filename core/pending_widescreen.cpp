// Stand-in until the widescreen map cache lands: no slot is ever enabled.
#include "core/widescreen.h"

void ws_bgmap_record_vram_write(uint16_t, uint16_t) {}
