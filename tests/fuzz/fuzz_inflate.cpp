// Raw DEFLATE decoding of arbitrary bytes. The first two bytes choose the
// declared output size, as an archive's directory would.
#include "mods/mod_inflate.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t expected = size_t(data[0]) | size_t(data[1]) << 8;
  std::vector<uint8_t> out;
  bool ok = mod_inflate(data + 2, size - 2, expected, out);
  if (out.size() > expected || (ok && out.size() != expected)) __builtin_trap();
  return 0;
}
