// The overlays' drawing kit.
//
// Deliberate divergences:
// - Positions and sizes are worked out in 64 bits, so a canvas corner near
//   the int limits clips instead of wrapping round onto the canvas.
// - A text scale below 1 draws nothing (there is no zero-sized pen).
#include "state/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "state/font8x8.h"

namespace {

// The top byte is alpha, so this face is opaque; the fills store colours as given and don't blend.
constexpr uint32_t kButtonFace = 0xFF171B25;
// Caps the characters osd_draw_text2x draws; the rest of a longer text is dropped.
constexpr int kText2xMax = 64;

// Fills [x0, x1) x [y0, y1), clipped to the canvas.
void fill_span(uint32_t *canvas, int width, int height, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
               uint32_t colour) {
  // Clipping can leave x1 below x0 when the span lies off the canvas: with width 256, 300 to 310
  // becomes 300 to 256. The std::max in the fill then makes the range empty instead of reversed;
  // rows need no such guard, since the loop doesn't start.
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, width);
  y1 = std::min<int64_t>(y1, height);
  for (int64_t y = y0; y < y1; y++)
    std::fill(canvas + y * width + x0, canvas + y * width + std::max(x0, x1), colour);
}

bool canvas_ok(const uint32_t *canvas, int width, int height) { return canvas && width > 0 && height > 0; }

// One glyph, each ink bit a scale x scale square, from pixel (px, py).
void draw_glyph(uint32_t *canvas, int width, int height, int64_t px, int64_t py, const uint8_t *glyph,
                uint32_t colour, int scale) {
  // A glyph is eight bytes, one per row from the top, with bit 0 as the leftmost pixel. At scale
  // 2, bit 3 covers px + 6 and px + 7.
  for (int r = 0; r < 8; r++)
    for (int b = 0; b < 8; b++)
      if (glyph[r] & (1u << b))
        fill_span(canvas, width, height, px + int64_t{scale} * b, py + int64_t{scale} * r,
                  px + int64_t{scale} * (b + 1), py + int64_t{scale} * (r + 1), colour);
}

// Small letters share the capitals' glyphs, and a character outside the font shows as '?', which
// must itself lie in the font's range for the index to hold.
const uint8_t *font_a_glyph(unsigned char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  if (c < kFontAFirst || c > kFontALast) c = '?';
  return osd_font_a + (c - kFontAFirst) * 8;
}

// Unlike font_a_glyph, keeps small letters as they are.
const uint8_t *font_b_glyph(unsigned char c) {
  if (c < kFontBFirst || c > kFontBLast) c = '?';
  return osd_font_b + (c - kFontBFirst) * 8;
}

// The pitch counts bytes, not pixels, so the step is made on a byte pointer; rows may carry
// padding.
uint32_t *row_at(uint32_t *base, int pitch_bytes, int64_t y) {
  return reinterpret_cast<uint32_t *>(reinterpret_cast<unsigned char *>(base) + y * pitch_bytes);
}

const uint32_t *row_at(const uint32_t *base, int pitch_bytes, int64_t y) {
  return reinterpret_cast<const uint32_t *>(reinterpret_cast<const unsigned char *>(base) + y * pitch_bytes);
}

}  // namespace

void osd_fill_rect(uint32_t *canvas, int width, int height, int x, int y, int w, int h, uint32_t colour) {
  if (!canvas_ok(canvas, width, height) || w <= 0 || h <= 0) return;
  fill_span(canvas, width, height, x, y, int64_t{x} + w, int64_t{y} + h, colour);
}

// The outline is one pixel thick and lies inside the w x h area. Corners are written twice, which
// is harmless because fills overwrite.
void osd_draw_rect(uint32_t *canvas, int width, int height, int x, int y, int w, int h, uint32_t colour) {
  if (!canvas_ok(canvas, width, height) || w <= 0 || h <= 0) return;
  int64_t x1 = int64_t{x} + w, y1 = int64_t{y} + h;
  fill_span(canvas, width, height, x, y, x1, int64_t{y} + 1, colour);
  fill_span(canvas, width, height, x, y1 - 1, x1, y1, colour);
  fill_span(canvas, width, height, x, y, int64_t{x} + 1, y1, colour);
  fill_span(canvas, width, height, x1 - 1, y, x1, y1, colour);
}

void osd_fill_circle(uint32_t *canvas, int width, int height, int cx, int cy, int r, uint32_t colour) {
  if (!canvas_ok(canvas, width, height) || r < 0) return;
  int64_t rr = int64_t{r} * r;
  // Only rows on the canvas are visited, so a huge radius costs at most height passes. With height
  // 100, cy -5 and r 10, i runs from 5 to 10, which is rows 0 to 5.
  int64_t i0 = std::max<int64_t>(-int64_t{r}, -int64_t{cy}), i1 = std::min<int64_t>(r, int64_t{height} - 1 - cy);
  for (int64_t i = i0; i <= i1; i++) {
    // The widest j with i^2 + j^2 <= r^2.
    int64_t left = rr - i * i;
    // A double can't hold every 64-bit value exactly, so the root may be off for large radii; the
    // two loops settle it. For r 9 and i 5, left is 56 and j is 7, a span of 15 pixels.
    auto j = static_cast<int64_t>(std::sqrt(static_cast<double>(left)));
    while (j * j > left) j--;
    while ((j + 1) * (j + 1) <= left) j++;
    fill_span(canvas, width, height, int64_t{cx} - j, cy + i, int64_t{cx} + j + 1, cy + i + 1, colour);
  }
}

