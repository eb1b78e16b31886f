// The title's generated unit: the compiled routines of the ten entry points of
// the game's ROM, their compiled-entry table, the RAM-guard table and the
// module record that announces them to the runtime, with the ROM bytes each
// entry was made from (entry_code.h, written by the ROM build).
//
// Each routine is the ROM's own 65816 code at its address, one braced group per
// guest instruction (address, disassembly and the widths assumed there in its
// comment). Block headers carry the block's base cycle count at those widths,
// its fetches and its internal cycles from the ROM build's block list
// (standin_blocks.txt). All guest state lives
// in CpuState and guest memory; memory goes through the bus routines only.
#include <cstdint>

#include "core/snes/cpu_state.h"
#include "core/snes/io_dispatch.h"
#include "exec/bridge.h"
#include "exec/callstack.h"
#include "exec/dispatch.h"
#include "exec/registry.h"
#include "entry_code.h"
#include "rom_digest.h"
#include "src/gen/tarvik/funcs.h"

namespace {

constexpr uint32_t kGenM1X0 = 2;  // variant index (M << 1) | X of the callees

// Per-activation values a routine keeps while it runs.
struct GenActivation {
  uint16_t entry_s;
  uint8_t frame_size;
  uint32_t expected;  // 24-bit return address the return should reach
  bool has_expected;
};

inline uint32_t gen_variant(const CpuState *cpu) { return (cpu->flag_m ? 2u : 0u) | (cpu->flag_x ? 1u : 0u); }

// Master cycles per CPU cycle: FastROM speed only for banks $80 and up.
inline uint64_t gen_cycle_master(const CpuState *cpu) { return (g_fastrom & 1) && cpu->PB >= 0x80 ? 6 : 8; }

// A block of n cycles: its fetches (one a byte of its instructions) at the
// code's speed, its internal cycles (no bus access) at 6 master cycles
// whatever the memory speed, and its data accesses at each one's own speed
// as it is made (gen_access), so the block comes to what the interpreter
// charges the same instructions access by access, and the clock never runs
// back past a time the console has been brought to.
constexpr uint64_t kGenInternalMaster = 6;

inline void gen_charge(CpuState *cpu, uint32_t n, uint32_t fetches, uint32_t internal) {
  cpu->cpu_cycles += n;
  cpu->block_clock = cpu->master_clock;
  cpu->master_clock += fetches * gen_cycle_master(cpu) + internal * kGenInternalMaster;
}

// The branch's extra cycle is an internal one.
inline void gen_taken_branch(CpuState *cpu) {
  cpu->cpu_cycles += 1;
  cpu->master_clock += kGenInternalMaster;
}

// A data access at ea (its cycle is in the block's count, its price here).
inline void gen_access(CpuState *cpu, uint32_t ea) { cpu->master_clock += snes_access_cycles(ea & 0xFFFFFF); }

inline int gen_yield(CpuState *cpu, uint32_t resume) {
  callstack_pop_yield();
  return interp_trap_yield(cpu, resume);
}

// Block header: watchdog, deadline, cycle accounting (the block's base
// cycles, of them its fetches and its internal cycles; the rest are data
// accesses).
#define GEN_BLOCK(offset, cycles, fetches, internal)                   \
  WatchdogCheck();                                                     \
  if (interp_deadline_reached(cpu))                                    \
    return gen_yield(cpu, (uint32_t)cpu->PB << 16 | (offset));         \
  gen_charge(cpu, (cycles), (fetches), (internal))

// ---- memory: data-bank and long addresses are 24-bit, split for the bus
// An absolute operand's fetch leaves its high byte on the data bus: the bits
// a register leaves undriven read it, as they do after the interpreter's
// fetch.
inline uint32_t gen_ea_abs(CpuState *cpu, uint16_t addr) {
  cpu->open_bus = (uint8_t)(addr >> 8);
  return (uint32_t)cpu->DB << 16 | addr;
}
inline uint32_t gen_ea_abs_x(CpuState *cpu, uint16_t addr) {
  cpu->open_bus = (uint8_t)(addr >> 8);
  return (((uint32_t)cpu->DB << 16 | addr) + cpu->X) & 0xFFFFFF;
}
inline uint8_t gen_rd8(CpuState *cpu, uint32_t ea) {
  gen_access(cpu, ea);
  return snes_bus_read8(cpu, (uint8_t)(ea >> 16), (uint16_t)ea);
}
// A 16-bit data access whose second byte crosses into the next bank.
inline uint16_t gen_rd16(CpuState *cpu, uint32_t ea) {
  if ((ea & 0xFFFF) != 0xFFFF) {
    gen_access(cpu, ea);
    gen_access(cpu, ea + 1);
    return snes_bus_read16(cpu, (uint8_t)(ea >> 16), (uint16_t)ea);
  }
  uint8_t lo = gen_rd8(cpu, ea);
  return (uint16_t)(lo | gen_rd8(cpu, (ea + 1) & 0xFFFFFF) << 8);
}
inline void gen_wr8(CpuState *cpu, uint32_t ea, uint8_t v) {
  gen_access(cpu, ea);
  snes_bus_write8(cpu, (uint8_t)(ea >> 16), (uint16_t)ea, v);
}
inline void gen_wr16(CpuState *cpu, uint32_t ea, uint16_t v) {
  if ((ea & 0xFFFF) != 0xFFFF) {
    gen_access(cpu, ea);
    gen_access(cpu, ea + 1);
    snes_bus_write16(cpu, (uint8_t)(ea >> 16), (uint16_t)ea, v);
    return;
  }
  gen_wr8(cpu, ea, (uint8_t)v);
  gen_wr8(cpu, (ea + 1) & 0xFFFFFF, (uint8_t)(v >> 8));
}

// ---- stack (bank 0, native mode)
inline void gen_push8(CpuState *cpu, uint8_t v) {
  gen_access(cpu, cpu->S);
  snes_bus_write8(cpu, 0, cpu->S, v);
  cpu->S = (uint16_t)(cpu->S - 1);
}
inline void gen_push16(CpuState *cpu, uint16_t v) {
  gen_push8(cpu, (uint8_t)(v >> 8));
  gen_push8(cpu, (uint8_t)v);
}
inline uint8_t gen_pull8(CpuState *cpu) {
  cpu->S = (uint16_t)(cpu->S + 1);
  gen_access(cpu, cpu->S);
  return snes_bus_read8(cpu, 0, cpu->S);
}
inline uint16_t gen_pull16(CpuState *cpu) {
  uint8_t lo = gen_pull8(cpu);
  return (uint16_t)(lo | gen_pull8(cpu) << 8);
}

// ---- flags
inline void gen_nz8(CpuState *cpu, uint8_t v) {
  cpu->flag_n = v >> 7;
  cpu->flag_z = v == 0;
}
inline void gen_nz16(CpuState *cpu, uint16_t v) {
  cpu->flag_n = v >> 15;
  cpu->flag_z = v == 0;
}
inline void gen_cmp8(CpuState *cpu, uint8_t reg, uint8_t v) {
  cpu->flag_c = reg >= v;
  gen_nz8(cpu, (uint8_t)(reg - v));
}
inline void gen_cmp16(CpuState *cpu, uint16_t reg, uint16_t v) {
  cpu->flag_c = reg >= v;
  gen_nz16(cpu, (uint16_t)(reg - v));
}
// The index increment follows the live X width.
inline void gen_inx(CpuState *cpu) {
  if (cpu->flag_x) {
    cpu->X = (uint8_t)(cpu->X + 1);
    gen_nz8(cpu, (uint8_t)cpu->X);
  } else {
    cpu->X = (uint16_t)(cpu->X + 1);
    gen_nz16(cpu, cpu->X);
  }
}

// Prologue; false when the deadline fired before the routine began.
inline bool gen_prologue(CpuState *cpu, const char *name, uint16_t entry_offset, GenActivation *act) {
  (void)entry_offset;
  callstack_push(name);
  if (interp_deadline_reached(cpu)) return false;
  act->entry_s = cpu->S;
  act->frame_size = cpu->host_return_valid;
  if (callstack_take_pending_return(&act->entry_s, &act->frame_size) == 1) cpu->host_return_valid = act->frame_size;
  act->has_expected = act->frame_size == 2 || act->frame_size == 3;
  act->expected = 0;
  if (act->has_expected) {
    uint8_t lo = snes_bus_read8(cpu, 0, (uint16_t)(act->entry_s + 1));
    uint8_t hi = snes_bus_read8(cpu, 0, (uint16_t)(act->entry_s + 2));
    uint8_t bank = act->frame_size == 3 ? snes_bus_read8(cpu, 0, (uint16_t)(act->entry_s + 3)) : cpu->PB;
    act->expected = (uint32_t)bank << 16 | (uint16_t)((hi << 8 | lo) + 1);
  }
  if (callstack_depth() > 0) callstack_set_level_entry_s(callstack_depth() - 1, act->entry_s);
  return true;
}

// "Above" a base S: 0 < (s - base) mod 65536 < $8000.
inline bool gen_s_above(uint16_t s, uint16_t base) {
  uint16_t d = (uint16_t)(s - base);
  return d != 0 && d < 0x8000;
}

// RTS (k = 2) or RTL (k = 3) at the 24-bit site.
int gen_return(CpuState *cpu, const GenActivation *act, uint8_t k, uint32_t site) {
  uint16_t s0 = cpu->S;
  uint8_t lo = gen_pull8(cpu);
  uint8_t hi = gen_pull8(cpu);
  uint8_t bank = k == 3 ? gen_pull8(cpu) : cpu->PB;
  uint32_t ret = (uint32_t)bank << 16 | (uint16_t)((hi << 8 | lo) + 1);
  uint16_t restore_s = (uint16_t)(act->entry_s + k);
  bool matches = act->has_expected && ret == act->expected;
  if (s0 == act->entry_s) {
    if (act->frame_size == k) {
      if (matches) {
        callstack_pop();
        return 0;
      }
      if (dispatch_has_compiled(cpu, ret)) {
        callstack_pop();
        return dispatch_call(cpu, ret, restore_s, site);
      }
      callstack_pop();
      return interp_fallback_call(cpu, ret, site);
    }
    callstack_pop();
    return dispatch_call(cpu, ret, restore_s, site);
  }
  int n = callstack_find_return_frame(s0);
  if (n >= 0) {
    callstack_pop();
    return n;
  }
  bool above = gen_s_above(s0, act->entry_s);
  if (above && act->frame_size == k && matches) {
    callstack_pop();
    return 0;
  }
  if (interp_crosses_bounce_owner(s0, cpu->S)) {
    callstack_pop_yield();
    return interp_trap_yield(cpu, ret);
  }
  if (interp_bounce_stack_flat()) {
    callstack_pop();
    return interp_fallback_call(cpu, ret, site);
  }
  if (above) {
    callstack_pop();
    return dispatch_call(cpu, ret, restore_s, site);
  }
  if (gen_s_above(cpu->S, act->entry_s)) {
    callstack_pop();
    return interp_fallback_call(cpu, ret, site);
  }
  if (dispatch_has_compiled(cpu, ret)) {
    callstack_pop();
    return dispatch_call(cpu, ret, restore_s, site);
  }
  callstack_pop();
  return interp_fallback_dispatch(cpu, ret, site, restore_s);
}

// RTI of a handler: P pulled, the return address dropped (the code that
// entered the handler resumes the interrupted guest code itself).
int gen_rti(CpuState *cpu) {
  cpu->P = gen_pull8(cpu);
  gen_unpack_p_flags(cpu);
  // The return address's pulls are bus cycles all the same.
  for (uint32_t i = 0; i < (cpu->flag_e ? 2u : 3u); i++) {
    cpu->S = (uint16_t)(cpu->S + 1);
    gen_access(cpu, cpu->S);
  }
  callstack_pop();
  return 0;
}

const char k_name_00_84FF[] = "bank_00_84FF_M1X0";
const char k_name_00_97BF[] = "bank_00_97BF_M1X0";
const char k_name_17_A57C[] = "bank_17_A57C_M1X0";
const char k_name_17_A5BC[] = "bank_17_A5BC_M1X0";
const char k_name_17_A5FC[] = "bank_17_A5FC_M1X0";
const char k_name_17_A63C[] = "bank_17_A63C_M1X0";
const char k_name_17_A67C[] = "bank_17_A67C_M1X0";
const char k_name_17_A6BD[] = "bank_17_A6BD_M1X0";

}  // namespace

