// Programs of ours (tests/exec/programs/*.s) run frame by frame through the
// frame runner and its render hook, checked line by line against what the
// chips' documented behaviour gives: the CPU registers' open bus, CGRAM
// rewritten by DMA inside a line, HDMA tables (one double-buffered through
// its indirect bank), a mode 7 matrix per line with a per-frame step, mode
// 7's line start and its vertical mosaic, a
// vertical-blank wait on $4210 with the scroll latch and where its returns
// fall, master brightness over every channel value, the second sprite
// name table, the emulation-mode stack page, the decimal flag at interrupt
// entry and (sr,S),Y's bank carry, voices keyed on after a DSP reset, the
// voices EON feeds to the echo, the samples a frame the audio unit makes,
// general DMAs longer than a frame and the NMI they hold, general DMA's
// time against the phase it starts at, the $4210 wait's returns under HDMA
// and the steps that look for its stop, and where in a line the DRAM
// refresh stops the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/apu/apu.h"
#include "core/apu/apu_sync.h"
#include "core/apu/dsp.h"
#include "core/apu/spc700.h"
#include "core/ppu/ppu.h"
#include "core/snes/cpu_state.h"
#include "core/snes/machine.h"
#include "core/snes/snes.h"
#include "core/snes/state_stream.h"
#include "exec/bridge.h"
#include "exec/callstack.h"
#include "exec/dispatch.h"
#include "exec/frame_runner.h"
#include "tests/core/ppu/ppu_scenes.h"
#include "tests/core/test_machine.h"
#include "tests/support/read_file.h"

namespace {

using ppu_scene::out_pixel;

class LineTiming : public ::testing::Test {
 protected:
  Snes *m = nullptr;
  ApuPacing pacing = {};
  std::vector<uint32_t> fb = std::vector<uint32_t>(256 * 224);

