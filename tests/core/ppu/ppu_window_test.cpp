// Window logic against the documented rules, column by column in both
// renderers: each window covers left..right inclusive (nothing when left is
// beyond right), inverted or not, and two enabled windows combine by
// OR, AND, XOR or XNOR (WBGLOG for the backgrounds, WOBJLOG for the colour
// window). Mode 7 with the screen over the far edge of its 128 x 128 tile
// map wraps to the other side.
#include <gtest/gtest.h>

#include <string>

#include "core/ppu/ppu.h"
#include "tests/core/ppu/ppu_scenes.h"

using namespace ppu_scene;

namespace {

const uint32_t kBackdrop = out_pixel(0, 0, 31);
const uint32_t kRed = out_pixel(31, 0, 0);
const uint32_t kGreen = out_pixel(0, 31, 0);

// Mode 1: BG1 red and BG2 green over the whole picture, backdrop blue.
void solid_layers(Ppu *p) {
  reg(p, 0x05, 0x01);
  reg(p, 0x07, 0x40);  // BG1 map at $4000
  reg(p, 0x08, 0x44);  // BG2 map at $4400
  reg(p, 0x0B, 0x11);  // BG1/BG2 tiles at $1000
  solid_tile(p, 0x1000 + 16, 4, 1);
  for (int i = 0; i < 32 * 32; i++) {
    p->vram[0x4000 + i] = 0x0001;
    p->vram[0x4400 + i] = 0x0401;
  }
  p->cgram[0] = rgb(0, 0, 31);
  p->cgram[1] = rgb(31, 0, 0);
  p->cgram[17] = rgb(0, 31, 0);
  hide_sprites(p);
  reg(p, 0x00, 0x0F);
}

struct Win {
  int left, right;
};

// The documented rule, written out on its own.
bool in_window(int x, Win w) { return x >= w.left && x <= w.right; }
bool inside(int x, bool en1, bool inv1, Win w1, bool en2, bool inv2, Win w2, int logic) {
  bool a = in_window(x, w1) != inv1, b = in_window(x, w2) != inv2;
  if (en1 && en2) {
    switch (logic) {
      case 0: return a || b;
      case 1: return a && b;
      case 2: return a != b;
      default: return a == b;
    }
  }
  if (en1) return a;
  if (en2) return b;
  return false;
}

struct WinPair {
  const char *name;
  Win w1, w2;
};
const WinPair kPairs[] = {
    {"overlapping", {40, 100}, {80, 160}},
    {"apart", {10, 20}, {200, 255}},
    {"one column each, the same", {50, 50}, {50, 50}},
    {"one column and a wide one", {0, 0}, {0, 127}},
    {"window 1 empty (left beyond right)", {100, 99}, {30, 60}},
    {"touching", {0, 99}, {100, 255}},
};

const char *const kLogicName[4] = {"OR", "AND", "XOR", "XNOR"};

// The window layer under test: BG1 (W12SEL low nibble, WBGLOG bits 0-1),
// BG2 (W12SEL high nibble, WBGLOG bits 2-3) or the sprites (WOBJSEL low
// nibble, WOBJLOG bits 0-1) masked on the main screen, or the colour window
// (WOBJSEL high nibble, WOBJLOG bits 2-3) clipping the main screen to black
// inside it.
enum Target { kBg1, kBg2, kObj, kColour };

const uint32_t kSpriteYellow = out_pixel(31, 31, 0);

// Four 64 x 64 sprites side by side over lines 1-64, every pixel colour 3
// of sprite palette 0.
void sprite_row(Ppu *p) {
  reg(p, 0x01, 0x40);  // 8/64 sprites, tiles at word 0
  for (int t = 0; t < 256; t++)
    for (int row = 0; row < 8; row++) {
      p->vram[t * 16 + row] = 0xFFFF;
      p->vram[t * 16 + 8 + row] = 0x0000;
    }
  p->cgram[128 + 3] = rgb(31, 31, 0);
  for (int n = 0; n < 4; n++) sprite(p, n, n * 64, 0, n * 8, 0, 3, true);
}

std::string check_line(Target target, const WinPair &pair, int sel, int logic, bool layered) {
  Frame f;
  f.set_layered(layered);
  Ppu *p = f.ppu;
  solid_layers(p);
  reg(p, 0x26, (uint8_t)pair.w1.left);
  reg(p, 0x27, (uint8_t)pair.w1.right);
  reg(p, 0x28, (uint8_t)pair.w2.left);
  reg(p, 0x29, (uint8_t)pair.w2.right);
  uint32_t shown = 0;
  switch (target) {
    case kBg1:
      reg(p, 0x2C, 0x01);
      reg(p, 0x2E, 0x01);
      reg(p, 0x23, (uint8_t)sel);
      reg(p, 0x2A, (uint8_t)logic);
      shown = kRed;
      break;
    case kBg2:
      reg(p, 0x2C, 0x02);
      reg(p, 0x2E, 0x02);
      reg(p, 0x23, (uint8_t)(sel << 4));
      reg(p, 0x2A, (uint8_t)(logic << 2));
      shown = kGreen;
      break;
    case kObj:
      sprite_row(p);
      reg(p, 0x2C, 0x10);
      reg(p, 0x2E, 0x10);
      reg(p, 0x25, (uint8_t)sel);
      reg(p, 0x2B, (uint8_t)logic);
      shown = kSpriteYellow;
      break;
    case kColour:
      reg(p, 0x2C, 0x01);
      reg(p, 0x25, (uint8_t)(sel << 4));
      reg(p, 0x2B, (uint8_t)(logic << 2));
      reg(p, 0x30, 0x80);  // main screen black inside the colour window
      shown = kRed;
      break;
  }
  f.render();
  bool en1 = sel & 2, inv1 = sel & 1, en2 = sel & 8, inv2 = sel & 4;
  for (int line : {1, target == kObj ? 64 : 100}) {
    for (int x = 0; x < 256; x++) {
      bool in = inside(x, en1, inv1, pair.w1, en2, inv2, pair.w2, logic);
      uint32_t want = in ? (target == kColour ? 0u : kBackdrop) : shown;
      if (f.at(x, line) != want) {
        char b[160];
        snprintf(b, sizeof b, "column %d line %d: %06X, want %06X (%s)", x, line, f.at(x, line), want,
                 in ? "inside" : "outside");
        return b;
      }
    }
  }
  return "";
}

}  // namespace

