// Plotting: a GSU program fills a rectangle pixel by pixel over a random
// picture, in 2, 4 and 8 bits per pixel, at every screen height and with the
// PLOT options; the result is compared, pixel by pixel, with the picture the
// test paints itself and reads back out of the character bitplanes with its
// own decoder. Then the pixel caches' write-back order, RPIX and the
// transparent PLOT.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <vector>

#include "tests/coproc/superfx_asm.h"

namespace {

// Parameters: R3 x0, R4 width, R5 y0, R6 height, R7 plot options. Each
// pixel's colour goes through COLOR as (x + y) & $FF.
const char *kFill =
    "        from r7\n"
    "        cmode\n"
    "        move r2, r5\n"
    "        move r8, r6\n"
    "row:    move r1, r3\n"
    "        move r12, r4\n"
    "        iwt r13, #col\n"
    "col:    from r1\n"
    "        to r0\n"
    "        add r2\n"
    "        color\n"
    "        loop\n"
    "        plot\n"
    "        inc r2\n"
    "        dec r8\n"
    "        bne row\n"
    "        nop\n"
    "        stop\n";

struct Rect {
  int x0, w, y0, h;
};

// The picture the fill program should leave over `before`.
std::vector<int> paint(const std::vector<int> &before, const Screen &s, const Rect &r, uint8_t por) {
  std::vector<int> pic = before;
  uint8_t colr = 0;
  for (int y = r.y0; y < r.y0 + r.h; y++)
    for (int x = r.x0; x < r.x0 + r.w; x++) {
      uint8_t v = (uint8_t)(x + y);
      if (por & 0x04) colr = (uint8_t)((colr & 0xF0) | v >> 4);
      else if (por & 0x08) colr = (uint8_t)((colr & 0xF0) | (v & 0x0F));
      else colr = v;
      // The nibble for the pixel is chosen first; transparency is that of
      // the colour plotted.
      int c = colr;
      if ((por & 0x02) && s.bpp != 8) c = ((x ^ y) & 1) ? colr >> 4 : colr & 0x0F;
      bool skip;
      if (por & 0x01) skip = false;
      else if (s.bpp == 8) skip = c == 0 || ((c & 0x0F) == 0 && (por & 0x08));
      else skip = (c & 0x0F) == 0;
      if (skip) continue;
      pic[(size_t)y * 256 + (size_t)x] = c & ((1 << s.bpp) - 1);
    }
  return pic;
}

std::vector<int> read_screen(const std::vector<uint8_t> &ram, const Screen &s) {
  std::vector<int> pic((size_t)256 * s.height);
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < 256; x++) pic[(size_t)y * 256 + (size_t)x] = decode(ram, s, x, y);
  return pic;
}

