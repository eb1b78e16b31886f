// The whole console as one sequence of blocks through a StateStream: the same
// routine saves, loads and (with a counting stream) measures.
//
//   register file 24 | APU 65576 + S-DSP 33664 + SPC700 15 | DMA 222 (216)
//   | PPU 66664 | cartridge: battery RAM + coprocessors | timing 96 (40),
//   above layout 5 | WRAM 131072 | WRAM port 4 | joypad latch 7, from 7
//   | input ports 58, above 7 | RDNMI 1, from 10
//
// Older layouts (a 216-byte DMA block followed by a 40-byte timing block, up
// to layout 7) are recognised by the PPU tag standing 216 bytes ahead.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/snes/snes.h"
#include "core/snes/state_stream.h"

constexpr int kStateVersion = 10;
constexpr size_t kStateTimingSize = 96;
constexpr size_t kStateOldTimingSize = 40;
constexpr size_t kStatePpuTagSize = 8;
// "PPU0" and the length of what follows it.
constexpr uint32_t kStatePpuTag = 0x30555050;
constexpr uint32_t kStatePpuBodySize = 66656;
constexpr size_t kStatePpuBlockSize = kStatePpuTagSize + kStatePpuBodySize;
// Largest APU backlog a state may carry (master-clock APU cycles).
constexpr double kStateApuPendingMax = 1e9;

void snes_serialize(Snes *snes, StateStream *s);

// Layout used by every serializer: 10 unless a loader set the file's.
int snes_get_state_version();
// 0 means the current layout.
void snes_set_state_version(int version);

// True when the 8 bytes are "PPU0" followed by 66656.
bool snes_state_is_ppu_tag(const uint8_t tag[8]);
