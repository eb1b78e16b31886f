// The 65816 interpreter core.
//
// The core owns no memory: every opcode fetch, data access, stack access and
// vector read goes through its bus, the callbacks in its record (or the bus
// an owner instantiates the executor over). The interpreter bridge
// fills a Cpu on its stack for each run of interpreted guest code; the SA-1
// creates its own with cpu_init. runOpcode executes one step (an interrupt
// entry or one instruction) and returns the CPU cycles it took. The opcode
// bodies are a template over the bus (core/cpu/cpu_exec.h) for an owner
// that brings a bus of its own.
#pragma once
#include <cstdint>

#include "core/snes/state_stream.h"

// Field order and widths from `a` through `log_brk` are the layout of the
// 28-byte state block; keep them as they are.
struct Cpu {
  void *bus;  // opaque context, passed first to every callback
  // One byte read / write at a 24-bit address (bank in bits 16-23).
  uint8_t (*read)(void *bus, uint32_t addr);
  void (*write)(void *bus, uint32_t addr, uint8_t value);
  // Optional 16-bit hooks (null = absent). read_word stores low byte from
  // `lo`, high byte from `hi` and returns true, or returns false to let the
  // core make two reads, low first. write_word performs the whole write and
  // returns true, or returns false to let the core write low then high
  // (high_first false, stores) or high then low (high_first true,
  // read-modify-write results).
  bool (*read_word)(void *bus, uint32_t lo, uint32_t hi, uint16_t *out);
  bool (*write_word)(void *bus, uint32_t lo, uint32_t hi, uint16_t value, bool high_first);

  uint16_t a;   // B:A
  uint16_t x;
  uint16_t y;
  uint16_t sp;
  uint16_t pc;
  uint16_t dp;  // direct page register D
  uint8_t pb;
  uint8_t db;
  // Status flags, one byte each, 0 or 1.
  uint8_t flag_c, flag_z, flag_v, flag_n, flag_i, flag_d, flag_x, flag_m, flag_e;
  uint8_t irq_request;  // owner sets; cleared when the IRQ is taken
  uint8_t nmi_request;  // owner sets; cleared when the NMI is taken
  uint8_t waiting;      // WAI; cleared when a request arrives
  uint8_t stopped;      // STP; cleared only by cpu_reset
  uint8_t log_brk;      // an executed BRK prints the "[brk]" line
  uint8_t cycles;       // CPU cycles of the current step
};

constexpr unsigned kCpuStateSize = 28;

// (pb << 16) | address of the last fetched opcode byte, for every Cpu.
extern uint32_t cpu_last_opcode_addr;

// Base cycle count of each opcode (8-bit registers, page-aligned direct page,
// no page crossing, branch not taken); cpu_tables.cpp.
extern const uint8_t cpu_base_cycles[256];

// Allocates a record with the given bus; registers zero, log_brk on; null
// when memory runs out. The caller still calls cpu_reset and frees the
// record with free().
Cpu *cpu_init(void *bus, uint8_t (*read)(void *, uint32_t), void (*write)(void *, uint32_t, uint8_t));
// Power-on/reset state; PC from the reset vector $00FFFC (two byte reads).
// log_brk keeps its value.
void cpu_reset(Cpu *cpu);
// One step: 1 while stopped or waiting with no request; an NMI, else an IRQ
// (when I is clear), is entered; otherwise one instruction runs. Returns the
// step's CPU cycles (never 0). Requests are looked at only here, at the start.
unsigned runOpcode(Cpu *cpu);
// Saves or loads the 28-byte block (registers, flags, requests, halt states).
void cpu_serialize(Cpu *cpu, StateStream *s);
// Turns the "[brk]" message on or off; a null record is ignored.
void cpu_set_log_brk(Cpu *cpu, uint8_t on);
// Process-wide totals of executed instructions and their cycles.
uint64_t cpu_interp_insns();
uint64_t cpu_interp_cycles();
// Puts the totals back to values read before: a coprocessor with its own
// Cpu (the SA-1) restores them and cpu_last_opcode_addr after each of its
// runs, so all three stay the main CPU's at no cost to the main CPU's steps.
void cpu_interp_restore_totals(uint64_t insns, uint64_t cycles);
// Monotonic time in nanoseconds; 0 when the machine has no usable counter.
uint64_t cpu_now_ns();

// Executes one opcode whose byte was already fetched (pc points behind it).
void cpu_do_opcode(Cpu *cpu, uint8_t opcode);
// runOpcode for a core that is neither stopped nor waiting and has no
// request pending, whose owner has itself read the opcode byte at PB:PC
// through the bus: the rest of the step, with the same cycles and totals.
unsigned cpu_run_fetched(Cpu *cpu, uint8_t opcode);
// Enters an NMI (is_irq false, vector $FFEA) or an IRQ (vector $FFEE).
void cpu_do_interrupt(Cpu *cpu, bool is_irq);
// Sets the nine flags from a packed N V M X D I Z C byte and keeps the width
// rules: emulation forces M = X = 1, stack page 1 and 8-bit indexes.
void cpu_set_p(Cpu *cpu, uint8_t p);
// The packed N V M X D I Z C byte.
uint8_t cpu_get_p(const Cpu *cpu);
// Z and N from an 8- or 16-bit value.
void cpu_set_zn(Cpu *cpu, uint16_t value, bool is8);
