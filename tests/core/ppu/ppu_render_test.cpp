// Line driver, layered renderer, windows, colour math and brightness; the
// layered and per-pixel renderers against each other.
#include <gtest/gtest.h>

#include <string>

#include "core/ppu/ppu.h"
#include "tests/core/ppu/ppu_scenes.h"

using namespace ppu_scene;

namespace {

TEST(PpuRender, Mode1SceneAtChosenPixels) {
  struct Case {
    const char *name;
    uint8_t cgadsub, ts, bright;
    uint16_t fixed;
    int x, line;
    uint32_t expect;
  } cases[] = {
      {"BG1 plus sub BG3", 0x11, 0x04, 15, 0, 10, 50, out_pixel(31, 10, 10)},
      {"BG1 plus sub BG3, halved", 0x51, 0x04, 15, 0, 10, 50, out_pixel(20, 5, 5)},
      {"BG2 takes no colour math", 0x51, 0x04, 15, 0, 70, 50, out_pixel(0, 31, 0)},
      {"BG3 on its own", 0x11, 0x04, 15, 0, 150, 50, out_pixel(10, 10, 10)},
      {"BG3 window shows the backdrop", 0x11, 0x04, 15, 0, 210, 50, out_pixel(0, 0, 8)},
      {"window edge is inclusive", 0x11, 0x04, 15, 0, 220, 50, out_pixel(0, 0, 8)},
      {"past the window", 0x11, 0x04, 15, 0, 221, 50, out_pixel(10, 10, 10)},
      {"palette 4 sprite adds", 0x11, 0x04, 15, 0, 150, 101, out_pixel(31, 31, 10)},
      {"palette 4 sprite halves", 0x51, 0x04, 15, 0, 153, 108, out_pixel(20, 20, 5)},
      {"sprite Y 100 starts on line 101", 0x11, 0x04, 15, 0, 150, 100, out_pixel(10, 10, 10)},
      {"palette 0 sprite never takes colour math", 0x51, 0x04, 15, 0, 170, 101, out_pixel(0, 31, 31)},
      {"palette 0 sprite, halve bit only", 0x40, 0x04, 15, 0, 170, 101, out_pixel(0, 31, 31)},
      {"transparent sub: fixed colour, not halved", 0x51, 0x02, 15, rgb(5, 5, 5), 10, 50, out_pixel(31, 5, 5)},
      {"sub BG2 over BG1", 0x51, 0x02, 15, rgb(5, 5, 5), 100, 50, out_pixel(0, 31, 0)},
      {"subtract floors at 0", 0x91, 0x04, 15, 0, 10, 50, out_pixel(21, 0, 0)},
      {"brightness 8", 0x11, 0x04, 8, 0, 70, 50, out_pixel(0, 31, 0, 8)},
      {"brightness 8 with math", 0x11, 0x04, 8, 0, 10, 50, out_pixel(31, 10, 10, 8)},
  };
  for (bool layered : {true, false}) {
    for (const Case &c : cases) {
      Frame f;
      mode1_scene(f.ppu);
      reg(f.ppu, 0x31, c.cgadsub);
      reg(f.ppu, 0x2D, c.ts);
      reg(f.ppu, 0x00, c.bright);
      reg(f.ppu, 0x32, static_cast<uint8_t>(0x20 | (c.fixed & 31)));
      reg(f.ppu, 0x32, static_cast<uint8_t>(0x40 | ((c.fixed >> 5) & 31)));
      reg(f.ppu, 0x32, static_cast<uint8_t>(0x80 | ((c.fixed >> 10) & 31)));
      f.set_layered(layered);
      f.render();
      EXPECT_EQ(f.at(c.x, c.line), c.expect) << c.name << (layered ? " (layered)" : " (per-pixel)");
    }
  }
}

TEST(PpuRender, BrightnessTable) {
  Frame f;
  reg(f.ppu, 0x00, 15);
  ppu_build_bright_tables(f.ppu);
  EXPECT_EQ(f.ppu->bright_table[31], 255);
  EXPECT_EQ(f.ppu->bright_table[1], 8);
  EXPECT_EQ(f.ppu->bright_table[62], 255) << "sums clamp at v(31)";
  EXPECT_EQ(f.ppu->bright_table[63 + 62], 255) << "half of 62 is v(31)";
  // Checked against the accuracy reference: (b + 1) / 16 of the full value,
  // and brightness 0 dim but not black.
  reg(f.ppu, 0x00, 1);
  ppu_build_bright_tables(f.ppu);
  EXPECT_EQ(f.ppu->bright_table[31], 31);
  EXPECT_EQ(f.ppu->bright_table[63 + 62], 31) << "the half table follows the brightness";
  reg(f.ppu, 0x00, 0);
  ppu_build_bright_tables(f.ppu);
  EXPECT_EQ(f.ppu->bright_table[31], 3);
  EXPECT_EQ(f.ppu->bright_table[8], 1);
  EXPECT_EQ(f.ppu->bright_table[7], 0);
}

TEST(PpuRender, ForcedBlankAndSideColumnsAreBlack) {
  for (bool layered : {true, false}) {
    Frame f(64);
    mode1_scene(f.ppu);
    f.set_layered(layered);
    f.render();
    ASSERT_EQ(f.width, 384);
    for (int x = -64; x < 0; x++) EXPECT_EQ(f.at(x, 50), 0u) << x;
    for (int x = 256; x < 320; x++) EXPECT_EQ(f.at(x, 50), 0u) << x;
    EXPECT_EQ(f.at(10, 50), out_pixel(31, 10, 10));
    reg(f.ppu, 0x00, 0x8F);
    f.render();
    for (int x = -64; x < 320; x++) ASSERT_EQ(f.at(x, 50), 0u) << x << (layered ? " layered" : " per-pixel");
  }
}

TEST(PpuRender, SideColumnsWrapTheMapExceptBG3) {
  for (bool layered : {true, false}) {
    Frame f(16);
    mode1_scene(f.ppu);
    ppu_set_extra_columns(f.ppu, 16);
    reg(f.ppu, 0x2D, 0);
    f.set_layered(layered);
    f.render();
    const char *r = layered ? " layered" : " per-pixel";
    // BG1's map column 0-7 lies at x 0-63 and repeats at 256-319 (map width 256).
    EXPECT_EQ(f.at(260, 50), out_pixel(31, 0, 0)) << r;
    if (layered) {
      // BG3 stays inside the picture; the side shows the backdrop.
      EXPECT_EQ(f.at(-8, 50), out_pixel(0, 0, 8)) << r;
    }
  }
}

TEST(PpuRender, WindowFromEdgeToEdgeCoversSideColumnsInLayeredOnly) {
  struct Case {
    bool layered;
    uint32_t side;
  } cases[] = {
      {true, out_pixel(0, 0, 8)},       // the window covers the side: backdrop
      {false, out_pixel(31, 0, 0)},     // outside 0-255 is outside every window
  };
  for (const Case &c : cases) {
    Frame f(16);
    mode1_scene(f.ppu);
    ppu_set_extra_columns(f.ppu, 16);
    reg(f.ppu, 0x2C, 0x01);
    reg(f.ppu, 0x2D, 0x00);
    reg(f.ppu, 0x2E, 0x01);  // window on BG1
    reg(f.ppu, 0x23, 0x02);
    reg(f.ppu, 0x26, 0);
    reg(f.ppu, 0x27, 255);
    f.set_layered(c.layered);
    f.render();
    EXPECT_EQ(f.at(10, 50), out_pixel(0, 0, 8)) << c.layered;
    EXPECT_EQ(f.at(260, 50), c.side) << c.layered;
  }
}

TEST(PpuRender, Bg3PriorityBitPutsBg3InFrontOfSprites) {
  for (bool layered : {true, false}) {
    Frame f;
    mode1_scene(f.ppu);
    reg(f.ppu, 0x31, 0);
    f.ppu->vram[0x4800 + 12 * 32 + 18] = 0x2401;  // BG3 high priority at x 144-151, lines 96-103
    f.set_layered(layered);
    f.render();
    EXPECT_EQ(f.at(150, 101), out_pixel(31, 31, 0)) << "priority-3 sprite over BG3";
    reg(f.ppu, 0x05, 0x09);
    f.render();
    EXPECT_EQ(f.at(150, 101), out_pixel(10, 10, 10)) << (layered ? "layered" : "per-pixel");
  }
}

// Mode 0's BG4 pixels carry BG2's colour-math layer number in the layered
// renderer; the per-pixel renderer tests BG4's own CGADSUB bit.
TEST(PpuRender, Mode0Bg4ColourMathDiffersByRenderer) {
  struct Case {
    bool layered;
    uint8_t cgadsub;
    bool adds;
  } cases[] = {
      {true, 0x02, true}, {true, 0x08, false}, {false, 0x02, false}, {false, 0x08, true},
  };
  for (const Case &c : cases) {
    Frame f;
    hide_sprites(f.ppu);
    reg(f.ppu, 0x05, 0x00);
    reg(f.ppu, 0x0A, 0x4C);
    reg(f.ppu, 0x0C, 0x20);
    solid_tile(f.ppu, 0x2000 + 8, 2, 1);
    for (int i = 0; i < 1024; i++) f.ppu->vram[0x4C00 + i] = 0x0001;
    f.ppu->cgram[97] = rgb(10, 0, 0);
    reg(f.ppu, 0x2C, 0x08);
    reg(f.ppu, 0x31, c.cgadsub);
    reg(f.ppu, 0x32, 0x20 | 5);
    reg(f.ppu, 0x00, 0x0F);
    f.set_layered(c.layered);
    f.render();
    EXPECT_EQ(f.at(30, 30), out_pixel(c.adds ? 15 : 10, 0, 0))
        << (c.layered ? "layered" : "per-pixel") << " cgadsub " << int(c.cgadsub);
  }
}

// Draws a with the layered renderer and b with the per-pixel one; empty when
// the pictures agree, else how many pixels differ and where the first is.
std::string renderer_diff(Frame &a, Frame &b) {
  a.set_layered(true);
  b.set_layered(false);
  a.render();
  b.render();
  int diffs = 0, first_x = -1, first_line = -1;
  for (int line = 1; line <= 224; line++)
    for (int x = 0; x < 256; x++)
      if (a.at(x, line) != b.at(x, line) && !diffs++) {
        first_x = x;
        first_line = line;
      }
  if (!diffs) return "";
  return std::to_string(diffs) + " pixels differ, first at x " + std::to_string(first_x) + " line " +
         std::to_string(first_line);
}

// Layered and per-pixel output of dense random scenes in modes 0-3, with the
// features the two draw differently left out of the scenes (see
// ppu_scene::random_scene): direct colour, mosaic, mode 0 BG4 colour math,
// offset-per-tile entries and windows in side columns.
TEST(PpuRender, LayeredMatchesPerPixel) {
  for (int mode = 0; mode <= 3; mode++) {
    for (uint32_t seed = 1; seed <= 6; seed++) {
      Frame a, b;
      random_scene(a.ppu, mode, seed);
      random_scene(b.ppu, mode, seed);
      EXPECT_EQ(renderer_diff(a, b), "") << "mode " << mode << " seed " << seed;
    }
  }
}

// Maps made of runs of one map word (transparent and opaque tiles, runs of
// one to forty tiles, across the edge between a 64-wide map's two screens),
// at scroll positions on and off a tile edge and past the map's width: the
// per-pixel renderer draws a run from one decoded tile row, the layered one
// tile by tile.
TEST(PpuRender, LayeredMatchesPerPixelOverRunsOfOneMapWord) {
  const uint16_t kScrolls[] = {0, 3, 8, 255, 261, 504, 1019};
  for (uint16_t scroll : kScrolls) {
    for (uint32_t seed = 1; seed <= 3; seed++) {
      Frame a, b;
      for (Ppu *p : {a.ppu, b.ppu}) {
        random_scene(p, 1, seed);
        reg(p, 0x05, 0x01);  // mode 1, 8x8 tiles
        reg(p, 0x0B, 0x21);  // BG1 names at $1000, BG2 at $2000
        reg(p, 0x0C, 0x03);  // BG3 names at $3000
        for (int i = 0; i < 16; i++) p->vram[0x1000 + i] = p->vram[0x2000 + i] = 0;  // tile 0 blank
        for (int i = 0; i < 8; i++) p->vram[0x3000 + i] = 0;
        Rng rng{seed * 40503u + scroll};
        for (int layer = 0; layer < 3; layer++) {
          uint16_t base = static_cast<uint16_t>(0x6000 + layer * 0x800);
          reg(p, static_cast<uint8_t>(0x07 + layer), static_cast<uint8_t>((base >> 8) | 1));  // 64x32 map
          for (int i = 0; i < 2048;) {
            int run = 1 + rng.below(40);
            uint16_t w = rng.below(3) == 0 ? static_cast<uint16_t>(rng.next() & 0x2000)
                                           : static_cast<uint16_t>(rng.next());
            for (; run > 0 && i < 2048; run--, i++) p->vram[base + i] = w;
          }
          reg16(p, static_cast<uint8_t>(0x0D + 2 * layer), static_cast<uint16_t>((scroll + 7 * layer) & 0x3FF));
        }
      }
      EXPECT_EQ(renderer_diff(a, b), "") << "scroll " << scroll << " seed " << seed;
    }
  }
}

// Mode 2 scenes with offset-per-tile entries all over BG3's map (random
// entries for BG1, BG2 or both, horizontal and vertical), BG3 scrolled to 0
// as games usually leave it, to other tile multiples and to odd positions,
// with 8x8 and 16x16 BG3 tiles.
TEST(PpuRender, LayeredMatchesPerPixelWithOffsetPerTile) {
  struct Case {
    const char *name;
    uint16_t bg3_hofs, bg3_vofs;
    bool big_bg3_tiles;
    uint8_t bg3sc;  // map at $7C00 (32x32) or $7800 (64x64)
  } cases[] = {
      {"BG3 at 0, 0", 0, 0, false, 0x7C},
      {"BG3 at 0, 0, 16x16 tiles", 0, 0, true, 0x7C},
      {"BG3 at 24, 40", 24, 40, false, 0x7C},
      {"BG3 at 3, 5", 3, 5, false, 0x7C},
      {"BG3 at 1019, 1021, 64x64 map", 1019, 1021, false, 0x7B},
      {"BG3 at 37, 250, 16x16 tiles, 64x64 map", 37, 250, true, 0x7B},
  };
  for (const Case &c : cases) {
    for (uint32_t seed = 1; seed <= 4; seed++) {
      Frame a, b;
      for (Ppu *p : {a.ppu, b.ppu}) {
        random_scene(p, 2, seed);
        Rng rng{seed * 7919u};
        // Entries: the offset bits, bit 13 (BG1), bit 14 (BG2); row 0 and
        // row 1 of the visible BG3 area are the ones used.
        for (int i = 0x7800; i < 0x8000; i++)
          p->vram[i] = static_cast<uint16_t>(rng.next() & 0x63FF);
        reg(p, 0x05, static_cast<uint8_t>((p->r.bgmode & ~0x40) | (c.big_bg3_tiles ? 0x40 : 0)));
        reg(p, 0x09, c.bg3sc);
        reg16(p, 0x11, c.bg3_hofs);
        reg16(p, 0x12, c.bg3_vofs);
      }
      EXPECT_EQ(renderer_diff(a, b), "") << c.name << " seed " << seed;
    }
  }
}

TEST(PpuRender, ForgedMapAndTileBasesStayInsideVram) {
  // Map bases at the top of the address range and name base 15: every fetch
  // wraps inside the 32K-word memory (run under the sanitizer).
  for (int mode = 0; mode <= 6; mode++) {
    for (bool layered : {true, false}) {
      Frame f(32);
      ppu_set_extra_columns(f.ppu, 32);
      random_scene(f.ppu, mode > 3 ? 1 : mode, 7);
      reg(f.ppu, 0x05, static_cast<uint8_t>(mode | 0xF0));
      for (int l = 0; l < 4; l++) reg(f.ppu, 0x07 + l, 0xFF);
      reg(f.ppu, 0x0B, 0xFF);
      reg(f.ppu, 0x0C, 0xFF);
      reg(f.ppu, 0x01, 0xFF);
      reg(f.ppu, 0x06, 0xF5);  // mosaic on the slow path too
      f.set_layered(layered);
      f.render();
      SUCCEED();
    }
  }
}

TEST(PpuRender, MosaicRepeatsBlockStart) {
  for (bool layered : {true, false}) {
    Frame f;
    mode1_scene(f.ppu);
    reg(f.ppu, 0x2C, 0x01);
    reg(f.ppu, 0x2D, 0x00);
    reg(f.ppu, 0x31, 0);
    // BG1 scrolled so its red columns start at x 60; mosaic 8 (S = 7)
    // widens them to the block at 56-63.
    reg16(f.ppu, 0x0D, static_cast<uint16_t>(0x400 - 60));
    reg(f.ppu, 0x06, 0x71);
    f.set_layered(layered);
    f.render();
    EXPECT_EQ(f.at(56, 20), out_pixel(0, 0, 8)) << layered;
    EXPECT_EQ(f.at(63, 20), out_pixel(0, 0, 8)) << layered;
    EXPECT_EQ(f.at(64, 20), out_pixel(31, 0, 0)) << layered;
  }
}

// Vertical mosaic blocks count from the first visible line: with size 6 the
// lines 1-6 show the map row of line 1, 7-12 that of line 7, and so on. The
// tile's rows carry colours 1-8, so every line's row can be read back.
TEST(PpuRender, VerticalMosaicBlocksStartAtTheFirstLine) {
  for (bool layered : {true, false}) {
    Frame f;
    Ppu *p = f.ppu;
    hide_sprites(p);
    reg(p, 0x05, 0x01);
    reg(p, 0x07, 0x40);  // BG1 map at $4000, every entry tile 1
    reg(p, 0x0B, 0x01);  // BG1 tiles at $1000
    for (int i = 0; i < 1024; i++) p->vram[0x4000 + i] = 0x0001;
    for (int row = 0; row < 8; row++) {
      int v = row + 1;
      p->vram[0x1010 + row] = static_cast<uint16_t>((v & 1 ? 0x00FF : 0) | (v & 2 ? 0xFF00 : 0));
      p->vram[0x1018 + row] = static_cast<uint16_t>((v & 4 ? 0x00FF : 0) | (v & 8 ? 0xFF00 : 0));
    }
    for (int c = 1; c <= 8; c++) p->cgram[c] = rgb(c * 3, 0, 0);
    reg16(p, 0x0E, 0x3FF);  // VOFS -1: line 1 shows map row 0
    reg(p, 0x06, 0x51);     // mosaic size 6 on BG1
    reg(p, 0x2C, 0x01);
    reg(p, 0x00, 0x0F);
    f.set_layered(layered);
    f.render();
    int wrong = 0;
    for (int line = 1; line <= 224 && wrong < 5; line++) {
      int block_first = line - (line - 1) % 6;
      int colour = (block_first - 1) % 8 + 1;
      if (f.at(0, line) != out_pixel(colour * 3, 0, 0)) {
        ADD_FAILURE() << (layered ? "layered" : "per-pixel") << ": line " << line << " shows " << std::hex
                      << f.at(0, line) << std::dec << ", want tile row " << colour - 1 << " (of line "
                      << block_first << ")";
        wrong++;
      }
    }
  }
}

// The two renderers agree on dense random scenes with mosaic on any layers
// and any block size.
TEST(PpuRender, LayeredMatchesPerPixelWithMosaic) {
  for (int mode = 0; mode <= 3; mode++) {
    for (uint32_t seed = 1; seed <= 6; seed++) {
      Frame a, b;
      Rng rng{seed * 40503u + static_cast<uint32_t>(mode)};
      uint8_t mosaic = static_cast<uint8_t>((rng.next() & 0xF0) | (rng.next() & 0x0F) | 0x01);
      for (Ppu *p : {a.ppu, b.ppu}) {
        random_scene(p, mode, seed);
        reg(p, 0x06, mosaic);
      }
      EXPECT_EQ(renderer_diff(a, b), "") << "mode " << mode << " seed " << seed << " mosaic $" << std::hex
                                         << int{mosaic};
    }
  }
}

// A 64-bit FNV-1a digest of a whole frame, side columns included.
uint64_t frame_digest(const Frame &f) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint32_t v : f.pixels)
    for (int i = 0; i < 4; i++) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 0x100000001b3ull;
    }
  return h;
}

