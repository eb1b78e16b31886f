// Widescreen BG tile-map cache and its VRAM write hook.
#pragma once
#include <cstdint>

// The cache side of every VRAM word write; returns at once when no slot is enabled.
void ws_bgmap_record_vram_write(uint16_t word_address, uint16_t word);