  void load(const char *name) {
    std::vector<uint8_t> img = read_whole_file(std::string(TOLVANE_EXEC_PROGRAM_DIR) + "/" + name);
    ASSERT_FALSE(img.empty()) << name << " was not built";
    m = test_machine();
    interp_bridge_reset_nesting();
    g_interp.last_resume_pc = 0;
    g_interp.wai_flag = 0;
    dispatch_set_override(nullptr, 0, nullptr, 0);
    callstack_watchdog_arm();
    ASSERT_TRUE(test_load(m, img));
    interp_frame_reset();
    // The write trace is keyed by frame number, which starts again here: an
    // earlier run's entries for the same numbers would read as this one's.
    ppu_trace_clear();
  }
  void SetUp() override { pacing = g_apu_pacing; }
  void TearDown() override {
    g_apu_pacing = pacing;  // the frames' bracket leaves the guest clock running
    ppu_journal_clear();
    if (m) ppu_begin_drawing(m->ppu, nullptr, 0, 0);
  }
  // One guest frame in the APU's frame bracket, as the machine's frame
  // entry runs it (the audio unit keeps the master clock's pace, refresh
  // stalls included), then its picture with the renderer chosen by flags.
  void frame(uint32_t flags = 0) {
    snes_apu_frame_start();
    interp_frame_run();
    ppu_begin_drawing(m->ppu, fb.data(), 256 * 4, flags);
    interp_frame_render();
    g_frame++;
    snes_apu_frame_end();
  }
  uint8_t ram(uint32_t a) const { return g_test_wram[a]; }
  uint16_t ram16(uint32_t a) const { return (uint16_t)(g_test_wram[a] | g_test_wram[a + 1] << 8); }
  uint32_t at(int x, int line) const { return fb[(size_t)(line - 1) * 256 + x]; }
};

struct Renderer {
  const char *name;
  uint32_t flags;
};
const Renderer kRenderers[] = {{"per-pixel", 0}, {"layered", kPpuRenderLayered}};

// The bits $4210-$4212, $4016/$4017 and the write-only and unused registers
// leave undriven read the byte last on the bus: the operand's high byte for
// an absolute address, the bank byte for a long one, the first byte of a
// 16-bit read for the second. $4017's bits 4-2 read 1; $2137 and
// $43xC-$43xE drive nothing. Every byte checked against the accuracy
// reference ($4017 $5C, $2137 $21, $430C-$430E $43).
TEST_F(LineTiming, CpuRegistersReadTheOpenBusInTheirUndrivenBits) {
  load("openbus.sfc");
  frame();
  ASSERT_EQ(ram(0x110), 0xA5) << "the program did not finish";
  EXPECT_EQ(ram(0x100) & 0x40, 0x40) << "BIT $4210 sets V from open-bus bit 6";
  struct Case {
    const char *what;
    uint16_t addr;
    uint8_t mask, want;
  } cases[] = {
      {"$4210 bits 6-4 and the version", 0x101, 0x7F, 0x42}, {"$4211 bits 6-0", 0x102, 0x7F, 0x42},
      {"$4212 bits 5-1", 0x103, 0x3E, 0x02},                 {"$4016 bits 7-2", 0x104, 0xFC, 0x40},
      {"$4017 bits 7-2 (4-2 read 1)", 0x105, 0xFC, 0x5C},    {"$4200 (write-only)", 0x106, 0xFF, 0x42},
      {"$420F (unused)", 0x107, 0xFF, 0x42},                 {"$4211 through a long address", 0x108, 0x7F, 0x00},
      {"$2137", 0x111, 0xFF, 0x21},                          {"$430C", 0x112, 0xFF, 0x43},
      {"$430D", 0x113, 0xFF, 0x43},                          {"$430E", 0x114, 0xFF, 0x43},
  };
  for (const Case &c : cases) EXPECT_EQ(ram(c.addr) & c.mask, c.want) << c.what;
  EXPECT_EQ(ram(0x109) & 0x7F, 0x42) << "16-bit read: $4210";
  EXPECT_EQ(ram(0x10A) & 0x7F, ram(0x109) & 0x7F) << "16-bit read: $4211 after the byte of $4210";
}

// An SA-1 board maps nothing of the cartridge into banks $50-$7D for the
// main CPU: a read there gives the byte last on the bus, the long operand's
// bank byte (checked against the accuracy reference: $50, $5F, $7D).
TEST_F(LineTiming, Sa1BoardBanks50To7DReadTheOpenBus) {
  load("sa1openbus.sfc");
  ASSERT_EQ(m->cart->type, kCartSa1);
  frame();
  ASSERT_EQ(ram(0xF10), 0xA5) << "the program did not finish";
  EXPECT_EQ(ram(0xF00), 0x50) << "$50:0000";
  EXPECT_EQ(ram(0xF01), 0x5F) << "$5F:8000";
  EXPECT_EQ(ram(0xF02), 0x7D) << "$7D:1234";
}

// While the GSU runs holding its RAM, the main CPU's reads of that RAM give
// the byte last on the bus; once it stops they give the RAM again (checked
// against the accuracy reference: $70, $71, $60, then the 0 stored there).
TEST_F(LineTiming, SuperFxRamHeldByTheChipReadsTheOpenBus) {
  load("sfxopenbus.sfc");
  ASSERT_EQ(m->cart->type, kCartSuperFx);
  frame();
  ASSERT_EQ(ram(0xF00), 0xA5) << "the program did not finish";
  EXPECT_EQ(ram(0xF01), 0x70) << "$70:0010";
  EXPECT_EQ(ram(0xF02), 0x71) << "$71:0020";
  EXPECT_EQ(ram(0xF03), 0x60) << "$6010";
  EXPECT_EQ(ram(0xF04), 0x00) << "$70:0010 after the GSU stopped";
}

// Emulation mode keeps S in page 1 (stackpage.s): TXS and TCS set only its
// low byte, and a push at $0100 lands there and wraps to $01FF. The values
// were checked against the accuracy reference (the chip's documented rule).
TEST_F(LineTiming, EmulationModeTransfersKeepTheStackInPageOne) {
  load("stackpage.sfc");
  frame();
  ASSERT_EQ(ram(0x16), 0xA5) << "the program did not finish";
  EXPECT_EQ(ram16(0x10), 0x01FF) << "LDX #$FF / TXS";
  EXPECT_EQ(ram16(0x12), 0x0123) << "TCS with C = $4523";
  EXPECT_EQ(ram16(0x14), 0x01FF) << "LDX #$00 / TXS / PHA";
  EXPECT_EQ(ram(0x100), 0x5A) << "the push landed in page 1";
  EXPECT_EQ(ram(0x000), 0x00) << "and not in page 0";
}

// Every interrupt entry leaves decimal mode (intflags.s): BRK, COP, NMI and
// IRQ, each taken with D set, run their handlers with D clear, and RTI brings
// back the D the entry pushed. (sr,S),Y adds Y to the pointer across the
// bank: $7E:FFF0 + $40 reads and writes $7F:0030. Every byte as the accuracy
// reference gives it (the chip's documented rules for both).
TEST_F(LineTiming, InterruptEntryLeavesDecimalModeAndStackIndirectCarriesIntoTheNextBank) {
  load("intflags.sfc");
  for (int f = 0; f < 8 && ram(0x1F) != 0xA5; f++) frame();
  ASSERT_EQ(ram(0x1F), 0xA5) << "the program did not finish";
  struct Case {
    const char *name;
    uint32_t addr;
    uint8_t want;
  } const kCases[] = {
      {"P in the BRK handler", 0x10, 0xB5}, {"P after the BRK handler's RTI", 0x11, 0xBD},
      {"P in the COP handler", 0x12, 0xB5}, {"P after the COP handler's RTI", 0x13, 0xBD},
      {"P in the NMI handler", 0x14, 0x37}, {"P in the IRQ handler", 0x15, 0x37},
      {"LDA ($01,S),Y", 0x16, 0x7F},        {"$7F:0030 after STA ($01,S),Y", 0x17, 0xC3},
      {"$7E:0030 after STA ($01,S),Y", 0x18, 0x7E},
  };
  for (const Case &k : kCases) EXPECT_EQ(ram(k.addr), k.want) << k.name << std::hex << ": $" << +ram(k.addr);
}

// Colour i of the mode 7 programs' planes (m7common.inc): a pixel showing
// colour i shows the plane's X mod 256.
uint32_t m7_colour(int i) { return out_pixel((i & 7) * 4, ((i >> 3) & 7) * 4, ((i >> 6) & 3) * 8); }

// Mode 7's line start (m7prod.s): the products of A and B with the offsets
// and the line keep only their whole multiples of 64, so with A = $0101,
// B = $0021, offsets (5, 3) and the centre at 0, the plane's X at column x
// of line L is 257 x + (1285 & ~63) + (33 L & ~63) + (99 & ~63). Every pixel
// as the accuracy reference shows it (16048 of them differ where the
// products keep their low bits).
TEST_F(LineTiming, Mode7LineStartKeepsWholeMultiplesOf64OfEachProduct) {
  load("m7prod.sfc");
  for (int f = 0; f < 12; f++) {
    const Renderer &r = kRenderers[f & 1];
    frame(r.flags);
    if (f < 8) continue;  // the program fills the plane in over its first frames
    int wrong = 0;
    for (int line = 1; line <= 224 && wrong < 5; line++) {
      const int start = (257 * 5 & ~63) + (33 * line & ~63) + (33 * 3 & ~63);
      for (int x = 0; x < 256; x++) {
        const int want = ((257 * x + start) >> 8) & 255;
        if (at(x, line) == m7_colour(want)) continue;
        ADD_FAILURE() << r.name << ": line " << line << " column " << x << " shows " << std::hex << at(x, line)
                      << ", want colour " << std::dec << want;
        wrong++;
        break;
      }
    }
  }
}

// Vertical mosaic on mode 7 (m7mosaic.s): with B = $0100 and A = 0 each
// line shows the line its start was worked from. BG1 mosaic of size 4 works
// lines 1-4 from line 1, 5-8 from line 5 and so on down to 221-224, as the
// accuracy reference shows every line.
TEST_F(LineTiming, Mode7LinesTakeTheVerticalMosaicsFirstLine) {
  load("m7mosaic.sfc");
  for (int f = 0; f < 12; f++) {
    const Renderer &r = kRenderers[f & 1];
    frame(r.flags);
    if (f < 8) continue;
    for (int line = 1; line <= 224; line++) {
      const int from = line - (line - 1) % 4;
      EXPECT_EQ(at(0, line), m7_colour(from)) << r.name << ": line " << line;
      EXPECT_EQ(at(255, line), m7_colour(from)) << r.name << ": line " << line;
    }
  }
}

// Colour i of set s in hirqdma.s.
uint32_t hirq_colour(int s, int i) {
  return out_pixel((s * 5 + i * 3) & 31, (s + i * 7) & 31, (s * 3 + i * 11) & 31);
}

// The H-IRQ + DMA program: each DMA changes colour i from where the beam
// is when the colour's second byte lands: the write to $420B comes 30
// master cycles after the latch (STA abs from slow ROM; 40 more when the
// memory refresh falls between them), the first byte 28 cycles after that
// (start, channel set-up and the byte itself), each further byte 8 later.
// A byte landing before a line's first pixel reaches the whole line, one at
// or after its last the lines after it. Every column of every line is
// checked, except those a change may fall on (3 before its column, for the
// latch's 4 master cycles, to 13 after it, for the refresh).
TEST_F(LineTiming, CgramWritesOfAnHIrqDmaLandWhereTheBeamIs) {
  load("hirqdma.sfc");
  struct Change {
    int line, column, set;
  };
  // The changes of colour i the frame just run made, in time order (the
  // latch tables are cleared before each frame: a line whose handler came
  // late keeps no entry).
  auto collect = [&](std::vector<Change> *changes) {
    for (int i = 0; i < 16; i++) changes[i].clear();
    for (int v = 0; v < 216; v++) {
      int h = ram16(0x400 + 2 * v), lv = ram16(0x600 + 2 * v);
      if (lv == 0xFFFF) continue;
      for (int i = 0; i < 16; i++) {
        int t = lv * (int)kMasterPerLine + 4 * h + 30 + 28 + 16 * i;
        int line = t / (int)kMasterPerLine, hpos = t % (int)kMasterPerLine;
        int column = hpos <= (int)kPpuFirstPixelCycle ? 0 : (hpos - (int)kPpuFirstPixelCycle + 3) / 4;
        if (hpos >= (int)kPpuLineEndCycle) line++, column = 0;
        changes[i].push_back({line, column, (v + 1) >> 3});
      }
    }
    std::memset(g_test_wram + 0x400, 0xFF, 0x400);
  };
  std::vector<Change> changes[16];
  for (int f = 0; f < 3; f++) {
    frame();
    collect(changes);
  }
  for (const Renderer &r : kRenderers) {
    int first = changes[0].empty() ? 0 : changes[0].back().set;  // as the frame before left CGRAM
    frame(r.flags);
    collect(changes);
    int inside = 0;
    for (const Change &c : changes[0]) inside += c.column > 0 && c.line >= 1 && c.line <= 224;
    EXPECT_GT(inside, 20) << r.name << ": the DMAs start inside visible lines";
    int wrong = 0;
    for (int line = 1; line <= 224 && wrong < 5; line++) {
      for (int x = 0; x < 256; x++) {
        int b = x >> 4, i = (b & 3) ? b : 0;
        int s = first;
        bool near = false;
        for (const Change &c : changes[i]) {
          if (c.line > line) break;
          if (c.line == line && c.column > 0 && x >= c.column - 3 && x <= c.column + 13) near = true;
          if (c.line < line || x >= c.column) s = c.set;
        }
        if (near) continue;
        if (at(x, line) != hirq_colour(s, i)) {
          ADD_FAILURE() << r.name << ": line " << line << " column " << x << " (colour " << i << ") is not set " << s
                        << "'s";
          wrong++;
          break;
        }
      }
    }
  }
}

// The H-IRQ program irqwrite.s: how long an interrupt takes to reach its
// handler, and where a write lands in the line. Checked against the accuracy
// reference (frames 10-12): the NMI handler, woken from WAI, latched H = 37
// or 38; on the lines with HTIME 4-70 the dim part began HTIME + 38 to
// HTIME + 43 columns in (40.1 on average), and 5 or 6 columns before the H
// the handler latched just ahead of its write. Ours latches where the
// instruction starts, its three slow-ROM fetches (6 dots) before the
// console's read, so its latches read 6 less: 31-32 in the NMI, and the
// dim part begins 0 or 1 column after the IRQ's latch (the DRAM refresh,
// at dot 134 of every line, falls past these writes).
TEST_F(LineTiming, InterruptsReachTheirHandlersAndWritesLandWhereTheReferenceHasThem) {
  load("irqwrite.sfc");
  for (int f = 0; f < 12; f++) frame();
  int nmi_h = ram16(0xA10);
  EXPECT_GE(nmi_h, 31) << "H latched in the NMI handler";
  EXPECT_LE(nmi_h, 32) << "H latched in the NMI handler";
  auto bright = [](int x) {
    int b = x >> 4, e = (b & 3) ? b : 0;
    return out_pixel(8 + e, 31 - e, (e * 5 + 3) & 31);
  };
  int n = 0, sum = 0;
  for (int line = 1; line < 200; line++) {
    int ht = ram16(0x800 + 2 * line), h = ram16(0x400 + 2 * line);
    if (ht == 0 || ht > 70) continue;
    int col = 256;
    for (int x = 0; x < 256 && col == 256; x++)
      if (at(x, line) != bright(x)) col = x;
    int d = col - h;
    EXPECT_TRUE(d == 0 || d == 1) << "line " << line << ": dim from " << col << ", latch " << h;
    EXPECT_GE(col - ht, 35) << "line " << line << " (HTIME " << ht << ")";
    EXPECT_LE(col - ht, 53) << "line " << line << " (HTIME " << ht << ")";
    n++;
    sum += col - ht;
  }
  EXPECT_GT(n, 60) << "lines with a write";
  EXPECT_NEAR((double)sum / (n ? n : 1), 40.1, 3.0) << "mean distance from HTIME to the write's column";
}

// An HDMA table as its entries read: a non-repeat entry of n lines holds
// its value for n lines, a repeat entry gives each of its n lines its own
// value. Visible line 1 shows the first transfer (made in the horizontal
// blank of line 0), and the last value stays once the table has ended.
struct HdmaEntry {
  int lines;
  bool repeat;
  std::vector<std::vector<int>> units;  // one unit per transfer
};
std::vector<std::vector<int>> hdma_lines(const std::vector<HdmaEntry> &table) {
  std::vector<std::vector<int>> out;
  for (const HdmaEntry &e : table)
    for (int n = 0; n < e.lines; n++) out.push_back(e.repeat ? e.units[n] : e.units[0]);
  return out;
}
const std::vector<int> &hdma_at(const std::vector<std::vector<int>> &lines, int line) {
  return lines[std::min<size_t>((size_t)line - 1, lines.size() - 1)];
}

TEST_F(LineTiming, HdmaTablesReachTheLinesTheirEntriesGive) {
  load("hdmatab.sfc");
  auto red = hdma_lines({{3, false, {{1}}},
                         {1, false, {{2}}},
                         {2, true, {{3}, {4}}},
                         {5, false, {{5}}},
                         {1, true, {{6}}},
                         {4, true, {{7}, {8}, {9}, {10}}},
                         {127, false, {{11}}},
                         {16, false, {{12}}},
                         {128, false, {{13}}}});  // $80: 128 lines, one transfer
  auto green_blue = hdma_lines({{4, false, {{1, 2}}},
                                {3, true, {{3, 4}, {5, 6}, {7, 8}}},
                                {2, false, {{9, 10}}},
                                {1, true, {{11, 12}}},
                                {5, true, {{13, 14}, {15, 16}, {17, 18}, {19, 20}, {21, 22}}},
                                {112, false, {{23, 24}}}});
  auto window = hdma_lines({{10, false, {{20, 200}}},
                            {3, true, {{30, 100}, {40, 110}, {50, 120}}},
                            {1, false, {{0, 255}}},
                            {100, false, {{64, 191}}}});
  frame();
  for (const Renderer &r : kRenderers) {
    frame(r.flags);
    int wrong = 0;
    for (int line = 1; line <= 224 && wrong < 5; line++) {
      const std::vector<int> &gb = hdma_at(green_blue, line), &w = hdma_at(window, line);
      uint32_t inside = out_pixel(hdma_at(red, line)[0], gb[0], gb[1]), outside = out_pixel(0, 0, 0);
      for (int x = 0; x < 256; x++) {
        uint32_t want = x >= w[0] && x <= w[1] ? inside : outside;
        if (at(x, line) == want) continue;
        ADD_FAILURE() << r.name << ": line " << line << " column " << x << " shows " << std::hex << at(x, line)
                      << ", want " << want << std::dec << " (red " << hdma_at(red, line)[0] << ", green " << gb[0]
                      << ", blue " << gb[1] << ", window " << w[0] << "-" << w[1] << ")";
        wrong++;
        break;
      }
    }
  }
}

// The scroll program's picture for scroll (h, v): BG1's map entry (x, y) is
// colour (x mod 3) + 1 of palette y mod 8, and visible line L shows BG row
// L + v.
uint32_t scroll_pixel(int x, int line, int h, int v) {
  int tx = ((x + h) >> 3) & 31, ty = ((line + v) >> 3) & 31;
  int p = ty % 8, c = tx % 3 + 1;
  return out_pixel(4 * p + c, 31 - 4 * p, 10 * c);
}

// The $4210 flag is set once a frame, early in line 225, and a read clears
// it; but a read in the first cycles after it rises sees it set and leaves
// it set, and then the wait returns twice in that frame. Checked against
// the accuracy reference: 132 returns in its first 121 frames and 143 in
// 131, the second returns in its frames 5, 12, 27, 34, 49, 56, 71, 78, 93,
// 100, 115 and 122 (ours one more: the reference's first frame runs past
// the first return). Where the wait falls in the frame comes from the
// frame lengths (line 240 of every other frame is 4 master cycles short),
// the DRAM refresh at its point in each line and the reads timed at their
// own bus cycle. Writing A then 0 to BGnHOFS and BGnVOFS through the shared
// latch (the horizontal form taking its low three bits from the previous
// write) leaves both at A, so every line of every frame shows the scroll of
// the frame's last return.
TEST_F(LineTiming, VerticalBlankWaitReturnsWhereTheReferenceHasItTwiceSomeFrames) {
  const int kTwice[] = {6, 13, 28, 35, 50, 57, 72, 79, 94, 101, 116, 123};
  load("scrollwait.sfc");
  frame();
  EXPECT_EQ(ram16(0x10), 0) << "the first frame ends at the start of the vertical blank";
  int wrong = 0, want = 0;
  for (int f = 1; f <= 131 && wrong < 5; f++) {
    const Renderer &r = kRenderers[f % 2];
    frame(r.flags);
    want += std::find(std::begin(kTwice), std::end(kTwice), f) != std::end(kTwice) ? 2 : 1;
    if (ram16(0x10) != want) {
      ADD_FAILURE() << "frame " << f << ": the wait returned " << ram16(0x10) << " times, want " << want;
      wrong++;
      want = ram16(0x10);
      continue;
    }
    int a = want - 1;  // the value the frame's last return wrote
    EXPECT_EQ(m->ppu->r.hofs[0], a) << "frame " << f;
    EXPECT_EQ(m->ppu->r.vofs[0], a) << "frame " << f;
    for (int line = 1; line <= 224 && wrong < 5; line++)
      for (int x = 0; x < 256; x++) {
        if (at(x, line) == scroll_pixel(x, line, a, a)) continue;
        ADD_FAILURE() << r.name << ": frame " << f << " line " << line << " column " << x << " is not scrolled by "
                      << a;
        wrong++;
        break;
      }
  }
  EXPECT_EQ(ram16(0x10), 143);
}

// The same wait with the counters latched after every return (nmiphase.s):
// the H counter of each return, and of the first instruction out of reset,
// as the accuracy reference gives them (its 80 first returns; the second of
// a double return reads 127). Ours latches where the latching instruction
// starts, three slow-ROM fetches before the console's read, so each reads 6
// less here. The first instruction runs 188 master cycles into line 0 (H 53
// in the reference).
TEST_F(LineTiming, VerticalBlankWaitReturnsAtTheReferencesDotsFrameAfterFrame) {
  static const int kRefH[80] = {
      12, 127, 21, 21, 19, 19, 17, 17, 15, 15, 13, 13, 24, 24, 22, 22, 20, 20, 18, 18,
      16, 16,  14, 14, 12, 127, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 127, 21, 21,
      19, 19,  17, 17, 15, 15, 13, 13, 24, 24, 22, 22, 20, 20, 18, 18, 16, 16, 14, 14,
      12, 127, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 127, 21, 21, 19, 19, 17, 17};
  constexpr int kLatchEarly = 6;
  load("nmiphase.sfc");
  for (int f = 0; f < 76; f++) frame(kRenderers[f % 2].flags);
  ASSERT_GE(ram16(0x10), 4 * 80) << "returns";
  EXPECT_EQ(ram16(0xF00) & 0x1FF, 53 - kLatchEarly) << "H at the first instruction";
  EXPECT_EQ(ram16(0xF02) & 0x1FF, 0) << "V at the first instruction";
  int wrong = 0;
  for (int i = 0; i < 80 && wrong < 5; i++) {
    int h = ram16(0x1000 + 4 * i) & 0x1FF, v = ram16(0x1002 + 4 * i) & 0x1FF;
    if (h == kRefH[i] - kLatchEarly && v == 225) continue;
    ADD_FAILURE() << "return " << i << ": H " << h << " V " << v << ", want H " << kRefH[i] - kLatchEarly << " V 225";
    wrong++;
  }
}

// Where the DRAM refresh stops the CPU (refreshphase.s: a fixed-cycle loop
// latching the counters 20 times a line or so, no HDMA, started at 16
// phases from slow and fast ROM in both fields): the samples whose read
// falls around the refresh, as the accuracy reference has them (its H and V
// at the LDA's read, which comes two fetches after the instruction's start,
// 4 dots from slow ROM, frames 0-15, and 3 from fast ROM; `inside` marks the
// reads the refresh held back 10 dots inside the latching instruction). Ours
// latches at the instruction's start, so it reads those dots less. The
// point is the DMA clock's first tick from 534 master cycles into the line,
// 534 or 538 as the line's phase on that clock goes; a point fixed at 538
// lets the instructions that start 534-537 cycles into a line of the first
// kind run before the stop (H 133-134 here, 10 dots short of the reference:
// frame 4 sample 328, 13/195, 16/9, 23/317). The reference's whole run
// (31 recorded frames, every sample) agrees with ours at the read.
TEST_F(LineTiming, DramRefreshStopsOnTheDmaClockAsTheReferenceHasIt) {
  struct Sample {
    int frame, sample, h, v, inside;
  };
  static const Sample kRef[] = {
      {4, 14, 131, 229, 0},   {4, 55, 146, 241, 1},   {4, 113, 145, 258, 1},  {4, 154, 150, 8, 0},
      {4, 171, 144, 13, 1},   {4, 212, 149, 25, 0},   {4, 229, 133, 30, 0},   {4, 270, 148, 42, 0},
      {4, 287, 132, 47, 0},   {4, 328, 147, 59, 0},   {4, 345, 131, 64, 0},   {13, 21, 150, 231, 0},
      {13, 38, 134, 236, 0},  {13, 79, 150, 248, 0},  {13, 96, 134, 253, 0},  {13, 137, 149, 3, 0},
      {13, 154, 133, 8, 0},   {13, 195, 148, 20, 0},  {13, 212, 132, 25, 0},  {13, 253, 147, 37, 1},
      {13, 270, 131, 42, 0},  {13, 311, 146, 54, 1},  {16, 9, 146, 227, 0},   {16, 34, 148, 233, 0},
      {16, 59, 149, 239, 0},  {16, 138, 131, 258, 0}, {16, 163, 132, 2, 0},   {16, 188, 134, 8, 0},
      {16, 213, 145, 14, 1},  {16, 238, 147, 20, 1},  {16, 263, 148, 26, 0},  {16, 288, 150, 32, 0},
      {23, 38, 132, 234, 0},  {23, 63, 143, 240, 1},  {23, 88, 146, 246, 1},  {23, 113, 147, 252, 0},
      {23, 138, 149, 258, 0}, {23, 163, 150, 2, 0},   {23, 242, 132, 21, 0},  {23, 267, 143, 27, 1},
      {23, 292, 145, 33, 1},  {23, 317, 146, 39, 0},  {23, 342, 148, 45, 0},
  };
  constexpr int kSamples = 360;
  load("refreshphase.sfc");
  for (int f = 0; f < 40 && ram(0x10) < 32; f++) frame(kRenderers[f % 2].flags);
  ASSERT_EQ(ram(0x10), 32) << "the program did not finish";
  for (const Sample &k : kRef) {
    const uint32_t at = 0x10000 + 4 * (uint32_t)(k.frame * kSamples + k.sample);
    const int early = (k.frame < 16 ? 4 : 3) + 10 * k.inside;
    EXPECT_EQ(ram16(at) & 0x1FF, k.h - early) << "frame " << k.frame << " sample " << k.sample;
    EXPECT_EQ(ram16(at + 2) & 0x1FF, k.v) << "frame " << k.frame << " sample " << k.sample;
  }
}

// Double-buffered indirect HDMA (hdmaswap.s): each NMI makes the buffer
// filled after the last one the front one by writing the indirect bank, so
// frame n shows line L at brightness (L + n) mod 16, the brightest of the
// first 16 lines being line 16 - (n mod 16). Checked against the accuracy
// reference frame by frame over 720 frames, the frame count and the
// picture's phase alike: no frame shows the buffer a frame late.
TEST_F(LineTiming, DoubleBufferedIndirectHdmaShowsEachFramesBuffer) {
  load("hdmaswap.sfc");
  frame();
  int wrong = 0;
  for (int f = 1; f <= 720 && wrong < 5; f++) {
    frame(kRenderers[f % 2].flags);
    int brightest = 1;
    for (int line = 2; line <= 16; line++)
      if ((at(0, line) >> 16 & 0xFF) > (at(0, brightest) >> 16 & 0xFF)) brightest = line;
    if (ram16(0x10) == f && brightest == ((15 - f) & 15) + 1) continue;
    ADD_FAILURE() << "frame " << f << ": count " << ram16(0x10) << ", brightest line " << brightest << ", want "
                  << ((15 - f) & 15) + 1;
    wrong++;
  }
}

// Mode 7 with the matrix per line from HDMA and the zoom stepped after each
// return of the same wait: every drawn line gets its own unit of the table
// the frame's vertical blank wrote (read back from the write trace of the
// render), and the zoom goes up by exactly one a frame.
TEST_F(LineTiming, Mode7MatrixReachesEachLineAndTheZoomStepsOnceAFrame) {
  load("mode7step.sfc");
  frame();
  std::vector<PpuTraceEntry> trace(kPpuTraceEntries);
  int wrong = 0;
  for (int f = 1; f <= 60 && wrong < 5; f++) {
    uint32_t drawn = g_frame;
    frame(kRenderers[f % 2].flags);
    int zoom = ram16(0x10);
    if (zoom != f || ram16(0x12) != f) {
      ADD_FAILURE() << "frame " << f << ": zoom " << zoom << " after " << ram16(0x12) << " returns";
      wrong++;
      continue;
    }
    bool truncated = false;
    uint32_t n = ppu_trace_extract_frame(drawn, trace.data(), (uint32_t)trace.size(), &truncated);
    ASSERT_FALSE(truncated);
    int m7[2][226] = {};
    int seen[2][226] = {};
    uint8_t low[2] = {0, 0};
    bool second[2] = {false, false};
    for (uint32_t i = 0; i < n; i++) {
      const PpuTraceEntry &e = trace[i];
      if (e.source != 2 || (e.reg != 0x211B && e.reg != 0x211E) || e.line < 1 || e.line > 224) continue;
      int k = e.reg == 0x211E;
      if (!second[k]) {
        low[k] = e.value;
      } else {
        m7[k][e.line] = low[k] | e.value << 8;
        seen[k][e.line]++;
      }
      second[k] = !second[k];
    }
    for (int line = 1; line <= 224 && wrong < 5; line++)
      for (int k = 0; k < 2; k++) {
        if (seen[k][line] == 1 && m7[k][line] == 0x100 + zoom + line - 1) continue;
        ADD_FAILURE() << "frame " << f << " line " << line << (k ? " M7D " : " M7A ") << std::hex << m7[k][line]
                      << " (" << std::dec << seen[k][line] << " writes), want " << std::hex
                      << 0x100 + zoom + line - 1;
        wrong++;
      }
  }
}

// General DMA on the channels HDMA uses (dmahdma.s). HDMA takes its
// channels from a general DMA that is still running: the frame-start set-up
// ends the general DMA of every HDMA channel, a line's step that of every
// channel whose table has not ended; the other channels go on. Checked
// against the accuracy reference, whose values are in the comments:
//   A (MDMAEN $03 at the start of vertical blank, channel 1 an HDMA channel
//     with DAS1 $FFFF): A1T1 and DAS1 unchanged, the CPU resumes on line 13
//     (dot 205), and the next frames show the table's bands unchanged.
//   B (MDMAEN $02 on line 205): cut at that line's HDMA step, 54 bytes on
//     A1T1 and 53 off DAS1, the CPU resumes on line 205 (dot 316).
//   C (channel 2's HDMA table ended on line 16; MDMAEN $04 on line 205 with
//     DAS2 $0800): runs to its end, A1T2 $8A07, DAS2 0, line 218.
//   D (MDMAEN $01 on line 205, a channel HDMA does not use, 4096 bytes): runs
//     to its end on line 230 (dot 194).
// Ours resumes the CPU within about 35 dots of the reference (A: line 13
// dot 231; B: dot 295; C: line 218 dot 52; D: line 230 dot 224), HDMA's
// steps inside the transfer charged as the frame's HDMA plan has them, and
// moves A1Tx and DASx alike in B; the tests hold those to the reference
// within that.
TEST_F(LineTiming, HdmaTakesItsChannelsFromARunningGeneralDma) {
  load("dmahdma.sfc");
  // As the machine runs: a transfer's time goes to the CPU's clock.
  snes_set_dma_cycle_hook(snes_dma_cycle_hook);
  const uint16_t bands = 0x81F8, short_table = 0x8207;
  // Picture lines of the bands (the table's first 100 lines are line 1-100).
  struct Band {
    int first, last, level;
  } const kBands[] = {{1, 100, 15}, {101, 200, 8}, {201, 205, 15}, {206, 210, 6},
                      {211, 215, 12}, {216, 220, 3}, {221, 224, 15}};
  int after_a = -1;
  for (int f = 0; f < 16 && ram(0x1F0) != 0xA5; f++) {
    frame(kRenderers[f % 2].flags);
    if (after_a < 0 && ram16(0x108) == 225) after_a = f;
    if (after_a < 0 || f <= after_a || f > after_a + 2) continue;
    uint32_t level_pixel[16] = {};
    for (const Band &b : kBands)
      for (int line = b.first; line <= b.last; line++) {
        uint32_t px = at(20, line);
        if (!level_pixel[b.level]) level_pixel[b.level] = px;
        EXPECT_EQ(px, level_pixel[b.level]) << "frame " << f << " line " << line << " is not at level " << b.level;
      }
    EXPECT_NE(level_pixel[15], level_pixel[8]) << "frame " << f;
    EXPECT_NE(level_pixel[6], level_pixel[3]) << "frame " << f;
  }
  ASSERT_EQ(ram(0x1F0), 0xA5) << "the program did not finish";
  ASSERT_GE(after_a, 0);
  struct Case {
    char name;
    uint16_t before;  // V counter at the $420B write
  } const kCases[] = {{'A', 225}, {'B', 205}, {'C', 205}, {'D', 205}};
  for (int c = 0; c < 4; c++) EXPECT_EQ(ram16(0x108 + 16 * c), kCases[c].before) << kCases[c].name;
  // A: channel 1 moved nothing; channel 0's 8192 bytes end on line 13.
  EXPECT_EQ(ram16(0x104), bands);
  EXPECT_EQ(ram16(0x106), 0xFFFF);
  EXPECT_EQ(ram16(0x100), 13);
  // B: cut on line 205. How many bytes move first depends on where in the
  // line the poll for it ends (it polls in steps of about 14 bytes' time).
  int moved = ram16(0x114) - bands, counted = 0xFFFF - ram16(0x116);
  EXPECT_EQ(ram16(0x110), 205);
  EXPECT_GE(moved, 40);
  EXPECT_LE(moved, 70);
  EXPECT_GE(counted, moved - 1);
  EXPECT_LE(counted, moved);
  // C: an ended table takes nothing.
  EXPECT_EQ(ram16(0x124), short_table + 0x800);
  EXPECT_EQ(ram16(0x126), 0);
  EXPECT_GE(ram16(0x120), 217);
  EXPECT_LE(ram16(0x120), 218);
  // D: 4096 bytes beside the HDMA lines.
  EXPECT_EQ(ram16(0x134), 0x9000);
  EXPECT_EQ(ram16(0x136), 0);
  EXPECT_EQ(ram16(0x130), 230) << "H " << (ram16(0x132) & 0x1FF);
}

// The brightness program: line i at brightness i mod 16, the backdrop colour
// n of frame n. Every 5-bit channel value at every brightness, as the
// accuracy reference shows them (checked against it frame by frame): the
// value scaled by (b + 1) / 16, and brightness 0 dim (0 to 3) but not black,
// where the chip's documents give (b + 1) / 16 for it too.
TEST_F(LineTiming, MasterBrightnessScalesEveryChannelValueAsTheConsoleDoes) {
  static const uint8_t kShown[16][32] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
      {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16, 18, 20, 21, 23, 24, 26, 27, 29, 31, 32, 34, 35, 37, 38, 40, 41, 43, 44, 46, 47},
      {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 33, 35, 37, 39, 41, 43, 45, 47, 49, 51, 53, 55, 57, 59, 61, 63},
      {0, 2, 5, 7, 10, 12, 15, 17, 20, 23, 25, 28, 31, 33, 36, 38, 41, 43, 46, 48, 51, 54, 56, 59, 62, 64, 67, 69, 72, 74, 77, 79},
      {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 37, 40, 43, 46, 49, 52, 55, 58, 62, 65, 68, 71, 74, 77, 80, 83, 86, 89, 92, 95},
      {0, 3, 7, 10, 14, 18, 21, 25, 28, 32, 36, 39, 43, 46, 50, 54, 57, 61, 65, 68, 72, 75, 79, 83, 86, 90, 93, 97, 101, 104, 108, 111},
      {0, 4, 8, 12, 16, 20, 24, 28, 33, 37, 41, 45, 49, 53, 57, 61, 66, 70, 74, 78, 82, 86, 90, 94, 99, 103, 107, 111, 115, 119, 123, 127},
      {0, 4, 9, 13, 18, 23, 27, 32, 37, 41, 46, 50, 55, 60, 64, 69, 74, 79, 83, 88, 93, 97, 102, 106, 111, 116, 120, 125, 130, 134, 139, 143},
      {0, 5, 10, 15, 20, 25, 30, 35, 41, 46, 51, 56, 62, 67, 72, 77, 82, 87, 92, 97, 103, 108, 113, 118, 124, 129, 134, 139, 144, 149, 154, 159},
      {0, 5, 11, 16, 22, 28, 33, 39, 45, 51, 56, 62, 68, 73, 79, 84, 91, 96, 102, 107, 113, 119, 124, 130, 136, 142, 147, 153, 159, 164, 170, 175},
      {0, 6, 12, 18, 24, 30, 36, 42, 49, 55, 61, 67, 74, 80, 86, 92, 99, 105, 111, 117, 124, 130, 136, 142, 149, 155, 161, 167, 173, 179, 185, 191},
      {0, 6, 13, 19, 26, 33, 39, 46, 53, 60, 66, 73, 80, 87, 93, 100, 107, 114, 120, 127, 134, 141, 147, 154, 161, 168, 174, 181, 188, 194, 201, 207},
      {0, 7, 14, 21, 28, 36, 43, 50, 57, 65, 72, 79, 86, 93, 101, 108, 115, 122, 130, 137, 144, 151, 158, 166, 173, 180, 187, 195, 202, 209, 216, 223},
      {0, 7, 15, 22, 31, 38, 46, 53, 62, 69, 77, 84, 93, 100, 108, 115, 124, 131, 139, 146, 155, 162, 170, 177, 186, 193, 201, 208, 217, 224, 232, 239},
      {0, 8, 16, 24, 33, 41, 49, 57, 66, 74, 82, 90, 99, 107, 115, 123, 132, 140, 148, 156, 165, 173, 181, 189, 198, 206, 214, 222, 231, 239, 247, 255},
  };
  load("bright.sfc");
  for (int f = 0; f < 2; f++) frame();
  bool seen[16][32] = {};
  int wrong = 0;
  for (int f = 0; f < 34; f++) {
    const Renderer &r = kRenderers[f & 1];
    frame(r.flags);
    int n = ram(0);
    int channel[3] = {n & 31, (n + 11) & 31, (n + 22) & 31};
    for (int line = 1; line <= 224 && wrong < 5; line++) {
      int b = (line - 1) & 15;
      uint32_t want = (uint32_t)kShown[b][channel[0]] << 16 | kShown[b][channel[1]] << 8 | kShown[b][channel[2]];
      for (int c : channel) seen[b][c] = true;
      for (int x : {0, 255}) {
        if (at(x, line) == want) continue;
        ADD_FAILURE() << r.name << ": frame colour " << n << " line " << line << " column " << x << " shows "
                      << std::hex << at(x, line) << ", want " << want << std::dec << " (brightness " << b << ")";
        wrong++;
        break;
      }
    }
  }
  for (int b = 0; b < 16; b++)
    for (int c = 0; c < 32; c++) EXPECT_TRUE(seen[b][c]) << "brightness " << b << " colour " << c << " not shown";
}

