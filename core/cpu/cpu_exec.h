// The 65816 executor as a template over its bus, for owners that want the
// accesses inlined into the opcode bodies instead of made through the
// callbacks of the Cpu record.
//
// A bus policy is a type with these static members (c is the core's record;
// addresses are 24-bit, bank in bits 16-23):
//   uint8_t read8(Cpu *c, uint32_t addr);
//   void write8(Cpu *c, uint32_t addr, uint8_t value);
//   // A 16-bit data read: low byte from `lo`, high byte from `hi`.
//   uint16_t read16(Cpu *c, uint32_t lo, uint32_t hi);
//   // A 16-bit data write: low then high (high_first false, stores), or
//   // high then low (high_first true, read-modify-write results).
//   void write16(Cpu *c, uint32_t lo, uint32_t hi, uint16_t value, bool high_first);
//   // Two instruction-stream bytes, `lo` then `hi`, as two byte reads. With
//   // kFetchPairs false the core makes them as two fetch8 calls with the
//   // program counter stepped between them instead.
//   static constexpr bool kFetchPairs;
//   uint16_t fetch16(Cpu *c, uint32_t lo, uint32_t hi);
//   // An instruction-stream byte (opcode, operand, 8-bit immediate) and a
//   // 16-bit immediate, with the effects of read8 and read16 at the same
//   // addresses: a bus may look for them in the code's own memory first.
//   uint8_t fetch8(Cpu *c, uint32_t addr);
//   uint16_t imm16(Cpu *c, uint32_t lo, uint32_t hi);
//
// cpu.cpp instantiates it over the record's callbacks (runOpcode,
// cpu_do_opcode, cpu_run_fetched); an owner with a bus of its own
// instantiates it over that bus, as one body of every opcode or as a table
// of one small function per opcode (run_op, op_table), which builds in a
// fraction of the time and splits over units. Every instance executes the same
// instructions with the same cycles, and shares the process-wide totals and
// cpu_last_opcode_addr. Where the executor deliberately differs from the
// chip is listed at the top of cpu.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <utility>

#include "core/cpu/cpu.h"

// The process-wide executed-opcode and executed-cycle totals
// (cpu_interp_insns, cpu_interp_cycles).
extern uint64_t cpu_insn_total;
extern uint64_t cpu_cycle_total;
// The "[brk]" line of a BRK about to execute, when the record asks for it
// and the process has printed fewer than 8.
void cpu_brk_message(const Cpu *c);