// Renders a frame while the scene changes between lines: colour math off and
// on again, the brightness, sprites moved and resized, a palette entry, a
// stretch of forced blank, sprite priority rotation and object interlace.
void render_with_changes(Frame &f) {
  Ppu *p = f.ppu;
  ppu_run_line(p, 0);
  for (int l = 1; l <= 224; l++) {
    switch (l) {
      case 40:
        reg(p, 0x31, 0x00);
        reg(p, 0x30, static_cast<uint8_t>(p->r.cgwsel & 0x3F));
        break;
      case 70: reg(p, 0x00, 0x07); break;
      case 90:
        for (int n = 0; n < 128; n += 3)
          p->oam[n * 2] = static_cast<uint16_t>(((p->oam[n * 2] + 17) & 0xFF) | ((l + n % 40) << 8));
        ppu_oam_poked(p);
        reg(p, 0x01, static_cast<uint8_t>(p->r.obsel ^ 0x60));
        break;
      case 110:
        p->oam_hi[5] ^= 0xFF;
        ppu_oam_poked(p);
        break;
      case 120:
        reg(p, 0x21, 0x00);
        reg(p, 0x22, 0x1F);
        reg(p, 0x22, 0x7C);
        reg(p, 0x21, 0x91);
        reg(p, 0x22, 0xE0);
        reg(p, 0x22, 0x03);
        break;
      case 140:
        reg(p, 0x31, 0x7F);
        reg(p, 0x30, 0x02);
        reg(p, 0x00, 0x0F);
        break;
      case 160: reg(p, 0x00, 0x8F); break;
      case 166: reg(p, 0x00, 0x0C); break;
      case 180:
        reg(p, 0x02, 0x28);
        reg(p, 0x03, 0x80);
        reg(p, 0x31, 0x00);
        reg(p, 0x30, 0x00);
        break;
      case 200: reg(p, 0x33, static_cast<uint8_t>(p->r.setini | 0x02)); break;
      case 212: reg(p, 0x2C, 0x00); break;
      default: break;
    }
    ppu_run_line(p, l);
  }
}

