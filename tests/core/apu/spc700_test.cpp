/*
 * Runs SPC700 instructions one at a time on an Apu and compares registers, flags, memory and cycle
 * counts with known results. A typical test puts opcode bytes into apu->ram, sets pc and the
 * registers directly and the flags through spc_set_psw, then calls spc_run_opcode, whose return
 * value is the cycle count. The largest test feeds recorded JSON vectors through this path and
 * lets a table of divergences excuse listed differences. The rest use small programs for branches,
 * calls, MUL, register side effects, the saved state block and the halt trace.
 */
#include "core/apu/spc700.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/apu/apu.h"
#include "tests/core/apu/apu_ptr.h"

namespace {

using json = nlohmann::json;

// A number field of a test record; the vectors hold only small integers.
int num(const json &j, const char *key) {
  // A missing or non-numeric field gives -1. No 8-bit or 16-bit register value equals that, so a
  // gap in the final state shows up as a mismatch; in the initial state the casts turn it into $FF
  // or $FFFF.
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<int>() : -1;
}

// A vector file: an array of test records with the fields read below.
bool read_vectors(const std::string &path, json *out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  *out = json::parse(f, nullptr, false);
  // Parsing runs with exceptions off, so malformed JSON arrives here as a discarded value.
  if (out->is_discarded() || !out->is_array()) return false;
  // The test indexes these records through const references, where operator[] on a missing key is
  // undefined, so the shape is checked up front. Register fields are not checked here because num
  // copes with their absence.
  for (const json &t : *out) {
    if (!t.is_object() || !t.contains("name") || !t["name"].is_string() || !t.contains("cycles") ||
        !t["cycles"].is_array())
      return false;
    for (const char *side : {"initial", "final"}) {
      if (!t.contains(side) || !t[side].is_object() || !t[side].contains("ram") || !t[side]["ram"].is_array())
        return false;
      for (const json &pair : t[side]["ram"])
        if (!pair.is_array() || pair.size() < 2 || !pair[0].is_number() || !pair[1].is_number()) return false;
    }
  }
  return true;
}

// ---- flat test memory --------------------------------------------------------


ApuPtr flat_apu() {
  ApuPtr apu(apu_new());
  apu->flat_memory = 1;
  // The boot ROM would otherwise cover $FFC0-$FFFF, where CallVectors places its call targets in
  // ram.
  apu->rom_readable = 0;
  return apu;
}

// DIV with a quotient above 511, where the chip's own algorithm gives other
// bits than a plain division.
bool div_quotient_above_511(const json &initial) {
  // With y=$20, a=$00 and x=$10 the quotient is $2000/$10 = 512, so the row applies; $1234/$10 =
  // 291 stays outside it. The x test comes first to keep the division from faulting, and it leaves
  // division by zero to be compared like any other test.
  unsigned ya = (unsigned)num(initial, "y") << 8 | (unsigned)num(initial, "a");
  unsigned x = (unsigned)num(initial, "x");
  return x != 0 && ya / x > 511;
}

// Where this core deliberately differs from the recorded hardware behaviour:
// the opcode, the tests it covers (null = every test of the opcode), whether
// only the cycle count differs, and the reason.
struct Divergence {
  uint8_t opcode;
  bool (*applies)(const json &initial);
  bool cycles_only;  // registers and memory match; only the cycle count differs
  const char *reason;
};
// A row's index also selects its counter in excused, found by subtracting kDivergences from the
// pointer that divergence_of returns. That pointer must therefore point into this array, not at a
// copy.
const Divergence kDivergences[] = {
    {0x9E, div_quotient_above_511, false,
     "DIV is plain unsigned division for every operand; the chip's own result when the quotient "
     "exceeds 511 is not modelled"},
    {0xA0, nullptr, true, "EI is counted at 2 cycles, as in this core's cycle table"},
    {0xC0, nullptr, true, "DI is counted at 2 cycles, as in this core's cycle table"},
    {0xEF, nullptr, true, "SLEEP costs 3 cycles once; afterwards the halted core spends one cycle per step"},
    {0xFF, nullptr, true, "STOP costs 3 cycles once; afterwards the halted core spends one cycle per step"},
};

// The row covering this test, or null.
const Divergence *divergence_of(uint8_t op, const json &initial) {
  for (const Divergence &d : kDivergences)
    if (d.opcode == op && (!d.applies || d.applies(initial))) return &d;
  return nullptr;
}

}  // namespace

