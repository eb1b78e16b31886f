// Runs the public 65816 single-instruction vectors (TOLVANE_SHARED_TESTDATA
// "/65816", files XX.e.json and XX.n.json) on a flat 16 MiB bus and compares
// registers, flags, memory, the cycle count and the order of the bus accesses
// that carry data. Cases where the interpreter deliberately differs from the
// chip are listed in kDivergences; everything else must match.
#include "core/cpu/cpu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- a small JSON reader: objects, arrays, numbers, strings, null ----

struct Json {
  enum Kind { kNull, kNumber, kString, kArray, kObject } kind = kNull;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> fields;

  const Json *get(const char *key) const {
    for (const auto &f : fields)
      if (f.first == key) return &f.second;
    return nullptr;
  }
  long num(const char *key) const {
    const Json *v = get(key);
    return v && v->kind == kNumber ? (long)v->number : -1;
  }
};

struct JsonReader {
  const std::string &s;
  size_t i = 0;
  std::string error;

  void skip() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) i++;
  }
  bool fail(const char *what) {
    if (error.empty()) error = std::string(what) + " at offset " + std::to_string(i);
    return false;
  }
  bool string(std::string *out) {
    if (s[i] != '"') return fail("expected a string");
    i++;
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\') {
        if (++i >= s.size()) break;
      }
      out->push_back(s[i++]);
    }
    if (i >= s.size()) return fail("unterminated string");
    i++;
    return true;
  }
  bool value(Json *out) {
    skip();
    if (i >= s.size()) return fail("unexpected end");
    char ch = s[i];
    if (ch == '{') {
      out->kind = Json::kObject;
      i++;
      skip();
      if (s[i] == '}') return i++, true;
      for (;;) {
        skip();
        std::pair<std::string, Json> f;
        if (!string(&f.first)) return false;
        skip();
        if (s[i] != ':') return fail("expected ':'");
        i++;
        if (!value(&f.second)) return false;
        out->fields.push_back(std::move(f));
        skip();
        if (s[i] == ',') { i++; continue; }
        if (s[i] == '}') return i++, true;
        return fail("expected ',' or '}'");
      }
    }
    if (ch == '[') {
      out->kind = Json::kArray;
      i++;
      skip();
      if (s[i] == ']') return i++, true;
      for (;;) {
        out->items.emplace_back();
        if (!value(&out->items.back())) return false;
        skip();
        if (s[i] == ',') { i++; continue; }
        if (s[i] == ']') return i++, true;
        return fail("expected ',' or ']'");
      }
    }
    if (ch == '"') {
      out->kind = Json::kString;
      return string(&out->text);
    }
    if (s.compare(i, 4, "null") == 0) {
      i += 4;
      out->kind = Json::kNull;
      return true;
    }
    size_t start = i;
    while (i < s.size() && (isdigit((unsigned char)s[i]) || s[i] == '-' || s[i] == '+' || s[i] == '.' ||
                            s[i] == 'e' || s[i] == 'E'))
      i++;
    if (start == i) return fail("unexpected character");
    out->kind = Json::kNumber;
    out->number = std::stod(s.substr(start, i - start));
    return true;
  }
};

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
bool invalid_bcd(const Json &ini, const std::vector<uint8_t> &mem) {
  if (!(ini.num("p") & 0x08)) return false;
  uint32_t operand = ((uint32_t)ini.num("pbr") << 16) | ((ini.num("pc") + 1) & 0xFFFF);
  auto bad = [](unsigned v) { return (v & 0x0F) > 9 || (v >> 4) > 9; };
  return bad((unsigned)ini.num("a") & 0xFF) || bad(mem[operand]);
}

// Where the interpreter differs from the chip on purpose: file, compared
// item, the condition (null = every test of the file) and the reason. A
// difference anywhere else fails the test.
struct Divergence {
  const char *file;
  const char *item;
  bool (*applies)(const Json &initial, const std::vector<uint8_t> &mem);
  const char *reason;
};
const Divergence kDivergences[] = {
    {"1b.e.json", "s", nullptr,
     "TCS copies all 16 bits in emulation mode; the next push or pull brings S back into page 1"},
    {"9a.e.json", "s", nullptr,
     "TXS copies all 16 bits in emulation mode; the next push or pull brings S back into page 1"},
    {"42.e.json", "accesses", nullptr, "WDM reads its operand byte through the bus; the chip only steps over it"},
    {"42.n.json", "accesses", nullptr, "WDM reads its operand byte through the bus; the chip only steps over it"},
    {"e9.e.json", "a", invalid_bcd,
     "decimal SBC on non-decimal digits: a digit correction that goes below zero keeps only that digit's bits and "
     "lends no borrow to the next digit, so interpreted and compiled code agree"},
    {"e9.e.json", "p", invalid_bcd,
     "decimal SBC on non-decimal digits: a final correction below zero leaves carry clear"},
};

const char *divergence_reason(const std::string &file, const char *item, const Json &ini,
                              const std::vector<uint8_t> &mem) {
  for (const Divergence &d : kDivergences)
    if (file == d.file && strcmp(item, d.item) == 0 && (!d.applies || d.applies(ini, mem))) return d.reason;
  return nullptr;
}

std::string vectors_dir() { return std::string(TOLVANE_SHARED_TESTDATA) + "/65816"; }

struct FileParam {
  unsigned opcode;
  bool emulation;
  std::string name() const {
    char b[16];
    snprintf(b, sizeof b, "%02x.%c.json", opcode, emulation ? 'e' : 'n');
    return b;
  }
};

class SingleStep : public ::testing::TestWithParam<FileParam> {};

