/*
 * Checks the SHA-1, SHA-256 and CRC-32 routines against fixed expected values. The SHA cases come
 * from one table, and each digest is turned into hex text so that a mismatch prints readably. The
 * CRC tests first pin the one-shot function to known results, then use it as the reference for the
 * incremental one.
 */
#include "core/hash/hashes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Writes the high four bits of each byte first, in lowercase, because the result is compared as
// text: 0xDA gives "da".
static std::string hex(const uint8_t *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

struct DigestCase {
  const char *name;
  std::string input;
  const char *sha1;
  const char *sha256;
};

// SHA padding adds one marker byte and an 8-byte length to 64-byte blocks. So 55 bytes fill one
// block exactly (55 + 1 + 8 = 64), 56 spill into a second, and 64 need a further block of padding
// alone.
static std::vector<DigestCase> digest_cases() {
  return {
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448-bit", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Padding edges: the remainder just fits, just misses, and fills a block.
      {"55 a", std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a",
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 a", std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699",
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"63 a", std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5",
       "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {"64 a", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d",
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
}

TEST(Hashes, ShaDigestsMatchPublishedVectors) {
  for (const DigestCase &c : digest_cases()) {
    uint8_t d1[20], d256[32];
    sha1(c.input.data(), c.input.size(), d1);
    sha256(c.input.data(), c.input.size(), d256);
    EXPECT_EQ(hex(d1, 20), c.sha1) << "sha1 of " << c.name;
    EXPECT_EQ(hex(d256, 32), c.sha256) << "sha256 of " << c.name;
  }
}

TEST(Hashes, Crc32CheckValueAndEmpty) {
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
  // With no input the all-ones start value is only inverted, which gives 0.
  EXPECT_EQ(crc32("", 0), 0u);
}

TEST(Hashes, Crc32UpdateOverUnevenChunksEqualsOneShot) {
  // The running value is the raw register: the caller seeds it with all ones and inverts it once,
  // after the last chunk.
  uint32_t r = crc32_update(0xFFFFFFFFu, "1234", 4);
  r = crc32_update(r, "56789", 5);
  EXPECT_EQ(~r, crc32("123456789", 9));

  std::vector<uint8_t> data(10007);
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 131 + (i >> 7));
  uint32_t whole = crc32(data.data(), data.size());
  const size_t chunks[] = {1, 3, 7, 8, 9, 15, 64, 1000};
  for (size_t step : chunks) {
    uint32_t run = 0xFFFFFFFFu;
    // No step but 1 divides 10007, so the last chunk is cut short: steps of 1000 end with 7 bytes.
    for (size_t off = 0; off < data.size(); off += step)
      run = crc32_update(run, data.data() + off, std::min(step, data.size() - off));
    EXPECT_EQ(~run, whole) << "chunk size " << step;
  }
}
