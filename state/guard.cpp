/*
 * Wraps a save-state image in an envelope that names its title and carries a checksum, and opens
 * such envelopes again. Wrapping works in place around a payload the caller has already put behind
 * the head, and unwrapping returns a pointer into the caller's data, so neither copies the image.
 */
#include "state/guard.h"

#include <cstring>

#include "core/hash/hashes.h"

static void put_u64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static uint64_t get_u64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}
static uint32_t get_u32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

bool savestate_guard_id_ok(const char *identity) {
  return identity && identity[0] && std::strlen(identity) < 32;
}

// The identity must have passed savestate_guard_id_ok: a longer one would run over the 32 bytes.
static void padded_identity(const char *identity, uint8_t out[32]) {
  std::memset(out, 0, 32);
  std::memcpy(out, identity, std::strlen(identity));
}

uint64_t savestate_guard_wrap(uint8_t *buffer, uint64_t capacity, uint64_t payload_len, const char *identity) {
  if (!savestate_guard_id_ok(identity) || payload_len > UINT64_MAX - kStateGuardOverhead) return 0;
  uint64_t total = payload_len + kStateGuardOverhead;
  if (!buffer) return total;
  if (capacity < total) return 0;
  put_u64(buffer, kStateGuardMagic);
  put_u64(buffer + 8, payload_len);
  padded_identity(identity, buffer + 16);
  // Covers head and payload, so the head must be complete by now. A payload of 100 bytes gives a
  // checksum over 148 bytes, stored at offset 148, and a total of 152.
  uint32_t crc = crc32(buffer, (size_t)(payload_len + kStateGuardHead));
  uint8_t *tail = buffer + kStateGuardHead + payload_len;
  for (int i = 0; i < 4; i++) tail[i] = (uint8_t)(crc >> (8 * i));
  return total;
}

bool savestate_guard_unwrap(const uint8_t *data, uint64_t len, const char *identity, const uint8_t **image,
                            uint64_t *image_len) {
  if (!data || !image || !image_len) return false;
  if (len >= 8 && get_u64(data) == kStateGuardMagic) {
    if (!savestate_guard_id_ok(identity) || len < kStateGuardOverhead) return false;
    // Compared as len - 52 so that a forged length cannot wrap the sum.
    uint64_t n = get_u64(data + 8);
    if (n != len - kStateGuardOverhead) return false;
    uint8_t want[32];
    padded_identity(identity, want);
    // Comparing all 32 bytes, padding included, keeps "AB" from matching "ABC".
    if (std::memcmp(data + 16, want, 32) != 0) return false;
    if (get_u32(data + len - 4) != crc32(data, (size_t)(len - 4))) return false;
    *image = data + kStateGuardHead;
    *image_len = n;
    return true;
  }
  // A caller that names an identity insists on an envelope, so bare data is refused.
  if (identity) return false;
  *image = data;
  *image_len = len;
  return true;
}
