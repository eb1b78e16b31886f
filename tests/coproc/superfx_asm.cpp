/*
 * Turns small GSU programs written as text into bytes and runs them on the chip. Assembly takes
 * two passes over the source that share one Ctx: the first collects label addresses, the second
 * encodes with them, and the first fault stops the work and is returned with its line number. The
 * rig puts the bytes into its ROM where the chip's own address map will find them, starts the
 * chip, and advances it by clock slices or single steps until its Go flag clears. Pixels are read
 * back from RAM by separate arithmetic, so a plotting test doesn't depend on the chip's own
 * address calculation.
 */
#include "tests/coproc/superfx_asm.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

struct Fixed {
  const char *name;
  std::vector<uint8_t> bytes;
};

// Two-byte entries are a prefix ($3D, $3E or $3F) followed by an opcode that means something else
// without it: $4C is plot, $3D $4C is rpix.
const Fixed kFixed[] = {
    {"stop", {0x00}},         {"nop", {0x01}},          {"cache", {0x02}},        {"lsr", {0x03}},
    {"rol", {0x04}},          {"loop", {0x3C}},         {"alt1", {0x3D}},         {"alt2", {0x3E}},
    {"alt3", {0x3F}},         {"plot", {0x4C}},         {"rpix", {0x3D, 0x4C}},   {"swap", {0x4D}},
    {"color", {0x4E}},        {"cmode", {0x3D, 0x4E}},  {"not", {0x4F}},          {"merge", {0x70}},
    {"sbk", {0x90}},          {"sex", {0x95}},          {"asr", {0x96}},          {"div2", {0x3D, 0x96}},
    {"ror", {0x97}},          {"lob", {0x9E}},          {"fmult", {0x9F}},        {"lmult", {0x3D, 0x9F}},
    {"hib", {0xC0}},          {"getc", {0xDF}},         {"ramb", {0x3E, 0xDF}},   {"romb", {0x3F, 0xDF}},
    {"getb", {0xEF}},         {"getbh", {0x3D, 0xEF}},  {"getbl", {0x3E, 0xEF}},  {"getbs", {0x3F, 0xEF}},
};

// The order matters: the opcode is $05 plus the position, so beq at position 4 is $09.
const char *const kBranches[] = {"bra", "bge", "blt", "bne", "beq", "bpl", "bmi", "bcc", "bcs", "bvc", "bvs"};

// Register forms: prefix byte (0 none), base opcode.
struct RegForm {
  const char *name;
  uint8_t prefix, base;
};
// The register number is added to the base: to r3 is $13, and ljmp r8 is $3D $98.
const RegForm kRegOps[] = {{"to", 0, 0x10},   {"with", 0, 0x20}, {"from", 0, 0xB0}, {"inc", 0, 0xD0},
                           {"dec", 0, 0xE0},  {"jmp", 0, 0x90},  {"ljmp", 0x3D, 0x90}};
const RegForm kMemOps[] = {{"stw", 0, 0x30}, {"stb", 0x3D, 0x30}, {"ldw", 0, 0x40}, {"ldb", 0x3D, 0x40}};
// ALU forms: register prefix, immediate prefix (0xFF: no immediate form), base.
struct AluForm {
  const char *name;
  uint8_t reg_prefix, imm_prefix, base;
};
// The register and immediate forms share a base and differ in the prefix: add r5 is $55, add #5 is
// $3E $55, and adc #5 is $3F $55.
const AluForm kAluOps[] = {{"add", 0, 0x3E, 0x50},     {"adc", 0x3D, 0x3F, 0x50}, {"sub", 0, 0x3E, 0x60},
                           {"sbc", 0x3D, 0xFF, 0x60},  {"cmp", 0x3F, 0xFF, 0x60}, {"and", 0, 0x3E, 0x70},
                           {"bic", 0x3D, 0x3F, 0x70},  {"mult", 0, 0x3E, 0x80},   {"umult", 0x3D, 0x3F, 0x80},
                           {"or", 0, 0x3E, 0xC0},      {"xor", 0x3D, 0x3F, 0xC0}};