TEST(Spc700SingleStep, PublicVectorsPassOnFlatMemory) {
  const std::string dir = std::string(TOLVANE_SHARED_TESTDATA) + "/spc700";
  // Only the first file decides about skipping. Once it exists, any other file that is absent or
  // malformed fails the test at the ASSERT below.
  if (!std::filesystem::exists(dir + "/00.json")) GTEST_SKIP() << "single-step vectors not found in " << dir;

  auto apu = flat_apu();
  Spc *spc = apu->spc;
  int run = 0, failed_state = 0;
  int excused[std::size(kDivergences)] = {};  // per row: tests whose difference it covered
  for (int op = 0; op < 256; op++) {
    char name[16];
    std::snprintf(name, sizeof name, "/%02x.json", op);
    json tests;
    ASSERT_TRUE(read_vectors(dir + name, &tests)) << "unreadable vector file " << dir << name;
    for (const json &t : tests) {
      const json &in = t["initial"];
      const json &fin = t["final"];
      const std::string tn = t["name"].get<std::string>();
      const Divergence *div = divergence_of((uint8_t)op, in);
      // One Apu serves the whole run, so bytes left by the previous test must go before this one's
      // are placed.
      std::memset(apu->ram, 0, sizeof apu->ram);
      for (const json &pair : in["ram"]) apu->ram[pair[0].get<int>() & 0xFFFF] = (uint8_t)pair[1].get<int>();
      spc->pc = (uint16_t)num(in, "pc");
      spc->a = (uint8_t)num(in, "a");
      spc->x = (uint8_t)num(in, "x");
      spc->y = (uint8_t)num(in, "y");
      spc->sp = (uint8_t)num(in, "sp");
      spc_set_psw(spc, (uint8_t)num(in, "psw"));
      // A SLEEP or STOP test leaves the core halted; without this the next call would spend one
      // idle cycle instead of running the opcode.
      spc->stopped = 0;

      uint8_t cycles = spc_run_opcode(spc);
      run++;

      bool same = spc->pc == num(fin, "pc") && spc->a == num(fin, "a") && spc->x == num(fin, "x") &&
                  spc->y == num(fin, "y") && spc->sp == num(fin, "sp") && spc_get_psw(spc) == num(fin, "psw");
      std::string diff;
      // Only the addresses listed in the final state are compared, and each mismatch is added to
      // the failure text.
      for (const json &pair : fin["ram"]) {
        int a = pair[0].get<int>() & 0xFFFF, want = pair[1].get<int>();
        if (apu->ram[a] != want) {
          same = false;
          diff += " ram[" + std::to_string(a) + "]=" + std::to_string(apu->ram[a]) + " want " + std::to_string(want);
        }
      }
      if (!same) {
        // A cycles_only row does not excuse wrong registers or memory, so EI, DI, SLEEP and STOP
        // must still match there.
        if (!div || div->cycles_only) {
          failed_state++;
          ADD_FAILURE() << tn << ": pc=" << spc->pc << "/" << num(fin, "pc") << " a=" << int(spc->a) << "/"
                        << num(fin, "a") << " x=" << int(spc->x) << "/" << num(fin, "x") << " y=" << int(spc->y)
                        << "/" << num(fin, "y") << " sp=" << int(spc->sp) << "/" << num(fin, "sp")
                        << " psw=" << int(spc_get_psw(spc)) << "/" << num(fin, "psw") << diff;
        } else {
          excused[div - kDivergences]++;
        }
      }
      // The recording has one entry per cycle, so the length of the list is the expected count. A
      // test that differs in both state and cycles can add two to its row's counter.
      if (cycles != t["cycles"].size()) {
        if (!div)
          ADD_FAILURE() << tn << ": " << int(cycles) << " cycles, recorded " << t["cycles"].size();
        else
          excused[div - kDivergences]++;
      }
    }
  }
  // read_vectors accepts an empty array, so this lower bound keeps nearly empty files from passing
  // unnoticed.
  EXPECT_GT(run, 2000);
  EXPECT_EQ(failed_state, 0);
  // Every listed divergence must still be needed, so the table stays honest.
  for (size_t i = 0; i < std::size(kDivergences); i++)
    EXPECT_GT(excused[i], 0) << "divergence for opcode " << std::hex << int(kDivergences[i].opcode)
                             << " no longer shows: " << kDivergences[i].reason;
}