// The sprite-size program (sprsize.s). Its picture for scenes 0 and 1: the
// six sprites of sizes 6 or 7, each 8x8 cell its own tile, tile t's row y
// showing t's bits (colour 1 + y where set, 9 + y mod 7 where clear). A
// sprite with Y = y shows from line y + 1; a vertically flipped tall sprite
// flips each of its two squares in place. Checked against the accuracy
// reference: every pixel of both scenes as it shows them.
struct SizeSprite {
  int x, y, tile, attr;
  bool large;
};
const SizeSprite kSizeSprites[] = {{16, 15, 8, 0x00, false},   {48, 15, 0, 0x00, true},
                                   {96, 15, 8, 0x80, false},   {128, 15, 0, 0x80, true},
                                   {176, 95, 8, 0xC0, false},  {208, 95, 0, 0xC0, true}};

uint32_t sprsize_colour(int i) {
  if (i == 0) return 0;
  int k = i - 1;
  return out_pixel((k * 2 + 2) & 31, (29 - k * 2) & 31, ((k + 1) * 5) & 31);
}

std::vector<uint32_t> sprsize_picture(int obsel_size) {
  std::vector<uint32_t> pic(256 * 224, 0);
  const int dims[2][2][2] = {{{16, 32}, {32, 64}}, {{16, 32}, {32, 32}}};  // sizes 6, 7: (w, h) small, large
  for (int s = 5; s >= 0; s--) {
    const SizeSprite &sp = kSizeSprites[s];
    int w = dims[obsel_size - 6][sp.large][0], h = dims[obsel_size - 6][sp.large][1];
    for (int r = 0; r < h; r++) {
      int line = sp.y + 1 + r;
      if (line > 224) continue;
      int row = r;
      if (sp.attr & 0x80) row = (r / w) * w + (w - 1 - r % w);
      for (int c = 0; c < w; c++) {
        int col = (sp.attr & 0x40) ? w - 1 - c : c;
        int tile = (sp.tile & 0xF0) | ((sp.tile + col / 8) & 15);
        tile = (tile + (row / 8) * 16) & 255;
        bool set = (tile >> (7 - (col & 7))) & 1;
        pic[(size_t)(line - 1) * 256 + sp.x + c] = sprsize_colour(set ? 1 + (row & 7) : 9 + (row & 7) % 7);
      }
    }
  }
  return pic;
}