// Passed through both passes. Labels gathered in the first must survive into the second, which
// looks them up but no longer sets them.
struct Ctx {
  std::map<std::string, uint16_t> labels;
  bool final_pass = false;
  std::string error;
};

std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::string lower(std::string s) {
  // The cast is needed because tolower is undefined for negative char values.
  for (char &c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// Reads $hex, %binary, decimal or a label, each with an optional # and minus sign in front. Labels
// are matched case-sensitively, unlike mnemonics and registers.
bool number(Ctx &ctx, std::string t, long *out) {
  t = trim(t);
  if (!t.empty() && t[0] == '#') t = trim(t.substr(1));
  bool neg = !t.empty() && t[0] == '-';
  if (neg) t = t.substr(1);
  if (t.empty()) return false;
  char *end = nullptr;
  long v;
  if (t[0] == '$') v = std::strtol(t.c_str() + 1, &end, 16);
  else if (t[0] == '%') v = std::strtol(t.c_str() + 1, &end, 2);
  else if (std::isdigit((unsigned char)t[0])) v = std::strtol(t.c_str(), &end, 10);
  else {
    auto it = ctx.labels.find(t);
    if (it == ctx.labels.end()) {
      // In the first pass an unknown label may be defined further down, so it counts as 0 for now.
      // In the final pass it is an error.
      if (ctx.final_pass) return false;
      v = 0;
    } else {
      v = it->second;
    }
    *out = neg ? -v : v;
    return true;
  }
  // Characters left after the digits make the operand invalid, so 12x is refused instead of read
  // as 12.
  if (!end || *end) return false;
  *out = neg ? -v : v;
  return true;
}

bool reg(std::string t, unsigned *out) {
  t = lower(trim(t));
  if (t.size() < 2 || t[0] != 'r') return false;
  char *end = nullptr;
  long v = std::strtol(t.c_str() + 1, &end, 10);
  if (*end || v < 0 || v > 15) return false;
  *out = (unsigned)v;
  return true;
}

bool indirect(std::string t, std::string *inner) {
  t = trim(t);
  if (t.size() < 3 || t.front() != '(' || t.back() != ')') return false;
  *inner = t.substr(1, t.size() - 2);
  return true;
}

std::vector<std::string> split_operands(const std::string &s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ',') {
      out.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // An empty operand after the last comma is dropped, but one between commas is kept, so the
  // operand counts in encode() still catch it.
  if (!trim(cur).empty()) out.push_back(trim(cur));
  return out;
}

// Encodes one statement at `pc`; false with ctx.error set on a fault.
bool encode(Ctx &ctx, const std::string &m, const std::vector<std::string> &ops, uint16_t pc, std::vector<uint8_t> *out) {
  auto fail = [&](const std::string &why) {
    ctx.error = why;
    return false;
  };
  auto need = [&](size_t n) { return ops.size() == n; };
  for (const Fixed &f : kFixed)
    if (m == f.name) {
      if (!need(0)) return fail(m + " takes no operand");
      out->insert(out->end(), f.bytes.begin(), f.bytes.end());
      return true;
    }
  for (size_t i = 0; i < sizeof kBranches / sizeof *kBranches; i++)
    if (m == kBranches[i]) {
      long target;
      if (!need(1) || !number(ctx, ops[0], &target)) return fail("bad branch target");
      // Branches count from the byte after the two-byte instruction. At $8010 a branch to $8000
      // gives $8000 - $8012 = -18, stored as $EE.
      long disp = target - (long)(uint16_t)(pc + 2);
      // The reach is checked only in the final pass; before that, forward labels stand at 0 and
      // would look too far away.
      if (ctx.final_pass && (disp < -128 || disp > 127)) return fail("branch out of reach");
      out->push_back((uint8_t)(0x05 + i));
      out->push_back((uint8_t)disp);
      return true;
    }
  unsigned r, r2;
  for (const RegForm &f : kRegOps)
    if (m == f.name) {
      if (!need(1) || !reg(ops[0], &r)) return fail(m + " needs a register");
      if ((m == "jmp" || m == "ljmp") && (r < 8 || r > 13)) return fail("jump register must be r8-r13");
      // $DF and $EF, where inc r15 and dec r15 would fall, are getc and getb.
      if ((m == "inc" || m == "dec") && r == 15) return fail("no r15 form");
      if (f.prefix) out->push_back(f.prefix);
      out->push_back((uint8_t)(f.base + r));
      return true;
    }
  for (const RegForm &f : kMemOps)
    if (m == f.name) {
      std::string inner;
      // r12 and above would run into other opcodes: $30 + 12 is loop and $40 + 12 is plot.
      if (!need(1) || !indirect(ops[0], &inner) || !reg(inner, &r) || r > 11) return fail(m + " needs (r0-r11)");
      if (f.prefix) out->push_back(f.prefix);
      out->push_back((uint8_t)(f.base + r));
      return true;
    }
  for (const AluForm &f : kAluOps)
    if (m == f.name) {
      if (!need(1)) return fail(m + " needs one operand");
      long v;
      if (reg(ops[0], &r)) {
        // $70 and $C0 are merge and hib, so these groups have no form for register 0, and for the
        // same reason no immediate 0.
        if (f.base == 0x70 && r == 0) return fail("no r0 form");
        if (f.base == 0xC0 && r == 0) return fail("no r0 form");
        if (f.reg_prefix) out->push_back(f.reg_prefix);
        out->push_back((uint8_t)(f.base + r));
        return true;
      }
      if (f.imm_prefix == 0xFF || ops[0][0] != '#' || !number(ctx, ops[0], &v) || v < 0 || v > 15)
        return fail(m + ": bad operand");
      if ((f.base == 0x70 || f.base == 0xC0) && v == 0) return fail("no #0 form");
      out->push_back(f.imm_prefix);
      out->push_back((uint8_t)(f.base + v));
      return true;
    }
  long v;
  if (m == "link") {
    // Only $91-$94 are link; $90 is sbk and $95 is sex.
    if (!need(1) || !number(ctx, ops[0], &v) || v < 1 || v > 4) return fail("link #1-#4");
    out->push_back((uint8_t)(0x90 + v));
    return true;
  }
  if (m == "ibt" || m == "iwt") {
    if (!need(2) || !reg(ops[0], &r) || !number(ctx, ops[1], &v)) return fail(m + " rN, #value");
    if (m == "ibt") {
      // Accepts a byte written as signed or unsigned: #-1 and #255 both store $FF.
      if (v < -128 || v > 255) return fail("ibt value out of range");
      out->push_back((uint8_t)(0xA0 + r));
      out->push_back((uint8_t)v);
    } else {
      out->push_back((uint8_t)(0xF0 + r));
      out->push_back((uint8_t)v);
      out->push_back((uint8_t)(v >> 8));
    }
    return true;
  }
  if (m == "lms" || m == "lm" || m == "sms" || m == "sm") {
    bool load = m[0] == 'l';
    std::string inner;
    // Loads name the register first and stores name the address first, so the operands swap roles.
    if (!need(2) || !reg(load ? ops[0] : ops[1], &r) || !indirect(load ? ops[1] : ops[0], &inner) ||
        !number(ctx, inner, &v))
      return fail(m + ": bad operands");
    out->push_back(load ? 0x3D : 0x3E);
    if (m.size() == 3) {
      // The short form stores the address halved in one byte, so it must be even: lms r2, ($24)
      // becomes $3D $A2 $12.
      if (v & 1 || v < 0 || v > 510) return fail("short address must be even, $000-$1FE");
      out->push_back((uint8_t)(0xA0 + r));
      out->push_back((uint8_t)(v >> 1));
    } else {
      out->push_back((uint8_t)(0xF0 + r));
      out->push_back((uint8_t)v);
      out->push_back((uint8_t)(v >> 8));
    }
    return true;
  }
  if (m == "move" || m == "moves") {
    if (!need(2) || !reg(ops[0], &r) || !reg(ops[1], &r2)) return fail(m + " rD, rS");
    if (m == "move") {
      // move is a pair, with rS then to rD: move r1, r2 gives $22 $11. moves is with rD then from
      // rS, so the same operands give $21 $B2.
      out->push_back((uint8_t)(0x20 + r2));
      out->push_back((uint8_t)(0x10 + r));
    } else {
      out->push_back((uint8_t)(0x20 + r));
      out->push_back((uint8_t)(0xB0 + r2));
    }
    return true;
  }
  if (m == ".db") {
    for (const std::string &o : ops) {
      if (!number(ctx, o, &v) || v < -128 || v > 255) return fail("bad byte");
      out->push_back((uint8_t)v);
    }
    return true;
  }
  return fail("unknown mnemonic '" + m + "'");
}

bool assemble_pass(Ctx &ctx, const std::string &source, uint16_t origin, std::vector<uint8_t> *out) {
  std::istringstream in(source);
  std::string line;
  int number_of_line = 0;
  uint16_t pc = origin;
  out->clear();
  while (std::getline(in, line)) {
    number_of_line++;
    // Comments are cut before the label search, so a colon inside a comment doesn't define a
    // label.
    size_t semi = line.find(';');
    if (semi != std::string::npos) line = line.substr(0, semi);
    line = trim(line);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = trim(line.substr(0, colon));
      // If a name is defined twice, the later address wins.
      if (!ctx.final_pass) ctx.labels[name] = pc;
      line = trim(line.substr(colon + 1));
    }
    if (line.empty()) continue;
    size_t sp = line.find_first_of(" \t");
    std::string m = lower(sp == std::string::npos ? line : line.substr(0, sp));
    std::vector<std::string> ops = sp == std::string::npos ? std::vector<std::string>{} : split_operands(line.substr(sp));
    size_t before = out->size();
    if (!encode(ctx, m, ops, pc, out)) {
      ctx.error = "line " + std::to_string(number_of_line) + ": " + ctx.error;
      return false;
    }
    // Label addresses are right only if each statement has the same length in both passes.
    // encode() ensures this by never letting a label's value choose between a short and a long
    // form.
    pc = (uint16_t)(pc + (out->size() - before));
  }
  return true;
}

}  // namespace

