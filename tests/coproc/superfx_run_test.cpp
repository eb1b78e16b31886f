// The catch-up as a whole: one long program touching every kind of step (the
// ALU, multiplies, the ROM and RAM buffers, cached, uncached and RAM-resident
// code, long jumps, loops, PLOT and RPIX) run in many uneven catch-up slices.
// Every slice must end exactly where the recorded trace says (steps, owed
// cycles, registers, caches, buffers: the whole save block), whichever of the
// chip's run loops takes it, and one long slice must end where the many did.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/coproc/superfx_asm.h"

namespace {

// The main program: origin $00:8000. R7 holds the plot options set before
// GO; `back` is where the RAM-resident part returns.
const char *kMain =
    "      from r7\n"
    "      cmode\n"
    "      iwt r14, #$9000\n"
    "      iwt r10, #90\n"
    "      iwt r9, #$0100\n"
    "      ibt r0, #0\n"
    "      romb\n"
    "      ramb\n"
    "outer: cache\n"
    "      getb\n"
    "      inc r14\n"
    "      getbh\n"
    "      inc r14\n"
    "      to r3\n"
    "      add r10\n"
    "      from r3\n"
    "      to r4\n"
    "      mult r10\n"
    "      umult #5\n"
    "      with r4\n"
    "      adc r3\n"
    "      sub #3\n"
    "      sbc r4\n"
    "      cmp r3\n"
    "      bic #6\n"
    "      xor r4\n"
    "      or #9\n"
    "      move r6, r3\n"
    "      fmult\n"
    "      lmult\n"
    "      swap\n"
    "      not\n"
    "      sex\n"
    "      asr\n"
    "      div2\n"
    "      ror\n"
    "      rol\n"
    "      lsr\n"
    "      merge\n"
    "      stw (r9)\n"
    "      inc r9\n"
    "      inc r9\n"
    "      stb (r9)\n"
    "      inc r9\n"
    "      ldw (r9)\n"
    "      sbk\n"
    "      sms ($20), r3\n"
    "      lms r5, ($20)\n"
    "      sm ($0300), r4\n"
    "      lm r6, ($0300)\n"
    "      ldb (r9)\n"
    "      lob\n"
    "      hib\n"
    "      getbs\n"
    "      getbl\n"
    "      moves r2, r10\n"
    "      getc\n"
    "      plot\n"
    "      plot\n"
    "      rpix\n"
    "      getc\n"
    "      inc r14\n"
    "      iwt r12, #11\n"
    "      iwt r13, #inner\n"
    "inner: loop\n"
    "      plot\n"
    "      link #4\n"
    "      iwt r15, #$8700\n"
    "      nop\n"
    "      iwt r8, #$70\n"
    "      iwt r0, #$0400\n"
    "      ljmp r8\n"
    "      nop\n"
    "back: dec r10\n"
    "      bne outer\n"
    "      nop\n"
    "      ibt r0, #$2A\n"
    "      bvs over\n"
    "      nop\n"
    "      bcs over\n"
    "      nop\n"
    "      bmi over\n"
    "      nop\n"
    "      bge over\n"
    "      nop\n"
    "over: stop\n"
    "      nop\n";

// A routine far from the cache window, run from ROM byte by byte.
const char *kFar =
    "      inc r3\n"
    "      getc\n"
    "      plot\n"
    "      jmp r11\n"
    "      nop\n";

// Code in RAM at $70:0400, cached from RAM, then $70:0800 outside the window.
std::string ram_code(uint16_t back) {
  char tail[160];
  std::snprintf(tail, sizeof tail, "      iwt r8, #0\n      iwt r0, #$%04X\n      ljmp r8\n      nop\n", back);
  return "      ibt r5, #7\n"
         "      stw (r9)\n"
         "      iwt r11, #$0800\n"
         "      jmp r11\n"
         "      nop\n"
         "      .db 0, 0, 0, 0\n"
         "@0800 stb (r9)\n"
         "      inc r5\n"
         "      ldb (r9)\n" +
         std::string(tail);
}

struct Config {
  const char *name;
  uint8_t clsr, cfgr, scmr, por;
};
const Config kConfigs[] = {
    {"10.7 MHz, 2 bpp, 128 lines", 0, 0x00, 0x18, 0x00},
    {"21 MHz, 4 bpp, 160 lines, fast multiplier, dither", 1, 0x20, 0x1D, 0x02},
    {"21 MHz, 8 bpp, 192 lines, opaque, freeze high", 1, 0x00, 0x3B, 0x09},
    {"10.7 MHz, 4 bpp, OBJ layout, low nibble", 0, 0x20, 0x19, 0x14},
};

uint64_t fnv(uint64_t h, const void *data, size_t n) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

std::vector<uint8_t> save_block(SuperFx *fx) {
  std::vector<uint8_t> b(kSuperFxBlockSize, 0);
  MemStateStream m;
  mem_state_stream_init_save(&m, b.data(), b.size());
  superfx_serialize(fx, &m.base);
  return b;
}

// Everything a slice leaves behind that a caller can see.
uint64_t slice_hash(uint64_t h, SuperFx *fx) {
  std::vector<uint8_t> b = save_block(fx);
  h = fnv(h, b.data(), b.size());
  h = fnv(h, &fx->steps, sizeof fx->steps);
  h = fnv(h, &fx->current_pc, sizeof fx->current_pc);
  return h;
}

struct Outcome {
  uint64_t trace = 0;  // every slice's end, chained
  uint64_t ram = 0;
  uint64_t master = 0, steps = 0, stop_master = 0;
  int slices = 0;
  std::vector<uint8_t> block;
};

void prepare(GsuRig &rig, const Config &c) {
  GsuProgram main = rig.load(kMain);
  GsuProgram far = rig.load(kFar, 0x008700);
  ASSERT_EQ(far.error, "");
  uint32_t seed = 12345;
  std::vector<uint8_t> data(0x800);
  for (uint8_t &b : data) {
    seed = seed * 1103515245u + 12345u;
    b = (uint8_t)(seed >> 16);
  }
  rig.put(0x009000, data);
  std::string source = ram_code(main.label("back"));
  size_t cut = source.find("@0800");
  GsuProgram a = gsu_assemble(source.substr(0, cut), 0x0400);
  GsuProgram b = gsu_assemble(source.substr(cut + 5), 0x0800);
  ASSERT_EQ(a.error, "");
  ASSERT_EQ(b.error, "");
  std::memcpy(&rig.ram[0x400], a.bytes.data(), a.bytes.size());
  std::memcpy(&rig.ram[0x800], b.bytes.data(), b.bytes.size());
  superfx_write_reg(rig.fx, 0x3039, c.clsr);
  superfx_write_reg(rig.fx, 0x3037, c.cfgr);
  superfx_write_reg(rig.fx, 0x303A, c.scmr);
  superfx_write_reg(rig.fx, 0x3038, 0x10);
  superfx_write_reg(rig.fx, 0x300E, c.por);
  superfx_write_reg(rig.fx, 0x300F, 0x00);
}

// Runs the program to its STOP in slices from `next_slice` (0: one slice
// big enough for the whole run), then two idle slices.
template <typename Next>
Outcome run(GsuRig &rig, Next next_slice) {
  Outcome o;
  rig.go(0x008000);
  uint64_t h = 0xCBF29CE484222325ull;
  for (int guard = 0; guard < 1000000 && (rig.fx->sfr & kSfrGo); guard++) {
    uint64_t n = next_slice();
    rig.master += n ? n : 20000000;
    superfx_run_to(rig.fx, rig.master);
    h = slice_hash(h, rig.fx);
    o.slices++;
  }
  for (uint64_t idle : {7u, 1000u}) {
    rig.master += idle;
    superfx_run_to(rig.fx, rig.master);
    h = slice_hash(h, rig.fx);
  }
  o.trace = h;
  o.ram = fnv(0xCBF29CE484222325ull, rig.ram.data(), rig.ram.size());
  o.master = rig.master;
  o.steps = rig.fx->steps;
  SuperFxGoRecord last{};
  superfx_copy_go_log(&last, 1);
  o.stop_master = last.stop_master;
  o.block = save_block(rig.fx);
  return o;
}

struct Uneven {
  uint32_t seed;
  uint64_t operator()() {
    seed = seed * 1664525u + 1013904223u;
    return 1 + (seed >> 8) % 211;
  }
};

void ignore_hook(SuperFx *, uint32_t, void *) {}

TEST(SuperFxRun, SlicedRunsFollowTheRecordedTrace) {
  // Recorded from this model: a change that moves any step's cost, order or
  // end state (even one a catch-up later makes good) changes the trace.
  struct Want {
    uint64_t trace, ram, steps;
  } const want[] = {
      {0x9A8856B6CBBE4AD7ull, 0x5E0EB7A6DD3A7E30ull, 11812},
      // Dithered: transparency is that of the nibble plotted.
      {0xA5EB37675DEE76C7ull, 0x857629A1AEE10BE1ull, 11812},
      {0x6B78DA3B577A1EE7ull, 0x2AEF5816122D8CC7ull, 11812},
      {0x8D09B9998A09E5C1ull, 0x3822A19409D34946ull, 11812},
  };
  for (size_t i = 0; i < sizeof kConfigs / sizeof kConfigs[0]; i++) {
    const Config &c = kConfigs[i];
    GsuRig plain;
    prepare(plain, c);
    Outcome a = run(plain, Uneven{(uint32_t)i + 1});
    ASSERT_FALSE(plain.fx->sfr & kSfrGo) << c.name << ": the program stops";
    EXPECT_EQ(plain.fx->r[5].value, 8) << c.name << ": the RAM-resident part ran last";
    EXPECT_EQ(plain.fx->r[0].value, 0x2A) << c.name;
    size_t drawn = 0;
    for (size_t k = 0x4000; k < plain.ram.size(); k++) drawn += plain.ram[k] != 0;
    EXPECT_GT(drawn, 200u) << c.name << ": pixels reached the screen";
    EXPECT_EQ(a.trace, want[i].trace) << c.name;
    EXPECT_EQ(a.ram, want[i].ram) << c.name;
    EXPECT_EQ(a.steps, want[i].steps) << c.name;

    // A hook that never matches sends the catch-up down its general loop.
    GsuRig hooked;
    prepare(hooked, c);
    ASSERT_TRUE(superfx_add_hook(hooked.fx, 0x7F0000, ignore_hook, nullptr));
    Outcome b = run(hooked, Uneven{(uint32_t)i + 1});
    EXPECT_EQ(b.trace, a.trace) << c.name << ": the general loop ends each slice elsewhere";
    EXPECT_EQ(b.ram, a.ram) << c.name;

    // One slice for the whole program ends where the many did.
    GsuRig whole;
    prepare(whole, c);
    uint64_t total = a.master - 1007;  // the sliced run's time before its idle slices
    bool first = true;
    Outcome w = run(whole, [&] {
      uint64_t n = first ? total : 1;
      first = false;
      return n;
    });
    EXPECT_EQ(w.slices, 1) << c.name;
    EXPECT_EQ(w.block, a.block) << c.name << ": one slice and many leave different states";
    EXPECT_EQ(w.ram, a.ram) << c.name;
    EXPECT_EQ(w.steps, a.steps) << c.name;
    EXPECT_EQ(w.stop_master, a.stop_master) << c.name;
  }
}

// The main CPU's waits catch the chip up at every read, and several reads
// (or a read and a step's end) often fall on one time: a catch-up to the
// time the chip already stands at moves nothing, running or stopped, unless
// the chip owes a step's worth of cycles (as a loaded state can leave it).
TEST(SuperFxRun, RepeatedCatchUpsToOneTimeMoveOnlyAChipThatOwesCycles) {
  for (size_t i = 0; i < sizeof kConfigs / sizeof kConfigs[0]; i++) {
    const Config &c = kConfigs[i];
    GsuRig once, thrice;
    prepare(once, c);
    prepare(thrice, c);
    once.go(0x008000);
    thrice.go(0x008000);
    Uneven slice{(uint32_t)i + 7};
    uint64_t a = 0xCBF29CE484222325ull, b = a;
    int slices = 0;
    for (; slices < 1000000 && (once.fx->sfr & kSfrGo); slices++) {
      const uint64_t n = slice();
      once.master += n;
      thrice.master += n;
      superfx_run_to(once.fx, once.master);
      for (int k = 0; k < 3; k++) superfx_run_to(thrice.fx, thrice.master);
      a = slice_hash(a, once.fx);
      b = slice_hash(b, thrice.fx);
      if (a != b) break;
    }
    ASSERT_EQ(a, b) << c.name << ": a repeated catch-up moved the chip at slice " << slices;
    ASSERT_FALSE(once.fx->sfr & kSfrGo) << c.name << ": the program stops";
    EXPECT_EQ(once.ram, thrice.ram) << c.name;

    // A debt at the time reached is run off: the idle chip ticks it away,
    // and a running one steps it.
    thrice.fx->owed += 600;
    superfx_run_to(thrice.fx, thrice.master);
    EXPECT_LT(thrice.fx->owed, 6) << c.name << ": the idle chip kept its debt";
    GsuRig owing;
    prepare(owing, c);
    owing.go(0x008000);
    owing.master += 50;
    superfx_run_to(owing.fx, owing.master);
    const uint64_t steps = owing.fx->steps;
    owing.fx->owed += 600;
    superfx_run_to(owing.fx, owing.master);
    EXPECT_GT(owing.fx->steps, steps + 20) << c.name << ": the running chip did not step its debt";
    EXPECT_LT(owing.fx->owed, 6) << c.name;
  }
}

}  // namespace

