// The GSU instruction set: every opcode group's result and flags, the ALT
// prefixes, the register prefixes and the delay slot after jumps.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/coproc/superfx_asm.h"

namespace {

// Small GSU programs are assembled into a fresh GsuRig, run from $00:8000 until they stop, and
// judged by the registers, flags and RAM they leave. Tests that need just registers and flags
// describe their programs as Case rows and hand them to run_case. Those that need ROM data, RAM
// contents, bank registers or colour state set up a rig themselves, in the same order: load, seed
// the chip's state, call, compare. The seeding has to come before the call, since the program runs
// to its end inside it. The last test runs no program and checks the assembler alone.
constexpr uint16_t Z = kSfrZ, C = kSfrCy, S = kSfrS, V = kSfrOv;

struct Case {
  const char *name;
  const char *source;  // assembled at $00:8000, ends in stop
  // Pairs of register number and value, written before the run. A register not listed keeps what a
  // new rig gives it, and several rows count on that being 0.
  std::vector<std::pair<int, uint16_t>> in;
  uint16_t flags_in;
  std::vector<std::pair<int, uint16_t>> out;
  // Masks of flags that must end set and must end clear. A flag in neither mask is not checked:
  // the "ADC adds the carry" row says nothing about S or V.
  uint16_t flags_set, flags_clear;
};

// Spells out the four arithmetic flags for failure messages, so V | S reads "SV". Other status
// bits are ignored, and "-" means that none of the four is set.
std::string flag_names(uint16_t f) {
  std::string s;
  if (f & Z) s += "Z";
  if (f & C) s += "C";
  if (f & S) s += "S";
  if (f & V) s += "V";
  return s.empty() ? "-" : s;
}

// Builds a new rig for each call, so no register, flag or cache state passes from one row to the
// next. A program that does not stop ends just this function, and the caller's loop goes on to the
// next row.
void run_case(const Case &k) {
  GsuRig rig;
  rig.load(k.source);
  for (auto &r : k.in) rig.fx->r[r.first].value = r.second;
  // This replaces the whole status register, not the four flags alone. The rows pass only Z, C, S
  // and V, so each program starts without a pending ALT or WITH prefix.
  rig.fx->sfr = k.flags_in;
  ASSERT_TRUE(rig.call(0x008000)) << k.name << ": did not stop";
  for (auto &r : k.out)
    EXPECT_EQ(rig.fx->r[r.first].value, r.second) << k.name << ": R" << r.first;
  uint16_t f = rig.fx->sfr;
  EXPECT_EQ(f & k.flags_set, k.flags_set) << k.name << ": flags " << flag_names(f) << ", want set "
                                          << flag_names(k.flags_set);
  EXPECT_EQ(f & k.flags_clear, 0) << k.name << ": flags " << flag_names(f) << ", want clear "
                                  << flag_names(k.flags_clear);
  // A prefix applies to the instruction after it and must then be used up. If ALT1, ALT2 or B
  // outlived the program, the next instruction would be decoded as a different one.
  EXPECT_EQ(f & (kSfrAlt1 | kSfrAlt2 | kSfrB), 0) << k.name << ": prefix state left behind";
}

// Carry after a subtraction means no borrow: 0 - 1 clears C, and SBC with C clear takes one more
// away, 5 - 2 - 1 = 2. MERGE joins the high bytes of R7 and R8, and its Z does not mean zero: the
// result $F080 sets it.
TEST(SuperFxOps, ArithmeticResultsAndFlags) {
  // MULT and UMULT use low bytes only: $FE is -2 for MULT, giving -6 = $FFFA, and 254 for UMULT,
  // giving 762 = $02FA. FMULT keeps the high word of a signed 16 by 16 product and puts bit 15 of
  // the product in C. LMULT also leaves the low word in R4, yet takes Z from the high word: $0100
  // * $0080 = $00008000 gives 0, Z and C set, and R4 = $8000.
  const Case cases[] = {
      {"ADD signed overflow", "with r1\n add r2\n stop", {{1, 0x7FFF}, {2, 1}}, 0, {{1, 0x8000}}, V | S, Z | C},
      {"ADD carry to zero", "with r1\n add r2\n stop", {{1, 0xFFFF}, {2, 1}}, 0, {{1, 0}}, Z | C, V | S},
      {"ADD negative overflow", "with r1\n add r2\n stop", {{1, 0x8000}, {2, 0x8000}}, 0, {{1, 0}}, V | C | Z, S},
      {"ADD #n", "with r1\n add #15\n stop", {{1, 1}}, 0, {{1, 16}}, 0, Z | C | S | V},
      {"ADC adds the carry", "with r1\n adc r2\n stop", {{1, 1}, {2, 1}}, C, {{1, 3}}, 0, C | Z},
      {"ADC #n without carry", "with r1\n adc #2\n stop", {{1, 0xFFFE}}, 0, {{1, 0}}, Z | C, S},
      {"SUB signed overflow", "with r1\n sub r2\n stop", {{1, 0x8000}, {2, 1}}, 0, {{1, 0x7FFF}}, V | C, S | Z},
      {"SUB borrow", "with r1\n sub r2\n stop", {{1, 0}, {2, 1}}, C, {{1, 0xFFFF}}, S, C | Z | V},
      {"SUB #n", "with r1\n sub #3\n stop", {{1, 3}}, 0, {{1, 0}}, Z | C, S},
      {"SBC with carry clear", "with r1\n sbc r2\n stop", {{1, 5}, {2, 2}}, 0, {{1, 2}}, C, Z | S},
      {"SBC with carry set", "with r1\n sbc r2\n stop", {{1, 5}, {2, 2}}, C, {{1, 3}}, C, Z},
      {"CMP stores nothing", "with r1\n cmp r2\n stop", {{1, 7}, {2, 7}}, 0, {{1, 7}}, Z | C, S | V},
      {"CMP below", "with r1\n cmp r2\n stop", {{1, 6}, {2, 7}}, 0, {{1, 6}}, S, Z | C},
      {"AND", "with r1\n and r2\n stop", {{1, 0xF0F0}, {2, 0x8F00}}, 0, {{1, 0x8000}}, S, Z},
      {"AND #n to zero", "with r1\n and #8\n stop", {{1, 0x0007}}, 0, {{1, 0}}, Z, S},
      {"BIC", "with r1\n bic r2\n stop", {{1, 0xFFFF}, {2, 0x00FF}}, 0, {{1, 0xFF00}}, S, Z},
      {"BIC #n", "with r1\n bic #1\n stop", {{1, 0x0003}}, 0, {{1, 0x0002}}, 0, Z | S},
      {"OR", "with r1\n or r2\n stop", {{1, 0x0F00}, {2, 0x8001}}, 0, {{1, 0x8F01}}, S, Z},
      {"OR #n", "with r1\n or #9\n stop", {{1, 0}}, 0, {{1, 9}}, 0, Z | S},
      {"XOR", "with r1\n xor r2\n stop", {{1, 0x1234}, {2, 0x1234}}, 0, {{1, 0}}, Z, S},
      {"XOR #n", "with r1\n xor #15\n stop", {{1, 0x8000}}, 0, {{1, 0x800F}}, S, Z},
      {"NOT", "with r1\n not\n stop", {{1, 0x00FF}}, 0, {{1, 0xFF00}}, S, Z},
      {"SWAP", "with r1\n swap\n stop", {{1, 0x0080}}, 0, {{1, 0x8000}}, S, Z},
      {"SEX", "with r1\n sex\n stop", {{1, 0x1280}}, 0, {{1, 0xFF80}}, S, Z},
      {"SEX positive", "with r1\n sex\n stop", {{1, 0xFF7F}}, 0, {{1, 0x007F}}, 0, S | Z},
      {"LOB", "with r1\n lob\n stop", {{1, 0x1280}}, 0, {{1, 0x0080}}, S, Z},
      {"LOB zero", "with r1\n lob\n stop", {{1, 0x1200}}, 0, {{1, 0}}, Z, S},
      {"HIB", "with r1\n hib\n stop", {{1, 0x80FF}}, 0, {{1, 0x0080}}, S, Z},
      {"LSR", "with r1\n lsr\n stop", {{1, 0x8001}}, 0, {{1, 0x4000}}, C, S | Z},
      {"ROL", "with r1\n rol\n stop", {{1, 0x8000}}, C, {{1, 0x0001}}, C, S | Z},
      {"ROR", "with r1\n ror\n stop", {{1, 0x0001}}, 0, {{1, 0}}, C | Z, S},
      {"ROR carry in", "with r1\n ror\n stop", {{1, 0x0002}}, C, {{1, 0x8001}}, S, C | Z},
      {"ASR of $FFFF", "with r1\n asr\n stop", {{1, 0xFFFF}}, 0, {{1, 0xFFFF}}, C | S, Z},
      {"DIV2 of $FFFF", "with r1\n div2\n stop", {{1, 0xFFFF}}, 0, {{1, 0}}, C | Z, S},
      {"DIV2 of $FFFE", "with r1\n div2\n stop", {{1, 0xFFFE}}, 0, {{1, 0xFFFF}}, S, C | Z},
      {"MERGE all flags", "to r1\n merge\n stop", {{7, 0xF012}, {8, 0x8034}}, 0, {{1, 0xF080}}, V | S | C | Z, 0},
      {"MERGE no flags", "to r1\n merge\n stop", {{7, 0x0100}, {8, 0x0200}}, 0, {{1, 0x0102}}, 0, V | S | C | Z},
      {"MULT signed", "with r1\n mult r2\n stop", {{1, 0x00FE}, {2, 0x0003}}, 0, {{1, 0xFFFA}}, S, Z},
      {"MULT #n", "with r1\n mult #4\n stop", {{1, 0x7F20}}, 0, {{1, 0x0080}}, 0, S | Z},
      {"UMULT", "with r1\n umult r2\n stop", {{1, 0x00FE}, {2, 0x0003}}, 0, {{1, 0x02FA}}, 0, S | Z},
      {"UMULT #n", "with r1\n umult #0\n stop", {{1, 0x00FE}}, 0, {{1, 0}}, Z, S},
      {"FMULT", "with r1\n fmult\n stop", {{1, 0x4000}, {6, 0x4000}}, 0, {{1, 0x1000}}, 0, S | Z | C},
      {"FMULT of extremes", "with r1\n fmult\n stop", {{1, 0x8000}, {6, 0x8000}}, 0, {{1, 0x4000}}, 0, S | Z | C},
      {"FMULT negative", "with r1\n fmult\n stop", {{1, 0xFFFF}, {6, 0x0001}}, 0, {{1, 0xFFFF}}, S | C, Z},
      {"LMULT low word to R4", "with r1\n lmult\n stop", {{1, 0xFFFF}, {6, 0x0003}}, 0, {{1, 0xFFFF}, {4, 0xFFFD}},
       S | C, Z},
      {"LMULT high word zero", "with r1\n lmult\n stop", {{1, 0x0100}, {6, 0x0080}}, 0, {{1, 0}, {4, 0x8000}}, Z | C, S},
      {"INC wraps", "inc r3\n stop", {{3, 0xFFFF}}, 0, {{3, 0}}, Z, S},
      {"DEC wraps", "dec r3\n stop", {{3, 0}}, 0, {{3, 0xFFFF}}, S, Z},
  };
  for (const Case &k : cases) run_case(k);
}

// TO and FROM pick a register when they stand alone, but after WITH they become MOVE and MOVES.
// MOVES takes OV from bit 7 and S from bit 15, so $0080 sets V and leaves S clear.
TEST(SuperFxOps, PrefixesMovesAndImmediates) {
  // The raw byte $52 is ADD R2, written with .db so that the prefix before it decides its meaning.
  // With R1 = 5, R2 = 3 and C set, ALT1 makes it ADC: 5 + 3 + 1 = 9. ALT2 makes it ADD #2: 5 + 2 =
  // 7. LINK #4 at $8000 sees R15 = $8001 and so leaves $8005.
  const Case cases[] = {
      {"MOVE keeps the flags", "with r3\n to r5\n stop", {{3, 0x8000}}, Z, {{5, 0x8000}, {3, 0x8000}}, Z, S},
      {"TO alone picks the destination", "to r5\n add r2\n stop", {{0, 10}, {2, 5}}, 0, {{5, 15}, {0, 10}}, 0, Z},
      {"FROM alone picks the source", "from r3\n to r4\n add r2\n stop", {{3, 7}, {2, 1}}, 0, {{4, 8}, {3, 7}}, 0, Z},
      {"MOVES sets S, Z and OV from the value", "moves r5, r3\n stop", {{3, 0x0080}}, 0, {{5, 0x0080}}, V, S | Z},
      {"MOVES of zero", "moves r5, r3\n stop", {{3, 0}, {5, 9}}, V, {{5, 0}}, Z, S | V},
      {"IBT sign-extends", "ibt r1, #$80\n stop", {}, 0, {{1, 0xFF80}}, 0, 0},
      {"IWT", "iwt r1, #$1234\n stop", {}, 0, {{1, 0x1234}}, 0, 0},
      {"LINK", "link #4\n stop", {}, 0, {{11, 0x8005}}, 0, 0},
      {"WITH then prefix ALT1 keeps the registers", "with r1\n alt1\n .db $52\n stop", {{1, 5}, {2, 3}}, C,
       {{1, 9}}, 0, 0},
      {"ALT2 on ADD gives the immediate", "with r1\n alt2\n .db $52\n stop", {{1, 5}, {2, 3}}, 0, {{1, 7}}, 0, 0},
      {"ALT1 survives a branch", "with r1\n alt1\n bra t\n add r2\n stop\nt: stop", {{1, 5}, {2, 3}}, C, {{1, 9}},
       0, 0},
      {"ALT2 is the plain store", "iwt r1, #$0010\n iwt r0, #$1142\n alt2\n .db $31\n ldw (r1)\n stop", {}, 0,
       {{0, 0x1142}}, 0, 0},
  };
  for (const Case &k : cases) run_case(k);
}

TEST(SuperFxOps, BranchesTakeTheirConditions) {
  struct Branch {
    const char *op;
    uint16_t flags;
    // BGE and BLT compare S with V, not S alone, so BGE is taken with both set as well as with
    // both clear.
    bool taken;
  } branches[] = {
      {"bra", 0, true},  {"bge", 0, true},  {"bge", S, false}, {"bge", S | V, true}, {"blt", S, true},
      {"blt", 0, false}, {"bne", 0, true},  {"bne", Z, false}, {"beq", Z, true},     {"beq", 0, false},
      {"bpl", 0, true},  {"bpl", S, false}, {"bmi", S, true},  {"bmi", 0, false},    {"bcc", 0, true},
      {"bcc", C, false}, {"bcs", C, true},  {"bcs", 0, false}, {"bvc", 0, true},     {"bvc", V, false},
      {"bvs", V, true},  {"bvs", 0, false},
  };
  for (const Branch &b : branches) {
    // The byte after the displacement runs either way; the one after it only
    // when the branch falls through. LINK leaves the flags alone: in the
    // delay slot of a taken branch R15 already holds the target ($8005), so
    // R11 is $8006; falling through, the second LINK leaves $8004 + 3.
    std::string src = std::string(b.op) + " t\n link #1\n link #3\n stop\nt: stop";
    GsuRig rig;
    rig.load(src);
    rig.fx->sfr = b.flags;
    // Here a failed assertion leaves the whole test, so the branches after it in the table are not
    // tried.
    ASSERT_TRUE(rig.call(0x008000)) << b.op;
    EXPECT_EQ(rig.fx->r[11].value, b.taken ? 0x8006 : 0x8007) << b.op << " " << flag_names(b.flags);
    // An exact comparison: the branch and the LINKs may neither set nor clear any of the four
    // flags.
    EXPECT_EQ(rig.fx->sfr & (Z | C | S | V), b.flags) << b.op << ": flags changed";
  }
}

// The byte after a jump is already in the pipeline and still runs. With two INCs between jump and
// target, a count of 1 shows that the first ran and the second was skipped; 0 or 2 would be wrong.
TEST(SuperFxOps, JumpsRunTheByteAlreadyFetched) {
  // LOOP decrements R12 before testing it, so 1 becomes 0 and falls through, while 0 becomes $FFFF
  // and jumps. In the fall-through row LINK #1 sits at $8007 and leaves $8008 + 1 = $8009; when
  // the jump is taken it is skipped and R11 stays 0.
  const Case cases[] = {
      {"IWT R15", "iwt r15, #t\n inc r1\n inc r1\nt: stop", {}, 0, {{1, 1}}, 0, 0},
      {"JMP", "iwt r8, #t\n jmp r8\n inc r1\n inc r1\nt: stop", {}, 0, {{1, 1}}, 0, 0},
      {"a store to R15 jumps", "iwt r1, #t\n move r15, r1\n inc r2\n inc r2\nt: stop", {}, 0, {{2, 1}}, 0, 0},
      {"LOOP counts down", "ibt r12, #3\n iwt r13, #body\nbody: inc r1\n loop\n nop\n stop", {}, 0,
       {{1, 3}, {12, 0}}, Z, S},
      {"LOOP from 1 falls through", "ibt r12, #1\n iwt r13, #t\n loop\n nop\n link #1\nt: stop", {}, 0,
       {{11, 0x8009}, {12, 0}}, Z, S},
      {"LOOP from 0 wraps and jumps", "ibt r12, #0\n iwt r13, #t\n loop\n nop\n link #1\nt: stop", {}, 0,
       {{11, 0}, {12, 0xFFFF}}, S, Z},
  };
  for (const Case &k : cases) run_case(k);
}

TEST(SuperFxOps, LongJumpChangesBankAndCache) {
  GsuRig rig;
  // LJMP takes the bank from its operand, R8, and the address from the source register, which FROM
  // makes R1.
  rig.load("iwt r1, #$8000\n from r1\n ljmp r8\n inc r3\n stop");
  // The target has the same offset, $8000, in bank 1, so only the bank tells the two programs
  // apart.
  rig.load("inc r3\n inc r3\n stop", 0x018000);
  rig.fx->r[8].value = 0x0081;  // bank $81: masked to $01
  ASSERT_TRUE(rig.call(0x008000));
  EXPECT_EQ(rig.fx->pbr, 0x01);
  EXPECT_EQ(rig.fx->cbr, 0x8000);
  EXPECT_EQ(rig.fx->r[3].value, 3) << "the delay slot in the old bank, then two in the new";
}

TEST(SuperFxOps, LoadsAndStoresGoThroughRam) {
  GsuRig rig;
  // One program runs all the accesses in sequence, and later ones depend on earlier ones: the
  // loads through R4 read back the word stored at $0100, and SBK has no address of its own but
  // reuses that of the last RAM access, here LDW (R10).
  rig.load(
      "iwt r1, #$0100\n iwt r0, #$BEEF\n stw (r1)\n"         // $0100 = EF, $0101 = BE
      " iwt r2, #$0201\n iwt r0, #$1234\n stw (r2)\n"       // odd: low at $0201, high at $0200
      " iwt r3, #$0300\n ibt r0, #$5A\n stb (r3)\n"         // one byte
      " iwt r4, #$0100\n to r5\n ldw (r4)\n"                // $BEEF
      " to r6\n ldb (r4)\n"                                 // $00EF
      " iwt r0, #$CAFE\n sm ($0404), r0\n"                 // long address
      " lm r8, ($0404)\n"
      " sms ($0010), r0\n lms r9, ($0010)\n"
      " iwt r10, #$0500\n ldw (r10)\n"                       // RAM address register = $0500
      " iwt r0, #$7788\n sbk\n"                              // back to $0500
      " stop");
  // Seeded with a value other than the $88 expected there, so the check at the end shows that SBK
  // really wrote.
  rig.ram[0x0500] = 0x11;
  ASSERT_TRUE(rig.call(0x008000));
  // A word's high byte goes to the address with bit 0 flipped, so $0201 pairs with $0200 and not
  // $0202. The zero at $0301 shows that STB left the neighbouring byte alone.
  struct Byte {
    uint16_t at;
    uint8_t want;
  } bytes[] = {{0x0100, 0xEF}, {0x0101, 0xBE}, {0x0201, 0x34}, {0x0200, 0x12}, {0x0300, 0x5A}, {0x0301, 0x00},
               {0x0404, 0xFE}, {0x0405, 0xCA}, {0x0010, 0xFE}, {0x0011, 0xCA}, {0x0500, 0x88}, {0x0501, 0x77}};
  for (const Byte &b : bytes) EXPECT_EQ(rig.ram[b.at], b.want) << "RAM $" << std::hex << b.at;
  EXPECT_EQ(rig.fx->r[5].value, 0xBEEF);
  EXPECT_EQ(rig.fx->r[6].value, 0x00EF);
  EXPECT_EQ(rig.fx->r[8].value, 0xCAFE);
  EXPECT_EQ(rig.fx->r[9].value, 0xCAFE);
  EXPECT_EQ(rig.fx->ram_address, 0x0500);
}

TEST(SuperFxOps, RamBankAndRomBank) {
  // RAM needs more than 64 KB here, because bank 1 begins at index 0x10000 of the rig's RAM.
  GsuRig rig(0x200000, 0x20000);
  rig.put(0x5F1234, {0xA7});
  // ROMB comes before the write to R14, because that write starts the ROM fetch from the bank
  // selected at the time.
  rig.load(
      "ibt r0, #1\n ramb\n iwt r1, #$0002\n iwt r0, #$6655\n stw (r1)\n"
      " ibt r0, #$5F\n romb\n iwt r14, #$1234\n nop\n nop\n to r2\n getb\n"
      " stop");
  ASSERT_TRUE(rig.call(0x008000));
  EXPECT_EQ(rig.fx->rambr, 1);
  EXPECT_EQ(rig.fx->rombr, 0x5F);
  EXPECT_EQ(rig.ram[0x10002], 0x55) << "RAM bank 1";
  EXPECT_EQ(rig.ram[0x10003], 0x66);
  EXPECT_EQ(rig.fx->r[2].value, 0x00A7) << "ROM byte from bank $5F";
}

// The ROM byte $81 has bit 7 set, so GETBS must give $FF81 where GETB gives $0081. GETBH and GETBL
// replace one half of the source: $1234 becomes $8134 or $1281.
TEST(SuperFxOps, RomBufferReads) {
  const Case cases[] = {
      {"GETB", "iwt r14, #$8100\n to r3\n getb\n stop", {}, 0, {{3, 0x0081}}, 0, 0},
      {"GETBH", "iwt r14, #$8100\n with r3\n getbh\n stop", {{3, 0x1234}}, 0, {{3, 0x8134}}, 0, 0},
      {"GETBL", "iwt r14, #$8100\n with r3\n getbl\n stop", {{3, 0x1234}}, 0, {{3, 0x1281}}, 0, 0},
      {"GETBS", "iwt r14, #$8100\n to r3\n getbs\n stop", {}, 0, {{3, 0xFF81}}, 0, 0},
      {"GETB leaves the flags", "iwt r14, #$8100\n to r3\n getb\n stop", {}, Z | S, {{3, 0x0081}}, Z | S, 0},
  };
  // The steps of run_case are repeated because the ROM byte must be in place before the program
  // runs. flags_clear is not looked at here, and the rows leave it 0.
  for (const Case &k : cases) {
    GsuRig rig;
    rig.put(0x008100, {0x81});
    rig.load(k.source);
    for (auto &r : k.in) rig.fx->r[r.first].value = r.second;
    rig.fx->sfr = k.flags_in;
    ASSERT_TRUE(rig.call(0x008000)) << k.name;
    for (auto &r : k.out) EXPECT_EQ(rig.fx->r[r.first].value, r.second) << k.name << ": R" << r.first;
    EXPECT_EQ(rig.fx->sfr & k.flags_set, k.flags_set) << k.name;
  }
}

// The two nibble modes keep the high nibble of COLR and replace the low one. From $A0, option 4
// takes the high nibble of $5A and gives $A5, while option 8 takes the low nibble of $5B and gives
// $AB.
TEST(SuperFxOps, ColourAndPlotOptions) {
  struct ColourCase {
    const char *name;
    const char *source;
    uint8_t colr_in;
    uint8_t colr, por;
  } cases[] = {
      {"COLOR takes the low byte", "iwt r0, #$125A\n color\n stop", 0, 0x5A, 0},
      {"CMODE keeps five bits", "iwt r0, #$00FF\n cmode\n stop", 0, 0, 0x1F},
      {"high-nibble mode", "ibt r0, #4\n cmode\n iwt r0, #$5A\n color\n stop", 0xA0, 0xA5, 0x04},
      {"freeze-high mode", "ibt r0, #8\n cmode\n iwt r0, #$5B\n color\n stop", 0xA0, 0xAB, 0x08},
      {"GETC through the colour rule", "iwt r14, #$8100\n nop\n getc\n stop", 0x00, 0x81, 0},
  };
  for (const ColourCase &k : cases) {
    GsuRig rig;
    rig.put(0x008100, {0x81});
    rig.load(k.source);
    rig.fx->colr = k.colr_in;
    ASSERT_TRUE(rig.call(0x008000)) << k.name;
    EXPECT_EQ(rig.fx->colr, k.colr) << k.name;
    EXPECT_EQ(rig.fx->por, k.por) << k.name;
  }
}

TEST(SuperFxOps, AssemblerRefusesWhatItCannotEncode) {
  // Each line breaks one encoding limit: JMP takes R8 to R13, STW R0 to R11, LINK 1 to 4, and SBC
  // has no immediate form. LMS stores its address halved, so it must be even, and the opcode that
  // AND #0 would need is MERGE.
  const char *bad[] = {"jmp r3", "stw (r12)", "link #5", "sbc #1", "frob", "bra nowhere", "ibt r1, #300",
                       "lms r1, ($0011)", "and #0"};
  for (const char *src : bad) EXPECT_NE(gsu_assemble(src, 0x8000).error, "") << src;
  // MOVE is WITH source then TO destination, $22 $11. MOVES is WITH destination then FROM source,
  // $23 $B4, so the register order is reversed.
  EXPECT_EQ(gsu_assemble("move r1, r2\n moves r3, r4", 0).bytes, (std::vector<uint8_t>{0x22, 0x11, 0x23, 0xB4}));
}

}  // namespace
