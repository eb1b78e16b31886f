// Blank PlayStation memory-card images: 128 KiB, 16 blocks of 64 frames.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t CVN_MEMCARD_SIZE = 131072;

// Fills `image` (CVN_MEMCARD_SIZE bytes) with a formatted, empty card.
void cvn_memcard_build_blank(uint8_t *image);
// Creates a new file at `path` holding a blank card; never replaces an
// existing file. 0 on success, -1 on failure (no half-written file is left).
int cvn_memcard_create_blank(const char *path);