// Sizes 6 and 7 draw their real rectangles on both renderers, and the range
// and time limits count them: scene 2 puts ten 32x64 sprites (40 tiles) on
// lines only their lower halves reach, scene 3 33 16x32 sprites (66 tiles).
// STAT77 as the accuracy reference gives it for each scene's frames.
TEST_F(LineTiming, TallSpriteSizesDrawEveryLineAndCountOnTheirRealSizes) {
  load("sprsize.sfc");
  const std::vector<uint32_t> want[2] = {sprsize_picture(6), sprsize_picture(7)};
  // Scenes 2 and 3, over their limits, as the reference shows them: FNV-1a
  // over each pixel's four bytes (blue first), lines 1-224.
  const uint64_t kOverLimits[2] = {0xfde2b4794ff436f2, 0x593498e314ad2d8e};
  int checked[4][2] = {};
  for (int f = 0; f < 40; f++) {
    const Renderer &r = kRenderers[(f >> 1) & 1];
    frame(r.flags);
    int k = ram(0), scene = (k >> 3) & 3;
    if ((k & 7) < 2 || (k & 7) > 5) continue;  // away from a scene change
    checked[scene][(f >> 1) & 1]++;
    if (scene >= 2) {
      uint64_t h = 0xcbf29ce484222325ull;
      for (uint32_t p : fb)
        for (int b = 0; b < 4; b++) h = (h ^ ((p >> (8 * b)) & 255)) * 0x100000001b3ull;
      EXPECT_EQ(h, kOverLimits[scene - 2]) << r.name << ": scene " << scene << " digest 0x" << std::hex << h;
      continue;
    }
    int wrong = 0;
    for (int line = 1; line <= 224 && wrong < 5; line++)
      for (int x = 0; x < 256; x++) {
        uint32_t w = want[scene][(size_t)(line - 1) * 256 + x];
        if (at(x, line) == w) continue;
        ADD_FAILURE() << r.name << ": size " << 6 + scene << " line " << line << " column " << x << " shows "
                      << std::hex << at(x, line) << ", want " << w;
        wrong++;
        break;
      }
  }
  for (int scene = 0; scene < 4; scene++)
    for (int n : checked[scene]) EXPECT_GT(n, 0) << "scene " << scene << " was not drawn by both renderers";
  // $0100 + n: STAT77 after the frame drawn with scene n / 8 mod 4.
  const uint8_t kStat77[4] = {0x00, 0x00, 0x80, 0xC0};
  for (int n = 1; n < 32; n++)
    EXPECT_EQ(ram(0x100 + n) & 0xC0, kStat77[(n >> 3) & 3]) << "frame " << n << ", scene " << ((n >> 3) & 3);
}