namespace cpu_exec {

// Low and high address of a (possibly 16-bit) operand.
struct Ea {
  uint32_t lo, hi;
};
// The operand of an immediate mode: in the instruction stream.
struct ImmEa : Ea {};

inline uint32_t same_bank_next(uint32_t a) { return (a & 0xFF0000) | ((a + 1) & 0xFFFF); }
inline uint32_t carry_next(uint32_t a) { return (a + 1) & 0xFFFFFF; }
inline Ea dp_ea(uint32_t l) { return {l, (l + 1) & 0xFFFF}; }
inline Ea data_ea(uint32_t l) { return {l, carry_next(l)}; }

inline uint8_t get_p(const Cpu *c) {
  return (uint8_t)((c->flag_n << 7) | (c->flag_v << 6) | (c->flag_m << 5) | (c->flag_x << 4) | (c->flag_d << 3) |
                   (c->flag_i << 2) | (c->flag_z << 1) | c->flag_c);
}

inline void set_p(Cpu *c, uint8_t p) {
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

template <int OP>
inline void rmw_acc(Cpu *c) {
  if (c->flag_m)
    seta<false>(c, rmw_apply<false, OP>(c, geta<false>(c)));
  else
    seta<true>(c, rmw_apply<true, OP>(c, geta<true>(c)));
}

// Index registers: X width.
inline void set_index(Cpu *c, uint16_t *reg, uint32_t v) {
  if (c->flag_x) {
    *reg = (uint16_t)(v & 0xFF);
    zn<false>(c, v);
  } else {
    *reg = (uint16_t)v;
    zn<true>(c, v);
  }
}

}  // namespace cpu_exec

// Runs `body` with the compile-time width W: false (8 bits) while the
// flag is set, true (16 bits) while it is clear.
#define CPU_EXEC_BY_WIDTH(flag, body) \
  do {                                \
    if (flag) {                       \
      constexpr bool W = false;       \
      body;                           \
    } else {                          \
      constexpr bool W = true;        \
      body;                           \
    }                                 \
  } while (0)
#define CPU_EXEC_MW(body) CPU_EXEC_BY_WIDTH(c->flag_m, body)
#define CPU_EXEC_XW(body) CPU_EXEC_BY_WIDTH(c->flag_x, body)

// The accumulator group: the fifteen modes of one operation, at the opcode
// offsets the 65816 map gives every such family (STA has its own list, its
// immediate slot being BIT #).
#define CPU_EXEC_ALU_READ(OPFN, base)                                                       \
  CPU_EXEC_CASE(base + 0x01) CPU_EXEC_MW(OPFN<W>(c, rdm<W>(c, ea_dpxind(c)))); break;       \
  CPU_EXEC_CASE(base + 0x03) CPU_EXEC_MW(OPFN<W>(c, rdm<W>(c, ea_sr(c)))); break;           \
  CPU_EXEC_CASE(base + 0x05) CPU_EXEC_MW(OPFN<W>(c, rdm<W>(c, ea_dp(c)))); break;           \
  CPU_EXEC_CASE(base + 0x07) CPU_EXEC_MW(OPFN<W>(c, rdm<W>(c, ea_dplong(c)))); break;       \
  CPU_EXEC_CASE(base + 0x09) CPU_EXEC_MW(OPFN<W>(c, rdm<W>(c, ea_imm<W>(c)))); break;       \
  CPU_EXEC_CASE(base + 0x0D) CPU_EXEC_MW(OPFN<W>(c, rdm<W>(c, ea_abs(c)))); break;          \
  CPU_EXEC_CASE(base + 0x0F) CPU_EXEC_MW(OPFN<W>(c, rdm<W>(c, ea_long(c)))); break;         \
  CPU_EXEC_CASE(base + 0x11) CPU_EXEC_MW(OPFN<W>(c, rdm<W>(c, ea_dpindy(c, true)))); break; \
  CPU_EXEC_CASE(base + 0x12) CPU_EXEC_MW(OPFN<W>(c, rdm<W>(c, ea_dpind(c)))); break;        \
  CPU_EXEC_CASE(base + 0x13) CPU_EXEC_MW(OPFN<W>(c, rdm<W>(c, ea_sry(c)))); break;          \
  CPU_EXEC_CASE(base + 0x15) CPU_EXEC_MW(OPFN<W>(c, rdm<W>(c, ea_dpx(c)))); break;          \
  CPU_EXEC_CASE(base + 0x17) CPU_EXEC_MW(OPFN<W>(c, rdm<W>(c, ea_dplongy(c)))); break;      \
  CPU_EXEC_CASE(base + 0x19) CPU_EXEC_MW(OPFN<W>(c, rdm<W>(c, ea_absy(c, true)))); break;   \
  CPU_EXEC_CASE(base + 0x1D) CPU_EXEC_MW(OPFN<W>(c, rdm<W>(c, ea_absx(c, true)))); break;   \
  CPU_EXEC_CASE(base + 0x1F) CPU_EXEC_MW(OPFN<W>(c, rdm<W>(c, ea_longx(c)))); break;

#define CPU_EXEC_STA(op, EA) \
  CPU_EXEC_CASE(op) CPU_EXEC_MW(wrm<W>(c, EA, geta<W>(c))); break;
#define CPU_EXEC_RMW4(OP, dp_op, abs_op, dpx_op, absx_op) \
  CPU_EXEC_CASE(dp_op) rmw_mem<OP>(c, ea_dp(c)); break;   \
  CPU_EXEC_CASE(abs_op) rmw_mem<OP>(c, ea_abs(c)); break; \
  CPU_EXEC_CASE(dpx_op) rmw_mem<OP>(c, ea_dpx(c)); break; \
  CPU_EXEC_CASE(absx_op) rmw_mem<OP>(c, ea_absx(c, false)); break;

// The helpers go into the opcode bodies whole, so that one frame serves
// every access of an instruction.
#define CPU_EXEC_INLINE [[gnu::always_inline]] inline

template <class Bus>
struct CpuExec {
  using Ea = cpu_exec::Ea;

  CPU_EXEC_INLINE static uint8_t rd8(Cpu *c, uint32_t a) { return Bus::read8(c, a); }
  CPU_EXEC_INLINE static void wr8(Cpu *c, uint32_t a, uint8_t v) { Bus::write8(c, a, v); }
  CPU_EXEC_INLINE static uint16_t rd16(Cpu *c, uint32_t lo, uint32_t hi) { return Bus::read16(c, lo, hi); }
  CPU_EXEC_INLINE static void wr16(Cpu *c, uint32_t lo, uint32_t hi, uint16_t v, bool high_first) {
    Bus::write16(c, lo, hi, v, high_first);
  }

  CPU_EXEC_INLINE static uint8_t fetch8(Cpu *c) {
    uint8_t v = Bus::fetch8(c, ((uint32_t)c->pb << 16) | c->pc);
    c->pc++;
    return v;
  }
  CPU_EXEC_INLINE static uint16_t fetch16(Cpu *c) {
    if constexpr (Bus::kFetchPairs) {
      uint32_t l = ((uint32_t)c->pb << 16) | c->pc;
      c->pc += 2;
      return Bus::fetch16(c, l, cpu_exec::same_bank_next(l));
    } else {
      uint8_t l = fetch8(c);
      return (uint16_t)(l | (fetch8(c) << 8));
    }
  }

  CPU_EXEC_INLINE static void push8(Cpu *c, uint8_t v) {
    wr8(c, c->sp, v);
    c->sp--;
    if (c->flag_e) c->sp = 0x0100 | (c->sp & 0xFF);
  }
  CPU_EXEC_INLINE static uint8_t pull8(Cpu *c) {
    c->sp++;
    if (c->flag_e) c->sp = 0x0100 | (c->sp & 0xFF);
    return rd8(c, c->sp);
  }
  CPU_EXEC_INLINE static void push16(Cpu *c, uint16_t v) {
    push8(c, (uint8_t)(v >> 8));
    push8(c, (uint8_t)v);
  }
  CPU_EXEC_INLINE static uint16_t pull16(Cpu *c) {
    uint8_t l = pull8(c);
    return (uint16_t)(l | (pull8(c) << 8));
  }