TEST(SuperFxPlot, FilledRectanglesMatchThePaintedPicture) {
  struct Case {
    const char *name;
    uint8_t md, height_mode, por, scbr;
  } cases[] = {
      {"2bpp 128 lines", 0, 0, 0x00, 0},  {"2bpp 160 lines", 0, 1, 0x00, 0},
      {"2bpp 192 lines", 0, 2, 0x00, 0},  {"2bpp 256 lines", 0, 3, 0x00, 0},
      {"2bpp OBJ layout", 0, 0, 0x10, 0}, {"4bpp 128 lines", 1, 0, 0x00, 0},
      {"4bpp 160 lines", 1, 1, 0x00, 0},  {"4bpp 192 lines", 1, 2, 0x00, 0},
      {"4bpp 256 lines", 1, 3, 0x00, 0},  {"4bpp OBJ layout", 1, 2, 0x10, 0},
      {"4bpp, mode 2", 2, 0, 0x00, 0},    {"8bpp 128 lines", 3, 0, 0x00, 0},
      {"8bpp 160 lines", 3, 1, 0x00, 0},  {"8bpp 192 lines", 3, 2, 0x00, 0},
      {"8bpp 256 lines", 3, 3, 0x00, 0},  {"8bpp OBJ layout", 3, 1, 0x10, 0},
      {"4bpp dither", 1, 2, 0x02, 0},     {"2bpp dither", 0, 0, 0x02, 0},
      {"2bpp opaque", 0, 1, 0x01, 0},     {"8bpp freeze high", 3, 0, 0x08, 0},
      {"8bpp high nibble", 3, 2, 0x04, 0}, {"4bpp high nibble, opaque", 1, 0, 0x05, 0},
      {"4bpp screen base $08", 1, 1, 0x00, 0x08}, {"2bpp screen base $30", 0, 2, 0x00, 0x30},
  };
  static const int kHeights[4] = {128, 160, 192, 256};
  static const int kBpp[4] = {2, 4, 4, 8};
  std::mt19937 rng(12345);
  for (const Case &k : cases) {
    GsuRig rig(0x10000, 0x20000);
    for (uint8_t &b : rig.ram) b = (uint8_t)rng();
    rig.load(kFill);
    Screen s{kBpp[k.md], (k.por & 0x10) ? 256 : kHeights[k.height_mode], (uint32_t)k.scbr * 1024};
    Rect r{3, 130, 2, s.height - 4};
    uint8_t scmr = (uint8_t)(k.md | (k.height_mode & 1) << 2 | (k.height_mode >> 1) << 5);
    superfx_write_reg(rig.fx, 0x303A, scmr);
    superfx_write_reg(rig.fx, 0x3038, k.scbr);
    std::vector<int> before = read_screen(rig.ram, s);
    std::vector<int> want = paint(before, s, r, k.por);
    SuperFx *fx = rig.fx;
    fx->r[3].value = (uint16_t)r.x0, fx->r[4].value = (uint16_t)r.w;
    fx->r[5].value = (uint16_t)r.y0, fx->r[6].value = (uint16_t)r.h;
    fx->r[7].value = k.por;
    ASSERT_TRUE(rig.call(0x008000)) << k.name;
    // What is still in the pixel caches goes out the way RPIX would send it.
    superfx_flush_pixels(fx);
    std::vector<int> got = read_screen(rig.ram, s);
    int wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < s.height; y++)
      for (int x = 0; x < 256; x++) {
        size_t i = (size_t)y * 256 + (size_t)x;
        if (got[i] == want[i]) continue;
        if (!wrong++) first << "first at (" << x << ", " << y << "): " << got[i] << ", want " << want[i];
      }
    EXPECT_EQ(wrong, 0) << k.name << ": " << first.str();
    EXPECT_NE(want, before) << k.name << ": the fill painted nothing";
  }
}

TEST(SuperFxPlot, TransparentPlotOnlyMovesX) {
  GsuRig rig;
  rig.load("plot\n stop");
  rig.fx->colr = 0x10;  // low nibble 0: transparent in 4bpp
  superfx_write_reg(rig.fx, 0x303A, 0x01);
  rig.fx->r[1].value = 40;
  ASSERT_TRUE(rig.call(0x008000));
  EXPECT_EQ(rig.fx->r[1].value, 41);
  EXPECT_EQ(rig.fx->pixel[0].key, 0xFFFF);
  EXPECT_EQ(rig.fx->pixel[0].mask, 0);
  EXPECT_EQ(rig.fx->pixel[1].key, 0xFFFF);
}

TEST(SuperFxPlot, DitheredPixelIsTransparentByTheNibbleItPlots) {
  // 4bpp over a row of colour 5: the nibble for each pixel is chosen first,
  // and only a chosen nibble of 0 leaves the pixel alone.
  struct Case {
    const char *name;
    uint8_t colr;
    int odd, even;  // the pixel where (x ^ y) & 1, and where not
  } cases[] = {{"COLR $F0", 0xF0, 15, 5}, {"COLR $0F", 0x0F, 5, 15}, {"COLR $00", 0x00, 5, 5}};
  const Screen s{4, 128, 0};
  for (const Case &k : cases) {
    GsuRig rig;
    for (int x = 0; x < 16; x++)
      for (int p = 0; p < 4; p++)
        if (5 >> p & 1) rig.ram[plane_offset(s, x, 3, p)] |= (uint8_t)(0x80 >> (x & 7));
    rig.load("ibt r0, #2\n cmode\n iwt r12, #16\n iwt r13, #l\n l: loop\n plot\n rpix\n stop\n nop");
    superfx_write_reg(rig.fx, 0x303A, 0x01);  // 4bpp, 128 lines
    rig.fx->colr = k.colr;
    rig.fx->r[1].value = 0, rig.fx->r[2].value = 3;
    ASSERT_TRUE(rig.call(0x008000)) << k.name;
    EXPECT_EQ(rig.fx->r[1].value, 16) << k.name;
    for (int x = 0; x < 16; x++)
      EXPECT_EQ(decode(rig.ram, s, x, 3), ((x ^ 3) & 1) ? k.odd : k.even) << k.name << ", x = " << x;
  }
}

