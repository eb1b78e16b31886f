// The 65816 core over a recording bus: instruction families (registers,
// flags, cycles), bus access order, word hooks, interrupt intake and halt
// states, the interrupt frames in both modes, block moves, decimal
// arithmetic, the state block and a small program run to STP.
#include "core/cpu/cpu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One bus event: byte read/write, or a call of a word hook.
struct Rec {
  char kind;  // 'r', 'w' byte access; 'R', 'W' word hook
  // Addresses are logged exactly as the core passed them, before the 24-bit mask, so an address
  // that ran past $FFFFFF shows up as a mismatch even though the memory access itself would wrap.
  // Byte events leave hi at 0.
  uint32_t lo, hi;
  // For a byte event the value sits in the low eight bits. A declined word read logs 0 here,
  // because no data was delivered.
  uint16_t value;
  // Carries information for 'W' events alone: it is the order the core asked for. The other three
  // kinds log false, and expected entries must do the same to compare equal.
  bool high_first;
  // EXPECT_EQ on two logs needs this. Every field takes part, so two accesses that reach the same
  // memory cell through different unmasked addresses still count as different.
  bool operator==(const Rec &o) const {
    return kind == o.kind && lo == o.lo && hi == o.hi && value == o.value && high_first == o.high_first;
  }
};

// Turns a log into one line for failure messages. A word write of $0001 to $7E2000/$7E2001 with
// the high byte first prints as " W7E2000/7E2001=0001h"; the trailing h marks high_first.
std::string show(const std::vector<Rec> &log) {
  std::string s;
  char b[64];
  for (const Rec &r : log) {
    // Byte events print one address and two digits, word hooks print both addresses and four
    // digits, because the halves of a word need not be adjacent.
    if (r.kind == 'r' || r.kind == 'w')
      snprintf(b, sizeof b, " %c%06X=%02X", r.kind, r.lo, r.value);
    else
      snprintf(b, sizeof b, " %c%06X/%06X=%04X%s", r.kind, r.lo, r.hi, r.value, r.high_first ? "h" : "");
    s += b;
  }
  return s;
}

// The memory covers the whole 24-bit space and starts zeroed, which many cases rely on for
// operands they do not plant. A new bus costs a 16 MiB allocation, so tests with many steps share
// one and take care of leftovers themselves.
struct TestBus {
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
  std::vector<Rec> log;
  bool hooks_accept = true;  // word hooks perform the access (else decline)

  // Plants bytes directly in memory without logging, so test preparation does not show up among
  // the bus events. The address wraps from $FFFFFF to $000000.
  void poke(uint32_t addr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) mem[addr++ & 0xFFFFFF] = b;
  }
};

// Follows the signature of the core's byte callback, with the bus handed back as an untyped
// pointer. The index is masked to stay inside mem, while the logged address is not.
uint8_t bus_read(void *p, uint32_t addr) {
  TestBus *b = (TestBus *)p;
  uint8_t v = b->mem[addr & 0xFFFFFF];
  b->log.push_back({'r', addr, 0, v, false});
  return v;
}
void bus_write(void *p, uint32_t addr, uint8_t v) {
  TestBus *b = (TestBus *)p;
  b->mem[addr & 0xFFFFFF] = v;
  b->log.push_back({'w', addr, 0, v, false});
}
// The two halves arrive as separate addresses because a word can wrap: a direct-page word at
// $00FFFF has its high byte at $000000, whereas an absolute one at $7EFFFF continues at $7F0000.
// The hook must therefore use hi as given and not compute lo + 1.
bool bus_read_word(void *p, uint32_t lo, uint32_t hi, uint16_t *out) {
  TestBus *b = (TestBus *)p;
  if (!b->hooks_accept) {
    // The offer is logged even when declined, so a case can check that the core tried the hook
    // first and then fell back to two byte reads. Nothing is written to out on this path.
    b->log.push_back({'R', lo, hi, 0, false});
    return false;
  }
  *out = (uint16_t)(b->mem[lo & 0xFFFFFF] | (b->mem[hi & 0xFFFFFF] << 8));
  b->log.push_back({'R', lo, hi, *out, false});
  return true;
}
// Both bytes are stored in one go, so high_first does not change what ends up in memory. It is
// only recorded, for the cases that check which order the core requested.
bool bus_write_word(void *p, uint32_t lo, uint32_t hi, uint16_t v, bool high_first) {
  TestBus *b = (TestBus *)p;
  // Declining leaves memory untouched. The core then has to write both bytes through bus_write,
  // which adds two 'w' events behind this 'W'.
  if (!b->hooks_accept) {
    b->log.push_back({'W', lo, hi, v, high_first});
    return false;
  }
  b->mem[lo & 0xFFFFFF] = (uint8_t)v;
  b->mem[hi & 0xFFFFFF] = (uint8_t)(v >> 8);
  b->log.push_back({'W', lo, hi, v, high_first});
  return true;
}

// Value initialization zeroes the registers, flags, pending requests and log_brk, and leaves the
// word hooks null unless asked for. The Cpu keeps a plain pointer to the bus, so the bus must
// outlive it. No reset happens here; the caller sets the registers or calls cpu_reset.
Cpu make_cpu(TestBus *bus, bool hooks = false) {
  Cpu c{};
  c.bus = bus;
  c.read = bus_read;
  c.write = bus_write;
  if (hooks) {
    c.read_word = bus_read_word;
    c.write_word = bus_write_word;
  }
  return c;
}

// Registers before a step; every case starts at $12:8000.
struct In {
  // Designated initializers must follow the declaration order, so a case that gives sp before y
  // does not compile.
  uint16_t a = 0, x = 0, y = 0, sp = 0x01FF, dp = 0;
  // The default P of $30 sets M and X, which means 8-bit accumulator and indexes. Cases that want
  // 16-bit operands clear these bits, with .p = 0x00 for both widths, 0x10 for a wide accumulator
  // alone and 0x20 for wide indexes alone.
  uint8_t db = 0x7E, pb = 0x12, p = 0x30, e = 0;
};
// Registers after; -1 = unchanged (pc: -1 = behind the instruction).
struct Want {
  // The fields are 32 bits wide and signed so that -1 stays apart from real register values: an
  // expected $FFFF is 65535, not the marker for unchanged.
  int32_t a = -1, x = -1, y = -1, sp = -1, dp = -1, db = -1, pb = -1, p = -1, e = -1, pc = -1;
};
struct Poke {
  uint32_t addr;
  uint8_t value;
};

// Loads the registers of a case into a Cpu from make_cpu. PC is fixed, so code has to be planted
// at offset $8000 of the chosen program bank. Pending requests, halt states and callbacks are left
// as they are.
void setup(Cpu *c, const In &in) {
  c->a = in.a;
  c->x = in.x;
  c->y = in.y;
  c->sp = in.sp;
  c->dp = in.dp;
  c->db = in.db;
  c->pb = in.pb;
  c->pc = 0x8000;
  c->flag_e = in.e;
  // The mode is stored before cpu_set_p runs so that P is applied in the mode of the case. S is
  // kept aside and put back afterwards, which makes the starting value exactly the one in the
  // table.
  uint16_t sp = c->sp;
  cpu_set_p(c, in.p);
  c->sp = sp;  // cases may start with S outside page 1 in emulation mode
}

struct InsnCase {
  const char *name;
  // Must hold exactly the bytes of the instruction, since its size gives the expected PC when the
  // case names none. WDM, for instance, is listed with its operand byte and so has to end at
  // $8002.
  std::vector<uint8_t> code;
  In in;
  // Full 24-bit addresses, used to index the memory directly without a mask. They are written
  // after the code, so an entry inside the code area would replace an instruction byte.
  std::vector<Poke> mem;
  Want want;
  unsigned cycles;
  // Memory bytes to check after the step. Locations that are not listed are not compared, so a
  // case that must show a byte was left alone has to name it, as the store into the next bank does
  // with $7E0030.
  std::vector<Poke> after;
};

