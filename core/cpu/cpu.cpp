// The 65816 interpreter core: the step with its interrupt intake and halt
// states, and the executor of the 256 opcodes.
//
// Where this core deliberately differs from the chip:
// - NMI, IRQ and COP vector through the native vectors ($FFEA, $FFEE, $FFE4)
//   also in emulation mode; the frame they push follows the mode (below).
// - TCS and TXS copy all 16 bits in emulation mode; the next push or pull
//   brings the stack pointer back into page 1.
// - Direct-page and stack addresses wrap at 16 bits in bank 0; there is no
//   emulation-mode wrap inside the direct page.
// - Branches never take the emulation-mode page-crossing cycle.
// - PEA with the operand $C2AE clears Y before pushing.
// - Decimal SBC on non-decimal digits: a digit correction that goes below
//   zero keeps only that digit's bits and lends no borrow to the next digit,
//   and a final correction below zero leaves carry clear; the chip borrows in
//   both places. Decimal operands are not affected.
// - Dummy and internal bus cycles are not made; only the accesses that carry
//   data reach the bus, and WDM reads its operand byte.
#include "core/cpu/cpu.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <time.h>
#endif

uint32_t cpu_last_opcode_addr = 0;

static uint64_t g_cpu_insns = 0;
static uint64_t g_cpu_cycles = 0;
static int32_t g_cpu_brk_messages = 0;