uint16_t GsuProgram::label(const std::string &name) const {
  for (const auto &l : labels)
    if (l.first == name) return l.second;
  // The failure doesn't stop the test, which goes on with address 0.
  ADD_FAILURE() << "no label " << name;
  return 0;
}

GsuProgram gsu_assemble(const std::string &source, uint16_t origin) {
  GsuProgram p;
  Ctx ctx;
  // The second pass is skipped if the first one failed, so p.error holds the first fault and
  // p.bytes ends around it. An empty error means both passes succeeded.
  if (assemble_pass(ctx, source, origin, &p.bytes)) {
    ctx.final_pass = true;
    assemble_pass(ctx, source, origin, &p.bytes);
  }
  p.error = ctx.error;
  for (const auto &l : ctx.labels) p.labels.push_back(l);
  return p;
}

// ---- screens

// The byte offset in RAM of plane p of pixel (x, y), worked out from the
// screen's shape: characters of 8 x 8 pixels, bpp * 8 bytes each, stacked
// in columns of height / 8 characters, or for the 256-line layout four
// 128 x 128 quadrants of 16 x 16 characters, each row by row.
uint32_t plane_offset(const Screen &s, int x, int y, int p) {
  uint32_t tile;
  if (s.height == 256) {
    int quadrant = (y >= 128 ? 2 : 0) + (x >= 128 ? 1 : 0);
    tile = (uint32_t)(quadrant * 256 + ((y % 128) / 8) * 16 + (x % 128) / 8);
  } else {
    // On a screen 160 lines high a column holds 20 characters, so pixel (17, 9) is in character 2
    // * 20 + 1 = 41.
    tile = (uint32_t)((x / 8) * (s.height / 8) + y / 8);
  }
  // Planes come in pairs: each row has a byte for the even plane and one for the odd, and the next
  // pair follows 16 bytes later. For that pixel at 4 bpp, plane 0 is at 41 * 32 + 2 = 1314 from
  // the base and plane 3 at 1331.
  return s.base + tile * (uint32_t)s.bpp * 8 + (uint32_t)(y % 8) * 2 + (uint32_t)(p / 2) * 16 + (uint32_t)(p & 1);
}