// Flags are given as the complete P, so a case checks the unaffected bits too. With D = $0101, LDA
// $10 reads $0111, which holds zero: A drops from $00FF to 0, P goes from $30 to $32 because Z is
// set, and the unaligned D raises the cost from 3 to 4 cycles. The branch across a page in
// emulation mode goes from $8002 back by $80 to $7F82 and is expected to take 3 cycles, with no
// extra one for the page.
const InsnCase kInsnCases[] = {
    // Loads and widths.
    {"LDA # 8-bit", {0xA9, 0x34}, In{.a = 0x1200}, {}, Want{.a = 0x1234, .p = 0x30}, 2, {}},
    {"LDA # 16-bit reads two bytes", {0xA9, 0x34, 0x82}, In{.p = 0x00}, {}, Want{.a = 0x8234, .p = 0x80}, 3, {}},
    {"LDA dp, D not page-aligned", {0xA5, 0x10}, In{.a = 0x00FF, .dp = 0x0101}, {}, Want{.a = 0, .p = 0x32}, 4, {}},
    {"LDA abs,X crossing a page", {0xBD, 0xF0, 0x20}, In{.x = 0x20}, {{0x7E2110, 0x80}},
     Want{.a = 0x80, .p = 0xB0}, 5, {}},
    {"LDA abs,X 16-bit index always pays", {0xBD, 0x00, 0x20}, In{.x = 1, .p = 0x20}, {{0x7E2001, 5}},
     Want{.a = 5}, 5, {}},
    {"LDA abs 16-bit carries into the next bank", {0xAD, 0xFF, 0xFF}, In{.p = 0x00},
     {{0x7EFFFF, 0x34}, {0x7F0000, 0x12}}, Want{.a = 0x1234}, 5, {}},
    {"LDA dp 16-bit wraps in bank 0", {0xA5, 0xFF}, In{.dp = 0xFF00, .p = 0x00},
     {{0x00FFFF, 0x78}, {0x000000, 0x56}}, Want{.a = 0x5678}, 4, {}},
    {"LDA dp,X in emulation leaves the page", {0xB5, 0xFF}, In{.x = 2, .e = 1}, {{0x000101, 0x99}},
     Want{.a = 0x99, .p = 0xB0}, 4, {}},
    {"LDA (dp),Y crossing a page", {0xB1, 0x20}, In{.y = 0x10}, {{0x20, 0xF8}, {0x21, 0x30}, {0x7E3108, 1}},
     Want{.a = 1}, 6, {}},
    {"LDA [dp],Y carries into the next bank", {0xB7, 0x20}, In{.y = 2},
     {{0x20, 0xFF}, {0x21, 0xFF}, {0x22, 0x7E}, {0x7F0001, 0x44}}, Want{.a = 0x44}, 6, {}},
    {"LDA sr,S", {0xA3, 0x03}, In{.sp = 0x01F0}, {{0x0001F3, 0x7F}}, Want{.a = 0x7F}, 4, {}},
    {"LDA (sr,S),Y", {0xB3, 0x02}, In{.y = 5, .sp = 0x01F0}, {{0x1F2, 0x00}, {0x1F3, 0x40}, {0x7E4005, 0x11}},
     Want{.a = 0x11}, 7, {}},
    // The pointer plus Y carries into the next bank (checked against the
    // accuracy reference with intflags.s).
    {"LDA (sr,S),Y carries into the next bank", {0xB3, 0x02}, In{.y = 0x40, .sp = 0x01F0},
     {{0x1F2, 0xF0}, {0x1F3, 0xFF}, {0x7E0030, 0x7E}, {0x7F0030, 0x7F}}, Want{.a = 0x7F, .p = 0x30}, 7, {}},
    {"STA (sr,S),Y carries into the next bank", {0x93, 0x02}, In{.a = 0xC3, .y = 0x40, .sp = 0x01F0},
     {{0x1F2, 0xF0}, {0x1F3, 0xFF}, {0x7E0030, 0x7E}}, Want{}, 7, {{0x7F0030, 0xC3}, {0x7E0030, 0x7E}}},
    {"LDA long,X carries into the next bank", {0xBF, 0xFE, 0xFF, 0x7E}, In{.x = 3}, {{0x7F0001, 0x22}},
     Want{.a = 0x22}, 5, {}},
    {"LDX abs,Y 16-bit", {0xBE, 0x00, 0x20}, In{.y = 1, .p = 0x00}, {{0x7E2001, 0x34}, {0x7E2002, 0x12}},
     Want{.x = 0x1234}, 6, {}},
    // Stores.
    {"STA abs,X takes no index cycle", {0x9D, 0xF0, 0x20}, In{.a = 0x42, .x = 0x20}, {}, Want{}, 5,
     {{0x7E2110, 0x42}}},
    {"STA abs,X 16-bit", {0x9D, 0xF0, 0x20}, In{.a = 0xBEEF, .x = 0x20, .p = 0x10}, {}, Want{}, 6,
     {{0x7E2110, 0xEF}, {0x7E2111, 0xBE}}},
    {"STZ dp,X 16-bit", {0x74, 0x10}, In{.x = 2, .p = 0x10}, {{0x12, 0xAA}, {0x13, 0xBB}}, Want{}, 5,
     {{0x12, 0}, {0x13, 0}}},
    {"STX dp,Y", {0x96, 0x10}, In{.x = 0x12, .y = 1}, {}, Want{}, 4, {{0x11, 0x12}}},
    // Arithmetic and compares.
    {"ADC 8-bit signed overflow", {0x69, 0x50}, In{.a = 0x50}, {}, Want{.a = 0xA0, .p = 0xF0}, 2, {}},
    {"ADC 16-bit carry out", {0x69, 0x01, 0x00}, In{.a = 0xFFFF, .p = 0x00}, {}, Want{.a = 0, .p = 0x03}, 3, {}},
    {"SBC 8-bit borrow", {0xE9, 0x01}, In{.a = 0, .p = 0x31}, {}, Want{.a = 0xFF, .p = 0xB0}, 2, {}},
    {"CMP 16-bit below", {0xC9, 0x00, 0x80}, In{.a = 0x7FFF, .p = 0x00}, {}, Want{.p = 0x80}, 3, {}},
    {"CPX 8-bit equal", {0xE0, 0x05}, In{.x = 5}, {}, Want{.p = 0x33}, 2, {}},
    {"BIT dp 16-bit takes N and V from memory", {0x24, 0x10}, In{.a = 1, .p = 0x00}, {{0x11, 0xC0}},
     Want{.p = 0xC2}, 4, {}},
    {"BIT # changes only Z", {0x89, 0x80}, In{.a = 1, .p = 0xF0}, {}, Want{.p = 0xF2}, 2, {}},
    // Read-modify-write.
    {"INC abs 16-bit", {0xEE, 0x00, 0x20}, In{.p = 0x00}, {{0x7E2000, 0xFF}, {0x7E2001, 0x7F}}, Want{.p = 0x80}, 8,
     {{0x7E2000, 0x00}, {0x7E2001, 0x80}}},
    {"ASL abs,X 16-bit takes no index cycle", {0x1E, 0x00, 0x20}, In{.x = 1, .p = 0x00}, {{0x7E2002, 0x80}},
     Want{.p = 0x03}, 9, {{0x7E2001, 0}, {0x7E2002, 0}}},
    {"ROR dp takes the carry in", {0x66, 0x10}, In{.p = 0x31}, {{0x10, 0x01}}, Want{.p = 0xB1}, 5, {{0x10, 0x80}}},
    {"LSR A clears N", {0x4A}, In{.a = 0xFF81, .p = 0xB0}, {}, Want{.a = 0xFF40, .p = 0x31}, 2, {}},
    {"TSB abs sets Z from A and memory", {0x0C, 0x00, 0x20}, In{.a = 0x0F}, {{0x7E2000, 0xF0}}, Want{.p = 0x32}, 6,
     {{0x7E2000, 0xFF}}},
    {"TRB dp 16-bit", {0x14, 0x10}, In{.a = 0x00FF, .p = 0x00}, {{0x10, 0xFF}, {0x11, 0xFF}}, Want{}, 7,
     {{0x10, 0x00}, {0x11, 0xFF}}},
    {"DEY 8-bit wraps", {0x88}, In{}, {}, Want{.y = 0xFF, .p = 0xB0}, 2, {}},
    {"INX 16-bit wraps", {0xE8}, In{.x = 0xFFFF, .p = 0x00}, {}, Want{.x = 0, .p = 0x02}, 2, {}},
    // Transfers and mode changes.
    {"TAX 16-bit X copies B as well", {0xAA}, In{.a = 0x1280, .p = 0x20}, {}, Want{.x = 0x1280}, 2, {}},
    {"TXA 8-bit keeps B", {0x8A}, In{.a = 0x1200, .x = 0x81, .p = 0x20}, {}, Want{.a = 0x1281, .p = 0xA0}, 2, {}},
    {"TSX 8-bit", {0xBA}, In{.sp = 0x01F5}, {}, Want{.x = 0xF5, .p = 0xB0}, 2, {}},
    {"TCS in emulation sets only the low byte of S", {0x1B}, In{.a = 0x2345, .e = 1}, {}, Want{.sp = 0x0145}, 2, {}},
    {"TXS in emulation keeps S in page 1", {0x9A}, In{.x = 0x00FF, .e = 1}, {}, Want{.sp = 0x01FF}, 2, {}},
    {"TCS in native mode copies all 16 bits", {0x1B}, In{.a = 0x2345, .p = 0x00}, {}, Want{.sp = 0x2345}, 2, {}},
    {"TXS in native mode copies all 16 bits", {0x9A}, In{.x = 0x00FF, .p = 0x00}, {}, Want{.sp = 0x00FF}, 2, {}},
    {"XBA takes flags from the new low byte", {0xEB}, In{.a = 0x8000}, {}, Want{.a = 0x0080, .p = 0xB0}, 3, {}},
    {"XCE into emulation forces widths and page 1", {0xFB}, In{.x = 0x1234, .y = 0x5678, .sp = 0x1FF0, .p = 0x01},
     {}, Want{.x = 0x34, .y = 0x78, .sp = 0x01F0, .p = 0x30, .e = 1}, 2, {}},
    {"XCE into native keeps M and X", {0xFB}, In{.e = 1}, {}, Want{.p = 0x31, .e = 0}, 2, {}},
    {"SEP #$10 clears the index high bytes", {0xE2, 0x10}, In{.x = 0x1234, .y = 0xABCD, .p = 0x00}, {},
     Want{.x = 0x34, .y = 0xCD, .p = 0x10}, 3, {}},
    {"REP in emulation keeps M and X", {0xC2, 0x30}, In{.e = 1}, {}, Want{}, 3, {}},
    // Stack.
    {"PHA 16-bit", {0x48}, In{.a = 0x1234, .p = 0x00}, {}, Want{.sp = 0x01FD}, 4, {{0x1FF, 0x12}, {0x1FE, 0x34}}},
    {"PLA 8-bit sets Z", {0x68}, In{.a = 0x12FF, .sp = 0x01FD}, {{0x1FE, 0}}, Want{.a = 0x1200, .sp = 0x01FE, .p = 0x32},
     4, {}},
    {"push in emulation wraps in page 1", {0x48}, In{.a = 0x55, .sp = 0x0100, .e = 1}, {}, Want{.sp = 0x01FF}, 3,
     {{0x100, 0x55}}},
    {"PEA $C2AE clears Y", {0xF4, 0xAE, 0xC2}, In{.y = 0x1234, .p = 0x00}, {}, Want{.y = 0, .sp = 0x01FD}, 5,
     {{0x1FF, 0xC2}, {0x1FE, 0xAE}}},
    {"PEA $C2AF leaves Y", {0xF4, 0xAF, 0xC2}, In{.y = 0x1234, .p = 0x00}, {}, Want{.sp = 0x01FD}, 5,
     {{0x1FF, 0xC2}, {0x1FE, 0xAF}}},
    {"PEI, D not page-aligned", {0xD4, 0x10}, In{.dp = 1}, {{0x11, 0x34}, {0x12, 0x12}}, Want{.sp = 0x01FD}, 7,
     {{0x1FF, 0x12}, {0x1FE, 0x34}}},
    {"PER pushes the address after it plus the offset", {0x62, 0x10, 0x00}, In{}, {}, Want{.sp = 0x01FD}, 6,
     {{0x1FF, 0x80}, {0x1FE, 0x13}}},
    {"PLB sets N", {0xAB}, In{.sp = 0x01FE}, {{0x1FF, 0x80}}, Want{.sp = 0x01FF, .db = 0x80, .p = 0xB0}, 4, {}},
    {"PLD sets Z on 16 bits", {0x2B}, In{.sp = 0x01FD, .dp = 0x1234}, {}, Want{.sp = 0x01FF, .dp = 0, .p = 0x32}, 5,
     {}},
    // Branches and jumps.
    {"BNE taken", {0xD0, 0x10}, In{}, {}, Want{.pc = 0x8012}, 3, {}},
    {"BNE not taken", {0xD0, 0x10}, In{.p = 0x32}, {}, Want{}, 2, {}},
    {"BRA backward", {0x80, 0xFE}, In{}, {}, Want{.pc = 0x8000}, 3, {}},
    {"taken branch across a page in emulation", {0xD0, 0x80}, In{.e = 1}, {}, Want{.pc = 0x7F82}, 3, {}},
    {"BRL", {0x82, 0xFD, 0xFF}, In{}, {}, Want{.pc = 0x8000}, 4, {}},
    {"JMP (abs) reads bank 0", {0x6C, 0x00, 0x03}, In{}, {{0x300, 0x10}, {0x301, 0x80}}, Want{.pc = 0x8010}, 5, {}},
    {"JMP (abs,X) reads the program bank", {0x7C, 0x00, 0x90}, In{.x = 4},
     {{0x129004, 0x34}, {0x129005, 0x56}}, Want{.pc = 0x5634}, 6, {}},
    {"JML [abs]", {0xDC, 0x00, 0x03}, In{}, {{0x300, 0x00}, {0x301, 0x90}, {0x302, 0x05}},
     Want{.pb = 0x05, .pc = 0x9000}, 6, {}},
    {"JSR pushes the return address minus one", {0x20, 0x00, 0x90}, In{}, {}, Want{.sp = 0x01FD, .pc = 0x9000}, 6,
     {{0x1FF, 0x80}, {0x1FE, 0x02}}},
    {"JSR (abs,X)", {0xFC, 0x00, 0x90}, In{.x = 2}, {{0x129002, 0x00}, {0x129003, 0xA0}},
     Want{.sp = 0x01FD, .pc = 0xA000}, 8, {{0x1FF, 0x80}, {0x1FE, 0x02}}},
    {"JSL pushes PB and the return address", {0x22, 0x00, 0x90, 0x05}, In{}, {},
     Want{.sp = 0x01FC, .pb = 0x05, .pc = 0x9000}, 8, {{0x1FF, 0x12}, {0x1FE, 0x80}, {0x1FD, 0x03}}},
    {"RTS", {0x60}, In{.sp = 0x01FD}, {{0x1FE, 0x02}, {0x1FF, 0x90}}, Want{.sp = 0x01FF, .pc = 0x9003}, 6, {}},
    {"RTL", {0x6B}, In{.sp = 0x01FC}, {{0x1FD, 0x02}, {0x1FE, 0x90}, {0x1FF, 0x05}},
     Want{.sp = 0x01FF, .pb = 0x05, .pc = 0x9003}, 6, {}},
    {"WDM skips its operand", {0x42, 0x00}, In{}, {}, Want{}, 2, {}},
    {"JMP abs", {0x4C, 0x34, 0x12}, In{}, {}, Want{.pc = 0x1234}, 3, {}},
    {"JML long", {0x5C, 0x34, 0x12, 0x05}, In{}, {}, Want{.pb = 0x05, .pc = 0x1234}, 4, {}},
    {"PLP in native narrows the indexes", {0x28}, In{.x = 0x1234, .y = 0x5678, .sp = 0x01FE, .p = 0x00},
     {{0x1FF, 0x10}}, Want{.x = 0x34, .y = 0x78, .sp = 0x01FF, .p = 0x10}, 4, {}},
    {"PLP in emulation keeps M and X", {0x28}, In{.sp = 0x01FE, .e = 1}, {{0x1FF, 0x00}}, Want{.sp = 0x01FF}, 4,
     {}},
    {"PLX 16-bit", {0xFA}, In{.sp = 0x01FD, .p = 0x00}, {{0x1FF, 0x80}}, Want{.x = 0x8000, .sp = 0x01FF, .p = 0x80},
     5, {}},
    {"PLY 8-bit sets Z", {0x7A}, In{.y = 0x12, .sp = 0x01FE}, {}, Want{.y = 0, .sp = 0x01FF, .p = 0x32}, 4, {}},
    {"PHX 16-bit", {0xDA}, In{.x = 0xABCD, .p = 0x00}, {}, Want{.sp = 0x01FD}, 4, {{0x1FF, 0xAB}, {0x1FE, 0xCD}}},
    {"PHD", {0x0B}, In{.dp = 0x1234}, {}, Want{.sp = 0x01FD}, 4, {{0x1FF, 0x12}, {0x1FE, 0x34}}},
};

