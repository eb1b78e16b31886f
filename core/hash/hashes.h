// SHA-1, CRC-32 (IEEE 802.3, as zlib computes it) and SHA-256 over byte buffers.
#pragma once
#include <cstddef>
#include <cstdint>

// SHA-1 of the whole buffer; digest big-endian.
void sha1(const void *data, size_t len, uint8_t out[20]);
// One SHA-1 compression step over a 64-byte block, updating `state` in place.
void sha1_block(uint32_t state[5], const uint8_t block[64]);

// CRC-32 with the initial value and the final inversion applied.
uint32_t crc32(const void *data, size_t len);
// Running CRC-32 without the initial value or final inversion: start from
// 0xFFFFFFFF and invert at the end, so pieces give the same result as one call.
uint32_t crc32_update(uint32_t crc, const void *data, size_t len);

// SHA-256 state: eight words and a block buffer.
struct Sha256State {
  uint32_t h[8];
  uint8_t buf[64];
};
// SHA-256 of the whole buffer; digest big-endian.
void sha256(const void *data, size_t len, uint8_t out[32]);
// One SHA-256 compression step over the 64 bytes in `st->buf`.
void sha256_block(Sha256State *st);
