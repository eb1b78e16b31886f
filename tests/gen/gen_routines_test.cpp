// The title's generated unit against the interpreter: each routine run from
// the same snapshot with compiled entries off and on (the same registers,
// memory, PPU writes, cycle count and master clock), a forced yield at every
// block header, and the unit's tables and registration.
#include "tests/gen/gen_harness.h"
#include "rom_digest.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>

#include "core/input/input.h"

namespace {

// Calls of the compiled routines, counted by wrappers installed in place of
// the unit's table (same routines, same order).
int g_calls[kGenEntryCount][4];
template <int Row, int V>
int counted(CpuState *cpu) {
  g_calls[Row][V]++;
  return gen_compiled_entries[Row].bodies[V](cpu);
}
template <int Row>
CompiledEntry counted_row() {
  const CompiledEntry &e = gen_compiled_entries[Row];
  return {e.address,
          {e.bodies[0] ? counted<Row, 0> : nullptr, e.bodies[1] ? counted<Row, 1> : nullptr,
           e.bodies[2] ? counted<Row, 2> : nullptr, e.bodies[3] ? counted<Row, 3> : nullptr},
          e.resume_skip};
}
const CompiledEntry kCounted[kGenEntryCount] = {counted_row<0>(), counted_row<1>(), counted_row<2>(), counted_row<3>(),
                                                counted_row<4>(), counted_row<5>(), counted_row<6>(), counted_row<7>(),
                                                counted_row<8>(), counted_row<9>()};

void use_counted_table() {
  std::memset(g_calls, 0, sizeof g_calls);
  dispatch_set_override(kCounted, kGenEntryCount, gen_ram_guards, 1);
}
int row_of(uint32_t entry) {
  for (uint32_t i = 0; i < kGenEntryCount; i++)
    if (gen_compiled_entries[i].address == entry) return (int)i;
  return -1;
}

// Guest inputs: a seeded work-RAM pattern, registers, and the bytes the
// routines branch on.
struct Input {
  const char *name;
  uint32_t seed;
  uint8_t paused;          // $0100: the NMI takes its paused tail
  uint8_t request;         // $1B05..$1E05: the uploaders' request bytes
  uint8_t count;           // $1B02..$1E02: bytes to upload (0, small, over the $70 cap)
  uint8_t irq_index;       // $1027: the IRQ's table index (above 2 counts as 0)
  uint16_t pad1, pad2;     // latched by an automatic pad read before the run
};
const Input kInputs[] = {
    {"idle", 1, 0, 0, 0, 0, 0x000, 0x000},
    {"requests with 3 bytes", 2, 0, 1, 3, 1, 0x5A5, 0x0C3},
    {"paused, requests of 0 bytes", 3, 1, 1, 0, 2, 0xFFF, 0x801},
    {"count over the cap", 4, 0, 1, 0xF0, 7, 0x30F, 0xA50},
    {"count one over the cap", 5, 0, 1, 0x71, 3, 0x000, 0xFFF},
};

void seed_wram(const Input &in) {
  uint32_t r = in.seed * 2654435761u;
  for (uint32_t i = 0; i < sizeof g_test_wram; i++) {
    r = r * 1103515245u + 12345u;
    g_test_wram[i] = (uint8_t)(r >> 16);
  }
  g_test_wram[0x0100] = in.paused;
  for (uint16_t base : {0x1B00, 0x1C00, 0x1D00, 0x1E00}) {
    g_test_wram[base + 5] = in.request;
    g_test_wram[base + 2] = in.count;
  }
  g_test_wram[0x1027] = in.irq_index;
  snes_set_pad(0, in.pad1);
  snes_set_pad(1, in.pad2);
  input_auto_read(g_snes);
  g_cpu.A = (uint16_t)(in.seed * 0x1357);
  g_cpu.X = (uint16_t)(in.seed * 0x0246);
  g_cpu.Y = (uint16_t)(in.seed * 0x0ACE);
  g_cpu.flag_n = in.seed & 1, g_cpu.flag_v = (in.seed >> 1) & 1;
  g_cpu.flag_z = 0, g_cpu.flag_c = 1;
}

bool run_case(const Trampoline &t, const Input &in, int variant, bool compiled, GenState *out) {
  if (!gen_machine()) return false;
  seed_wram(in);
  gen_prepare(t, (uint8_t)(variant >> 1), (uint8_t)(variant & 1));
  if (compiled)
    use_counted_table();
  else
    gen_compiled(false);
  bool ok = gen_run(t);
  *out = gen_capture();
  return ok;
}

class GenUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (gen_rom_image().empty()) GTEST_SKIP() << "stand-in ROM missing: " << TOLVANE_STANDIN_ROM_PATH;
  }
  // The PPU record sits on the bus's port, which outlives the machine: the
  // next test's machine gets the port back empty.
  void TearDown() override {
    dispatch_set_override(nullptr, 0, nullptr, 0);
    snes_set_ppu_port(nullptr, nullptr);
    g_gen_ppu_writes.clear();
  }
};