// Runs the eight conditional branches with their flag clear and set. The other condition flags
// stay 0, so a branch that looks at the wrong flag fails in at least one of its two runs.
TEST(Cpu, BranchesTestTheirFlag) {
  struct Case {
    uint8_t op;
    uint8_t flag;  // P bit the branch looks at
    // True for the branches taken on a set flag, such as $F0 on Z, and false for their opposites,
    // such as $D0.
    bool when_set;
  } cases[] = {{0x10, 0x80, false}, {0x30, 0x80, true}, {0x50, 0x40, false}, {0x70, 0x40, true},
               {0x90, 0x01, false}, {0xB0, 0x01, true}, {0xD0, 0x02, false}, {0xF0, 0x02, true}};
  TestBus bus;
  // The displacement is shared by all cases and only the opcode byte is replaced in the loop. A
  // taken branch lands at $8002 + $10 = $8012, one not taken falls through to $8002.
  bus.poke(0x128000, {0, 0x10});
  for (const Case &k : cases) {
    for (int set = 0; set < 2; set++) {
      Cpu c = make_cpu(&bus);
      bus.mem[0x128000] = k.op;
      setup(&c, In{.p = (uint8_t)(0x30 | (set ? k.flag : 0))});
      // The branch is taken when the state of the flag matches the state it waits for: $90 has
      // when_set false, so it is taken in the run with C clear.
      bool taken = (set != 0) == k.when_set;
      // The unary plus promotes the opcode to int; a uint8_t would be streamed as a character.
      EXPECT_EQ(runOpcode(&c), taken ? 3u : 2u) << std::hex << "op " << +k.op << " flag set " << set;
      EXPECT_EQ(c.pc, taken ? 0x8012 : 0x8002) << std::hex << "op " << +k.op << " flag set " << set;
    }
  }
}

// Every opcode with a data operand, by the published opcode map: its
// addressing mode and whether it reads (r), writes (w) or reads and writes
// (m) the operand; "-" = no data operand.
const char *const kDataModes[256] = {
    // 0 / 1
    "-", "r(d,x)", "-", "rs", "md", "rd", "md", "r[d]", "-", "r#", "-", "-", "ma", "ra", "ma", "rl",
    "-", "r(d),y", "r(d)", "r(s),y", "md", "rdx", "mdx", "r[d],y", "-", "ray", "-", "-", "ma", "rax", "max", "rlx",
    // 2 / 3
    "-", "r(d,x)", "-", "rs", "rd", "rd", "md", "r[d]", "-", "r#", "-", "-", "ra", "ra", "ma", "rl",
    "-", "r(d),y", "r(d)", "r(s),y", "rdx", "rdx", "mdx", "r[d],y", "-", "ray", "-", "-", "rax", "rax", "max", "rlx",
    // 4 / 5
    "-", "r(d,x)", "-", "rs", "-", "rd", "md", "r[d]", "-", "r#", "-", "-", "-", "ra", "ma", "rl",
    "-", "r(d),y", "r(d)", "r(s),y", "-", "rdx", "mdx", "r[d],y", "-", "ray", "-", "-", "-", "rax", "max", "rlx",
    // 6 / 7
    "-", "r(d,x)", "-", "rs", "wd", "rd", "md", "r[d]", "-", "r#", "-", "-", "-", "ra", "ma", "rl",
    "-", "r(d),y", "r(d)", "r(s),y", "wdx", "rdx", "mdx", "r[d],y", "-", "ray", "-", "-", "-", "rax", "max", "rlx",
    // 8 / 9
    "-", "w(d,x)", "-", "ws", "wd", "wd", "wd", "w[d]", "-", "r#", "-", "-", "wa", "wa", "wa", "wl",
    "-", "w(d),y", "w(d)", "w(s),y", "wdx", "wdx", "wdy", "w[d],y", "-", "way", "-", "-", "wa", "wax", "wax", "wlx",
    // A / B
    "r#", "r(d,x)", "r#", "rs", "rd", "rd", "rd", "r[d]", "-", "r#", "-", "-", "ra", "ra", "ra", "rl",
    "-", "r(d),y", "r(d)", "r(s),y", "rdx", "rdx", "rdy", "r[d],y", "-", "ray", "-", "-", "rax", "rax", "ray", "rlx",
    // C / D
    "r#", "r(d,x)", "-", "rs", "rd", "rd", "md", "r[d]", "-", "r#", "-", "-", "ra", "ra", "ma", "rl",
    "-", "r(d),y", "r(d)", "r(s),y", "rd", "rdx", "mdx", "r[d],y", "-", "ray", "-", "-", "-", "rax", "max", "rlx",
    // E / F
    "r#", "r(d,x)", "-", "rs", "rd", "rd", "md", "r[d]", "-", "r#", "-", "-", "ra", "ra", "ma", "rl",
    "-", "r(d),y", "r(d)", "r(s),y", "-", "rdx", "mdx", "r[d],y", "-", "ray", "-", "-", "-", "rax", "max", "rlx",
};

// With operand bytes $40 $50 $06, D = $0300, S = $01F0, X = 4, Y = 8, DB = $7E
// and pointers planted in bank 0, every mode lands on its own address.
struct ModeAddr {
  // The text behind the access letter in kDataModes, compared as a whole string, so both tables
  // must spell a mode alike.
  const char *mode;
  // First byte of the operand. For the indirect modes this is where the pointer leads, not where
  // the pointer is stored.
  uint32_t addr;
  // Instruction length in bytes, including the opcode. The immediate form counts 2 because the
  // test runs with 8-bit widths.
  unsigned length;
};
// Direct modes start from $0300 + $40, so dx is $0344 and dy $0348. The pointer at $0340 reads
// $1234, which gives $7E1234 for (d), $7E123C with Y added, and $331234 for [d] with its third
// byte as the bank. Stack relative is $01F0 + $40 = $0230; the pointer there, $4567, plus Y gives
// $7E456F.
const ModeAddr kModeAddrs[] = {
    {"#", 0x128001, 2},       {"d", 0x000340, 2},       {"dx", 0x000344, 2},      {"dy", 0x000348, 2},
    {"(d)", 0x7E1234, 2},     {"(d,x)", 0x7E2345, 2},   {"(d),y", 0x7E123C, 2},   {"[d]", 0x331234, 2},
    {"[d],y", 0x33123C, 2},   {"s", 0x000230, 2},       {"(s),y", 0x7E456F, 2},   {"a", 0x7E5040, 3},
    {"ax", 0x7E5044, 3},      {"ay", 0x7E5048, 3},      {"l", 0x065040, 4},       {"lx", 0x065044, 4},
};

