// Per-pixel renderer: mode 7 transform, direct colour, hi-res mode 5.
#include <gtest/gtest.h>

#include "core/ppu/ppu.h"
#include "tests/core/ppu/ppu_scenes.h"

using namespace ppu_scene;

namespace {

const uint32_t kWhite = out_pixel(31, 31, 31);
const uint32_t kBlue = out_pixel(0, 0, 31);
const uint32_t kRed = out_pixel(31, 0, 0);
const uint32_t kBackdrop = out_pixel(0, 8, 0);

// Mode 7 checkerboard: map cell (r, c) shows tile 2 (blue) when r + c is odd,
// else tile 1 (white); tile 0 is red.
void checkerboard(Ppu *p) {
  for (int r = 0; r < 128; r++)
    for (int c = 0; c < 128; c++) {
      uint16_t &w = p->vram[r * 128 + c];
      w = static_cast<uint16_t>((w & 0xFF00) | (((r + c) & 1) ? 2 : 1));
    }
  for (int t = 0; t < 3; t++)
    for (int i = 0; i < 64; i++) {
      uint16_t &w = p->vram[t * 64 + i];
      w = static_cast<uint16_t>((w & 0x00FF) | ((t == 0 ? 3 : t) << 8));
    }
  p->cgram[0] = rgb(0, 8, 0);
  p->cgram[1] = rgb(31, 31, 31);
  p->cgram[2] = rgb(0, 0, 31);
  p->cgram[3] = rgb(31, 0, 0);
  hide_sprites(p);
  reg(p, 0x05, 0x07);
  reg(p, 0x2C, 0x01);
  reg(p, 0x00, 0x0F);
}

void matrix(Ppu *p, int16_t a, int16_t b, int16_t c, int16_t d) {
  reg16(p, 0x1B, static_cast<uint16_t>(a));
  reg16(p, 0x1C, static_cast<uint16_t>(b));
  reg16(p, 0x1D, static_cast<uint16_t>(c));
  reg16(p, 0x1E, static_cast<uint16_t>(d));
}

TEST(PpuMode7, TransformSamplePoints) {
  struct Case {
    const char *name;
    int16_t a, b, c, d;
    uint8_t m7sel;
    uint16_t cx, cy, hofs;
    int x, line;
    uint32_t expect;
  } cases[] = {
      {"identity, cell 0,0", 0x100, 0, 0, 0x100, 0, 0, 0, 0, 0, 1, kWhite},
      {"identity, cell 0,1", 0x100, 0, 0, 0x100, 0, 0, 0, 0, 8, 1, kBlue},
      {"identity, cell 1,1", 0x100, 0, 0, 0x100, 0, 0, 0, 0, 8, 8, kWhite},
      {"identity, flipped x", 0x100, 0, 0, 0x100, 0x01, 0, 0, 0, 0, 1, kBlue},
      {"identity, flipped y: line 1 is row 254", 0x100, 0, 0, 0x100, 0x02, 0, 0, 0, 0, 1, kBlue},
      {"identity, flipped y: line 8 is row 247", 0x100, 0, 0, 0x100, 0x02, 0, 0, 0, 0, 8, kWhite},
      {"scaled 1/2, x 3", 0x200, 0, 0, 0x200, 0, 0, 0, 0, 3, 1, kWhite},
      {"scaled 1/2, x 4", 0x200, 0, 0, 0x200, 0, 0, 0, 0, 4, 1, kBlue},
      {"scaled 1/2, line 4", 0x200, 0, 0, 0x200, 0, 0, 0, 0, 0, 4, kBlue},
      {"scaled 2x, x 15", 0x80, 0, 0, 0x80, 0, 0, 0, 0, 15, 1, kWhite},
      {"scaled 2x, x 16", 0x80, 0, 0, 0x80, 0, 0, 0, 0, 16, 1, kBlue},
      {"rotated 90, x 0", 0, 0x100, -0x100, 0, 0, 0, 0, 0, 0, 10, kBlue},
      {"rotated 90, x 4 wraps to row 127", 0, 0x100, -0x100, 0, 0, 0, 0, 0, 4, 10, kWhite},
      {"rotated 90, outside: transparent", 0, 0x100, -0x100, 0, 0x80, 0, 0, 0, 4, 10, kBackdrop},
      {"rotated 90, outside: tile 0", 0, 0x100, -0x100, 0, 0xC0, 0, 0, 0, 4, 10, kRed},
      {"rotated 90, inside with bit 7", 0, 0x100, -0x100, 0, 0x80, 0, 0, 0, 0, 10, kBlue},
      {"centre and offset cancel", 0x100, 0, 0, 0x100, 0, 128, 112, 0, 0, 1, kWhite},
      {"offset 8 moves one cell", 0x100, 0, 0, 0x100, 0, 128, 112, 8, 0, 1, kBlue},
  };
  for (const Case &c : cases) {
    Frame f;
    checkerboard(f.ppu);
    matrix(f.ppu, c.a, c.b, c.c, c.d);
    reg(f.ppu, 0x1A, c.m7sel);
    reg16(f.ppu, 0x1F, c.cx);
    reg16(f.ppu, 0x20, c.cy);
    reg16(f.ppu, 0x0D, c.hofs);
    f.render();
    EXPECT_EQ(f.at(c.x, c.line), c.expect) << c.name;
  }
}

TEST(PpuMode7, SideColumnsShowThePlane) {
  Frame f(16);
  ppu_set_extra_columns(f.ppu, 16);
  checkerboard(f.ppu);
  matrix(f.ppu, 0x100, 0, 0, 0x100);
  f.render();
  EXPECT_EQ(f.at(-1, 1), kBlue) << "column -1 is map column 127";
  EXPECT_EQ(f.at(-9, 1), kWhite);
  EXPECT_EQ(f.at(263, 1), kWhite) << "map column 32";
}

// Whole lines of the checkerboard against the map, column by column: one
// cell row per line (lines 128 on lie below the map), side columns that
// leave the line a few columns past a multiple of eight, and BG1 taken again
// by the sub screen or by EXTBG's BG2 within the line.
TEST(PpuMode7, WholeLinesFollowTheMap) {
  enum Extra { kNone, kWindow, kSubScreen, kExtbg };
  struct Case {
    const char *name;
    uint8_t m7sel;
    Extra extra;
  } cases[] = {
      {"repeating plane", 0x00, kNone},
      {"repeating plane, both flips", 0x03, kNone},
      {"transparent outside", 0x80, kNone},
      {"tile 0 outside, flipped x", 0xC1, kNone},
      {"BG1 window over columns 100-149", 0x00, kWindow},
      {"sub screen takes BG1 again, halved", 0x80, kSubScreen},
      {"EXTBG: BG2 takes BG1's row again", 0x02, kExtbg},
  };
  const int side = 18;
  for (const Case &c : cases) {
    Frame f(side);
    Ppu *p = f.ppu;
    ppu_set_extra_columns(p, side);
    checkerboard(p);
    matrix(p, 0x100, 0, 0, 0x800);
    reg(p, 0x1A, c.m7sel);
    if (c.extra == kWindow) {
      reg(p, 0x23, 0x02);
      reg(p, 0x26, 100);
      reg(p, 0x27, 149);
      reg(p, 0x2E, 0x01);
    } else if (c.extra == kSubScreen) {
      reg(p, 0x2D, 0x01);
      reg(p, 0x30, 0x02);
      reg(p, 0x31, 0x41);
    } else if (c.extra == kExtbg) {
      // Tile 1 holds pixel $81: BG2's high-priority $01 (white) in front of
      // BG1's $81 (green); tile 2's $02 shows BG1 in front of BG2.
      for (int i = 0; i < 64; i++) p->vram[64 + i] = static_cast<uint16_t>((p->vram[64 + i] & 0xFF) | (0x81 << 8));
      p->cgram[0x81] = rgb(0, 31, 0);
      reg(p, 0x33, 0x40);
      reg(p, 0x2C, 0x03);
    }
    f.render();
    bool flip_x = c.m7sel & 1, flip_y = c.m7sel & 2;
    for (int line : {1, 2, 100, 127, 128, 200, 224})
      for (int x = -side; x < 256 + side; x++) {
        int mx = flip_x ? 255 - x : x, my = 8 * ((flip_y ? 255 - line : line) & 255);
        uint32_t want;
        if (c.extra == kWindow && x >= 100 && x <= 149)
          want = kBackdrop;
        else if ((mx < 0 || mx > 1023 || my > 1023) && (c.m7sel & 0x80))
          want = (c.m7sel & 0x40) ? kRed : kBackdrop;
        else
          want = ((((mx & 1023) >> 3) + ((my & 1023) >> 3)) & 1) ? kBlue : kWhite;
        ASSERT_EQ(f.at(x, line), want) << c.name << ": column " << x << " of line " << line;
      }
  }
}

TEST(PpuMode7, DirectColourAndPriorityZeroSpritesOutside) {
  Frame f;
  checkerboard(f.ppu);
  matrix(f.ppu, 0x100, 0, 0, 0x100);
  for (int i = 0; i < 64; i++) f.ppu->vram[64 + i] = static_cast<uint16_t>((f.ppu->vram[64 + i] & 0xFF) | (0xC7 << 8));
  reg(f.ppu, 0x30, 0x01);
  f.render();
  EXPECT_EQ(f.at(0, 1), out_pixel(28, 0, 24)) << "direct colour of $C7";
  // A priority-0 sprite shows where bit 7 of M7SEL leaves the plane transparent.
  reg(f.ppu, 0x30, 0x00);
  matrix(f.ppu, 0, 0x100, -0x100, 0);
  reg(f.ppu, 0x1A, 0x80);
  reg(f.ppu, 0x2C, 0x11);
  reg(f.ppu, 0x01, 0x03);
  solid_tile(f.ppu, 0x6000 + 16, 4, 1);
  f.ppu->cgram[129] = rgb(31, 31, 0);
  sprite(f.ppu, 0, 0, 9, 1, 0, 0);
  f.render();
  EXPECT_EQ(f.at(4, 10), out_pixel(31, 31, 0)) << "sprite behind nothing";
  EXPECT_EQ(f.at(0, 10), kBlue) << "the plane covers the priority-0 sprite";
}

TEST(PpuMode7, ExtbgSplitsBg2ByPixelBit7) {
  Frame f;
  checkerboard(f.ppu);
  matrix(f.ppu, 0x100, 0, 0, 0x100);
  for (int i = 0; i < 64; i++) f.ppu->vram[64 + i] = static_cast<uint16_t>((f.ppu->vram[64 + i] & 0xFF) | (0x81 << 8));
  reg(f.ppu, 0x33, 0x40);
  reg(f.ppu, 0x2C, 0x12);
  reg(f.ppu, 0x01, 0x03);
  solid_tile(f.ppu, 0x6000 + 16, 4, 1);
  f.ppu->cgram[129] = rgb(31, 31, 0);
  sprite(f.ppu, 0, 0, 0, 1, 0, 1);
  sprite(f.ppu, 1, 8, 0, 1, 0, 1);
  f.render();
  EXPECT_EQ(f.at(2, 2), kWhite) << "BG2 pixel $81: high priority, in front of a priority-1 sprite";
  EXPECT_EQ(f.at(10, 2), out_pixel(31, 31, 0)) << "BG2 pixel $02: behind it";
  reg(f.ppu, 0x2C, 0x02);
  f.render();
  EXPECT_EQ(f.at(10, 2), kBlue);
}

TEST(PpuPerPixel, Mode3DirectColourOnlyInPerPixel) {
  struct Case {
    bool layered;
    uint32_t expect;
  } cases[] = {
      {false, out_pixel(30, 30, 28)},
      {true, out_pixel(1, 2, 3)},  // the layered renderer always takes CGRAM
  };
  for (const Case &c : cases) {
    Frame f;
    hide_sprites(f.ppu);
    reg(f.ppu, 0x05, 0x03);
    reg(f.ppu, 0x07, 0x40);
    for (int i = 0; i < 1024; i++) f.ppu->vram[0x4000 + i] = 0x1C01;  // tile 1, palette 7
    solid_tile(f.ppu, 32, 8, 0xFF);
    f.ppu->cgram[255] = rgb(1, 2, 3);
    reg(f.ppu, 0x30, 0x01);
    reg(f.ppu, 0x2C, 0x01);
    reg(f.ppu, 0x00, 0x0F);
    f.set_layered(c.layered);
    f.render();
    EXPECT_EQ(f.at(100, 100), c.expect) << (c.layered ? "layered" : "per-pixel");
  }
}

TEST(PpuPerPixel, Mode5ShowsOddHiresPixelsInsideThePicture) {
  Frame f(16);
  ppu_set_extra_columns(f.ppu, 16);
  hide_sprites(f.ppu);
  reg(f.ppu, 0x05, 0x05);
  reg(f.ppu, 0x07, 0x40);
  reg(f.ppu, 0x0B, 0x01);  // BG1 tiles at $1000
  for (int i = 0; i < 1024; i++) f.ppu->vram[0x4000 + i] = 0x0001;
  // Tiles 1 and 2 (the two halves of a 16-wide tile): even columns 1, odd 2.
  for (int t = 1; t <= 2; t++)
    for (int row = 0; row < 8; row++) f.ppu->vram[0x1000 + t * 16 + row] = 0x55AA;
  f.ppu->cgram[1] = rgb(31, 0, 0);
  f.ppu->cgram[2] = rgb(0, 31, 0);
  reg(f.ppu, 0x2C, 0x01);
  reg(f.ppu, 0x2D, 0x01);
  reg(f.ppu, 0x00, 0x0F);
  f.render();
  for (int x : {0, 1, 100, 255}) EXPECT_EQ(f.at(x, 50), out_pixel(0, 31, 0)) << x;
  EXPECT_EQ(f.at(-1, 50), 0u) << "modes 5 and 6 draw columns 0-255 only";
  EXPECT_EQ(f.at(256, 50), 0u);
  // Colour math with the sub screen: the even pixel joins in.
  reg(f.ppu, 0x30, 0x02);
  reg(f.ppu, 0x31, 0x41);
  f.render();
  EXPECT_EQ(f.at(10, 50), out_pixel(15, 15, 0));
}

// Mode 2 with BG3's usual vertical scroll of 0: the horizontal entries are
// BG3's map row 0, the vertical ones row 1. Both renderers apply them alike.
TEST(PpuPerPixel, OffsetPerTileEntriesInTheFirstRows) {
  struct Case {
    const char *name;
    int map_row;     // BG1 map row holding the red tiles
    bool full_row;   // red in every column, else only columns 8-15
    int entry_row;   // BG3 map row of the entry
    uint16_t entry;  // entry for screen tile column 1 (x 8-15)
    struct Probe {
      int x, line;
      bool red;
    } probes[4];
  } cases[] = {
      // Horizontal offset 64 for BG1 moves its second tile column onto red.
      {"horizontal entry, row 0", 0, false, 0, 0x2000 | 64, {{7, 1, false}, {8, 1, true}, {15, 1, true}, {16, 1, false}}},
      {"horizontal entry for BG2 only", 0, false, 0, 0x4000 | 64, {{8, 1, false}, {15, 1, false}, {64, 1, true}, {7, 1, false}}},
      {"horizontal entry in row 1 is vertical", 0, false, 1, 0x2000 | 64, {{8, 1, false}, {15, 1, false}, {64, 1, true}, {7, 1, false}}},
      // Vertical offset 38: line 1 shows BG1 row 39 (tile row 4), line 2 row
      // 40 (tile row 5, red).
      {"vertical entry, row 1", 5, true, 1, 0x2000 | 38, {{8, 1, false}, {8, 2, true}, {15, 9, true}, {8, 10, false}}},
      {"vertical entry, untouched first column", 5, true, 1, 0x2000 | 38, {{7, 2, false}, {7, 41, true}, {16, 2, false}, {16, 41, true}}},
  };
  for (bool layered : {false, true}) {
    for (const Case &c : cases) {
      Frame f;
      hide_sprites(f.ppu);
      reg(f.ppu, 0x05, 0x02);
      reg(f.ppu, 0x07, 0x40);
      reg(f.ppu, 0x09, 0x48);
      reg(f.ppu, 0x0B, 0x01);
      solid_tile(f.ppu, 0x1000 + 16, 4, 1);
      for (int row = 0; row < 32; row++)
        for (int col = 0; col < 32; col++)
          f.ppu->vram[0x4000 + row * 32 + col] = (row == c.map_row && (c.full_row || (col >= 8 && col < 16))) ? 0x0001 : 0;
      for (int i = 0; i < 1024; i++) f.ppu->vram[0x4800 + i] = 0;
      f.ppu->cgram[1] = rgb(31, 0, 0);
      reg(f.ppu, 0x2C, 0x01);
      reg(f.ppu, 0x00, 0x0F);
      f.ppu->vram[0x4800 + c.entry_row * 32] = c.entry;
      f.set_layered(layered);
      f.render();
      for (const auto &p : c.probes)
        EXPECT_EQ(f.at(p.x, p.line), p.red ? out_pixel(31, 0, 0) : out_pixel(0, 0, 0))
            << c.name << (layered ? " (layered)" : " (per-pixel)") << " at x " << p.x << " line " << p.line;
    }
  }
}

}  // namespace