namespace {

// Low and high address of a (possibly 16-bit) operand.
struct Ea {
  uint32_t lo, hi;
};

inline uint32_t same_bank_next(uint32_t a) { return (a & 0xFF0000) | ((a + 1) & 0xFFFF); }
inline uint32_t carry_next(uint32_t a) { return (a + 1) & 0xFFFFFF; }

inline uint8_t rd8(Cpu *c, uint32_t a) { return c->read(c->bus, a); }
inline void wr8(Cpu *c, uint32_t a, uint8_t v) { c->write(c->bus, a, v); }

inline uint16_t rd16(Cpu *c, uint32_t lo, uint32_t hi) {
  uint16_t v;
  if (c->read_word && c->read_word(c->bus, lo, hi, &v)) return v;
  uint8_t l = rd8(c, lo);
  return (uint16_t)(l | (rd8(c, hi) << 8));
}

inline void wr16(Cpu *c, uint32_t lo, uint32_t hi, uint16_t v, bool high_first) {
  if (c->write_word && c->write_word(c->bus, lo, hi, v, high_first)) return;
  if (high_first) {
    wr8(c, hi, (uint8_t)(v >> 8));
    wr8(c, lo, (uint8_t)v);
  } else {
    wr8(c, lo, (uint8_t)v);
    wr8(c, hi, (uint8_t)(v >> 8));
  }
}

inline uint8_t fetch8(Cpu *c) {
  uint8_t v = rd8(c, ((uint32_t)c->pb << 16) | c->pc);
  c->pc++;
  return v;
}
inline uint16_t fetch16(Cpu *c) {
  uint8_t l = fetch8(c);
  return (uint16_t)(l | (fetch8(c) << 8));
}

inline void push8(Cpu *c, uint8_t v) {
  wr8(c, c->sp, v);
  c->sp--;
  if (c->flag_e) c->sp = 0x0100 | (c->sp & 0xFF);
}
inline uint8_t pull8(Cpu *c) {
  c->sp++;
  if (c->flag_e) c->sp = 0x0100 | (c->sp & 0xFF);
  return rd8(c, c->sp);
}
inline void push16(Cpu *c, uint16_t v) {
  push8(c, (uint8_t)(v >> 8));
  push8(c, (uint8_t)v);
}
inline uint16_t pull16(Cpu *c) {
  uint8_t l = pull8(c);
  return (uint16_t)(l | (pull8(c) << 8));
}

// ---- addressing modes ----

inline void dp_penalty(Cpu *c) {
  if (c->dp & 0xFF) c->cycles++;
}
inline Ea dp_ea(uint32_t l) { return {l, (l + 1) & 0xFFFF}; }

template <bool W>
inline Ea ea_imm(Cpu *c) {
  uint32_t l = ((uint32_t)c->pb << 16) | c->pc;
  c->pc += W ? 2 : 1;
  return {l, same_bank_next(l)};
}
inline Ea ea_dp(Cpu *c) {
  uint32_t l = (c->dp + fetch8(c)) & 0xFFFF;
  dp_penalty(c);
  return dp_ea(l);
}
inline Ea ea_dpx(Cpu *c) {
  uint32_t l = (c->dp + fetch8(c) + c->x) & 0xFFFF;
  dp_penalty(c);
  return dp_ea(l);
}
inline Ea ea_dpy(Cpu *c) {
  uint32_t l = (c->dp + fetch8(c) + c->y) & 0xFFFF;
  dp_penalty(c);
  return dp_ea(l);
}
inline uint16_t bank0_pointer(Cpu *c, uint32_t p) { return rd16(c, p, (p + 1) & 0xFFFF); }
inline Ea data_ea(uint32_t l) { return {l, carry_next(l)}; }

inline Ea ea_dpind(Cpu *c) {
  uint32_t p = (c->dp + fetch8(c)) & 0xFFFF;
  dp_penalty(c);
  return data_ea(((uint32_t)c->db << 16) + bank0_pointer(c, p));
}
inline Ea ea_dpxind(Cpu *c) {
  uint32_t p = (c->dp + fetch8(c) + c->x) & 0xFFFF;
  dp_penalty(c);
  return data_ea(((uint32_t)c->db << 16) + bank0_pointer(c, p));
}
inline Ea ea_dpindy(Cpu *c, bool is_read) {
  uint32_t p = (c->dp + fetch8(c)) & 0xFFFF;
  dp_penalty(c);
  uint32_t ptr = bank0_pointer(c, p);
  if (is_read && (!c->flag_x || (ptr >> 8) != ((ptr + c->y) >> 8))) c->cycles++;
  return data_ea((((uint32_t)c->db << 16) + ptr + c->y) & 0xFFFFFF);
}
inline uint32_t long_pointer(Cpu *c, uint32_t p) {
  uint32_t lo = bank0_pointer(c, p);
  return lo | ((uint32_t)rd8(c, (p + 2) & 0xFFFF) << 16);
}
inline Ea ea_dplong(Cpu *c) {
  uint32_t p = (c->dp + fetch8(c)) & 0xFFFF;
  dp_penalty(c);
  return data_ea(long_pointer(c, p));
}
inline Ea ea_dplongy(Cpu *c) {
  uint32_t p = (c->dp + fetch8(c)) & 0xFFFF;
  dp_penalty(c);
  return data_ea((long_pointer(c, p) + c->y) & 0xFFFFFF);
}
inline Ea ea_sr(Cpu *c) { return dp_ea((c->sp + fetch8(c)) & 0xFFFF); }
inline Ea ea_sry(Cpu *c) {
  uint32_t p = (c->sp + fetch8(c)) & 0xFFFF;
  uint32_t ptr = bank0_pointer(c, p);
  return data_ea((((uint32_t)c->db << 16) + ptr + c->y) & 0xFFFFFF);
}
inline Ea ea_abs(Cpu *c) { return data_ea(((uint32_t)c->db << 16) | fetch16(c)); }
inline Ea ea_absi(Cpu *c, uint16_t index, bool is_read) {
  uint32_t op = fetch16(c);
  if (is_read && (!c->flag_x || (op & 0xFF) + index > 255)) c->cycles++;
  return data_ea(((((uint32_t)c->db << 16) | op) + index) & 0xFFFFFF);
}
inline Ea ea_absx(Cpu *c, bool is_read) { return ea_absi(c, c->x, is_read); }
inline Ea ea_absy(Cpu *c, bool is_read) { return ea_absi(c, c->y, is_read); }
inline Ea ea_long(Cpu *c) {
  uint32_t lo = fetch16(c);
  return data_ea(lo | ((uint32_t)fetch8(c) << 16));
}
inline Ea ea_longx(Cpu *c) {
  uint32_t lo = fetch16(c);
  return data_ea(((lo | ((uint32_t)fetch8(c) << 16)) + c->x) & 0xFFFFFF);
}

// ---- width helpers ----

template <bool W>
inline uint32_t geta(const Cpu *c) {
  return W ? c->a : (c->a & 0xFF);
}
template <bool W>
inline void seta(Cpu *c, uint32_t v) {
  if (W)
    c->a = (uint16_t)v;
  else
    c->a = (uint16_t)((c->a & 0xFF00) | (v & 0xFF));
}
template <bool W>
inline void zn(Cpu *c, uint32_t v) {
  if (W) {
    c->flag_z = (v & 0xFFFF) == 0;
    c->flag_n = (v >> 15) & 1;
  } else {
    c->flag_z = (v & 0xFF) == 0;
    c->flag_n = (v >> 7) & 1;
  }
}
// W-bit data read or store; a 16-bit one costs a cycle more.
template <bool W>
inline uint32_t rdm(Cpu *c, Ea e) {
  if (W) {
    c->cycles++;
    return rd16(c, e.lo, e.hi);
  }
  return rd8(c, e.lo);
}
template <bool W>
inline void wrm(Cpu *c, Ea e, uint32_t v) {
  if (W) {
    c->cycles++;
    wr16(c, e.lo, e.hi, (uint16_t)v, false);
  } else {
    wr8(c, e.lo, (uint8_t)v);
  }
}

// ---- operations ----

template <bool W>
inline void op_ora(Cpu *c, uint32_t v) {
  seta<W>(c, geta<W>(c) | v);
  zn<W>(c, geta<W>(c));
}
template <bool W>
inline void op_and(Cpu *c, uint32_t v) {
  seta<W>(c, geta<W>(c) & v);
  zn<W>(c, geta<W>(c));
}
template <bool W>
inline void op_eor(Cpu *c, uint32_t v) {
  seta<W>(c, geta<W>(c) ^ v);
  zn<W>(c, geta<W>(c));
}
template <bool W>
inline void op_lda(Cpu *c, uint32_t v) {
  seta<W>(c, v);
  zn<W>(c, v);
}
template <bool W>
inline void compare(Cpu *c, uint32_t reg, uint32_t v) {
  c->flag_c = reg >= v;
  zn<W>(c, reg - v);
}
template <bool W>
inline void op_cmp(Cpu *c, uint32_t v) {
  compare<W>(c, geta<W>(c), v);
}
template <bool W>
inline void op_bit(Cpu *c, uint32_t v) {
  c->flag_z = (geta<W>(c) & v) == 0;
  c->flag_n = (v >> (W ? 15 : 7)) & 1;
  c->flag_v = (v >> (W ? 14 : 6)) & 1;
}

template <bool W>
inline void op_adc(Cpu *c, uint32_t v) {
  const uint32_t top = W ? 0x8000 : 0x80;
  uint32_t a = geta<W>(c);
  uint32_t r;
  if (!c->flag_d) {
    r = a + v + c->flag_c;
    c->flag_v = (~(a ^ v) & (a ^ r) & top) != 0;
    c->flag_c = r > (W ? 0xFFFFu : 0xFFu);
  } else {
    r = (a & 0xF) + (v & 0xF) + c->flag_c;
    if (r > 0x9) r = ((r + 0x6) & 0xF) + 0x10;
    r += (a & 0xF0) + (v & 0xF0);
    if (W) {
      if (r > 0x9F) r = ((r + 0x60) & 0xFF) + 0x100;
      r += (a & 0xF00) + (v & 0xF00);
      if (r > 0x9FF) r = ((r + 0x600) & 0xFFF) + 0x1000;
      r += (a & 0xF000) + (v & 0xF000);
    }
    c->flag_v = (~(a ^ v) & (a ^ r) & top) != 0;
    if (W) {
      if (r > 0x9FFF) r += 0x6000;
      c->flag_c = r > 0xFFFF;
    } else {
      if (r > 0x9F) r += 0x60;
      c->flag_c = r > 0xFF;
    }
  }
  seta<W>(c, r);
  zn<W>(c, r);
}

template <bool W>
inline void op_sbc(Cpu *c, uint32_t v) {
  const uint32_t top = W ? 0x8000 : 0x80;
  uint32_t a = geta<W>(c);
  v ^= W ? 0xFFFF : 0xFF;
  uint32_t r;
  if (!c->flag_d) {
    r = a + v + c->flag_c;
    c->flag_v = (~(a ^ v) & (a ^ r) & top) != 0;
    c->flag_c = r > (W ? 0xFFFFu : 0xFFu);
  } else {
    // Each borrowing digit is corrected by subtracting 6; a negative
    // intermediate keeps only the digit's own bits.
    int32_t s = (int32_t)((a & 0xF) + (v & 0xF) + c->flag_c);
    if (s < 0x10) s = (s - 0x6) & ((s - 0x6) < 0 ? 0xF : 0x1F);
    s += (int32_t)((a & 0xF0) + (v & 0xF0));
    if (W) {
      if (s < 0x100) s = (s - 0x60) & ((s - 0x60) < 0 ? 0xFF : 0x1FF);
      s += (int32_t)((a & 0xF00) + (v & 0xF00));
      if (s < 0x1000) s = (s - 0x600) & ((s - 0x600) < 0 ? 0xFFF : 0x1FFF);
      s += (int32_t)((a & 0xF000) + (v & 0xF000));
    }
    c->flag_v = (~(a ^ v) & (a ^ (uint32_t)s) & top) != 0;
    if (W) {
      if (s < 0x10000) s -= 0x6000;
      c->flag_c = s > 0xFFFF;
    } else {
      if (s < 0x100) s -= 0x60;
      c->flag_c = s > 0xFF;
    }
    r = (uint32_t)s;
  }
  seta<W>(c, r);
  zn<W>(c, r);
}

enum Rmw { kAsl, kLsr, kRol, kRor, kInc, kDec, kTsb, kTrb };

template <bool W, int OP>
inline uint32_t rmw_apply(Cpu *c, uint32_t v) {
  const uint32_t mask = W ? 0xFFFF : 0xFF;
  const int topbit = W ? 15 : 7;
  uint32_t r;
  switch (OP) {
    case kAsl:
      c->flag_c = (v >> topbit) & 1;
      r = (v << 1) & mask;
      break;
    case kLsr:
      c->flag_c = v & 1;
      r = v >> 1;
      break;
    case kRol:
      r = ((v << 1) | c->flag_c) & mask;
      c->flag_c = (v >> topbit) & 1;
      break;
    case kRor:
      r = (v >> 1) | ((uint32_t)c->flag_c << topbit);
      c->flag_c = v & 1;
      break;
    case kInc:
      r = (v + 1) & mask;
      break;
    case kDec:
      r = (v - 1) & mask;
      break;
    case kTsb:
      c->flag_z = (geta<W>(c) & v) == 0;
      return v | geta<W>(c);
    default:  // kTrb
      c->flag_z = (geta<W>(c) & v) == 0;
      return v & ~geta<W>(c) & mask;
  }
  zn<W>(c, r);
  return r;
}

// Read-modify-write on memory: a 16-bit result is written high byte first.
template <int OP>
inline void rmw_mem(Cpu *c, Ea e) {
  if (c->flag_m) {
    uint32_t v = rd8(c, e.lo);
    wr8(c, e.lo, (uint8_t)rmw_apply<false, OP>(c, v));
  } else {
    c->cycles += 2;
    uint32_t v = rd16(c, e.lo, e.hi);
    wr16(c, e.lo, e.hi, (uint16_t)rmw_apply<true, OP>(c, v), true);
  }
}
template <int OP>
inline void rmw_acc(Cpu *c) {
  if (c->flag_m)
    seta<false>(c, rmw_apply<false, OP>(c, geta<false>(c)));
  else
    seta<true>(c, rmw_apply<true, OP>(c, geta<true>(c)));
}

// Index registers: X width.
template <bool W>
inline uint16_t index_value(uint32_t v) {
  return (uint16_t)(W ? v & 0xFFFF : v & 0xFF);
}
inline void set_index(Cpu *c, uint16_t *reg, uint32_t v) {
  if (c->flag_x) {
    *reg = (uint16_t)(v & 0xFF);
    zn<false>(c, v);
  } else {
    *reg = (uint16_t)v;
    zn<true>(c, v);
  }
}

inline void branch(Cpu *c, bool take) {
  int8_t off = (int8_t)fetch8(c);
  if (take) {
    c->cycles++;
    c->pc = (uint16_t)(c->pc + off);
  }
}

// Interrupt-style entry shared by NMI, IRQ, BRK and COP. Native mode pushes
// PB, PC and P (one cycle more); emulation mode pushes PC and P only, as the
// chip does, so that RTI (which pulls PB only in native mode) keeps the stack
// balanced.
inline void enter_vector(Cpu *c, uint16_t vector, uint8_t status) {
  if (!c->flag_e) {
    push8(c, c->pb);
    c->cycles++;
  }
  push16(c, c->pc);
  push8(c, status);
  c->flag_i = 1;
  c->flag_d = 0;
  c->pb = 0;
  c->pc = rd16(c, vector, (uint32_t)vector + 1);
}

}  // namespace