// Steps each opcode that has a data operand once and searches the bus log for its target address.
// The addresses differ from mode to mode, so an opcode wired to the wrong mode misses its target,
// and the access kinds are checked in both directions: a load must not write and a store must not
// read there.
TEST(Cpu, EveryDataOpcodeReachesItsModesAddress) {
  TestBus bus;
  for (unsigned op = 0; op < 256; op++) {
    const char *entry = kDataModes[op];
    if (entry[0] == '-') continue;
    const ModeAddr *mode = nullptr;
    for (const ModeAddr &m : kModeAddrs)
      if (strcmp(m.mode, entry + 1) == 0) mode = &m;
    // Catches a mode spelled differently in the two tables before the null pointer is used.
    ASSERT_NE(mode, nullptr) << entry;
    // The same three operand bytes serve every mode; shorter instructions leave the rest unread.
    bus.poke(0x128000, {(uint8_t)op, 0x40, 0x50, 0x06});
    // The pointers are planted again for each opcode because the bus is shared and earlier opcodes
    // write over them: a store to d puts the zero in A at $000340, which is also the low byte of
    // the (d) pointer.
    bus.poke(0x000340, {0x34, 0x12, 0x33});  // (d), [d]
    bus.poke(0x000344, {0x45, 0x23});        // (d,x)
    bus.poke(0x000230, {0x67, 0x45});        // (s),y
    // The log still holds the previous opcode's accesses at this point.
    bus.log.clear();
    Cpu c = make_cpu(&bus);
    setup(&c, In{.x = 4, .y = 8, .sp = 0x01F0, .dp = 0x0300});
    runOpcode(&c);
    bool read = false, written = false;
    // Entry 0 is the opcode fetch and not a data access, so the search starts behind it.
    for (size_t i = 1; i < bus.log.size(); i++) {
      if (bus.log[i].lo != mode->addr) continue;
      // An immediate operand lies in the instruction stream, where it is the fetch right behind
      // the opcode. Matching on that position as well as on the address keeps it apart from other
      // fetches.
      if (mode->mode[0] == '#' && i != 1) continue;
      (bus.log[i].kind == 'r' ? read : written) = true;
    }
    char kind = entry[0];
    EXPECT_EQ(read, kind == 'r' || kind == 'm') << std::hex << "op " << op << " (" << entry << ")" << show(bus.log);
    EXPECT_EQ(written, kind == 'w' || kind == 'm') << std::hex << "op " << op << " (" << entry << ")"
                                                  << show(bus.log);
    // Also shows that the operand fetch consumed the right number of bytes. Branches and jumps are
    // marked "-" in the map and skipped, so the PC here just moves on by the length.
    EXPECT_EQ(c.pc, 0x8000 + mode->length) << std::hex << "op " << op << " (" << entry << ")";
  }
}

// Runs one instruction per case and compares the registers, P, the mode, the returned cycle count
// and the listed memory. Each case gets its own bus, so an operand that is not planted reads as
// zero whatever ran before.
TEST(Cpu, InstructionFamilies) {
  for (const InsnCase &k : kInsnCases) {
    TestBus bus;
    Cpu c = make_cpu(&bus);
    setup(&c, k.in);
    uint32_t at = 0x128000;
    for (uint8_t b : k.code) bus.mem[at++] = b;
    for (const Poke &p : k.mem) bus.mem[p.addr] = p.value;
    unsigned cycles = runOpcode(&c);
    const In &in = k.in;
    // Picks the expected value: a negative entry means the register must still hold what In gave
    // it. For TAX with Want{.x = 0x1280}, A is thus required to stay at $1280 too.
    auto want = [](int32_t w, int32_t before) { return w < 0 ? before : w; };
    EXPECT_EQ(cycles, k.cycles) << k.name;
    EXPECT_EQ(c.a, want(k.want.a, in.a)) << k.name;
    EXPECT_EQ(c.x, want(k.want.x, in.x)) << k.name;
    EXPECT_EQ(c.y, want(k.want.y, in.y)) << k.name;
    EXPECT_EQ(c.sp, want(k.want.sp, in.sp)) << k.name;
    EXPECT_EQ(c.dp, want(k.want.dp, in.dp)) << k.name;
    EXPECT_EQ(c.db, want(k.want.db, in.db)) << k.name;
    EXPECT_EQ(c.pb, want(k.want.pb, in.pb)) << k.name;
    EXPECT_EQ(cpu_get_p(&c), want(k.want.p, in.p)) << k.name;
    EXPECT_EQ(c.flag_e, want(k.want.e, in.e)) << k.name;
    // Without an explicit target the PC must be behind the instruction, $8000 plus the number of
    // code bytes.
    EXPECT_EQ(c.pc, want(k.want.pc, (int32_t)(0x8000 + k.code.size()))) << k.name;
    for (const Poke &p : k.after) EXPECT_EQ(bus.mem[p.addr], p.value) << k.name << " at " << std::hex << p.addr;
  }
}

// Bus traffic of accesses whose order and hook use are fixed.
struct OrderCase {
  const char *name;
  std::vector<uint8_t> code;  // at $12:8000
  In in;
  // The first installs the word hooks, the second decides whether they perform the access or
  // decline. When no hooks are installed, accept has no effect.
  bool hooks, accept;
  // The complete log of the step, starting with the opcode fetch. An additional, missing or
  // reordered access fails the case.
  std::vector<Rec> want;
};

// Opcode and address bytes are expected as single byte reads even with hooks installed, while
// 16-bit immediate data goes through the read hook. For INC on a zero word with declined hooks the
// sequence is: R offered, low and high byte read, W offered with value 1 and high byte first, then
// $00 written to $7E2001 and $01 to $7E2000. Plain stores run the other way, low byte first.
const OrderCase kOrderCases[] = {
    {"16-bit INC writes the high byte first", {0xEE, 0x00, 0x20}, In{.p = 0x00}, false, true,
     {{'r', 0x128000, 0, 0xEE, false}, {'r', 0x128001, 0, 0x00, false}, {'r', 0x128002, 0, 0x20, false},
      {'r', 0x7E2000, 0, 0, false}, {'r', 0x7E2001, 0, 0, false}, {'w', 0x7E2001, 0, 0, false},
      {'w', 0x7E2000, 0, 1, false}}},
    {"16-bit INC through the hooks", {0xEE, 0x00, 0x20}, In{.p = 0x00}, true, true,
     {{'r', 0x128000, 0, 0xEE, false}, {'r', 0x128001, 0, 0x00, false}, {'r', 0x128002, 0, 0x20, false},
      {'R', 0x7E2000, 0x7E2001, 0, false}, {'W', 0x7E2000, 0x7E2001, 1, true}}},
    {"declined hooks fall back to byte accesses", {0xEE, 0x00, 0x20}, In{.p = 0x00}, true, false,
     {{'r', 0x128000, 0, 0xEE, false}, {'r', 0x128001, 0, 0x00, false}, {'r', 0x128002, 0, 0x20, false},
      {'R', 0x7E2000, 0x7E2001, 0, false}, {'r', 0x7E2000, 0, 0, false}, {'r', 0x7E2001, 0, 0, false},
      {'W', 0x7E2000, 0x7E2001, 1, true}, {'w', 0x7E2001, 0, 0, false}, {'w', 0x7E2000, 0, 1, false}}},
    {"16-bit store through the hook, low first", {0x8D, 0xFF, 0xFF}, In{.a = 0xBEEF, .p = 0x00}, true, true,
     {{'r', 0x128000, 0, 0x8D, false}, {'r', 0x128001, 0, 0xFF, false}, {'r', 0x128002, 0, 0xFF, false},
      {'W', 0x7EFFFF, 0x7F0000, 0xBEEF, false}}},
    {"16-bit store without hooks, low first", {0x8D, 0x00, 0x20}, In{.a = 0xBEEF, .p = 0x00}, false, true,
     {{'r', 0x128000, 0, 0x8D, false}, {'r', 0x128001, 0, 0x00, false}, {'r', 0x128002, 0, 0x20, false},
      {'w', 0x7E2000, 0, 0xEF, false}, {'w', 0x7E2001, 0, 0xBE, false}}},
    {"16-bit immediate is one word read in the program bank", {0xA9, 0x34, 0x12}, In{.p = 0x00}, true, true,
     {{'r', 0x128000, 0, 0xA9, false}, {'R', 0x128001, 0x128002, 0x1234, false}}},
    {"dp word wraps in bank 0", {0xA5, 0xFF}, In{.dp = 0xFF00, .p = 0x00}, true, true,
     {{'r', 0x128000, 0, 0xA5, false}, {'r', 0x128001, 0, 0xFF, false}, {'R', 0x00FFFF, 0x000000, 0, false}}},
    {"pushes never use the hooks", {0x48}, In{.a = 0x1234, .p = 0x00}, true, true,
     {{'r', 0x128000, 0, 0x48, false}, {'w', 0x0001FF, 0, 0x12, false}, {'w', 0x0001FE, 0, 0x34, false}}},
    {"JMP (abs,X) target wraps inside the program bank", {0x7C, 0xFF, 0xFF}, In{.x = 0}, true, true,
     {{'r', 0x128000, 0, 0x7C, false}, {'r', 0x128001, 0, 0xFF, false}, {'r', 0x128002, 0, 0xFF, false},
      {'R', 0x12FFFF, 0x120000, 0, false}}},
};

TEST(Cpu, AccessOrder) {
  for (const OrderCase &k : kOrderCases) {
    TestBus bus;
    bus.hooks_accept = k.accept;
    Cpu c = make_cpu(&bus, k.hooks);
    setup(&c, k.in);
    uint32_t at = 0x128000;
    for (uint8_t b : k.code) bus.mem[at++] = b;
    runOpcode(&c);
    // The logs are compared as whole vectors; both are printed on failure because the first
    // difference alone rarely shows what the core did instead.
    EXPECT_EQ(bus.log, k.want) << k.name << "\n got:" << show(bus.log) << "\nwant:" << show(k.want);
  }
}

// ---- interrupts, halt states ----

struct Machine {
  // The Cpu holds a pointer to this member, so a Machine must stay where it was built: a copy
  // would still run on the bus of the original.
  TestBus bus;
  Cpu c;
  // Builds a core that has been through reset, with a handler behind each vector. BRK has one
  // vector per mode, while NMI, IRQ and COP are given one each, which the frame cases expect to be
  // used in both modes.
  Machine() : c(make_cpu(&bus)) {
    bus.poke(0x00FFFC, {0x00, 0x80});  // reset
    bus.poke(0x00FFEA, {0x00, 0x90});  // NMI
    bus.poke(0x00FFEE, {0x00, 0xA0});  // IRQ
    bus.poke(0x00FFE6, {0x00, 0xB0});  // BRK, native
    bus.poke(0x00FFFE, {0x00, 0xB8});  // BRK, emulation
    bus.poke(0x00FFE4, {0x00, 0xC0});  // COP
    bus.poke(0x009000, {0x40});        // handlers: RTI
    bus.poke(0x00A000, {0x40});
    bus.poke(0x00B000, {0x40});
    bus.poke(0x00B800, {0x40});
    bus.poke(0x00C000, {0x40});
    cpu_reset(&c);
    c.log_brk = 0;
  }
};

