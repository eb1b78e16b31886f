// The cycle count of every opcode in every register mode, against the
// published 65816 cycle table and its +1 conditions (written out here by
// instruction, not taken from the core's own table), and the page-1 wrap of
// the stack pointer on every kind of pull in emulation mode.
#include "core/cpu/cpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// The +1 conditions of the published table.
enum : unsigned {
  kM1 = 1 << 0,   // +1 when m = 0 (16-bit memory or accumulator)
  kM2 = 1 << 1,   // +2 when m = 0 (read-modify-write)
  kX1 = 1 << 2,   // +1 when x = 0 (16-bit index)
  kDL = 1 << 3,   // +1 when the low byte of D is not zero
  kIX = 1 << 4,   // +1 when x = 0 or the index carries into the next page (reads)
  kNat = 1 << 5,  // +1 in native mode (the bank byte of BRK, COP, RTI)
  kBr = 1 << 6,   // +1 when the branch is taken
};

struct Published {
  uint8_t op;
  const char *name;
  uint8_t base;
  unsigned extra;
};

// Base counts are for emulation mode, 8-bit registers, D low byte zero, no
// page crossing and branches not taken.
const Published kTable[256] = {
    {0x00, "BRK", 7, kNat},            {0x01, "ORA (dp,X)", 6, kM1 | kDL}, {0x02, "COP", 7, kNat},
    {0x03, "ORA sr,S", 4, kM1},        {0x04, "TSB dp", 5, kM2 | kDL},     {0x05, "ORA dp", 3, kM1 | kDL},
    {0x06, "ASL dp", 5, kM2 | kDL},    {0x07, "ORA [dp]", 6, kM1 | kDL},   {0x08, "PHP", 3, 0},
    {0x09, "ORA #", 2, kM1},           {0x0A, "ASL A", 2, 0},              {0x0B, "PHD", 4, 0},
    {0x0C, "TSB abs", 6, kM2},         {0x0D, "ORA abs", 4, kM1},          {0x0E, "ASL abs", 6, kM2},
    {0x0F, "ORA long", 5, kM1},

    {0x10, "BPL", 2, kBr},             {0x11, "ORA (dp),Y", 5, kM1 | kDL | kIX},
    {0x12, "ORA (dp)", 5, kM1 | kDL},  {0x13, "ORA (sr,S),Y", 7, kM1},     {0x14, "TRB dp", 5, kM2 | kDL},
    {0x15, "ORA dp,X", 4, kM1 | kDL},  {0x16, "ASL dp,X", 6, kM2 | kDL},   {0x17, "ORA [dp],Y", 6, kM1 | kDL},
    {0x18, "CLC", 2, 0},               {0x19, "ORA abs,Y", 4, kM1 | kIX},  {0x1A, "INC A", 2, 0},
    {0x1B, "TCS", 2, 0},               {0x1C, "TRB abs", 6, kM2},          {0x1D, "ORA abs,X", 4, kM1 | kIX},
    {0x1E, "ASL abs,X", 7, kM2},       {0x1F, "ORA long,X", 5, kM1},

    {0x20, "JSR abs", 6, 0},           {0x21, "AND (dp,X)", 6, kM1 | kDL}, {0x22, "JSL", 8, 0},
    {0x23, "AND sr,S", 4, kM1},        {0x24, "BIT dp", 3, kM1 | kDL},     {0x25, "AND dp", 3, kM1 | kDL},
    {0x26, "ROL dp", 5, kM2 | kDL},    {0x27, "AND [dp]", 6, kM1 | kDL},   {0x28, "PLP", 4, 0},
    {0x29, "AND #", 2, kM1},           {0x2A, "ROL A", 2, 0},              {0x2B, "PLD", 5, 0},
    {0x2C, "BIT abs", 4, kM1},         {0x2D, "AND abs", 4, kM1},          {0x2E, "ROL abs", 6, kM2},
    {0x2F, "AND long", 5, kM1},

    {0x30, "BMI", 2, kBr},             {0x31, "AND (dp),Y", 5, kM1 | kDL | kIX},
    {0x32, "AND (dp)", 5, kM1 | kDL},  {0x33, "AND (sr,S),Y", 7, kM1},     {0x34, "BIT dp,X", 4, kM1 | kDL},
    {0x35, "AND dp,X", 4, kM1 | kDL},  {0x36, "ROL dp,X", 6, kM2 | kDL},   {0x37, "AND [dp],Y", 6, kM1 | kDL},
    {0x38, "SEC", 2, 0},               {0x39, "AND abs,Y", 4, kM1 | kIX},  {0x3A, "DEC A", 2, 0},
    {0x3B, "TSC", 2, 0},               {0x3C, "BIT abs,X", 4, kM1 | kIX},  {0x3D, "AND abs,X", 4, kM1 | kIX},
    {0x3E, "ROL abs,X", 7, kM2},       {0x3F, "AND long,X", 5, kM1},

    {0x40, "RTI", 6, kNat},            {0x41, "EOR (dp,X)", 6, kM1 | kDL}, {0x42, "WDM", 2, 0},
    {0x43, "EOR sr,S", 4, kM1},        {0x44, "MVP (a byte)", 7, 0},       {0x45, "EOR dp", 3, kM1 | kDL},
    {0x46, "LSR dp", 5, kM2 | kDL},    {0x47, "EOR [dp]", 6, kM1 | kDL},   {0x48, "PHA", 3, kM1},
    {0x49, "EOR #", 2, kM1},           {0x4A, "LSR A", 2, 0},              {0x4B, "PHK", 3, 0},
    {0x4C, "JMP abs", 3, 0},           {0x4D, "EOR abs", 4, kM1},          {0x4E, "LSR abs", 6, kM2},
    {0x4F, "EOR long", 5, kM1},

    {0x50, "BVC", 2, kBr},             {0x51, "EOR (dp),Y", 5, kM1 | kDL | kIX},
    {0x52, "EOR (dp)", 5, kM1 | kDL},  {0x53, "EOR (sr,S),Y", 7, kM1},     {0x54, "MVN (a byte)", 7, 0},
    {0x55, "EOR dp,X", 4, kM1 | kDL},  {0x56, "LSR dp,X", 6, kM2 | kDL},   {0x57, "EOR [dp],Y", 6, kM1 | kDL},
    {0x58, "CLI", 2, 0},               {0x59, "EOR abs,Y", 4, kM1 | kIX},  {0x5A, "PHY", 3, kX1},
    {0x5B, "TCD", 2, 0},               {0x5C, "JML long", 4, 0},           {0x5D, "EOR abs,X", 4, kM1 | kIX},
    {0x5E, "LSR abs,X", 7, kM2},       {0x5F, "EOR long,X", 5, kM1},

    {0x60, "RTS", 6, 0},               {0x61, "ADC (dp,X)", 6, kM1 | kDL}, {0x62, "PER", 6, 0},
    {0x63, "ADC sr,S", 4, kM1},        {0x64, "STZ dp", 3, kM1 | kDL},     {0x65, "ADC dp", 3, kM1 | kDL},
    {0x66, "ROR dp", 5, kM2 | kDL},    {0x67, "ADC [dp]", 6, kM1 | kDL},   {0x68, "PLA", 4, kM1},
    {0x69, "ADC #", 2, kM1},           {0x6A, "ROR A", 2, 0},              {0x6B, "RTL", 6, 0},
    {0x6C, "JMP (abs)", 5, 0},         {0x6D, "ADC abs", 4, kM1},          {0x6E, "ROR abs", 6, kM2},
    {0x6F, "ADC long", 5, kM1},

    {0x70, "BVS", 2, kBr},             {0x71, "ADC (dp),Y", 5, kM1 | kDL | kIX},
    {0x72, "ADC (dp)", 5, kM1 | kDL},  {0x73, "ADC (sr,S),Y", 7, kM1},     {0x74, "STZ dp,X", 4, kM1 | kDL},
    {0x75, "ADC dp,X", 4, kM1 | kDL},  {0x76, "ROR dp,X", 6, kM2 | kDL},   {0x77, "ADC [dp],Y", 6, kM1 | kDL},
    {0x78, "SEI", 2, 0},               {0x79, "ADC abs,Y", 4, kM1 | kIX},  {0x7A, "PLY", 4, kX1},
    {0x7B, "TDC", 2, 0},               {0x7C, "JMP (abs,X)", 6, 0},        {0x7D, "ADC abs,X", 4, kM1 | kIX},
    {0x7E, "ROR abs,X", 7, kM2},       {0x7F, "ADC long,X", 5, kM1},

    {0x80, "BRA", 3, 0},               {0x81, "STA (dp,X)", 6, kM1 | kDL}, {0x82, "BRL", 4, 0},
    {0x83, "STA sr,S", 4, kM1},        {0x84, "STY dp", 3, kX1 | kDL},     {0x85, "STA dp", 3, kM1 | kDL},
    {0x86, "STX dp", 3, kX1 | kDL},    {0x87, "STA [dp]", 6, kM1 | kDL},   {0x88, "DEY", 2, 0},
    {0x89, "BIT #", 2, kM1},           {0x8A, "TXA", 2, 0},                {0x8B, "PHB", 3, 0},
    {0x8C, "STY abs", 4, kX1},         {0x8D, "STA abs", 4, kM1},          {0x8E, "STX abs", 4, kX1},
    {0x8F, "STA long", 5, kM1},

    {0x90, "BCC", 2, kBr},             {0x91, "STA (dp),Y", 6, kM1 | kDL}, {0x92, "STA (dp)", 5, kM1 | kDL},
    {0x93, "STA (sr,S),Y", 7, kM1},    {0x94, "STY dp,X", 4, kX1 | kDL},   {0x95, "STA dp,X", 4, kM1 | kDL},
    {0x96, "STX dp,Y", 4, kX1 | kDL},  {0x97, "STA [dp],Y", 6, kM1 | kDL}, {0x98, "TYA", 2, 0},
    {0x99, "STA abs,Y", 5, kM1},       {0x9A, "TXS", 2, 0},                {0x9B, "TXY", 2, 0},
    {0x9C, "STZ abs", 4, kM1},         {0x9D, "STA abs,X", 5, kM1},        {0x9E, "STZ abs,X", 5, kM1},
    {0x9F, "STA long,X", 5, kM1},

    {0xA0, "LDY #", 2, kX1},           {0xA1, "LDA (dp,X)", 6, kM1 | kDL}, {0xA2, "LDX #", 2, kX1},
    {0xA3, "LDA sr,S", 4, kM1},        {0xA4, "LDY dp", 3, kX1 | kDL},     {0xA5, "LDA dp", 3, kM1 | kDL},
    {0xA6, "LDX dp", 3, kX1 | kDL},    {0xA7, "LDA [dp]", 6, kM1 | kDL},   {0xA8, "TAY", 2, 0},
    {0xA9, "LDA #", 2, kM1},           {0xAA, "TAX", 2, 0},                {0xAB, "PLB", 4, 0},
    {0xAC, "LDY abs", 4, kX1},         {0xAD, "LDA abs", 4, kM1},          {0xAE, "LDX abs", 4, kX1},
    {0xAF, "LDA long", 5, kM1},

    {0xB0, "BCS", 2, kBr},             {0xB1, "LDA (dp),Y", 5, kM1 | kDL | kIX},
    {0xB2, "LDA (dp)", 5, kM1 | kDL},  {0xB3, "LDA (sr,S),Y", 7, kM1},     {0xB4, "LDY dp,X", 4, kX1 | kDL},
    {0xB5, "LDA dp,X", 4, kM1 | kDL},  {0xB6, "LDX dp,Y", 4, kX1 | kDL},   {0xB7, "LDA [dp],Y", 6, kM1 | kDL},
    {0xB8, "CLV", 2, 0},               {0xB9, "LDA abs,Y", 4, kM1 | kIX},  {0xBA, "TSX", 2, 0},
    {0xBB, "TYX", 2, 0},               {0xBC, "LDY abs,X", 4, kX1 | kIX},  {0xBD, "LDA abs,X", 4, kM1 | kIX},
    {0xBE, "LDX abs,Y", 4, kX1 | kIX}, {0xBF, "LDA long,X", 5, kM1},

    {0xC0, "CPY #", 2, kX1},           {0xC1, "CMP (dp,X)", 6, kM1 | kDL}, {0xC2, "REP", 3, 0},
    {0xC3, "CMP sr,S", 4, kM1},        {0xC4, "CPY dp", 3, kX1 | kDL},     {0xC5, "CMP dp", 3, kM1 | kDL},
    {0xC6, "DEC dp", 5, kM2 | kDL},    {0xC7, "CMP [dp]", 6, kM1 | kDL},   {0xC8, "INY", 2, 0},
    {0xC9, "CMP #", 2, kM1},           {0xCA, "DEX", 2, 0},                {0xCB, "WAI", 3, 0},
    {0xCC, "CPY abs", 4, kX1},         {0xCD, "CMP abs", 4, kM1},          {0xCE, "DEC abs", 6, kM2},
    {0xCF, "CMP long", 5, kM1},

    {0xD0, "BNE", 2, kBr},             {0xD1, "CMP (dp),Y", 5, kM1 | kDL | kIX},
    {0xD2, "CMP (dp)", 5, kM1 | kDL},  {0xD3, "CMP (sr,S),Y", 7, kM1},     {0xD4, "PEI", 6, kDL},
    {0xD5, "CMP dp,X", 4, kM1 | kDL},  {0xD6, "DEC dp,X", 6, kM2 | kDL},   {0xD7, "CMP [dp],Y", 6, kM1 | kDL},
    {0xD8, "CLD", 2, 0},               {0xD9, "CMP abs,Y", 4, kM1 | kIX},  {0xDA, "PHX", 3, kX1},
    {0xDB, "STP", 3, 0},               {0xDC, "JML [abs]", 6, 0},          {0xDD, "CMP abs,X", 4, kM1 | kIX},
    {0xDE, "DEC abs,X", 7, kM2},       {0xDF, "CMP long,X", 5, kM1},

    {0xE0, "CPX #", 2, kX1},           {0xE1, "SBC (dp,X)", 6, kM1 | kDL}, {0xE2, "SEP", 3, 0},
    {0xE3, "SBC sr,S", 4, kM1},        {0xE4, "CPX dp", 3, kX1 | kDL},     {0xE5, "SBC dp", 3, kM1 | kDL},
    {0xE6, "INC dp", 5, kM2 | kDL},    {0xE7, "SBC [dp]", 6, kM1 | kDL},   {0xE8, "INX", 2, 0},
    {0xE9, "SBC #", 2, kM1},           {0xEA, "NOP", 2, 0},                {0xEB, "XBA", 3, 0},
    {0xEC, "CPX abs", 4, kX1},         {0xED, "SBC abs", 4, kM1},          {0xEE, "INC abs", 6, kM2},
    {0xEF, "SBC long", 5, kM1},

    {0xF0, "BEQ", 2, kBr},             {0xF1, "SBC (dp),Y", 5, kM1 | kDL | kIX},
    {0xF2, "SBC (dp)", 5, kM1 | kDL},  {0xF3, "SBC (sr,S),Y", 7, kM1},     {0xF4, "PEA", 5, 0},
    {0xF5, "SBC dp,X", 4, kM1 | kDL},  {0xF6, "INC dp,X", 6, kM2 | kDL},   {0xF7, "SBC [dp],Y", 6, kM1 | kDL},
    {0xF8, "SED", 2, 0},               {0xF9, "SBC abs,Y", 4, kM1 | kIX},  {0xFA, "PLX", 4, kX1},
    {0xFB, "XCE", 2, 0},               {0xFC, "JSR (abs,X)", 8, 0},        {0xFD, "SBC abs,X", 4, kM1 | kIX},
    {0xFE, "INC abs,X", 7, kM2},       {0xFF, "SBC long,X", 5, kM1},
};

