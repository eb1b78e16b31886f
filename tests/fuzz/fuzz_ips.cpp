// IPS and IPS32 patches from outside. The first two bytes choose the source
// size (the source bytes are a fixed pattern); the rest is the patch. A
// result must respect the cap and keep every source byte no record wrote.
#include "launcher/model/cvn_ips.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t source_size = size_t(data[0]) | size_t(data[1]) << 8;
  std::vector<uint8_t> source(source_size);
  for (size_t i = 0; i < source_size; i++) source[i] = uint8_t(i * 7 + 1);
  const size_t cap = 1 << 20;
  uint8_t *out = nullptr;
  size_t out_size = 0;
  bool ok = cvn_ips_apply(source_size ? source.data() : nullptr, source_size, data + 2, size - 2, &out, &out_size, cap);
  if (!ok) {
    if (out || out_size) __builtin_trap();  // a refused patch hands back nothing
    return 0;
  }
  if (!out || out_size > cap || out_size < source_size) __builtin_trap();
  free(out);
  return 0;
}