static int nmi_body(CpuState *cpu, const char *name) {
  GenActivation act;
  if (!gen_prologue(cpu, name, 0x80F1, &act)) return gen_yield(cpu, (uint32_t)cpu->PB << 16 | 0x80F1);
  GEN_BLOCK(0x80F1, 212, 140, 23);
  {  // $00:80F1  PHP  [any width]
    gen_pack_p_flags(cpu); gen_push8(cpu, cpu->P);
  }
  {  // $00:80F2  REP #$30  [any width]
    gen_pack_p_flags(cpu); cpu->P &= (uint8_t)~0x30; gen_unpack_p_flags(cpu);
  }
  {  // $00:80F4  PHA  [M0X0]
    gen_push16(cpu, cpu->A);
  }
  {  // $00:80F5  PHX  [M0X0]
    gen_push16(cpu, cpu->X);
  }
  {  // $00:80F6  PHY  [M0X0]
    gen_push16(cpu, cpu->Y);
  }
  {  // $00:80F7  PHB  [M0X0]
    gen_push8(cpu, cpu->DB);
  }
  {  // $00:80F8  PHD  [M0X0]
    gen_push16(cpu, cpu->D);
  }
  {  // $00:80F9  LDA #$0000  [M0X0]
    uint16_t v = (uint16_t)0x0000; cpu->A = v; gen_nz16(cpu, v);
  }
  {  // $00:80FC  TCD  [M0X0]
    cpu->D = cpu->A; gen_nz16(cpu, cpu->D);
  }
  {  // $00:80FD  SEP #$20  [M0X0]
    gen_pack_p_flags(cpu); cpu->P |= 0x20; gen_unpack_p_flags(cpu);
  }
  {  // $00:80FF  LDA #$00  [M1X0]
    uint8_t v = (uint8_t)0x00; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8101  PHA  [M1X0]
    gen_push8(cpu, (uint8_t)cpu->A);
  }
  {  // $00:8102  PLB  [M1X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $00:8103  LDA $4210  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x4210);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8106  LDA #$D8  [M1X0]
    uint8_t v = (uint8_t)0xD8; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8108  STA $4209  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x4209);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:810B  STZ $420A  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x420A);
    gen_wr8(cpu, ea, 0);
  }
  {  // $00:810E  LDA #$A1  [M1X0]
    uint8_t v = (uint8_t)0xA1; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8110  STA $4200  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x4200);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8113  LDA $0110  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0110);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8116  STA $2107  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2107);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8119  LDA $0111  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0111);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:811C  STA $2108  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2108);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:811F  STZ $2102  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2102);
    gen_wr8(cpu, ea, 0);
  }
  {  // $00:8122  STZ $2103  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2103);
    gen_wr8(cpu, ea, 0);
  }
  {  // $00:8125  STZ $4300  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x4300);
    gen_wr8(cpu, ea, 0);
  }
  {  // $00:8128  LDA #$04  [M1X0]
    uint8_t v = (uint8_t)0x04; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:812A  STA $4301  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x4301);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:812D  LDX #$0300  [M1X0]
    uint16_t v = (uint16_t)0x0300; cpu->X = v; gen_nz16(cpu, v);
  }
  {  // $00:8130  STX $4302  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x4302);
    gen_wr16(cpu, ea, cpu->X);
  }
  {  // $00:8133  STZ $4304  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x4304);
    gen_wr8(cpu, ea, 0);
  }
  {  // $00:8136  LDX #$0220  [M1X0]
    uint16_t v = (uint16_t)0x0220; cpu->X = v; gen_nz16(cpu, v);
  }
  {  // $00:8139  STX $4305  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x4305);
    gen_wr16(cpu, ea, cpu->X);
  }
  {  // $00:813C  LDA #$01  [M1X0]
    uint8_t v = (uint8_t)0x01; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:813E  STA $420B  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x420B);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8141  STZ $2121  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2121);
    gen_wr8(cpu, ea, 0);
  }
  {  // $00:8144  LDA $0112  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0112);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8147  STA $2122  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2122);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:814A  LDA $0113  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0113);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:814D  STA $2122  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2122);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8150  REP #$20  [M1X0]
    gen_pack_p_flags(cpu); cpu->P &= (uint8_t)~0x20; gen_unpack_p_flags(cpu);
  }
  {  // $00:8152  INC $0108  [M0X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0108);
    uint16_t v = (uint16_t)(gen_rd16(cpu, ea) + 1); gen_wr16(cpu, ea, v); gen_nz16(cpu, v);
  }
  {  // $00:8155  SEP #$20  [M0X0]
    gen_pack_p_flags(cpu); cpu->P |= 0x20; gen_unpack_p_flags(cpu);
  }
  {  // $00:8157  LDA #$01  [M1X0]
    uint8_t v = (uint8_t)0x01; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8159  STA $2105  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2105);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:815C  LDA #$13  [M1X0]
    uint8_t v = (uint8_t)0x13; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:815E  STA $212C  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x212C);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8161  LDA #$81  [M1X0]
    uint8_t v = (uint8_t)0x81; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8163  STA $2121  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2121);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8166  LDA $0118  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0118);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8169  STA $2122  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2122);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:816C  LDA $0119  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0119);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:816F  STA $2122  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2122);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8172  NOP  [M1X0]
  }
  {  // $00:8173  NOP  [M1X0]
  }
  {  // $00:8174  NOP  [M1X0]
  }
  {  // $00:8175  NOP  [M1X0]
  }
  {  // $00:8176  NOP  [M1X0]
  }
  {  // $00:8177  NOP  [M1X0]
  }
  {  // $00:8178  NOP  [M1X0]
  }
  {  // $00:8179  JSL $17A57C  [M1X0]
    gen_push8(cpu, cpu->PB); gen_push8(cpu, 0x81); gen_push8(cpu, 0x7C);
    cpu->host_return_valid = 3;
    uint8_t caller_pb = cpu->PB;
    uint32_t site = (uint32_t)caller_pb << 16 | 0x8179;
    cpu->PB = 0x17;
    int r = gen_variant(cpu) == kGenM1X0 ? bank_17_A57C_M1X0(cpu) : interp_fallback_adjust(cpu, 0x17A57C, site, 3, nullptr);
    cpu->PB = caller_pb;
    if (r != 0) { callstack_pop(); return r - 1; }
  }
  GEN_BLOCK(0x817D, 8, 4, 1);
  {  // $00:817D  JSL $17A5BC  [M1X0]
    gen_push8(cpu, cpu->PB); gen_push8(cpu, 0x81); gen_push8(cpu, 0x80);
    cpu->host_return_valid = 3;
    uint8_t caller_pb = cpu->PB;
    uint32_t site = (uint32_t)caller_pb << 16 | 0x817D;
    cpu->PB = 0x17;
    int r = gen_variant(cpu) == kGenM1X0 ? bank_17_A5BC_M1X0(cpu) : interp_fallback_adjust(cpu, 0x17A5BC, site, 3, nullptr);
    cpu->PB = caller_pb;
    if (r != 0) { callstack_pop(); return r - 1; }
  }
  GEN_BLOCK(0x8181, 12, 6, 3);
  {  // $00:8181  NOP  [M1X0]
  }
  {  // $00:8182  NOP  [M1X0]
  }
  {  // $00:8183  JSL $17A5FC  [M1X0]
    gen_push8(cpu, cpu->PB); gen_push8(cpu, 0x81); gen_push8(cpu, 0x86);
    cpu->host_return_valid = 3;
    uint8_t caller_pb = cpu->PB;
    uint32_t site = (uint32_t)caller_pb << 16 | 0x8183;
    cpu->PB = 0x17;
    int r = gen_variant(cpu) == kGenM1X0 ? bank_17_A5FC_M1X0(cpu) : interp_fallback_adjust(cpu, 0x17A5FC, site, 3, nullptr);
    cpu->PB = caller_pb;
    if (r != 0) { callstack_pop(); return r - 1; }
  }
  GEN_BLOCK(0x8187, 8, 4, 1);
  {  // $00:8187  JSL $17A63C  [M1X0]
    gen_push8(cpu, cpu->PB); gen_push8(cpu, 0x81); gen_push8(cpu, 0x8A);
    cpu->host_return_valid = 3;
    uint8_t caller_pb = cpu->PB;
    uint32_t site = (uint32_t)caller_pb << 16 | 0x8187;
    cpu->PB = 0x17;
    int r = gen_variant(cpu) == kGenM1X0 ? bank_17_A63C_M1X0(cpu) : interp_fallback_adjust(cpu, 0x17A63C, site, 3, nullptr);
    cpu->PB = caller_pb;
    if (r != 0) { callstack_pop(); return r - 1; }
  }
  GEN_BLOCK(0x818B, 22, 13, 5);
  {  // $00:818B  LDA #$80  [M1X0]
    uint8_t v = (uint8_t)0x80; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:818D  STA $2115  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2115);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8190  NOP  [M1X0]
  }
  {  // $00:8191  NOP  [M1X0]
  }
  {  // $00:8192  NOP  [M1X0]
  }
  {  // $00:8193  NOP  [M1X0]
  }
  {  // $00:8194  JSL $17A67C  [M1X0]
    gen_push8(cpu, cpu->PB); gen_push8(cpu, 0x81); gen_push8(cpu, 0x97);
    cpu->host_return_valid = 3;
    uint8_t caller_pb = cpu->PB;
    uint32_t site = (uint32_t)caller_pb << 16 | 0x8194;
    cpu->PB = 0x17;
    int r = gen_variant(cpu) == kGenM1X0 ? bank_17_A67C_M1X0(cpu) : interp_fallback_adjust(cpu, 0x17A67C, site, 3, nullptr);
    cpu->PB = caller_pb;
    if (r != 0) { callstack_pop(); return r - 1; }
  }
  GEN_BLOCK(0x8198, 8, 4, 1);
  {  // $00:8198  JSL $17A6BD  [M1X0]
    gen_push8(cpu, cpu->PB); gen_push8(cpu, 0x81); gen_push8(cpu, 0x9B);
    cpu->host_return_valid = 3;
    uint8_t caller_pb = cpu->PB;
    uint32_t site = (uint32_t)caller_pb << 16 | 0x8198;
    cpu->PB = 0x17;
    int r = gen_variant(cpu) == kGenM1X0 ? bank_17_A6BD_M1X0(cpu) : interp_fallback_adjust(cpu, 0x17A6BD, site, 3, nullptr);
    cpu->PB = caller_pb;
    if (r != 0) { callstack_pop(); return r - 1; }
  }
  GEN_BLOCK(0x819C, 3, 2, 1);
  {  // $00:819C  BRA $81D4  [M1X0]
    goto b_81D4;
  }