// The second sprite name table (objname.s) lies (N + 1) 8 KiB steps after
// the first, N being OBSEL's name select: with the first at word $2000,
// sprite 0's tile $100 is tile 0 of the 4K-word block N + 3 (solid in
// colour N + 4) and sprite 1's tile $000 that of block 2. As the accuracy
// reference shows each scene (sprite palette as sprsize.s's).
TEST_F(LineTiming, SecondSpriteNameTableLiesNPlusOneStepsOn) {
  load("objname.sfc");
  int checked[4] = {};
  for (int f = 0; f < 48; f++) {
    const Renderer &r = kRenderers[(f >> 1) & 1];
    frame(r.flags);
    const int k = ram(0), n = (k >> 3) & 3;
    if ((k & 7) < 2 || (k & 7) > 5) continue;  // away from a scene change
    checked[n]++;
    for (int line : {51, 58})
      for (int x : {64, 71}) {
        EXPECT_EQ(at(x, line), sprsize_colour(n + 4)) << r.name << ": N " << n << ", sprite 0 at " << x << "," << line;
        EXPECT_EQ(at(x + 64, line), sprsize_colour(3)) << r.name << ": N " << n << ", sprite 1 at " << x + 64 << "," << line;
      }
    EXPECT_EQ(at(67, 50), 0u) << r.name << ": N " << n << ", above the sprite";
    EXPECT_EQ(at(67, 59), 0u) << r.name << ": N " << n << ", below it";
  }
  for (int n = 0; n < 4; n++) EXPECT_GT(checked[n], 0) << "name select " << n << " was not shown";
}

