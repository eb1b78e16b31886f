// The guarded save-state envelope: an image bound to a title's identity and
// protected by a CRC-32.
//
//   0   8 bytes  "RSGUARD" then 0x01
//   8   u64      payload length n
//   16  32 bytes identity, zero-padded (at most 31 characters)
//   48  n bytes  the save-state image
//   48+n u32     CRC-32 of everything before it
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint64_t kStateGuardMagic = 0x0144524155475352ull;  // "RSGUARD\x01"
constexpr uint64_t kStateGuardHead = 48;
constexpr uint64_t kStateGuardOverhead = 52;

// Non-null, non-empty and shorter than 32 characters.
bool savestate_guard_id_ok(const char *identity);
// The payload stands at buffer + 48; writes the head and the CRC and returns
// the envelope's size (only the size with a null buffer), or 0.
uint64_t savestate_guard_wrap(uint8_t *buffer, uint64_t capacity, uint64_t payload_len, const char *identity);
// Yields the image inside an envelope, or the data itself when it carries no
// envelope and no identity is required.
bool savestate_guard_unwrap(const uint8_t *data, uint64_t len, const char *identity, const uint8_t **image,
                            uint64_t *image_len);