// Runs `body` with the compile-time width W: false (8 bits) while the
// flag is set, true (16 bits) while it is clear.
#define BY_WIDTH(flag, body)    \
  do {                          \
    if (flag) {                 \
      constexpr bool W = false; \
      body;                     \
    } else {                    \
      constexpr bool W = true;  \
      body;                     \
    }                           \
  } while (0)
#define MW(body) BY_WIDTH(c->flag_m, body)
#define XW(body) BY_WIDTH(c->flag_x, body)

// The accumulator group: the fifteen modes of one operation, at the opcode
// offsets the 65816 map gives every such family (STA has its own list, its
// immediate slot being BIT #).
#define ALU_READ(OPFN, base)                                            \
  case base + 0x01: MW(OPFN<W>(c, rdm<W>(c, ea_dpxind(c)))); break;     \
  case base + 0x03: MW(OPFN<W>(c, rdm<W>(c, ea_sr(c)))); break;         \
  case base + 0x05: MW(OPFN<W>(c, rdm<W>(c, ea_dp(c)))); break;         \
  case base + 0x07: MW(OPFN<W>(c, rdm<W>(c, ea_dplong(c)))); break;     \
  case base + 0x09: MW(OPFN<W>(c, rdm<W>(c, ea_imm<W>(c)))); break;     \
  case base + 0x0D: MW(OPFN<W>(c, rdm<W>(c, ea_abs(c)))); break;        \
  case base + 0x0F: MW(OPFN<W>(c, rdm<W>(c, ea_long(c)))); break;       \
  case base + 0x11: MW(OPFN<W>(c, rdm<W>(c, ea_dpindy(c, true)))); break; \
  case base + 0x12: MW(OPFN<W>(c, rdm<W>(c, ea_dpind(c)))); break;      \
  case base + 0x13: MW(OPFN<W>(c, rdm<W>(c, ea_sry(c)))); break;        \
  case base + 0x15: MW(OPFN<W>(c, rdm<W>(c, ea_dpx(c)))); break;        \
  case base + 0x17: MW(OPFN<W>(c, rdm<W>(c, ea_dplongy(c)))); break;    \
  case base + 0x19: MW(OPFN<W>(c, rdm<W>(c, ea_absy(c, true)))); break; \
  case base + 0x1D: MW(OPFN<W>(c, rdm<W>(c, ea_absx(c, true)))); break; \
  case base + 0x1F: MW(OPFN<W>(c, rdm<W>(c, ea_longx(c)))); break;