TEST(Cpu, ResetAndInit) {
  TestBus bus;
  bus.poke(0x00FFFC, {0x34, 0x12});
  // The returned Cpu belongs to the caller and is released with free at the end of the test, so
  // cpu_init has to allocate it in a way that matches. No word hooks are installed by this call.
  Cpu *c = cpu_init(&bus, bus_read, bus_write);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->log_brk, 1);
  EXPECT_EQ(c->read_word, nullptr);
  c->log_brk = 0;
  c->a = 0x5555;
  // Dirties the state first, so that the checks below show reset clearing it and not just values
  // left from initialization.
  c->stopped = c->waiting = c->irq_request = 1;
  cpu_reset(c);
  EXPECT_EQ(c->pc, 0x1234);
  EXPECT_EQ(c->sp, 0x0100);
  EXPECT_EQ(c->a, 0);
  // $34 is M, X and I: 8-bit widths with IRQs masked.
  EXPECT_EQ(cpu_get_p(c), 0x34);
  EXPECT_EQ(c->flag_e, 1);
  EXPECT_EQ(c->stopped + c->waiting + c->irq_request, 0);
  EXPECT_EQ(c->log_brk, 0) << "reset keeps log_brk";
  cpu_set_log_brk(c, 1);
  EXPECT_EQ(c->log_brk, 1);
  // A null Cpu must be accepted. There is nothing to compare, the test merely has to get past this
  // call.
  cpu_set_log_brk(nullptr, 1);
  free(c);
}

// Covers three ways out of a halt on separate machines: STP, which yields to reset but not to
// interrupts; WAI ended by a masked IRQ; and WAI ended by an NMI.
TEST(Cpu, StopAndWait) {
  Machine m;
  m.bus.poke(0x8000, {0xDB, 0xEA});  // STP
  EXPECT_EQ(runOpcode(&m.c), 3u);
  m.c.nmi_request = m.c.irq_request = 1;
  m.c.flag_i = 0;
  for (int i = 0; i < 3; i++) EXPECT_EQ(runOpcode(&m.c), 1u);
  EXPECT_EQ(m.c.pc, 0x8001) << "a stopped core executes nothing";
  EXPECT_EQ(m.c.nmi_request, 1);
  cpu_reset(&m.c);
  EXPECT_EQ(m.c.stopped, 0);
  // Reset put the PC back to $8000, so the same STP runs again and takes its full 3 cycles.
  EXPECT_EQ(runOpcode(&m.c), 3u);

  // WAI, then an IRQ while I is set: wakes and runs the next instruction.
  Machine w;
  w.bus.poke(0x8000, {0xCB, 0xE8});  // WAI; INX
  runOpcode(&w.c);
  EXPECT_EQ(w.c.waiting, 1);
  // While waiting with no request pending, a step is one idle cycle.
  EXPECT_EQ(runOpcode(&w.c), 1u);
  w.c.irq_request = 1;
  EXPECT_EQ(runOpcode(&w.c), 2u);
  EXPECT_EQ(w.c.waiting, 0);
  EXPECT_EQ(w.c.x, 1);
  EXPECT_EQ(w.c.irq_request, 1) << "the masked IRQ stays pending";

  // WAI, then an NMI: vectors through $FFEA.
  Machine n;
  // CLC and XCE leave emulation mode first, so the NMI pushes the four-byte native frame and costs
  // 8 cycles; in emulation mode it would be 7.
  n.bus.poke(0x8000, {0x18, 0xFB, 0xCB});  // CLC; XCE; WAI
  for (int i = 0; i < 3; i++) runOpcode(&n.c);
  n.c.nmi_request = 1;
  EXPECT_EQ(runOpcode(&n.c), 8u);
  EXPECT_EQ(n.c.waiting, 0);
  EXPECT_EQ(n.c.nmi_request, 0);
  EXPECT_EQ(n.c.pc, 0x9000);
}

TEST(Cpu, NmiBeforeIrqAndIrqAfterRti) {
  Machine m;
  m.bus.poke(0x8000, {0x18, 0xFB, 0x58, 0xEA, 0xEA});  // CLC; XCE; CLI; NOP; NOP
  for (int i = 0; i < 3; i++) runOpcode(&m.c);
  // CLI has run by now, so the IRQ could be taken as well; the order seen below is therefore
  // priority and not masking.
  m.c.nmi_request = m.c.irq_request = 1;
  EXPECT_EQ(runOpcode(&m.c), 8u);
  EXPECT_EQ(m.c.pc, 0x9000);
  EXPECT_EQ(m.c.irq_request, 1) << "I set by the NMI entry holds the IRQ";
  EXPECT_EQ(runOpcode(&m.c), 7u) << "native RTI";
  EXPECT_EQ(m.c.pc, 0x8003);
  EXPECT_EQ(runOpcode(&m.c), 8u) << "IRQ taken once RTI restored I = 0";
  EXPECT_EQ(m.c.pc, 0xA000);
  EXPECT_EQ(m.c.irq_request, 0);
}

// The frame an interrupt entry pushes and RTI pulls, in both modes: native
// keeps PB, emulation pushes PC and P only, and the round trip leaves S where
// it was. Each entry is also taken with D set: the handler runs with D clear
// and the pushed P, which RTI brings back, keeps it (as the accuracy
// reference shows with intflags.s).
struct FrameCase {
  const char *name;
  bool emulation;
  char kind;           // 'N' NMI, 'I' IRQ, 'B' BRK, 'C' COP
  uint16_t vector_pc;  // handler address
  // Returned by the step that enters the handler and by the step that runs its RTI. Native mode
  // needs one cycle more for both because PB is pushed and pulled too.
  unsigned entry_cycles, rti_cycles;
  std::vector<uint8_t> frame;  // bytes from the top of the stack down
};

// The return address is $8001 for NMI and IRQ, and $8003 for BRK and COP, past their signature
// byte. A native NMI thus stores $00, $80, $01, $30 at $01F0 down to $01ED and leaves S at $01EC.
// In emulation mode the PB byte is missing, and S ends at $01ED. The pushed P shows bit 4 set in
// the hardware rows as well.
const FrameCase kFrameCases[] = {
    {"native NMI", false, 'N', 0x9000, 8, 7, {0x00, 0x80, 0x01, 0x30}},
    {"native IRQ", false, 'I', 0xA000, 8, 7, {0x00, 0x80, 0x01, 0x30}},
    {"native BRK", false, 'B', 0xB000, 8, 7, {0x00, 0x80, 0x03, 0x30}},
    {"native COP", false, 'C', 0xC000, 8, 7, {0x00, 0x80, 0x03, 0x30}},
    {"emulation NMI", true, 'N', 0x9000, 7, 6, {0x80, 0x01, 0x30}},
    {"emulation IRQ", true, 'I', 0xA000, 7, 6, {0x80, 0x01, 0x30}},
    {"emulation BRK", true, 'B', 0xB800, 7, 6, {0x80, 0x03, 0x30}},
    {"emulation COP", true, 'C', 0xC000, 7, 6, {0x80, 0x03, 0x30}},
};

TEST(Cpu, InterruptFrames) {
  for (const FrameCase &k : kFrameCases)
    for (uint8_t d : {0x00, 0x08}) {
      const std::string name = std::string(k.name) + (d ? ", D set" : "");
      Machine m;
      // Requests raised from outside return to the instruction that was about to run, software
      // interrupts to the one behind their signature byte.
      bool hardware = k.kind == 'N' || k.kind == 'I';
      // NOP; BRK or COP with its signature byte.
      m.bus.poke(0x8000, {0xEA, (uint8_t)(k.kind == 'C' ? 0x02 : 0x00), 0x00});
      m.c.flag_e = k.emulation;
      // Clears I, which reset had set; the IRQ rows would otherwise stay pending. The mode is
      // stored before this call and S after it, so neither depends on the other's side effects.
      cpu_set_p(&m.c, (uint8_t)(0x30 | d));
      m.c.sp = 0x01F0;
      // The NOP moves the PC off the reset address, so a frame holding $8001 proves that the
      // current PC was pushed.
      runOpcode(&m.c);  // NOP: pc = $8001
      if (k.kind == 'N') m.c.nmi_request = 1;
      if (k.kind == 'I') m.c.irq_request = 1;
      EXPECT_EQ(runOpcode(&m.c), k.entry_cycles) << name;
      EXPECT_EQ(m.c.pc, k.vector_pc) << name;
      EXPECT_EQ(m.c.pb, 0) << name;
      EXPECT_EQ(m.c.flag_i, 1) << name;
      EXPECT_EQ(m.c.flag_d, 0) << name << ": the handler runs with D clear";
      EXPECT_EQ(m.c.sp, 0x01F0 - k.frame.size()) << name;
      // Compares downwards from the starting S. P is the last byte pushed, so D is merged into
      // that one only; the PB and PC bytes stay the same in both runs.
      for (size_t i = 0; i < k.frame.size(); i++)
        EXPECT_EQ(m.bus.mem[0x01F0 - i], i + 1 == k.frame.size() ? (k.frame[i] | d) : k.frame[i])
            << name << " frame byte " << i;
      // The handler consists of a single RTI, so this step has to undo the entry completely.
      EXPECT_EQ(runOpcode(&m.c), k.rti_cycles) << name;
      EXPECT_EQ(m.c.sp, 0x01F0) << name << ": RTI pulls the frame the entry pushed";
      EXPECT_EQ(m.c.pb, 0) << name;
      EXPECT_EQ(m.c.flag_e, k.emulation) << name;
      EXPECT_EQ(m.c.flag_d, d ? 1 : 0) << name << ": RTI brings back the D pushed";
      EXPECT_EQ(m.c.pc, hardware ? 0x8001 : 0x8003) << name;
    }
}

TEST(Cpu, EmulationInterruptKeepsStackInPageOne) {
  Machine m;  // reset: emulation mode
  m.bus.poke(0x8000, {0x58});  // CLI
  m.c.sp = 0x0101;
  runOpcode(&m.c);
  m.c.irq_request = 1;
  runOpcode(&m.c);
  EXPECT_EQ(m.c.sp, 0x01FE);
  EXPECT_EQ(m.bus.mem[0x0101], 0x80);
  EXPECT_EQ(m.bus.mem[0x0100], 0x01);
  EXPECT_EQ(m.bus.mem[0x01FF], 0x30);
}

