// The machine the execution tests run on: the core tests' machine (no
// cartridge, WRAM zeroed), with the bridge, call stack and dispatch put back
// to their between-frames state, and helpers to place hand-assembled code.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "exec/bridge.h"
#include "exec/callstack.h"
#include "exec/dispatch.h"
#include "tests/core/test_machine.h"

inline Snes *exec_machine() {
  Snes *m = test_machine();
  std::memset(g_test_wram, 0, sizeof g_test_wram);
  interp_bridge_reset_nesting();
  g_interp.last_resume_pc = 0;
  g_interp.wai_flag = 0;
  g_interp.yield_pc = 0;
  callstack_watchdog_arm();
  dispatch_set_override(nullptr, 0, nullptr, 0);
  return m;
}

// Native mode, 8-bit A, 16-bit index registers, interrupts disabled.
inline void exec_native_m1x0(CpuState *cpu, uint16_t s) {
  cpu->flag_e = 0, cpu->flag_m = 1, cpu->flag_x = 0, cpu->flag_i = 1, cpu->flag_d = 0;
  cpu->flag_c = cpu->flag_z = cpu->flag_n = cpu->flag_v = 0;
  cpu->P = 0x24;
  cpu->S = s;
  cpu->D = 0, cpu->DB = 0, cpu->PB = 0;
}

// Code in the low work-RAM mirror (bank $00 below $2000) or banks $7E/$7F.
inline void exec_poke(uint32_t addr, std::initializer_list<uint8_t> bytes) {
  uint32_t bank = addr >> 16, off = addr & 0xFFFF;
  uint32_t base = bank == 0x7F ? 0x10000 : 0;
  for (uint8_t b : bytes) g_test_wram[base + (off++ & 0xFFFF)] = b;
}

// A return address on the guest stack at S, as a JSR that called the code would leave it.
inline void exec_push_return(CpuState *cpu, uint16_t ret_minus_one) {
  g_test_wram[cpu->S] = (uint8_t)(ret_minus_one >> 8);
  g_test_wram[(uint16_t)(cpu->S - 1)] = (uint8_t)ret_minus_one;
  cpu->S = (uint16_t)(cpu->S - 2);
}