// The per-pixel renderer's pictures of random scenes in every mode, with what
// the comparison with the layered renderer leaves out (mosaic, direct colour,
// offset-per-tile entries, high resolution, interlace, mode 7 and its EXTBG,
// side columns), against digests taken from the straightforward column-by-
// column renderer. A faster renderer must reproduce every pixel.
TEST(PpuRender, PerPixelPicturesKeepTheirDigests) {
  struct Case {
    const char *name;
    int mode;
    uint8_t bgmode_bits;  // BG tile sizes, BG3 priority
    uint8_t mosaic;
    uint8_t cgwsel_bits;  // direct colour
    uint8_t setini;
    bool opt_entries;
    int side;  // side columns
    uint64_t digest;
    int cgadsub = -1;    // -1: the scene's own colour math; else CGADSUB, and
    uint8_t cgwsel = 0;  // CGWSEL (with cgwsel_bits)
    bool changes = false;  // registers, palette and sprites change between lines
    bool repeats = false;  // VRAM words come in runs of three, the last one flipped
  } cases[] = {
      {"mode 0", 0, 0x00, 0x00, 0x00, 0x00, false, 0, 0xed2f021c94cde499},
      {"mode 1, BG3 priority, 16x16 tiles", 1, 0xF8, 0x00, 0x00, 0x00, false, 0, 0x3a57f8f5db47d66f},
      {"mode 1, mosaic 4 on BG1-BG3", 1, 0x00, 0x37, 0x00, 0x00, false, 0, 0x1a8dd88d91137163},
      {"mode 1, side columns", 1, 0x30, 0x00, 0x00, 0x00, false, 40, 0xdfe15f86c98a7937},
      {"mode 2, offset-per-tile", 2, 0x00, 0x00, 0x00, 0x00, true, 0, 0x77967e32f07b4adb},
      {"mode 2, offset-per-tile, mosaic", 2, 0x10, 0x53, 0x00, 0x00, true, 0, 0x60d2ec540a791e5d},
      {"mode 3, direct colour", 3, 0x00, 0x00, 0x01, 0x00, false, 0, 0x56bcfcdbc1963fb},
      {"mode 4, offset-per-tile, direct colour", 4, 0x00, 0x00, 0x01, 0x00, true, 0, 0x84d6ec9bd16e02df},
      {"mode 5, high resolution", 5, 0x00, 0x00, 0x00, 0x00, false, 0, 0x3a67fab245c4e925},
      {"mode 5, interlace, mosaic", 5, 0x10, 0x23, 0x00, 0x01, false, 0, 0xde024ab3babbd41b},
      {"mode 6, offset-per-tile", 6, 0x00, 0x00, 0x00, 0x00, true, 0, 0xc9b1e505f9a82325},
      {"mode 7", 7, 0x00, 0x00, 0x00, 0x00, false, 0, 0xdef2690c67fe7b51},
      {"mode 7, EXTBG, mosaic, direct colour", 7, 0x00, 0x33, 0x01, 0x40, false, 0, 0x1c0a576104cd3c16},
      {"mode 7, wrap off, side columns", 7, 0x00, 0x00, 0x00, 0x00, false, 24, 0x3f4a695332eadb3b},
      {"mode 0, no colour math", 0, 0x00, 0x00, 0x00, 0x00, false, 0, 0xb3812b8f383ade75, 0x00},
      {"mode 1, halved math with the sub screen, side columns", 1, 0x30, 0x00, 0x00, 0x00, false, 40, 0xe76a5b153c184ad3, 0x7F, 0x02},
      {"mode 1, no colour math, clip outside", 1, 0x00, 0x00, 0x00, 0x00, false, 0, 0x5f20b75e813c45ae, 0x00, 0x40},
      {"mode 1, mosaic, halved math with the sub screen", 1, 0x00, 0x37, 0x00, 0x00, false, 0, 0xf6ef32390ca49f3d, 0x7F, 0x02},
      {"mode 2, offset-per-tile, no colour math", 2, 0x00, 0x00, 0x00, 0x00, true, 0, 0xf05d74ab5b18321e, 0x00},
      {"mode 3, direct colour, no colour math", 3, 0x00, 0x00, 0x01, 0x00, false, 0, 0x7b1390b832c48fc1, 0x00},
      {"mode 4, direct colour, math inside the window", 4, 0x00, 0x00, 0x01, 0x00, true, 0, 0x93e941d9c76884bf, 0x3F, 0x12},
      {"mode 5, halved math with the sub screen", 5, 0x00, 0x00, 0x00, 0x00, false, 0, 0x15ce66a8ff0f84cc, 0x7F, 0x02},
      {"mode 7, direct colour, no colour math", 7, 0x00, 0x00, 0x01, 0x00, false, 0, 0xe82208a34c8bca96, 0x00},
      {"mode 7, EXTBG, no colour math, side columns", 7, 0x00, 0x00, 0x00, 0x40, false, 24, 0xdb8fe0a3392fd554, 0x00},
      {"mode 5, interlace, 16x16 tiles, halved math", 5, 0x30, 0x00, 0x00, 0x01, false, 0, 0xad5516c3e2c27e1f, 0x7F, 0x02},
      {"mode 5, BG1 mosaic only, no colour math", 5, 0x00, 0x21, 0x00, 0x00, false, 0, 0x88d9687aeaf944f, 0x00},
      {"mode 5, BG1 mosaic bit at size 1, interlace", 5, 0x00, 0x01, 0x00, 0x01, false, 0, 0x7ff4446f8095ddf0, 0x7F, 0x02},
      {"mode 6, BG1 16x16 tiles, no colour math", 6, 0x10, 0x00, 0x00, 0x01, true, 0, 0xa2c63628d9988748, 0x00},
      {"mode 1, changes between lines", 1, 0x00, 0x00, 0x00, 0x00, false, 0, 0xb2826a5357f68a0e, -1, 0x00, true},
      {"mode 1, changes between lines, side columns", 1, 0x00, 0x00, 0x00, 0x00, false, 32, 0xaffddbd16b3a502a, -1, 0, true},
      {"mode 3, direct colour, changes between lines", 3, 0x00, 0x00, 0x01, 0x00, false, 0, 0xd251c07392757b40, -1, 0, true},
      {"mode 7, changes between lines", 7, 0x00, 0x00, 0x00, 0x00, false, 0, 0x15fe2146b5ce8265, -1, 0, true},
      {"mode 1, repeated map words", 1, 0x00, 0x00, 0x00, 0x00, false, 0, 0x34043f3433a75da4, -1, 0, false, true},
      {"mode 1, 16x16 tiles, repeated map words, side columns", 1, 0xF0, 0x00, 0x00, 0x00, false, 40,
       0x5e1559f5bb1edc81, 0x00, 0, false, true},
      {"mode 3, 16x16 tiles, repeated map words, direct colour", 3, 0x30, 0x00, 0x01, 0x00, false, 0,
       0xaff766ac891e6168, 0x00, 0, false, true},
      // Colour math by span over mode 7: subtracted, halved with the sub
      // screen, clipped inside or outside the colour window, math only
      // inside or outside it; the scene's windows mask BG1 and the sprites.
      {"mode 7, subtracted from the fixed colour", 7, 0x00, 0x00, 0x00, 0x00, false, 0, 0x4cc9bf9a0bb78790, 0xBF, 0x00},
      {"mode 7, halved subtraction with the sub screen", 7, 0x00, 0x00, 0x00, 0x00, false, 0, 0xc1e44e401acea325, 0xFF, 0x02},
      {"mode 7, halved math outside the window, clip inside", 7, 0x00, 0x00, 0x00, 0x00, false, 24, 0x5e64649834ffd2c0, 0x7F, 0xA2},
      {"mode 7, math and clip outside the window", 7, 0x00, 0x00, 0x00, 0x00, false, 0, 0xfeb3138f82a6305c, 0x3F, 0x62},
      {"mode 7, direct colour, halved math with the sub screen", 7, 0x00, 0x00, 0x01, 0x00, false, 0, 0x6e000d72d5ddb312, 0x7F, 0x02},
      {"mode 7, EXTBG, halved math with the sub screen, clip everywhere", 7, 0x00, 0x00, 0x00, 0x40, false, 0, 0x2a8306c935381ec9, 0x7F, 0xC2},
      {"mode 1, subtracted, clip outside, math inside the window", 1, 0x00, 0x00, 0x00, 0x00, false, 16, 0xb731b17c411bec20, 0x9F, 0x52},
  };
  for (const Case &c : cases) {
    Frame f(c.side);
    Ppu *p = f.ppu;
    if (c.side) ppu_set_extra_columns(p, c.side);
    random_scene(p, c.mode > 3 ? 1 : c.mode, 11 + static_cast<uint32_t>(c.mode));
    reg(p, 0x05, static_cast<uint8_t>(c.mode | c.bgmode_bits));
    reg(p, 0x06, c.mosaic);
    reg(p, 0x30, static_cast<uint8_t>((p->r.cgwsel & ~1) | c.cgwsel_bits));
    reg(p, 0x33, c.setini);
    if (c.repeats)
      for (int i = 0; i < 32768; i++)
        if (i % 3) p->vram[i] = static_cast<uint16_t>(p->vram[i - i % 3] ^ (i % 3 == 2 ? 0x4000 : 0));
    if (c.opt_entries) {
      Rng rng{977u + static_cast<uint32_t>(c.mode)};
      reg(p, 0x09, 0x7C);
      for (int i = 0x7C00; i < 0x8000; i++) p->vram[i] = static_cast<uint16_t>(rng.next() & 0xE3FF);
    }
    if (c.mode == 7) {
      const uint8_t m7[][3] = {{0x1A, static_cast<uint8_t>(c.side ? 0x80 : 0xC3), 0},
                               {0x1B, 0xC0, 0x00}, {0x1C, 0x40, 0x00}, {0x1D, 0xE0, 0xFF}, {0x1E, 0xF0, 0x00},
                               {0x1F, 0x80, 0x00}, {0x20, 0x70, 0x00}};
      reg(p, m7[0][0], m7[0][1]);
      for (int i = 1; i < 7; i++) {
        reg(p, m7[i][0], m7[i][1]);
        reg(p, m7[i][0], m7[i][2]);
      }
    }
    if (c.cgadsub >= 0) {
      reg(p, 0x31, static_cast<uint8_t>(c.cgadsub));
      reg(p, 0x30, static_cast<uint8_t>(c.cgwsel | c.cgwsel_bits));
    }
    f.set_layered(false);
    if (c.changes)
      render_with_changes(f);
    else
      f.render();
    uint64_t d = frame_digest(f);
    EXPECT_EQ(d, c.digest) << c.name << ": digest 0x" << std::hex << d;
  }
}