namespace {

// Mode 7 in eight-column rounds against the column-by-column rule, on random
// planes under random matrices (a third with M7C 0, whose rows hold along
// the line; from gentle scales to ones that throw the position far outside
// the map, so every outside setting and both flips meet coordinates past
// either edge), random centres and offsets, with EXTBG, the sub screen,
// windows, colour math and side columns that leave lines a few columns past
// a multiple of eight.
TEST(PpuMode7, RoundsMatchTheColumnRule) {
  for (uint32_t seed = 1; seed <= 64; seed++) {
    Rng rng{seed * 2246822519u + 7};
    int side = rng.below(4) * 7;
    // Mostly scales within four map pixels a column, some tiny, a few of
    // any size; centres on the map and offsets around it, so that most
    // lines see the map's edges.
    auto matrix_entry = [&rng]() {
      int kind = rng.below(8);
      if (kind < 5) return static_cast<uint16_t>(rng.below(0x800) - 0x400);
      if (kind < 7) return static_cast<uint16_t>(rng.below(0x40) - 0x20);
      return static_cast<uint16_t>(rng.next());
    };
    uint16_t m7[4], centre[2], scroll[2];
    for (uint16_t &e : m7) e = matrix_entry();
    if (rng.below(3) == 0) m7[2] = 0;  // M7C 0: the row holds along the line
    for (int i = 0; i < 2; i++) {
      centre[i] = static_cast<uint16_t>(rng.below(1024));
      scroll[i] = static_cast<uint16_t>((rng.below(2048) - 512) & 0x1FFF);
    }
    uint8_t m7sel = static_cast<uint8_t>(rng.next() & 0xC3);
    uint8_t setini = rng.below(2) ? 0x40 : 0x00;
    uint8_t tm = static_cast<uint8_t>(0x01 | (rng.next() & 0x12)), ts = static_cast<uint8_t>(rng.next() & 0x13);
    uint8_t cgwsel = static_cast<uint8_t>(rng.next() & 0xF3);
    Frame f[2] = {Frame(side), Frame(side)};
    for (int i = 0; i < 2; i++) {
      Ppu *p = f[i].ppu;
      if (side) ppu_set_extra_columns(p, side);
      random_scene(p, 1, 900 + seed);
      reg(p, 0x05, 0x07);
      for (int k = 0; k < 4; k++) reg16(p, static_cast<uint8_t>(0x1B + k), m7[k]);
      reg16(p, 0x1F, centre[0]);
      reg16(p, 0x20, centre[1]);
      reg16(p, 0x0D, scroll[0]);
      reg16(p, 0x0E, scroll[1]);
      reg(p, 0x1A, m7sel);
      reg(p, 0x33, setini);
      reg(p, 0x2C, tm);
      reg(p, 0x2D, ts);
      reg(p, 0x30, cgwsel);
      ppu_begin_drawing(p, f[i].pixels.data(), f[i].width * 4, i ? kPpuRenderScalarMode7 : 0);
      f[i].render();
    }
    size_t diffs = 0, first = 0;
    for (size_t k = 0; k < f[0].pixels.size(); k++)
      if (f[0].pixels[k] != f[1].pixels[k] && !diffs++) first = k;
    EXPECT_EQ(diffs, 0u) << "seed " << seed << " M7SEL $" << std::hex << int(m7sel) << " matrix " << m7[0] << " "
                         << m7[1] << " " << m7[2] << " " << m7[3] << std::dec << ": first at row "
                         << first / f[0].width << " index " << first % f[0].width;
  }
}

}  // namespace
