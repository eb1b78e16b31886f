// Register writes inside a line: each journalled write keeps the master
// cycle it landed on, and the replay gives the line being drawn the new
// value from the column the beam had reached; a write in the horizontal
// blank reaches only the lines after it.
#include <gtest/gtest.h>

#include <algorithm>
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

// Colour changes inside lines, drawn by converting only the entries written
// and (per-pixel renderer) drawing again only the columns each change
// reaches from the line's words, against the plain rule: the whole palette
// converted and the whole line drawn again after each. Random scenes in every
// mode with random colour math, windows, brightness and side columns; on 60
// random lines, runs of writes at rising beam positions: whole colours, lone
// first bytes, the address alone, and now and then a register (the fixed
// colour, TM, CGADSUB, BG1's scroll) between them.
TEST(PpuLineWrites, ColourChangesDrawWhatTheWholeLineDrawnAgainGives) {
  for (const Renderer &r : kRenderers) {
    for (uint32_t seed = 1; seed <= 40; seed++) {
      Rng rng{seed * 2246822519u + 7};
      const int mode = rng.below(8), side = rng.below(3) * 8, width = 256 + 2 * side;
      const uint8_t cgadsub = static_cast<uint8_t>(rng.next()), cgwsel = static_cast<uint8_t>(rng.next() & 0xF3);
      const uint8_t bright = static_cast<uint8_t>(1 + rng.below(15));
      struct Write {
        int line, hpos;
        uint8_t reg, value;
      };
      std::vector<Write> writes;
      for (int n = 0; n < 60; n++) {
        const int line = 1 + rng.below(223);
        int hpos = rng.below(200);
        const int count = 1 + rng.below(40);
        for (int i = 0; i < count && hpos < static_cast<int>(kMasterPerLine); i++, hpos += rng.below(48)) {
          const int kind = rng.below(20);
          const uint8_t value = static_cast<uint8_t>(rng.next());
          if (kind < 14) {
            writes.push_back({line, hpos, 0x21, static_cast<uint8_t>(rng.below(4) ? rng.below(16) : rng.next())});
            writes.push_back({line, hpos, 0x22, value});
            writes.push_back({line, hpos + rng.below(9), 0x22, static_cast<uint8_t>(rng.next() & 0x7F)});
            hpos += 8;
          } else if (kind < 16) {
            writes.push_back({line, hpos, 0x22, value});
          } else if (kind < 17) {
            writes.push_back({line, hpos, 0x21, value});
          } else {
            const uint8_t regs[] = {0x32, 0x2C, 0x31, 0x0D};
            writes.push_back({line, hpos, regs[kind - 17], value});
          }
        }
      }
      std::sort(writes.begin(), writes.end(),
                [](const Write &a, const Write &b) { return a.line != b.line ? a.line < b.line : a.hpos < b.hpos; });
      std::vector<uint32_t> fb[2];
      for (int plain = 0; plain < 2; plain++) {
        Machine m;
        fb[plain].assign(static_cast<size_t>(width) * 224, 0);
        if (side) ppu_set_extra_columns(m.ppu, side);
        ppu_begin_drawing(m.ppu, fb[plain].data(), width * 4, r.flags | (plain ? kPpuRenderPlainRecolor : 0));
        random_scene(m.ppu, mode > 3 ? 1 : mode, 900 + seed);
        reg(m.ppu, 0x05, static_cast<uint8_t>(mode));
        reg(m.ppu, 0x31, cgadsub);
        reg(m.ppu, 0x30, cgwsel);
        reg(m.ppu, 0x00, bright);
        ppu_journal_begin(m.ppu);
        for (const Write &w : writes) m.write_at(w.line, w.hpos, w.reg, w.value);
        m.draw();
      }
      size_t diffs = 0, first = 0;
      for (size_t k = 0; k < fb[0].size(); k++)
        if (fb[0][k] != fb[1][k] && !diffs++) first = k;
      EXPECT_EQ(diffs, 0u) << r.name << ", seed " << seed << " mode " << mode << " CGADSUB $" << std::hex
                           << int(cgadsub) << " CGWSEL $" << int(cgwsel) << std::dec << ": first at line "
                           << first / width + 1 << " index " << first % width;
    }
  }
}

}  // namespace
