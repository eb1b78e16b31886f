// Register writes inside a line: each journalled write keeps the master
// cycle it landed on, and the replay gives the line being drawn the new
// value from the column the beam had reached; a write in the horizontal
// blank reaches only the lines after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/ppu/ppu.h"
#include "core/snes/snes.h"
#include "tests/core/ppu/ppu_machine.h"
#include "tests/core/ppu/ppu_scenes.h"

using namespace ppu_scene;

namespace {

// A machine record holding the PPU, so the PPU is the journalled one.
struct Machine : PpuMachine {
  void write_at(int line, int hpos, uint8_t reg, uint8_t value) {
    snes->vpos = static_cast<uint16_t>(line);
    snes->hpos = static_cast<uint16_t>(hpos);
    ppu_write(ppu, reg, value);
  }
  // The frame as the render hook draws it: snapshot, then every line after
  // the writes of the lines above it.
  void draw() {
    ppu_journal_snapshot();
    ppu_journal_start_replay(ppu);
    ppu_run_line(ppu, 0);
    for (int l = 1; l <= 224; l++) {
      ppu_journal_replay_to(ppu, l - 1);
      ppu_run_line(ppu, l);
    }
    ppu_journal_finish_replay(ppu);
  }
};

struct Renderer {
  const char *name;
  uint32_t flags;
};
const Renderer kRenderers[] = {{"per-pixel", 0}, {"layered", kPpuRenderLayered}};

// The same backdrop write (CGRAM entry 0, red to blue) on line 100 at
// several places: before the first pixel, early in the visible part, late in
// it, and in the blank after it. Column x leaves the chip at master cycle
// 32 + 4x of the line, as our H-IRQ programs measured on the accuracy
// reference (a write stamped where its instruction starts).
TEST(PpuLineWrites, CgramWriteReachesTheColumnsAfterTheBeam) {
  struct Case {
    const char *where;
    int hpos;
    int column;  // first column of line 100 showing the new colour; 256: none
  } cases[] = {
      {"early visible", 200, 42},
      {"late visible", 900, 217},
      {"the column's own cycle", 32 + 4 * 100, 100},
      {"a cycle after it", 33 + 4 * 100, 101},
      {"the last cycle before the blank", 1023, 248},
      {"horizontal blank", 1200, 256},
      {"where the blank begins", 1024, 256},
      {"the line's first cycle", 0, 0},
      {"the first pixel's cycle", 32, 0},
  };
  const uint32_t red = out_pixel(31, 0, 0), blue = out_pixel(0, 0, 31);
  for (const Renderer &r : kRenderers) {
    for (const Case &c : cases) {
      Machine m;
      std::vector<uint32_t> fb(256 * 224);
      ppu_begin_drawing(m.ppu, fb.data(), 256 * 4, r.flags);
      hide_sprites(m.ppu);
      reg(m.ppu, 0x00, 0x0F);
      m.ppu->cgram[0] = rgb(31, 0, 0);
      ppu_journal_begin(m.ppu);
      uint16_t b = rgb(0, 0, 31);
      m.write_at(100, c.hpos, 0x21, 0x00);
      m.write_at(100, c.hpos, 0x22, static_cast<uint8_t>(b));
      m.write_at(100, c.hpos, 0x22, static_cast<uint8_t>(b >> 8));
      m.draw();
      auto at = [&](int x, int line) { return fb[(line - 1) * 256 + x]; };
      int wrong = 0;
      for (int x = 0; x < 256 && wrong < 3; x++) {
        uint32_t want = x < c.column ? red : blue;
        if (at(x, 99) != red) wrong++, ADD_FAILURE() << r.name << ", " << c.where << ": line 99 column " << x;
        if (at(x, 100) != want) wrong++, ADD_FAILURE() << r.name << ", " << c.where << ": line 100 column " << x;
        if (at(x, 101) != blue) wrong++, ADD_FAILURE() << r.name << ", " << c.where << ": line 101 column " << x;
      }
    }
  }
}

// Several writes inside one line, to different registers: the line shows
// each from its own column on (BG1 scroll moves a striped layer, the fixed
// colour changes what colour math adds), and the next line shows them all.
TEST(PpuLineWrites, WritesOfOneLineTakeEffectInTheirOrder) {
  for (const Renderer &r : kRenderers) {
    Machine m;
    std::vector<uint32_t> fb(256 * 224);
    ppu_begin_drawing(m.ppu, fb.data(), 256 * 4, r.flags);
    hide_sprites(m.ppu);
    reg(m.ppu, 0x00, 0x0F);
    reg(m.ppu, 0x30, 0x00);  // colour math everywhere, fixed colour operand
    reg(m.ppu, 0x31, 0x20);  // add on the backdrop
    m.ppu->cgram[0] = rgb(0, 0, 0);
    ppu_journal_begin(m.ppu);
    m.write_at(50, 242, 0x32, 0x20 | 10);  // red 10 from column 53
    m.write_at(50, 642, 0x32, 0x40 | 20);  // green 20 from column 153
    m.write_at(50, 1150, 0x32, 0x80 | 5);  // blue 5: the blank, line 51 on
    m.draw();
    auto at = [&](int x, int line) { return fb[(line - 1) * 256 + x]; };
    EXPECT_EQ(at(52, 50), out_pixel(0, 0, 0)) << r.name;
    EXPECT_EQ(at(53, 50), out_pixel(10, 0, 0)) << r.name;
    EXPECT_EQ(at(152, 50), out_pixel(10, 0, 0)) << r.name;
    EXPECT_EQ(at(153, 50), out_pixel(10, 20, 0)) << r.name;
    EXPECT_EQ(at(255, 50), out_pixel(10, 20, 0)) << r.name;
    EXPECT_EQ(at(0, 51), out_pixel(10, 20, 5)) << r.name;
    EXPECT_EQ(at(0, 49), out_pixel(0, 0, 0)) << r.name;
  }
}

// Many colour changes in one line (one every fourth column; the first,
// before the first pixel, holds for the whole line): the next 31 land at
// their own columns, the rest together at the 32nd's; writes that change no
// colour on their own (the address, a colour's first byte) are not counted.
// The next line shows the last colour.
TEST(PpuLineWrites, ALineOfManyWritesStaysBounded) {
  auto colour = [](int i) { return rgb(i & 31, (i >> 5) * 31, 10); };
  for (const Renderer &r : kRenderers) {
    Machine m;
    std::vector<uint32_t> fb(256 * 224);
    ppu_begin_drawing(m.ppu, fb.data(), 256 * 4, r.flags);
    hide_sprites(m.ppu);
    reg(m.ppu, 0x00, 0x0F);
    m.ppu->cgram[0] = rgb(0, 0, 31);
    ppu_journal_begin(m.ppu);
    for (int i = 0; i < 63; i++) {  // the last at cycle 1021, column 248
      uint16_t c = colour(i);
      m.write_at(100, 29 + 16 * i, 0x21, 0x00);
      m.write_at(100, 29 + 16 * i, 0x22, static_cast<uint8_t>(c));
      m.write_at(100, 29 + 16 * i, 0x22, static_cast<uint8_t>(c >> 8));
    }
    m.draw();
    auto at = [&](int x, int line) { return fb[(line - 1) * 256 + x]; };
    int wrong = 0;
    for (int x = 0; x < 256 && wrong < 3; x++) {
      int i = x < 4 * 32 ? x / 4 : 62;
      uint16_t c = colour(i);
      if (at(x, 100) != out_pixel(c & 31, (c >> 5) & 31, c >> 10))
        wrong++, ADD_FAILURE() << r.name << ": line 100 column " << x << " is not colour " << i;
    }
    EXPECT_EQ(at(0, 101), out_pixel(30, 31, 10)) << r.name;
    EXPECT_EQ(at(0, 99), out_pixel(0, 0, 31)) << r.name;
  }
}

}  // namespace