int decode(const std::vector<uint8_t> &ram, const Screen &s, int x, int y) {
  int v = 0;
  // The leftmost pixel is bit 7. Offsets wrap at the RAM size, so ram must not be empty.
  for (int p = 0; p < s.bpp; p++) v |= ((ram[plane_offset(s, x, y, p) % ram.size()] >> (7 - x % 8)) & 1) << p;
  return v;
}

// ---- rig

GsuRig::GsuRig(size_t rom_size, size_t ram_size) : rom(rom_size, 0), ram(ram_size, 0) {
  // put() fills rom after the chip is created and expects the chip to see the bytes, so neither
  // vector may be resized during the rig's life.
  fx = superfx_new(rom.data(), (int32_t)rom.size(), ram.empty() ? nullptr : ram.data(), (int32_t)ram.size());
  superfx_run_to(fx, master);  // anchors the clock
}

GsuRig::~GsuRig() { superfx_free(fx); }

void GsuRig::put(uint32_t a, const std::vector<uint8_t> &bytes) {
  for (size_t i = 0; i < bytes.size(); i++) {
    uint32_t at = a + (uint32_t)i;
    uint32_t bank = at >> 16 & 0xFF;
    // Banks below $40 show 32 KiB of ROM each, so $01:8000 is offset $8000; higher banks are
    // linear. The mask below wraps the offset and works only for ROM sizes that are powers of two.
    uint32_t off = bank < 0x40 ? (((at >> 1) & 0x1F8000) | (at & 0x7FFF)) : at;
    rom[off & (rom.size() - 1)] = bytes[i];
  }
}