// ---- hand-built programs -----------------------------------------------------

namespace {

struct Program {
  const char *name;
  std::vector<uint8_t> code;  // placed at $0200
  uint8_t a, x, y, psw;
  int steps;
  // expectations
  uint16_t pc;
  uint8_t want_a, want_x, want_y;
  int want_v;  // -1: do not care
  int cycles;  // of the last step
};

}  // namespace

TEST(Spc700, HandBuiltCases) {
  // DIV: $1234/$10 is $123 remainder 4, so A keeps $23, Y gets 4 and V marks the lost ninth bit.
  // Branches count from the next instruction: BNE at $200 ends at $202, plus $10 gives $212, while
  // BRA with $FE (-2) lands on itself at $200. CBNE is not taken because A and ram[$10] are both
  // 0.
  const Program cases[] = {
      {"DIV $1234/$10 overflows past 255", {0x9E}, 0x34, 0x10, 0x12, 0, 1, 0x201, 0x23, 0x10, 0x04, 1, 12},
      {"DIV by zero", {0x9E}, 0x56, 0x00, 0x12, 0, 1, 0x201, 0xFF, 0x00, 0x56, 1, 12},
      {"BNE taken", {0xD0, 0x10}, 0, 0, 0, 0x00, 1, 0x212, 0, 0, 0, -1, 4},
      {"BNE not taken", {0xD0, 0x10}, 0, 0, 0, 0x02, 1, 0x202, 0, 0, 0, -1, 2},
      {"BRA always 4", {0x2F, 0xFE}, 0, 0, 0, 0, 1, 0x200, 0, 0, 0, -1, 4},
      {"DBNZ Y taken", {0xFE, 0x05}, 0, 0, 2, 0, 1, 0x207, 0, 0, 1, -1, 6},
      {"CBNE not taken", {0x2E, 0x10, 0x05}, 0, 0, 0, 0, 1, 0x203, 0, 0, 0, -1, 5},
  };
  for (const Program &c : cases) {
    auto apu = flat_apu();
    Spc *spc = apu->spc;
    std::memcpy(apu->ram + 0x200, c.code.data(), c.code.size());
    spc->pc = 0x200;
    spc->a = c.a;
    spc->x = c.x;
    spc->y = c.y;
    spc_set_psw(spc, c.psw);
    int cycles = 0;
    // Each pass overwrites cycles, so only the last step's count is checked.
    for (int i = 0; i < c.steps; i++) cycles = spc_run_opcode(spc);
    EXPECT_EQ(spc->pc, c.pc) << c.name;
    EXPECT_EQ(spc->a, c.want_a) << c.name;
    EXPECT_EQ(spc->x, c.want_x) << c.name;
    EXPECT_EQ(spc->y, c.want_y) << c.name;
    if (c.want_v >= 0) {
      EXPECT_EQ(spc->flag_v, c.want_v) << c.name;
    }
    EXPECT_EQ(cycles, c.cycles) << c.name;
  }
}