  // ---- addressing modes ----

  CPU_EXEC_INLINE static void dp_penalty(Cpu *c) {
    if (c->dp & 0xFF) c->cycles++;
  }
  template <bool W>
  CPU_EXEC_INLINE static cpu_exec::ImmEa ea_imm(Cpu *c) {
    uint32_t l = ((uint32_t)c->pb << 16) | c->pc;
    c->pc += W ? 2 : 1;
    return {{l, cpu_exec::same_bank_next(l)}};
  }
  CPU_EXEC_INLINE static Ea ea_dp(Cpu *c) {
    uint32_t l = (c->dp + fetch8(c)) & 0xFFFF;
    dp_penalty(c);
    return cpu_exec::dp_ea(l);
  }
  CPU_EXEC_INLINE static Ea ea_dpx(Cpu *c) {
    uint32_t l = (c->dp + fetch8(c) + c->x) & 0xFFFF;
    dp_penalty(c);
    return cpu_exec::dp_ea(l);
  }
  CPU_EXEC_INLINE static Ea ea_dpy(Cpu *c) {
    uint32_t l = (c->dp + fetch8(c) + c->y) & 0xFFFF;
    dp_penalty(c);
    return cpu_exec::dp_ea(l);
  }
  CPU_EXEC_INLINE static uint16_t bank0_pointer(Cpu *c, uint32_t p) { return rd16(c, p, (p + 1) & 0xFFFF); }

  CPU_EXEC_INLINE static Ea ea_dpind(Cpu *c) {
    uint32_t p = (c->dp + fetch8(c)) & 0xFFFF;
    dp_penalty(c);
    return cpu_exec::data_ea(((uint32_t)c->db << 16) + bank0_pointer(c, p));
  }
  CPU_EXEC_INLINE static Ea ea_dpxind(Cpu *c) {
    uint32_t p = (c->dp + fetch8(c) + c->x) & 0xFFFF;
    dp_penalty(c);
    return cpu_exec::data_ea(((uint32_t)c->db << 16) + bank0_pointer(c, p));
  }
  CPU_EXEC_INLINE static Ea ea_dpindy(Cpu *c, bool is_read) {
    uint32_t p = (c->dp + fetch8(c)) & 0xFFFF;
    dp_penalty(c);
    uint32_t ptr = bank0_pointer(c, p);
    if (is_read && (!c->flag_x || (ptr >> 8) != ((ptr + c->y) >> 8))) c->cycles++;
    return cpu_exec::data_ea((((uint32_t)c->db << 16) + ptr + c->y) & 0xFFFFFF);
  }
  CPU_EXEC_INLINE static uint32_t long_pointer(Cpu *c, uint32_t p) {
    uint32_t lo = bank0_pointer(c, p);
    return lo | ((uint32_t)rd8(c, (p + 2) & 0xFFFF) << 16);
  }
  CPU_EXEC_INLINE static Ea ea_dplong(Cpu *c) {
    uint32_t p = (c->dp + fetch8(c)) & 0xFFFF;
    dp_penalty(c);
    return cpu_exec::data_ea(long_pointer(c, p));
  }
  CPU_EXEC_INLINE static Ea ea_dplongy(Cpu *c) {
    uint32_t p = (c->dp + fetch8(c)) & 0xFFFF;
    dp_penalty(c);
    return cpu_exec::data_ea((long_pointer(c, p) + c->y) & 0xFFFFFF);
  }
  CPU_EXEC_INLINE static Ea ea_sr(Cpu *c) { return cpu_exec::dp_ea((c->sp + fetch8(c)) & 0xFFFF); }
  CPU_EXEC_INLINE static Ea ea_sry(Cpu *c) {
    uint32_t p = (c->sp + fetch8(c)) & 0xFFFF;
    uint32_t ptr = bank0_pointer(c, p);
    return cpu_exec::data_ea((((uint32_t)c->db << 16) + ptr + c->y) & 0xFFFFFF);
  }
  CPU_EXEC_INLINE static Ea ea_abs(Cpu *c) { return cpu_exec::data_ea(((uint32_t)c->db << 16) | fetch16(c)); }
  CPU_EXEC_INLINE static Ea ea_absi(Cpu *c, uint16_t index, bool is_read) {
    uint32_t op = fetch16(c);
    if (is_read && (!c->flag_x || (op & 0xFF) + index > 255)) c->cycles++;
    return cpu_exec::data_ea(((((uint32_t)c->db << 16) | op) + index) & 0xFFFFFF);
  }
  CPU_EXEC_INLINE static Ea ea_absx(Cpu *c, bool is_read) { return ea_absi(c, c->x, is_read); }
  CPU_EXEC_INLINE static Ea ea_absy(Cpu *c, bool is_read) { return ea_absi(c, c->y, is_read); }
  CPU_EXEC_INLINE static Ea ea_long(Cpu *c) {
    uint32_t lo = fetch16(c);
    return cpu_exec::data_ea(lo | ((uint32_t)fetch8(c) << 16));
  }
  CPU_EXEC_INLINE static Ea ea_longx(Cpu *c) {
    uint32_t lo = fetch16(c);
    return cpu_exec::data_ea(((lo | ((uint32_t)fetch8(c) << 16)) + c->x) & 0xFFFFFF);
  }