TEST(SuperFxPlot, FullRowGoesOutWhenTheNextCharacterStarts) {
  GsuRig rig;
  rig.load("plot\n plot\n plot\n plot\n plot\n plot\n plot\n plot\n plot\n stop");
  superfx_write_reg(rig.fx, 0x303A, 0x00);  // 2bpp, 128 lines
  rig.fx->colr = 0x03;
  rig.fx->r[1].value = 0;
  rig.fx->r[2].value = 9;  // character 1, row 1: RAM $0012/$0013
  rig.go(0x008000);
  rig.step();  // the $01
  for (int i = 0; i < 8; i++) rig.step();
  EXPECT_EQ(rig.fx->pixel[1].mask, 0xFF) << "the full row moved to the secondary cache";
  EXPECT_EQ(rig.fx->pixel[0].mask, 0);
  EXPECT_EQ(rig.ram[0x12], 0x00) << "not written yet";
  rig.step();  // x = 8: the next character
  EXPECT_EQ(rig.ram[0x12], 0xFF);
  EXPECT_EQ(rig.ram[0x13], 0xFF);
  EXPECT_EQ(rig.fx->pixel[0].mask, 0x80);
  EXPECT_EQ(rig.fx->pixel[0].key, (9 << 5) | 1);
}

TEST(SuperFxPlot, PartialRowKeepsTheOtherPixels) {
  GsuRig rig;
  rig.load("plot\n plot\n rpix\n stop");
  superfx_write_reg(rig.fx, 0x303A, 0x00);
  rig.ram[0x00] = 0xAA, rig.ram[0x01] = 0x55;  // row 0 of character 0
  rig.fx->colr = 0x01;
  rig.fx->r[1].value = 2;
  ASSERT_TRUE(rig.call(0x008000));
  EXPECT_EQ(rig.ram[0x00], (0xAA | 0x20 | 0x10)) << "plane 0 gains pixels 2 and 3";
  EXPECT_EQ(rig.ram[0x01], (0x55 & ~0x30)) << "plane 1 loses them";
  EXPECT_EQ(rig.fx->r[0].value, 0x01) << "RPIX at x = 4 reads the old pixel: plane 0 set";
}

TEST(SuperFxPlot, RpixReadsWhatPlotWrote) {
  struct Case {
    const char *name;
    uint8_t scmr, colr;
    uint16_t want;
  } cases[] = {{"2bpp", 0x00, 0x02, 0x02}, {"4bpp", 0x01, 0x0B, 0x0B}, {"8bpp", 0x03, 0xC5, 0xC5},
               {"8bpp zero, opaque", 0x03, 0x00, 0x00}};
  for (const Case &k : cases) {
    GsuRig rig;
    rig.load("ibt r0, #1\n cmode\n plot\n dec r1\n to r4\n rpix\n stop");
    superfx_write_reg(rig.fx, 0x303A, k.scmr);
    for (uint8_t &b : rig.ram) b = 0xFF;
    rig.fx->colr = k.colr;
    rig.fx->r[1].value = 77, rig.fx->r[2].value = 50;
    ASSERT_TRUE(rig.call(0x008000)) << k.name;
    EXPECT_EQ(rig.fx->r[4].value, k.want) << k.name;
    EXPECT_EQ((rig.fx->sfr & kSfrZ) != 0, k.want == 0) << k.name;
    EXPECT_FALSE(rig.fx->sfr & kSfrS) << k.name;
  }
}

}  // namespace