// TCALL n fetches its target from $FFDE - 2n, so TCALL 15 uses $FFDE - 30 = $FFC0. TCALL 0 and BRK
// share $FFDE.
TEST(Spc700, CallVectors) {
  struct Case {
    const char *name;
    uint8_t opcode;
    uint16_t vector;
  } cases[] = {{"TCALL 15", 0xF1, 0xFFC0}, {"TCALL 0", 0x01, 0xFFDE}, {"BRK", 0x0F, 0xFFDE}};
  for (const Case &c : cases) {
    auto apu = flat_apu();
    Spc *spc = apu->spc;
    apu->ram[0x300] = c.opcode;
    apu->ram[c.vector] = 0x34;
    apu->ram[c.vector + 1] = 0x12;
    spc->pc = 0x300;
    // The stack lies in page 1, so the pushes land at $1EF and then $1EE. These opcodes are one
    // byte long, which makes the return address $0301.
    spc->sp = 0xEF;
    spc_run_opcode(spc);
    EXPECT_EQ(spc->pc, 0x1234) << c.name;
    EXPECT_EQ(apu->ram[0x1EF], 0x03) << c.name << ": return address high byte pushed first";
    EXPECT_EQ(apu->ram[0x1EE], 0x01) << c.name;
  }
}

// MUL YA puts Y * A in YA in 9 cycles and sets N and Z from the new Y (the
// product's high byte) alone, as the chip's documentation gives it: a
// product below 256 sets Z, whatever its low byte holds (the recorded
// single-step vectors of the opcode agree). V, H and C keep their values.
TEST(Spc700, MulSetsNAndZFromTheHighByte) {
  // The starting flags oppose the expected ones where a change matters: $10 * $10 begins with Z
  // set and must clear it, and 0 * $55 begins with N set. $40 * 4 is $100, so Y is 1, N and Z are
  // clear, and $49 (V, H, C) comes back unchanged.
  struct Case {
    const char *name;
    uint8_t y, a, psw;
    uint8_t want_y, want_a, want_psw;
  } cases[] = {
      {"1 * 2: high byte 0, low byte not", 0x01, 0x02, 0x00, 0x00, 0x02, 0x02},
      {"1 * $80: the low byte's bit 7 is no N", 0x01, 0x80, 0x00, 0x00, 0x80, 0x02},
      {"$10 * $10: low byte 0, high byte not", 0x10, 0x10, 0x02, 0x01, 0x00, 0x00},
      {"$FF * $FF: N from the high byte", 0xFF, 0xFF, 0x00, 0xFE, 0x01, 0x80},
      {"0 * $55: a zero product", 0x00, 0x55, 0x80, 0x00, 0x00, 0x02},
      {"$40 * 4 with V, H and C set", 0x40, 0x04, 0x49, 0x01, 0x00, 0x49},
  };
  for (const Case &c : cases) {
    auto apu = flat_apu();
    Spc *spc = apu->spc;
    apu->ram[0x200] = 0xCF;  // MUL YA
    spc->pc = 0x200;
    spc->y = c.y;
    spc->a = c.a;
    spc_set_psw(spc, c.psw);
    EXPECT_EQ(spc_run_opcode(spc), 9) << c.name;
    EXPECT_EQ(spc->y, c.want_y) << c.name;
    EXPECT_EQ(spc->a, c.want_a) << c.name;
    EXPECT_EQ(spc_get_psw(spc), c.want_psw) << c.name << ": psw $" << std::hex << int(spc_get_psw(spc));
  }
}