namespace {

// A line of pixels as drawing loops run it: LOOP branching to itself with
// PLOT in its delay slot, which the plain loop runs as pairs of steps of
// its own. R1/R2 start the line, R12 counts its pixels, R6 is the colour and
// R7 the plot options; `pad` NOPs before the pair move it against the cache
// lines (15: LOOP ends a line, PLOT starts the next). A store just before
// the span leaves the RAM buffer busy as it starts; without CACHE the pair
// is fetched from ROM byte by byte.
std::string span_source(int pad, bool cached, bool store, bool stray) {
  std::string s = cached ? "      cache\n" : "";
  s += "      from r7\n"
       "      cmode\n"
       "      from r6\n"
       "      color\n"
       "      iwt r13, #span\n";
  for (int i = 0; i < pad; i++) s += "      nop\n";
  if (store) s += "      stw (r9)\n";
  // A pixel at (x - 1, y - 1) left alone in the primary cache: a row other
  // than the span's, where the span starts.
  if (stray) s += "      dec r1\n      dec r2\n      plot\n      inc r2\n";
  s += "span: loop\n"
       "      plot\n"
       "      inc r2\n"
       "      stop\n"
       "      nop\n";
  return s;
}

struct SpanCase {
  const char *name;
  uint8_t clsr, scmr, por, colour;
  uint16_t x, y, count;
  int pad;
  bool cached, store, stray;
};

}  // namespace

