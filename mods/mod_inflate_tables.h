// The fixed tables of the DEFLATE format (RFC 1951, section 3.2.5 and 3.2.7).
#pragma once
#include <cstdint>

extern const uint16_t mod_inflate_length_base[29];
extern const uint8_t mod_inflate_length_extra[29];
extern const uint16_t mod_inflate_dist_base[30];
extern const uint8_t mod_inflate_dist_extra[30];
extern const uint8_t mod_inflate_code_length_order[19];
