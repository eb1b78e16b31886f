// The 65816 interpreter core: the record, reset, the state block and the
// totals, and the executor (core/cpu/cpu_exec.h) over the record's callbacks.
//
// Where this core deliberately differs from the chip:
// - NMI, IRQ and COP vector through the native vectors ($FFEA, $FFEE, $FFE4)
//   also in emulation mode; the frame they push follows the mode (below).
// - In emulation mode the high byte of S is $01 throughout (TCS and TXS set
//   only the low byte), but PEA, PEI, PER, PHD, PLD, JSL and RTL wrap their
//   pushes and pulls inside page 1 as every other stack access there does.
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

#include "core/cpu/cpu_exec.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <time.h>
#endif

uint32_t cpu_last_opcode_addr = 0;

uint64_t cpu_insn_total = 0;
uint64_t cpu_cycle_total = 0;
static int32_t g_cpu_brk_messages = 0;

namespace {

// The bus of the record's callbacks: a 16-bit access goes through the word
// hook when there is one and it takes it, else as two byte accesses.
struct CallbackBus {
  static constexpr bool kFetchPairs = false;
  static uint8_t read8(Cpu *c, uint32_t a) { return c->read(c->bus, a); }
  static void write8(Cpu *c, uint32_t a, uint8_t v) { c->write(c->bus, a, v); }
  static uint16_t read16(Cpu *c, uint32_t lo, uint32_t hi) {
    uint16_t v;
    if (c->read_word && c->read_word(c->bus, lo, hi, &v)) return v;
    uint8_t l = read8(c, lo);
    return (uint16_t)(l | (read8(c, hi) << 8));
  }
  static void write16(Cpu *c, uint32_t lo, uint32_t hi, uint16_t v, bool high_first) {
    if (c->write_word && c->write_word(c->bus, lo, hi, v, high_first)) return;
    if (high_first) {
      write8(c, hi, (uint8_t)(v >> 8));
      write8(c, lo, (uint8_t)v);
    } else {
      write8(c, lo, (uint8_t)v);
      write8(c, hi, (uint8_t)(v >> 8));
    }
  }
  static uint16_t fetch16(Cpu *c, uint32_t lo, uint32_t hi) {
    uint8_t l = read8(c, lo);
    return (uint16_t)(l | (read8(c, hi) << 8));
  }
  static uint8_t fetch8(Cpu *c, uint32_t a) { return read8(c, a); }
  static uint16_t imm16(Cpu *c, uint32_t lo, uint32_t hi) { return read16(c, lo, hi); }
};

using Core = CpuExec<CallbackBus>;

}  // namespace

void cpu_brk_message(const Cpu *c) {
  if (!c->log_brk || g_cpu_brk_messages >= 8) return;
  g_cpu_brk_messages++;
  fprintf(stderr,
          "[brk] architectural BRK at $%02X:%04X (m=%d x=%d e=%d sp=$%04X) -- vectoring; a guest that "
          "reaches BRK is off the rails\n",
          c->pb, (uint16_t)(c->pc - 1), c->flag_m, c->flag_x, c->flag_e, c->sp);
}

void cpu_do_opcode(Cpu *c, uint8_t op) { Core::do_opcode(c, op); }

void cpu_do_interrupt(Cpu *c, bool is_irq) { Core::do_interrupt(c, is_irq); }

uint8_t cpu_get_p(const Cpu *c) { return cpu_exec::get_p(c); }

void cpu_set_p(Cpu *c, uint8_t p) { cpu_exec::set_p(c, p); }

void cpu_set_zn(Cpu *c, uint16_t value, bool is8) {
  if (is8)
    cpu_exec::zn<false>(c, value);
  else
    cpu_exec::zn<true>(c, value);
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
  uint8_t lo = c->read(c->bus, 0x00FFFC);
  uint8_t hi = c->read(c->bus, 0x00FFFD);
  c->pc = (uint16_t)(lo | (hi << 8));
}

unsigned runOpcode(Cpu *c) { return Core::step(c); }

unsigned cpu_run_fetched(Cpu *c, uint8_t op) { return Core::run_fetched(c, op); }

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
  // Every one of these is a flag: a stored byte other than 0 counts as set.
  for (unsigned i = 0; i < 14; i++) *bytes[i] = b[14 + i] != 0;
}

void cpu_set_log_brk(Cpu *c, uint8_t on) {
  if (c) c->log_brk = on;
}

uint64_t cpu_interp_insns() { return cpu_insn_total; }
uint64_t cpu_interp_cycles() { return cpu_cycle_total; }

void cpu_interp_restore_totals(uint64_t insns, uint64_t cycles) {
  cpu_insn_total = insns;
  cpu_cycle_total = cycles;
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
