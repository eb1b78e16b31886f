// The SPC700, the sound processor of the audio unit.
//
// Every access it makes (opcode fetches, operands, stack, vectors) goes
// through apu_read/apu_write, so the audio unit's I/O registers, timers,
// ports and boot ROM behave as on the console. It takes no interrupts.
#pragma once
#include <cstdint>

#include "core/snes/state_stream.h"

struct Apu;

struct Spc {
  Apu *apu;  // owner; all memory access goes through it
  uint8_t a, x, y;  // YA is the 16-bit pair with Y high
  uint8_t sp;       // stack pointer into page 1
  uint16_t pc;
  uint8_t flag_c, flag_z, flag_v, flag_n, flag_i, flag_h, flag_p, flag_b;  // 0 or 1 each
  uint8_t stopped;  // set by SLEEP and STOP; cleared only by reset
  uint8_t cycles;   // cycles of the current instruction
};

constexpr size_t kSpcStateSize = 15;

// The registers a through cycles as one 16-byte block, for taking and
// putting back a whole register state at once.
constexpr size_t kSpcRegsSize = 16;
inline uint8_t *spc_regs(Spc *spc) { return &spc->a; }
inline const uint8_t *spc_regs(const Spc *spc) { return &spc->a; }

// Base cycle counts per opcode, branches untaken (data in apu_tables.cpp).
extern const uint8_t spc_cycle_table[256];

// A zero-filled record owned by the audio unit.
Spc *spc_new(Apu *apu);
// Registers and flags 0; pc from the reset vector at $FFFE/$FFFF.
void spc_reset(Spc *spc);
// Runs one instruction and returns its cycle count (1 while stopped).
uint8_t spc_run_opcode(Spc *spc);
// The 15-byte block: a, x, y, sp, pc (LE), the eight flags, stopped.
void spc_serialize(Spc *spc, StateStream *s);

// Packed status byte: N V P B H I Z C from bit 7 to bit 0.
uint8_t spc_get_psw(const Spc *spc);
void spc_set_psw(Spc *spc, uint8_t psw);

// Trace ring of executed instructions (on with TOLVANE_SPC_TRACE in the
// environment, looked up once). Tests may force it on or off.
void spc_trace_force(int on);  // 1 on, 0 off, -1 back to the environment
bool spc_trace_on();
uint32_t spc_trace_count();    // valid entries, at most 65536