TEST(SuperFxRun, PlotSpansEndEachSliceWhereTheGeneralLoopDoes) {
  const SpanCase cases[] = {
      {"2 bpp, 40 pixels", 1, 0x18, 0x00, 0x03, 5, 9, 40, 0, true, false, false},
      {"4 bpp, dither", 1, 0x19, 0x02, 0x5A, 3, 20, 61, 3, true, false, false},
      {"4 bpp, dither, high nibble transparent", 1, 0x19, 0x02, 0x07, 0, 1, 30, 1, true, false, false},
      {"8 bpp, 10.7 MHz, opaque", 0, 0x1B, 0x01, 0x00, 250, 100, 19, 2, true, false, false},
      {"8 bpp, freeze high, low nibble 0 transparent", 1, 0x1B, 0x08, 0x30, 17, 33, 25, 0, true, false, false},
      {"4 bpp, OBJ layout, 160 lines", 1, 0x1D, 0x10, 0x0C, 120, 150, 300, 4, true, false, false},
      {"2 bpp, transparent colour", 1, 0x18, 0x00, 0x00, 8, 8, 20, 0, true, false, false},
      {"4 bpp, LOOP ends a cache line", 1, 0x19, 0x00, 0x09, 6, 2, 33, 15, true, false, false},
      {"4 bpp, one pixel", 1, 0x19, 0x00, 0x09, 6, 2, 1, 0, true, false, false},
      {"4 bpp, two pixels", 1, 0x19, 0x00, 0x09, 7, 2, 2, 0, true, false, false},
      {"4 bpp, store pending at the start", 1, 0x19, 0x00, 0x0B, 2, 70, 45, 0, true, true, false},
      {"4 bpp, from ROM", 1, 0x19, 0x00, 0x0B, 2, 70, 45, 0, false, false, false},
      {"4 bpp, a pixel of the line above left in the cache", 1, 0x19, 0x00, 0x09, 9, 30, 40, 0, true, false, true},
      {"4 bpp, dither, a pixel of the line above left", 0, 0x19, 0x02, 0x5A, 17, 31, 35, 1, true, false, true},
  };
  for (const SpanCase &k : cases) {
    auto prepare_span = [&](GsuRig &rig) {
      GsuProgram p = rig.load(span_source(k.pad, k.cached, k.store, k.stray));
      superfx_write_reg(rig.fx, 0x3039, k.clsr);
      superfx_write_reg(rig.fx, 0x303A, k.scmr);
      superfx_write_reg(rig.fx, 0x3038, 0x04);
      const uint16_t regs[][2] = {{1, k.x}, {2, k.y}, {12, k.count}, {6, k.colour}, {7, k.por}, {9, 0x0200}};
      for (const auto &r : regs) {
        superfx_write_reg(rig.fx, (uint16_t)(0x3000 + r[0] * 2), (uint8_t)r[1]);
        superfx_write_reg(rig.fx, (uint16_t)(0x3001 + r[0] * 2), (uint8_t)(r[1] >> 8));
      }
      // A picture underneath, so that partial rows merge with something.
      for (size_t i = 0; i < rig.ram.size(); i++) rig.ram[i] = (uint8_t)(i * 37 >> 3);
    };
    for (uint32_t seed : {1u, 7u, 0u}) {
      // Seed 0: one slice for the whole line.
      auto slices = [seed, u = Uneven{seed}]() mutable -> uint64_t { return seed ? u() % 23 + 1 : 0; };
      GsuRig plain;
      prepare_span(plain);
      Outcome a = run(plain, slices);
      GsuRig general;
      prepare_span(general);
      ASSERT_TRUE(superfx_add_hook(general.fx, 0x7F0000, ignore_hook, nullptr));
      auto again = [seed, u = Uneven{seed}]() mutable -> uint64_t { return seed ? u() % 23 + 1 : 0; };
      Outcome b = run(general, again);
      ASSERT_FALSE(plain.fx->sfr & kSfrGo) << k.name << ": the program stops";
      EXPECT_EQ(plain.fx->r[1].value, (uint16_t)(k.x + (k.count ? k.count : 0x10000))) << k.name << ": every pixel";
      EXPECT_EQ(a.trace, b.trace) << k.name << ", slices " << seed << ": a slice ends elsewhere";
      EXPECT_EQ(a.ram, b.ram) << k.name << ", slices " << seed;
      EXPECT_EQ(a.steps, b.steps) << k.name << ", slices " << seed;
      EXPECT_EQ(a.stop_master, b.stop_master) << k.name << ", slices " << seed;
      EXPECT_EQ(std::memcmp(plain.fx->step_ring, general.fx->step_ring, sizeof plain.fx->step_ring), 0)
          << k.name << ", slices " << seed << ": the ring of recent steps differs";
    }
  }
}

