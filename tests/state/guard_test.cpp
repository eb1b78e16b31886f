/*
 * Checks the envelope that ties a saved image to a title's identity. Wrapping works in place
 * around a payload already at its offset, adds 52 bytes and ends with a CRC; unwrapping hands back
 * the payload's pointer and length. The refusal cases start from sound envelopes and alter the
 * bytes or the identity asked for, while a bare image passes only when no identity is required.
 */
#include "state/guard.h"

#include <gtest/gtest.h>

#include "core/hash/hashes.h"

#include <string>
#include <vector>

namespace {

// The payload must be in place behind the head before the call, which fills in the bytes around
// it.
std::vector<uint8_t> wrapped(const std::string &payload, const char *identity) {
  std::vector<uint8_t> buf(payload.size() + kStateGuardOverhead);
  std::copy(payload.begin(), payload.end(), buf.begin() + kStateGuardHead);
  uint64_t n = savestate_guard_wrap(buf.data(), buf.size(), payload.size(), identity);
  EXPECT_EQ(n, buf.size());
  return buf;
}

// An identity has 1 to 31 characters; 32, empty and null are refused.
TEST(StateGuard, IdentityRule) {
  EXPECT_TRUE(savestate_guard_id_ok("A"));
  EXPECT_TRUE(savestate_guard_id_ok(std::string(31, 'x').c_str()));
  EXPECT_FALSE(savestate_guard_id_ok(std::string(32, 'x').c_str()));
  EXPECT_FALSE(savestate_guard_id_ok(""));
  EXPECT_FALSE(savestate_guard_id_ok(nullptr));
}

TEST(StateGuard, WrapSizesAndRefusals) {
  // A null buffer only asks for the size: 100 + 52 = 152.
  EXPECT_EQ(savestate_guard_wrap(nullptr, 0, 100, "id"), 152u);
  EXPECT_EQ(savestate_guard_wrap(nullptr, 0, 100, ""), 0u);
  // The largest payload whose total still fits 64 bits; one byte more would wrap to 0, so it is
  // refused.
  EXPECT_EQ(savestate_guard_wrap(nullptr, 0, UINT64_MAX - 52, "id"), UINT64_MAX);
  EXPECT_EQ(savestate_guard_wrap(nullptr, 0, UINT64_MAX - 51, "id"), 0u);
  std::vector<uint8_t> small(60);
  // 9 + 52 = 61 does not fit in 60 bytes, while 8 + 52 fills them exactly.
  EXPECT_EQ(savestate_guard_wrap(small.data(), small.size(), 9, "id"), 0u);
  EXPECT_EQ(savestate_guard_wrap(small.data(), small.size(), 8, "id"), 60u);
}

TEST(StateGuard, RoundTripAndTheCasesThatRefuse) {
  const std::string payload = "SLTR\x0a\0\0\0 body bytes";
  std::vector<uint8_t> good = wrapped(payload, "A");
  const uint8_t *img = nullptr;
  uint64_t img_len = 0;
  ASSERT_TRUE(savestate_guard_unwrap(good.data(), good.size(), "A", &img, &img_len));
  EXPECT_EQ(std::string((const char *)img, img_len), payload);

  struct Case {
    const char *name;
    std::vector<uint8_t> data;
    const char *identity;
  };
  std::vector<uint8_t> flipped = good;
  // The CRC is left as it was, so it no longer matches.
  flipped[kStateGuardHead + 3] ^= 1;
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> huge_len = good;
  // Taken modulo 2^64 the sum would be 51, less than the buffer holds, so a check that merely adds
  // would let it through.
  for (int i = 8; i < 16; i++) huge_len[i] = 0xFF;  // n + 52 would wrap
  // One byte less than the 52 an empty payload needs.
  std::vector<uint8_t> cut(good.begin(), good.begin() + 51);
  // The length field one short of the payload, with the CRC made again over
  // the changed head: only the length tells it from a good envelope.
  std::vector<uint8_t> short_len = good;
  // Changing the low byte is enough because the payload is shorter than 256 bytes.
  short_len[8] = (uint8_t)(payload.size() - 1);
  // The CRC covers everything before its own four bytes, the head included.
  uint32_t crc = crc32(short_len.data(), short_len.size() - 4);
  for (int i = 0; i < 4; i++) short_len[short_len.size() - 4 + i] = (uint8_t)(crc >> (8 * i));
  Case cases[] = {
      {"payload byte changed", flipped, "A"},
      {"trailing byte after the CRC", trailing, "A"},
      {"other identity", good, "B"},
      {"longer identity that starts with the title's", wrapped(payload, "AB"), "A"},
      {"shorter identity that the title's starts with", good, "AB"},
      {"title without identity", good, nullptr},
      {"forged payload length", huge_len, "A"},
      {"payload length one short, CRC correct", short_len, "A"},
      {"shorter than the envelope", cut, "A"},
      {"bare image while an identity is required", std::vector<uint8_t>(payload.begin(), payload.end()), "A"},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(savestate_guard_unwrap(c.data.data(), c.data.size(), c.identity, &img, &img_len)) << c.name;
  }
}

TEST(StateGuard, BareImagePassesThroughWithoutIdentity) {
  const uint8_t bare[] = {'S', 'L', 'T', 'R', 10, 0, 0, 0};
  const uint8_t *img = nullptr;
  uint64_t img_len = 0;
  ASSERT_TRUE(savestate_guard_unwrap(bare, sizeof bare, nullptr, &img, &img_len));
  // The result points into the caller's buffer, not at a copy, so that buffer must outlive it.
  EXPECT_EQ(img, bare);
  EXPECT_EQ(img_len, sizeof bare);
  // Empty input is refused even when no identity is required.
  EXPECT_FALSE(savestate_guard_unwrap(nullptr, 0, nullptr, &img, &img_len));
}

}  // namespace