// Colour math in eight-column rounds against the column-by-column loop, on
// random scenes in every mode with random colour math (add or subtract,
// halving, sub screen or fixed colour, clipping and the allowance inside or
// outside the colour window, direct colour), fixed colour, brightness and
// side columns; the scenes' sprites use all eight palettes.
TEST(PpuRender, ColourMathRoundsMatchTheColumnLoop) {
  for (uint32_t seed = 1; seed <= 64; seed++) {
    Rng rng{seed * 2654435761u};
    int mode = rng.below(8), side = rng.below(3) * 12;
    uint8_t cgadsub = static_cast<uint8_t>(rng.next()), cgwsel = static_cast<uint8_t>(rng.next() & 0xF3);
    uint8_t bright = static_cast<uint8_t>(rng.below(16)), setini = mode == 7 && rng.below(2) ? 0x40 : 0x00;
    uint8_t fixed[3];
    for (uint8_t &v : fixed) v = static_cast<uint8_t>(rng.below(32));
    Frame f[2] = {Frame(side), Frame(side)};
    for (int i = 0; i < 2; i++) {
      Ppu *p = f[i].ppu;
      if (side) ppu_set_extra_columns(p, side);
      random_scene(p, mode > 3 ? 1 : mode, 300 + seed);
      reg(p, 0x05, static_cast<uint8_t>(mode));
      reg(p, 0x33, setini);
      reg(p, 0x31, cgadsub);
      reg(p, 0x30, cgwsel);
      reg(p, 0x00, bright);
      for (int c = 0; c < 3; c++) reg(p, 0x32, static_cast<uint8_t>((0x20 << c) | fixed[c]));
      ppu_begin_drawing(p, f[i].pixels.data(), f[i].width * 4, i ? kPpuRenderScalarMath : 0);
      f[i].render();
    }
    size_t diffs = 0, first = 0;
    for (size_t k = 0; k < f[0].pixels.size(); k++)
      if (f[0].pixels[k] != f[1].pixels[k] && !diffs++) first = k;
    EXPECT_EQ(diffs, 0u) << "seed " << seed << " mode " << mode << " CGADSUB $" << std::hex << int(cgadsub)
                         << " CGWSEL $" << int(cgwsel) << std::dec << " brightness " << int(bright) << ": first at row "
                         << first / f[0].width << " index " << first % f[0].width;
  }
}