TEST_F(GenUnit, EveryRoutineMatchesTheInterpreter) {
  for (const Trampoline &t : kTrampolines) {
    int row = row_of(t.entry);
    ASSERT_GE(row, 0) << t.name;
    for (int v = 0; v < 4; v++) {
      if (t.kind == 0 && v != 2) continue;  // the plain routines exist for M1X0 only
      for (const Input &in : kInputs) {
        std::string what = std::string(t.name) + " " + "M" + char('0' + (v >> 1)) + "X" + char('0' + (v & 1)) +
                           ", " + in.name;
        GenState interp, native;
        ASSERT_TRUE(run_case(t, in, v, false, &interp)) << what << ": interpreted run never finished";
        ASSERT_TRUE(run_case(t, in, v, true, &native)) << what << ": compiled run never finished";
        EXPECT_EQ(g_calls[row][v], 1) << what << ": the compiled routine did not run";
        // The NMI's compiled RTI drops its frame and the guest goes on after
        // the call; the interpreted one returns to the stand-in JMP, 3 fetches
        // from work RAM more.
        if (t.kind == 1) interp.cpu_cycles -= 3, interp.master_clock -= 3 * 8;
        EXPECT_EQ(gen_diff(interp, native, true), "") << what;
        EXPECT_FALSE(native.ppu.empty() && t.entry != 0x0097BF && t.entry != 0x00876C && in.request)
            << what << ": nothing reached the PPU";
      }
    }
  }
}

// One sweep per entry, so that ctest runs the entries' sweeps side by side.
class GenUnitYield : public GenUnit, public ::testing::WithParamInterface<int> {};

TEST_P(GenUnitYield, ForcedYieldAtEveryBlockHeaderEndsLikeAnUninterruptedRun) {
  // Together these inputs reach every block of every entry. A deadline at
  // every CPU cycle (8 master cycles) of the run finds every block header.
  // (The capped count is left out for the NMI, whose six uploads would make
  // it the longest sweep by far; the uploaders' own sweeps cover that block.)
  const Input *inputs[] = {&kInputs[0], &kInputs[1], &kInputs[2], &kInputs[3]};
  const Trampoline &t = kTrampolines[GetParam()];
  std::set<uint32_t> want = gen_blocks_of(t.entry);
  ASSERT_FALSE(want.empty()) << t.name << ": no blocks listed in " << TOLVANE_STANDIN_BLOCKS;
  std::set<uint32_t> yielded;
  for (const Input *in : inputs) {
    if (t.kind == 1 && in == &kInputs[3]) continue;
    GenState ref;
    ASSERT_TRUE(gen_machine());
    seed_wram(*in);
    gen_prepare(t, 1, 0);
    gen_compiled(true);
    uint64_t start = g_cpu.master_clock;
    ASSERT_TRUE(gen_run(t)) << t.name;
    uint64_t end = g_cpu.master_clock;
    ref = gen_capture();
    for (uint64_t d = start + 1; d <= end; d += 8) {
      gen_soft_reset();
      seed_wram(*in);
      gen_prepare(t, 1, 0);
      gen_compiled(true);
      std::vector<uint32_t> at;
      ASSERT_TRUE(gen_run(t, &at, d)) << t.name << " " << in->name << " deadline +" << d - start;
      GenState got = gen_capture();
      EXPECT_EQ(gen_diff(ref, got), "") << t.name << " " << in->name << " yield at " << std::hex
                                         << (at.empty() ? 0 : at[0]);
      yielded.insert(at.begin(), at.end());
    }
  }
  for (uint32_t b : want)
    EXPECT_TRUE(yielded.count(b)) << t.name << ": no yield at block $" << std::hex << b;
}