#define STA(op, EA) \
  case op: MW(wrm<W>(c, EA, geta<W>(c))); break;
#define RMW4(OP, dp_op, abs_op, dpx_op, absx_op)           \
  case dp_op: rmw_mem<OP>(c, ea_dp(c)); break;             \
  case abs_op: rmw_mem<OP>(c, ea_abs(c)); break;           \
  case dpx_op: rmw_mem<OP>(c, ea_dpx(c)); break;           \
  case absx_op: rmw_mem<OP>(c, ea_absx(c, false)); break;

void cpu_do_opcode(Cpu *c, uint8_t op) {
  switch (op) {
    ALU_READ(op_ora, 0x00)
    ALU_READ(op_and, 0x20)
    ALU_READ(op_eor, 0x40)
    ALU_READ(op_adc, 0x60)
    ALU_READ(op_lda, 0xA0)
    ALU_READ(op_cmp, 0xC0)
    ALU_READ(op_sbc, 0xE0)

    STA(0x81, ea_dpxind(c))
    STA(0x83, ea_sr(c))
    STA(0x85, ea_dp(c))
    STA(0x87, ea_dplong(c))
    STA(0x8D, ea_abs(c))
    STA(0x8F, ea_long(c))
    STA(0x91, ea_dpindy(c, false))
    STA(0x92, ea_dpind(c))
    STA(0x93, ea_sry(c))
    STA(0x95, ea_dpx(c))
    STA(0x97, ea_dplongy(c))
    STA(0x99, ea_absy(c, false))
    STA(0x9D, ea_absx(c, false))
    STA(0x9F, ea_longx(c))

    // STZ
    case 0x64: MW(wrm<W>(c, ea_dp(c), 0)); break;
    case 0x74: MW(wrm<W>(c, ea_dpx(c), 0)); break;
    case 0x9C: MW(wrm<W>(c, ea_abs(c), 0)); break;
    case 0x9E: MW(wrm<W>(c, ea_absx(c, false), 0)); break;

    // LDX, LDY
    case 0xA2: XW(set_index(c, &c->x, rdm<W>(c, ea_imm<W>(c)))); break;
    case 0xA6: XW(set_index(c, &c->x, rdm<W>(c, ea_dp(c)))); break;
    case 0xAE: XW(set_index(c, &c->x, rdm<W>(c, ea_abs(c)))); break;
    case 0xB6: XW(set_index(c, &c->x, rdm<W>(c, ea_dpy(c)))); break;
    case 0xBE: XW(set_index(c, &c->x, rdm<W>(c, ea_absy(c, true)))); break;
    case 0xA0: XW(set_index(c, &c->y, rdm<W>(c, ea_imm<W>(c)))); break;
    case 0xA4: XW(set_index(c, &c->y, rdm<W>(c, ea_dp(c)))); break;
    case 0xAC: XW(set_index(c, &c->y, rdm<W>(c, ea_abs(c)))); break;
    case 0xB4: XW(set_index(c, &c->y, rdm<W>(c, ea_dpx(c)))); break;
    case 0xBC: XW(set_index(c, &c->y, rdm<W>(c, ea_absx(c, true)))); break;

    // STX, STY
    case 0x86: XW(wrm<W>(c, ea_dp(c), c->x)); break;
    case 0x8E: XW(wrm<W>(c, ea_abs(c), c->x)); break;
    case 0x96: XW(wrm<W>(c, ea_dpy(c), c->x)); break;
    case 0x84: XW(wrm<W>(c, ea_dp(c), c->y)); break;
    case 0x8C: XW(wrm<W>(c, ea_abs(c), c->y)); break;
    case 0x94: XW(wrm<W>(c, ea_dpx(c), c->y)); break;

    // CPX, CPY
    case 0xE0: XW(compare<W>(c, c->x, rdm<W>(c, ea_imm<W>(c)))); break;
    case 0xE4: XW(compare<W>(c, c->x, rdm<W>(c, ea_dp(c)))); break;
    case 0xEC: XW(compare<W>(c, c->x, rdm<W>(c, ea_abs(c)))); break;
    case 0xC0: XW(compare<W>(c, c->y, rdm<W>(c, ea_imm<W>(c)))); break;
    case 0xC4: XW(compare<W>(c, c->y, rdm<W>(c, ea_dp(c)))); break;
    case 0xCC: XW(compare<W>(c, c->y, rdm<W>(c, ea_abs(c)))); break;

    // BIT
    case 0x24: MW(op_bit<W>(c, rdm<W>(c, ea_dp(c)))); break;
    case 0x2C: MW(op_bit<W>(c, rdm<W>(c, ea_abs(c)))); break;
    case 0x34: MW(op_bit<W>(c, rdm<W>(c, ea_dpx(c)))); break;
    case 0x3C: MW(op_bit<W>(c, rdm<W>(c, ea_absx(c, true)))); break;
    case 0x89: MW(c->flag_z = (geta<W>(c) & rdm<W>(c, ea_imm<W>(c))) == 0); break;

    // Read-modify-write on memory.
    RMW4(kAsl, 0x06, 0x0E, 0x16, 0x1E)
    RMW4(kRol, 0x26, 0x2E, 0x36, 0x3E)
    RMW4(kLsr, 0x46, 0x4E, 0x56, 0x5E)
    RMW4(kRor, 0x66, 0x6E, 0x76, 0x7E)
    RMW4(kDec, 0xC6, 0xCE, 0xD6, 0xDE)
    RMW4(kInc, 0xE6, 0xEE, 0xF6, 0xFE)
    case 0x04: rmw_mem<kTsb>(c, ea_dp(c)); break;
    case 0x0C: rmw_mem<kTsb>(c, ea_abs(c)); break;
    case 0x14: rmw_mem<kTrb>(c, ea_dp(c)); break;
    case 0x1C: rmw_mem<kTrb>(c, ea_abs(c)); break;

    // On the accumulator and the index registers.
    case 0x0A: rmw_acc<kAsl>(c); break;
    case 0x2A: rmw_acc<kRol>(c); break;
    case 0x4A: rmw_acc<kLsr>(c); break;
    case 0x6A: rmw_acc<kRor>(c); break;
    case 0x1A: rmw_acc<kInc>(c); break;
    case 0x3A: rmw_acc<kDec>(c); break;
    case 0xE8: set_index(c, &c->x, c->x + 1u); break;
    case 0xC8: set_index(c, &c->y, c->y + 1u); break;
    case 0xCA: set_index(c, &c->x, c->x - 1u); break;
    case 0x88: set_index(c, &c->y, c->y - 1u); break;

    // Transfers.
    case 0xAA: set_index(c, &c->x, c->a); break;
    case 0xA8: set_index(c, &c->y, c->a); break;
    case 0xBA: set_index(c, &c->x, c->sp); break;
    case 0x9B: set_index(c, &c->y, c->x); break;
    case 0xBB: set_index(c, &c->x, c->y); break;
    case 0x8A: MW(seta<W>(c, c->x); zn<W>(c, geta<W>(c))); break;
    case 0x98: MW(seta<W>(c, c->y); zn<W>(c, geta<W>(c))); break;
    case 0x5B: c->dp = c->a; zn<true>(c, c->dp); break;
    case 0x7B: c->a = c->dp; zn<true>(c, c->a); break;
    case 0x3B: c->a = c->sp; zn<true>(c, c->a); break;
    case 0x1B: c->sp = c->a; break;
    case 0x9A: c->sp = c->x; break;
    case 0xEB:
      c->a = (uint16_t)((c->a >> 8) | (c->a << 8));
      zn<false>(c, c->a);
      break;
    case 0xFB: {
      uint8_t t = c->flag_c;
      c->flag_c = c->flag_e;
      c->flag_e = t;
      cpu_set_p(c, cpu_get_p(c));
      break;
    }
    case 0xC2: { uint8_t m = fetch8(c); cpu_set_p(c, cpu_get_p(c) & ~m); break; }
    case 0xE2: { uint8_t m = fetch8(c); cpu_set_p(c, cpu_get_p(c) | m); break; }

    // Stack.
    case 0x08: push8(c, cpu_get_p(c)); break;
    case 0x28: cpu_set_p(c, pull8(c)); break;
    case 0x48:
      if (c->flag_m) {
        push8(c, (uint8_t)c->a);
      } else {
        c->cycles++;
        push16(c, c->a);
      }
      break;
    case 0x68:
      if (c->flag_m) {
        seta<false>(c, pull8(c));
        zn<false>(c, c->a);
      } else {
        c->cycles++;
        c->a = pull16(c);
        zn<true>(c, c->a);
      }
      break;
    case 0xDA:
    case 0x5A: {
      uint16_t v = op == 0xDA ? c->x : c->y;
      if (c->flag_x) {
        push8(c, (uint8_t)v);
      } else {
        c->cycles++;
        push16(c, v);
      }
      break;
    }
    case 0xFA:
    case 0x7A: {
      uint16_t *reg = op == 0xFA ? &c->x : &c->y;
      if (c->flag_x) {
        set_index(c, reg, pull8(c));
      } else {
        c->cycles++;
        set_index(c, reg, pull16(c));
      }
      break;
    }
    case 0x8B: push8(c, c->db); break;
    case 0xAB: c->db = pull8(c); zn<false>(c, c->db); break;
    case 0x4B: push8(c, c->pb); break;
    case 0x0B: push16(c, c->dp); break;
    case 0x2B: c->dp = pull16(c); zn<true>(c, c->dp); break;
    case 0xF4: {
      uint16_t v = fetch16(c);
      if (v == 0xC2AE) c->y = 0;
      push16(c, v);
      break;
    }
    case 0xD4: {
      Ea e = ea_dp(c);
      push16(c, rd16(c, e.lo, e.hi));
      break;
    }
    case 0x62: {
      uint16_t v = fetch16(c);
      push16(c, (uint16_t)(v + c->pc));
      break;
    }

    // Branches and jumps.
    case 0x10: branch(c, !c->flag_n); break;
    case 0x30: branch(c, c->flag_n); break;
    case 0x50: branch(c, !c->flag_v); break;
    case 0x70: branch(c, c->flag_v); break;
    case 0x90: branch(c, !c->flag_c); break;
    case 0xB0: branch(c, c->flag_c); break;
    case 0xD0: branch(c, !c->flag_z); break;
    case 0xF0: branch(c, c->flag_z); break;
    case 0x80: {
      int8_t off = (int8_t)fetch8(c);
      c->pc = (uint16_t)(c->pc + off);
      break;
    }
    case 0x82: {
      uint16_t off = fetch16(c);
      c->pc = (uint16_t)(c->pc + off);
      break;
    }
    case 0x4C: c->pc = fetch16(c); break;
    case 0x5C: {
      uint16_t lo = fetch16(c);
      c->pb = fetch8(c);
      c->pc = lo;
      break;
    }
    case 0x6C: {
      uint16_t p = fetch16(c);
      c->pc = bank0_pointer(c, p);
      break;
    }
    case 0x7C:
    case 0xFC: {
      uint16_t p = (uint16_t)(fetch16(c) + c->x);
      uint32_t bank = (uint32_t)c->pb << 16;
      uint16_t target = rd16(c, bank | p, bank | (uint16_t)(p + 1));
      if (op == 0xFC) push16(c, (uint16_t)(c->pc - 1));
      c->pc = target;
      break;
    }
    case 0xDC: {
      uint16_t p = fetch16(c);
      uint16_t lo = bank0_pointer(c, p);
      c->pb = rd8(c, (uint16_t)(p + 2));
      c->pc = lo;
      break;
    }
    case 0x20: {
      uint16_t target = fetch16(c);
      push16(c, (uint16_t)(c->pc - 1));
      c->pc = target;
      break;
    }
    case 0x22: {
      uint16_t target = fetch16(c);
      uint8_t bank = fetch8(c);
      push8(c, c->pb);
      push16(c, (uint16_t)(c->pc - 1));
      c->pc = target;
      c->pb = bank;
      break;
    }
    case 0x60: c->pc = (uint16_t)(pull16(c) + 1); break;
    case 0x6B:
      c->pc = (uint16_t)(pull16(c) + 1);
      c->pb = pull8(c);
      break;
    case 0x40:
      // The frame matches enter_vector: PB comes back only in native mode.
      cpu_set_p(c, pull8(c));
      c->pc = pull16(c);
      if (!c->flag_e) {
        c->pb = pull8(c);
        c->cycles++;
      }
      break;
    case 0x00:
      if (c->log_brk && g_cpu_brk_messages < 8) {
        g_cpu_brk_messages++;
        fprintf(stderr,
                "[brk] architectural BRK at $%02X:%04X (m=%d x=%d e=%d sp=$%04X) -- vectoring; a guest that "
                "reaches BRK is off the rails\n",
                c->pb, (uint16_t)(c->pc - 1), c->flag_m, c->flag_x, c->flag_e, c->sp);
      }
      fetch8(c);
      if (c->flag_e)
        enter_vector(c, 0xFFFE, cpu_get_p(c) | 0x10);
      else
        enter_vector(c, 0xFFE6, cpu_get_p(c));
      break;
    case 0x02:
      fetch8(c);
      enter_vector(c, 0xFFE4, cpu_get_p(c));
      break;

    // Block moves: one byte per step; the instruction re-runs until A wraps.
    case 0x44:
    case 0x54: {
      uint8_t dst = fetch8(c);
      uint8_t src = fetch8(c);
      c->db = dst;
      uint8_t v = rd8(c, ((uint32_t)src << 16) | c->x);
      wr8(c, ((uint32_t)dst << 16) | c->y, v);
      if (op == 0x54) {
        c->x++;
        c->y++;
      } else {
        c->x--;
        c->y--;
      }
      if (c->flag_x) {
        c->x &= 0xFF;
        c->y &= 0xFF;
      }
      if (c->a-- != 0) c->pc -= 3;
      break;
    }

    // Flags and the rest.
    case 0x18: c->flag_c = 0; break;
    case 0x38: c->flag_c = 1; break;
    case 0x58: c->flag_i = 0; break;
    case 0x78: c->flag_i = 1; break;
    case 0xB8: c->flag_v = 0; break;
    case 0xD8: c->flag_d = 0; break;
    case 0xF8: c->flag_d = 1; break;
    case 0x42: fetch8(c); break;
    case 0xEA: break;
    case 0xCB: c->waiting = 1; break;
    case 0xDB: c->stopped = 1; break;
  }
}