namespace {

// A loop of word stores as buffers are cleared: STW (Rm) at R13, INC Rm,
// LOOP, INC Rm in its delay slot, which the plain loop runs from its LOOP
// without the general dispatch. `pad` NOPs before it move it against the
// cache lines; a store just before it leaves the RAM buffer busy as it
// starts; a prefix left before the LOOP (WITH) or RAM bank 1 change what the
// steps see; without CACHE the loop is fetched from ROM byte by byte.
std::string store_loop_source(int m, int pad, bool cached, bool store, bool with_before, bool bank1) {
  const std::string r = "r" + std::to_string(m);
  std::string s = cached ? "      cache\n" : "";
  if (bank1) s += "      ibt r0, #1\n      ramb\n      iwt r0, #$5AC3\n";
  s += "      iwt r13, #top\n";
  for (int i = 0; i < pad; i++) s += "      nop\n";
  if (store) s += "      stw (r9)\n";
  s += "top:  stw (" + r + ")\n      inc " + r + "\n";
  if (with_before) s += "      with r3\n";
  s += "      loop\n      inc " + r + "\n      inc r2\n      stop\n      nop\n";
  return s;
}

struct StoreLoopCase {
  const char *name;
  uint8_t clsr;
  int m;
  uint16_t start, count, r0;
  int pad;
  bool cached, store, with_before, bank1;
};

}  // namespace