  // W-bit data read or store; a 16-bit one costs a cycle more.
  template <bool W>
  CPU_EXEC_INLINE static uint32_t rdm(Cpu *c, Ea e) {
    if (W) {
      c->cycles++;
      return rd16(c, e.lo, e.hi);
    }
    return rd8(c, e.lo);
  }
  template <bool W>
  CPU_EXEC_INLINE static uint32_t rdm(Cpu *c, cpu_exec::ImmEa e) {
    if (W) {
      c->cycles++;
      return Bus::imm16(c, e.lo, e.hi);
    }
    return Bus::fetch8(c, e.lo);
  }
  template <bool W>
  CPU_EXEC_INLINE static void wrm(Cpu *c, Ea e, uint32_t v) {
    if (W) {
      c->cycles++;
      wr16(c, e.lo, e.hi, (uint16_t)v, false);
    } else {
      wr8(c, e.lo, (uint8_t)v);
    }
  }

  // Read-modify-write on memory: a 16-bit result is written high byte first.
  template <int OP>
  CPU_EXEC_INLINE static void rmw_mem(Cpu *c, Ea e) {
    if (c->flag_m) {
      uint32_t v = rd8(c, e.lo);
      wr8(c, e.lo, (uint8_t)cpu_exec::rmw_apply<false, OP>(c, v));
    } else {
      c->cycles += 2;
      uint32_t v = rd16(c, e.lo, e.hi);
      wr16(c, e.lo, e.hi, (uint16_t)cpu_exec::rmw_apply<true, OP>(c, v), true);
    }
  }

  // (The program counter is worked out in a local: the fetch's bus effects
  // cannot move it.)
  CPU_EXEC_INLINE static void branch(Cpu *c, bool take) {
    uint16_t pc = c->pc;
    int8_t off = (int8_t)Bus::fetch8(c, ((uint32_t)c->pb << 16) | pc);
    pc++;
    if (take) {
      c->cycles++;
      pc = (uint16_t)(pc + off);
    }
    c->pc = pc;
  }