TEST(PpuWindow, EveryLogicWithBothWindowsInvertedOrNot) {
  const char *const kTargetName[4] = {"BG1", "BG2", "sprites", "colour window"};
  for (Target target : {kBg1, kBg2, kObj, kColour}) {
    for (const WinPair &pair : kPairs) {
      for (int logic = 0; logic < 4; logic++) {
        for (int inv = 0; inv < 4; inv++) {
          int sel = 0x0A | (inv & 1) | ((inv & 2) << 1);
          for (bool layered : {true, false}) {
            std::string why = check_line(target, pair, sel, logic, layered);
            if (!why.empty())
              ADD_FAILURE() << kTargetName[target] << ", " << pair.name << ", " << kLogicName[logic]
                            << (inv & 1 ? ", window 1 inverted" : "") << (inv & 2 ? ", window 2 inverted" : "")
                            << (layered ? ", layered" : ", per-pixel") << ": " << why;
          }
        }
      }
    }
  }
}

TEST(PpuWindow, OneWindowAloneIgnoresTheLogic) {
  struct Case {
    const char *name;
    int sel;
  } cases[] = {
      {"window 1", 0x02}, {"window 1 inverted", 0x03}, {"window 2", 0x08}, {"window 2 inverted", 0x0C},
      {"neither enabled", 0x00}, {"neither enabled, both inverted", 0x05},
  };
  for (const Case &c : cases)
    for (const WinPair &pair : kPairs)
      for (int logic = 0; logic < 4; logic++)
        for (bool layered : {true, false}) {
          std::string why = check_line(kBg1, pair, c.sel, logic, layered);
          if (!why.empty())
            ADD_FAILURE() << c.name << ", " << pair.name << ", " << kLogicName[logic]
                          << (layered ? ", layered" : ", per-pixel") << ": " << why;
        }
}

namespace {

// Mode 7 map: cell (row, column) shows tile 1 + (column >= 64) + 2 x (row >=
// 64), each tile one solid colour, so that a map wrapping at 64 cells
// instead of 128 shows the wrong quadrant.
const uint32_t kQuadrant[4] = {out_pixel(31, 31, 31), out_pixel(31, 0, 0), out_pixel(0, 31, 0),
                               out_pixel(0, 0, 31)};

void quadrant_map(Ppu *p) {
  for (int r = 0; r < 128; r++)
    for (int c = 0; c < 128; c++) {
      uint16_t &w = p->vram[r * 128 + c];
      w = static_cast<uint16_t>((w & 0xFF00) | (1 + (c >= 64) + 2 * (r >= 64)));
    }
  for (int t = 0; t < 5; t++)
    for (int i = 0; i < 64; i++) {
      uint16_t &w = p->vram[t * 64 + i];
      w = static_cast<uint16_t>((w & 0x00FF) | (t << 8));
    }
  p->cgram[0] = rgb(0, 8, 0);
  p->cgram[1] = rgb(31, 31, 31);
  p->cgram[2] = rgb(31, 0, 0);
  p->cgram[3] = rgb(0, 31, 0);
  p->cgram[4] = rgb(0, 0, 31);
  hide_sprites(p);
  reg(p, 0x05, 0x07);
  reg(p, 0x2C, 0x01);
  reg(p, 0x00, 0x0F);
}

}  // namespace