TEST(Cpu, BrkMessageIsCappedButBrkStillVectors) {
  Machine m;
  m.c.log_brk = 1;
  // Replaces the handler's RTI, so after the first step every further one runs the BRK at $B800
  // and vectors to $B800 again.
  m.bus.poke(0x00B800, {0x00});  // the BRK handler is another BRK
  m.bus.poke(0x8000, {0x00});
  testing::internal::CaptureStderr();
  // Nine steps against a limit of eight messages: the last one must vector like the others but
  // print nothing.
  for (int i = 0; i < 9; i++) {
    runOpcode(&m.c);
    EXPECT_EQ(m.c.pc, 0xB800) << "BRK " << i + 1;
  }
  std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (char ch : err) lines += ch == '\n';
  EXPECT_EQ(lines, 8u);
  // Searching backwards from position 0 can match at the very start alone, so this requires the
  // output to begin with the text. The S shown, $0100, is the value before the frame is pushed.
  EXPECT_EQ(err.rfind("[brk] architectural BRK at $00:8000 (m=1 x=1 e=1 sp=$0100) -- vectoring; a guest that "
                      "reaches BRK is off the rails\n",
                      0),
            0u)
      << err;
}

// ---- block moves ----

TEST(Cpu, BlockMoves) {
  struct Case {
    const char *name;
    uint8_t op;
    // A holds the number of bytes minus one, so 0 still moves one byte, and it has run down to
    // $FFFF when the move ends.
    uint16_t a, x, y;
    uint8_t p;
    unsigned steps;  // steps until the instruction is left
    uint16_t x_after, y_after;
  } cases[] = {
      {"MVN, A = 0: one byte", 0x54, 0, 0x1000, 0x2000, 0x00, 1, 0x1001, 0x2001},
      {"MVN, A = 2: three bytes", 0x54, 2, 0x1000, 0x2000, 0x00, 3, 0x1003, 0x2003},
      {"MVP, A = 2: three bytes downwards", 0x44, 2, 0x1002, 0x2002, 0x00, 3, 0x0FFF, 0x1FFF},
      {"MVN with 8-bit indexes wraps in the page", 0x54, 1, 0xFF, 0x10, 0x10, 2, 0x01, 0x12},
  };
  for (const Case &k : cases) {
    TestBus bus;
    Cpu c = make_cpu(&bus);
    setup(&c, In{.a = k.a, .x = k.x, .y = k.y, .db = 0, .pb = 0, .p = k.p});
    bus.poke(0x8000, {k.op, 0x7F, 0x7E, 0xEA});  // dest $7F, source $7E
    // Fills the source bank with a pattern in which neighbouring bytes differ, because each is 7
    // more than the last modulo 256. A copy that is off by one is therefore noticed.
    for (uint32_t i = 0; i < 0x10000; i++) bus.mem[0x7E0000 + i] = (uint8_t)(i * 7 + 1);
    for (unsigned s = 0; s < k.steps; s++) {
      // One step moves one byte and costs 7 cycles. Until A has run out the PC stays on the
      // instruction, which leaves room for an interrupt between two bytes.
      EXPECT_EQ(c.pc, 0x8000) << k.name << " step " << s;
      EXPECT_EQ(runOpcode(&c), 7u) << k.name;
    }
    EXPECT_EQ(c.pc, 0x8003) << k.name;
    EXPECT_EQ(c.a, 0xFFFF) << k.name;
    // The move leaves DB at the destination bank, although the case started with DB = 0.
    EXPECT_EQ(c.db, 0x7F) << k.name;
    EXPECT_EQ(c.x, k.x_after) << k.name;
    EXPECT_EQ(c.y, k.y_after) << k.name;
    // Replays the index sequence to compare the copied bytes. This works after the fact because
    // source and destination are different banks, so the move cannot overwrite what it read.
    uint16_t sx = k.x, dy = k.y;
    for (unsigned s = 0; s < k.steps; s++) {
      EXPECT_EQ(bus.mem[0x7F0000 + dy], bus.mem[0x7E0000 + sx]) << k.name << " byte " << s;
      int d = k.op == 0x54 ? 1 : -1;
      sx = (uint16_t)(sx + d);
      dy = (uint16_t)(dy + d);
      // 8-bit indexes wrap within the page: from X = $FF the second byte comes from $7E0000, not
      // $7E0100, and X ends at $01.
      if (k.p & 0x10) sx &= 0xFF, dy &= 0xFF;
    }
  }
}

// ---- decimal arithmetic ----

unsigned to_bcd(unsigned v, int digits) {
  // Places decimal digit i in nibble i, so 45 becomes $45. Digits beyond the requested count are
  // dropped: 123 with two digits gives $23, which is why callers reduce their sums first.
  unsigned r = 0;
  for (int i = 0; i < digits; i++, v /= 10) r |= (v % 10) << (4 * i);
  return r;
}

// A is returned at full width even for an 8-bit operation, so callers can check that the high byte
// survived.
struct DecimalResult {
  uint16_t a;
  uint8_t p;
};
// Runs one immediate ADC or SBC ($69 or $E9) with D set and returns A and P.
DecimalResult run_decimal(uint8_t op, bool wide, uint16_t a, uint16_t v, bool carry) {
  // The bus is static because the grid test calls this more than 100,000 times, and allocating 16
  // MiB for each call would be far too slow. Since it lives on, its log has to be cleared or it
  // would keep growing.
  static TestBus bus;
  bus.log.clear();
  Cpu c = make_cpu(&bus);
  // $08 is D with M and X clear, $28 adds M for an 8-bit accumulator. The carry becomes bit 0.
  setup(&c, In{.a = a, .pb = 0, .p = (uint8_t)((wide ? 0x08 : 0x28) | carry)});
  // Both operand bytes are planted for either width; the 8-bit form reads the first one and
  // ignores the second.
  bus.poke(0x8000, {op, (uint8_t)v, (uint8_t)(v >> 8)});
  runOpcode(&c);
  return {c.a, cpu_get_p(&c)};
}

// Over every pair of valid digits the result is the decimal sum or
// difference, with carry as the decimal carry (ADC) or no-borrow (SBC).
TEST(Cpu, DecimalGridValidDigits) {
  for (int wide = 0; wide < 2; wide++) {
    int digits = wide ? 4 : 2;
    unsigned mod = wide ? 10000 : 100;
    unsigned step = wide ? 73 : 1;  // 16 bits: a spread of operands with every digit
    for (unsigned x = 0; x < mod; x += step) {
      for (unsigned y = 0; y < mod; y += step) {
        for (int carry = 0; carry < 2; carry++) {
          uint16_t a = (uint16_t)to_bcd(x, digits), v = (uint16_t)to_bcd(y, digits);
          // In the 8-bit runs the high byte of A starts as $AB and must come out unchanged. It has
          // to be part of the expected value, as the returned A is not masked.
          uint16_t high = wide ? 0 : 0xAB00;
          DecimalResult r = run_decimal(0x69, wide, high | a, v, carry);
          // For 99 + 1 without carry in, sum is 100: the low two digits give $00, carry is set
          // because 100 >= mod, and Z is set because the remainder is zero.
          unsigned sum = x + y + carry;
          ASSERT_EQ(r.a, high | to_bcd(sum % mod, digits)) << "ADC " << std::hex << a << "+" << v << " c" << carry;
          ASSERT_EQ(r.p & 1, sum >= mod) << "ADC carry " << std::hex << a << "+" << v << " c" << carry;
          ASSERT_EQ((r.p >> 1) & 1, sum % mod == 0) << "ADC Z " << std::hex << a << "+" << v;
          r = run_decimal(0xE9, wide, high | a, v, carry);
          // A clear carry means a borrow, so one more is subtracted. 0 - 1 with carry set gives
          // -1, which becomes 99, with carry clear as the borrow out.
          int diff = (int)x - (int)y - (1 - carry);
          // mod is added before the remainder is taken because % keeps the sign of a negative left
          // side in C++. The lowest 8-bit difference, 0 - 99 - 1 = -100, comes out as 0 this way.
          ASSERT_EQ(r.a, high | to_bcd((unsigned)((diff + (int)mod) % (int)mod), digits))
              << "SBC " << std::hex << a << "-" << v << " c" << carry;
          ASSERT_EQ(r.p & 1, diff >= 0) << "SBC carry " << std::hex << a << "-" << v << " c" << carry;
        }
      }
    }
  }
}

// Non-decimal digits: the 8-bit ADC answers are the chip's; the rest follow
// the nibble-by-nibble correction the core uses for both widths.
TEST(Cpu, DecimalInvalidDigits) {
  struct Case {
    const char *name;
    uint8_t op;
    bool wide;
    uint16_t a, v;
    // The carry in. For SBC false means a borrow, which the names show as a trailing -1.
    bool carry;
    // Compared after masking to the operand width, so an 8-bit row states two digits.
    uint16_t result;
    bool c_after, v_after;
  } cases[] = {
      {"ADC $90+$8C+1", 0x69, false, 0x90, 0x8C, true, 0x83, true, true},
      {"ADC $C6+$08", 0x69, false, 0xC6, 0x08, false, 0x34, true, false},
      {"ADC $2C+$F9+1", 0x69, false, 0x2C, 0xF9, true, 0x8C, true, false},
      {"ADC $14+$2E+1", 0x69, false, 0x14, 0x2E, true, 0x49, false, false},
      {"ADC $59+$4C", 0x69, false, 0x59, 0x4C, false, 0x0B, true, true},
      {"ADC $03+$0B+1", 0x69, false, 0x03, 0x0B, true, 0x15, false, false},
      {"SBC $A8-$CB", 0xE9, false, 0xA8, 0xCB, true, 0x77, false, false},
      {"SBC $3C-$2C-1", 0xE9, false, 0x3C, 0x2C, false, 0x09, true, false},
      {"SBC $B3-$73", 0xE9, false, 0xB3, 0x73, true, 0x40, true, true},
      {"SBC $B5-$EF-1: a digit correction below zero", 0xE9, false, 0xB5, 0xEF, false, 0x6F, false, false},
      {"SBC $58-$FD-1: final correction below zero", 0xE9, false, 0x58, 0xFD, false, 0xF4, false, false},
      {"ADC $1A2B+$0F0F+1", 0x69, true, 0x1A2B, 0x0F0F, true, 0x2F31, false, false},
      {"ADC $FFFF+$0001", 0x69, true, 0xFFFF, 0x0001, false, 0x6666, true, false},
      {"ADC $9999+$AAAA+1", 0x69, true, 0x9999, 0xAAAA, true, 0xAAAA, true, true},
      {"SBC $1A2B-$0F0F", 0xE9, true, 0x1A2B, 0x0F0F, true, 0x0516, true, false},
      {"SBC $FFFF-$0001-1", 0xE9, true, 0xFFFF, 0x0001, false, 0xFFFD, true, false},
      {"SBC $9999-$AAAA", 0xE9, true, 0x9999, 0xAAAA, true, 0x8889, false, false},
      {"SBC $00FA-$0009", 0xE9, true, 0x00FA, 0x0009, true, 0x00F1, true, false},
  };
  for (const Case &k : cases) {
    // Traced for $14 + $2E + 1: the low digits give 4 + 14 + 1 = 19, or $13, which is above 9 and
    // is corrected by 6 to $19. That keeps digit 9 and carries one, the high digits give 1 + 2 + 1
    // = 4, and the result is $49 with carry clear.
    DecimalResult r = run_decimal(k.op, k.wide, k.a, k.v, k.carry);
    EXPECT_EQ(r.a & (k.wide ? 0xFFFF : 0xFF), k.result) << k.name;
    EXPECT_EQ(r.p & 1, k.c_after) << k.name;
    EXPECT_EQ((r.p >> 6) & 1, k.v_after) << k.name;
  }
}