TEST_P(SingleStep, MatchesChip) {
  std::string dir = vectors_dir();
  std::ifstream probe(dir + "/README.md");
  if (!probe) GTEST_SKIP() << "single-step vectors not found in " << dir;
  std::string file = GetParam().name();
  std::ifstream in(dir + "/" + file, std::ios::binary);
  if (!in) GTEST_SKIP() << "no vectors for " << file << " in " << dir;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  Json root;
  JsonReader reader{text, 0, {}};
  ASSERT_TRUE(reader.value(&root)) << file << ": " << reader.error;
  ASSERT_EQ(root.kind, Json::kArray) << file;
  ASSERT_FALSE(root.items.empty()) << file;

  FlatBus bus;
  Cpu cpu{};
  cpu.bus = &bus;
  cpu.read = flat_read;
  cpu.write = flat_write;
  int known = 0;
  for (const Json &t : root.items) {
    const Json *name = t.get("name");
    const Json *ini = t.get("initial");
    const Json *fin = t.get("final");
    const Json *cyc = t.get("cycles");
    ASSERT_TRUE(name && ini && fin && cyc) << file << ": malformed test";
    const std::string &tn = name->text;

    for (const Json &r : ini->get("ram")->items) bus.mem[(uint32_t)r.items[0].number & 0xFFFFFF] = (uint8_t)r.items[1].number;
    cpu.a = (uint16_t)ini->num("a");
    cpu.x = (uint16_t)ini->num("x");
    cpu.y = (uint16_t)ini->num("y");
    cpu.sp = (uint16_t)ini->num("s");
    cpu.pc = (uint16_t)ini->num("pc");
    cpu.dp = (uint16_t)ini->num("d");
    cpu.pb = (uint8_t)ini->num("pbr");
    cpu.db = (uint8_t)ini->num("dbr");
    cpu.flag_e = (uint8_t)ini->num("e");
    cpu_set_p(&cpu, (uint8_t)ini->num("p"));
    cpu.irq_request = cpu.nmi_request = cpu.waiting = cpu.stopped = 0;
    cpu.log_brk = 0;
    bus.log.clear();
    // The divergence conditions read operand bytes, which no instruction of
    // the set overwrites.
    const std::vector<uint8_t> &initial_mem = bus.mem;

    unsigned cycles = runOpcode(&cpu);

    auto check = [&](const char *item, long got, long want) {
      if (got == want) return;
      if (divergence_reason(file, item, *ini, initial_mem)) {
        known++;
        return;
      }
      ADD_FAILURE() << tn << ": " << item << " is " << got << ", the chip gives " << want;
    };
    bool emu = fin->num("e") == 1;
    check("pc", cpu.pc, fin->num("pc"));
    check("s", cpu.sp, fin->num("s"));
    check("a", cpu.a, fin->num("a"));
    check("x", cpu.x, fin->num("x"));
    check("y", cpu.y, fin->num("y"));
    check("d", cpu.dp, fin->num("d"));
    check("dbr", cpu.db, fin->num("dbr"));
    check("pbr", cpu.pb, fin->num("pbr"));
    check("e", cpu.flag_e, fin->num("e"));
    // In emulation mode bit 4 of P is no register bit (it only exists in the
    // pushed byte), so it is left out there.
    uint8_t pmask = emu ? 0xEF : 0xFF;
    check("p", cpu_get_p(&cpu) & pmask, fin->num("p") & pmask);
    for (const Json &r : fin->get("ram")->items) {
      uint32_t addr = (uint32_t)r.items[0].number & 0xFFFFFF;
      check("ram", bus.mem[addr], (long)r.items[1].number);
    }
    check("cycles", cycles, (long)cyc->items.size());

    // The accesses that carry data (valid data or program address) in order.
    std::vector<Access> want;
    for (const Json &e : cyc->items) {
      const std::string &flags = e.items[2].text;
      if (flags.size() < 4 || (flags[0] == '-' && flags[1] == '-')) continue;
      want.push_back({(uint32_t)e.items[0].number, (uint8_t)e.items[1].number, flags[3] == 'w'});
    }
    bool same = want.size() == bus.log.size();
    for (size_t k = 0; same && k < want.size(); k++)
      same = want[k].addr == bus.log[k].addr && want[k].value == bus.log[k].value &&
             want[k].write == bus.log[k].write;
    if (!same && !divergence_reason(file, "accesses", *ini, initial_mem)) {
      std::string got_s, want_s;
      for (const Access &a : bus.log) got_s += (a.write ? " w" : " r") + std::to_string(a.addr);
      for (const Access &a : want) want_s += (a.write ? " w" : " r") + std::to_string(a.addr);
      ADD_FAILURE() << tn << ": accesses" << got_s << ", the chip makes" << want_s;
    } else if (!same) {
      known++;
    }

    // Clear what the test touched so the next one starts from zeroed memory.
    for (const Json &r : ini->get("ram")->items) bus.mem[(uint32_t)r.items[0].number & 0xFFFFFF] = 0;
    for (const Json &r : fin->get("ram")->items) bus.mem[(uint32_t)r.items[0].number & 0xFFFFFF] = 0;
    for (const Access &a : bus.log) bus.mem[a.addr & 0xFFFFFF] = 0;
  }
  if (known) printf("%s: %d differences, all listed as deliberate\n", file.c_str(), known);
}

std::vector<FileParam> all_files() {
  std::vector<FileParam> v;
  for (unsigned op = 0; op < 256; op++) {
    v.push_back({op, true});
    v.push_back({op, false});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Vectors, SingleStep, ::testing::ValuesIn(all_files()),
                         [](const ::testing::TestParamInfo<FileParam> &info) {
                           char b[8];
                           snprintf(b, sizeof b, "op%02X%c", info.param.opcode, info.param.emulation ? 'e' : 'n');
                           return std::string(b);
                         });

}  // namespace
