// IPS and IPS32 patches applied to an image in memory.
#pragma once
#include <cstddef>
#include <cstdint>

// Largest result the launcher lets a patch build: a patch names the offsets it
// writes, so without a limit a few bytes could ask for gigabytes.
constexpr size_t CVN_IPS_DEFAULT_MAX_RESULT = 64u << 20;

// Applies `patch` to `source` (may be null when source_size is 0). On success
// *result_out is a new buffer (free it with free()) of *result_size_out bytes.
// Refused whole, with neither output set: a bad magic, a record cut off by the
// end of the patch, or a result longer than max_result bytes.
bool cvn_ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                   uint8_t **result_out, size_t *result_size_out,
                   size_t max_result = CVN_IPS_DEFAULT_MAX_RESULT);