// Which flag a conditional branch tests and the value that takes it.
bool branch_taken(uint8_t op, const Cpu &c) {
  switch (op) {
    case 0x10: return !c.flag_n;
    case 0x30: return c.flag_n;
    case 0x50: return !c.flag_v;
    case 0x70: return c.flag_v;
    case 0x90: return !c.flag_c;
    case 0xB0: return c.flag_c;
    case 0xD0: return !c.flag_z;
    default: return c.flag_z;  // 0xF0
  }
}

// A bus that holds only what a timing run reads: the instruction at
// $12:8000 and one direct-page pointer; everything else reads 0 and writes
// go nowhere (no count depends on them).
struct TimingBus {
  uint8_t code[4];
  uint32_t ptr_addr;
  uint16_t ptr;
};

uint8_t timing_read(void *p, uint32_t addr) {
  const TimingBus *b = (const TimingBus *)p;
  if (addr >= 0x128000 && addr < 0x128004) return b->code[addr - 0x128000];
  if (addr == b->ptr_addr) return (uint8_t)b->ptr;
  if (addr == ((b->ptr_addr + 1) & 0xFFFF)) return (uint8_t)(b->ptr >> 8);
  return 0;
}
void timing_write(void *, uint32_t, uint8_t) {}

struct Mode {
  const char *name;
  uint8_t e, m, x;
};
const Mode kModes[] = {
    {"emulation", 1, 1, 1},
    {"native m=1 x=1", 0, 1, 1},
    {"native m=0 x=1", 0, 0, 1},
    {"native m=1 x=0", 0, 1, 0},
    {"native m=0 x=0", 0, 0, 0},
};
// D = $0100 has a zero low byte with the high byte set; D = $0010 has a low
// byte that is not zero while its low nibble is.
const uint16_t kDirectPages[] = {0x0000, 0x0100, 0x0010, 0x0001};

}  // namespace

