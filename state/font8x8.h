// The two 8x8 bitmap fonts of the on-screen overlays. Each glyph is 8 bytes,
// byte r being row r from the top; bit b (value 1 << b) set means the pixel
// in column b from the left is ink.
#pragma once
#include <cstdint>

// Font A: characters 32 (space) to 90 ("Z"), upper case only.
constexpr int kFontAFirst = 32, kFontALast = 90;
// Font B: characters 32 to 126 ("~"); its first 59 glyphs are font A's.
constexpr int kFontBFirst = 32, kFontBLast = 126;

extern const uint8_t (&osd_font_a)[(kFontALast - kFontAFirst + 1) * 8];  // 472 bytes
extern const uint8_t (&osd_font_b)[(kFontBLast - kFontBFirst + 1) * 8];  // 760 bytes
