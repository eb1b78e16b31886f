// Runs the public 65816 single-instruction vectors (TOLVANE_SHARED_TESTDATA
// "/65816", files XX.e.json and XX.n.json) on a flat 16 MiB bus and compares
// registers, flags, memory, the cycle count and the order of the bus accesses
// that carry data. Cases where the interpreter deliberately differs from the
// chip are listed in kDivergences; everything else must match.
#include "core/cpu/cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// A number field of a register record, or -1 when absent or not a number.
long num(const json &j, const char *key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<long>() : -1;
}

// An address or value of a [address, value] pair or a cycle entry; the
// vectors write null where the bus carries nothing.
uint32_t word(const json &j) { return j.is_number() ? j.get<uint32_t>() : 0; }

// A test record with the fields read below, of the kinds read below.
bool well_formed(const json &t) {
  if (!t.is_object() || !t.contains("name") || !t["name"].is_string() || !t.contains("cycles") ||
      !t["cycles"].is_array())
    return false;
  for (const char *side : {"initial", "final"}) {
    if (!t.contains(side) || !t[side].is_object() || !t[side].contains("ram") || !t[side]["ram"].is_array())
      return false;
    for (const json &r : t[side]["ram"])
      if (!r.is_array() || r.size() < 2) return false;
  }
  for (const json &e : t["cycles"])
    if (!e.is_array() || e.size() < 3 || !e[2].is_string()) return false;
  return true;
}

// ---- flat bus recording every access ----

struct Access {
  uint32_t addr;
  uint8_t value;
  bool write;
};

struct FlatBus {
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
  std::vector<Access> log;
};

uint8_t flat_read(void *bus, uint32_t addr) {
  FlatBus *b = (FlatBus *)bus;
  uint8_t v = b->mem[addr & 0xFFFFFF];
  b->log.push_back({addr, v, false});
  return v;
}
void flat_write(void *bus, uint32_t addr, uint8_t v) {
  FlatBus *b = (FlatBus *)bus;
  b->mem[addr & 0xFFFFFF] = v;
  b->log.push_back({addr, v, true});
}

// Decimal mode with a digit above 9 in the accumulator's low byte or in the
// operand byte behind the opcode.
bool invalid_bcd(const json &ini, const std::vector<uint8_t> &mem) {
  if (!(num(ini, "p") & 0x08)) return false;
  uint32_t operand = ((uint32_t)num(ini, "pbr") << 16) | ((num(ini, "pc") + 1) & 0xFFFF);
  auto bad = [](unsigned v) { return (v & 0x0F) > 9 || (v >> 4) > 9; };
  return bad((unsigned)num(ini, "a") & 0xFF) || bad(mem[operand]);
}

// Where the interpreter differs from the chip on purpose: file, compared
// item, the condition (null = every test of the file) and the reason. A
// difference anywhere else fails the test.
struct Divergence {
  const char *file;
  const char *item;
  bool (*applies)(const json &initial, const std::vector<uint8_t> &mem);
  const char *reason;
};
const Divergence kDivergences[] = {
    {"42.e.json", "accesses", nullptr, "WDM reads its operand byte through the bus; the chip only steps over it"},
    {"42.n.json", "accesses", nullptr, "WDM reads its operand byte through the bus; the chip only steps over it"},
    {"e9.e.json", "a", invalid_bcd,
     "decimal SBC on non-decimal digits: a digit correction that goes below zero keeps only that digit's bits and "
     "lends no borrow to the next digit, so interpreted and compiled code agree"},
    {"e9.e.json", "p", invalid_bcd,
     "decimal SBC on non-decimal digits: a final correction below zero leaves carry clear"},
};

const char *divergence_reason(const std::string &file, const char *item, const json &ini,
                              const std::vector<uint8_t> &mem) {
  for (const Divergence &d : kDivergences)
    if (file == d.file && strcmp(item, d.item) == 0 && (!d.applies || d.applies(ini, mem))) return d.reason;
  return nullptr;
}

std::string vectors_dir() { return std::string(TOLVANE_SHARED_TESTDATA) + "/65816"; }

// One vector file: XX.e.json (emulation mode) or XX.n.json (native mode).
struct FileParam {
  unsigned opcode;
  bool emulation;
  std::string name() const {
    char b[16];
    snprintf(b, sizeof b, "%02x.%c.json", opcode, emulation ? 'e' : 'n');
    return b;
  }
};

// The vector files that are there: the slice holds only some opcodes.
std::vector<FileParam> present_files() {
  std::vector<FileParam> v;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(vectors_dir(), ec)) {
    const std::string n = entry.path().filename().string();
    unsigned op;
    char mode;
    char tail[8];
    if (n.size() == 9 && sscanf(n.c_str(), "%2x.%c.%4s", &op, &mode, tail) == 3 && (mode == 'e' || mode == 'n') &&
        strcmp(tail, "json") == 0)
      v.push_back({op, mode == 'e'});
  }
  std::sort(v.begin(), v.end(), [](const FileParam &a, const FileParam &b) {
    return a.opcode != b.opcode ? a.opcode < b.opcode : a.emulation > b.emulation;
  });
  return v;
}

TEST(SingleStepVectors, AreThere) {
  std::string dir = vectors_dir();
  if (!std::filesystem::exists(dir + "/README.md")) GTEST_SKIP() << "single-step vectors not found in " << dir;
  EXPECT_FALSE(present_files().empty()) << "no XX.e.json or XX.n.json file in " << dir;
}