GsuProgram GsuRig::load(const std::string &source, uint32_t a) {
  // Only the low 16 bits become the origin, so labels are addresses within the bank.
  GsuProgram p = gsu_assemble(source, (uint16_t)a);
  EXPECT_EQ(p.error, "") << "assembly failed";
  put(a, p.bytes);
  return p;
}

void GsuRig::go(uint32_t a) {
  // ROM and RAM to the chip (SCMR's RON and RAN), as a game gives them.
  superfx_write_reg(fx, 0x303A, (uint8_t)(fx->scmr | kScmrRon | kScmrRan));
  // The order matters: writing $301F, the high byte of R15, starts the chip, so the bank and the
  // low byte must be set first.
  superfx_write_reg(fx, 0x3034, (uint8_t)(a >> 16));
  superfx_write_reg(fx, 0x301E, (uint8_t)a);
  superfx_write_reg(fx, 0x301F, (uint8_t)(a >> 8));
}

bool GsuRig::run(uint64_t budget) {
  // Go is checked only after each slice of 4096 clocks, so the chip's clock can pass the stop, and
  // the budget is in effect rounded up to a whole slice.
  for (uint64_t spent = 0; spent < budget; spent += 4096) {
    master += 4096;
    superfx_run_to(fx, master);
    if (!(fx->sfr & kSfrGo)) return true;
  }
  return false;
}

bool GsuRig::call(uint32_t a, uint64_t budget) {
  go(a);
  return run(budget);
}

int64_t GsuRig::step() {
  // A step charges its time by lowering owed, so starting from 0 makes the negated result the cost
  // of that one instruction.
  fx->owed = 0;
  superfx_step(fx);
  return -fx->owed;
}

int64_t GsuRig::step_to_stop(int limit) {
  int64_t total = 0;
  // limit counts steps, not clocks, and ends a program that never stops; the returned total
  // doesn't tell the two endings apart, so check Go if it matters.
  for (int i = 0; i < limit && (fx->sfr & kSfrGo); i++) total += step();
  return total;
}