// ---- state block ----

TEST(Cpu, StateBlockRoundTrip) {
  TestBus bus;
  Cpu c = make_cpu(&bus);
  c.a = 0x1234;
  c.x = 0x5678;
  c.y = 0x9ABC;
  c.sp = 0x01EF;
  c.pc = 0x8123;
  c.dp = 0x4300;
  c.pb = 0xC0;
  c.db = 0x7E;
  cpu_set_p(&c, 0xA5);
  c.irq_request = 1;
  c.nmi_request = 1;
  c.waiting = 1;
  c.stopped = 1;
  c.log_brk = 0;
  c.cycles = 9;

  // The same cpu_serialize serves for counting, saving and loading; the stream it is given decides
  // which. The counting pass needs no buffer and ties the number of bytes produced to
  // kCpuStateSize.
  MemStateStream count;
  mem_state_stream_init_count(&count);
  cpu_serialize(&c, &count.base);
  EXPECT_EQ(count.pos, kCpuStateSize);

  uint8_t buf[kCpuStateSize];
  MemStateStream save;
  mem_state_stream_init_save(&save, buf, sizeof buf);
  cpu_serialize(&c, &save.base);
  // Pins the byte layout, not just the round trip: A, X, Y, S, PC and D with the low byte first,
  // then PB and DB. A changed order would still load back correctly here but would no longer read
  // blocks saved earlier.
  const uint8_t head[] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xEF, 0x01, 0x23, 0x81, 0x00, 0x43, 0xC0, 0x7E};
  for (size_t i = 0; i < sizeof head; i++) EXPECT_EQ(buf[i], head[i]) << "byte " << i;
  // c z v n i d x m e, then irq nmi waiting stopped log_brk.
  const uint8_t tail[] = {1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 1, 0};
  // Flags and halt states follow from offset 14, one byte each, with 0 or 1 as the value. N, I, M
  // and C from $A5 appear at offsets 17, 18, 21 and 14.
  for (size_t i = 0; i < sizeof tail; i++) EXPECT_EQ(buf[14 + i], tail[i]) << "byte " << 14 + i;

  // The target is a different Cpu with its own cycle count, so a field missing from the block
  // keeps a value that differs from the saved one.
  Cpu d = make_cpu(&bus);
  d.cycles = 3;
  MemStateStream load;
  mem_state_stream_init_load(&load, buf, sizeof buf);
  cpu_serialize(&d, &load.base);
  EXPECT_FALSE(load.overflow);
  EXPECT_EQ(d.a, c.a);
  EXPECT_EQ(d.x, c.x);
  EXPECT_EQ(d.y, c.y);
  EXPECT_EQ(d.sp, c.sp);
  EXPECT_EQ(d.pc, c.pc);
  EXPECT_EQ(d.dp, c.dp);
  EXPECT_EQ(d.pb, c.pb);
  EXPECT_EQ(d.db, c.db);
  EXPECT_EQ(cpu_get_p(&d), cpu_get_p(&c));
  EXPECT_EQ(d.flag_e, c.flag_e);
  EXPECT_EQ(d.waiting, 1);
  EXPECT_EQ(d.stopped, 1);
  EXPECT_EQ(d.irq_request, 1);
  EXPECT_EQ(d.nmi_request, 1);
  EXPECT_EQ(d.log_brk, 0);
  EXPECT_EQ(d.cycles, 3) << "cycles are not saved";
  EXPECT_EQ(d.read, bus_read) << "callbacks are not saved";
}

// A crafted block whose flag bytes are neither 0 nor 1 (a carry of $FF, flags
// of 2) loads as the saved processor would: each counts as set, so ADC adds
// one and PHP pushes only the flag bits.
TEST(Cpu, StateBlockFlagsLoadAsSingleBits) {
  for (uint8_t stored : {0x02, 0xFF}) {
    TestBus bus;
    Cpu c = make_cpu(&bus);
    uint8_t buf[kCpuStateSize];
    MemStateStream save;
    mem_state_stream_init_save(&save, buf, sizeof buf);
    // Saving a real block first gives the right size and layout; the bytes the test cares about
    // are then overwritten at their fixed offsets.
    cpu_serialize(&c, &save.base);
    buf[8] = 0x00, buf[9] = 0x80;   // PC $8000
    buf[12] = 0x00;                 // PB
    // Clears the flags together with the mode, both requests and the halt states. The loaded core
    // is thus in native mode and ready to run, which the two steps below need.
    for (size_t i = 14; i < 28; i++) buf[i] = 0;
    buf[14] = stored;               // C
    buf[16] = stored;               // V
    buf[18] = stored;               // I
    buf[21] = stored;               // M
    buf[20] = stored;               // X
    buf[27] = stored;               // log_brk
    Cpu d = make_cpu(&bus);
    MemStateStream load;
    mem_state_stream_init_load(&load, buf, sizeof buf);
    cpu_serialize(&d, &load.base);
    for (uint8_t flag : {d.flag_c, d.flag_v, d.flag_i, d.flag_x, d.flag_m, d.log_brk})
      EXPECT_EQ(flag, 1) << "stored " << (int)stored;
    d.a = 0x0010;
    bus.poke(0x008000, {0x69, 0x00, 0x08});  // ADC #$00, PHP
    runOpcode(&d);
    // ADC #$00 makes the carry visible: $10 + 0 + 1 = $11. A carry byte of $FF added as it stands
    // would give a different sum.
    EXPECT_EQ(d.a, 0x0011) << "stored carry " << (int)stored << " adds one";
    d.sp = 0x01FF;
    runOpcode(&d);
    // The ADC has cleared C and V by now, so $34 is what remains: M $20, X $10 and I $04.
    EXPECT_EQ(bus.mem[0x0001FF], 0x34) << "PHP: M, X and I, nothing else";
  }
}

// ---- a small program ----

// Sums a table of four words in a loop, doubles it in a subroutine, adds
// two BCD bytes and moves four bytes with MVN, then stops.
TEST(Cpu, ProgramRunsToStp) {
  TestBus bus;
  Cpu c = make_cpu(&bus);
  bus.poke(0x00FFFC, {0x00, 0x80});
  bus.poke(0x008000, {
                         0x18,              // CLC               2
                         0xFB,              // XCE               2
                         0xC2, 0x30,        // REP #$30          3
                         0xA2, 0x00, 0x00,  // LDX #$0000        3
                         0xA9, 0x00, 0x00,  // LDA #$0000        3
                         0x18,              // loop: CLC         2
                         0x7D, 0x00, 0x90,  // ADC $9000,X       6
                         0xE8,              // INX               2
                         0xE8,              // INX               2
                         0xE0, 0x08, 0x00,  // CPX #$0008        3
                         0xD0, 0xF5,        // BNE loop          3 / 2
                         0x20, 0x00, 0xA0,  // JSR $A000         6
                         0x8D, 0x00, 0x02,  // STA $0200         5
                         0xE2, 0x20,        // SEP #$20          3
                         0xF8,              // SED               2
                         0x18,              // CLC               2
                         0xA9, 0x45,        // LDA #$45          2
                         0x69, 0x38,        // ADC #$38          2
                         0xD8,              // CLD               2
                         0x8D, 0x02, 0x02,  // STA $0202         4
                         0xC2, 0x20,        // REP #$20          3
                         0xA9, 0x03, 0x00,  // LDA #$0003        3
                         0xA2, 0x00, 0x90,  // LDX #$9000        3
                         0xA0, 0x00, 0x03,  // LDY #$0300        3
                         0x54, 0x00, 0x00,  // MVN $00,$00       7 x 4
                         0xDB,              // STP               3
                     });
  bus.poke(0x00A000, {0x0A, 0x60});  // ASL A; RTS
  // Four little-endian words, 1 to 4. Their sum is 10, and the ASL in the subroutine doubles it to
  // 20, the $14 expected at $0200.
  bus.poke(0x009000, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00});
  cpu_reset(&c);
  c.log_brk = 0;
  unsigned total = 0, steps = 0;
  // The step limit turns a program that no longer reaches STP into a failure instead of an endless
  // loop.
  while (!c.stopped && steps < 1000) {
    total += runOpcode(&c);
    steps++;
  }
  ASSERT_TRUE(c.stopped);
  // 5 steps before the loop, 4 rounds of 6, 3 for the subroutine, 12 up to the block move, 4 for
  // the MVN and 1 for STP.
  EXPECT_EQ(steps, 49u);
  // 13 cycles before the loop, 4 x 18 - 1 = 71 in it because the last BNE is not taken, 14 for
  // JSR, ASL and RTS, 34 up to the move, 28 for the MVN and 3 for STP.
  EXPECT_EQ(total, 163u);
  EXPECT_EQ(c.a, 0xFFFF);
  EXPECT_EQ(c.x, 0x9004);
  EXPECT_EQ(c.y, 0x0304);
  // S is where reset put it, so JSR and RTS were balanced.
  EXPECT_EQ(c.sp, 0x0100);
  EXPECT_EQ(c.pc, 0x8036);
  EXPECT_EQ(c.flag_e, 0);
  EXPECT_EQ(cpu_get_p(&c), 0x44);
  EXPECT_EQ(bus.mem[0x0200], 0x14);
  EXPECT_EQ(bus.mem[0x0201], 0x00);
  EXPECT_EQ(bus.mem[0x0202], 0x83);
  // The MVN moved A + 1 = 4 bytes, so the upper four must still be zero although the table goes
  // on.
  for (int i = 0; i < 8; i++) EXPECT_EQ(bus.mem[0x0300 + i], i < 4 ? bus.mem[0x9000 + i] : 0) << i;
  EXPECT_EQ(runOpcode(&c), 1u);
}