b_81D4:
  GEN_BLOCK(0x81D4, 6, 5, 0);
  {  // $00:81D4  LDA $0100  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0100);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:81D7  BNE $81EE  [M1X0]
    if (!cpu->flag_z) { gen_taken_branch(cpu); goto b_81EE; }
  }
  GEN_BLOCK(0x81D9, 6, 3, 1);
  {  // $00:81D9  JSR $84FF  [M1X0]
    gen_push8(cpu, 0x81); gen_push8(cpu, 0xDB);
    cpu->host_return_valid = 2;
    int r = gen_variant(cpu) == kGenM1X0 ? bank_00_84FF_M1X0(cpu) : interp_fallback_adjust(cpu, (uint32_t)cpu->PB << 16 | 0x84FF, (uint32_t)cpu->PB << 16 | 0x81D9, 2, nullptr);
    if (r != 0) { callstack_pop(); return r - 1; }
  }
  GEN_BLOCK(0x81DC, 8, 6, 0);
  {  // $00:81DC  LDA $0114  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0114);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:81DF  STA $2100  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2100);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
b_81E2:
  GEN_BLOCK(0x81E2, 6, 3, 1);
  {  // $00:81E2  JSR $97BF  [M1X0]
    gen_push8(cpu, 0x81); gen_push8(cpu, 0xE4);
    cpu->host_return_valid = 2;
    int r = gen_variant(cpu) == kGenM1X0 ? bank_00_97BF_M1X0(cpu) : interp_fallback_adjust(cpu, (uint32_t)cpu->PB << 16 | 0x97BF, (uint32_t)cpu->PB << 16 | 0x81E2, 2, nullptr);
    if (r != 0) { callstack_pop(); return r - 1; }
  }
  GEN_BLOCK(0x81E5, 38, 9, 15);
  {  // $00:81E5  REP #$30  [M1X0]
    gen_pack_p_flags(cpu); cpu->P &= (uint8_t)~0x30; gen_unpack_p_flags(cpu);
  }
  {  // $00:81E7  PLD  [M0X0]
    cpu->D = gen_pull16(cpu); gen_nz16(cpu, cpu->D);
  }
  {  // $00:81E8  PLB  [M0X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $00:81E9  PLY  [M0X0]
    cpu->Y = gen_pull16(cpu); gen_nz16(cpu, cpu->Y);
  }
  {  // $00:81EA  PLX  [M0X0]
    cpu->X = gen_pull16(cpu); gen_nz16(cpu, cpu->X);
  }
  {  // $00:81EB  PLA  [M0X0]
    cpu->A = gen_pull16(cpu); gen_nz16(cpu, cpu->A);
  }
  {  // $00:81EC  PLP  [M0X0]
    cpu->P = gen_pull8(cpu); gen_unpack_p_flags(cpu);
  }
  {  // $00:81ED  RTI  [M0X0]
    return gen_rti(cpu);
  }
b_81EE:
  GEN_BLOCK(0x81EE, 3, 3, 0);
  {  // $00:81EE  JMP $84EC  [M1X0]
    goto b_84EC;
  }
b_84EC:
  GEN_BLOCK(0x84EC, 16, 10, 2);
  {  // $00:84EC  LDA $0114  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0114);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:84EF  LSR A  [M1X0]
    uint8_t v = (uint8_t)cpu->A; cpu->flag_c = v & 1; v = (uint8_t)(v >> 1); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:84F0  STA $2100  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2100);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:84F3  JSR $84FF  [M1X0]
    gen_push8(cpu, 0x84); gen_push8(cpu, 0xF5);
    cpu->host_return_valid = 2;
    int r = gen_variant(cpu) == kGenM1X0 ? bank_00_84FF_M1X0(cpu) : interp_fallback_adjust(cpu, (uint32_t)cpu->PB << 16 | 0x84FF, (uint32_t)cpu->PB << 16 | 0x84F3, 2, nullptr);
    if (r != 0) { callstack_pop(); return r - 1; }
  }
  GEN_BLOCK(0x84F6, 3, 3, 0);
  {  // $00:84F6  JMP $81E2  [M1X0]
    goto b_81E2;
  }
}