// The DSP-reset program (dspreset.s): voices keyed on after a reset with only
// GAIN written, so ADSR1 stays as the reset left it, 0, which is GAIN mode.
// Both after the machine's own reset and after loading the state of a fresh
// machine over audio-unit fields that an earlier build's reset left (ADSR
// mode at rate 0, GAIN not direct). Checked against the accuracy reference,
// whose values these are: ADSR1 $00 and FLG $E0 out of reset (as the chip's
// documents give them); ENVX $7F (GAIN $7F) and OUTX $3F or $C0 from 1 ms
// after the key-on, also for the square waves at a quarter and 3/16 speed;
// voice 3's silent modulator leaves its pitch as written (19 loops in
// 100 ms, as unmodulated), while voice 0's level of $3F00 raises voice 1's
// by half (37 against 25). Our voices start 5 samples sooner than the
// reference's (no start-up delay after a key-on) and are otherwise sample
// for sample the same, so a loop that ends at the edge of the 100 ms count
// may fall on either side of it: the counts allow one either way.
TEST_F(LineTiming, VoicesKeyedOnAfterADspResetPlayAtTheirGain) {
  static const uint8_t kTaken[5][6] = {
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x7F, 0x3F, 0x7F, 0x3F, 0x7F, 0x3F},
      {0x7F, 0x3F, 0x7F, 0xC0, 0x7F, 0x3F}, {0x7F, 0x3F, 0x7F, 0xC0, 0x7F, 0xC0},
      {0x7F, 0x3F, 0x7F, 0xC0, 0x7F, 0x3F},
  };
  static const char *const kWhen[5] = {"before the key-on", "1 ms", "2 ms", "10 ms", "50 ms"};
  static const struct {
    const char *what;
    int loops;
  } kLoops[3] = {{"voice 0", 200}, {"voice 1, modulated by voice 0", 37}, {"voice 3, its modulator silent", 19}};
  for (bool from_state : {false, true}) {
    SCOPED_TRACE(from_state ? "after loading a fresh machine's state" : "after reset");
    load("dspreset.sfc");
    if (from_state) {
      std::vector<uint8_t> fresh(kApuStateSize + kDspStateSize + kSpcStateSize);
      MemStateStream st;
      mem_state_stream_init_save(&st, fresh.data(), fresh.size());
      apu_serialize(m->apu, &st.base);
      for (DspVoice &v : m->apu->dsp->voices) {
        v.use_gain = 0;
        v.direct_gain = 0;
        std::memset(v.rates, 0, sizeof v.rates);
      }
      mem_state_stream_init_load(&st, fresh.data(), fresh.size());
      apu_serialize(m->apu, &st.base);
    }
    for (int f = 0; f < 40 && ram(0x1F0) != 0xA5; f++) frame();
    ASSERT_EQ(ram(0x1F0), 0xA5) << "the program did not finish";
    EXPECT_EQ(ram(0x100), 0x00) << "ADSR1 of voice 0 out of reset";
    EXPECT_EQ(ram(0x101), 0xE0) << "FLG out of reset";
    for (int t = 0; t < 5; t++)
      for (int k = 0; k < 6; k++)
        EXPECT_EQ(ram(0x102 + t * 6 + k), kTaken[t][k])
            << kWhen[t] << ": " << (k & 1 ? "OUTX" : "ENVX") << " of voice " << "013"[k / 2];
    for (int v = 0; v < 3; v++) EXPECT_NEAR(ram(0x120 + v), kLoops[v].loops, 1) << kLoops[v].what << ": loops in 100 ms";
  }
}

// EON picks the voices that feed the echo (echoon.s): two voices of a
// constant level, voice 0 at volume $40 and voice 1 at $10, echo writes on
// with feedback 0 and only FIR tap 0. Each EON's echo buffer holds the
// echo's input from its voices alone: voice 1's, voice 0's, then their sum.
// Every byte as the accuracy reference gives it.
TEST_F(LineTiming, OnlyTheVoicesEonNamesFeedTheEcho) {
  load("echoon.sfc");
  for (int f = 0; f < 60 && ram(0x1F0) != 0xA5; f++) frame();
  ASSERT_EQ(ram(0x1F0), 0xA5) << "the program did not finish";
  struct Case {
    const char *eon;
    uint16_t sample;  // each of the four 16-bit samples taken (left, right, left, right)
  } const kCases[] = {{"EON $02, voice 1", 0x07F0}, {"EON $01, voice 0", 0x1FC2}, {"EON $03, both", 0x27B2}};
  for (int c = 0; c < 3; c++)
    for (int k = 0; k < 4; k++)
      EXPECT_EQ(ram16(0x100 + 8 * c + 2 * k), kCases[c].sample) << kCases[c].eon << ", sample " << k;
}

// The S-DSP scenes of dspscenes.s: six scenes of constant-level and
// filtered looping samples, a sample ending without a loop, direct GAIN, the
// GAIN slopes, ADSR down to 0, noise, pitch modulation and the echo input,
// with key-offs, key-ons and GAIN, pitch, sample, volume and EON rewritten
// while other voices play (the kinds of scene Dsp.RandomScenesKeepTheirDigests
// digests). Each snapshot is taken once what it reads has settled: 300 ms
// after the scene's last key-on and register change, then ENDX 50 ms after it
// was cleared. Every byte checked against the accuracy reference, whose
// values these are. Settled values do not depend on when within a sample a
// register was written, on the envelope counters' phase or on the chip's
// start-up delay after a key-on, which our voices do not have (they start 5
// samples sooner), so they hold for both. The OUTX of a noise voice (the
// noise at that moment) and of a pitch-modulated one (its interpolation
// fraction moves) is not compared.
TEST_F(LineTiming, DspScenesSettleWhereTheReferenceDoes) {
  // [scene][snapshot]: ENVX and OUTX of voices 0-7, ENDX, echo input L and R.
  static const uint8_t kSnapshots[6][3][21] = {
      {
          {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x49, 0xF6, 0x82, 0x00, 0x00, 0x00, 0x00},
          {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xF0, 0x96, 0x00, 0x00, 0x00, 0x00},
          {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xF0, 0x9E, 0x72, 0xFB, 0x16, 0xF3},
      },
      {
          {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x00, 0x00, 0x00},
          {0x00, 0x00, 0x7F, 0x03, 0x41, 0xF7, 0x00, 0x00, 0x7F, 0x07, 0x7F, 0xF5, 0x00, 0x00, 0x00, 0x00, 0x7D, 0xBE, 0x01, 0xB0, 0xFA},
          {0x00, 0x00, 0x7F, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x58, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x56, 0x04, 0x52, 0x02},
      },
      {
          {0x00, 0x00, 0x00, 0x00, 0x7F, 0x0F, 0x7F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC4, 0x26, 0x00, 0xE8, 0xFF},
          {0x7F, 0xF7, 0x00, 0x00, 0x7F, 0xF0, 0x7F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xCD, 0xF8, 0x05, 0x56, 0xFE},
          {0x7F, 0xF7, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xCD, 0xD0, 0x05, 0x6E, 0xFE},
      },
      {
          {0x35, 0x06, 0x7F, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x01, 0x4F, 0x9E, 0xFE, 0x18, 0xFF},
          {0x35, 0x06, 0x7F, 0x51, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x07, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x01, 0xDF, 0x4C, 0x04, 0xCC, 0xFF},
          {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00},
      },
      {
          {0x00, 0x00, 0x7F, 0x07, 0x7F, 0x01, 0x7F, 0x02, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x48, 0x00, 0x00, 0x47, 0xA2, 0x01, 0xFA, 0xFE},
          {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x57, 0x00, 0x00, 0x00, 0x00},
          {0x7B, 0xE1, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x57, 0x3C, 0xF3, 0x1A, 0xE7},
      },
      {
          {0x00, 0x00, 0x7F, 0xF7, 0x7F, 0x07, 0x7F, 0xF5, 0x00, 0x00, 0x7F, 0x07, 0x00, 0x00, 0x7F, 0x07, 0xA7, 0xC0, 0x01, 0xF0, 0xF4},
          {0x7F, 0x4C, 0x7F, 0xF7, 0x7F, 0xF5, 0x7F, 0xF5, 0x00, 0x00, 0x7F, 0xE0, 0x00, 0x00, 0x7F, 0x07, 0xE7, 0x6E, 0x0F, 0x6C, 0x17},
          {0x7F, 0x0C, 0x00, 0x00, 0x7F, 0xF5, 0x7F, 0xF5, 0x73, 0x01, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x07, 0xDF, 0x00, 0x00, 0x00, 0x00},
      },
  };
  static const uint8_t kOutxMoves[6] = {0x92, 0x62, 0x24, 0x02, 0x52, 0x91};  // NON | PMON of each scene
  load("dspscenes.sfc");
  for (int f = 0; f < 600 && ram(0x1F0) != 0xA5; f++) frame();
  ASSERT_EQ(ram(0x1F0), 0xA5) << "the program did not finish";
  for (int s = 0; s < 6; s++)
    for (int t = 0; t < 3; t++) {
      SCOPED_TRACE("scene " + std::to_string(s + 1) + ", snapshot " + std::to_string(t + 1));
      const uint32_t at = 0x200 + (uint32_t)(s * 3 + t) * 21;
      for (int v = 0; v < 8; v++) {
        EXPECT_EQ(ram(at + 2 * v), kSnapshots[s][t][2 * v]) << "ENVX of voice " << v;
        if (!(kOutxMoves[s] >> v & 1)) {
          EXPECT_EQ(ram(at + 2 * v + 1), kSnapshots[s][t][2 * v + 1]) << "OUTX of voice " << v;
        }
      }
      EXPECT_EQ(ram(at + 16), kSnapshots[s][t][16]) << "ENDX";
      for (int k = 0; k < 4; k++) EXPECT_EQ(ram(at + 17 + k), kSnapshots[s][t][17 + k]) << "echo buffer byte " << k;
    }
}

