/*
 * Computes SHA-1, SHA-256 and CRC-32 over byte buffers in memory. Both SHA routines feed the full
 * 64-byte blocks to their block function, let sha_pad_tail build the last one or two blocks, then
 * write the state words big-endian. CRC-32 works from lookup tables filled on the first call and
 * shared from then on; the SHA code keeps nothing between calls.
 */
#include "core/hash/hashes.h"

#include <cstring>

// n must be 1 to 31: with 0 or 32 one of the two shifts would be by the full width, which C++
// leaves undefined.
static inline uint32_t rol32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
static inline uint32_t ror32(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }
static inline uint32_t load_be32(const uint8_t *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
static inline void store_be32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24); p[1] = (uint8_t)(v >> 16); p[2] = (uint8_t)(v >> 8); p[3] = (uint8_t)v;
}

// Both SHA routines end the same way: the remainder goes into a 128-byte tail,
// then $80, zeros up to 56 (or 120) bytes and the bit length big-endian.
static size_t sha_pad_tail(uint8_t tail[128], const uint8_t *rest, size_t rest_len, uint64_t total_len) {
  std::memset(tail, 0, 128);
  std::memcpy(tail, rest, rest_len);
  tail[rest_len] = 0x80;
  // The marker byte and the 8-byte length must both fit after the rest. With 55 bytes the marker
  // lands at 55 and the length at 56 to 63, so one block does; with 56 the marker would sit in the
  // length's place, so a second block is used.
  size_t end = rest_len >= 56 ? 128 : 64;
  uint64_t bits = total_len * 8;
  // Fills backwards from the last byte: for 3 bytes of input bits is 24, so tail[63] is 0x18 and
  // the seven bytes before it are 0.
  for (int i = 0; i < 8; i++) tail[end - 1 - i] = (uint8_t)(bits >> (8 * i));
  return end;
}

void sha1_block(uint32_t st[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
  for (int i = 16; i < 80; i++) w[i] = rol32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
  for (int i = 0; i < 80; i++) {
    uint32_t f, k;
    if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
    else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
    else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
    else { f = b ^ c ^ d; k = 0xCA62C1D6; }
    uint32_t t = rol32(a, 5) + f + e + k + w[i];
    // Shifted from e down to a, so that each variable is read before it is overwritten.
    e = d; d = c; c = rol32(b, 30); b = a; a = t;
  }
  st[0] += a; st[1] += b; st[2] += c; st[3] += d; st[4] += e;
}

void sha1(const void *data, size_t len, uint8_t out[20]) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t st[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  // Rounds down to a multiple of 64: for len 130, full is 128 and 2 bytes go to the tail. A len of
  // 0 still hashes one block, made of padding alone.
  size_t full = len & ~(size_t)63;
  for (size_t off = 0; off < full; off += 64) sha1_block(st, p + off);
  uint8_t tail[128];
  size_t end = sha_pad_tail(tail, p + full, len - full, len);
  for (size_t off = 0; off < end; off += 64) sha1_block(st, tail + off);
  for (int i = 0; i < 5; i++) store_be32(out + 4 * i, st[i]);
}

static const uint32_t k_sha256_k[64] = {
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The message block must already be in st->buf; only st->h changes, by adding this block's result
// to it.
void sha256_block(Sha256State *st) {
  uint32_t w[64];
  for (int i = 0; i < 16; i++) w[i] = load_be32(st->buf + 4 * i);
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = ror32(w[i - 15], 7) ^ ror32(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = ror32(w[i - 2], 17) ^ ror32(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = st->h[0], b = st->h[1], c = st->h[2], d = st->h[3];
  uint32_t e = st->h[4], f = st->h[5], g = st->h[6], h = st->h[7];
  for (int i = 0; i < 64; i++) {
    uint32_t t1 = h + (ror32(e, 6) ^ ror32(e, 11) ^ ror32(e, 25)) + ((e & f) ^ (~e & g)) + k_sha256_k[i] + w[i];
    uint32_t t2 = (ror32(a, 2) ^ ror32(a, 13) ^ ror32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
  }
  st->h[0] += a; st->h[1] += b; st->h[2] += c; st->h[3] += d;
  st->h[4] += e; st->h[5] += f; st->h[6] += g; st->h[7] += h;
}

void sha256(const void *data, size_t len, uint8_t out[32]) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  Sha256State st = {{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}, {}};
  size_t full = len & ~(size_t)63;
  for (size_t off = 0; off < full; off += 64) {
    std::memcpy(st.buf, p + off, 64);
    sha256_block(&st);
  }
  uint8_t tail[128];
  size_t end = sha_pad_tail(tail, p + full, len - full, len);
  for (size_t off = 0; off < end; off += 64) {
    std::memcpy(st.buf, tail + off, 64);
    sha256_block(&st);
  }
  for (int i = 0; i < 8; i++) store_be32(out + 4 * i, st.h[i]);
}

// Slice-by-8 tables; table 0 is the classic byte table of the reflected polynomial.
static uint32_t g_crc_tables[8][256];

static bool crc_tables_build() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    g_crc_tables[0][i] = c;
  }
  // Entry i of table t is the effect of byte i followed by t zero bytes, so each table is the
  // previous one advanced by a byte. Table 0 must be complete first.
  for (int t = 1; t < 8; t++)
    for (int i = 0; i < 256; i++)
      g_crc_tables[t][i] = (g_crc_tables[t - 1][i] >> 8) ^ g_crc_tables[0][g_crc_tables[t - 1][i] & 0xFF];
  return true;
}

uint32_t crc32_update(uint32_t crc, const void *data, size_t len) {
  // The initialiser runs once, and C++ makes concurrent first callers wait for it, so the tables
  // are full before any lookup below.
  static const bool ready = crc_tables_build();
  (void)ready;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (len >= 8) {
    // The running value overlaps only the first four bytes. p[0] has seven bytes after it in the
    // group and so uses table 7; p[7] has none and uses table 0. Building lo from single bytes
    // keeps the result independent of alignment and byte order.
    uint32_t lo = crc ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
    crc = g_crc_tables[7][lo & 0xFF] ^ g_crc_tables[6][(lo >> 8) & 0xFF] ^
          g_crc_tables[5][(lo >> 16) & 0xFF] ^ g_crc_tables[4][lo >> 24] ^
          g_crc_tables[3][p[4]] ^ g_crc_tables[2][p[5]] ^ g_crc_tables[1][p[6]] ^ g_crc_tables[0][p[7]];
    p += 8;
    len -= 8;
  }
  while (len--) crc = g_crc_tables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t crc32(const void *data, size_t len) { return ~crc32_update(0xFFFFFFFFu, data, len); }