int bank_00_84FF_M1X0(CpuState *cpu) {
  GenActivation act;
  if (!gen_prologue(cpu, k_name_00_84FF, 0x84FF, &act)) return gen_yield(cpu, (uint32_t)cpu->PB << 16 | 0x84FF);
  GEN_BLOCK(0x84FF, 150, 109, 3);
  {  // $00:84FF  LDA $0120  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0120);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8502  STA $210D  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x210D);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8505  LDA $0121  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0121);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8508  STA $210D  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x210D);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:850B  LDA $0122  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0122);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:850E  STA $210E  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x210E);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8511  LDA $0123  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0123);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8514  STA $210E  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x210E);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8517  LDA $0124  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0124);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:851A  STA $210F  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x210F);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:851D  LDA $0125  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0125);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8520  STA $210F  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x210F);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8523  LDA $0126  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0126);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8526  STA $2110  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2110);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8529  LDA $0127  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0127);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:852C  STA $2110  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2110);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:852F  LDA $0130  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0130);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8532  STA $211B  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x211B);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8535  LDA $0131  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0131);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8538  STA $211B  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x211B);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:853B  LDA $0132  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0132);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:853E  STA $211C  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x211C);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8541  LDA $0133  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0133);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8544  STA $211C  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x211C);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8547  LDA $0134  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0134);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:854A  STA $211D  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x211D);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:854D  LDA $0135  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0135);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8550  STA $211D  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x211D);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8553  LDA $0136  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0136);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8556  STA $211E  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x211E);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8559  LDA $0137  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0137);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:855C  STA $211E  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x211E);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:855F  LDA $0138  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0138);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8562  STA $211F  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x211F);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:8565  LDA $0139  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0139);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:8568  STA $211F  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x211F);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:856B  RTS  [M1X0]
    return gen_return(cpu, &act, 2, (uint32_t)cpu->PB << 16 | 0x856B);
  }
}

static int irq_body(CpuState *cpu, const char *name) {
  GenActivation act;
  if (!gen_prologue(cpu, name, 0x876C, &act)) return gen_yield(cpu, (uint32_t)cpu->PB << 16 | 0x876C);
  GEN_BLOCK(0x876C, 50, 24, 11);
  {  // $00:876C  PHP  [any width]
    gen_pack_p_flags(cpu); gen_push8(cpu, cpu->P);
  }
  {  // $00:876D  PHB  [any width]
    gen_push8(cpu, cpu->DB);
  }
  {  // $00:876E  REP #$30  [any width]
    gen_pack_p_flags(cpu); cpu->P &= (uint8_t)~0x30; gen_unpack_p_flags(cpu);
  }
  {  // $00:8770  PHA  [M0X0]
    gen_push16(cpu, cpu->A);
  }
  {  // $00:8771  PHX  [M0X0]
    gen_push16(cpu, cpu->X);
  }
  {  // $00:8772  PHY  [M0X0]
    gen_push16(cpu, cpu->Y);
  }
  {  // $00:8773  PHB  [M0X0]
    gen_push8(cpu, cpu->DB);
  }
  {  // $00:8774  PEA $0000  [M0X0]
    gen_push16(cpu, 0x0000);
  }
  {  // $00:8777  PLB  [M0X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $00:8778  PLB  [M0X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $00:8779  LDA $1027  [M0X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1027);
    uint16_t v = gen_rd16(cpu, ea); cpu->A = v; gen_nz16(cpu, v);
  }
  {  // $00:877C  AND #$00FF  [M0X0]
    uint16_t v = (uint16_t)(cpu->A & (uint16_t)0x00FF); cpu->A = v; gen_nz16(cpu, v);
  }
  {  // $00:877F  CMP #$0003  [M0X0]
    gen_cmp16(cpu, cpu->A, (uint16_t)0x0003);
  }
  {  // $00:8782  BCC $8787  [M0X0]
    if (!cpu->flag_c) { gen_taken_branch(cpu); goto b_8787; }
  }
  GEN_BLOCK(0x8784, 3, 3, 0);
  {  // $00:8784  LDA #$0000  [M0X0]
    uint16_t v = (uint16_t)0x0000; cpu->A = v; gen_nz16(cpu, v);
  }
b_8787:
  GEN_BLOCK(0x8787, 18, 10, 4);
  {  // $00:8787  ASL A  [M0X0]
    uint16_t v = cpu->A; cpu->flag_c = (v >> 15) & 1; v = (uint16_t)(v << 1); cpu->A = v; gen_nz16(cpu, v);
  }
  {  // $00:8788  TAX  [M0X0]
    cpu->X = cpu->A; gen_nz16(cpu, cpu->X);
  }
  {  // $00:8789  LDA $8794,X  [M0X0]
    uint32_t ea = gen_ea_abs_x(cpu, 0x8794);
    uint16_t v = gen_rd16(cpu, ea); cpu->A = v; gen_nz16(cpu, v);
  }
  {  // $00:878C  STA $0028  [M0X0]
    uint32_t ea = gen_ea_abs(cpu, 0x0028);
    gen_wr16(cpu, ea, cpu->A);
  }
  {  // $00:878F  SEP #$20  [M0X0]
    gen_pack_p_flags(cpu); cpu->P |= 0x20; gen_unpack_p_flags(cpu);
  }
  {  // $00:8791  JMP ($0028)  [M1X0]
    // The interpreter runs the jump and charges it; the block does not.
    callstack_pop();
    return interp_fallback_indirect(cpu, (uint32_t)cpu->PB << 16 | 0x8791, (uint32_t)cpu->PB << 16 | 0x8791, act.entry_s, act.frame_size, 1);
  }
}

