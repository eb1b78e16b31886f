// Sprite evaluation: sizes, wrap, priority rotation, per-line limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/ppu/ppu.h"
#include "core/snes/state_stream.h"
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
    int width, height;
  } cases[] = {
      {0, false, 8, 8},   {0, true, 16, 16},  {2, true, 64, 64},  {5, false, 32, 32},
      {6, false, 16, 32}, {6, true, 32, 64},  {7, false, 16, 32}, {7, true, 32, 32},
  };
  for (const Case &c : cases) {
    Frame f;
    sprite_tiles(f.ppu);
    reg(f.ppu, 0x01, static_cast<uint8_t>(0x03 | (c.obsel_size << 5)));
    sprite(f.ppu, 0, 511, 0, 1, 4, 0, c.large);
    eval(f.ppu, c.height - 1);  // the last row
    EXPECT_NE(obj_at(f.ppu, -1), 0x0500) << int(c.obsel_size) << c.large;
    EXPECT_NE(obj_at(f.ppu, c.width - 2), 0x0500) << int(c.obsel_size) << c.large;
    EXPECT_EQ(obj_at(f.ppu, c.width - 1), 0x0500) << int(c.obsel_size) << c.large;
    eval(f.ppu, c.height);
    EXPECT_EQ(obj_at(f.ppu, 0), 0x0500) << "below the sprite " << int(c.obsel_size) << c.large;
  }
  // Each 8x8 cell (cx, cy) of a sprite of tile n shows tile
  // (n & $F0 | (n + cx) & 15) + 16 cy: the columns wrap inside the row of 16
  // tiles and each row of cells takes the next row of tiles, over the whole
  // rectangle (as the sprite-size program's picture, checked against the
  // accuracy reference, has it for sizes 6 and 7). One pass makes each tile
  // show its row, the other its column.
  const int base = 0x0E;
  for (const Case &c : cases)
    for (bool rows : {true, false}) {
      Frame f;
      reg(f.ppu, 0x01, static_cast<uint8_t>(0x03 | (c.obsel_size << 5)));
      for (int t = 0; t < 256; t++)
        solid_tile(f.ppu, 0x6000 + t * 16, 4, rows ? 1 + (t >> 4) % 15 : std::min(15, 1 + (((t & 15) + 2) & 15)));
      hide_sprites(f.ppu);  // (their tall small sizes wrap into lines 0-15)
      sprite(f.ppu, 0, 0, 100, base, 4, 0, c.large);
      for (int cy = 0; cy < c.height / 8; cy++) {
        eval(f.ppu, 100 + cy * 8 + 3);
        for (int cx = 0; cx < c.width / 8; cx++) {
          const int tile = ((base & 0xF0) | ((base + cx) & 15)) + 16 * cy;
          const int want = rows ? 1 + (tile >> 4) % 15 : 1 + (((tile & 15) + 2) & 15);
          EXPECT_EQ(obj_at(f.ppu, cx * 8 + 3) & 15, want)
              << "size " << int(c.obsel_size) << (c.large ? " large" : " small") << " cell " << cx << "," << cy
              << (rows ? ": tile row" : ": tile column");
        }
      }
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
// under it (straight into OAM and counted, as a state load does, or through
// the port): each line sees the sprites as they are at that moment.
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
      {"size bit through the high table", [](Ppu *q) { q->oam_hi[1] &= 0x3F, ppu_oam_poked(q); }, 63, 90, false},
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

// Every way OAM changes in a running machine is seen by the next line: the
// port (low and high table), DMA through it, a state load, and the whole
// record put back as run-ahead does. Each step moves sprite 7 and looks at
// one line.
Ppu *g_other, *g_kept;
std::vector<uint8_t> g_image;
void oam_port(Ppu *q, int word, bool high, std::initializer_list<uint8_t> bytes) {
  reg(q, 0x02, static_cast<uint8_t>(word));
  reg(q, 0x03, high ? 0x01 : 0x00);
  for (uint8_t b : bytes) reg(q, 0x04, b);
}
void oam_dma(Ppu *q, int word, bool high, std::vector<uint8_t> bytes) {
  reg(q, 0x02, static_cast<uint8_t>(word));
  reg(q, 0x03, high ? 0x01 : 0x00);
  static const uint8_t kPorts[4] = {0x04, 0x04, 0x04, 0x04};
  ppu_dma_port_block(q, kPorts, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(PpuSprites, EveryPathThatChangesOamIsSeenOnTheNextLine) {
  Frame f, other;
  Ppu *p = f.ppu;
  g_other = other.ppu;
  sprite_tiles(p);
  sprite_tiles(g_other);
  sprite(g_other, 7, 60, 40, 1, 4, 0);
  g_image.assign(70000, 0);
  MemStateStream m;
  mem_state_stream_init_save(&m, g_image.data(), g_image.size());
  ppu_serialize(g_other, &m.base);
  ASSERT_FALSE(m.overflow);
  g_image.resize(m.pos);
  g_kept = ppu_new();
  struct Step {
    const char *name;
    void (*change)(Ppu *);
    int line, x;
    bool drawn;
  } steps[] = {
      {"placed at y 40", [](Ppu *q) { sprite(q, 7, 60, 40, 1, 4, 0); }, 43, 60, true},
      {"Y through the port", [](Ppu *q) { oam_port(q, 14, false, {60, 100}); }, 43, 60, false},
      {"Y through the port: its new line", [](Ppu *) {}, 103, 60, true},
      {"X bit 8 through the port's high table", [](Ppu *q) { oam_port(q, 0, true, {0x00, 0x40}); }, 103, 60, false},
      {"X bit 8 cleared by DMA", [](Ppu *q) { oam_dma(q, 0, true, {0x00, 0x00}); }, 103, 60, true},
      {"Y by DMA", [](Ppu *q) { oam_dma(q, 14, false, {60, 150}); }, 153, 60, true},
      {"Y by DMA: not on its old line", [](Ppu *) {}, 103, 60, false},
      {"a state load puts it back at y 40", [](Ppu *q) {
         MemStateStream l;
         mem_state_stream_init_load(&l, g_image.data(), g_image.size());
         l.base.loading = true;
         ppu_serialize(q, &l.base);
       }, 43, 60, true},
      {"kept whole, then moved through the port", [](Ppu *q) {
         std::memcpy(g_kept, q, sizeof(Ppu));
         oam_port(q, 14, false, {60, 200});
       }, 203, 60, true},
      {"the kept record put back whole", [](Ppu *q) { std::memcpy(q, g_kept, sizeof(Ppu)); }, 43, 60, true},
      {"and moved through the port again", [](Ppu *q) { oam_port(q, 14, false, {60, 200}); }, 43, 60, false},
  };
  for (const Step &st : steps) {
    st.change(p);
    eval(p, st.line);
    EXPECT_EQ(obj_at(p, st.x) != 0x0500, st.drawn) << st.name;
  }
  std::free(g_kept);
}

// Sprites stacked on one spot with the same attributes: each draws what the
// one before it drew, and only its tiles count. The twin rig stacks sprites
// whose tile numbers alternate between two tiles of the same pixels, so none
// is the same as the one drawn before it; buffers, flags and results must
// agree.
TEST(PpuSprites, StackedSpritesDrawAsEachOneWould) {
  struct Case {
    const char *name;
    int count;
    uint8_t obsel_size;
    bool large;
    int x;
    int odd_one;  // index of a sprite with its own palette and Y (-1: none)
    int odd_pal;  // its palette; its Y is 2 less
    bool no_limits;
    bool range_over, time_over;
  } cases[] = {
      {"40 small sprites: range-over", 40, 0, false, 30, -1, 0, false, true, false},
      {"40 of 16x16: time-over", 40, 0, true, 30, -1, 0, false, true, true},
      {"64x64: time-over inside the fifth", 10, 2, true, 100, -1, 0, false, false, true},
      {"at the left edge", 40, 0, true, 508, -1, 0, false, true, true},
      {"another palette drawn last", 12, 0, true, 30, 0, 6, false, false, false},
      {"another row drawn last", 20, 0, false, 30, 0, 5, false, false, false},
      {"no sprite limits", 128, 5, true, 200, 0, 6, true, false, false},
  };
  for (const Case &c : cases) {
    Frame same, twin;
    bool result[2];
    Ppu *rigs[2] = {same.ppu, twin.ppu};
    for (int k = 0; k < 2; k++) {
      Ppu *p = rigs[k];
      sprite_tiles(p);  // tiles t and t + 16 hold the same pixels
      if (c.odd_one >= 0 && !c.large)  // row 4 of tiles 1 and 17 transparent: only the odd one shows
        for (int t : {1, 17}) p->vram[0x6000 + t * 16 + 4] = p->vram[0x6000 + t * 16 + 12] = 0;
      reg(p, 0x01, static_cast<uint8_t>(0x03 | (c.obsel_size << 5)));
      if (c.no_limits) ppu_begin_drawing(p, nullptr, 0, kPpuRenderNoSpriteLimits);
      for (int n = 0; n < c.count; n++)
        sprite(p, n, c.x, n == c.odd_one ? 38 : 40, k == 1 && (n & 1) ? 17 : 1, n == c.odd_one ? c.odd_pal : 4, 2, c.large);
      for (uint16_t &w : p->obj_buf) w = 0x0500;
      result[k] = ppu_evaluate_sprites(p, 44);
    }
    EXPECT_TRUE(result[0] && result[1]) << c.name;
    EXPECT_EQ(same.ppu->range_over, c.range_over) << c.name;
    EXPECT_EQ(twin.ppu->range_over, c.range_over) << c.name;
    EXPECT_EQ(same.ppu->time_over, c.time_over) << c.name;
    EXPECT_EQ(twin.ppu->time_over, c.time_over) << c.name;
    EXPECT_EQ(std::memcmp(same.ppu->obj_buf, twin.ppu->obj_buf, sizeof same.ppu->obj_buf), 0) << c.name;
    uint16_t w = obj_at(same.ppu, c.x < 256 ? c.x + 2 : c.x - 510);
    EXPECT_NE(w, 0x0500) << c.name << ": drawn";
    EXPECT_EQ(((w & 0xFF) >> 4) & 7, c.odd_one == 0 ? c.odd_pal : 4) << c.name << ": palette";
  }
}

// Sprites drawn tile range by tile range from the per-sprite records against
// the tile-by-tile rule straight from OAM, on random OAM (X over the whole
// 512-column range, so sprites wrap and leave at either edge; runs of
// sprites stacked alike), every size selection, both name tables, flips,
// priority rotation, object interlace, side columns and the limits on or
// off: every line's buffer words, written range, flags and result agree.
TEST(PpuSprites, TileRangesMatchTheTileRule) {
  for (uint32_t seed = 1; seed <= 40; seed++) {
    Rng rng{seed * 2654435761u + 99};
    int side = rng.below(3) * 13;
    bool no_limits = rng.below(4) == 0;
    uint8_t obsel = static_cast<uint8_t>(rng.next()), setini = static_cast<uint8_t>(rng.below(3) == 0 ? 0x02 : 0);
    uint8_t oamaddl = static_cast<uint8_t>(rng.next()), oamaddh = static_cast<uint8_t>(rng.below(2) ? 0x80 : 0);
    Frame f[2] = {Frame(side), Frame(side)};
    for (int i = 0; i < 2; i++) {
      Ppu *p = f[i].ppu;
      Rng scene{seed};
      for (uint16_t &w : p->vram) w = static_cast<uint16_t>(scene.below(4) ? scene.next() : 0);
      for (int n = 0; n < 128; n++) {
        if (n > 0 && scene.below(6) == 0) {  // the one before again
          p->oam[n * 2] = p->oam[n * 2 - 2];
          p->oam[n * 2 + 1] = p->oam[n * 2 - 1];
          continue;
        }
        p->oam[n * 2] = static_cast<uint16_t>((scene.next() & 0xFF) | (scene.below(240) << 8));
        p->oam[n * 2 + 1] = static_cast<uint16_t>(scene.next());
      }
      for (uint8_t &b : p->oam_hi) b = static_cast<uint8_t>(scene.next());
      ppu_oam_poked(p);
      if (side) ppu_set_extra_columns(p, side);
      reg(p, 0x01, obsel);
      reg(p, 0x33, setini);
      reg(p, 0x02, oamaddl);
      reg(p, 0x03, oamaddh);
      ppu_begin_drawing(p, nullptr, 0, (i ? kPpuRenderPlainSprites : 0) | (no_limits ? kPpuRenderNoSpriteLimits : 0));
    }
    for (int line = 0; line < 240; line++) {
      bool result[2];
      for (int i = 0; i < 2; i++) {
        Ppu *p = f[i].ppu;
        p->interlace_field = static_cast<uint8_t>(line & 1);
        p->time_over = p->range_over = 0;
        for (uint16_t &w : p->obj_buf) w = 0x0500;
        result[i] = ppu_evaluate_sprites(p, line);
      }
      const Ppu *a = f[0].ppu, *b = f[1].ppu;
      ASSERT_EQ(result[0], result[1]) << "seed " << seed << " line " << line;
      ASSERT_EQ(a->time_over, b->time_over) << "seed " << seed << " line " << line;
      ASSERT_EQ(a->range_over, b->range_over) << "seed " << seed << " line " << line;
      ASSERT_EQ(a->obj_first, b->obj_first) << "seed " << seed << " line " << line;
      ASSERT_EQ(a->obj_last, b->obj_last) << "seed " << seed << " line " << line;
      ASSERT_EQ(std::memcmp(a->obj_buf, b->obj_buf, sizeof a->obj_buf), 0) << "seed " << seed << " line " << line;
    }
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

// Once every sprite has stood still for a while a frame's tracking update
// finds nothing to do; any change after that, whichever way it comes, must
// still be seen by the next frame's update.
TEST(PpuSprites, TrackingSeesEachChangeAfterStillFrames) {
  struct Case {
    const char *name;
    void (*change)(Ppu *);
    int n;  // sprite looked at
    int last_x;
    int countdown;
  } cases[] = {
      {"nothing changed", [](Ppu *) {}, 3, 100, 0},
      {"moved straight in OAM", [](Ppu *q) { sprite(q, 3, 104, 50, 1, 4, 0); }, 3, 104, 4},
      {"moved through the OAM port", [](Ppu *q) {
         reg(q, 0x02, 6);  // sprite 3's first word
         reg(q, 0x03, 0x00);
         reg(q, 0x04, 110);
         reg(q, 0x04, 50);
       }, 3, 110, 4},
      {"X bit 8 in the high table", [](Ppu *q) { q->oam_hi[0] |= 0x40, ppu_oam_poked(q); }, 3, 356 - 512, 0},
      {"extra columns: X 300 no longer wraps", [](Ppu *q) { ppu_set_extra_columns(q, 64); }, 5, 300, 0},
      {"tracking imported", [](Ppu *q) {
         uint8_t block[kPpuExtraBlockSize];
         ppu_export_extra(q, block);
         block[6 + 3 * 2] = 98;  // last X of sprite 3
         ppu_import_extra(q, block);
       }, 3, 100, 4},
      {"tracking reset", [](Ppu *q) { ppu_reset_sprite_tracking(q); }, 3, 100, 0},
  };
  for (const Case &c : cases) {
    Frame f;
    sprite_tiles(f.ppu);
    sprite(f.ppu, 3, 100, 50, 1, 4, 0);
    sprite(f.ppu, 5, 300, 60, 1, 4, 0);
    for (int frame = 0; frame < 8; frame++) {
      ppu_update_sprite_tracking(f.ppu, 0);
      ppu_update_sprite_tracking(f.ppu, 100);
    }
    c.change(f.ppu);
    ppu_update_sprite_tracking(f.ppu, 0);
    EXPECT_EQ(f.ppu->last_x[c.n], c.last_x) << c.name;
    EXPECT_EQ(f.ppu->countdown[c.n], c.countdown) << c.name;
    EXPECT_TRUE(f.ppu->seen[c.n >> 3] & (1 << (c.n & 7))) << c.name;
  }
}

}  // namespace
