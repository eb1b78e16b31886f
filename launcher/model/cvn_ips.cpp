// IPS ("PATCH", 3-byte offsets, "EOF") and IPS32 ("IPS32", 4-byte offsets,
// "EEOF") patches. Divergences from the plain format rules:
// - a result larger than the caller's limit refuses the patch (a record at a
//   huge offset would otherwise zero-fill gigabytes);
// - nothing after the end marker is read (no truncation extension).
#include "launcher/model/cvn_ips.h"

#include <cstdlib>
#include <cstring>

namespace {

uint64_t read_be(const uint8_t *p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | p[i];
  return v;
}

// Grows buf to hold at least `need` bytes, doubling from its capacity.
bool grow(uint8_t **buf, size_t *cap, size_t need) {
  if (need <= *cap) return true;
  size_t c = *cap ? *cap : 4096;
  while (c < need) {
    if (c > SIZE_MAX / 2) { c = need; break; }
    c *= 2;
  }
  uint8_t *nb = (uint8_t *)realloc(*buf, c);
  if (!nb) return false;
  *buf = nb;
  *cap = c;
  return true;
}

}  // namespace

bool cvn_ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                   uint8_t **result_out, size_t *result_size_out, size_t max_result) {
  if (!result_out || !result_size_out || (!source && source_size) || !patch || patch_size <= 4) return false;
  int width;
  const char *eof;
  size_t eof_len;
  if (memcmp(patch, "PATCH", 5) == 0) {
    if (patch_size < 8) return false;
    width = 3, eof = "EOF", eof_len = 3;
  } else if (memcmp(patch, "IPS32", 5) == 0) {
    if (patch_size < 9) return false;
    width = 4, eof = "EEOF", eof_len = 4;
  } else {
    return false;
  }
  if (source_size > max_result) return false;

  size_t cap = source_size ? source_size : 4096;
  uint8_t *buf = (uint8_t *)malloc(cap);
  if (!buf) return false;
  if (source_size) memcpy(buf, source, source_size);
  size_t len = source_size;

  size_t p = 5;
  for (;;) {
    if (patch_size - p >= eof_len && memcmp(patch + p, eof, eof_len) == 0) break;
    if (patch_size - p < (size_t)width + 2) goto fail;
    {
      uint64_t offset = read_be(patch + p, width);
      size_t size = (size_t)read_be(patch + p + width, 2);
      size_t q = p + width + 2;
      uint64_t end;
      size_t run = 0;
      uint8_t fill = 0;
      if (size) {
        if (patch_size - q < size) goto fail;
        end = offset + size;  // at most 2^32 + 2^16: no overflow
      } else {
        if (patch_size - q < 3) goto fail;
        run = (size_t)read_be(patch + q, 2);
        fill = patch[q + 2];
        end = offset + run;
      }
      if (end > max_result) goto fail;
      if (!grow(&buf, &cap, (size_t)end)) goto fail;
      if (end > len) {
        memset(buf + len, 0, (size_t)end - len);
        len = (size_t)end;
      }
      if (size) {
        memcpy(buf + offset, patch + q, size);
        p = q + size;
      } else {
        memset(buf + offset, fill, run);
        p = q + 3;
      }
    }
    if (patch_size - p < eof_len) break;  // ends after its last record, without a marker
  }
  *result_out = buf;
  *result_size_out = len;
  return true;
fail:
  free(buf);
  return false;
}
