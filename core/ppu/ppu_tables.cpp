// PPU hardware tables: sprite sizes, the layer priority order of each BG mode
// and the colour depth of each mode's layers, as published for the console's
// picture unit (the OBSEL size table, the BG mode priority charts).
#include "core/ppu/ppu.h"

// Sizes 6 and 7 are rectangles: 16x32 small with 32x64 large, and 16x32
// small with 32x32 large.
const PpuSpriteSize kPpuSpriteSizes[8][2] = {
    {{8, 8}, {16, 16}},   {{8, 8}, {32, 32}},   {{8, 8}, {64, 64}},   {{16, 16}, {32, 32}},
    {{16, 16}, {64, 64}}, {{32, 32}, {64, 64}}, {{16, 32}, {32, 64}}, {{16, 32}, {32, 32}},
};

namespace {
constexpr uint8_t OBJ = kPpuLayerObj;
constexpr uint8_t ANY = kPpuPriorityAny;
}  // namespace

const PpuLayerOrder kPpuLayerOrder[10] = {
    {12, {{OBJ, 3}, {0, 1}, {1, 1}, {OBJ, 2}, {0, 0}, {1, 0}, {OBJ, 1}, {2, 1}, {3, 1}, {OBJ, 0}, {2, 0}, {3, 0}}},
    {10, {{OBJ, 3}, {0, 1}, {1, 1}, {OBJ, 2}, {0, 0}, {1, 0}, {OBJ, 1}, {2, 1}, {OBJ, 0}, {2, 0}}},
    {8, {{OBJ, 3}, {0, 1}, {OBJ, 2}, {1, 1}, {OBJ, 1}, {0, 0}, {OBJ, 0}, {1, 0}}},
    {8, {{OBJ, 3}, {0, 1}, {OBJ, 2}, {1, 1}, {OBJ, 1}, {0, 0}, {OBJ, 0}, {1, 0}}},
    {8, {{OBJ, 3}, {0, 1}, {OBJ, 2}, {1, 1}, {OBJ, 1}, {0, 0}, {OBJ, 0}, {1, 0}}},
    {8, {{OBJ, 3}, {0, 1}, {OBJ, 2}, {1, 1}, {OBJ, 1}, {0, 0}, {OBJ, 0}, {1, 0}}},
    {6, {{OBJ, 3}, {0, 1}, {OBJ, 2}, {OBJ, 1}, {0, 0}, {OBJ, 0}}},
    {5, {{OBJ, 3}, {OBJ, 2}, {OBJ, 1}, {0, ANY}, {OBJ, 0}}},
    {10, {{2, 1}, {OBJ, 3}, {0, 1}, {1, 1}, {OBJ, 2}, {0, 0}, {1, 0}, {OBJ, 1}, {OBJ, 0}, {2, 0}}},
    {7, {{OBJ, 3}, {OBJ, 2}, {1, 1}, {OBJ, 1}, {0, ANY}, {OBJ, 0}, {1, 0}}},
};

const uint8_t kPpuModeBpp[10][4] = {
    {2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0}, {8, 2, 0, 0},
    {4, 2, 0, 0}, {4, 0, 0, 0}, {8, 0, 0, 0}, {4, 4, 2, 0}, {8, 7, 0, 0},
};