#undef MW
#undef XW
#undef BY_WIDTH
#undef ALU_READ
#undef STA
#undef RMW4

void cpu_do_interrupt(Cpu *c, bool is_irq) { enter_vector(c, is_irq ? 0xFFEE : 0xFFEA, cpu_get_p(c)); }

uint8_t cpu_get_p(const Cpu *c) {
  return (uint8_t)((c->flag_n << 7) | (c->flag_v << 6) | (c->flag_m << 5) | (c->flag_x << 4) | (c->flag_d << 3) |
                   (c->flag_i << 2) | (c->flag_z << 1) | c->flag_c);
}

void cpu_set_p(Cpu *c, uint8_t p) {
  c->flag_n = (p >> 7) & 1;
  c->flag_v = (p >> 6) & 1;
  c->flag_m = (p >> 5) & 1;
  c->flag_x = (p >> 4) & 1;
  c->flag_d = (p >> 3) & 1;
  c->flag_i = (p >> 2) & 1;
  c->flag_z = (p >> 1) & 1;
  c->flag_c = p & 1;
  if (c->flag_e) {
    c->flag_m = 1;
    c->flag_x = 1;
    c->sp = 0x0100 | (c->sp & 0xFF);
    c->x &= 0xFF;
    c->y &= 0xFF;
  } else if (p & 0x10) {
    c->x &= 0xFF;
    c->y &= 0xFF;
  }
}