int bank_00_97BF_M1X0(CpuState *cpu) {
  GenActivation act;
  if (!gen_prologue(cpu, k_name_00_97BF, 0x97BF, &act)) return gen_yield(cpu, (uint32_t)cpu->PB << 16 | 0x97BF);
  GEN_BLOCK(0x97BF, 3, 3, 0);
  {  // $00:97BF  LDX #$0000  [M1X0]
    uint16_t v = (uint16_t)0x0000; cpu->X = v; gen_nz16(cpu, v);
  }
b_97C2:
  GEN_BLOCK(0x97C2, 44, 29, 8);
  {  // $00:97C2  LDA $1259,X  [M1X0]
    uint32_t ea = gen_ea_abs_x(cpu, 0x1259);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:97C5  STA $1261,X  [M1X0]
    uint32_t ea = gen_ea_abs_x(cpu, 0x1261);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:97C8  LDA $4218,X  [M1X0]
    uint32_t ea = gen_ea_abs_x(cpu, 0x4218);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:97CB  STA $1259,X  [M1X0]
    uint32_t ea = gen_ea_abs_x(cpu, 0x1259);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:97CE  LDA $1261,X  [M1X0]
    uint32_t ea = gen_ea_abs_x(cpu, 0x1261);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:97D1  EOR #$FF  [M1X0]
    uint8_t v = (uint8_t)(cpu->A ^ (uint8_t)0xFF); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:97D3  AND $1259,X  [M1X0]
    uint32_t ea = gen_ea_abs_x(cpu, 0x1259);
    uint8_t v = (uint8_t)(cpu->A & gen_rd8(cpu, ea)); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $00:97D6  STA $1269,X  [M1X0]
    uint32_t ea = gen_ea_abs_x(cpu, 0x1269);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $00:97D9  INX  [M1X0]
    gen_inx(cpu);
  }
  {  // $00:97DA  CPX #$0008  [M1X0]
    gen_cmp16(cpu, cpu->X, (uint16_t)0x0008);
  }
  {  // $00:97DD  BNE $97C2  [M1X0]
    if (!cpu->flag_z) { gen_taken_branch(cpu); goto b_97C2; }
  }
  GEN_BLOCK(0x97DF, 3, 2, 1);
  {  // $00:97DF  BRA $9803  [M1X0]
    goto b_9803;
  }
b_9803:
  GEN_BLOCK(0x9803, 6, 1, 3);
  {  // $00:9803  RTS  [M1X0]
    return gen_return(cpu, &act, 2, (uint32_t)cpu->PB << 16 | 0x9803);
  }
}

int bank_17_A57C_M1X0(CpuState *cpu) {
  GenActivation act;
  if (!gen_prologue(cpu, k_name_17_A57C, 0xA57C, &act)) return gen_yield(cpu, (uint32_t)cpu->PB << 16 | 0xA57C);
  GEN_BLOCK(0xA57C, 10, 9, 0);
  {  // $17:A57C  LDX #$0000  [M1X0]
    uint16_t v = (uint16_t)0x0000; cpu->X = v; gen_nz16(cpu, v);
  }
  {  // $17:A57F  LDA $7E1B05  [M1X0]
    uint32_t ea = 0x7E1B05;
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A583  BNE $A586  [M1X0]
    if (!cpu->flag_z) { gen_taken_branch(cpu); goto b_A586; }
  }
  GEN_BLOCK(0xA585, 6, 1, 2);
  {  // $17:A585  RTL  [M1X0]
    return gen_return(cpu, &act, 3, (uint32_t)cpu->PB << 16 | 0xA585);
  }
b_A586:
  GEN_BLOCK(0xA586, 34, 21, 4);
  {  // $17:A586  PHB  [M1X0]
    gen_push8(cpu, cpu->DB);
  }
  {  // $17:A587  LDA #$00  [M1X0]
    uint8_t v = (uint8_t)0x00; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A589  PHA  [M1X0]
    gen_push8(cpu, (uint8_t)cpu->A);
  }
  {  // $17:A58A  PLB  [M1X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $17:A58B  LDA #$00  [M1X0]
    uint8_t v = (uint8_t)0x00; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A58D  STA $2115  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2115);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A590  LDY $1B00  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1B00);
    uint16_t v = gen_rd16(cpu, ea); cpu->Y = v; gen_nz16(cpu, v);
  }
  {  // $17:A593  STY $2116  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2116);
    gen_wr16(cpu, ea, cpu->Y);
  }
  {  // $17:A596  LDA $1B02  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1B02);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A599  BEQ $A5B0  [M1X0]
    if (cpu->flag_z) { gen_taken_branch(cpu); goto b_A5B0; }
  }
  GEN_BLOCK(0xA59B, 4, 4, 0);
  {  // $17:A59B  CMP #$71  [M1X0]
    gen_cmp8(cpu, (uint8_t)cpu->A, (uint8_t)0x71);
  }
  {  // $17:A59D  BCC $A5A1  [M1X0]
    if (!cpu->flag_c) { gen_taken_branch(cpu); goto b_A5A1; }
  }
  GEN_BLOCK(0xA59F, 2, 2, 0);
  {  // $17:A59F  LDA #$70  [M1X0]
    uint8_t v = (uint8_t)0x70; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
b_A5A1:
  GEN_BLOCK(0xA5A1, 4, 3, 0);
  {  // $17:A5A1  STA $1F05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F05);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
b_A5A4:
  GEN_BLOCK(0xA5A4, 19, 12, 3);
  {  // $17:A5A4  LDA $1B10,X  [M1X0]
    uint32_t ea = gen_ea_abs_x(cpu, 0x1B10);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A5A7  STA $2118  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2118);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A5AA  INX  [M1X0]
    gen_inx(cpu);
  }
  {  // $17:A5AB  DEC $1F05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F05);
    uint8_t v = (uint8_t)(gen_rd8(cpu, ea) - 1); gen_wr8(cpu, ea, v); gen_nz8(cpu, v);
  }
  {  // $17:A5AE  BNE $A5A4  [M1X0]
    if (!cpu->flag_z) { gen_taken_branch(cpu); goto b_A5A4; }
  }
b_A5B0:
  GEN_BLOCK(0xA5B0, 26, 12, 7);
  {  // $17:A5B0  INC $1F10  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F10);
    uint8_t v = (uint8_t)(gen_rd8(cpu, ea) + 1); gen_wr8(cpu, ea, v); gen_nz8(cpu, v);
  }
  {  // $17:A5B3  LDA #$01  [M1X0]
    uint8_t v = (uint8_t)0x01; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A5B5  STA $1B05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1B05);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A5B8  PLB  [M1X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $17:A5B9  NOP  [M1X0]
  }
  {  // $17:A5BA  NOP  [M1X0]
  }
  {  // $17:A5BB  RTL  [M1X0]
    return gen_return(cpu, &act, 3, (uint32_t)cpu->PB << 16 | 0xA5BB);
  }
}