// Once the upload has written the ports, the frames' bracket keeps the
// audio unit at the master clock's pace: 17088 cycles, 534 samples, a frame,
// refresh stalls and the short line included. (Without the bracket only the
// interpreted CPU's cycles drove it, 1324 of every 1364 master cycles: 518
// samples a frame.) A frame that ends on a port write's stamp runs one cycle
// on to deliver it, and the next frame one fewer.
TEST_F(LineTiming, TheAudioUnitMakes534SamplesAFrameOnceThePortsAreWritten) {
  load("dspreset.sfc");
  for (int f = 0; f < 40 && ram(0x1F0) != 0xA5; f++) frame();
  ASSERT_EQ(ram(0x1F0), 0xA5) << "the program did not finish";
  Dsp *dsp = m->apu->dsp;
  constexpr int kFrames = 120;
  const uint64_t a = m->apu->total_cycles;
  uint64_t samples = 0;
  for (int f = 0; f < kFrames; f++) {
    dsp_consume_frames(dsp, dsp_queued_frames(dsp));
    const uint32_t w = dsp_get_write_index(dsp);
    frame();
    const uint32_t n = dsp_get_write_index(dsp) - w;
    samples += n;
    ASSERT_NEAR(n, 534, 1) << "frame " << f << " after the upload";
  }
  EXPECT_NEAR((double)(m->apu->total_cycles - a), kFrames * 17088.0, 1);
  EXPECT_NEAR((double)samples, kFrames * 534.0, 1);
}

// Four 64 KiB general DMAs in a row (longdma.s), each longer than a frame:
// every console frame is a frame of ours, the transfers' ends falling in
// the same frames as in the accuracy reference (its counter after frames
// 0-7: 0, 1, 1, 2, 3, 3, 4, 4), and the counters latched after each one
// where the reference latches them (H 290 V 134, H 94 V 7, H 250 V 141,
// H 54 V 14; ours latches at the latching instruction's start, 6 dots
// early).
TEST_F(LineTiming, GeneralDmaLongerThanAFrameSwallowsNoFrame) {
  static const int kRefCount[8] = {0, 1, 1, 2, 3, 3, 4, 4};
  static const int kRefH[4] = {290, 94, 250, 54}, kRefV[4] = {134, 7, 141, 14};
  constexpr int kLatchEarly = 6;
  load("longdma.sfc");
  snes_set_dma_cycle_hook(snes_dma_cycle_hook);  // as the machine runs
  for (int f = 0; f < 8; f++) {
    frame(kRenderers[f % 2].flags);
    EXPECT_EQ(ram(0x10), kRefCount[f]) << "transfers done after frame " << f;
  }
  ASSERT_EQ(ram(0x11), 0xA5) << "the program did not finish";
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(ram16(0x20 + 4 * i) + kLatchEarly, kRefH[i]) << "H after transfer " << i;
    EXPECT_EQ(ram16(0x22 + 4 * i), kRefV[i]) << "V after transfer " << i;
  }
}

// The same transfers with NMI on and a handler that counts (longdmanmi.s): a
// transfer that holds the CPU past a frame's end takes that frame's NMI after
// it, once, even where it also runs past the next frame's end. The NMI count
// after frames 0-7 was checked against the accuracy reference: 0, 1, 1, 2,
// 3, 3, 4, 5 (the transfers' count is longdma.s's).
TEST_F(LineTiming, NmiHeldByAGeneralDmaLongerThanAFrameComesOnceAfterIt) {
  static const int kRefTransfers[8] = {0, 1, 1, 2, 3, 3, 4, 4};
  static const int kRefNmis[8] = {0, 1, 1, 2, 3, 3, 4, 5};
  load("longdmanmi.sfc");
  snes_set_dma_cycle_hook(snes_dma_cycle_hook);  // as the machine runs
  for (int f = 0; f < 8; f++) {
    frame(kRenderers[f % 2].flags);
    EXPECT_EQ(ram(0x10), kRefTransfers[f]) << "transfers done after frame " << f;
    EXPECT_EQ(ram(0x12), kRefNmis[f]) << "NMIs taken after frame " << f;
  }
  ASSERT_EQ(ram(0x11), 0xA5) << "the program did not finish";
}


// General DMA's time against its start phase (dmaphase.s): 48 transfers of
// 16 bytes to CGRAM, one a frame after a $4210 wait, at different phases of
// the DMA unit's 8-cycle clock, with the counters latched before and after
// each. The transfer waits 2-8 cycles for the clock's tick and the CPU
// resumes on its next 8-cycle boundary: 16 or 24 master cycles over the
// work, where a fixed 12 put every latch after the first out of step. Each
// H and V below is the accuracy reference's (the chip's documented DMA clock
// and CPU resynchronisation give the same). Ours latches at the latching
// instruction's start, 6 dots early; and the console's dots 323 and 327 are
// 6 master cycles long, so a latch past dot 323 there may read one dot
// later than ours + 6.
TEST_F(LineTiming, GeneralDmaTimeFollowsTheDmaClockPhase) {
  static const int kRef[48][4] = {
      {170, 225, 311, 225}, {182, 225, 322, 225}, {194, 225, 335, 225}, {206, 225, 6, 226}, {167, 225, 309, 225}, {180, 225, 321, 225},
      {192, 225, 332, 225}, {203, 225, 2, 226}, {163, 225, 304, 225}, {175, 225, 317, 225}, {189, 225, 328, 225}, {199, 225, 339, 225},
      {160, 225, 300, 225}, {184, 225, 324, 225}, {196, 225, 336, 225}, {207, 225, 6, 226}, {167, 225, 308, 225}, {179, 225, 321, 225},
      {193, 225, 332, 225}, {203, 225, 3, 226}, {164, 225, 304, 225}, {175, 225, 316, 225}, {187, 225, 327, 225}, {198, 225, 339, 225},
      {160, 225, 301, 225}, {172, 225, 312, 225}, {331, 226, 143, 227}, {208, 225, 8, 226}, {168, 225, 310, 225}, {182, 225, 323, 225},
      {193, 225, 333, 225}, {205, 225, 4, 226}, {164, 225, 305, 225}, {177, 225, 319, 225}, {190, 225, 329, 225}, {201, 225, 1, 226},
      {161, 225, 301, 225}, {173, 225, 314, 225}, {184, 225, 324, 225}, {16, 227, 166, 227}, {167, 225, 308, 225}, {179, 225, 319, 225},
      {191, 225, 332, 225}, {203, 225, 3, 226}, {164, 225, 306, 225}, {177, 225, 318, 225}, {189, 225, 329, 225}, {200, 225, 339, 225},
  };
  constexpr int kLatchEarly = 6;
  load("dmaphase.sfc");
  snes_set_dma_cycle_hook(snes_dma_cycle_hook);  // as the machine runs
  for (int f = 0; f < 53; f++) frame(kRenderers[f % 2].flags);
  ASSERT_EQ(ram(0x10), 0xA5) << "the program did not finish";
  // Positions in dots from the start of line 225 (341 a line).
  auto at = [](int h, int v) { return (v - 225) * 341 + h; };
  int wrong = 0;
  for (int i = 0; i < 48 && wrong < 5; i++)
    for (int k = 0; k < 2; k++) {
      // Transfer 26's second latch has the line's DRAM refresh inside the
      // latching instruction, which ours reads before it.
      if (i == 26 && k == 1) continue;
      int h = ram16(0x100 + 8 * i + 4 * k) & 0x1FF, v = ram16(0x102 + 8 * i + 4 * k) & 0x1FF;
      int want_h = kRef[i][2 * k], want_v = kRef[i][2 * k + 1];
      int d = at(h, v) + kLatchEarly - at(want_h, want_v);
      if (d == 0 || (d == 1 && want_h > 323)) continue;
      ADD_FAILURE() << "transfer " << i << (k ? " after" : " before") << ": H " << h << " V " << v << " (+"
                    << kLatchEarly << "), want H " << want_h << " V " << want_v;
      wrong++;
    }
}


// A BIT $4210 / BPL wait from slow ROM under HDMA (hdmawait1.s,
// hdmawait4.s: one or four channels of mode 2 to $210D-$2110, a one-line
// entry on every visible line), the counters latched after every return.
// The first bus cycle at or past the line's stop point runs and the CPU
// stops before the next one, inside its instruction, and resumes on a
// boundary of that cycle after the DMA unit's work, so its phase comes from
// the line, not from where it was. The H counters below are the accuracy
// reference's first 100 returns; its first few frames follow its power-on
// state (two runs of the reference part there, and then agree), after which
// the returns settle into a cycle: 15 20 24 15 20 24 20 24 with one channel
// (one return a frame), and a cycle of 14 returns in 12 frames with four (a
// double return, H 12 then 126-127, twice in it).
struct HdmaWait {
  const char *program;
  int returns;  // after 101 frames
  int h[100];   // the reference's H counter of its first 100 returns
};
const HdmaWait kHdmaWaits[] = {
    {"hdmawait1.sfc", 100, {15, 20, 15, 20, 24, 15, 20, 24, 20, 24, 15, 20, 24, 15, 20, 24, 20, 24, 15, 20,
                            24, 15, 20, 24, 20, 24, 15, 20, 24, 15, 20, 24, 20, 24, 15, 20, 24, 15, 20, 24,
                            20, 24, 15, 20, 24, 15, 20, 24, 20, 24, 15, 20, 24, 15, 20, 24, 20, 24, 15, 20,
                            24, 15, 20, 24, 20, 24, 15, 20, 24, 15, 20, 24, 20, 24, 15, 20, 24, 15, 20, 24,
                            20, 24, 15, 20, 24, 15, 20, 24, 20, 24, 15, 20, 24, 15, 20, 24, 20, 24, 15, 20}},
    {"hdmawait4.sfc", 116, {13,  24, 18, 22, 21, 16, 14, 12, 127, 14, 18, 12, 126, 17, 16, 21, 18, 22, 21, 16,
                            14,  12, 127, 14, 18, 12, 126, 17, 16, 21, 18, 22, 21, 16, 14, 12, 127, 14, 18, 12,
                            126, 17, 16, 21, 18, 22, 21, 16, 14, 12, 127, 14, 18, 12, 126, 17, 16, 21, 18, 22,
                            21,  16, 14, 12, 127, 14, 18, 12, 126, 17, 16, 21, 18, 22, 21, 16, 14, 12, 127, 14,
                            18,  12, 126, 17, 16, 21, 18, 22, 21, 16, 14, 12, 127, 14, 18, 12, 126, 17, 16, 21}},
};