TEST(SuperFxRun, StoreLoopsEndEachSliceWhereTheGeneralLoopDoes) {
  const StoreLoopCase cases[] = {
      {"21 MHz, 300 words", 1, 1, 0x0000, 300, 0x1234, 0, true, false, false, false},
      {"10.7 MHz, 77 words", 0, 1, 0x0100, 77, 0xBEEF, 2, true, false, false, false},
      {"through R0, storing itself", 1, 0, 0x0400, 40, 0x0400, 1, true, false, false, false},
      {"through R11, odd address", 1, 11, 0x0201, 33, 0x8001, 3, true, false, false, false},
      {"one word (the first LOOP falls through)", 1, 1, 0x0300, 1, 0x0F0F, 0, true, false, false, false},
      {"two words", 0, 1, 0x0300, 2, 0x0F0F, 0, true, false, false, false},
      {"count 0 (65536 words, wrapping)", 1, 4, 0x0000, 0, 0x7777, 0, true, false, false, false},
      {"crossing a cache line", 1, 1, 0x0000, 50, 0x4321, 11, true, false, false, false},
      {"store pending at the start", 1, 1, 0x0800, 60, 0x1111, 0, true, true, false, false},
      {"WITH left before each LOOP", 1, 1, 0x0800, 60, 0x2222, 0, true, false, true, false},
      {"RAM bank 1", 0, 5, 0x1000, 90, 0, 0, true, false, false, true},
      {"from ROM", 1, 1, 0x0000, 45, 0x3333, 0, false, false, false, false},
  };
  for (const StoreLoopCase &k : cases) {
    auto prepare_loop = [&](GsuRig &rig) {
      GsuProgram p = rig.load(store_loop_source(k.m, k.pad, k.cached, k.store, k.with_before, k.bank1));
      superfx_write_reg(rig.fx, 0x3039, k.clsr);
      superfx_write_reg(rig.fx, 0x303A, 0x19);
      // The pointer last: through R0 it is the value stored too.
      const uint16_t regs[][2] = {{12, k.count}, {9, 0xF000}, {0, k.r0}, {(uint16_t)k.m, k.start}};
      for (const auto &r : regs) {
        superfx_write_reg(rig.fx, (uint16_t)(0x3000 + r[0] * 2), (uint8_t)r[1]);
        superfx_write_reg(rig.fx, (uint16_t)(0x3001 + r[0] * 2), (uint8_t)(r[1] >> 8));
      }
      for (size_t i = 0; i < rig.ram.size(); i++) rig.ram[i] = (uint8_t)(i * 29 >> 2);
    };
    for (uint32_t seed : {1u, 5u, 0u}) {
      // Seed 0: one slice for the whole loop.
      auto slices = [seed, u = Uneven{seed}]() mutable -> uint64_t { return seed ? u() % 29 + 1 : 0; };
      GsuRig plain;
      prepare_loop(plain);
      Outcome a = run(plain, slices);
      GsuRig general;
      prepare_loop(general);
      ASSERT_TRUE(superfx_add_hook(general.fx, 0x7F0000, ignore_hook, nullptr));
      auto again = [seed, u = Uneven{seed}]() mutable -> uint64_t { return seed ? u() % 29 + 1 : 0; };
      Outcome b = run(general, again);
      ASSERT_FALSE(plain.fx->sfr & kSfrGo) << k.name << ": the program stops";
      const uint32_t words = k.count ? k.count : 0x10000;
      EXPECT_EQ(plain.fx->r[k.m].value, (uint16_t)(k.start + 2 * words)) << k.name << ": every word";
      if (k.m != 0 && !k.bank1) {
        EXPECT_EQ(plain.ram[(uint16_t)(k.start + 2 * (words - 1))], (uint8_t)k.r0) << k.name << ": the last word";
        EXPECT_EQ(plain.ram[(uint16_t)(k.start + 2 * (words - 1)) ^ 1], (uint8_t)(k.r0 >> 8)) << k.name;
      }
      EXPECT_EQ(a.trace, b.trace) << k.name << ", slices " << seed << ": a slice ends elsewhere";
      EXPECT_EQ(a.ram, b.ram) << k.name << ", slices " << seed;
      EXPECT_EQ(a.steps, b.steps) << k.name << ", slices " << seed;
      EXPECT_EQ(a.stop_master, b.stop_master) << k.name << ", slices " << seed;
      EXPECT_EQ(std::memcmp(plain.fx->step_ring, general.fx->step_ring, sizeof plain.fx->step_ring), 0)
          << k.name << ", slices " << seed << ": the ring of recent steps differs";
    }
  }
}