TEST(Spc700, StoreReadsItsDestinationFirst) {
  // MOV $FD,A reads $FD before writing it, and reading timer 0's output clears it.
  ApuPtr apu(apu_new());
  // This test does not use flat_apu, because $FD has to act as the timer register here.
  apu_reset(apu.get());
  apu->rom_readable = 0;
  apu->ram[0x400] = 0xC4;  // MOV $FD, A
  apu->ram[0x401] = 0xFD;
  apu->spc->pc = 0x400;
  apu->spc->a = 0x77;
  apu->timers[0].output = 5;
  spc_run_opcode(apu->spc);
  EXPECT_EQ(apu->timers[0].output, 0);
  EXPECT_EQ(apu->ram[0xFD], 0x77);
}

TEST(Spc700, StateKeepsStoppedButNotCycles) {
  auto apu = flat_apu();
  Spc *spc = apu->spc;
  apu->ram[0x200] = 0xEF;  // SLEEP
  spc->pc = 0x200;
  spc->a = 0x11;
  spc->x = 0x22;
  spc->y = 0x33;
  spc->sp = 0x44;
  spc_set_psw(spc, 0xA5);
  spc_run_opcode(spc);
  ASSERT_EQ(spc->stopped, 1);
  EXPECT_EQ(spc_run_opcode(spc), 1) << "a halted core spends one cycle per step";

  uint8_t buf[kSpcStateSize];
  MemStateStream save;
  mem_state_stream_init_save(&save, buf, sizeof buf);
  spc_serialize(spc, &save.base);
  ASSERT_EQ(save.pos, kSpcStateSize);
  // A, X, Y and SP come first, then pc $0201 low byte first; the halted step did not move it. The
  // remaining nine bytes hold the flags and stopped as 0 or 1: $A5 has four bits set and stopped
  // adds the fifth.
  const uint8_t want[kSpcStateSize] = {0x11, 0x22, 0x33, 0x44, 0x01, 0x02, 1, 0, 0, 1, 1, 0, 1, 0, 1};
  EXPECT_EQ(std::memcmp(buf, want, sizeof want), 0);

  auto other = flat_apu();
  // A value the load must leave alone; with 0 here an unwanted overwrite could go unseen.
  other->spc->cycles = 9;
  MemStateStream load;
  mem_state_stream_init_load(&load, buf, sizeof buf);
  spc_serialize(other->spc, &load.base);
  EXPECT_EQ(other->spc->stopped, 1);
  EXPECT_EQ(other->spc->pc, 0x201);
  EXPECT_EQ(spc_get_psw(other->spc), 0xA5);
  EXPECT_EQ(other->spc->cycles, 9) << "cycles is not part of the block";
}

TEST(Spc700, TraceReportsHaltOnceWithTheInstructionsSince) {
  spc_trace_force(1);
  auto apu = flat_apu();
  Spc *spc = apu->spc;
  const uint8_t prog[] = {0x00, 0x00, 0xEF};  // NOP, NOP, SLEEP
  std::memcpy(apu->ram + 0x200, prog, sizeof prog);
  spc->pc = 0x200;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; i++) spc_run_opcode(spc);
  std::string first = testing::internal::GetCapturedStderr();
  EXPECT_NE(first.find("[spc] HALT at pc=0202 opcode=ef (SLEEP)"), std::string::npos) << first;
  EXPECT_NE(first.find("[spc] 0200: 00\n[spc] 0201: 00\n[spc] 0202: ef\n"), std::string::npos) << first;
  // Reporting the halt empties the trace, which is why the second report counts one instruction.
  EXPECT_EQ(spc_trace_count(), 0u);

  // A second halt reports only what ran since the first.
  apu->ram[0x300] = 0xFF;  // STOP
  // The halt has to be lifted by hand, or the next step would idle instead of fetching STOP at
  // $0300.
  spc->stopped = 0;
  spc->pc = 0x300;
  testing::internal::CaptureStderr();
  spc_run_opcode(spc);
  std::string second = testing::internal::GetCapturedStderr();
  spc_trace_force(-1);
  EXPECT_NE(second.find("(STOP) after 1 traced insns"), std::string::npos) << second;
  EXPECT_EQ(second.find("0200"), std::string::npos) << second;
}