INSTANTIATE_TEST_SUITE_P(Entries, GenUnitYield, ::testing::Range(0, (int)std::size(kTrampolines)));

TEST_F(GenUnit, CallSitesFallBackUnderOtherWidths) {
  // The NMI's callees exist for M1X0 only: entered under M0X0 through the
  // interpreter, a call at M1X0 widths runs them directly (no dispatch).
  ASSERT_TRUE(gen_machine());
  seed_wram(kInputs[1]);
  gen_prepare(kTrampolines[0], 0, 0);
  use_counted_table();
  ASSERT_TRUE(gen_run(kTrampolines[0]));
  EXPECT_EQ(g_calls[0][0], 1);
  for (uint32_t r = 1; r < kGenEntryCount; r++) {
    if (r == 2) continue;  // the IRQ row
    EXPECT_EQ(g_calls[r][2], 0) << "row " << r << " dispatched, not called directly";
  }
  // An uploader called under M0X0 finds no routine and stays interpreted
  // (with no request, so the 16-bit read of the request word returns at once).
  ASSERT_TRUE(gen_machine());
  seed_wram(kInputs[0]);
  g_test_wram[0x1B06] = 0;
  gen_prepare(kTrampolines[4], 0, 0);
  use_counted_table();
  ASSERT_TRUE(gen_run(kTrampolines[4]));
  for (auto &row : g_calls)
    for (int c : row) EXPECT_EQ(c, 0);
}

TEST_F(GenUnit, IrqEndsInTheInterpreterAtItsIndirectJump) {
  ASSERT_TRUE(gen_machine());
  seed_wram(kInputs[1]);
  gen_prepare(kTrampolines[2], 1, 0);
  use_counted_table();
  ASSERT_TRUE(gen_run(kTrampolines[2]));
  EXPECT_EQ(g_calls[2][2], 1);
  // The sub-handler for index 1 sets the dark band and the flag the main loop waits for.
  EXPECT_EQ(g_test_wram[0x00D9], 1);
  EXPECT_EQ(g_test_wram[0x0028] | g_test_wram[0x0029] << 8, 0x857B);
}

TEST(GenTables, UnitRegistersItsModule) {
  const ProgramModule *m = module_find("main");
  ASSERT_EQ(m, &gen_program_module);
  EXPECT_EQ(m->entry_count, kGenEntryCount);
  EXPECT_EQ(m->guard_count, 1u);
  EXPECT_EQ(m->guards[0].address, kRamGuardSentinel);
  EXPECT_EQ(m->rom_size, 0x100000u);
  EXPECT_EQ(std::memcmp(m->rom_sha256, title_rom_sha256, 32), 0);
  for (const char *d : {m->program_digest, m->generation_digest}) {
    ASSERT_EQ(std::strlen(d), 64u);
    EXPECT_EQ(std::strspn(d, "0123456789abcdef"), 64u) << d;
  }
  struct Case {
    uint32_t address;
    int variants;  // bit per compiled variant
  } cases[] = {{0x0080F1, 15}, {0x0084FF, 4}, {0x00876C, 15}, {0x0097BF, 4}, {0x17A57C, 4},
               {0x17A5BC, 4},  {0x17A5FC, 4}, {0x17A63C, 4},  {0x17A67C, 4}, {0x17A6BD, 4}};
  for (uint32_t i = 0; i < kGenEntryCount; i++) {
    const CompiledEntry &e = m->entries[i];
    EXPECT_EQ(e.address, cases[i].address) << i;
    EXPECT_EQ(e.resume_skip, 0) << i;
    for (int v = 0; v < 4; v++) EXPECT_EQ(e.bodies[v] != nullptr, ((cases[i].variants >> v) & 1) != 0) << i << " " << v;
    if (i) {
      EXPECT_LT(m->entries[i - 1].address, e.address);
    }
  }
}

