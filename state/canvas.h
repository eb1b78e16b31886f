// Software drawing into 32-bit ARGB canvases (0xAARRGGBB, bytes B, G, R, A in
// memory; alpha 0xFF opaque), x to the right and y down. Everything clips to
// the destination and nothing allocates. Unless a pitch in bytes is given,
// rows are `width` pixels apart.
#pragma once
#include <cstdint>

void osd_fill_rect(uint32_t *canvas, int width, int height, int x, int y, int w, int h, uint32_t colour);
// One-pixel outline of the rectangle.
void osd_draw_rect(uint32_t *canvas, int width, int height, int x, int y, int w, int h, uint32_t colour);
// Every pixel within distance r of (cx, cy).
void osd_fill_circle(uint32_t *canvas, int width, int height, int cx, int cy, int r, uint32_t colour);
// A round button glyph 19 pixels across at (x, y) with the letter in it.
void osd_draw_button(uint32_t *canvas, int width, int height, int x, int y, char letter, uint32_t colour);
// Font A (upper case only; lower case is drawn as upper case), each ink bit a
// scale x scale square, 8 x scale pixels a character; no line breaks.
void osd_draw_text(uint32_t *canvas, int width, int height, int x, int y, const char *text, uint32_t colour,
                   int scale);
// Font B (with lower case) at scale 2, the position doubled too: the text
// lands at pixel (2x, 2y). At most the first 64 characters.
void osd_draw_text2x(uint32_t *canvas, int width, int height, int x, int y, const char *text, uint32_t colour);
// Nearest-sampled copy of the whole source over the whole destination.
void osd_scale_nearest(uint32_t *dst, int dst_pitch_bytes, int dst_width, int dst_height, const uint32_t *src,
                       int src_pitch_bytes, int src_width, int src_height);
// The whole source scaled to out_width x out_height at (x, y), clipped, with
// per-pixel alpha: 0 leaves the destination, 255 copies, anything between
// blends each colour channel and leaves the pixel opaque.
void osd_blit_scaled(uint32_t *dst, int dst_stride_bytes, int dst_width, int dst_height, const uint32_t *src,
                     int src_width, int src_height, int x, int y, int out_width, int out_height);
// The source as large as it fits with its aspect kept, centred.
void osd_blit_fit(uint32_t *dst, int dst_stride_bytes, int dst_width, int dst_height, const uint32_t *src,
                  int src_width, int src_height);