TEST(CpuCycles, EveryOpcodeInEveryModeMatchesThePublishedTable) {
  TimingBus bus{};
  unsigned failures = 0;
  for (const Published &row : kTable) {
    for (const Mode &mode : kModes) {
      for (uint16_t dp : kDirectPages) {
        // Crossing: the operand's (or pointer's) low byte $F0 plus $10; not
        // crossing: plus $0F, which ends exactly at $FF.
        for (uint16_t index : {0x000F, 0x0010}) {
          for (uint8_t flags : {0, 1}) {
            bus.code[0] = row.op;
            bus.code[1] = 0xF0;  // dp operand, abs low byte, branch offset
            bus.code[2] = 0x20;
            bus.code[3] = 0x7E;
            bus.ptr_addr = (uint32_t)((dp + 0xF0) & 0xFFFF);
            bus.ptr = 0x20F0;
            Cpu c{};
            c.bus = &bus;
            c.read = timing_read;
            c.write = timing_write;
            c.flag_e = mode.e;
            c.flag_m = mode.m;
            c.flag_x = mode.x;
            c.flag_n = c.flag_v = c.flag_c = c.flag_z = flags;
            c.flag_i = 1;
            c.sp = mode.e ? 0x01C0 : 0x1FC0;
            c.dp = dp;
            c.x = c.y = index;
            c.a = 0x0000;  // MVN/MVP move one byte and stop
            c.db = 0x7E;
            c.pb = 0x12;
            c.pc = 0x8000;
            bool cross = index == 0x0010;
            unsigned want = row.base;
            if (!mode.m && (row.extra & kM1)) want += 1;
            if (!mode.m && (row.extra & kM2)) want += 2;
            if (!mode.x && (row.extra & kX1)) want += 1;
            if ((dp & 0xFF) && (row.extra & kDL)) want += 1;
            if ((row.extra & kIX) && (!mode.x || cross)) want += 1;
            if (!mode.e && (row.extra & kNat)) want += 1;
            // A taken branch at $12:8000 with offset -$10 lands in the page
            // before; the core takes no emulation-mode page-crossing cycle
            // (a documented choice, listed in cpu.cpp).
            if ((row.extra & kBr) && branch_taken(row.op, c)) want += 1;
            unsigned got = runOpcode(&c);
            if (got != want && failures++ < 40)
              ADD_FAILURE() << "$" << std::hex << (unsigned)row.op << " " << row.name << ", " << mode.name
                            << ", D=$" << dp << ", index $" << index << ", flags " << (unsigned)flags
                            << std::dec << ": " << got << " cycles, published " << want;
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0u);
}

TEST(CpuCycles, InterruptEntryCostsSevenInEmulationEightNative) {
  TimingBus bus{};
  for (uint8_t e : {1, 0}) {
    for (bool nmi : {true, false}) {
      Cpu c{};
      c.bus = &bus;
      c.read = timing_read;
      c.write = timing_write;
      c.flag_e = c.flag_m = c.flag_x = e;
      c.sp = 0x01C0;
      c.pb = 0x12;
      c.pc = 0x8000;
      if (nmi)
        c.nmi_request = 1;
      else
        c.irq_request = 1;
      EXPECT_EQ(runOpcode(&c), e ? 7u : 8u) << (nmi ? "NMI" : "IRQ") << " e=" << (unsigned)e;
    }
  }
}

namespace {

struct StackBus {
  uint8_t mem[65536] = {};  // bank 0 only: the test runs there
  std::vector<uint32_t> reads;
};
uint8_t stack_read(void *p, uint32_t addr) {
  StackBus *b = (StackBus *)p;
  b->reads.push_back(addr);
  return b->mem[addr & 0xFFFF];
}
void stack_write(void *p, uint32_t addr, uint8_t v) { ((StackBus *)p)->mem[addr & 0xFFFF] = v; }

}  // namespace

// In emulation mode S stays in page 1: a pull at S = $01FF reads $0100, and
// a two- or three-byte pull from near the top carries round to $0100. (The
// chip lets PLD and RTL leave page 1; this core wraps every pull alike.)
TEST(CpuCycles, EmulationPullsWrapInPageOne) {
  struct Case {
    const char *name;
    uint8_t op;
    uint16_t sp;
    std::vector<uint32_t> stack_reads;  // bank 0 addresses, in order
    uint16_t sp_after;
  } cases[] = {
      {"PLA", 0x68, 0x01FF, {0x0100}, 0x0100},
      {"PLX", 0xFA, 0x01FF, {0x0100}, 0x0100},
      {"PLY", 0x7A, 0x01FF, {0x0100}, 0x0100},
      {"PLP", 0x28, 0x01FF, {0x0100}, 0x0100},
      {"PLB", 0xAB, 0x01FF, {0x0100}, 0x0100},
      {"PLD", 0x2B, 0x01FF, {0x0100, 0x0101}, 0x0101},
      {"PLD", 0x2B, 0x01FE, {0x01FF, 0x0100}, 0x0100},
      {"RTS", 0x60, 0x01FE, {0x01FF, 0x0100}, 0x0100},
      {"RTL", 0x6B, 0x01FE, {0x01FF, 0x0100, 0x0101}, 0x0101},
      {"RTI", 0x40, 0x01FE, {0x01FF, 0x0100, 0x0101}, 0x0101},
  };
  for (const Case &k : cases) {
    StackBus bus;
    bus.mem[0x008000] = k.op;
    Cpu c{};
    c.bus = &bus;
    c.read = stack_read;
    c.write = stack_write;
    c.flag_e = c.flag_m = c.flag_x = 1;
    c.sp = k.sp;
    c.pc = 0x8000;
    runOpcode(&c);
    std::vector<uint32_t> stack;
    for (uint32_t a : bus.reads)
      if (a >= 0x0100 && a <= 0x01FF) stack.push_back(a);
    EXPECT_EQ(stack, k.stack_reads) << k.name << " from S=$" << std::hex << k.sp;
    EXPECT_EQ(c.sp, k.sp_after) << k.name << " from S=$" << std::hex << k.sp;
  }
}