TEST_F(LineTiming, HdmaLinesResynchroniseTheCpuAsTheReferenceDoes) {
  for (const HdmaWait &k : kHdmaWaits) {
    SCOPED_TRACE(k.program);
    load(k.program);
    for (int f = 0; f < 101; f++) frame(kRenderers[f % 2].flags);
    ASSERT_GE(ram16(0x10) / 4, 100) << "returns";
    // The count after 101 frames depends on the power-on frames too, so it
    // is held within one of the reference's (a CPU that keeps its phase
    // across the lines drifts to 107 with one channel and 105 with four).
    EXPECT_LE(std::abs(ram16(0x10) / 4 - k.returns), 1) << "returns after 101 frames";
    for (int i = 0; i < 100; i++) EXPECT_EQ(ram16(0x1002 + 4 * i) & 0x1FF, 225) << i;
  }
}

// The interpreter looks for the HDMA stop only in the steps that start
// within kCpuStepMostMaster of it: the same frames as every step looking
// (the CPU's cycles, where its stores landed, the picture), under the
// $4210 waits and under the longest instructions with the stops falling all
// through them (hdmalong.s).
TEST_F(LineTiming, StepsNearTheHdmaStopFindItAsEveryStepLookingWould) {
  struct Frames {
    std::vector<uint64_t> cycles;
    std::vector<uint8_t> ram;
    std::vector<uint32_t> picture;
  };
  auto run = [&](const char *program, bool every_step) {
    g_snes_watch_window = every_step ? ~0ull : kCpuStepMostMaster;
    Frames out;
    load(program);
    for (int f = 0; f < 12; f++) {
      frame();
      out.cycles.push_back(g_cpu.cpu_cycles);
      out.ram.insert(out.ram.end(), g_test_wram, g_test_wram + 0x2000);
    }
    out.picture = fb;
    g_snes_watch_window = kCpuStepMostMaster;
    return out;
  };
  for (const char *program : {"hdmalong.sfc", "hdmawait1.sfc", "hdmawait4.sfc"}) {
    SCOPED_TRACE(program);
    const Frames window = run(program, false);
    const Frames every = run(program, true);
    EXPECT_EQ(window.cycles, every.cycles);
    EXPECT_TRUE(window.ram == every.ram);
    EXPECT_TRUE(window.picture == every.picture);
    if (std::strcmp(program, "hdmalong.sfc") == 0) {
      EXPECT_GT(ram16(0x10), 1000) << "passes of the loop";
    }
  }
}

// Where in line 225 those returns fall, as the reference has them (ours
// latches at the latching instruction's start, 6 dots early): once both
// have settled, ours are the reference's cycle, returns 16-83 of ours equal
// to the reference's a fixed number of returns on (the two start from
// different power-on states, so their cycles may be met at different
// points). The rule that kept the CPU's phase across each line's stop
// settled into other cycles (15 24 21 17 with one channel).
TEST_F(LineTiming, HdmaLinesLeaveTheWaitAtTheReferencesDots) {
  constexpr int kLatchEarly = 6;
  for (const HdmaWait &k : kHdmaWaits) {
    SCOPED_TRACE(k.program);
    load(k.program);
    for (int f = 0; f < 101; f++) frame(kRenderers[f % 2].flags);
    ASSERT_GE(ram16(0x10) / 4, 100) << "returns";
    int ours[100];
    for (int i = 0; i < 100; i++) ours[i] = (ram16(0x1000 + 4 * i) & 0x1FF) + kLatchEarly;
    int found = -1;
    for (int shift = -16; shift <= 16 && found < 0; shift++) {
      bool same = true;
      for (int i = 16; i < 84 && same; i++) same = ours[i] == k.h[i + shift];
      if (same) found = shift;
    }
    std::string seen;
    for (int i = 16; i < 40; i++) seen += " " + std::to_string(ours[i]);
    EXPECT_GE(found, -16) << "ours from return 16:" << seen;
  }
}

// The time the HDMA lines take from a fixed-cycle loop at every phase it
// meets them at (hdmaphase1.s, hdmaphase2.s, hdmaphase4.s: one, two or four
// channels of mode 2, a one-line entry on every visible line;
// hdmaphaser1/4.s the same channels with two repeat-mode entries a frame,
// hdmaphasei1/4.s with indirect one-line entries). Each recorded frame
// starts its loop after a $4210 wait and a delay of 0-14 master cycles in
// steps of 2, from slow ROM (frames 0-15) or fast ROM (16-31), and latches
// the counters 360 times. The figure kept per frame is how many of those
// latches fall on lines 1-40: it follows the lines' HDMA stops (their work,
// the wait for the DMA unit's clock and the resumption on the CPU's cycle)
// and nothing of where the loop happened to start, so it is the same for
// any dot quantisation. The counts are the accuracy reference's (frame 0,
// whose start follows power-on, left out; frames 1-5 follow it too: two runs
// of the reference part there, so they are not checked). Matched latch by
// latch against the reference's own dumps, with every frame's loop started
// where the reference's starts, ours and the reference's counters agree at
// every sample of all 217 frames: the first bus cycle at or past 1106
// master cycles into the line runs and the CPU stops before the next; the
// DMA unit starts on its clock's next tick (the clock counted from
// power-on, so its phase alternates from line to line); it works 8 + 8 a
// channel + 8 a byte + 16 for an indirect entry's address (nothing for an
// entry's count); and the CPU resumes on the first boundary of the cycle it
// stopped before, counted from the stop, at or past the work's end and 2
// cycles more. The frame's set-up stops it the same way from 4 cycles past
// the clock's first tick at or after 10 cycles into line 0, for 8 + 8 a
// channel (+16 an indirect one). Ours latches at the latching instruction's
// start, so a frame where a stop falls inside it before the read may count
// one latch more or fewer: those are listed. An indirect channel's last
// line (224 here) fetches an address for the table's end too: without it
// the one-channel indirect program starts eight of these frames at other
// phases than the reference's.
struct HdmaPhase {
  const char *program;
  int lines_1_to_40[31];  // latches on lines 1-40 in recorded frames 1-31
};
const HdmaPhase kHdmaPhases[] = {
    {"hdmaphase1.sfc", {122, 122, 123, 122, 122, 122, 123, 123, 122, 122, 122, 122, 122, 123, 122, 150,
                        150, 150, 150, 150, 150, 150, 150, 151, 151, 151, 151, 150, 151, 151, 150}},
    {"hdmaphase2.sfc", {120, 120, 120, 120, 120, 120, 120, 120, 120, 120, 120, 120, 120, 120, 120, 147,
                        147, 148, 148, 147, 148, 148, 147, 147, 147, 148, 148, 148, 147, 148, 147}},
    {"hdmaphase4.sfc", {115, 115, 115, 115, 115, 115, 115, 115, 115, 115, 115, 115, 115, 115, 115, 142,
                        142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142}},
    {"hdmaphaser1.sfc", {122, 122, 122, 122, 122, 122, 123, 123, 122, 122, 122, 122, 122, 123, 122, 150,
                         150, 150, 150, 150, 150, 150, 150, 151, 151, 151, 151, 150, 151, 151, 150}},
    {"hdmaphaser4.sfc", {115, 115, 115, 115, 115, 115, 115, 115, 115, 115, 115, 115, 115, 115, 115, 142,
                         142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142}},
    {"hdmaphasei1.sfc", {121, 121, 121, 121, 121, 121, 121, 121, 121, 121, 121, 121, 121, 121, 121, 148,
                         149, 149, 149, 149, 148, 148, 148, 148, 149, 148, 149, 149, 149, 148, 149}},
    {"hdmaphasei4.sfc", {109, 109, 109, 109, 109, 109, 109, 109, 109, 109, 109, 109, 109, 109, 109, 134,
                         134, 134, 134, 134, 134, 134, 134, 134, 134, 134, 134, 134, 134, 134, 134}},
};

TEST_F(LineTiming, HdmaLinesTakeTheReferencesTimeAtEveryPhase) {
  constexpr int kSamples = 360;
  // Frames a stop inside the latching instruction moves by a latch.
  const struct {
    const char *program;
    int frame;
  } kWithinOne[] = {{"hdmaphase1.sfc", 22}, {"hdmaphase2.sfc", 23}, {"hdmaphaser1.sfc", 22},
                     {"hdmaphasei1.sfc", 23}};
  for (const HdmaPhase &k : kHdmaPhases) {
    SCOPED_TRACE(k.program);
    load(k.program);
    for (int f = 0; f < 40 && ram(0x10) < 32; f++) frame(kRenderers[f % 2].flags);
    ASSERT_EQ(ram(0x10), 32) << "the program did not finish";
    for (int f = 6; f < 32; f++) {
      // Ours latches at the start of the LDA $2137, the reference at its
      // read, three fetches later: 24 master cycles from slow ROM, 18 from
      // fast ROM (recorded frames 16-31). A latch that close to line 1's or
      // line 41's start is on the line the reference would read.
      const int late = (f >> 1) & 8 ? 18 : 24;
      int on = 0;
      for (int i = 0; i < kSamples; i++) {
        const uint32_t at = 0x10000 + 4 * (uint32_t)(f * kSamples + i);
        const int h = ram16(at) & 0x1FF;
        int v = ram16(at + 2) & 0x1FF;
        // The dot's first master cycle (dots 323 and 327 are 6 long).
        const int cycle = 4 * h + (h > 323 ? 2 : 0) + (h > 327 ? 2 : 0) + late;
        if (cycle >= (int)kMasterPerLine) v++;
        on += v >= 1 && v <= 40;
      }
      bool within_one = false;
      for (const auto &w : kWithinOne) within_one |= std::strcmp(k.program, w.program) == 0 && w.frame == f;
      if (within_one) {
        EXPECT_LE(std::abs(on - k.lines_1_to_40[f - 1]), 1) << "recorded frame " << f;
      } else {
        EXPECT_EQ(on, k.lines_1_to_40[f - 1]) << "recorded frame " << f;
      }
    }
  }
}

}  // namespace
