// Register writes from the input (every port, every picture register), then a
// whole frame through the line driver with the input's side columns and
// render flags: no read or write may leave the PPU's memories or the row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/ppu/ppu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  static Ppu *ppu = ppu_new();
  ppu_reset(ppu);
  int extra = data[0] + data[1];
  if (extra > kPpuExtraMax) extra = kPpuExtraMax;
  ppu_set_extra_max(ppu, extra);
  if (data[2] & 0x40) ppu_set_extra_columns(ppu, extra);
  int width = 256 + 2 * ppu->extra_max;
  std::vector<uint32_t> fb(static_cast<size_t>(width) * 224);
  ppu_begin_drawing(ppu, fb.data(), static_cast<uint32_t>(width * 4), data[2] & (kPpuRenderLayered | kPpuRenderNoSpriteLimits));
  for (size_t i = 3; i + 1 < size; i += 2) ppu_write(ppu, data[i] & 0x3F, data[i + 1]);
  for (int line = 0; line <= 224; line++) ppu_run_line(ppu, line);
  return 0;
}