  // Interrupt-style entry shared by NMI, IRQ, BRK and COP. Native mode pushes
  // PB, PC and P (one cycle more); emulation mode pushes PC and P only, as the
  // chip does, so that RTI (which pulls PB only in native mode) keeps the stack
  // balanced.
  CPU_EXEC_INLINE static void enter_vector(Cpu *c, uint16_t vector, uint8_t status) {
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

  CPU_EXEC_INLINE static void do_interrupt(Cpu *c, bool is_irq) {
    enter_vector(c, is_irq ? 0xFFEE : 0xFFEA, cpu_exec::get_p(c));
  }

  // Executes one opcode whose byte was already fetched (pc points behind it):
  // exec_opcode is the body itself, for a caller that wants it in its own
  // frame; do_opcode is one shared copy of it. exec_opcode_only<kOnly> makes
  // the body of opcode kOnly alone (every other opcode does nothing), or of
  // every opcode with kOnly -1.
  template <int kOnly>
  CPU_EXEC_INLINE static void exec_opcode_only(Cpu *c, uint8_t op);
  CPU_EXEC_INLINE static void exec_opcode(Cpu *c, uint8_t op) { exec_opcode_only<-1>(c, op); }
  [[gnu::noinline]] static void do_opcode(Cpu *c, uint8_t op) { exec_opcode(c, op); }

  // The instruction step after the opcode fetch: the opcode at PB:PC, read
  // by the caller, with pc still pointing at it. kOwnCopy puts the opcode
  // body into the caller instead of calling do_opcode.
  template <bool kOwnCopy = false>
  CPU_EXEC_INLINE static unsigned run_fetched(Cpu *c, uint8_t op) {
    return run_fetched_at<kOwnCopy>(c, op, ((uint32_t)c->pb << 16) | c->pc);
  }
  // run_fetched for a caller that has PB:PC at hand (`pc24`, the address of
  // the opcode byte) and spares the body working it out again.
  template <bool kOwnCopy = false>
  CPU_EXEC_INLINE static unsigned run_fetched_at(Cpu *c, uint8_t op, uint32_t pc24) {
    cpu_last_opcode_addr = pc24;
    c->pc = (uint16_t)(pc24 + 1);
    c->cycles = cpu_base_cycles[op];
    if (kOwnCopy)
      exec_opcode(c, op);
    else
      do_opcode(c, op);
    cpu_insn_total++;
    cpu_cycle_total += c->cycles;
    return c->cycles;
  }

  // run_fetched_at for the one opcode kOp, as a function of its own: an
  // owner that dispatches through a table of these (op_table) gets a small
  // function per opcode instead of one body of all 256, which builds in a
  // fraction of the time and can be split over several units.
  template <int kOp>
  [[gnu::noinline]] static unsigned run_op(Cpu *c, uint32_t pc24) {
    cpu_last_opcode_addr = pc24;
    c->pc = (uint16_t)(pc24 + 1);
    c->cycles = cpu_base_cycles[kOp];
    exec_opcode_only<kOp>(c, (uint8_t)kOp);
    cpu_insn_total++;
    cpu_cycle_total += c->cycles;
    return c->cycles;
  }
  using RunOp = unsigned (*)(Cpu *c, uint32_t pc24);
  // The run_op of opcodes kBase .. kBase + sizeof...(I) - 1, in order.
  template <int kBase, int... I>
  static constexpr std::array<RunOp, sizeof...(I)> op_table(std::integer_sequence<int, I...>) {
    return {&run_op<kBase + I>...};
  }

  // The start of a step: the halt states and the interrupt intake. True when
  // they make the whole step (its cycles in *cycles); false when one
  // instruction is to run, from PB:PC.
  CPU_EXEC_INLINE static bool step_intake(Cpu *c, unsigned *cycles) {
    c->cycles = 0;
    *cycles = 1;
    if (c->stopped) return true;
    if (c->waiting) {
      if (!c->nmi_request && !c->irq_request) return true;
      // Any request wakes the core, even an IRQ masked by I; that one then
      // lets the next instruction run instead of being taken.
      c->waiting = 0;
    }
    if (c->nmi_request) {
      c->nmi_request = 0;
      c->cycles = 7;
      do_interrupt(c, false);
      *cycles = c->cycles;
      return true;
    }
    if (!c->flag_i && c->irq_request) {
      c->irq_request = 0;
      c->cycles = 7;
      do_interrupt(c, true);
      *cycles = c->cycles;
      return true;
    }
    return false;
  }

  // One step: halt states, interrupt intake, then one instruction.
  CPU_EXEC_INLINE static unsigned step(Cpu *c) {
    unsigned cycles;
    if (step_intake(c, &cycles)) return cycles;
    uint8_t op = Bus::fetch8(c, ((uint32_t)c->pb << 16) | c->pc);
    return run_fetched(c, op);
  }
};

// A case of the opcode switch: an empty one when the switch makes one other
// opcode alone. (The body after the macro's `else` shares its line with the
// case's `break`, which the indentation check takes for a misleading guard.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmisleading-indentation"
#define CPU_EXEC_CASE(n) \
  case n:                \
    if constexpr (kOnly >= 0 && kOnly != (n)) break; else
#define CPU_EXEC_CASE2(a, b) \
  case a:                    \
  case b:                    \
    if constexpr (kOnly >= 0 && kOnly != (a) && kOnly != (b)) break; else

template <class Bus>
template <int kOnly>
void CpuExec<Bus>::exec_opcode_only(Cpu *c, uint8_t op) {
  using namespace cpu_exec;
  switch (op) {
    CPU_EXEC_ALU_READ(op_ora, 0x00)
    CPU_EXEC_ALU_READ(op_and, 0x20)
    CPU_EXEC_ALU_READ(op_eor, 0x40)
    CPU_EXEC_ALU_READ(op_adc, 0x60)
    CPU_EXEC_ALU_READ(op_lda, 0xA0)
    CPU_EXEC_ALU_READ(op_cmp, 0xC0)
    CPU_EXEC_ALU_READ(op_sbc, 0xE0)

    CPU_EXEC_STA(0x81, ea_dpxind(c))
    CPU_EXEC_STA(0x83, ea_sr(c))
    CPU_EXEC_STA(0x85, ea_dp(c))
    CPU_EXEC_STA(0x87, ea_dplong(c))
    CPU_EXEC_STA(0x8D, ea_abs(c))
    CPU_EXEC_STA(0x8F, ea_long(c))
    CPU_EXEC_STA(0x91, ea_dpindy(c, false))
    CPU_EXEC_STA(0x92, ea_dpind(c))
    CPU_EXEC_STA(0x93, ea_sry(c))
    CPU_EXEC_STA(0x95, ea_dpx(c))
    CPU_EXEC_STA(0x97, ea_dplongy(c))
    CPU_EXEC_STA(0x99, ea_absy(c, false))
    CPU_EXEC_STA(0x9D, ea_absx(c, false))
    CPU_EXEC_STA(0x9F, ea_longx(c))

    // STZ
    CPU_EXEC_CASE(0x64) CPU_EXEC_MW(wrm<W>(c, ea_dp(c), 0)); break;
    CPU_EXEC_CASE(0x74) CPU_EXEC_MW(wrm<W>(c, ea_dpx(c), 0)); break;
    CPU_EXEC_CASE(0x9C) CPU_EXEC_MW(wrm<W>(c, ea_abs(c), 0)); break;
    CPU_EXEC_CASE(0x9E) CPU_EXEC_MW(wrm<W>(c, ea_absx(c, false), 0)); break;

    // LDX, LDY
    CPU_EXEC_CASE(0xA2) CPU_EXEC_XW(set_index(c, &c->x, rdm<W>(c, ea_imm<W>(c)))); break;
    CPU_EXEC_CASE(0xA6) CPU_EXEC_XW(set_index(c, &c->x, rdm<W>(c, ea_dp(c)))); break;
    CPU_EXEC_CASE(0xAE) CPU_EXEC_XW(set_index(c, &c->x, rdm<W>(c, ea_abs(c)))); break;
    CPU_EXEC_CASE(0xB6) CPU_EXEC_XW(set_index(c, &c->x, rdm<W>(c, ea_dpy(c)))); break;
    CPU_EXEC_CASE(0xBE) CPU_EXEC_XW(set_index(c, &c->x, rdm<W>(c, ea_absy(c, true)))); break;
    CPU_EXEC_CASE(0xA0) CPU_EXEC_XW(set_index(c, &c->y, rdm<W>(c, ea_imm<W>(c)))); break;
    CPU_EXEC_CASE(0xA4) CPU_EXEC_XW(set_index(c, &c->y, rdm<W>(c, ea_dp(c)))); break;
    CPU_EXEC_CASE(0xAC) CPU_EXEC_XW(set_index(c, &c->y, rdm<W>(c, ea_abs(c)))); break;
    CPU_EXEC_CASE(0xB4) CPU_EXEC_XW(set_index(c, &c->y, rdm<W>(c, ea_dpx(c)))); break;
    CPU_EXEC_CASE(0xBC) CPU_EXEC_XW(set_index(c, &c->y, rdm<W>(c, ea_absx(c, true)))); break;

    // STX, STY
    CPU_EXEC_CASE(0x86) CPU_EXEC_XW(wrm<W>(c, ea_dp(c), c->x)); break;
    CPU_EXEC_CASE(0x8E) CPU_EXEC_XW(wrm<W>(c, ea_abs(c), c->x)); break;
    CPU_EXEC_CASE(0x96) CPU_EXEC_XW(wrm<W>(c, ea_dpy(c), c->x)); break;
    CPU_EXEC_CASE(0x84) CPU_EXEC_XW(wrm<W>(c, ea_dp(c), c->y)); break;
    CPU_EXEC_CASE(0x8C) CPU_EXEC_XW(wrm<W>(c, ea_abs(c), c->y)); break;
    CPU_EXEC_CASE(0x94) CPU_EXEC_XW(wrm<W>(c, ea_dpx(c), c->y)); break;

    // CPX, CPY
    CPU_EXEC_CASE(0xE0) CPU_EXEC_XW(compare<W>(c, c->x, rdm<W>(c, ea_imm<W>(c)))); break;
    CPU_EXEC_CASE(0xE4) CPU_EXEC_XW(compare<W>(c, c->x, rdm<W>(c, ea_dp(c)))); break;
    CPU_EXEC_CASE(0xEC) CPU_EXEC_XW(compare<W>(c, c->x, rdm<W>(c, ea_abs(c)))); break;
    CPU_EXEC_CASE(0xC0) CPU_EXEC_XW(compare<W>(c, c->y, rdm<W>(c, ea_imm<W>(c)))); break;
    CPU_EXEC_CASE(0xC4) CPU_EXEC_XW(compare<W>(c, c->y, rdm<W>(c, ea_dp(c)))); break;
    CPU_EXEC_CASE(0xCC) CPU_EXEC_XW(compare<W>(c, c->y, rdm<W>(c, ea_abs(c)))); break;

    // BIT
    CPU_EXEC_CASE(0x24) CPU_EXEC_MW(op_bit<W>(c, rdm<W>(c, ea_dp(c)))); break;
    CPU_EXEC_CASE(0x2C) CPU_EXEC_MW(op_bit<W>(c, rdm<W>(c, ea_abs(c)))); break;
    CPU_EXEC_CASE(0x34) CPU_EXEC_MW(op_bit<W>(c, rdm<W>(c, ea_dpx(c)))); break;
    CPU_EXEC_CASE(0x3C) CPU_EXEC_MW(op_bit<W>(c, rdm<W>(c, ea_absx(c, true)))); break;
    CPU_EXEC_CASE(0x89) CPU_EXEC_MW(c->flag_z = (geta<W>(c) & rdm<W>(c, ea_imm<W>(c))) == 0); break;

    // Read-modify-write on memory.
    CPU_EXEC_RMW4(kAsl, 0x06, 0x0E, 0x16, 0x1E)
    CPU_EXEC_RMW4(kRol, 0x26, 0x2E, 0x36, 0x3E)
    CPU_EXEC_RMW4(kLsr, 0x46, 0x4E, 0x56, 0x5E)
    CPU_EXEC_RMW4(kRor, 0x66, 0x6E, 0x76, 0x7E)
    CPU_EXEC_RMW4(kDec, 0xC6, 0xCE, 0xD6, 0xDE)
    CPU_EXEC_RMW4(kInc, 0xE6, 0xEE, 0xF6, 0xFE)
    CPU_EXEC_CASE(0x04) rmw_mem<kTsb>(c, ea_dp(c)); break;
    CPU_EXEC_CASE(0x0C) rmw_mem<kTsb>(c, ea_abs(c)); break;
    CPU_EXEC_CASE(0x14) rmw_mem<kTrb>(c, ea_dp(c)); break;
    CPU_EXEC_CASE(0x1C) rmw_mem<kTrb>(c, ea_abs(c)); break;

    // On the accumulator and the index registers.
    CPU_EXEC_CASE(0x0A) rmw_acc<kAsl>(c); break;
    CPU_EXEC_CASE(0x2A) rmw_acc<kRol>(c); break;
    CPU_EXEC_CASE(0x4A) rmw_acc<kLsr>(c); break;
    CPU_EXEC_CASE(0x6A) rmw_acc<kRor>(c); break;
    CPU_EXEC_CASE(0x1A) rmw_acc<kInc>(c); break;
    CPU_EXEC_CASE(0x3A) rmw_acc<kDec>(c); break;
    CPU_EXEC_CASE(0xE8) set_index(c, &c->x, c->x + 1u); break;
    CPU_EXEC_CASE(0xC8) set_index(c, &c->y, c->y + 1u); break;
    CPU_EXEC_CASE(0xCA) set_index(c, &c->x, c->x - 1u); break;
    CPU_EXEC_CASE(0x88) set_index(c, &c->y, c->y - 1u); break;

    // Transfers.
    CPU_EXEC_CASE(0xAA) set_index(c, &c->x, c->a); break;
    CPU_EXEC_CASE(0xA8) set_index(c, &c->y, c->a); break;
    CPU_EXEC_CASE(0xBA) set_index(c, &c->x, c->sp); break;
    CPU_EXEC_CASE(0x9B) set_index(c, &c->y, c->x); break;
    CPU_EXEC_CASE(0xBB) set_index(c, &c->x, c->y); break;
    CPU_EXEC_CASE(0x8A) { CPU_EXEC_MW(seta<W>(c, c->x); zn<W>(c, geta<W>(c))); } break;
    CPU_EXEC_CASE(0x98) { CPU_EXEC_MW(seta<W>(c, c->y); zn<W>(c, geta<W>(c))); } break;
    CPU_EXEC_CASE(0x5B) { c->dp = c->a; zn<true>(c, c->dp); } break;
    CPU_EXEC_CASE(0x7B) { c->a = c->dp; zn<true>(c, c->a); } break;
    CPU_EXEC_CASE(0x3B) { c->a = c->sp; zn<true>(c, c->a); } break;
    // In emulation mode the stack stays in page 1: only the low byte is set.
    CPU_EXEC_CASE(0x1B) c->sp = c->flag_e ? (uint16_t)(0x0100 | (c->a & 0xFF)) : c->a; break;
    CPU_EXEC_CASE(0x9A) c->sp = c->flag_e ? (uint16_t)(0x0100 | (c->x & 0xFF)) : c->x; break;
    CPU_EXEC_CASE(0xEB) {
      c->a = (uint16_t)((c->a >> 8) | (c->a << 8));
      zn<false>(c, c->a);
      break;
    }
    CPU_EXEC_CASE(0xFB) {
      uint8_t t = c->flag_c;
      c->flag_c = c->flag_e;
      c->flag_e = t;
      set_p(c, get_p(c));
      break;
    }
    CPU_EXEC_CASE(0xC2) { uint8_t m = fetch8(c); set_p(c, get_p(c) & ~m); break; }
    CPU_EXEC_CASE(0xE2) { uint8_t m = fetch8(c); set_p(c, get_p(c) | m); break; }

    // Stack.
    CPU_EXEC_CASE(0x08) push8(c, get_p(c)); break;
    CPU_EXEC_CASE(0x28) set_p(c, pull8(c)); break;
    CPU_EXEC_CASE(0x48) {
      if (c->flag_m) {
        push8(c, (uint8_t)c->a);
      } else {
        c->cycles++;
        push16(c, c->a);
      }
      break;
    }
    CPU_EXEC_CASE(0x68) {
      if (c->flag_m) {
        seta<false>(c, pull8(c));
        zn<false>(c, c->a);
      } else {
        c->cycles++;
        c->a = pull16(c);
        zn<true>(c, c->a);
      }
      break;
    }
    CPU_EXEC_CASE2(0xDA, 0x5A) {
      uint16_t v = op == 0xDA ? c->x : c->y;
      if (c->flag_x) {
        push8(c, (uint8_t)v);
      } else {
        c->cycles++;
        push16(c, v);
      }
      break;
    }
    CPU_EXEC_CASE2(0xFA, 0x7A) {
      uint16_t *reg = op == 0xFA ? &c->x : &c->y;
      if (c->flag_x) {
        set_index(c, reg, pull8(c));
      } else {
        c->cycles++;
        set_index(c, reg, pull16(c));
      }
      break;
    }
    CPU_EXEC_CASE(0x8B) push8(c, c->db); break;
    CPU_EXEC_CASE(0xAB) { c->db = pull8(c); zn<false>(c, c->db); } break;
    CPU_EXEC_CASE(0x4B) push8(c, c->pb); break;
    CPU_EXEC_CASE(0x0B) push16(c, c->dp); break;
    CPU_EXEC_CASE(0x2B) { c->dp = pull16(c); zn<true>(c, c->dp); } break;
    CPU_EXEC_CASE(0xF4) {
      uint16_t v = fetch16(c);
      if (v == 0xC2AE) c->y = 0;
      push16(c, v);
      break;
    }
    CPU_EXEC_CASE(0xD4) {
      Ea e = ea_dp(c);
      push16(c, rd16(c, e.lo, e.hi));
      break;
    }
    CPU_EXEC_CASE(0x62) {
      uint16_t v = fetch16(c);
      push16(c, (uint16_t)(v + c->pc));
      break;
    }

    // Branches and jumps.
    CPU_EXEC_CASE(0x10) branch(c, !c->flag_n); break;
    CPU_EXEC_CASE(0x30) branch(c, c->flag_n); break;
    CPU_EXEC_CASE(0x50) branch(c, !c->flag_v); break;
    CPU_EXEC_CASE(0x70) branch(c, c->flag_v); break;
    CPU_EXEC_CASE(0x90) branch(c, !c->flag_c); break;
    CPU_EXEC_CASE(0xB0) branch(c, c->flag_c); break;
    CPU_EXEC_CASE(0xD0) branch(c, !c->flag_z); break;
    CPU_EXEC_CASE(0xF0) branch(c, c->flag_z); break;
    CPU_EXEC_CASE(0x80) {
      int8_t off = (int8_t)fetch8(c);
      c->pc = (uint16_t)(c->pc + off);
      break;
    }
    CPU_EXEC_CASE(0x82) {
      uint16_t off = fetch16(c);
      c->pc = (uint16_t)(c->pc + off);
      break;
    }
    CPU_EXEC_CASE(0x4C) c->pc = fetch16(c); break;
    CPU_EXEC_CASE(0x5C) {
      uint16_t lo = fetch16(c);
      c->pb = fetch8(c);
      c->pc = lo;
      break;
    }
    CPU_EXEC_CASE(0x6C) {
      uint16_t p = fetch16(c);
      c->pc = bank0_pointer(c, p);
      break;
    }
    CPU_EXEC_CASE2(0x7C, 0xFC) {
      uint16_t p = (uint16_t)(fetch16(c) + c->x);
      uint32_t bank = (uint32_t)c->pb << 16;
      uint16_t target = rd16(c, bank | p, bank | (uint16_t)(p + 1));
      if (op == 0xFC) push16(c, (uint16_t)(c->pc - 1));
      c->pc = target;
      break;
    }
    CPU_EXEC_CASE(0xDC) {
      uint16_t p = fetch16(c);
      uint16_t lo = bank0_pointer(c, p);
      c->pb = rd8(c, (uint16_t)(p + 2));
      c->pc = lo;
      break;
    }
    CPU_EXEC_CASE(0x20) {
      uint16_t target = fetch16(c);
      push16(c, (uint16_t)(c->pc - 1));
      c->pc = target;
      break;
    }
    CPU_EXEC_CASE(0x22) {
      uint16_t target = fetch16(c);
      uint8_t bank = fetch8(c);
      push8(c, c->pb);
      push16(c, (uint16_t)(c->pc - 1));
      c->pc = target;
      c->pb = bank;
      break;
    }
    CPU_EXEC_CASE(0x60) c->pc = (uint16_t)(pull16(c) + 1); break;
    CPU_EXEC_CASE(0x6B) {
      c->pc = (uint16_t)(pull16(c) + 1);
      c->pb = pull8(c);
      break;
    }
    CPU_EXEC_CASE(0x40) {
      // The frame matches enter_vector: PB comes back only in native mode.
      set_p(c, pull8(c));
      c->pc = pull16(c);
      if (!c->flag_e) {
        c->pb = pull8(c);
        c->cycles++;
      }
      break;
    }
    CPU_EXEC_CASE(0x00) {
      if (c->log_brk) cpu_brk_message(c);
      fetch8(c);
      if (c->flag_e)
        enter_vector(c, 0xFFFE, get_p(c) | 0x10);
      else
        enter_vector(c, 0xFFE6, get_p(c));
      break;
    }
    CPU_EXEC_CASE(0x02) {
      fetch8(c);
      enter_vector(c, 0xFFE4, get_p(c));
      break;
    }

    // Block moves: one byte per step; the instruction re-runs until A wraps.
    CPU_EXEC_CASE2(0x44, 0x54) {
      uint16_t banks = fetch16(c);
      uint8_t dst = (uint8_t)banks, src = (uint8_t)(banks >> 8);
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
    CPU_EXEC_CASE(0x18) c->flag_c = 0; break;
    CPU_EXEC_CASE(0x38) c->flag_c = 1; break;
    CPU_EXEC_CASE(0x58) c->flag_i = 0; break;
    CPU_EXEC_CASE(0x78) c->flag_i = 1; break;
    CPU_EXEC_CASE(0xB8) c->flag_v = 0; break;
    CPU_EXEC_CASE(0xD8) c->flag_d = 0; break;
    CPU_EXEC_CASE(0xF8) c->flag_d = 1; break;
    CPU_EXEC_CASE(0x42) fetch8(c); break;
    CPU_EXEC_CASE(0xEA) break;
    CPU_EXEC_CASE(0xCB) c->waiting = 1; break;
    CPU_EXEC_CASE(0xDB) c->stopped = 1; break;
  }
}

#undef CPU_EXEC_MW
#undef CPU_EXEC_XW
#undef CPU_EXEC_BY_WIDTH
#undef CPU_EXEC_ALU_READ
#undef CPU_EXEC_STA
#undef CPU_EXEC_RMW4
#undef CPU_EXEC_CASE
#undef CPU_EXEC_CASE2
#pragma GCC diagnostic pop
