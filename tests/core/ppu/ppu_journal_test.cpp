// Register journal and line replay; the write trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ppu/ppu.h"
#include "core/snes/snes.h"
#include "tests/core/ppu/ppu_scenes.h"

using namespace ppu_scene;

namespace {

// A machine record holding the PPU, so the PPU is the journalled one.
struct Machine {
  Snes *saved_snes = g_snes;
  Ppu *saved_ppu = g_ppu;
  Snes *snes = static_cast<Snes *>(std::calloc(1, sizeof(Snes)));
  Ppu *ppu = ppu_new();
  Machine() {
    snes->ppu = ppu;
    g_snes = snes;
    g_ppu = ppu;
    ppu_journal_clear();
    ppu_trace_clear();
    g_frame = 0;
  }
  ~Machine() {
    ppu_journal_clear();
    g_snes = saved_snes;
    g_ppu = saved_ppu;
    std::free(ppu);
    std::free(snes);
  }
  // A write in the horizontal blank of the line, between it and the next.
  void write_at(int line, uint8_t reg, uint8_t value) {
    snes->vpos = static_cast<uint16_t>(line);
    snes->hpos = 1200;
    ppu_write(ppu, reg, value);
  }
};

TEST(PpuJournal, LineMapping) {
  struct Case {
    int machine, journal;
  } cases[] = {{225, 0}, {261, 36}, {0, 37}, {100, 137}, {224, 261}, {240, 15}};
  for (const Case &c : cases) EXPECT_EQ(ppu_journal_line(c.machine), c.journal) << c.machine;
}

TEST(PpuJournal, WritesApplyBeforeTheLineAfterThem) {
  Machine m;
  ppu_journal_begin(m.ppu);
  m.write_at(240, 0x0D, 0x11);  // vertical blank of this frame
  m.write_at(240, 0x0D, 0x00);
  m.write_at(100, 0x0D, 0x22);
  m.write_at(100, 0x0D, 0x00);
  ppu_journal_snapshot();
  EXPECT_EQ(m.ppu->r.hofs[0], 0x22);
  ppu_journal_start_replay(m.ppu);
  EXPECT_EQ(m.ppu->r.hofs[0], 0) << "the snapshot of the frame boundary";
  ppu_journal_replay_to(m.ppu, 0);  // before line 1 is drawn
  EXPECT_EQ(m.ppu->r.hofs[0], 0x11);
  ppu_journal_replay_to(m.ppu, 99);  // before line 100
  EXPECT_EQ(m.ppu->r.hofs[0], 0x11);
  ppu_journal_replay_to(m.ppu, 100);  // before line 101
  EXPECT_EQ(m.ppu->r.hofs[0], 0x22);
  ppu_journal_finish_replay(m.ppu);
}

TEST(PpuJournal, HdmaenPendingKeepsTheLastOfALine) {
  Machine m;
  ppu_journal_begin(m.ppu);
  ppu_journal_record(0x420C, 50, 0x01);
  ppu_journal_record(0x420C, 50, 0x06);
  ppu_journal_snapshot();
  ppu_journal_start_replay(m.ppu);
  uint8_t v = 0;
  ppu_journal_replay_to(m.ppu, 49);
  EXPECT_FALSE(ppu_journal_take_hdmaen(&v));
  ppu_journal_replay_to(m.ppu, 50);
  ASSERT_TRUE(ppu_journal_take_hdmaen(&v));
  EXPECT_EQ(v, 0x06);
  EXPECT_FALSE(ppu_journal_take_hdmaen(&v)) << "taken once";
  ppu_journal_finish_replay(m.ppu);
}

TEST(PpuJournal, OamAndVramPortsAreNotJournalledAndOamPortSurvivesRender) {
  Machine m;
  ppu_journal_begin(m.ppu);
  m.write_at(10, 0x02, 0x30);  // OAMADDL is journalled
  m.write_at(10, 0x04, 0xAA);  // OAM data is not
  m.write_at(10, 0x15, 0x80);  // nor VRAM's port
  m.write_at(10, 0x16, 0x00);
  m.write_at(10, 0x18, 0x11);
  m.write_at(10, 0x21, 0x05);  // CGRAM's port is, on lines 0-223
  m.write_at(10, 0x22, 0x01);
  m.write_at(10, 0x22, 0x02);
  m.write_at(224, 0x21, 0x06);  // but not on line 224
  m.write_at(230, 0x21, 0x05);  // nor in vertical blank
  EXPECT_EQ(g_ppu_journal.slots[g_ppu_journal.current].count, 4);
  ppu_journal_snapshot();
  uint8_t addr = m.ppu->oam_addr, high = m.ppu->oam_high, second = m.ppu->oam_second, low = m.ppu->oam_low;
  ppu_journal_start_replay(m.ppu);
  for (int l = 1; l <= 224; l++) ppu_journal_replay_to(m.ppu, l - 1);
  ppu_journal_finish_replay(m.ppu);
  EXPECT_EQ(m.ppu->oam_addr, addr);
  EXPECT_EQ(m.ppu->oam_high, high);
  EXPECT_EQ(m.ppu->oam_second, second);
  EXPECT_EQ(m.ppu->oam_low, low);
  EXPECT_EQ(m.ppu->cgram[5], 0x0201) << "CGRAM ends as the guest left it";
  EXPECT_EQ(m.ppu->cgram_addr, 0x05);
}

TEST(PpuJournal, FullSlotCountsOverflow) {
  Machine m;
  ppu_journal_begin(m.ppu);
  for (int i = 0; i < kPpuJournalEntries + 1; i++) m.write_at(5, 0x2C, static_cast<uint8_t>(i));
  const PpuJournalSlot &s = g_ppu_journal.slots[g_ppu_journal.current];
  EXPECT_EQ(s.count, kPpuJournalEntries);
  EXPECT_EQ(s.overflow, 1);
}

TEST(PpuJournal, DisabledJournalRecordsAndReplaysNothing) {
  Machine m;
  int32_t before = g_ppu_journal.slots[g_ppu_journal.current].count;
  m.write_at(5, 0x2C, 0x11);
  EXPECT_EQ(g_ppu_journal.slots[g_ppu_journal.current].count, before);
  ppu_journal_start_replay(m.ppu);
  EXPECT_EQ(g_ppu_journal.replaying, 0);
  Ppu *other = ppu_new();  // not the machine's PPU: never journalled
  ppu_journal_begin(m.ppu);
  ppu_write(other, 0x2C, 0x01);
  EXPECT_EQ(g_ppu_journal.slots[0].count, 0);
  std::free(other);
}

// Registers after the finishing step equal the live ones at the end of the
// guest frame, also for writes on line 224 (which no drawn line needs).
TEST(PpuJournal, FinishLeavesTheRegistersAsTheGuestLeftThem) {
  Machine m;
  Rng rng{99};
  ppu_journal_begin(m.ppu);
  for (int frame = 0; frame < 3; frame++) {
    static const uint8_t regs[] = {0x00, 0x05, 0x07, 0x0D, 0x0E, 0x11, 0x1B, 0x1F, 0x26, 0x2C, 0x31, 0x32};
    static const int lines[] = {225, 240, 261, 0, 1, 100, 223, 224};
    for (int line : lines)
      for (int k = 0; k < 3; k++) m.write_at(line, regs[rng.below(sizeof regs)], static_cast<uint8_t>(rng.next()));
    ppu_journal_snapshot();  // end of line 224
    PpuRegs live = m.ppu->r;
    ppu_journal_begin(m.ppu);
    ppu_journal_start_replay(m.ppu);
    for (int l = 1; l <= 224; l++) ppu_journal_replay_to(m.ppu, l - 1);
    ppu_journal_finish_replay(m.ppu);
    EXPECT_EQ(std::memcmp(&live, &m.ppu->r, sizeof live), 0) << "frame " << frame;
  }
}

// A slot that fills up draws its frame without the dropped writes, but the
// registers after the render are still the ones the guest wrote last.
TEST(PpuJournal, OverflowedSlotStillEndsWithTheLiveRegisters) {
  struct Case {
    const char *name;
    bool after_boundary;  // the writes land in the slot begun at line 224
  } cases[] = {
      {"finished slot overflows", false},
      {"slot after the frame boundary overflows", true},
  };
  for (const Case &c : cases) {
    Machine m;
    ppu_journal_begin(m.ppu);
    if (c.after_boundary) ppu_journal_snapshot();
    int line = c.after_boundary ? 224 : 5;
    for (int i = 0; i < kPpuJournalEntries; i++) m.write_at(line, 0x2C, static_cast<uint8_t>(i));
    m.write_at(line, 0x0D, 0x34);  // BG1HOFS = 308: both bytes beyond the slot
    m.write_at(line, 0x0D, 0x01);
    m.write_at(line, 0x2C, 0x13);
    const PpuJournalSlot &full = g_ppu_journal.slots[g_ppu_journal.current];
    EXPECT_EQ(full.overflow, 3) << c.name;
    if (!c.after_boundary) ppu_journal_snapshot();
    PpuRegs live = m.ppu->r;
    ASSERT_EQ(live.hofs[0], 308) << c.name;
    ppu_journal_start_replay(m.ppu);
    for (int l = 1; l <= 224; l++) ppu_journal_replay_to(m.ppu, l - 1);
    ppu_journal_finish_replay(m.ppu);
    EXPECT_EQ(m.ppu->r.hofs[0], 308) << c.name;
    EXPECT_EQ(m.ppu->r.tm, 0x13) << c.name;
    EXPECT_EQ(std::memcmp(&live, &m.ppu->r, sizeof live), 0) << c.name;
    EXPECT_EQ(m.ppu->scroll_prev, 0x01) << c.name << ": the scroll latch as the guest left it";
  }
}

TEST(PpuJournal, ReplayDrawsEachLineWithItsRegisters) {
  Machine m;
  std::vector<uint32_t> fb(256 * 224);
  ppu_begin_drawing(m.ppu, fb.data(), 256 * 4, kPpuRenderLayered);
  mode1_scene(m.ppu);
  reg(m.ppu, 0x31, 0);
  ppu_journal_begin(m.ppu);
  m.write_at(100, 0x00, 0x80);  // forced blank from line 101 on
  m.write_at(150, 0x00, 0x0F);  // and back on from line 151
  ppu_journal_snapshot();
  ppu_journal_start_replay(m.ppu);
  ppu_run_line(m.ppu, 0);
  for (int l = 1; l <= 224; l++) {
    ppu_journal_replay_to(m.ppu, l - 1);
    ppu_run_line(m.ppu, l);
  }
  ppu_journal_finish_replay(m.ppu);
  auto at = [&](int x, int line) { return fb[(line - 1) * 256 + x]; };
  EXPECT_EQ(at(70, 100), out_pixel(0, 31, 0));
  EXPECT_EQ(at(70, 101), 0u);
  EXPECT_EQ(at(70, 150), 0u);
  EXPECT_EQ(at(66, 151), out_pixel(0, 31, 0));
}

// Palette entry 0 (the backdrop, right half) and BG1's colour 1 (left half)
// rewritten every 8 lines through the CGRAM port, as a program does between
// lines: each line shows the colours written on the line before it, in both
// renderers, and CGRAM ends as the guest left it.
TEST(PpuJournal, MidFrameCgramWritesReachTheLinesAfterThem) {
  for (bool layered : {true, false}) {
    Machine m;
    std::vector<uint32_t> fb(256 * 224);
    ppu_begin_drawing(m.ppu, fb.data(), 256 * 4, layered ? kPpuRenderLayered : 0);
    Ppu *p = m.ppu;
    hide_sprites(p);
    reg(p, 0x05, 0x01);
    reg(p, 0x07, 0x40);
    reg(p, 0x0B, 0x01);
    solid_tile(p, 0x1010, 4, 1);
    for (int row = 0; row < 32; row++)
      for (int col = 0; col < 32; col++) p->vram[0x4000 + row * 32 + col] = col < 16 ? 0x0001 : 0;
    reg(p, 0x2C, 0x01);
    reg(p, 0x00, 0x0F);
    p->cgram[0] = rgb(31, 31, 31);
    p->cgram[1] = rgb(31, 31, 31);
    ppu_journal_begin(p);
    auto colours = [](int k, uint16_t *c0, uint16_t *c1) {
      *c0 = rgb(k, 0, 31 - k);
      *c1 = rgb(0, k, 3);
    };
    m.write_at(240, 0x21, 0x00);  // vertical blank: the first block's colours
    for (int k = 0; k < 28; k++) {
      int line = k == 0 ? 240 : 8 * k;
      uint16_t c0, c1;
      colours(k, &c0, &c1);
      if (k) m.write_at(line, 0x21, 0x00);
      for (uint16_t c : {c0, c1}) {
        m.write_at(line, 0x22, static_cast<uint8_t>(c));
        m.write_at(line, 0x22, static_cast<uint8_t>(c >> 8));
      }
    }
    m.write_at(224, 0x21, 0x10);  // the port as the guest leaves it
    m.write_at(224, 0x22, 0x55);
    ppu_journal_snapshot();
    uint16_t live[256];
    std::memcpy(live, p->cgram, sizeof live);
    ppu_journal_start_replay(p);
    ppu_run_line(p, 0);
    for (int l = 1; l <= 224; l++) {
      ppu_journal_replay_to(p, l - 1);
      ppu_run_line(p, l);
    }
    ppu_journal_finish_replay(p);
    auto pixel = [](uint16_t c) { return out_pixel(c & 31, (c >> 5) & 31, c >> 10); };
    int wrong = 0;
    for (int line = 1; line <= 224 && wrong < 5; line++) {
      uint16_t c0, c1;
      colours((line - 1) / 8, &c0, &c1);
      uint32_t bg = fb[(line - 1) * 256 + 10], back = fb[(line - 1) * 256 + 200];
      if (bg != pixel(c1) || back != pixel(c0)) {
        ADD_FAILURE() << (layered ? "layered" : "per-pixel") << ": line " << line << " shows BG1 " << std::hex << bg
                      << " and backdrop " << back << ", want " << pixel(c1) << " and " << pixel(c0);
        wrong++;
      }
    }
    EXPECT_EQ(std::memcmp(live, p->cgram, sizeof live), 0) << "CGRAM as the guest left it";
    EXPECT_EQ(p->cgram_addr, 0x10);
    EXPECT_EQ(p->cgram_second, 1);
    EXPECT_EQ(p->cgram_low, 0x55);
  }
}

TEST(PpuTrace, LinesSourcesAndFrameExtraction) {
  Machine m;
  g_frame = 7;
  m.write_at(230, 0x2C, 1);  // guest frame 7, before any line is drawn: line 0
  ppu_trace_set_line(226, 6);
  ppu_run_line(m.ppu, 0);  // drawing frame 7: trace line 1
  g_ppu_write_source = 2;
  ppu_write(m.ppu, 0x2D, 2);
  g_ppu_write_source = 0;
  ppu_run_line(m.ppu, 224);  // the finishing step's writes get 225
  ppu_write(m.ppu, 0x2E, 3);
  ppu_write(m.ppu, 0x04, 9);  // OAM data is not traced
  g_frame = 8;
  ppu_write(m.ppu, 0x2F, 4);
  std::vector<PpuTraceEntry> out(16);
  bool trunc = true;
  uint32_t n = ppu_trace_extract_frame(7, out.data(), 16, &trunc);
  ASSERT_EQ(n, 2u);
  EXPECT_FALSE(trunc);
  EXPECT_EQ(out[0].reg, 0x212C);
  EXPECT_EQ(out[0].line, 0);
  EXPECT_EQ(out[1].reg, 0x212D);
  EXPECT_EQ(out[1].line, 1);
  EXPECT_EQ(out[1].source, 2);
  n = ppu_trace_extract_frame(8, out.data(), 16, &trunc);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(out[0].reg, 0x212E);
  EXPECT_EQ(out[0].frame, 8u);
  EXPECT_EQ(out[0].line, -1) << "frame 7's tail counts as frame 8";
  EXPECT_EQ(out[1].reg, 0x212F);
  EXPECT_EQ(out[1].line, 0);
  EXPECT_EQ(ppu_trace_extract_frame(8, out.data(), 1, nullptr), 1u) << "capacity";
}

TEST(PpuTrace, RingKeepsTheLastWrites) {
  Machine m;
  g_frame = 1;
  ppu_write(m.ppu, 0x2C, 1);
  g_frame = 2;
  for (uint32_t i = 0; i < kPpuTraceEntries; i++) ppu_write(m.ppu, 0x2D, static_cast<uint8_t>(i));
  std::vector<PpuTraceEntry> out(16);
  bool trunc = false;
  EXPECT_EQ(ppu_trace_extract_frame(1, out.data(), 16, &trunc), 0u) << "older than the ring";
  EXPECT_EQ(ppu_trace_extract_frame(2, out.data(), 16, &trunc), 16u);
  EXPECT_TRUE(trunc);
}

}  // namespace
