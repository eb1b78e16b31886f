// The loop skip against every iteration stepped: the same slices of small
// wait loops in a LoROM image, once with the skip and once without, must
// end at the same step, master cycle and CPU cycle, with the same registers,
// refresh accounting, APU time, bus counts, step ring and edge counts; and
// polls of a SuperFX's status beside the chip, skipped and stepped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/apu/apu.h"
#include "core/apu/apu_sync.h"
#include "core/cart/cart.h"
#include "core/dma/dma.h"
#include "core/ppu/ppu.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes_state.h"
#include "core/snes/state_stream.h"
#include "coproc/superfx.h"
#include "tests/exec/exec_machine.h"

namespace {

struct Case {
  const char *name;
  std::vector<uint8_t> code;  // at $80:8000
  uint64_t run_for;           // master cycles to the deadline (0: none)
  bool virq;                  // V-IRQ on at line 20
  bool cli;                   // interrupts unmasked
  uint16_t vpos;              // the beam's line at the start
  uint8_t rdnmi;
  bool skips;                 // the skip carries out some of the steps
  int end_line = -1;          // the line of the read that ends the wait, or -1: not pinned
  bool hdma = false;          // HDMA channel 1 active, with no table: no line's stop
  // HDMA channels active (a mask), with a table from work RAM $0100 that
  // keeps them on every visible line (a stop on each), or with none and
  // indirect (the frame's set-up at line 0 costs 24 a channel, past the
  // 40 cycles a refresh takes).
  uint8_t hdma_channels = 0;
  bool hdma_indirect = false;
  uint16_t hpos = 0;  // the beam's dot at the start
  // The channels of hdma_channels indirect, on every visible line with a
  // table of one-line entries (hdma_lines_indirect): each line's stop then
  // costs each channel's address reload and unit too, 264 master cycles
  // for eight channels of mode 0, 456 of mode 3.
  bool hdma_lines_indirect = false;
  uint8_t hdma_mode = 0;
  // The code's place: ROM at $80:8000, or work RAM (bank $7E), where the
  // test may rewrite it between slices; the registers it starts with.
  uint32_t entry = 0x808000;
  uint8_t db = 0;
  bool fastrom = false;
  uint16_t a = 0, x = 0;
};

// Indirect HDMA on every visible line for the channels given: a table at
// work RAM $0400 of one-line entries whose data lies at $0300.
void hdma_indirect_on_every_line(Snes *m, uint8_t channels, uint8_t mode) {
  for (int l = 0; l < 225; l++) {
    g_test_wram[0x400 + 3 * l] = 0x01;
    g_test_wram[0x401 + 3 * l] = 0x00;
    g_test_wram[0x402 + 3 * l] = 0x03;
  }
  g_test_wram[0x400 + 3 * 225] = 0x00;
  for (int ch = 0; ch < 8; ch++) {
    if (!(channels >> ch & 1)) continue;
    DmaChannel &d = m->dma->channels[ch];
    d.hdma_active = 1, d.mode = mode, d.a_bank = 0x00, d.a_adr = 0x0400, d.ind_bank = 0x00, d.indirect = 1;
  }
}

struct End {
  uint64_t clock, cycles, steps, apu_cycles, refresh_acc, refresh_ref, chip_clock;
  uint64_t writes, reads, byte_reads, non_memory, pending, touch;
  double apu_fraction;
  uint16_t a, x, y;
  uint8_t p, irq_line, rdnmi;
  int result;
  uint32_t resume;
  uint8_t reason;
  uint64_t step_ring, edge_ring;
  uint64_t skipped;
  uint16_t vpos, hpos;  // the beam where the console was last brought up to date
  uint64_t quiescent;  // waits counted under the reason `quiescent`
  uint16_t hcount, vcount;  // the PPU's counter latch
};

// A wait's end, skipped and stepped: every record of it must be the same,
// and the stepped run must have skipped nothing.
void expect_same_end(const End &skipped, const End &stepped, const std::string &n) {
  EXPECT_EQ(skipped.result, stepped.result) << n;
  EXPECT_EQ(skipped.clock, stepped.clock) << n;
  EXPECT_EQ(skipped.cycles, stepped.cycles) << n;
  EXPECT_EQ(skipped.steps, stepped.steps) << n;
  EXPECT_EQ(skipped.apu_cycles, stepped.apu_cycles) << n;
  EXPECT_EQ(skipped.apu_fraction, stepped.apu_fraction) << n;
  EXPECT_EQ(skipped.refresh_acc, stepped.refresh_acc) << n;
  EXPECT_EQ(skipped.refresh_ref, stepped.refresh_ref) << n;
  EXPECT_EQ(skipped.chip_clock, stepped.chip_clock) << n;
  EXPECT_EQ(skipped.writes, stepped.writes) << n;
  EXPECT_EQ(skipped.reads, stepped.reads) << n;
  EXPECT_EQ(skipped.byte_reads, stepped.byte_reads) << n;
  EXPECT_EQ(skipped.non_memory, stepped.non_memory) << n;
  EXPECT_EQ(skipped.pending, stepped.pending) << n;
  EXPECT_EQ(skipped.touch, stepped.touch) << n;
  EXPECT_EQ(skipped.a, stepped.a) << n;
  EXPECT_EQ(skipped.x, stepped.x) << n;
  EXPECT_EQ(skipped.y, stepped.y) << n;
  EXPECT_EQ(skipped.p, stepped.p) << n;
  EXPECT_EQ(skipped.irq_line, stepped.irq_line) << n;
  EXPECT_EQ(skipped.rdnmi, stepped.rdnmi) << n;
  EXPECT_EQ(skipped.hcount, stepped.hcount) << n << ": the last latch took another horizontal counter";
  EXPECT_EQ(skipped.vcount, stepped.vcount) << n;
  EXPECT_EQ(skipped.resume, stepped.resume) << n;
  EXPECT_EQ(skipped.reason, stepped.reason) << n;
  EXPECT_EQ(skipped.step_ring, stepped.step_ring) << n << ": the steps recorded differ";
  EXPECT_EQ(skipped.edge_ring, stepped.edge_ring) << n << ": the transfers recorded differ";
  EXPECT_EQ(stepped.skipped, 0u) << n;
}

uint8_t pack_p(const CpuState &c) {
  return (uint8_t)(c.flag_n << 7 | c.flag_v << 6 | c.flag_m << 5 | c.flag_x << 4 | c.flag_d << 3 | c.flag_i << 2 |
                   c.flag_z << 1 | c.flag_c);
}

End run_case(const Case &k, bool skip) {
  Snes *m = g_snes;
  std::vector<uint8_t> img(0x8000, 0xEA);
  if (k.entry >> 16 == 0x7E) memcpy(&g_test_wram[k.entry & 0xFFFF], k.code.data(), k.code.size());
  else memcpy(img.data(), k.code.data(), k.code.size());
  EXPECT_TRUE(cart_load(m->cart, kCartLoRom, img.data(), (int32_t)img.size(), 0));
  exec_native_m1x0(&g_cpu, 0x1FF0);
  g_cpu.flag_i = k.cli ? 0 : 1;
  g_cpu.A = k.a, g_cpu.X = k.x, g_cpu.Y = 0;
  g_cpu.DB = k.db;
  g_fastrom = k.fastrom;
  g_test_wram[0x10] = 0;
  g_cpu.master_clock = g_cpu.block_clock = 7000000;
  snes_refresh_set(0, g_cpu.master_clock);
  m->chip_clock = g_cpu.master_clock;
  m->vpos = k.vpos, m->hpos = k.hpos, m->vtime = 20, m->htime = 0;
  m->field = 0;  // both runs meet the same short line
  m->in_vblank = k.vpos > 224;  // as the line implies, whatever the last run left
  m->virq_enabled = k.virq, m->hirq_enabled = 0, m->irq_line = 0;
  m->rdnmi = k.rdnmi, m->in_nmi = 0, m->auto_joy_busy = 0;
  snes_set_hdma_enabled(m, false);
  m->dma->channels[1].hdma_active = k.hdma;
  // Two entries of 112 lines, one byte moved at each entry's first line.
  static const uint8_t table[] = {0x70, 0x0F, 0x70, 0x0F, 0x00};
  memcpy(&g_test_wram[0x100], table, sizeof table);
  for (int ch = 0; ch < 8; ch++) {
    if (!(k.hdma_channels >> ch & 1)) continue;
    DmaChannel &d = m->dma->channels[ch];
    d.hdma_active = 1, d.mode = 0, d.a_bank = 0x00, d.a_adr = k.hdma_indirect ? 0x0104 : 0x0100;
    d.indirect = k.hdma_indirect;
  }
  if (k.hdma_lines_indirect) hdma_indirect_on_every_line(m, k.hdma_channels, k.hdma_mode);
  snes_refresh_set(0, g_cpu.master_clock);  // the stops from these channels
  g_interp.last_resume_pc = 0;
  g_interp_edge_count = 0;
  g_interp_bus.apu_pending = 0;
  m->apu_pending = 0;  // the APU's fraction of a cycle: both runs start from none
  // (Both runs start from an empty read cache: the first reads see a change.)
  for (InterpReadCacheEntry &c : g_interp_read_cache) c.valid = 0;
  const uint64_t steps = interp_step_total();
  const uint64_t cycles = g_cpu.cpu_cycles;
  const uint64_t writes = g_interp_bus.bus_writes, reads = g_interp_bus.volatile_reads;
  const uint64_t byte_reads = g_interp_bus.volatile_byte_reads, non_memory = g_interp_bus.non_memory;
  const uint64_t touch = g_cpu_touch;
  const uint64_t apu0 = m->apu ? (m->apu->total_cycles + m->apu->owed) : 0;
  g_interp_loop_skip = skip;
  interp_set_deadline(k.run_for ? g_cpu.master_clock + k.run_for : 0);
  End e{};
  const uint64_t skipped0 = g_interp_loop_skipped;
  const uint64_t quiescent0 = interp_reason_count(kResumeQuiescent);
  e.result = interp_bridge_slice(&g_cpu, k.entry);
  interp_set_deadline(0);
  g_interp_loop_skip = true;
  e.skipped = g_interp_loop_skipped - skipped0;
  e.quiescent = interp_reason_count(kResumeQuiescent) - quiescent0;
  e.clock = g_cpu.master_clock;
  e.cycles = g_cpu.cpu_cycles - cycles;
  e.steps = interp_step_total() - steps;
  e.apu_cycles = m->apu ? (m->apu->total_cycles + m->apu->owed) - apu0 : 0;
  snes_refresh_get(&e.refresh_acc, &e.refresh_ref);
  e.chip_clock = m->chip_clock;
  e.vpos = m->vpos, e.hpos = m->hpos;
  e.hcount = m->ppu->hcount, e.vcount = m->ppu->vcount;
  e.writes = g_interp_bus.bus_writes - writes;
  e.reads = g_interp_bus.volatile_reads - reads;
  e.byte_reads = g_interp_bus.volatile_byte_reads - byte_reads;
  e.non_memory = g_interp_bus.non_memory - non_memory;
  e.pending = g_interp_bus.apu_pending;
  e.touch = g_cpu_touch - touch;
  e.apu_fraction = m->apu_pending;
  e.a = g_cpu.A, e.x = g_cpu.X, e.y = g_cpu.Y;
  e.p = pack_p(g_cpu);
  e.irq_line = m->irq_line, e.rdnmi = m->rdnmi;
  e.resume = g_interp.last_resume_pc;
  ResumeRecord r;
  if (interp_resume_last(&r, 1) == 1) e.reason = r.reason;
  for (uint64_t n = steps; n < interp_step_total(); n++) {
    const InterpStepEntry &s = g_interp_steps[n % kInterpSteps];
    e.step_ring = e.step_ring * 1000003 + ((uint64_t)s.pc24 << 24 | (uint64_t)s.s << 8 | s.opcode);
  }
  std::vector<EdgeRecord> edges(kInterpEdges);
  int n = interp_edges_last(edges.data(), (int)edges.size());
  for (int i = 0; i < n; i++) {
    const EdgeRecord &x = edges[i];
    e.edge_ring = e.edge_ring * 1000003 + ((uint64_t)x.from << 40 ^ (uint64_t)x.to << 16 ^ x.count);
  }
  m->virq_enabled = 0, m->irq_line = 0, m->rdnmi = 0;
  for (DmaChannel &d : m->dma->channels) d.hdma_active = 0, d.indirect = 0, d.a_adr = 0, d.mode = 0;
  snes_set_hdma_enabled(m, true);
  g_fastrom = 0;
  return e;
}

class LoopSkipTest : public ::testing::Test {
 protected:
  void SetUp() override { exec_machine(); }
};

constexpr uint64_t kLine = 1364;

TEST_F(LoopSkipTest, WaitsEndWhereEveryIterationSteppedEnds) {
  const Case cases[] = {
      {"jmp * to the deadline", {0x4C, 0x00, 0x80}, kLine * 200, false, false, 10, 0, true},
      {"bra * to the deadline", {0x80, 0xFE}, kLine * 37 + 5, false, false, 10, 0, true},
      {"a work-RAM flag poll", {0xA5, 0x10, 0xC9, 0x01, 0xD0, 0xFA}, kLine * 120, false, false, 10, 0, true},
      {"a countdown, then bra *", {0xA2, 0x40, 0x00, 0xCA, 0xD0, 0xFD, 0x80, 0xFE}, kLine * 60, false, false, 10, 0, true},
      {"a poll of $4210 past the vertical blank", {0x2C, 0x10, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xF8}, kLine * 300, false,
       false, 150, 0, true},
      {"a poll of $4210 with its flag set", {0x2C, 0x10, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xF8}, kLine * 40, false, false,
       230, 1, true},
      // The wait ends at its WAI, so the slice ends where the poll first
      // sees the flag: as the beam enters line 225 (checked against the
      // accuracy reference, whose counters latched after such a poll read
      // line 225).
      {"a poll of $4210 that ends at the flag", {0x2C, 0x10, 0x42, 0x10, 0xFB, 0xCB}, kLine * 300, false, false, 150, 0,
       true, 225},
      {"a poll of $4212's vertical blank", {0xAD, 0x12, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xFE}, kLine * 300, false, false,
       100, 0, true},
      {"a poll of $4212 across horizontal blanks", {0xAD, 0x12, 0x42, 0x29, 0x40, 0xF0, 0xF9, 0xE8, 0x80, 0xF6},
       kLine * 30, false, false, 10, 0, true},
      // With an IRQ source on the console keeps up with every step: an
      // iteration that arrives just past a line start, its read still from
      // the horizontal blank before, must step the next read, which sees
      // bit 6 fall (a change: the APU caught up, the step count restarted).
      {"a poll of $4212's vertical blank, the V-IRQ masked", {0xAD, 0x12, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xFE},
       kLine * 300, true, false, 100, 0, true},
      {"a masked poll of $4211 to the V-IRQ", {0xAD, 0x11, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xF8}, kLine * 300, true,
       false, 10, 0, true},
      {"bra * until the V-IRQ ends the slice", {0x80, 0xFE}, kLine * 300, true, true, 10, 0, true},
      {"bra * with the V-IRQ masked", {0x80, 0xFE}, kLine * 300, true, false, 10, 0, true},
      {"a 16-bit read of $4210 is stepped", {0xC2, 0x20, 0xAD, 0x10, 0x42, 0xE2, 0x20, 0x10, 0xF7, 0x80, 0xFE},
       kLine * 300, false, false, 150, 0, false},
      {"bra * to the step cap (no deadline)", {0x80, 0xFE}, 0, false, false, 10, 0, true},
      // LDA $2137 ; LDA $213D ; CMP #40 ; BNE ; INX ; BRA *: the latched
      // counters, the console behind (no IRQ source) or kept up with every
      // step (the V-IRQ masked), to the line or to a deadline within one.
      {"a poll of the latched vertical counter", {0xAD, 0x37, 0x21, 0xAD, 0x3D, 0x21, 0xC9, 40, 0xD0, 0xF6, 0xE8, 0x80,
       0xFE}, kLine * 60, false, false, 10, 0, true},
      {"a poll of the latched vertical counter, the V-IRQ masked", {0xAD, 0x37, 0x21, 0xAD, 0x3D, 0x21, 0xC9, 40, 0xD0,
       0xF6, 0xE8, 0x80, 0xFE}, kLine * 60, true, false, 10, 0, true},
      {"a poll of the latched vertical counter to a deadline", {0xAD, 0x37, 0x21, 0xAD, 0x3D, 0x21, 0xC9, 40, 0xD0, 0xF6,
       0xE8, 0x80, 0xFE}, kLine * 20 + 700, false, false, 10, 0, true},
      // LDA $213E ; BPL: a register the skip does not follow; the refusal
      // stands for the arrivals after it.
      {"a poll of $213E is stepped", {0xAD, 0x3E, 0x21, 0x10, 0xFB}, kLine * 30, false, false, 10, 0, false},
      // With HDMA active the arrivals too close to the next edge of $4212
      // for an iteration are refused from the first refusal's record until
      // the beam passes the edge.
      {"a poll of $4212's vertical blank, HDMA active", {0xAD, 0x12, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xFE}, kLine * 300,
       false, false, 100, 0, true, -1, true},
      {"a poll of $4212's vertical blank, HDMA active, the V-IRQ masked", {0xAD, 0x12, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xFE},
       kLine * 300, true, false, 100, 0, true, -1, true},
      // A stop for HDMA on every visible line: the iterations up to each
      // line's stop are carried out, the one that may reach it is stepped,
      // and past it the skip goes on. Loops of other lengths meet the stop
      // at other points of their iterations.
      {"a poll of $4212's vertical blank, a stop on every line", {0xAD, 0x12, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xFE},
       kLine * 150, false, false, 100, 0, true, -1, false, 0x02},
      {"a poll of $4212's vertical blank, four channels", {0xAD, 0x12, 0x42, 0xEA, 0x10, 0xFA, 0xE8, 0x80, 0xFE},
       kLine * 150, false, false, 100, 0, true, -1, false, 0x0F},
      {"a work-RAM flag poll, a stop on every line", {0xA5, 0x10, 0xC9, 0x01, 0xD0, 0xFA}, kLine * 120, false, false,
       10, 0, true, -1, false, 0x02},
      {"a poll of $4212's horizontal blank, a stop on every line", {0xAD, 0x12, 0x42, 0x29, 0x40, 0xF0, 0xF9, 0xE8,
       0x80, 0xF6}, kLine * 30, false, false, 10, 0, true, -1, false, 0x02},
      // The frame's HDMA set-up (eight indirect channels: 210 cycles) ends
      // line 261; a deadline just past it must still end the slice at the
      // step where stepping ends it.
      {"bra * over the frame's HDMA set-up, deadline 150 past it", {0x80, 0xFE}, kLine * 7 + 150, false, false, 255, 0,
       true, -1, false, 0xFF, true},
      {"bra * over the frame's HDMA set-up, deadline 190 past it", {0x80, 0xFE}, kLine * 7 + 190, false, false, 255, 0,
       true, -1, false, 0xFF, true},
      {"bra * over the frame's HDMA set-up, deadline 205 past it", {0x80, 0xFE}, kLine * 7 + 205, false, false, 255, 0,
       true, -1, false, 0xFF, true},
  };
  for (const Case &k : cases) {
    End stepped = run_case(k, false);
    End skipped = run_case(k, true);
    const char *n = k.name;
    expect_same_end(skipped, stepped, n);
    EXPECT_GT(stepped.steps, 100u) << n << ": the loop did not wait";
    if (k.skips) EXPECT_GT(skipped.skipped, stepped.steps / 3) << n << ": the skip did not carry out the wait";
    else EXPECT_EQ(skipped.skipped, 0u) << n;
    if (k.end_line >= 0) {
      // A pass of BIT $4210 ; BPL from SlowROM costs 52 master cycles
      // (five ROM fetches of 8, the register read of 6, one internal cycle
      // of 6): the read that first sees the flag, and the WAI after it, come
      // within two passes of the line's start.
      for (const End *e : {&stepped, &skipped}) {
        const char *run = e == &stepped ? "stepped" : "skipped";
        EXPECT_EQ(e->vpos, k.end_line) << n << " (" << run << ")";
        EXPECT_LT(e->hpos, 2 * 52) << n << " (" << run << "): the flag was seen late in its line";
      }
    }
    // A skipped wait is reported under `quiescent`; a stepped one is not.
    EXPECT_EQ(stepped.quiescent, 0u) << n;
    if (k.skips) EXPECT_GE(skipped.quiescent, 1u) << n << ": the skipped wait was not counted";
    else EXPECT_EQ(skipped.quiescent, 0u) << n;
  }
}

// The whole console as its saved state gives it (the APU's and S-DSP's
// blocks, the timing block with the APU's fraction of a cycle, work RAM).
std::vector<uint8_t> machine_state(Snes *m) {
  MemStateStream st;
  mem_state_stream_init_count(&st);
  snes_serialize(m, &st.base);
  std::vector<uint8_t> out(st.pos);
  mem_state_stream_init_save(&st, out.data(), out.size());
  snes_serialize(m, &st.base);
  return out;
}

void machine_load(Snes *m, const std::vector<uint8_t> &state) {
  MemStateStream st;
  mem_state_stream_init_load(&st, state.data(), state.size());
  snes_serialize(m, &st.base);
}

// Waits of every kind the skip takes under a stop for HDMA on every visible
// line, one channel or four, from random lines and dots to random
// deadlines (over visible lines, where iterations meet the refresh and the
// line's stop, and over the vertical blank, where only the refresh stops
// the CPU), each run from the same saved console: skipped and stepped, the
// console's whole state (APU, S-DSP and the APU's fraction of a cycle
// among it), the APU's pacing record and the CPU's end must agree.
TEST_F(LoopSkipTest, RandomWaitsUnderHdmaOnEveryLineLeaveTheWholeMachineAsStepping) {
  struct Wait {
    std::string name;
    std::vector<uint8_t> code;
  };
  std::vector<Wait> waits = {
      {"a work-RAM flag poll", {0xA5, 0x10, 0xC9, 0x01, 0xD0, 0xFA}},
      {"an absolute work-RAM poll", {0xAD, 0x10, 0x00, 0xF0, 0xFB}},
      {"a ROM poll", {0xAD, 0x00, 0x81, 0xD0, 0xFB}},
      {"a masked poll of $4211", {0xAD, 0x11, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xF8}},
      {"a poll of $4210", {0x2C, 0x10, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xF8}},
      {"a poll of $4210, then WAI", {0x2C, 0x10, 0x42, 0x10, 0xFB, 0xCB}},
      {"a poll of $4212's vertical blank", {0xAD, 0x12, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xFE}},
      {"a poll of $4212's horizontal blank", {0xAD, 0x12, 0x42, 0x29, 0x40, 0xF0, 0xF9, 0xE8, 0x80, 0xF6}},
      {"bra *", {0x80, 0xFE}},
      {"a poll of the latched vertical counter", {0xAD, 0x37, 0x21, 0xAD, 0x3D, 0x21, 0xC9, 200, 0xD0, 0xF6, 0xE8, 0x80, 0xFE}},
  };
  // Work-RAM polls padded with NOPs: iterations long enough to reach the
  // refresh and the line's stop together.
  for (uint8_t pad : {20, 40, 60}) {
    std::vector<uint8_t> code = {0xA5, 0x10};
    code.insert(code.end(), pad, 0xEA);
    code.push_back(0xF0);
    code.push_back((uint8_t)-(int)(pad + 4));
    waits.push_back({"a work-RAM poll padded with " + std::to_string(pad) + " NOPs", code});
  }
  std::mt19937 rng(20261217);
  Snes *m = g_snes;
  uint64_t skipped_total = 0;
  for (int trial = 0; trial < 160; trial++) {
    const Wait &w = waits[trial % waits.size()];
    Case k{w.name.c_str(), w.code, 0, false, false, 0, 0, true};
    k.vpos = (uint16_t)(rng() % 262);
    k.hpos = (uint16_t)(rng() % 1300);
    k.run_for = kLine * (2 + rng() % 120) + rng() % kLine;
    k.hdma_channels = rng() % 2 ? 0x02 : 0x0F;
    const std::string n = w.name + ", trial " + std::to_string(trial) + ", line " +
                          std::to_string(k.vpos) + " dot " + std::to_string(k.hpos) + ", channels " +
                          std::to_string(k.hdma_channels) + ", for " + std::to_string(k.run_for);
    const std::vector<uint8_t> start = machine_state(m);
    machine_load(m, start);
    const End stepped = run_case(k, false);
    const ApuPacing stepped_pacing = g_apu_pacing;
    const std::vector<uint8_t> stepped_state = machine_state(m);
    machine_load(m, start);
    const End skipped = run_case(k, true);
    const ApuPacing skipped_pacing = g_apu_pacing;
    const std::vector<uint8_t> skipped_state = machine_state(m);
    skipped_total += skipped.skipped;
    expect_same_end(skipped, stepped, n);
    EXPECT_EQ(skipped_pacing.apu_ref_clock, stepped_pacing.apu_ref_clock) << n;
    EXPECT_EQ(skipped_pacing.touch_baseline, stepped_pacing.touch_baseline) << n;
    EXPECT_EQ(skipped_pacing.apu_target, stepped_pacing.apu_target) << n;
    ASSERT_EQ(skipped_state.size(), stepped_state.size()) << n;
    const auto at = std::mismatch(skipped_state.begin(), skipped_state.end(), stepped_state.begin());
    EXPECT_TRUE(at.first == skipped_state.end())
        << n << ": the console's state differs from byte " << (at.first - skipped_state.begin());
  }
  EXPECT_GT(skipped_total, 0u) << "the skip carried out none of the waits";
}

// Waits over visible lines under a stop for HDMA on every line, one channel
// or four, from several dots: once the steps that watch for a line's stop
// have shown the skip where their bus cycles fall, the iterations that
// reach each later stop are carried across it instead of stepped. Skipped
// and stepped, the console's whole state and the CPU's end must agree, and
// only the first lines' iterations are stepped.
TEST_F(LoopSkipTest, IterationsReachingAStopForHdmaAreCarriedAcrossIt) {
  struct Wait {
    const char *name;
    std::vector<uint8_t> code;
    uint16_t vpos;
  };
  std::vector<Wait> waits = {
      {"a work-RAM flag poll", {0xA5, 0x10, 0xC9, 0x01, 0xD0, 0xFA}, 10},
      {"an absolute work-RAM poll", {0xAD, 0x10, 0x00, 0xF0, 0xFB}, 10},
      {"a long work-RAM poll", {0xAF, 0x10, 0x00, 0x7E, 0xF0, 0xFA}, 10},
      {"a ROM poll", {0xAD, 0x00, 0x81, 0xD0, 0xFB}, 10},
      {"a poll of $4210", {0x2C, 0x10, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xF8}, 10},
      {"bra *", {0x80, 0xFE}, 10},
  };
  std::vector<uint8_t> padded = {0xA5, 0x10};
  padded.insert(padded.end(), 12, 0xEA);
  padded.push_back(0xF0);
  padded.push_back((uint8_t)-(12 + 4));
  waits.push_back({"a work-RAM poll padded with 12 NOPs", padded, 10});
  Snes *m = g_snes;
  for (const Wait &w : waits) {
    for (uint8_t channels : {0x02, 0x0F}) {
      for (uint16_t hpos : {0, 333, 1000, 1100, 1250}) {
        Case k{w.name, w.code, kLine * 100 + 77, false, false, w.vpos, 0, true};
        k.hpos = hpos;
        k.hdma_channels = channels;
        const std::string n = std::string(w.name) + ", channels " + std::to_string(channels) + ", dot " +
                              std::to_string(hpos);
        const std::vector<uint8_t> start = machine_state(m);
        machine_load(m, start);
        const End stepped = run_case(k, false);
        const std::vector<uint8_t> stepped_state = machine_state(m);
        machine_load(m, start);
        const uint64_t crossed0 = g_interp_loop_crossed;
        const End skipped = run_case(k, true);
        const uint64_t crossed = g_interp_loop_crossed - crossed0;
        const std::vector<uint8_t> skipped_state = machine_state(m);
        expect_same_end(skipped, stepped, n);
        ASSERT_EQ(skipped_state.size(), stepped_state.size()) << n;
        const auto at = std::mismatch(skipped_state.begin(), skipped_state.end(), stepped_state.begin());
        EXPECT_TRUE(at.first == skipped_state.end())
            << n << ": the console's state differs from byte " << (at.first - skipped_state.begin());
        // About a hundred stops: all but the first few carried across.
        EXPECT_GT(crossed, 90u) << n << ": the iterations reaching the stops were stepped";
        EXPECT_LT(skipped.steps - skipped.skipped, 300u) << n << ": too many steps stepped";
      }
    }
  }
}

// Skipped and stepped ends of the same case, field by field.

// Polls of the latched counters whose latch comes late in the iteration
// (twenty NOPs before LDA $2137, or sixteen before it and four between
// it and the read of $213D). The skip carries a line's iterations out at
// once and sets the horizontal counter of the last one's latch itself; the
// iteration stepped after it latches again only once it reaches its latch,
// so a slice whose deadline comes before that ends with the counter the
// skip left (the skip stops between 144 master cycles and an iteration
// more before its limit, the latch comes 280 or 224 cycles into the
// iteration: a window of up to 136 or 80 cycles of deadlines in a line,
// where the start lets the skip reach it). From several dots, to
// deadlines every few dots over a line, the console behind the CPU or
// kept up with it (the V-IRQ masked), with and without a stop for HDMA on
// every line: the wait's end and the latch must be stepping's, and every
// row must have been skipped.
TEST_F(LoopSkipTest, LatchPollsLatchingLateInTheIterationLeaveTheLatchOfStepping) {
  // NOPs ; LDA $2137 ; NOPs ; LDA $213D ; CMP #40 ; BNE back ; INX ; BRA *
  auto poll = [](uint8_t before, uint8_t between) {
    std::vector<uint8_t> code(before, 0xEA);
    code.insert(code.end(), {0xAD, 0x37, 0x21});
    code.insert(code.end(), between, 0xEA);
    code.insert(code.end(), {0xAD, 0x3D, 0x21, 0xC9, 40, 0xD0});
    code.push_back((uint8_t)-(int)(code.size() + 1));
    code.insert(code.end(), {0xE8, 0x80, 0xFE});
    return code;
  };
  struct Poll {
    const char *name;
    std::vector<uint8_t> code;
  } const polls[] = {{"twenty NOPs, then the latch", poll(20, 0)},
                     {"the latch after sixteen NOPs, four before the read", poll(16, 4)}};
  for (const Poll &p : polls) {
    for (bool virq : {false, true}) {
      for (uint8_t channels : {0x00, 0x02}) {
        for (uint16_t from : {0, 450, 900}) {
          for (uint64_t at = 0; at < kLine; at += 30) {
            Case k{p.name, p.code, kLine * 6 + at, virq, false, 10, 0, true};
            k.hpos = from;
            k.hdma_channels = channels;
            const std::string n = std::string(p.name) + (virq ? ", the V-IRQ masked" : "") +
                                  (channels ? ", a stop on every line" : "") + ", from dot " + std::to_string(from) +
                                  " to " + std::to_string(at) + " past it six lines on";
            const End stepped = run_case(k, false);
            const End skipped = run_case(k, true);
            expect_same_end(skipped, stepped, n);
            EXPECT_EQ(stepped.x, 0) << n << ": the wait ended before the deadline";
            EXPECT_GT(skipped.skipped, 0u) << n << ": the skip did not carry out the wait";
          }
        }
      }
    }
  }
}

// Waits over visible lines under eight indirect HDMA channels, whose line
// stops (264 master cycles in mode 0, 456 in mode 3) are far longer than a
// refresh, to deadlines just past the stops of two lines: the iterations
// that reach a stop are carried across it only when the stop's own time
// still leaves them room before the deadline, and the slice must end at
// the step, cycle and state where stepping ends it. Then a loop in work RAM
// that is rewritten between two slices, with the same registers at its
// head, the step at the same address taking the same time but in other
// bus cycles: LDX $FFFF with 16-bit X reads FastROM, then work RAM
// ($80:FFFF, $81:0000), and LDA $0136,X an idle cycle, then work RAM. The
// bus cycles recorded for the first loop's step must not be used for the
// second one's.
TEST_F(LoopSkipTest, WaitsAcrossTheStopsOfEightIndirectChannelsEndAsStepping) {
  struct Wait {
    const char *name;
    std::vector<uint8_t> code;
  };
  const Wait waits[] = {
      {"a work-RAM flag poll", {0xA5, 0x10, 0xC9, 0x01, 0xD0, 0xFA}},
      {"an absolute work-RAM poll", {0xAD, 0x10, 0x00, 0xF0, 0xFB}},
      {"a poll of $4210", {0x2C, 0x10, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xF8}},
  };
  Snes *m = g_snes;
  auto compare = [&](const Case &k, const std::string &n, const std::vector<uint8_t> &start, uint64_t *crossed) {
    machine_load(m, start);
    const End stepped = run_case(k, false);
    const std::vector<uint8_t> stepped_state = machine_state(m);
    machine_load(m, start);
    const uint64_t crossed0 = g_interp_loop_crossed;
    const End skipped = run_case(k, true);
    *crossed += g_interp_loop_crossed - crossed0;
    const std::vector<uint8_t> skipped_state = machine_state(m);
    expect_same_end(skipped, stepped, n);
    EXPECT_GT(skipped.skipped, 0u) << n << ": the skip did not carry out the wait";
    ASSERT_EQ(skipped_state.size(), stepped_state.size()) << n;
    const auto at = std::mismatch(skipped_state.begin(), skipped_state.end(), stepped_state.begin());
    EXPECT_TRUE(at.first == skipped_state.end())
        << n << ": the console's state differs from byte " << (at.first - skipped_state.begin());
  };
  for (uint8_t mode : {0, 3}) {
    for (const Wait &w : waits) {
      uint64_t crossed = 0;
      for (uint64_t lines : {3, 4}) {
        for (uint64_t past = 0; past < 600; past += 12) {
          Case k{w.name, w.code, kLine * lines + kHdmaStopDot + past, false, false, 10, 0, true};
          k.hdma_channels = 0xFF, k.hdma_lines_indirect = true, k.hdma_mode = mode;
          const std::string n = std::string(w.name) + ", mode " + std::to_string(mode) + ", deadline " +
                                std::to_string(past) + " past line " + std::to_string(10 + lines) + "'s stop";
          compare(k, n, machine_state(m), &crossed);
        }
      }
      EXPECT_GT(crossed, 100u) << w.name << ", mode " << (int)mode << ": no iteration was carried across a stop";
    }
  }
  // LDX $FFFF ; NOP ; BRA, then LDA $0136,X ; NOP ; BRA at $7E:1000: X is
  // $00EA (the ROM's $EA, then work RAM $0000) and A $42 (work RAM $0220)
  // at the head of both.
  const std::vector<uint8_t> ldx = {0xAE, 0xFF, 0xFF, 0xEA, 0x80, 0xFA};
  const std::vector<uint8_t> lda = {0xBD, 0x36, 0x01, 0xEA, 0x80, 0xFA};
  g_test_wram[0x0000] = 0x00;
  g_test_wram[0x0220] = 0x42;
  for (uint8_t mode : {0, 3}) {
    uint64_t crossed = 0;
    for (uint64_t past = 0; past < kLine; past += 30) {
      Case k{"a rewritten work-RAM loop", ldx, kLine * 6 + past, false, false, 10, 0, true};
      k.hdma_channels = 0xFF, k.hdma_lines_indirect = true, k.hdma_mode = mode;
      k.entry = 0x7E1000, k.db = 0x80, k.fastrom = true, k.a = 0x42, k.x = 0x00EA;
      const std::string n = "LDX $FFFF rewritten to LDA $0136,X, mode " + std::to_string(mode) + ", deadline " +
                            std::to_string(past) + " into line 16";
      // The first loop skipped (its steps' bus cycles recorded), then the
      // second, rewritten in its place.
      run_case(k, true);
      k.code = lda;
      compare(k, n, machine_state(m), &crossed);
    }
    EXPECT_GT(crossed, 100u) << "mode " << (int)mode << ": no iteration of the rewritten loop was carried across a stop";
  }
}

// The count a reason summary gives `name`, or -1 when it names no such reason.
long long summary_count(const std::string &summary, const std::string &name) {
  const std::string key = name + "=";
  for (size_t at = summary.find(key); at != std::string::npos; at = summary.find(key, at + 1)) {
    if (at > 0 && summary[at - 1] != ' ') continue;
    return std::stoll(summary.substr(at + key.size()));
  }
  return -1;
}

std::string reason_summary() {
  char text[512];
  const size_t need = interp_reason_summary(text, sizeof text);
  EXPECT_LT(need, sizeof text);
  return text;
}

// The summary the run report and the resume dump print names every reason
// seen, and `quiescent` always, with the skipped waits in its count: each
// slice below makes a known number of waits, and the count printed rises by
// that many.
TEST_F(LoopSkipTest, TheReasonSummaryCountsSkippedWaitsAsQuiescent) {
  struct Wait {
    Case program;
    int slices;
    long long waits;  // the skipped waits the slices make in all
  } cases[] = {
      {{"jmp * to the deadline", {0x4C, 0x00, 0x80}, kLine * 200, false, false, 10, 0, true}, 3, 3},
      // Two waits a slice: the poll until the vertical blank, then bra *.
      {{"a poll of $4212's vertical blank, then bra *", {0xAD, 0x12, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xFE}, kLine * 300,
        false, false, 100, 0, true},
       2, 4},
  };
  for (const Wait &c : cases) {
    const long long before = summary_count(reason_summary(), "quiescent");
    ASSERT_GE(before, 0) << c.program.name << ": the summary names no quiescent";
    for (int i = 0; i < c.slices; i++) run_case(c.program, true);
    const std::string summary = reason_summary();
    EXPECT_EQ(summary_count(summary, "quiescent") - before, c.waits) << c.program.name << ": " << summary;
    EXPECT_GT(summary_count(summary, "deadline"), 0) << summary << ": the slice's own end is missing";
  }
  // A short buffer is cut, terminated, and told the length it needed.
  const size_t need = reason_summary().size();
  char small[8];
  EXPECT_EQ(interp_reason_summary(small, sizeof small), need);
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

// On a SuperFX board the chip runs beside the skipped iterations of a poll
// of its status. The GSU program at $01:8000 counts R1 down from `count`
// (DEC, BNE, NOP in the delay slot) and stops; the main CPU polls $3030 from
// work RAM at $00:1000, then counts in X. The skip must end each wait where
// stepping every iteration ends it:
// - waiting for GO to clear, over chips that stop at each point of the
//   poll's iterations, also between a read that saw GO and the arrival at
//   the loop's head, where the skip must look at the chip again;
// - polling a bit the chip leaves alone with the chip's IRQ unmasked and
//   the CPU taking IRQs: the stop raises the IRQ, which ends the slice at
//   the step where stepping ends it; with the IRQ masked either way the
//   wait goes on to the deadline.
struct FxEnd {
  uint64_t clock, cycles, steps, skipped;
  uint64_t changes, reads, refresh_acc, refresh_ref, pending, apu_cycles;
  double apu_fraction;
  uint16_t a, x;
  uint8_t p, reason;
  uint32_t resume;
  uint16_t sfr, r1;
  uint16_t hcount, vcount;  // the PPU's counter latch
  uint8_t hcount_second, vcount_second, latched;
};

// Two entries of 112 lines from work RAM $0100, one byte moved at each
// entry's first line: the channels given stay on every visible line.
void hdma_on_every_line(Snes *m, uint8_t channels) {
  static const uint8_t table[] = {0x70, 0x0F, 0x70, 0x0F, 0x00};
  memcpy(&g_test_wram[0x100], table, sizeof table);
  for (int ch = 0; ch < 8; ch++) {
    DmaChannel &d = m->dma->channels[ch];
    d.hdma_active = channels >> ch & 1, d.mode = 0, d.a_bank = 0x00, d.a_adr = 0x0100, d.indirect = 0;
  }
}

// `hdma` names the channels on every line; with `indirect_mode` below 8
// they are indirect, of that mode (hdma_indirect_on_every_line). The beam
// starts at dot `hpos` of line `vpos`.
FxEnd run_fx(const std::vector<uint8_t> &image, const std::vector<uint8_t> &poll, bool cli, uint8_t cfgr,
             uint64_t run_for, bool skip, uint16_t vpos = 10, uint8_t hdma = 0, uint8_t indirect_mode = 8,
             uint16_t hpos = 0) {
  Snes *m = exec_machine();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(test_load(m, image));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(m->cart->type, kCartSuperFx);
  cart_set_clock_ref(m->cart, &g_cpu.block_clock);  // as the machine sets it
  exec_native_m1x0(&g_cpu, 0x1FF0);
  g_cpu.flag_i = cli ? 0 : 1;
  g_cpu.A = 0, g_cpu.X = 0, g_cpu.Y = 0;
  g_cpu.master_clock = g_cpu.block_clock = 7000000;
  m->chip_clock = g_cpu.master_clock;
  m->vpos = vpos, m->hpos = hpos, m->field = 0, m->in_vblank = vpos > 224;
  snes_set_hdma_enabled(m, false);
  if (indirect_mode < 8) hdma_indirect_on_every_line(m, hdma, indirect_mode);
  else hdma_on_every_line(m, hdma);
  snes_refresh_set(0, g_cpu.master_clock);
  cart_sync(m->cart, g_cpu.master_clock);
  for (size_t i = 0; i < poll.size(); i++) g_test_wram[0x1000 + i] = poll[i];
  SuperFx *fx = m->cart->superfx;
  EXPECT_NE(fx, nullptr);
  snes_write(m, 0x3037, cfgr);
  snes_write(m, 0x3039, 0x00);
  snes_write(m, 0x3034, 0x01);
  snes_write(m, 0x303A, 0x18);  // ROM and RAM to the GSU
  snes_write(m, 0x301E, 0x00);
  snes_write(m, 0x301F, 0x80);  // GO at $01:8000
  g_interp.last_resume_pc = 0;
  g_interp_bus.apu_pending = 0;
  m->apu_pending = 0;
  const uint64_t steps = interp_step_total(), cycles = g_cpu.cpu_cycles, skipped = g_interp_loop_skipped;
  // (Both runs start from an empty read cache: the first reads see a change.)
  for (InterpReadCacheEntry &c : g_interp_read_cache) c.valid = 0;
  const uint64_t changes = g_interp_bus.volatile_changes, reads = g_interp_bus.volatile_reads;
  const uint64_t apu0 = m->apu ? (m->apu->total_cycles + m->apu->owed) : 0;
  g_interp_loop_skip = skip;
  interp_set_deadline(g_cpu.master_clock + run_for);
  interp_bridge_slice(&g_cpu, 0x001000);
  interp_set_deadline(0);
  g_interp_loop_skip = true;
  FxEnd e{};
  e.clock = g_cpu.master_clock;
  e.cycles = g_cpu.cpu_cycles - cycles;
  e.steps = interp_step_total() - steps;
  e.skipped = g_interp_loop_skipped - skipped;
  e.changes = g_interp_bus.volatile_changes - changes;
  e.reads = g_interp_bus.volatile_reads - reads;
  snes_refresh_get(&e.refresh_acc, &e.refresh_ref);
  e.pending = g_interp_bus.apu_pending;
  e.apu_cycles = m->apu ? (m->apu->total_cycles + m->apu->owed) - apu0 : 0;
  e.apu_fraction = m->apu_pending;
  e.a = g_cpu.A, e.x = g_cpu.X, e.p = pack_p(g_cpu);
  ResumeRecord r;
  if (interp_resume_last(&r, 1) == 1) e.reason = r.reason;
  e.resume = g_interp.last_resume_pc;
  e.sfr = fx ? fx->sfr : 0;
  e.r1 = fx ? fx->r[1].value : 0;
  const Ppu *ppu = m->ppu;
  e.hcount = ppu->hcount, e.vcount = ppu->vcount;
  e.hcount_second = ppu->hcount_second, e.vcount_second = ppu->vcount_second, e.latched = ppu->counters_latched;
  hdma_on_every_line(m, 0);
  for (DmaChannel &d : m->dma->channels) d.mode = 0;
  cart_set_clock_ref(m->cart, &m->chip_clock);
  cart_load(m->cart, kCartUnknown, nullptr, 0, 0);
  snes_set_hdma_enabled(m, true);
  return e;
}

// A GSU-1 board whose program at $01:8000 is IWT R1, #count ; DEC R1 ;
// BNE back ; NOP ; STOP ; NOP.
std::vector<uint8_t> fx_image(uint16_t count) {
  HeaderSpec h;
  h.chipset = 0x13;
  h.ram_byte = 5;
  std::vector<uint8_t> img = make_image(0x80000, h);
  const uint8_t gsu[] = {0xF1, (uint8_t)count, (uint8_t)(count >> 8), 0xE1, 0x08, 0xFD, 0x01, 0x00, 0x01};
  std::memcpy(img.data() + 0x8000, gsu, sizeof gsu);
  return img;
}

void expect_same(const FxEnd &skipped, const FxEnd &stepped, const std::string &n) {
  EXPECT_EQ(skipped.clock, stepped.clock) << n;
  EXPECT_EQ(skipped.cycles, stepped.cycles) << n;
  EXPECT_EQ(skipped.steps, stepped.steps) << n;
  EXPECT_EQ(skipped.changes, stepped.changes) << n << ": the reads saw other changes";
  EXPECT_EQ(skipped.reads, stepped.reads) << n;
  EXPECT_EQ(skipped.refresh_acc, stepped.refresh_acc) << n;
  EXPECT_EQ(skipped.refresh_ref, stepped.refresh_ref) << n;
  EXPECT_EQ(skipped.pending, stepped.pending) << n;
  EXPECT_EQ(skipped.apu_cycles, stepped.apu_cycles) << n;
  EXPECT_EQ(skipped.apu_fraction, stepped.apu_fraction) << n;
  EXPECT_EQ(skipped.a, stepped.a) << n;
  EXPECT_EQ(skipped.x, stepped.x) << n;
  EXPECT_EQ(skipped.p, stepped.p) << n;
  EXPECT_EQ(skipped.reason, stepped.reason) << n;
  EXPECT_EQ(skipped.resume, stepped.resume) << n;
  EXPECT_EQ(skipped.sfr, stepped.sfr) << n;
  EXPECT_EQ(skipped.r1, stepped.r1) << n;
  EXPECT_EQ(skipped.hcount, stepped.hcount) << n << ": the last latch took another horizontal counter";
  EXPECT_EQ(skipped.vcount, stepped.vcount) << n;
  EXPECT_EQ(skipped.hcount_second, stepped.hcount_second) << n;
  EXPECT_EQ(skipped.vcount_second, stepped.vcount_second) << n;
  EXPECT_EQ(skipped.latched, stepped.latched) << n;
  EXPECT_EQ(stepped.skipped, 0u) << n;
}

TEST_F(LoopSkipTest, SuperFxStatusPollsEndWhereEveryIterationSteppedEnds) {
  // LDA $3030 ; AND #$20 ; BNE $1000 ; INX ; BRA *
  const std::vector<uint8_t> go_wait = {0xAD, 0x30, 0x30, 0x29, 0x20, 0xD0, 0xF9, 0xE8, 0x80, 0xFE};
  uint64_t skipped_total = 0;
  for (uint16_t count = 1; count <= 40; count++) {
    const std::vector<uint8_t> img = fx_image(count);
    const FxEnd stepped = run_fx(img, go_wait, false, 0x80, kLine * 20, false);
    const FxEnd skipped = run_fx(img, go_wait, false, 0x80, kLine * 20, true);
    const std::string n = "GO wait, chip counting from " + std::to_string(count);
    expect_same(skipped, stepped, n);
    EXPECT_EQ(stepped.sfr & 0x20, 0) << n << ": the chip did not stop";
    EXPECT_GT(stepped.x, 0) << n << ": the wait did not end";
    skipped_total += skipped.skipped;
  }
  EXPECT_GT(skipped_total, 0u) << "the skip never carried out a GO wait";

  // LDA $3030 ; AND #$10 ; BEQ $1000 ; INX ; BRA *: OV stays clear.
  const std::vector<uint8_t> ov_poll = {0xAD, 0x30, 0x30, 0x29, 0x10, 0xF0, 0xF9, 0xE8, 0x80, 0xFE};
  struct Case {
    const char *name;
    bool cli;
    uint8_t cfgr;
    uint8_t reason;
  } const cases[] = {
      {"the CPU takes the chip's IRQ", true, 0x00, kResumeIrqPending},
      {"the CPU masks IRQs", false, 0x00, kResumeDeadline},
      {"the chip masks its IRQ", true, 0x80, kResumeDeadline},
  };
  for (const Case &k : cases)
    for (uint16_t count : {300, 301, 302, 303}) {
      const std::vector<uint8_t> img = fx_image(count);
      const FxEnd stepped = run_fx(img, ov_poll, k.cli, k.cfgr, kLine * 60, false);
      const FxEnd skipped = run_fx(img, ov_poll, k.cli, k.cfgr, kLine * 60, true);
      const std::string n = std::string(k.name) + ", chip counting from " + std::to_string(count);
      expect_same(skipped, stepped, n);
      EXPECT_EQ(stepped.reason, k.reason) << n;
      EXPECT_EQ(stepped.sfr & 0x20, 0) << n << ": the chip did not stop";
      if (k.reason == kResumeDeadline) {
        EXPECT_GT(skipped.skipped, stepped.steps / 3) << n << ": nothing skipped";
      }
    }
}

// Polls of $4212 on a SuperFX board, the chip stopped or running beside
// them: over the visible lines each iteration's read gives the horizontal
// blank's bit at its own bus cycle, which the skip works out instead of
// stepping the reads that see it move; the changes they see (each one
// catches the APU up and starts the slice's step count again), the value A
// is left with and the wait's end must be stepping's, with or without a
// stop for HDMA on every line.
TEST_F(LoopSkipTest, SuperFxBoardPollsOfTheBeamEndWhereEveryIterationSteppedEnds) {
  struct Case {
    const char *name;
    // At $00:1000, after STA $2140 ; NOP (the write sets the APU going,
    // so the catch-ups at the changes the reads see show in its cycles;
    // the loop's fetches from the low work-RAM mirror, volatile, then
    // share no read-cache entry with $4212).
    std::vector<uint8_t> poll;
    uint16_t vpos;
    uint16_t count;  // the chip's count before it stops
    uint8_t hdma;
    bool skips;
  } const cases[] = {
      // LDA $4212 ; BPL $1004 ; INX ; BRA *
      {"LDA/BPL to the vertical blank", {0x8D, 0x40, 0x21, 0xEA, 0xAD, 0x12, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xFE}, 150, 4, 0, true},
      {"LDA/BPL, a stop on every line", {0x8D, 0x40, 0x21, 0xEA, 0xAD, 0x12, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xFE}, 150, 4, 0x02, true},
      {"LDA/BPL, four channels", {0x8D, 0x40, 0x21, 0xEA, 0xAD, 0x12, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xFE}, 150, 4, 0x0F, true},
      {"LDA/BPL, the chip running", {0x8D, 0x40, 0x21, 0xEA, 0xAD, 0x12, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xFE}, 200, 9000, 0x02, true},
      // LDA long $004212 ; BPL
      {"LDA long/BPL, a stop on every line", {0x8D, 0x40, 0x21, 0xEA, 0xAF, 0x12, 0x42, 0x00, 0x10, 0xFA, 0xE8, 0x80, 0xFE}, 150, 4, 0x02,
       true},
      // LDA $4212 ; AND #$80 ; BEQ $1000
      {"LDA/AND #$80/BEQ, a stop on every line", {0x8D, 0x40, 0x21, 0xEA, 0xAD, 0x12, 0x42, 0x29, 0x80, 0xF0, 0xF9, 0xE8, 0x80, 0xFE}, 150,
       4, 0x02, true},
      // LDA $4212 ; AND #$40 ; BEQ: the horizontal blank's bit ends it.
      {"LDA/AND #$40/BEQ, a stop on every line", {0x8D, 0x40, 0x21, 0xEA, 0xAD, 0x12, 0x42, 0x29, 0x40, 0xF0, 0xF9, 0xE8, 0x80, 0xFE}, 150,
       4, 0x02, false},
      // LDA $4212 ; BMI: out of the vertical blank, across line 0.
      {"LDA/BMI out of the vertical blank", {0x8D, 0x40, 0x21, 0xEA, 0xAD, 0x12, 0x42, 0x30, 0xFB, 0xE8, 0x80, 0xFE}, 250, 4, 0x02, true},
  };
  for (const Case &k : cases) {
    const std::vector<uint8_t> img = fx_image(k.count);
    const FxEnd stepped = run_fx(img, k.poll, false, 0x80, kLine * 100, false, k.vpos, k.hdma);
    const FxEnd skipped = run_fx(img, k.poll, false, 0x80, kLine * 100, true, k.vpos, k.hdma);
    expect_same(skipped, stepped, k.name);
    EXPECT_GT(stepped.x, 0) << k.name << ": the wait did not end";
    EXPECT_GT(stepped.changes, 2u) << k.name << ": the reads saw no edge";
    if (k.skips) {
      EXPECT_GT(skipped.skipped, stepped.steps / 2) << k.name << ": the skip did not carry out the wait";
    }
  }
  // Slices that end at deadlines all over a line, in the middle of the
  // wait: A and the flags are then what the skip left (the read of LDA long
  // leaves the bank byte, 0, in the open-bus bits, so Z follows the
  // horizontal blank's bit too).
  const std::vector<uint8_t> long_poll = {0x8D, 0x40, 0x21, 0xEA, 0xAF, 0x12, 0x42, 0x00, 0x10, 0xFA, 0xE8, 0x80, 0xFE};
  const std::vector<uint8_t> img = fx_image(4);
  uint64_t skipped_total = 0;
  for (uint64_t at = 0; at < kLine; at += 23) {
    const std::string n = "LDA long/BPL to a deadline " + std::to_string(at) + " into line 130";
    const FxEnd stepped = run_fx(img, long_poll, false, 0x80, kLine * 30 + at, false, 100, 0x02);
    const FxEnd skipped = run_fx(img, long_poll, false, 0x80, kLine * 30 + at, true, 100, 0x02);
    expect_same(skipped, stepped, n);
    EXPECT_EQ(stepped.x, 0) << n << ": the wait ended before the deadline";
    skipped_total += skipped.skipped;
  }
  EXPECT_GT(skipped_total, 0u);
}

// Polls of $4212 on a SuperFX board under eight indirect HDMA channels,
// whose line stops (264 master cycles in mode 0, 456 in mode 3) carry a read
// made past the stop into the next line: an iteration whose read comes at or
// past the stop must be left to the steps (its read's bits are worked out
// from where the iteration starts, as past a refresh), the others may be
// carried across it. From three dots, to deadlines just past a line's
// stop, the reads' changes, A and the wait's end must be stepping's.
TEST_F(LoopSkipTest, SuperFxBoardPollsOfTheBeamAcrossTheStopsOfEightIndirectChannels) {
  struct Poll {
    const char *name;
    std::vector<uint8_t> code;  // at $00:1000, after STA $2140 ; NOP
  } const polls[] = {
      // LDA $4212 ; BPL $1004 ; INX ; BRA *
      {"LDA/BPL", {0x8D, 0x40, 0x21, 0xEA, 0xAD, 0x12, 0x42, 0x10, 0xFB, 0xE8, 0x80, 0xFE}},
      // LDA long $004212 ; BPL
      {"LDA long/BPL", {0x8D, 0x40, 0x21, 0xEA, 0xAF, 0x12, 0x42, 0x00, 0x10, 0xFA, 0xE8, 0x80, 0xFE}},
  };
  const std::vector<uint8_t> img = fx_image(4);
  for (uint8_t mode : {0, 3}) {
    for (const Poll &p : polls) {
      uint64_t crossed = 0;
      for (uint16_t from : {0, 26}) {
        for (uint64_t past = 0; past < 600; past += 15) {
          const uint64_t run_for = kLine * 3 - from + kHdmaStopDot + past;
          const std::string n = std::string(p.name) + ", mode " + std::to_string(mode) + ", from dot " +
                                std::to_string(from) + ", deadline " + std::to_string(past) + " past line 153's stop";
          const FxEnd stepped = run_fx(img, p.code, false, 0x80, run_for, false, 150, 0xFF, mode, from);
          const uint64_t crossed0 = g_interp_loop_crossed;
          const FxEnd skipped = run_fx(img, p.code, false, 0x80, run_for, true, 150, 0xFF, mode, from);
          crossed += g_interp_loop_crossed - crossed0;
          expect_same(skipped, stepped, n);
          EXPECT_EQ(stepped.x, 0) << n << ": the wait ended before the deadline";
          EXPECT_GT(stepped.changes, 4u) << n << ": the reads saw no edge";
          EXPECT_GT(skipped.skipped, stepped.steps / 2) << n << ": the skip did not carry out the wait";
        }
      }
      EXPECT_GT(crossed, 100u) << p.name << ", mode " << (int)mode << ": no iteration was carried across a stop";
    }
  }
}

}  // namespace

namespace {

// Polls of the latched counters on a SuperFX board, the chip stopped or
// drawing beside them: each iteration latches the counters ($2137) and reads
// the vertical one ($213D) until it gives the line wanted. The skip carries
// the passes within a line out by their effect, the last latch's horizontal
// counter among it; the wait's end, the latch and the counts must be
// stepping's, with or without a stop for HDMA on every line, and up to
// deadlines all over a line.
TEST_F(LoopSkipTest, SuperFxBoardPollsOfTheLatchedCountersEndWhereEveryIterationSteppedEnds) {
  struct Case {
    const char *name;
    std::vector<uint8_t> poll;  // at $00:1010, after 16 NOPs
    uint16_t count;             // the chip's count before it stops
    uint8_t hdma;
    bool skips;
  };
  // LDA $2137 ; LDA $213D ; CMP #40 ; BNE $1000 ; INX ; BRA *
  std::vector<uint8_t> cmp_imm = {0xAD, 0x37, 0x21, 0xAD, 0x3D, 0x21, 0xC9, 40, 0xD0, 0xF6, 0xE8, 0x80, 0xFE};
  // STA $2140 first (the APU going: its catch-ups show), LDA #40 ; STA $10,
  // then LDA $2137 ; LDA long $00213D ; CMP $10 ; BNE
  std::vector<uint8_t> cmp_dp = {0x8D, 0x40, 0x21, 0xA9, 40,   0x85, 0x10, 0xAD, 0x37, 0x21,
                                       0xAF, 0x3D, 0x21, 0x00, 0xC5, 0x10, 0xD0, 0xF5, 0xE8, 0x80, 0xFE};
  // LDA $2137 ; NOP ; LDA $213D ; CMP #40 ; BCC: a longer pass, ended by
  // the carry.
  std::vector<uint8_t> bcc = {0xAD, 0x37, 0x21, 0xEA, 0xAD, 0x3D, 0x21, 0xC9, 40, 0x90, 0xF5, 0xE8, 0x80, 0xFE};
  // LDA $213D ; CMP #40 ; BNE: no latch in the loop, the reads alternate
  // between the bytes of the counter latched once before it.
  std::vector<uint8_t> no_latch = {0xAD, 0x37, 0x21, 0xAD, 0x3D, 0x21, 0xC9, 40, 0xD0, 0xF9, 0xE8, 0x80, 0xFE};
  // (The code's fetches from the low work-RAM mirror are volatile reads: at
  // $1010 and on, none shares a read-cache entry with $2137 or $213D.)
  std::vector<uint8_t> *polls[] = {&cmp_imm, &cmp_dp, &bcc, &no_latch};
  for (std::vector<uint8_t> *p : polls) p->insert(p->begin(), 16, 0xEA);
  const Case cases[] = {
      {"LDA $2137/LDA $213D/CMP #/BNE, the chip stopped", cmp_imm, 4, 0, true},
      {"LDA $2137/LDA $213D/CMP #/BNE, the chip drawing", cmp_imm, 20000, 0, true},
      {"LDA $2137/LDA $213D/CMP #/BNE, a stop on every line", cmp_imm, 20000, 0x02, true},
      {"LDA $2137/LDA long $213D/CMP dp/BNE, four channels", cmp_dp, 20000, 0x0F, true},
      {"LDA $2137/NOP/LDA $213D/CMP #/BCC, the chip drawing", bcc, 20000, 0x02, true},
      {"LDA $213D/CMP #/BNE without the latch", no_latch, 20000, 0x02, false},
  };
  for (const Case &k : cases) {
    const std::vector<uint8_t> img = fx_image(k.count);
    const FxEnd stepped = run_fx(img, k.poll, false, 0x80, kLine * 60, false, 10, k.hdma);
    const FxEnd skipped = run_fx(img, k.poll, false, 0x80, kLine * 60, true, 10, k.hdma);
    expect_same(skipped, stepped, k.name);
    if (k.skips) {
      EXPECT_GT(stepped.x, 0) << k.name << ": the wait did not end";
      EXPECT_EQ(stepped.vcount, 40) << k.name;
      EXPECT_GT(skipped.skipped, stepped.steps / 2) << k.name << ": the skip did not carry out the wait";
    } else {
      EXPECT_EQ(skipped.skipped, 0u) << k.name;
    }
  }
  // Slices that end at deadlines all over a line, in the middle of the wait
  // (the latch as the last pass before the end left it).
  const std::vector<uint8_t> img = fx_image(20000);
  uint64_t skipped_total = 0;
  for (uint64_t at = 0; at < kLine; at += 19) {
    for (const std::vector<uint8_t> *poll : {&cmp_imm, &bcc}) {
      const std::string n = "a latch poll to a deadline " + std::to_string(at) + " into line 30, " +
                            std::to_string(poll->size()) + " bytes";
      const FxEnd stepped = run_fx(img, *poll, false, 0x80, kLine * 20 + at, false, 10, 0x02);
      const FxEnd skipped = run_fx(img, *poll, false, 0x80, kLine * 20 + at, true, 10, 0x02);
      expect_same(skipped, stepped, n);
      EXPECT_EQ(stepped.x, 0) << n << ": the wait ended before the deadline";
      skipped_total += skipped.skipped;
    }
  }
  EXPECT_GT(skipped_total, 0u);
}

}  // namespace