void cpu_set_zn(Cpu *c, uint16_t value, bool is8) {
  if (is8)
    zn<false>(c, value);
  else
    zn<true>(c, value);
}

Cpu *cpu_init(void *bus, uint8_t (*read)(void *, uint32_t), void (*write)(void *, uint32_t, uint8_t)) {
  Cpu *c = (Cpu *)calloc(1, sizeof(Cpu));
  if (!c) return nullptr;
  c->bus = bus;
  c->read = read;
  c->write = write;
  c->log_brk = 1;
  return c;
}

void cpu_reset(Cpu *c) {
  c->a = c->x = c->y = 0;
  c->sp = 0x0100;
  c->dp = 0;
  c->pb = c->db = 0;
  c->flag_c = c->flag_z = c->flag_v = c->flag_n = c->flag_d = 0;
  c->flag_i = c->flag_x = c->flag_m = c->flag_e = 1;
  c->irq_request = c->nmi_request = c->waiting = c->stopped = 0;
  c->cycles = 0;
  uint8_t lo = rd8(c, 0x00FFFC);
  uint8_t hi = rd8(c, 0x00FFFD);
  c->pc = (uint16_t)(lo | (hi << 8));
}

unsigned runOpcode(Cpu *c) {
  c->cycles = 0;
  if (c->stopped) return 1;
  if (c->waiting) {
    if (!c->nmi_request && !c->irq_request) return 1;
    // Any request wakes the core, even an IRQ masked by I; that one then
    // lets the next instruction run instead of being taken.
    c->waiting = 0;
  }
  if (c->nmi_request) {
    c->nmi_request = 0;
    c->cycles = 7;
    cpu_do_interrupt(c, false);
    return c->cycles;
  }
  if (!c->flag_i && c->irq_request) {
    c->irq_request = 0;
    c->cycles = 7;
    cpu_do_interrupt(c, true);
    return c->cycles;
  }
  uint32_t addr = ((uint32_t)c->pb << 16) | c->pc;
  uint8_t op = rd8(c, addr);
  c->pc++;
  cpu_last_opcode_addr = addr;
  c->cycles = cpu_base_cycles[op];
  cpu_do_opcode(c, op);
  g_cpu_insns++;
  g_cpu_cycles += c->cycles;
  return c->cycles;
}