// Flag bytes set one by one, not through cpu_set_p, so the PLP checks below do
// not lean on the routine they test.
void set_flag_bytes(Cpu *c, uint8_t p) {
  // Touches the eight flag bytes and nothing else: unlike an instruction that changes P, it does
  // not narrow the indexes or force M and X in emulation mode. Callers have to pass a combination
  // that fits the mode and the register values.
  c->flag_n = (p >> 7) & 1, c->flag_v = (p >> 6) & 1, c->flag_m = (p >> 5) & 1, c->flag_x = (p >> 4) & 1;
  c->flag_d = (p >> 3) & 1, c->flag_i = (p >> 2) & 1, c->flag_z = (p >> 1) & 1, c->flag_c = p & 1;
}

// PLP restores all eight status bits, D included, and the widths with them:
// X = 1 drops the index high bytes, and in emulation mode M and X stay 1.
// The two loads after it show the widths the next instructions run with.
TEST(Cpu, PlpRestoresEveryBitAndTheWidths) {
  struct Case {
    const char *name;
    uint8_t e, p;  // mode and status before
    uint16_t x, y, sp;
    // The byte planted on the stack for PLP. It differs from want_p in emulation rows where M or X
    // is 0 in it: $CF pulls as $FF.
    uint8_t pulled;
    uint8_t want_p;
    uint16_t want_x, want_y, want_sp;
  } cases[] = {
      {"native 8-bit binary, pull $00 widens both", 0, 0x30, 0x34, 0x56, 0x01FE, 0x00, 0x00, 0x34, 0x56, 0x01FF},
      {"native 8-bit binary, pull $FF sets every bit", 0, 0x30, 0x34, 0x56, 0x01FE, 0xFF, 0xFF, 0x34, 0x56, 0x01FF},
      {"native 8-bit binary, pull $08 sets D and widens", 0, 0x30, 0x34, 0x56, 0x01FE, 0x08, 0x08, 0x34, 0x56,
       0x01FF},
      {"native 8-bit binary, pull $38 sets D, stays 8-bit", 0, 0x30, 0x34, 0x56, 0x01FE, 0x38, 0x38, 0x34, 0x56,
       0x01FF},
      {"native 8-bit binary, pull $CB", 0, 0x30, 0x34, 0x56, 0x01FE, 0xCB, 0xCB, 0x34, 0x56, 0x01FF},
      {"native 8-bit binary, pull $20 widens only the indexes", 0, 0x30, 0x34, 0x56, 0x01FE, 0x20, 0x20, 0x34, 0x56,
       0x01FF},
      {"native 8-bit decimal, pull $30 clears D", 0, 0x38, 0x34, 0x56, 0x01FE, 0x30, 0x30, 0x34, 0x56, 0x01FF},
      {"native 16-bit, pull $10 drops the index high bytes", 0, 0x00, 0x1234, 0x5678, 0x01FE, 0x10, 0x10, 0x34, 0x78,
       0x01FF},
      {"native 16-bit, pull $30", 0, 0x00, 0x1234, 0x5678, 0x01FE, 0x30, 0x30, 0x34, 0x78, 0x01FF},
      {"native 16-bit, pull $20 keeps the indexes", 0, 0x00, 0x1234, 0x5678, 0x01FE, 0x20, 0x20, 0x1234, 0x5678,
       0x01FF},
      {"native 16-bit, pull $C7", 0, 0x00, 0x1234, 0x5678, 0x01FE, 0xC7, 0xC7, 0x1234, 0x5678, 0x01FF},
      {"native, S wraps at 16 bits", 0, 0x30, 0x34, 0x56, 0xFFFF, 0x08, 0x08, 0x34, 0x56, 0x0000},
      {"emulation, pull $00 keeps M and X", 1, 0x30, 0x34, 0x56, 0x01FE, 0x00, 0x30, 0x34, 0x56, 0x01FF},
      {"emulation, pull $CF", 1, 0x30, 0x34, 0x56, 0x01FE, 0xCF, 0xFF, 0x34, 0x56, 0x01FF},
      {"emulation, pull $08 sets D", 1, 0x30, 0x34, 0x56, 0x01FE, 0x08, 0x38, 0x34, 0x56, 0x01FF},
      {"emulation, pull $F7 clears D", 1, 0x38, 0x34, 0x56, 0x01FE, 0xF7, 0xF7, 0x34, 0x56, 0x01FF},
      {"emulation, S wraps in page 1", 1, 0x30, 0x34, 0x56, 0x01FF, 0xC3, 0xF3, 0x34, 0x56, 0x0100},
  };
  TestBus bus;
  for (const Case &k : cases) {
    Cpu c = make_cpu(&bus);
    // The high byte $AB in A shows two things later: PLP itself must not change A, and an 8-bit
    // load must keep it.
    c.pb = 0x12, c.pc = 0x8000, c.db = 0x7E, c.a = 0xAB00;
    c.x = k.x, c.y = k.y, c.sp = k.sp, c.flag_e = k.e;
    set_flag_bytes(&c, k.p);
    bus.poke(0x128000, {0x28, 0xA9, 0x11, 0x22});  // PLP; LDA #
    bus.poke(0x129000, {0xA2, 0x33, 0x44});        // LDX #
    // PLP raises S before it reads, so the byte belongs at S + 1, wrapped at 16 bits: S = $FFFF
    // reads $0000.
    bus.mem[(uint16_t)(k.sp + 1)] = k.pulled;
    // In emulation mode the pull wraps inside page 1, so S = $01FF reads $0100. The byte is
    // planted there as well, and the expected S tells which wrap took place.
    if (k.e) bus.mem[0x0100 | (uint8_t)(k.sp + 1)] = k.pulled;
    EXPECT_EQ(runOpcode(&c), 4u) << k.name;
    EXPECT_EQ(cpu_get_p(&c), k.want_p) << k.name;
    // Listed from bit 0 upwards, so the index is the bit number in P. Reading the flag bytes
    // themselves catches a fault that cpu_get_p could hide.
    uint8_t flags[8] = {c.flag_c, c.flag_z, c.flag_i, c.flag_d, c.flag_x, c.flag_m, c.flag_v, c.flag_n};
    for (int bit = 0; bit < 8; bit++) EXPECT_EQ(flags[bit], (k.want_p >> bit) & 1) << k.name << ": P bit " << bit;
    EXPECT_EQ(c.x, k.want_x) << k.name;
    EXPECT_EQ(c.y, k.want_y) << k.name;
    EXPECT_EQ(c.sp, k.want_sp) << k.name;
    EXPECT_EQ(c.flag_e, k.e) << k.name;
    EXPECT_EQ(c.a, 0xAB00) << k.name;
    EXPECT_EQ(c.pc, 0x8001) << k.name;

    // The expected width of the two loads comes from the expected P, not from the flags the core
    // ended up with.
    bool m8 = k.want_p & 0x20, x8 = k.want_p & 0x10;
    runOpcode(&c);
    // With M = 1 the load takes one byte and keeps the high half, $AB11. With M = 0 it takes $11
    // $22 as a word, $2211, and the PC moves one byte further.
    EXPECT_EQ(c.a, m8 ? 0xAB11 : 0x2211) << k.name << ": LDA # after PLP";
    EXPECT_EQ(c.pc, m8 ? 0x8003 : 0x8004) << k.name << ": LDA # after PLP";
    // The first load ends at $8003 or $8004 depending on its width, so the second one sits at a
    // fixed address of its own.
    c.pc = 0x9000;
    runOpcode(&c);
    EXPECT_EQ(c.x, x8 ? 0x33 : 0x4433) << k.name << ": LDX # after PLP";
    // The bus is shared between rows, so both possible stack bytes go back to zero and a later row
    // cannot pull a value left by this one.
    bus.mem[(uint16_t)(k.sp + 1)] = bus.mem[0x0100 | (uint8_t)(k.sp + 1)] = 0;
  }
}

// PHP then PLP gives back every status byte: all 256 in native mode, and in
// emulation mode every one with M and X set (the only ones that exist there).
TEST(Cpu, PhpPlpRoundTripsEveryStatusByte) {
  TestBus bus;
  bus.poke(0x128000, {0x08, 0x28});  // PHP; PLP
  for (uint8_t e = 0; e < 2; e++) {
    for (unsigned p = 0; p < 256; p++) {
      Cpu c = make_cpu(&bus);
      c.pb = 0x12, c.pc = 0x8000, c.sp = 0x01F0, c.flag_e = e;
      // M and X are forced to 1 in emulation mode, so 256 values of p cover the 64 possible status
      // bytes four times over.
      uint8_t want = (uint8_t)(e ? p | 0x30 : p);
      set_flag_bytes(&c, want);
      runOpcode(&c);
      EXPECT_EQ(bus.mem[0x01F0], want) << "e=" << +e << " p=" << p << ": pushed byte";
      // Inverts the flags between push and pull, so PLP has to change each bit to pass; one that
      // left a flag alone would otherwise go unnoticed. In emulation mode M and X are held at 1.
      set_flag_bytes(&c, (uint8_t)(e ? ~want | 0x30 : ~want));
      runOpcode(&c);
      EXPECT_EQ(cpu_get_p(&c), want) << "e=" << +e << " p=" << p;
      EXPECT_EQ(c.sp, 0x01F0) << "e=" << +e << " p=" << p;
    }
  }
}

TEST(Cpu, TotalsAndClock) {
  // The totals run on across Cpu objects and tests in the process, so the test takes them first
  // and compares the growth.
  uint64_t insns = cpu_interp_insns(), cycles = cpu_interp_cycles();
  TestBus bus;
  Cpu c = make_cpu(&bus);
  setup(&c, In{.pb = 0});
  bus.poke(0x8000, {0xEA, 0xA9, 0x01});
  runOpcode(&c);
  runOpcode(&c);
  EXPECT_EQ(cpu_interp_insns() - insns, 2u);
  // Two cycles for the NOP and two for the 8-bit LDA #.
  EXPECT_EQ(cpu_interp_cycles() - cycles, 4u);
  // The address of the last opcode executed, with its bank, and not of the next one: the LDA sits
  // at $8001 behind the NOP.
  EXPECT_EQ(cpu_last_opcode_addr, 0x008001u);
  uint64_t t0 = cpu_now_ns(), t1 = cpu_now_ns();
  EXPECT_GT(t0, 0u);
  // Two readings may fall on the same tick, so equal values are allowed; the clock just must not
  // run backwards.
  EXPECT_GE(t1, t0);
}

}  // namespace
