// Walks a chip's save block field by field, little-endian, in either
// direction: the same walk writes the block (load false) and reads it back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct CoprocPack {
  uint8_t *p;
  bool load;
  void bytes(void *v, size_t n) {
    if (load) std::memcpy(v, p, n);
    else std::memcpy(p, v, n);
    p += n;
  }
  template <typename T> void le(T *v) {
    uint64_t x = 0;
    if (load) {
      for (size_t k = 0; k < sizeof(T); k++) x |= (uint64_t)p[k] << (8 * k);
      *v = (T)x;
    } else {
      x = (uint64_t)*v;
      for (size_t k = 0; k < sizeof(T); k++) p[k] = (uint8_t)(x >> (8 * k));
    }
    p += sizeof(T);
  }
  void skip(size_t n) { p += n; }
};
