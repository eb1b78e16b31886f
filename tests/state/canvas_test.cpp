/*
 * Exercises the osd_ canvas routines and the two 8x8 font tables, from single pixels up to whole
 * pictures. The tests draw into plain arrays of 32-bit pixels and compare the result with literal
 * values, with another drawing, or with a reference picture. Clipping is checked by drawing one
 * scene twice, on a small canvas and on one with wide margins. Extreme coordinates, blending,
 * scaling and fitting have tables of cases. The tests share only constants and the drawn() helper,
 * so they can run in any order.
 */
#include "state/canvas.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "state/font8x8.h"
#include "tests/state/reference_picture.h"

namespace {

// Alpha sits in the top byte, so both colours are opaque and a blended pixel of kInk replaces what
// lies below it. The tests count a pixel as drawn when it differs from kBack.
constexpr uint32_t kBack = 0xFF000000, kInk = 0xFFFFFFFF;

struct Glyph {
  char c;
  uint8_t rows[8];
};

// Both tables start at the space, so a glyph's eight bytes begin at (c - 32) * 8: for 'A' that is
// 33 * 8 = 264.
const Glyph kKnownGlyphs[] = {
    {'A', {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00}},
    {'!', {0x18, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x18, 0x00}},
    {'~', {0x6E, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {' ', {0, 0, 0, 0, 0, 0, 0, 0}},
};

TEST(Font8x8, KnownGlyphsAndSharedHalf) {
  for (const Glyph &g : kKnownGlyphs) {
    EXPECT_EQ(std::memcmp(osd_font_b + (g.c - 32) * 8, g.rows, 8), 0) << "font B glyph '" << g.c << "'";
    // Font A ends at 'Z'. Without this check '~' would be compared at offset 94 * 8 = 752, beyond
    // the table's 472 bytes.
    if (g.c <= 'Z') {
      EXPECT_EQ(std::memcmp(osd_font_a + (g.c - 32) * 8, g.rows, 8), 0) << "font A glyph '" << g.c << "'";
    }
  }
  // One byte per row: 59 glyphs from ' ' to 'Z' take 59 * 8 = 472 bytes, and 95 glyphs from ' ' to
  // '~' take 95 * 8 = 760.
  EXPECT_EQ(sizeof osd_font_a, 472u);
  EXPECT_EQ(sizeof osd_font_b, 760u);
  EXPECT_EQ(std::memcmp(osd_font_a, osd_font_b, sizeof osd_font_a), 0) << "font A is font B's first 59 glyphs";
  // Every printable character but the space has some ink.
  for (int c = 33; c <= 126; c++) {
    int ink = 0;
    for (int r = 0; r < 8; r++) ink |= osd_font_b[(c - 32) * 8 + r];
    EXPECT_NE(ink, 0) << "glyph " << c << " is blank";
  }
}

// Draws the same thing onto a small canvas and, shifted by a margin, onto a
// large one; the small canvas must hold exactly the window of the large one,
// and the words around the small canvas must stay untouched.
struct ClipCase {
  const char *what;
  // The shift is added to the positions, not to the sizes. It is 0 for the small canvas and kShift
  // for the large one, so both calls draw the same shape.
  std::function<void(uint32_t *, int, int, int)> draw;  // canvas, width, height, shift
};

TEST(Canvas, DrawingClipsPixelByPixel) {
  // kShift must exceed the furthest overhang of any case, or the large canvas would clip too and
  // stop being a fair model. The fill reaches furthest: from -5 with width 40 it ends at 35, 11
  // pixels past kW.
  constexpr int kW = 24, kH = 20, kShift = 64, kGuard = 64;
  // Differs from both kBack and kInk, so a stray write of either colour into the guard words shows
  // up.
  constexpr uint32_t kSentinel = 0x12345678;
  // osd_draw_text2x takes positions in units of two pixels, so its case halves the shift: s / 2 -
  // 3 is pixel -6 on the small canvas and 58, which is 64 - 6, on the large one.
  const ClipCase cases[] = {
      {"fill past every edge", [](uint32_t *c, int w, int h, int s) { osd_fill_rect(c, w, h, s - 5, s - 7, 40, 40, kInk); }},
      {"outline past the right and bottom",
       [](uint32_t *c, int w, int h, int s) { osd_draw_rect(c, w, h, s + 3, s + 4, 30, 25, kInk); }},
      {"outline past the left and top",
       [](uint32_t *c, int w, int h, int s) { osd_draw_rect(c, w, h, s - 6, s - 6, 12, 14, kInk); }},
      {"circle on the corner", [](uint32_t *c, int w, int h, int s) { osd_fill_circle(c, w, h, s, s, 9, kInk); }},
      {"circle on the far corner",
       [](uint32_t *c, int w, int h, int s) { osd_fill_circle(c, w, h, s + 22, s + 18, 7, kInk); }},
      {"button half off the left", [](uint32_t *c, int w, int h, int s) { osd_draw_button(c, w, h, s - 9, s + 2, 'a', kInk); }},
      {"text off the left and top",
       [](uint32_t *c, int w, int h, int s) { osd_draw_text(c, w, h, s - 5, s - 3, "WORD", kInk, 1); }},
      {"text off the right", [](uint32_t *c, int w, int h, int s) { osd_draw_text(c, w, h, s + 13, s + 15, "HI!", kInk, 1); }},
      {"scaled text off the bottom",
       [](uint32_t *c, int w, int h, int s) { osd_draw_text(c, w, h, s - 2, s + 9, "OK", kInk, 2); }},
      {"doubled text off the left and bottom",
       [](uint32_t *c, int w, int h, int s) { osd_draw_text2x(c, w, h, s / 2 - 3, s / 2 + 6, "Ab", kInk); }},
      {"blit off the top and left",
       [](uint32_t *c, int w, int h, int s) {
         static const uint32_t src[4] = {0xFFFF0000, 0x80FFFFFF, 0x00FFFFFF, 0xFF00FF00};
         // The pitch is in bytes, hence w * 4. Clipping must not restart the scaling at the canvas
         // edge: canvas column 0 has to show column 10 of the 30 stretched ones.
         osd_blit_scaled(c, w * 4, w, h, src, 2, 2, s - 10, s - 9, 30, 28);
       }},
  };
  for (const ClipCase &cs : cases) {
    std::vector<uint32_t> small(kW * kH + 2 * kGuard, kSentinel);
    uint32_t *canvas = small.data() + kGuard;
    std::fill(canvas, canvas + kW * kH, kBack);
    cs.draw(canvas, kW, kH, 0);
    constexpr int kBigW = kW + 2 * kShift, kBigH = kH + 2 * kShift;
    std::vector<uint32_t> big(kBigW * kBigH, kBack);
    cs.draw(big.data(), kBigW, kBigH, kShift);
    for (int i = 0; i < kGuard; i++) {
      ASSERT_EQ(small[i], kSentinel) << cs.what << ": wrote before the canvas";
      ASSERT_EQ(small[kGuard + kW * kH + i], kSentinel) << cs.what << ": wrote after the canvas";
    }
    int differing = 0, ink = 0;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        // Each comparison adds 0 or 1. Canvas pixel (x, y) corresponds to (x + kShift, y + kShift)
        // on the large canvas.
        differing += canvas[y * kW + x] != big[(y + kShift) * kBigW + x + kShift];
        ink += canvas[y * kW + x] != kBack;
      }
    EXPECT_EQ(differing, 0) << cs.what << ": the clipped drawing differs from the window of the whole one";
    // Without this a routine that drew nothing at all would pass, since two blank canvases also
    // agree.
    EXPECT_GT(ink, 0) << cs.what << ": nothing landed on the canvas";
  }
}

// Positions whose right or bottom edge does not fit in an int: INT_MAX - 2 plus a width of INT_MAX
// would overflow, and a wrapped edge could let pixels through. INT_MAX / 2 doubles to INT_MAX - 1,
// so the second text glyph is already out of range. The last three cases are empty shapes at
// positions on the canvas.
TEST(Canvas, FarOffPositionsDrawNothing) {
  struct Case {
    const char *what;
    std::function<void(uint32_t *)> draw;
  } cases[] = {
      {"fill at the int limits", [](uint32_t *c) { osd_fill_rect(c, 8, 8, INT_MAX - 2, INT_MAX - 2, INT_MAX, INT_MAX, kInk); }},
      {"fill left of the int limit", [](uint32_t *c) { osd_fill_rect(c, 8, 8, INT_MIN, 0, 100, 8, kInk); }},
      {"text at the int limit", [](uint32_t *c) { osd_draw_text(c, 8, 8, INT_MAX - 3, 0, "AAAA", kInk, 3); }},
      {"doubled text at the int limit", [](uint32_t *c) { osd_draw_text2x(c, 8, 8, INT_MAX / 2, 0, "AAAA", kInk); }},
      {"blit far right", [](uint32_t *c) {
         static const uint32_t src = kInk;
         osd_blit_scaled(c, 32, 8, 8, &src, 1, 1, INT_MAX - 1, 0, 100, 100);
       }},
      {"zero-sized rect", [](uint32_t *c) { osd_draw_rect(c, 8, 8, 2, 2, 0, 5, kInk); }},
      {"negative radius", [](uint32_t *c) { osd_fill_circle(c, 8, 8, 4, 4, -1, kInk); }},
      {"scale 0 text", [](uint32_t *c) { osd_draw_text(c, 8, 8, 0, 0, "A", kInk, 0); }},
  };
  for (const Case &cs : cases) {
    std::vector<uint32_t> c(64, kBack);
    cs.draw(c.data());
    for (uint32_t p : c) ASSERT_EQ(p, kBack) << cs.what;
  }
}

// Runs one drawing on a fresh kBack canvas and returns its pixels, so two drawings can be compared
// with a single EXPECT_EQ.
std::vector<uint32_t> drawn(const std::function<void(uint32_t *, int, int)> &draw, int w, int h) {
  std::vector<uint32_t> c(w * h, kBack);
  draw(c.data(), w, h);
  return c;
}

TEST(Canvas, FontCaseHandling) {
  auto text = [](const char *t) {
    return drawn([t](uint32_t *c, int w, int h) { osd_draw_text(c, w, h, 0, 0, t, kInk, 1); }, 48, 8);
  };
  auto text2x = [](const char *t) {
    return drawn([t](uint32_t *c, int w, int h) { osd_draw_text2x(c, w, h, 0, 0, t, kInk); }, 96, 16);
  };
  EXPECT_EQ(text("hello"), text("HELLO")) << "font A draws lower case as upper case";
  EXPECT_NE(text2x("hello"), text2x("HELLO")) << "font B has its own lower case";
  EXPECT_EQ(text("{|}"), text("???")) << "font A draws what it lacks as '?'";
  // Where char is signed, '\xff' is negative, so this also covers a character value below the
  // table's start, not only those past its end.
  EXPECT_EQ(text2x("\x01\x7f\xff"), text2x("???")) << "font B draws what it lacks as '?'";
  // A button's letter is font A's too.
  auto button = [](char l) {
    return drawn([l](uint32_t *c, int w, int h) { osd_draw_button(c, w, h, 0, 0, l, kInk); }, 19, 19);
  };
  EXPECT_EQ(button('x'), button('X'));
  EXPECT_EQ(button('\x7f'), button('?'));
}

TEST(Canvas, DoubledTextStopsAfter64Characters) {
  // The canvas is wide enough for all 70 glyphs at 16 pixels each, so the cut-off seen here comes
  // from the character limit and not from clipping.
  std::string seventy(70, 'W');
  constexpr int kW = 70 * 16, kH = 16;
  auto c = drawn([&](uint32_t *p, int w, int h) { osd_draw_text2x(p, w, h, 0, 0, seventy.c_str(), kInk); }, kW, kH);
  // Columns are scanned from left to right, so the last assignment leaves the rightmost one with
  // ink. The 64th glyph covers columns 1008 to 1023.
  int last_ink_column = -1;
  for (int x = 0; x < kW; x++)
    for (int y = 0; y < kH; y++)
      if (c[y * kW + x] != kBack) last_ink_column = x;
  EXPECT_GE(last_ink_column, 63 * 16) << "the 64th character is drawn";
  EXPECT_LT(last_ink_column, 64 * 16) << "the 65th is not";
}

TEST(Canvas, AlphaBlending) {
  struct Case {
    // Divisions round down. In the 0x7F case green is (224 * 127 + 64 * 128) / 255 = 143, or 0x8F,
    // and the destination's alpha of 0x40 becomes 0xFF.
    uint32_t src, dst, want;
  } cases[] = {
      {0x80FFFFFF, 0xFF000000, 0xFF808080},  // 255 * 128 / 255 = 128
      {0x80C86432, 0xFF000000, 0xFF643219},  // (s * 128) / 255 per channel
      {0x00FFFFFF, 0x11223344, 0x11223344},  // alpha 0 leaves the destination
      {0xFF010203, 0x00FFFFFF, 0xFF010203},  // alpha 255 copies
      {0x7F10E080, 0x40204060, 0xFF188F6F},  // both channels weighted, result opaque
      {0x01FFFFFF, 0xFF000000, 0xFF010101},
  };
  for (const Case &cs : cases) {
    uint32_t d = cs.dst;
    osd_blit_scaled(&d, 4, 1, 1, &cs.src, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(d, cs.want) << std::hex << "source " << cs.src << " over " << cs.dst;
  }
}

// The source keeps its proportions, fills the tighter dimension and is centred in the other. For 4
// x 2 into 9 x 9 the width allows 9 / 4, so the height is 2 * 9 / 4 = 4 and the top is (9 - 4) / 2
// = 2, both rounded down.
TEST(Canvas, BlitFitPlacesTheSource) {
  struct Case {
    int sw, sh, dw, dh;
    int x, y, w, h;  // where the source lands
  } cases[] = {
      {512, 448, 512, 448, 0, 0, 512, 448},
      {512, 448, 1024, 448, 256, 0, 512, 448},
      {512, 448, 512, 1000, 0, 276, 512, 448},
      {512, 448, 256, 224, 0, 0, 256, 224},
      {4, 2, 9, 9, 0, 2, 9, 4},
  };
  for (const Case &cs : cases) {
    std::vector<uint32_t> src(cs.sw * cs.sh, 0xFFFFFFFF), dst(cs.dw * cs.dh, kBack);
    osd_blit_fit(dst.data(), cs.dw * 4, cs.dw, cs.dh, src.data(), cs.sw, cs.sh);
    // Starts as an inverted box, so if nothing lands the width and height come out negative and
    // the checks fail.
    int x0 = cs.dw, y0 = cs.dh, x1 = -1, y1 = -1;
    for (int y = 0; y < cs.dh; y++)
      for (int x = 0; x < cs.dw; x++)
        if (dst[y * cs.dw + x] != kBack) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    EXPECT_EQ(x0, cs.x) << cs.sw << "x" << cs.sh << " into " << cs.dw << "x" << cs.dh << ": left";
    EXPECT_EQ(y0, cs.y) << cs.sw << "x" << cs.sh << " into " << cs.dw << "x" << cs.dh << ": top";
    EXPECT_EQ(x1 - x0 + 1, cs.w) << cs.sw << "x" << cs.sh << " into " << cs.dw << "x" << cs.dh << ": width";
    EXPECT_EQ(y1 - y0 + 1, cs.h) << cs.sw << "x" << cs.sh << " into " << cs.dw << "x" << cs.dh << ": height";
  }
  // A same-size fit is a 1:1 copy.
  std::vector<uint32_t> src(8 * 6), dst(8 * 6, 0);
  // Opaque alpha makes blending a plain copy, and the products stay below 2^24 (47 * 77777 =
  // 3655519), so all 48 pixels differ and a misplaced one is noticed.
  for (size_t i = 0; i < src.size(); i++) src[i] = 0xFF000000u | static_cast<uint32_t>(i * 77777);
  osd_blit_fit(dst.data(), 32, 8, 6, src.data(), 8, 6);
  EXPECT_EQ(dst, src);
}

TEST(Canvas, ScaleNearestHonoursPitches) {
  // A 3 x 2 source in rows 4 pixels apart, scaled to 6 x 4 in rows 7 apart.
  const uint32_t src[8] = {1, 2, 3, 99, 4, 5, 6, 99};
  std::vector<uint32_t> dst(7 * 4, 0);
  osd_scale_nearest(dst.data(), 7 * 4, 6, 4, src, 4 * 4, 3, 2);
  const uint32_t want[4][7] = {
      {1, 1, 2, 2, 3, 3, 0}, {1, 1, 2, 2, 3, 3, 0}, {4, 4, 5, 5, 6, 6, 0}, {4, 4, 5, 5, 6, 6, 0}};
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 7; x++) EXPECT_EQ(dst[y * 7 + x], want[y][x]) << "at " << x << "," << y;
  // A null destination and a source width of 0 must both simply return; the test passes by getting
  // past these calls.
  osd_scale_nearest(nullptr, 28, 6, 4, src, 16, 3, 2);  // nothing happens
  osd_scale_nearest(dst.data(), 28, 6, 4, src, 16, 0, 2);
}

// All glyphs of both fonts, and one picture of every drawing routine.
TEST(CanvasPictures, FontSheets) {
  constexpr int kAW = 16 * 8, kAH = 4 * 8;
  std::vector<uint32_t> a(kAW * kAH, kBack);
  for (int c = 32; c <= 90; c++) {
    char s[2] = {static_cast<char>(c), 0};
    osd_draw_text(a.data(), kAW, kAH, (c - 32) % 16 * 8, (c - 32) / 16 * 8, s, kInk, 1);
  }
  expect_matches_reference("font_a.ppm", a.data(), kAW, kAH);
  constexpr int kBW = 16 * 16, kBH = 6 * 16;
  std::vector<uint32_t> b(kBW * kBH, kBack);
  for (int c = 32; c <= 126; c++) {
    // The drawing routines take a terminated string, so each glyph becomes a one-character string.
    char s[2] = {static_cast<char>(c), 0};
    // The cell step is 8 here as well, because the routine doubles positions: glyph 17 at (8, 8)
    // lands on pixel (16, 16) of the sheet.
    osd_draw_text2x(b.data(), kBW, kBH, (c - 32) % 16 * 8, (c - 32) / 16 * 8, s, kInk);
  }
  expect_matches_reference("font_b.ppm", b.data(), kBW, kBH);
}

TEST(CanvasPictures, EveryRoutine) {
  constexpr int kW = 160, kH = 96;
  std::vector<uint32_t> c(kW * kH);
  uint32_t *p = c.data();
  // Covers the whole canvas first, since the vector starts as zeros. The order of the calls
  // matters from here on, as later shapes paint over earlier ones.
  osd_fill_rect(p, kW, kH, 0, 0, kW, kH, 0xFF0F1118);
  osd_fill_rect(p, kW, kH, 0, 0, kW, 14, 0xFF171B25);
  osd_draw_text(p, kW, kH, 4, 3, "CANVAS 123", 0xFFFFD24D, 1);
  osd_draw_rect(p, kW, kH, 2, 16, 60, 30, 0xFF5FA8FF);
  osd_draw_text(p, kW, kH, 6, 20, "BIG", 0xFFE2E5EB, 2);
  osd_fill_circle(p, kW, kH, 80, 30, 10, 0xFF6BE06B);
  osd_fill_circle(p, kW, kH, 104, 30, 1, 0xFFFFFFFF);
  osd_draw_button(p, kW, kH, 116, 20, 'A', 0xFF6BE06B);
  osd_draw_button(p, kW, kH, 138, 20, 'b', 0xFFFF6B6B);
  // Position (2, 25) is pixel (4, 50). Eleven glyphs of 16 pixels would end at 180, so the text is
  // cut at the right edge, 160.
  osd_draw_text2x(p, kW, kH, 2, 25, "Hi, ~there!", 0xFFFFFFFF);
  // A four-pixel source with its alphas, stretched and clipped at the right.
  static const uint32_t src[4] = {0xFFFF0000, 0x80FFFFFF, 0x40FFFF00, 0x00FFFFFF};
  osd_blit_scaled(p, kW * 4, kW, kH, src, 2, 2, 130, 70, 40, 20);
  // Drawn after the blit because the two overlap from row 86 to 89. The 21 glyphs span -4 to 164,
  // so both ends are clipped.
  osd_draw_text(p, kW, kH, -4, 86, "CLIPPED TEXT RUNS OFF", 0xFFB8BDC8, 1);
  expect_matches_reference("canvas_routines.ppm", p, kW, kH);
}

}  // namespace