int bank_17_A5BC_M1X0(CpuState *cpu) {
  GenActivation act;
  if (!gen_prologue(cpu, k_name_17_A5BC, 0xA5BC, &act)) return gen_yield(cpu, (uint32_t)cpu->PB << 16 | 0xA5BC);
  GEN_BLOCK(0xA5BC, 10, 9, 0);
  {  // $17:A5BC  LDX #$0000  [M1X0]
    uint16_t v = (uint16_t)0x0000; cpu->X = v; gen_nz16(cpu, v);
  }
  {  // $17:A5BF  LDA $7E1C05  [M1X0]
    uint32_t ea = 0x7E1C05;
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A5C3  BNE $A5C6  [M1X0]
    if (!cpu->flag_z) { gen_taken_branch(cpu); goto b_A5C6; }
  }
  GEN_BLOCK(0xA5C5, 6, 1, 2);
  {  // $17:A5C5  RTL  [M1X0]
    return gen_return(cpu, &act, 3, (uint32_t)cpu->PB << 16 | 0xA5C5);
  }
b_A5C6:
  GEN_BLOCK(0xA5C6, 34, 21, 4);
  {  // $17:A5C6  PHB  [M1X0]
    gen_push8(cpu, cpu->DB);
  }
  {  // $17:A5C7  LDA #$00  [M1X0]
    uint8_t v = (uint8_t)0x00; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A5C9  PHA  [M1X0]
    gen_push8(cpu, (uint8_t)cpu->A);
  }
  {  // $17:A5CA  PLB  [M1X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $17:A5CB  LDA #$00  [M1X0]
    uint8_t v = (uint8_t)0x00; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A5CD  STA $2115  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2115);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A5D0  LDY $1C00  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1C00);
    uint16_t v = gen_rd16(cpu, ea); cpu->Y = v; gen_nz16(cpu, v);
  }
  {  // $17:A5D3  STY $2116  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2116);
    gen_wr16(cpu, ea, cpu->Y);
  }
  {  // $17:A5D6  LDA $1C02  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1C02);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A5D9  BEQ $A5F0  [M1X0]
    if (cpu->flag_z) { gen_taken_branch(cpu); goto b_A5F0; }
  }
  GEN_BLOCK(0xA5DB, 4, 4, 0);
  {  // $17:A5DB  CMP #$71  [M1X0]
    gen_cmp8(cpu, (uint8_t)cpu->A, (uint8_t)0x71);
  }
  {  // $17:A5DD  BCC $A5E1  [M1X0]
    if (!cpu->flag_c) { gen_taken_branch(cpu); goto b_A5E1; }
  }
  GEN_BLOCK(0xA5DF, 2, 2, 0);
  {  // $17:A5DF  LDA #$70  [M1X0]
    uint8_t v = (uint8_t)0x70; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
b_A5E1:
  GEN_BLOCK(0xA5E1, 4, 3, 0);
  {  // $17:A5E1  STA $1F05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F05);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
b_A5E4:
  GEN_BLOCK(0xA5E4, 19, 12, 3);
  {  // $17:A5E4  LDA $1C10,X  [M1X0]
    uint32_t ea = gen_ea_abs_x(cpu, 0x1C10);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A5E7  STA $2118  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2118);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A5EA  INX  [M1X0]
    gen_inx(cpu);
  }
  {  // $17:A5EB  DEC $1F05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F05);
    uint8_t v = (uint8_t)(gen_rd8(cpu, ea) - 1); gen_wr8(cpu, ea, v); gen_nz8(cpu, v);
  }
  {  // $17:A5EE  BNE $A5E4  [M1X0]
    if (!cpu->flag_z) { gen_taken_branch(cpu); goto b_A5E4; }
  }
b_A5F0:
  GEN_BLOCK(0xA5F0, 26, 12, 7);
  {  // $17:A5F0  INC $1F11  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F11);
    uint8_t v = (uint8_t)(gen_rd8(cpu, ea) + 1); gen_wr8(cpu, ea, v); gen_nz8(cpu, v);
  }
  {  // $17:A5F3  LDA #$01  [M1X0]
    uint8_t v = (uint8_t)0x01; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A5F5  STA $1C05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1C05);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A5F8  PLB  [M1X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $17:A5F9  NOP  [M1X0]
  }
  {  // $17:A5FA  NOP  [M1X0]
  }
  {  // $17:A5FB  RTL  [M1X0]
    return gen_return(cpu, &act, 3, (uint32_t)cpu->PB << 16 | 0xA5FB);
  }
}

int bank_17_A5FC_M1X0(CpuState *cpu) {
  GenActivation act;
  if (!gen_prologue(cpu, k_name_17_A5FC, 0xA5FC, &act)) return gen_yield(cpu, (uint32_t)cpu->PB << 16 | 0xA5FC);
  GEN_BLOCK(0xA5FC, 10, 9, 0);
  {  // $17:A5FC  LDX #$0000  [M1X0]
    uint16_t v = (uint16_t)0x0000; cpu->X = v; gen_nz16(cpu, v);
  }
  {  // $17:A5FF  LDA $7E1D05  [M1X0]
    uint32_t ea = 0x7E1D05;
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A603  BNE $A606  [M1X0]
    if (!cpu->flag_z) { gen_taken_branch(cpu); goto b_A606; }
  }
  GEN_BLOCK(0xA605, 6, 1, 2);
  {  // $17:A605  RTL  [M1X0]
    return gen_return(cpu, &act, 3, (uint32_t)cpu->PB << 16 | 0xA605);
  }
b_A606:
  GEN_BLOCK(0xA606, 34, 21, 4);
  {  // $17:A606  PHB  [M1X0]
    gen_push8(cpu, cpu->DB);
  }
  {  // $17:A607  LDA #$00  [M1X0]
    uint8_t v = (uint8_t)0x00; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A609  PHA  [M1X0]
    gen_push8(cpu, (uint8_t)cpu->A);
  }
  {  // $17:A60A  PLB  [M1X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $17:A60B  LDA #$00  [M1X0]
    uint8_t v = (uint8_t)0x00; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A60D  STA $2115  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2115);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A610  LDY $1D00  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1D00);
    uint16_t v = gen_rd16(cpu, ea); cpu->Y = v; gen_nz16(cpu, v);
  }
  {  // $17:A613  STY $2116  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2116);
    gen_wr16(cpu, ea, cpu->Y);
  }
  {  // $17:A616  LDA $1D02  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1D02);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A619  BEQ $A630  [M1X0]
    if (cpu->flag_z) { gen_taken_branch(cpu); goto b_A630; }
  }
  GEN_BLOCK(0xA61B, 4, 4, 0);
  {  // $17:A61B  CMP #$71  [M1X0]
    gen_cmp8(cpu, (uint8_t)cpu->A, (uint8_t)0x71);
  }
  {  // $17:A61D  BCC $A621  [M1X0]
    if (!cpu->flag_c) { gen_taken_branch(cpu); goto b_A621; }
  }
  GEN_BLOCK(0xA61F, 2, 2, 0);
  {  // $17:A61F  LDA #$70  [M1X0]
    uint8_t v = (uint8_t)0x70; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
b_A621:
  GEN_BLOCK(0xA621, 4, 3, 0);
  {  // $17:A621  STA $1F05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F05);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
b_A624:
  GEN_BLOCK(0xA624, 19, 12, 3);
  {  // $17:A624  LDA $1D10,X  [M1X0]
    uint32_t ea = gen_ea_abs_x(cpu, 0x1D10);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A627  STA $2118  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2118);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A62A  INX  [M1X0]
    gen_inx(cpu);
  }
  {  // $17:A62B  DEC $1F05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F05);
    uint8_t v = (uint8_t)(gen_rd8(cpu, ea) - 1); gen_wr8(cpu, ea, v); gen_nz8(cpu, v);
  }
  {  // $17:A62E  BNE $A624  [M1X0]
    if (!cpu->flag_z) { gen_taken_branch(cpu); goto b_A624; }
  }
b_A630:
  GEN_BLOCK(0xA630, 26, 12, 7);
  {  // $17:A630  INC $1F12  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F12);
    uint8_t v = (uint8_t)(gen_rd8(cpu, ea) + 1); gen_wr8(cpu, ea, v); gen_nz8(cpu, v);
  }
  {  // $17:A633  LDA #$00  [M1X0]
    uint8_t v = (uint8_t)0x00; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A635  STA $1D05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1D05);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A638  PLB  [M1X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $17:A639  NOP  [M1X0]
  }
  {  // $17:A63A  NOP  [M1X0]
  }
  {  // $17:A63B  RTL  [M1X0]
    return gen_return(cpu, &act, 3, (uint32_t)cpu->PB << 16 | 0xA63B);
  }
}