TEST(PpuMode7Wrap, TheScreenOverTheFarEdgeOfTheMapWrapsAt128Tiles) {
  struct Case {
    const char *name;
    int16_t a, d;        // scale (1.0 = $100)
    uint16_t hofs, vofs;  // 13-bit scroll, scaled with the picture
    int x, line;
    int quadrant;  // row >= 64 ? 2 : 0, plus column >= 64
  } cases[] = {
      {"column 127 at the left", 0x100, 0x100, 1008, 0, 15, 1, 1},
      {"column 0 after it", 0x100, 0x100, 1008, 0, 16, 1, 0},
      {"column 63 | 64", 0x100, 0x100, 504, 0, 7, 1, 0},
      {"column 64", 0x100, 0x100, 504, 0, 8, 1, 1},
      {"row 127 at the top", 0x100, 0x100, 0, 1016, 0, 7, 2},
      {"row 0 below it", 0x100, 0x100, 0, 1016, 0, 8, 0},
      {"row and column 127", 0x100, 0x100, 1008, 1016, 0, 1, 3},
      {"negative scroll: column -1 is 127", 0x100, 0x100, 0x1FF8, 0, 0, 1, 1},
      {"negative scroll: then column 0", 0x100, 0x100, 0x1FF8, 0, 8, 1, 0},
      {"zoomed out 4x: column 127", 0x400, 0x100, 192, 0, 63, 1, 1},
      {"zoomed out 4x: past 1024 to column 0", 0x400, 0x100, 192, 0, 64, 1, 0},
      {"zoomed out 4x: past 1536 to column 64", 0x400, 0x100, 192, 0, 192, 1, 1},
  };
  for (const Case &c : cases) {
    for (bool layered : {true, false}) {
      Frame f;
      f.set_layered(layered);
      quadrant_map(f.ppu);
      reg16(f.ppu, 0x1B, static_cast<uint16_t>(c.a));
      reg16(f.ppu, 0x1C, 0);
      reg16(f.ppu, 0x1D, 0);
      reg16(f.ppu, 0x1E, static_cast<uint16_t>(c.d));
      reg(f.ppu, 0x1A, 0x00);  // wrap
      reg16(f.ppu, 0x0D, c.hofs);
      reg16(f.ppu, 0x0E, c.vofs);
      f.render();
      EXPECT_EQ(f.at(c.x, c.line), kQuadrant[c.quadrant])
          << c.name << (layered ? ", layered flag" : ", per-pixel") << " at column " << c.x << " line " << c.line;
    }
  }
}

// The memo of window spans against the plain split, over a walk of window
// register writes (each window register often left alone, an edge often
// moved and put back) and ranges with and without side columns, asking for
// every window layer after each write.
TEST(PpuWindow, ReusedSpansMatchThePlainSplit) {
  Frame f;
  Ppu *p = f.ppu;
  Rng rng{0x5EED1234u};
  const uint8_t kRegs[] = {0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B};
  const uint8_t kEdges[] = {0, 1, 8, 100, 200, 254, 255};
  for (int step = 0; step < 4000; step++) {
    uint8_t reg_no = kRegs[rng.below(9)];
    uint8_t v = reg_no >= 0x26 && reg_no <= 0x29 && rng.below(2) ? kEdges[rng.below(7)] : static_cast<uint8_t>(rng.next());
    reg(p, reg_no, v);
    for (int wl = 0; wl < 6; wl++) {
      int side = rng.below(3) * 40;
      bool move = rng.below(2);
      int a = move ? -side : 0, b = move ? 256 + side : 256;
      PpuSpan want[6] = {}, got[6] = {};
      int n = ppu_window_spans(p, wl, a, b, move, want);
      ASSERT_EQ(ppu_window_spans_reused(p, wl, a, b, move, got), n) << "step " << step << " layer " << wl;
      for (int i = 0; i < n; i++) {
        ASSERT_EQ(got[i].begin, want[i].begin) << "step " << step << " layer " << wl << " span " << i;
        ASSERT_EQ(got[i].end, want[i].end) << "step " << step << " layer " << wl << " span " << i;
        ASSERT_EQ(got[i].inside, want[i].inside) << "step " << step << " layer " << wl << " span " << i;
      }
    }
  }
}