void osd_draw_button(uint32_t *canvas, int width, int height, int x, int y, char letter, uint32_t colour) {
  if (!canvas_ok(canvas, width, height)) return;
  // The order matters: the smaller disc covers all but a thin ring of the first, and the letter
  // goes on top. The button spans 19 x 19 pixels from (x, y).
  osd_fill_circle(canvas, width, height, x + 9, y + 9, 9, colour);
  osd_fill_circle(canvas, width, height, x + 9, y + 9, 8, kButtonFace);
  draw_glyph(canvas, width, height, int64_t{x} + 5, int64_t{y} + 5, font_a_glyph(static_cast<unsigned char>(letter)),
             colour, 1);
}

void osd_draw_text(uint32_t *canvas, int width, int height, int x, int y, const char *text, uint32_t colour,
                   int scale) {
  if (!canvas_ok(canvas, width, height) || !text || scale < 1) return;
  int64_t px = x;
  for (const char *p = text; *p; p++, px += int64_t{8} * scale) {
    if (px >= width) break;  // the rest lies right of the canvas
    draw_glyph(canvas, width, height, px, y, font_a_glyph(static_cast<unsigned char>(*p)), colour, scale);
  }
}

// x and y are in doubled pixels: x 10 starts at canvas column 20, and each character advances 16
// columns.
void osd_draw_text2x(uint32_t *canvas, int width, int height, int x, int y, const char *text, uint32_t colour) {
  if (!canvas_ok(canvas, width, height) || !text) return;
  for (int i = 0; i < kText2xMax && text[i]; i++)
    draw_glyph(canvas, width, height, 2 * (int64_t{x} + 8 * i), 2 * int64_t{y},
               font_b_glyph(static_cast<unsigned char>(text[i])), colour, 2);
}

void osd_scale_nearest(uint32_t *dst, int dst_pitch_bytes, int dst_width, int dst_height, const uint32_t *src,
                       int src_pitch_bytes, int src_width, int src_height) {
  if (!dst || !src || dst_width <= 0 || dst_height <= 0 || src_width <= 0 || src_height <= 0) return;
  for (int y = 0; y < dst_height; y++) {
    uint32_t *out = row_at(dst, dst_pitch_bytes, y);
    const uint32_t *in = row_at(src, src_pitch_bytes, int64_t{y} * src_height / dst_height);
    // The product is taken in 64 bits before dividing, and the index stays below src_width: from
    // 160 to 320 columns, x 319 reads column 159.
    for (int x = 0; x < dst_width; x++) out[x] = in[int64_t{x} * src_width / dst_width];
  }
}

void osd_blit_scaled(uint32_t *dst, int dst_stride_bytes, int dst_width, int dst_height, const uint32_t *src,
                     int src_width, int src_height, int x, int y, int out_width, int out_height) {
  if (!dst || !src || dst_width <= 0 || dst_height <= 0 || src_width <= 0 || src_height <= 0 || out_width <= 0 ||
      out_height <= 0)
    return;
  // Only the rows and columns of the output that land on the destination.
  int64_t i0 = std::max<int64_t>(0, -int64_t{y}), i1 = std::min<int64_t>(out_height, int64_t{dst_height} - y);
  // With x -10, out_width 50 and dst_width 30, k runs from 10 to 39 and lands on columns 0 to 29.
  // Sampling still uses k over the full output size, so clipping doesn't shift or stretch the
  // picture.
  int64_t k0 = std::max<int64_t>(0, -int64_t{x}), k1 = std::min<int64_t>(out_width, int64_t{dst_width} - x);
  for (int64_t i = i0; i < i1; i++) {
    uint32_t *out = row_at(dst, dst_stride_bytes, y + i);
    const uint32_t *in = src + (i * src_height / out_height) * src_width;
    for (int64_t k = k0; k < k1; k++) {
      uint32_t s = in[k * src_width / out_width];
      uint32_t a = s >> 24;
      if (a == 0) continue;
      uint32_t &d = out[x + k];
      if (a == 255) {
        d = s;
        continue;
      }
      // The result is made opaque whatever alpha the destination had. Each channel is mixed
      // separately and rounded down: 200 over 100 at alpha 128 gives 38300 / 255 = 150.
      uint32_t blended = 0xFF000000u;
      for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        blended |= ((sc * a + dc * (255 - a)) / 255) << shift;
      }
      d = blended;
    }
  }
}

void osd_blit_fit(uint32_t *dst, int dst_stride_bytes, int dst_width, int dst_height, const uint32_t *src,
                  int src_width, int src_height) {
  if (!dst || !src || dst_width <= 0 || dst_height <= 0 || src_width <= 0 || src_height <= 0) return;
  int64_t dw = dst_width, dh = dst_height, sw = src_width, sh = src_height;
  // Cross-multiplying compares the two aspect ratios without fractions. For 256 x 224 on 640 x
  // 480, 143360 is not below 122880, so height limits: w is 548 and h, rounded down again, 479.
  int64_t w = dw * sh < dh * sw ? dw : dh * sw / sh;
  int64_t h = sh * w / sw;
  if (h > dh) {
    h = dh;
    w = dh * sw / sh;
  }
  // Centres the picture, here at (46, 0), and leaves the pixels around it untouched. A side that
  // rounded down to 0 makes osd_blit_scaled draw nothing.
  osd_blit_scaled(dst, dst_stride_bytes, dst_width, dst_height, src, src_width, src_height,
                  static_cast<int>((dw - w) / 2), static_cast<int>((dh - h) / 2), static_cast<int>(w),
                  static_cast<int>(h));
}