unsigned cpu_run_fetched(Cpu *c, uint8_t op) {
  cpu_last_opcode_addr = ((uint32_t)c->pb << 16) | c->pc;
  c->pc++;
  c->cycles = cpu_base_cycles[op];
  cpu_do_opcode(c, op);
  g_cpu_insns++;
  g_cpu_cycles += c->cycles;
  return c->cycles;
}

static void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

void cpu_serialize(Cpu *c, StateStream *s) {
  uint8_t b[kCpuStateSize];
  put16(b + 0, c->a);
  put16(b + 2, c->x);
  put16(b + 4, c->y);
  put16(b + 6, c->sp);
  put16(b + 8, c->pc);
  put16(b + 10, c->dp);
  b[12] = c->pb;
  b[13] = c->db;
  uint8_t *bytes[] = {&c->flag_c, &c->flag_z, &c->flag_v, &c->flag_n, &c->flag_i, &c->flag_d, &c->flag_x,
                      &c->flag_m, &c->flag_e, &c->irq_request, &c->nmi_request, &c->waiting, &c->stopped,
                      &c->log_brk};
  for (unsigned i = 0; i < 14; i++) b[14 + i] = *bytes[i];
  state_transfer(s, b, sizeof b);
  if (!s->loading) return;
  c->a = get16(b + 0);
  c->x = get16(b + 2);
  c->y = get16(b + 4);
  c->sp = get16(b + 6);
  c->pc = get16(b + 8);
  c->dp = get16(b + 10);
  c->pb = b[12];
  c->db = b[13];
  for (unsigned i = 0; i < 14; i++) *bytes[i] = b[14 + i];
}