int bank_17_A63C_M1X0(CpuState *cpu) {
  GenActivation act;
  if (!gen_prologue(cpu, k_name_17_A63C, 0xA63C, &act)) return gen_yield(cpu, (uint32_t)cpu->PB << 16 | 0xA63C);
  GEN_BLOCK(0xA63C, 10, 9, 0);
  {  // $17:A63C  LDX #$0000  [M1X0]
    uint16_t v = (uint16_t)0x0000; cpu->X = v; gen_nz16(cpu, v);
  }
  {  // $17:A63F  LDA $7E1E05  [M1X0]
    uint32_t ea = 0x7E1E05;
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A643  BNE $A646  [M1X0]
    if (!cpu->flag_z) { gen_taken_branch(cpu); goto b_A646; }
  }
  GEN_BLOCK(0xA645, 6, 1, 2);
  {  // $17:A645  RTL  [M1X0]
    return gen_return(cpu, &act, 3, (uint32_t)cpu->PB << 16 | 0xA645);
  }
b_A646:
  GEN_BLOCK(0xA646, 34, 21, 4);
  {  // $17:A646  PHB  [M1X0]
    gen_push8(cpu, cpu->DB);
  }
  {  // $17:A647  LDA #$00  [M1X0]
    uint8_t v = (uint8_t)0x00; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A649  PHA  [M1X0]
    gen_push8(cpu, (uint8_t)cpu->A);
  }
  {  // $17:A64A  PLB  [M1X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $17:A64B  LDA #$00  [M1X0]
    uint8_t v = (uint8_t)0x00; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A64D  STA $2115  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2115);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A650  LDY $1E00  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1E00);
    uint16_t v = gen_rd16(cpu, ea); cpu->Y = v; gen_nz16(cpu, v);
  }
  {  // $17:A653  STY $2116  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2116);
    gen_wr16(cpu, ea, cpu->Y);
  }
  {  // $17:A656  LDA $1E02  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1E02);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A659  BEQ $A670  [M1X0]
    if (cpu->flag_z) { gen_taken_branch(cpu); goto b_A670; }
  }
  GEN_BLOCK(0xA65B, 4, 4, 0);
  {  // $17:A65B  CMP #$71  [M1X0]
    gen_cmp8(cpu, (uint8_t)cpu->A, (uint8_t)0x71);
  }
  {  // $17:A65D  BCC $A661  [M1X0]
    if (!cpu->flag_c) { gen_taken_branch(cpu); goto b_A661; }
  }
  GEN_BLOCK(0xA65F, 2, 2, 0);
  {  // $17:A65F  LDA #$70  [M1X0]
    uint8_t v = (uint8_t)0x70; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
b_A661:
  GEN_BLOCK(0xA661, 4, 3, 0);
  {  // $17:A661  STA $1F05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F05);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
b_A664:
  GEN_BLOCK(0xA664, 19, 12, 3);
  {  // $17:A664  LDA $1E10,X  [M1X0]
    uint32_t ea = gen_ea_abs_x(cpu, 0x1E10);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A667  STA $2118  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2118);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A66A  INX  [M1X0]
    gen_inx(cpu);
  }
  {  // $17:A66B  DEC $1F05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F05);
    uint8_t v = (uint8_t)(gen_rd8(cpu, ea) - 1); gen_wr8(cpu, ea, v); gen_nz8(cpu, v);
  }
  {  // $17:A66E  BNE $A664  [M1X0]
    if (!cpu->flag_z) { gen_taken_branch(cpu); goto b_A664; }
  }
b_A670:
  GEN_BLOCK(0xA670, 26, 12, 7);
  {  // $17:A670  INC $1F13  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F13);
    uint8_t v = (uint8_t)(gen_rd8(cpu, ea) + 1); gen_wr8(cpu, ea, v); gen_nz8(cpu, v);
  }
  {  // $17:A673  LDA #$00  [M1X0]
    uint8_t v = (uint8_t)0x00; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A675  STA $1E05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1E05);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A678  PLB  [M1X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $17:A679  NOP  [M1X0]
  }
  {  // $17:A67A  NOP  [M1X0]
  }
  {  // $17:A67B  RTL  [M1X0]
    return gen_return(cpu, &act, 3, (uint32_t)cpu->PB << 16 | 0xA67B);
  }
}

int bank_17_A67C_M1X0(CpuState *cpu) {
  GenActivation act;
  if (!gen_prologue(cpu, k_name_17_A67C, 0xA67C, &act)) return gen_yield(cpu, (uint32_t)cpu->PB << 16 | 0xA67C);
  GEN_BLOCK(0xA67C, 10, 9, 0);
  {  // $17:A67C  LDX #$0000  [M1X0]
    uint16_t v = (uint16_t)0x0000; cpu->X = v; gen_nz16(cpu, v);
  }
  {  // $17:A67F  LDA $7E1B05  [M1X0]
    uint32_t ea = 0x7E1B05;
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A683  BNE $A686  [M1X0]
    if (!cpu->flag_z) { gen_taken_branch(cpu); goto b_A686; }
  }
  GEN_BLOCK(0xA685, 6, 1, 2);
  {  // $17:A685  RTL  [M1X0]
    return gen_return(cpu, &act, 3, (uint32_t)cpu->PB << 16 | 0xA685);
  }
b_A686:
  GEN_BLOCK(0xA686, 34, 21, 4);
  {  // $17:A686  PHB  [M1X0]
    gen_push8(cpu, cpu->DB);
  }
  {  // $17:A687  LDA #$00  [M1X0]
    uint8_t v = (uint8_t)0x00; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A689  PHA  [M1X0]
    gen_push8(cpu, (uint8_t)cpu->A);
  }
  {  // $17:A68A  PLB  [M1X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $17:A68B  LDA #$80  [M1X0]
    uint8_t v = (uint8_t)0x80; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A68D  STA $2115  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2115);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A690  LDY $1B00  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1B00);
    uint16_t v = gen_rd16(cpu, ea); cpu->Y = v; gen_nz16(cpu, v);
  }
  {  // $17:A693  STY $2116  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2116);
    gen_wr16(cpu, ea, cpu->Y);
  }
  {  // $17:A696  LDA $1B02  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1B02);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A699  BEQ $A6B0  [M1X0]
    if (cpu->flag_z) { gen_taken_branch(cpu); goto b_A6B0; }
  }
  GEN_BLOCK(0xA69B, 4, 4, 0);
  {  // $17:A69B  CMP #$71  [M1X0]
    gen_cmp8(cpu, (uint8_t)cpu->A, (uint8_t)0x71);
  }
  {  // $17:A69D  BCC $A6A1  [M1X0]
    if (!cpu->flag_c) { gen_taken_branch(cpu); goto b_A6A1; }
  }
  GEN_BLOCK(0xA69F, 2, 2, 0);
  {  // $17:A69F  LDA #$70  [M1X0]
    uint8_t v = (uint8_t)0x70; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
b_A6A1:
  GEN_BLOCK(0xA6A1, 4, 3, 0);
  {  // $17:A6A1  STA $1F05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F05);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
b_A6A4:
  GEN_BLOCK(0xA6A4, 19, 12, 3);
  {  // $17:A6A4  LDA $1B80,X  [M1X0]
    uint32_t ea = gen_ea_abs_x(cpu, 0x1B80);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A6A7  STA $2119  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2119);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A6AA  INX  [M1X0]
    gen_inx(cpu);
  }
  {  // $17:A6AB  DEC $1F05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F05);
    uint8_t v = (uint8_t)(gen_rd8(cpu, ea) - 1); gen_wr8(cpu, ea, v); gen_nz8(cpu, v);
  }
  {  // $17:A6AE  BNE $A6A4  [M1X0]
    if (!cpu->flag_z) { gen_taken_branch(cpu); goto b_A6A4; }
  }
b_A6B0:
  GEN_BLOCK(0xA6B0, 28, 13, 8);
  {  // $17:A6B0  INC $1F14  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F14);
    uint8_t v = (uint8_t)(gen_rd8(cpu, ea) + 1); gen_wr8(cpu, ea, v); gen_nz8(cpu, v);
  }
  {  // $17:A6B3  LDA #$00  [M1X0]
    uint8_t v = (uint8_t)0x00; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A6B5  STA $1B05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1B05);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A6B8  PLB  [M1X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $17:A6B9  NOP  [M1X0]
  }
  {  // $17:A6BA  NOP  [M1X0]
  }
  {  // $17:A6BB  NOP  [M1X0]
  }
  {  // $17:A6BC  RTL  [M1X0]
    return gen_return(cpu, &act, 3, (uint32_t)cpu->PB << 16 | 0xA6BC);
  }
}