class SingleStep : public ::testing::TestWithParam<FileParam> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SingleStep);  // no vectors on this machine

TEST_P(SingleStep, MatchesChip) {
  std::string dir = vectors_dir();
  std::string file = GetParam().name();
  std::ifstream in(dir + "/" + file, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << file << " in " << dir;
  json root = json::parse(in, nullptr, false);
  ASSERT_FALSE(root.is_discarded()) << file << ": not valid JSON";
  ASSERT_TRUE(root.is_array()) << file;
  ASSERT_FALSE(root.empty()) << file;

  FlatBus bus;
  Cpu cpu{};
  cpu.bus = &bus;
  cpu.read = flat_read;
  cpu.write = flat_write;
  int known = 0;
  for (const json &t : root) {
    ASSERT_TRUE(well_formed(t)) << file << ": malformed test";
    const std::string tn = t["name"].get<std::string>();
    const json &ini = t["initial"];
    const json &fin = t["final"];
    const json &cyc = t["cycles"];

    for (const json &r : ini["ram"]) bus.mem[word(r[0]) & 0xFFFFFF] = (uint8_t)word(r[1]);
    cpu.a = (uint16_t)num(ini, "a");
    cpu.x = (uint16_t)num(ini, "x");
    cpu.y = (uint16_t)num(ini, "y");
    cpu.sp = (uint16_t)num(ini, "s");
    cpu.pc = (uint16_t)num(ini, "pc");
    cpu.dp = (uint16_t)num(ini, "d");
    cpu.pb = (uint8_t)num(ini, "pbr");
    cpu.db = (uint8_t)num(ini, "dbr");
    cpu.flag_e = (uint8_t)num(ini, "e");
    cpu_set_p(&cpu, (uint8_t)num(ini, "p"));
    cpu.irq_request = cpu.nmi_request = cpu.waiting = cpu.stopped = 0;
    cpu.log_brk = 0;
    bus.log.clear();
    // The divergence conditions read operand bytes, which no instruction of
    // the set overwrites.
    const std::vector<uint8_t> &initial_mem = bus.mem;

    unsigned cycles = runOpcode(&cpu);

    auto check = [&](const char *item, long got, long want) {
      if (got == want) return;
      if (divergence_reason(file, item, ini, initial_mem)) {
        known++;
        return;
      }
      ADD_FAILURE() << tn << ": " << item << " is " << got << ", the chip gives " << want;
    };
    bool emu = num(fin, "e") == 1;
    check("pc", cpu.pc, num(fin, "pc"));
    check("s", cpu.sp, num(fin, "s"));
    check("a", cpu.a, num(fin, "a"));
    check("x", cpu.x, num(fin, "x"));
    check("y", cpu.y, num(fin, "y"));
    check("d", cpu.dp, num(fin, "d"));
    check("dbr", cpu.db, num(fin, "dbr"));
    check("pbr", cpu.pb, num(fin, "pbr"));
    check("e", cpu.flag_e, num(fin, "e"));
    // In emulation mode bit 4 of P is no register bit (it only exists in the
    // pushed byte), so it is left out there.
    uint8_t pmask = emu ? 0xEF : 0xFF;
    check("p", cpu_get_p(&cpu) & pmask, num(fin, "p") & pmask);
    for (const json &r : fin["ram"]) {
      uint32_t addr = word(r[0]) & 0xFFFFFF;
      check("ram", bus.mem[addr], (long)word(r[1]));
    }
    check("cycles", cycles, (long)cyc.size());

    // The accesses that carry data (valid data or program address) in order.
    std::vector<Access> want;
    for (const json &e : cyc) {
      const std::string &flags = e[2].get_ref<const std::string &>();
      if (flags.size() < 4 || (flags[0] == '-' && flags[1] == '-')) continue;
      want.push_back({word(e[0]), (uint8_t)word(e[1]), flags[3] == 'w'});
    }
    bool same = want.size() == bus.log.size();
    for (size_t k = 0; same && k < want.size(); k++)
      same = want[k].addr == bus.log[k].addr && want[k].value == bus.log[k].value &&
             want[k].write == bus.log[k].write;
    if (!same && !divergence_reason(file, "accesses", ini, initial_mem)) {
      std::string got_s, want_s;
      for (const Access &a : bus.log) got_s += (a.write ? " w" : " r") + std::to_string(a.addr);
      for (const Access &a : want) want_s += (a.write ? " w" : " r") + std::to_string(a.addr);
      ADD_FAILURE() << tn << ": accesses" << got_s << ", the chip makes" << want_s;
    } else if (!same) {
      known++;
    }

    // Clear what the test touched so the next one starts from zeroed memory.
    for (const json &r : ini["ram"]) bus.mem[word(r[0]) & 0xFFFFFF] = 0;
    for (const json &r : fin["ram"]) bus.mem[word(r[0]) & 0xFFFFFF] = 0;
    for (const Access &a : bus.log) bus.mem[a.addr & 0xFFFFFF] = 0;
  }
  if (known) printf("%s: %d differences, all listed as deliberate\n", file.c_str(), known);
}

INSTANTIATE_TEST_SUITE_P(Vectors, SingleStep, ::testing::ValuesIn(present_files()),
                         [](const ::testing::TestParamInfo<FileParam> &info) {
                           char b[8];
                           snprintf(b, sizeof b, "op%02X%c", info.param.opcode, info.param.emulation ? 'e' : 'n');
                           return std::string(b);
                         });

}  // namespace