TEST(GenFlags, PackUnpackAndLowByte) {
  CpuState c{};
  c.X = 0x1234, c.Y = 0xABCD;
  c.P = 0xD3;  // N V X Z C
  gen_unpack_p_flags(&c);
  EXPECT_TRUE(c.flag_n && c.flag_v && !c.flag_m && c.flag_x && !c.flag_d && !c.flag_i && c.flag_z && c.flag_c);
  EXPECT_EQ(c.X, 0x34);
  EXPECT_EQ(c.Y, 0xCD);
  // A PLP in emulation mode keeps both widths at 8 bits and the index high bytes clear.
  c.flag_e = 1;
  c.X = 0x1234;
  c.P = 0x00;
  gen_unpack_p_flags(&c);
  EXPECT_EQ(c.flag_e, 1) << "E is not part of P";
  EXPECT_TRUE(c.flag_m && c.flag_x) << "emulation mode forces M and X";
  EXPECT_EQ(c.X, 0x34);
  c.flag_c = 7, c.flag_d = 2;  // any nonzero byte counts as set
  gen_pack_p_flags(&c);
  EXPECT_EQ(c.P, 0x39);
  c.A = 0x1234;
  gen_set_a_low_byte(&c, 0xBEEF);
  EXPECT_EQ(c.A, 0x12EF);
  c.flag_m = 0;
  gen_set_a_low_byte(&c, 0xBEEF);
  EXPECT_EQ(c.A, 0xBEEF);
}

}  // namespace

namespace {

// Base cycles per block, one more per taken branch. The master cycles are
// what the interpreter charges access by access: 8 for each fetch in bank $17
// whatever the FastROM bit says (it speeds up banks $80 and up only), 6 for
// each internal cycle (a taken branch's too), 8 for work RAM and the stack,
// 6 for a PPU register. Per block: $A57C 80, $A585 44, $A586 258, $A59B 32,
// $A5A1 32, $A5A4 144 (a byte sent), $A5B0 194.
TEST_F(GenUnit, UploaderChargesItsBlocksAndTakenBranches) {
  struct Case {
    const char *name;
    uint8_t request, count, fastrom;
    uint64_t cycles, master;
  } cases[] = {
      {"no request: first block, RTL block", 0, 0, 0, 10 + 6, 80 + 44},
      {"request, nothing to send: two taken branches", 1, 0, 0, 10 + 1 + 34 + 1 + 26, 80 + 6 + 258 + 6 + 194},
      {"the same with FastROM on", 1, 0, 1, 10 + 1 + 34 + 1 + 26, 80 + 6 + 258 + 6 + 194},
      {"two bytes: loop block twice, back edge taken once", 1, 2, 0, 10 + 1 + 34 + 4 + 1 + 4 + 19 + 1 + 19 + 26,
       80 + 6 + 258 + 32 + 6 + 32 + 144 + 6 + 144 + 194},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(gen_machine());
    seed_wram(kInputs[0]);
    g_test_wram[0x1B05] = c.request;
    g_test_wram[0x1B02] = c.count;
    g_fastrom = c.fastrom;
    // The beam just past the latest refresh point a line may have: no
    // refresh stop falls inside the routine, whose own cycles are counted
    // here.
    g_snes->hpos = kRefreshDotLatest + 1;
    // The stack as the JSL at $00:8179 leaves it.
    g_cpu.S = 0x1FF0;
    g_test_wram[0x1FF0] = 0x00, g_test_wram[0x1FEF] = 0x81, g_test_wram[0x1FEE] = 0x7C;
    g_cpu.S = 0x1FED;
    g_cpu.flag_e = 0, g_cpu.flag_m = 1, g_cpu.flag_x = 0;
    g_cpu.PB = 0x17, g_cpu.DB = 0;
    g_cpu.host_return_valid = 3;
    uint64_t cycles = g_cpu.cpu_cycles, master = g_cpu.master_clock;
    EXPECT_EQ(bank_17_A57C_M1X0(&g_cpu), 0) << c.name;
    EXPECT_EQ(g_cpu.cpu_cycles - cycles, c.cycles) << c.name;
    EXPECT_EQ(g_cpu.master_clock - master, c.master) << c.name;
    EXPECT_EQ(g_cpu.S, 0x1FF0) << c.name;
    EXPECT_EQ(callstack_depth(), 0) << c.name << ": the routine left its call-stack level";
  }
}

}  // namespace