int bank_17_A6BD_M1X0(CpuState *cpu) {
  GenActivation act;
  if (!gen_prologue(cpu, k_name_17_A6BD, 0xA6BD, &act)) return gen_yield(cpu, (uint32_t)cpu->PB << 16 | 0xA6BD);
  GEN_BLOCK(0xA6BD, 10, 9, 0);
  {  // $17:A6BD  LDX #$0000  [M1X0]
    uint16_t v = (uint16_t)0x0000; cpu->X = v; gen_nz16(cpu, v);
  }
  {  // $17:A6C0  LDA $7E1C05  [M1X0]
    uint32_t ea = 0x7E1C05;
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A6C4  BNE $A6C7  [M1X0]
    if (!cpu->flag_z) { gen_taken_branch(cpu); goto b_A6C7; }
  }
  GEN_BLOCK(0xA6C6, 6, 1, 2);
  {  // $17:A6C6  RTL  [M1X0]
    return gen_return(cpu, &act, 3, (uint32_t)cpu->PB << 16 | 0xA6C6);
  }
b_A6C7:
  GEN_BLOCK(0xA6C7, 34, 21, 4);
  {  // $17:A6C7  PHB  [M1X0]
    gen_push8(cpu, cpu->DB);
  }
  {  // $17:A6C8  LDA #$00  [M1X0]
    uint8_t v = (uint8_t)0x00; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A6CA  PHA  [M1X0]
    gen_push8(cpu, (uint8_t)cpu->A);
  }
  {  // $17:A6CB  PLB  [M1X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $17:A6CC  LDA #$80  [M1X0]
    uint8_t v = (uint8_t)0x80; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A6CE  STA $2115  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2115);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A6D1  LDY $1C00  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1C00);
    uint16_t v = gen_rd16(cpu, ea); cpu->Y = v; gen_nz16(cpu, v);
  }
  {  // $17:A6D4  STY $2116  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2116);
    gen_wr16(cpu, ea, cpu->Y);
  }
  {  // $17:A6D7  LDA $1C02  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1C02);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A6DA  BEQ $A6F1  [M1X0]
    if (cpu->flag_z) { gen_taken_branch(cpu); goto b_A6F1; }
  }
  GEN_BLOCK(0xA6DC, 4, 4, 0);
  {  // $17:A6DC  CMP #$71  [M1X0]
    gen_cmp8(cpu, (uint8_t)cpu->A, (uint8_t)0x71);
  }
  {  // $17:A6DE  BCC $A6E2  [M1X0]
    if (!cpu->flag_c) { gen_taken_branch(cpu); goto b_A6E2; }
  }
  GEN_BLOCK(0xA6E0, 2, 2, 0);
  {  // $17:A6E0  LDA #$70  [M1X0]
    uint8_t v = (uint8_t)0x70; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
b_A6E2:
  GEN_BLOCK(0xA6E2, 4, 3, 0);
  {  // $17:A6E2  STA $1F05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F05);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
b_A6E5:
  GEN_BLOCK(0xA6E5, 19, 12, 3);
  {  // $17:A6E5  LDA $1C80,X  [M1X0]
    uint32_t ea = gen_ea_abs_x(cpu, 0x1C80);
    uint8_t v = gen_rd8(cpu, ea); gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A6E8  STA $2119  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x2119);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A6EB  INX  [M1X0]
    gen_inx(cpu);
  }
  {  // $17:A6EC  DEC $1F05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F05);
    uint8_t v = (uint8_t)(gen_rd8(cpu, ea) - 1); gen_wr8(cpu, ea, v); gen_nz8(cpu, v);
  }
  {  // $17:A6EF  BNE $A6E5  [M1X0]
    if (!cpu->flag_z) { gen_taken_branch(cpu); goto b_A6E5; }
  }
b_A6F1:
  GEN_BLOCK(0xA6F1, 26, 12, 7);
  {  // $17:A6F1  INC $1F15  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1F15);
    uint8_t v = (uint8_t)(gen_rd8(cpu, ea) + 1); gen_wr8(cpu, ea, v); gen_nz8(cpu, v);
  }
  {  // $17:A6F4  LDA #$00  [M1X0]
    uint8_t v = (uint8_t)0x00; gen_set_a_low_byte(cpu, v); gen_nz8(cpu, v);
  }
  {  // $17:A6F6  STA $1C05  [M1X0]
    uint32_t ea = gen_ea_abs(cpu, 0x1C05);
    gen_wr8(cpu, ea, (uint8_t)cpu->A);
  }
  {  // $17:A6F9  PLB  [M1X0]
    cpu->DB = gen_pull8(cpu); gen_nz8(cpu, cpu->DB);
  }
  {  // $17:A6FA  NOP  [M1X0]
  }
  {  // $17:A6FB  NOP  [M1X0]
  }
  {  // $17:A6FC  RTL  [M1X0]
    return gen_return(cpu, &act, 3, (uint32_t)cpu->PB << 16 | 0xA6FC);
  }
}

// ---- the named routines of the two handlers
int I_NMI_M0X0(CpuState *cpu) { return nmi_body(cpu, "I_NMI_M0X0"); }
int I_NMI_M0X1(CpuState *cpu) { return nmi_body(cpu, "I_NMI_M0X1"); }
int I_NMI_M1X0(CpuState *cpu) { return nmi_body(cpu, "I_NMI_M1X0"); }
int I_NMI_M1X1(CpuState *cpu) { return nmi_body(cpu, "I_NMI_M1X1"); }
int I_IRQ_M0X0(CpuState *cpu) { return irq_body(cpu, "I_IRQ_M0X0"); }
int I_IRQ_M0X1(CpuState *cpu) { return irq_body(cpu, "I_IRQ_M0X1"); }
int I_IRQ_M1X0(CpuState *cpu) { return irq_body(cpu, "I_IRQ_M1X0"); }
int I_IRQ_M1X1(CpuState *cpu) { return irq_body(cpu, "I_IRQ_M1X1"); }

// ---- tables, in ascending address order; bodies by (M << 1) | X
const CompiledEntry gen_compiled_entries[kGenEntryCount] = {
    {0x0080F1, {I_NMI_M0X0, I_NMI_M0X1, I_NMI_M1X0, I_NMI_M1X1}, 0},
    {0x0084FF, {nullptr, nullptr, bank_00_84FF_M1X0, nullptr}, 0},
    {0x00876C, {I_IRQ_M0X0, I_IRQ_M0X1, I_IRQ_M1X0, I_IRQ_M1X1}, 0},
    {0x0097BF, {nullptr, nullptr, bank_00_97BF_M1X0, nullptr}, 0},
    {0x17A57C, {nullptr, nullptr, bank_17_A57C_M1X0, nullptr}, 0},
    {0x17A5BC, {nullptr, nullptr, bank_17_A5BC_M1X0, nullptr}, 0},
    {0x17A5FC, {nullptr, nullptr, bank_17_A5FC_M1X0, nullptr}, 0},
    {0x17A63C, {nullptr, nullptr, bank_17_A63C_M1X0, nullptr}, 0},
    {0x17A67C, {nullptr, nullptr, bank_17_A67C_M1X0, nullptr}, 0},
    {0x17A6BD, {nullptr, nullptr, bank_17_A6BD_M1X0, nullptr}, 0},
};

// No compiled entry lives in work RAM: only the sentinel row.
const RamGuard gen_ram_guards[1] = {{kRamGuardSentinel, 0, 0}};

const ProgramModule gen_program_module = {
    "main",
    gen_compiled_entries,
    kGenEntryCount,
    gen_ram_guards,
    1,
    0x100000,
    {TITLE_ROM_SHA256_BYTES},
    "65f3fe863b73e241e01c14875ae72d94a716dcf8f248d3e148fb3a30e42d777e",
    "37c1a3beebb4161504c84248c4cd1d1463e055717649f24ff3a917b04e40d4b0",
    title_entry_code_spans,
    title_entry_code_span_count,
    title_entry_code_bytes,
};

void gen_register_module() { module_register(&gen_program_module); }

namespace {
// Registration runs among the static initialisers, before main.
const bool g_gen_registered = (gen_register_module(), true);
}  // namespace