// A line whose main screen has nothing to show: the backdrop over the drawn
// columns, black beside them, with clipping and colour math still applied to
// it where they are on.
TEST(PpuRender, EmptyMainScreenShowsTheBackdrop) {
  struct Case {
    const char *name;
    int mode;
    uint8_t tm;
    int extra_max, side;  // frame's side columns, drawn side columns
    uint8_t cgadsub, cgwsel;
    uint32_t want;  // in the drawn columns
  } cases[] = {
      {"mode 1, no layer on", 1, 0x00, 0, 0, 0x00, 0x00, out_pixel(0, 0, 8)},
      {"mode 1, 16 of 32 side columns drawn", 1, 0x00, 32, 16, 0x00, 0x00, out_pixel(0, 0, 8)},
      {"mode 5, side columns not drawn", 5, 0x00, 16, 16, 0x00, 0x00, out_pixel(0, 0, 8)},
      {"mode 6, only a layer it lacks", 6, 0x02, 0, 0, 0x00, 0x00, out_pixel(0, 0, 8)},
      {"mode 1 with BG3 priority (BGMODE 9), only BG4", 9, 0x08, 8, 8, 0x00, 0x00, out_pixel(0, 0, 8)},
      {"mode 7, only BG3", 7, 0x04, 24, 24, 0x00, 0x00, out_pixel(0, 0, 8)},
      {"mode 1, fixed colour added to the backdrop", 1, 0x00, 0, 0, 0x20, 0x00, out_pixel(5, 0, 8)},
      {"mode 1, clipped to black", 1, 0x00, 0, 0, 0x00, 0xC0, 0u},
      {"mode 1, colour math on BG1 only", 1, 0x00, 0, 0, 0x01, 0x02, out_pixel(0, 0, 8)},
  };
  for (const Case &c : cases) {
    Frame f(c.extra_max);
    Ppu *p = f.ppu;
    mode1_scene(p);
    p->extra_left = p->extra_right = static_cast<uint16_t>(c.side);
    reg(p, 0x05, static_cast<uint8_t>(c.mode));
    reg(p, 0x2C, c.tm);
    reg(p, 0x31, c.cgadsub);
    reg(p, 0x30, c.cgwsel);
    reg(p, 0x32, 0x20 | 5);  // fixed colour: red 5
    f.set_layered(false);
    f.render();
    int first = c.mode == 5 ? 0 : -c.side, last = c.mode == 5 ? 255 : 255 + c.side;
    for (int line : {1, 100, 224})
      for (int x = -c.extra_max; x < 256 + c.extra_max; x++) {
        uint32_t want = x >= first && x <= last ? c.want : 0u;
        ASSERT_EQ(f.at(x, line), want) << c.name << ": column " << x << " of line " << line;
      }
  }
}

}  // namespace
