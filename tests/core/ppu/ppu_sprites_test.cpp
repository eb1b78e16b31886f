// Sprite evaluation: sizes, wrap, priority rotation, per-line limits.
#include <gtest/gtest.h>

#include "core/ppu/ppu.h"
#include "tests/core/ppu/ppu_scenes.h"

using namespace ppu_scene;

namespace {

// Sprite tiles at $6000 (OBSEL base 3): tile t is solid of value (t & 15) | 1.
void sprite_tiles(Ppu *p) {
  reg(p, 0x01, 0x03);
  for (int t = 0; t < 256; t++) solid_tile(p, 0x6000 + t * 16, 4, (t & 15) | 1);
  hide_sprites(p);
}

uint16_t obj_at(const Ppu *p, int x) { return p->obj_buf[kPpuLineOrigin + x]; }

void eval(Ppu *p, int line) {
  for (int i = 0; i < kPpuLineBuf; i++) p->obj_buf[i] = 0x0500;
  ppu_evaluate_sprites(p, line);
}

TEST(PpuSprites, DepthWordAndColumns) {
  Frame f;
  sprite_tiles(f.ppu);
  sprite(f.ppu, 0, 511, 10, 2, 5, 2);  // X 511 is -1
  sprite(f.ppu, 1, 40, 10, 2, 1, 0, true);
  eval(f.ppu, 12);
  EXPECT_EQ(obj_at(f.ppu, -1), 0x2480 + 2 * 0x4000 + 5 * 16 + 3);
  EXPECT_EQ(obj_at(f.ppu, 6), 0x2480 + 2 * 0x4000 + 5 * 16 + 3);
  EXPECT_EQ(obj_at(f.ppu, 7), 0x0500);
  // Large (16x16, OBSEL size 0): palette 1 gets the $0200 mark (layer 6).
  EXPECT_EQ(obj_at(f.ppu, 40), 0x2480 + 0x0200 + 1 * 16 + 3);
  EXPECT_EQ(obj_at(f.ppu, 55), 0x2480 + 0x0200 + 1 * 16 + 3) << "right half: tile 3";
  EXPECT_EQ(obj_at(f.ppu, 56), 0x0500);
}

TEST(PpuSprites, SizesAndWrapAtX511) {
  struct Case {
    uint8_t obsel_size;
    bool large;
    int width;
  } cases[] = {
      {0, false, 8}, {0, true, 16}, {2, true, 64}, {5, false, 32}, {6, false, 16}, {6, true, 32}, {7, true, 32},
  };
  for (const Case &c : cases) {
    Frame f;
    sprite_tiles(f.ppu);
    reg(f.ppu, 0x01, static_cast<uint8_t>(0x03 | (c.obsel_size << 5)));
    sprite(f.ppu, 0, 511, 0, 1, 4, 0, c.large);
    eval(f.ppu, c.width - 1);  // last row: square sprites
    EXPECT_NE(obj_at(f.ppu, -1), 0x0500) << int(c.obsel_size) << c.large;
    EXPECT_NE(obj_at(f.ppu, c.width - 2), 0x0500) << int(c.obsel_size) << c.large;
    EXPECT_EQ(obj_at(f.ppu, c.width - 1), 0x0500) << int(c.obsel_size) << c.large;
    eval(f.ppu, c.width);
    EXPECT_EQ(obj_at(f.ppu, 0), 0x0500) << "below the sprite " << int(c.obsel_size) << c.large;
  }
}

TEST(PpuSprites, FlipsPickTilesAndRows) {
  Frame f;
  sprite_tiles(f.ppu);
  // A 16x16 sprite of tiles $40, $41 (top) and $50, $51 (bottom), values 2-5.
  solid_tile(f.ppu, 0x6000 + 0x40 * 16, 4, 2);
  solid_tile(f.ppu, 0x6000 + 0x41 * 16, 4, 3);
  solid_tile(f.ppu, 0x6000 + 0x50 * 16, 4, 4);
  solid_tile(f.ppu, 0x6000 + 0x51 * 16, 4, 5);
  struct Case {
    int flags, line, x;
    int value;
  } cases[] = {
      {0, 0, 0, 2}, {0, 0, 8, 3}, {0, 8, 0, 4}, {0, 15, 15, 5},
      {0x4000, 0, 0, 3}, {0x4000, 0, 15, 2}, {0x8000, 0, 0, 4}, {0xC000, 0, 0, 5},
  };
  for (const Case &c : cases) {
    sprite(f.ppu, 0, 0, 0, 0x40, 4, 0, true, c.flags);
    eval(f.ppu, c.line);
    EXPECT_EQ(obj_at(f.ppu, c.x) & 15, c.value) << "flags " << c.flags << " line " << c.line << " x " << c.x;
  }
}

TEST(PpuSprites, RangeOverAt33Sprites) {
  Frame f;
  sprite_tiles(f.ppu);
  for (int n = 0; n < 33; n++) sprite(f.ppu, n, n * 7, 50, n & 15, 4, 0);
  eval(f.ppu, 50);
  EXPECT_EQ(f.ppu->range_over, 1);
  EXPECT_EQ(f.ppu->time_over, 0);
  EXPECT_NE(obj_at(f.ppu, 31 * 7), 0x0500);
  EXPECT_EQ(obj_at(f.ppu, 32 * 7 + 7), 0x0500) << "the 33rd sprite is not drawn";
}

TEST(PpuSprites, TimeOverKeepsTwoTilesOfTheFirstSprite) {
  Frame f;
  sprite_tiles(f.ppu);
  reg(f.ppu, 0x01, 0x03 | (2 << 5));  // 8 / 64
  for (int n = 0; n < 5; n++) sprite(f.ppu, n, n * 40, 50, 0, 4, 0, true);
  eval(f.ppu, 50);
  EXPECT_EQ(f.ppu->time_over, 1);
  EXPECT_EQ(f.ppu->range_over, 0);
  EXPECT_NE(obj_at(f.ppu, 15), 0x0500) << "sprite 0 keeps its first two tiles";
  EXPECT_EQ(obj_at(f.ppu, 16), 0x0500) << "but not its third";
  EXPECT_NE(obj_at(f.ppu, 4 * 40 + 63), 0x0500) << "sprite 4 is drawn whole";
}

TEST(PpuSprites, NoSpriteLimitsDrawsAll) {
  Frame f;
  sprite_tiles(f.ppu);
  ppu_begin_drawing(f.ppu, f.pixels.data(), f.width * 4, kPpuRenderNoSpriteLimits);
  for (int n = 0; n < 128; n++) sprite(f.ppu, n, n * 2, 50, 1, 4, 0);
  eval(f.ppu, 50);
  EXPECT_EQ(f.ppu->range_over, 0);
  EXPECT_EQ(f.ppu->time_over, 0);
  EXPECT_NE(obj_at(f.ppu, 127 * 2 + 7), 0x0500);
}

TEST(PpuSprites, PriorityRotationStartsAtOamaddl) {
  Frame f;
  sprite_tiles(f.ppu);
  sprite(f.ppu, 9, 100, 50, 2, 4, 0);
  sprite(f.ppu, 10, 100, 50, 4, 4, 0);
  eval(f.ppu, 50);
  EXPECT_EQ(obj_at(f.ppu, 100) & 15, 3) << "no rotation: sprite 9 wins";
  reg(f.ppu, 0x02, 20);
  reg(f.ppu, 0x03, 0x80);
  eval(f.ppu, 50);
  EXPECT_EQ(obj_at(f.ppu, 100) & 15, 5) << "rotation from sprite 10: it wins";
}

// One record evaluated line after line while OAM and the registers change
// under it (straight into OAM, as a state load or a test does): each line
// sees the sprites as they are at that moment.
TEST(PpuSprites, EachLineSeesOamAsItIsNow) {
  Frame f;
  Ppu *p = f.ppu;
  sprite_tiles(p);
  struct Case {
    const char *name;
    void (*change)(Ppu *);
    int line, x;
    bool drawn;
  } cases[] = {
      {"sprite 7 at y 40, x 60", [](Ppu *q) { sprite(q, 7, 60, 40, 1, 4, 0); }, 40, 60, true},
      {"moved down: not on its old line", [](Ppu *q) { sprite(q, 7, 60, 48, 1, 4, 0); }, 40, 60, false},
      {"moved down: on its new line", [](Ppu *) {}, 55, 60, true},
      {"moved across only", [](Ppu *q) { sprite(q, 7, 90, 48, 1, 4, 0); }, 55, 90, true},
      {"large now (16x16)", [](Ppu *q) { sprite(q, 7, 90, 48, 1, 4, 0, true); }, 63, 90, true},
      {"size bit through the high table", [](Ppu *q) { q->oam_hi[1] &= 0x3F; }, 63, 90, false},
      {"OBSEL size 5 (32 small)", [](Ppu *q) { reg(q, 0x01, 0x03 | (5 << 5)); }, 79, 90, true},
      {"object interlace halves the height", [](Ppu *q) { reg(q, 0x33, 0x02); }, 79, 90, false},
      {"object interlace: first half", [](Ppu *) {}, 63, 90, true},
      {"interlace off again", [](Ppu *q) { reg(q, 0x33, 0x00); }, 79, 90, true},
      {"Y written through the OAM port", [](Ppu *q) {
         reg(q, 0x02, 14);
         reg(q, 0x03, 0x00);
         reg(q, 0x04, 20);
         reg(q, 0x04, 120);
       }, 125, 20, true},
  };
  for (const Case &c : cases) {
    c.change(p);
    eval(p, c.line);
    EXPECT_EQ(obj_at(p, c.x) != 0x0500, c.drawn) << c.name;
  }
}

TEST(PpuSprites, TrackingMarksMovingSprites) {
  Frame f;
  sprite_tiles(f.ppu);
  sprite(f.ppu, 3, 100, 50, 1, 4, 0);
  ppu_update_sprite_tracking(f.ppu, 0);
  EXPECT_EQ(f.ppu->countdown[3], 0);
  EXPECT_TRUE(f.ppu->seen[0] & 8);
  ppu_update_sprite_tracking(f.ppu, 5);  // same frame: only the line
  sprite(f.ppu, 3, 104, 50, 1, 4, 0);
  ppu_update_sprite_tracking(f.ppu, 0);
  EXPECT_EQ(f.ppu->countdown[3], 4);
  ppu_update_sprite_tracking(f.ppu, 5);
  ppu_update_sprite_tracking(f.ppu, 0);
  EXPECT_EQ(f.ppu->countdown[3], 3) << "still: counts down";
  sprite(f.ppu, 3, 104, 50, 2, 4, 0);  // key changed
  ppu_update_sprite_tracking(f.ppu, 5);
  ppu_update_sprite_tracking(f.ppu, 0);
  EXPECT_EQ(f.ppu->countdown[3], 0);
}

}  // namespace