void cpu_set_log_brk(Cpu *c, uint8_t on) {
  if (c) c->log_brk = on;
}

uint64_t cpu_interp_insns() { return g_cpu_insns; }
uint64_t cpu_interp_cycles() { return g_cpu_cycles; }

void cpu_interp_restore_totals(uint64_t insns, uint64_t cycles) {
  g_cpu_insns = insns;
  g_cpu_cycles = cycles;
}

#ifdef _WIN32
static bool query_counter(uint64_t *out) {
  LARGE_INTEGER v;
  if (!QueryPerformanceCounter(&v)) return false;
  *out = (uint64_t)v.QuadPart;
  return true;
}
static double query_frequency() {
  LARGE_INTEGER f;
  if (!QueryPerformanceFrequency(&f) || f.QuadPart <= 0) return 0.0;
  return (double)f.QuadPart;
}
#else
static bool query_counter(uint64_t *out) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  *out = (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
  return true;
}
static double query_frequency() { return 1e9; }
#endif

uint64_t cpu_now_ns() {
  static double factor = -1.0;
  if (factor < 0.0) {
    double f = query_frequency();
    factor = f > 0.0 ? 1e9 / f : 0.0;
  }
  uint64_t v;
  if (factor == 0.0 || !query_counter(&v)) return 0;
  return (uint64_t)((double)v * factor);
}
