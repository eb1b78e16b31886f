// Wait detectors of the run loop: the title's vertical-IRQ wait loop; for
// the other waits of a slice, the loop skip on boards with no coprocessor or
// a SuperFX alone (it carries a wait out by its effects) and the spin
// detector on every other board (SA-1, Cx4, DSP-1: it ends the slice at a
// loop that neither writes nor reads anything volatile); and the loop-PC
// checks with the poll gate.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <type_traits>

#include "exec/bridge.h"
#include "exec/bridge_bus.h"
#include "coproc/cx4.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "coproc/superfx.h"
#include "core/apu/apu_sync.h"
#include "core/cart/cart.h"
#include "core/cpu/cpu.h"
#include "core/dma/dma.h"
#include "core/ppu/ppu.h"
#include "core/snes/bus.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes.h"
#include "diag/wlog.h"
#include "core/snes/snes_frame.h"

bool g_interp_waitloop_stride = true;

namespace {
bool switch_off(const char *name) {
  const char *v = getenv(name);
  return v && v[0] != '0';
}

void catch_up(CpuState *cpu) {
  if (g_snes) {
    snes_catch_up(g_snes, cpu->master_clock);
    if (g_snes->cart) cart_sync(g_snes->cart, cpu->master_clock);
  }
  cpu->block_clock = cpu->master_clock;
}

bool d9_loop_present(CpuState *cpu) {
  static int present = -1;
  if (present < 0) {
    static const uint8_t want[4] = {0xA5, 0xD9, 0xF0, 0xFC};
    present = 1;
    for (uint32_t i = 0; i < 4; i++)
      if (interp_bus_read(cpu, 0xC084B2 + i) != want[i]) present = 0;
  }
  return present == 1;
}

bool irq_now(const Cpu *c) { return !c->flag_i && g_snes && g_snes->irq_line; }
bool deadline_now(const CpuState *cpu) { return g_interp.deadline && cpu->master_clock >= g_interp.deadline; }

int end_at(CpuState *cpu, InterpRun *run, uint16_t pc, uint8_t reason) {
  run->cpu->pc = pc;
  return interp_record_resume(cpu, run->cpu, (uint32_t)run->cpu->pb << 16 | pc, run->mode, reason);
}

void add_time(CpuState *cpu, uint32_t cycles, uint32_t master) {
  cpu->cpu_cycles += cycles;
  cpu->master_clock += master;
  catch_up(cpu);
}

// The rest of the wait in one stride, at the loop's head with $D9 = 0 and
// the console caught up: nothing in the loop writes memory, so every load
// finds 0 again, and the loop is a row of checks 18 master cycles apart
// (after each load at $84B4, after each branch at $84B2), each made after
// catching the console up. The first that sees the deadline or the IRQ
// line ends the slice. One catch-up to the deadline's check stops at the
// IRQ if the beam meets it on the way (the console stops one dot past its
// point); the first check at or after that time is the one that would
// have seen it. The console's advance does the same whether it is made in
// one call or many, so long as nothing looks in between: no HDMA (it would
// read memory mid-wait) and no coprocessor (cart_sync then has nothing to
// run). Returns 1 when the slice has ended, 0 when it must go on step by step.
int waitloop_stride(CpuState *cpu, InterpRun *run) {
  Snes *snes = g_snes;
  Cart *cart = snes->cart;
  uint64_t t0 = cpu->master_clock, deadline = g_interp.deadline;
  if (!deadline || t0 >= deadline || !snes->hdma_off || snes->chip_clock != t0 || snes->irq_line) return 0;
  if (cart && (cart->superfx || cart->cx4 || cart->dsp1 || cart->sa1)) return 0;
  uint64_t checks = (deadline - t0 + 17) / 18;  // the check that sees the deadline
  snes_catch_up(snes, t0 + 18 * checks);
  uint8_t reason = kResumeD9Deadline;
  if (snes->irq_line) {
    checks = (snes->chip_clock - 1 - t0) / 18 + 1;
    reason = kResumeD9Irq;
  }
  // Loads and branches alternate, 3 CPU cycles each; A, Z and N already
  // hold what every load gives.
  cpu->cpu_cycles += 3 * checks;
  cpu->master_clock = t0 + 18 * checks;
  cpu->block_clock = cpu->master_clock;
  return end_at(cpu, run, checks % 2 ? 0x84B4 : 0x84B2, reason);
}

uint8_t b01(uint8_t v) { return v ? 1 : 0; }

void fill_flags(uint8_t *f, const Cpu *c) {
  f[0] = b01(c->flag_c), f[1] = b01(c->flag_z), f[2] = b01(c->flag_v), f[3] = b01(c->flag_n), f[4] = b01(c->flag_i);
  f[5] = b01(c->flag_d), f[6] = b01(c->flag_x), f[7] = b01(c->flag_m), f[8] = b01(c->flag_e);
}

// Ends a loop-PC stop: a loop-PC run moves the resume PC, a nested routine
// run arms a yield for the run outside it.
int loop_stop(CpuState *cpu, InterpRun *run, uint32_t at, uint8_t reason) {
  return interp_record_resume(cpu, run->cpu, at, run->mode > 0 ? run->mode : 0, reason);
}
}  // namespace

int interp_waitloop_d9(CpuState *cpu, InterpRun *run) {
  static int disabled = -1;
  if (disabled < 0) disabled = switch_off("TOLVANE_NO_D9FF") ? 1 : 0;
  if (disabled) return 0;
  Cpu *c = run->cpu;
  if (c->flag_i || g_interp_bus.counting || !c->flag_m || c->flag_e || c->dp != 0 || c->pb != 0xC0) return 0;
  if (c->pc != 0x84B2 && c->pc != 0x84B4) return 0;
  if (!g_snes || !g_snes->virq_enabled || g_snes->vtime != 216) return 0;
  if (!d9_loop_present(cpu)) return 0;
  uint16_t pc = c->pc;
  bool zero_seen = false;  // a load in this call found $D9 = 0
  for (;;) {
    if (irq_now(c)) return end_at(cpu, run, pc, kResumeD9Irq);
    if (deadline_now(cpu)) return end_at(cpu, run, pc, kResumeD9Deadline);
    if (pc == 0x84B2 && zero_seen && g_interp_waitloop_stride && waitloop_stride(cpu, run)) return 1;
    if (pc == 0x84B4) {
      // BEQ back to the load: 3 cycles taken, 2 not.
      if (c->flag_z) {
        pc = 0x84B2;
        add_time(cpu, 3, 18);
        continue;
      }
      c->pc = 0x84B6;
      add_time(cpu, 2, 12);
      interp_copy_back(c, cpu);
      return 2;
    }
    // LDA $D9 with D = 0 and M set: 3 cycles at 6 master cycles each.
    add_time(cpu, 3, 18);
    uint8_t v = snes_bus_read8(cpu, 0x00, 0x00D9);
    c->a = (uint16_t)((c->a & 0xFF00) | v);
    c->flag_z = v == 0;
    c->flag_n = (v >> 7) & 1;
    zero_seen = v == 0;
    if (irq_now(c)) return end_at(cpu, run, 0x84B4, kResumeD9Irq);
    if (deadline_now(cpu)) return end_at(cpu, run, 0x84B4, kResumeD9Deadline);
    if (c->flag_z) {
      add_time(cpu, 3, 18);
      pc = 0x84B2;
      continue;
    }
    c->pc = 0x84B6;
    add_time(cpu, 2, 12);
    interp_copy_back(c, cpu);
    return 2;
  }
}

bool interp_loop_skip_board(const Cart *cart) {
  if (!cart) return true;
  if (cart->cx4 || cart->dsp1 || cart->sa1 || cart->type == kCartSa1) return false;
  return true;
}

void interp_spin_reset(InterpSpin *spin) {
  memset(spin->buckets, 0, sizeof spin->buckets);
  memset(spin->slot_bucket, 0xFF, sizeof spin->slot_bucket);
}

namespace {
constexpr uint64_t kSpinK = 0x9E3779B97F4A7C15ull;

static_assert(offsetof(Cpu, flag_m) == offsetof(Cpu, flag_c) + 7, "the flags C to M are read as one word");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the flag word is read little-endian");

// The bucket of a state. The flags are 0 or 1 in the interpreter; C, Z, V,
// N, I, D, X, M lie in that order, one byte each, so one word read gives
// the flag word with X and M to swap (X goes to bits 56-63, M to 48-55).
uint32_t spin_bucket(const Cpu *c, uint64_t writes, uint64_t byte_reads) {
  uint64_t flags;
  memcpy(&flags, &c->flag_c, 8);
  flags = (flags & 0x0000FFFFFFFFFFFFull) | (flags >> 8 & 0x00FF000000000000ull) | (flags << 8 & 0xFF00000000000000ull);
  const uint64_t pc24 = (uint64_t)c->pb << 16 | c->pc;
  uint64_t h = pc24 * kSpinK;
  h = (h ^ ((uint64_t)c->a << 32 | (uint64_t)c->x << 16 | c->y)) * kSpinK;
  h = (h ^ ((uint64_t)c->sp << 32 | (uint64_t)c->dp << 16 | (uint64_t)c->db << 8 | c->pb)) * kSpinK;
  h = (h ^ flags) * kSpinK;
  h = (h ^ c->flag_e) * kSpinK;
  h = (h ^ writes) * kSpinK;
  h = (h ^ byte_reads) * kSpinK;
  return (uint32_t)(h >> 58);
}

// The bucket is a function of the 23 bytes and the two counts alone: the
// last one worked out is kept for the next state, which in a loop that
// changes nothing (a branch to itself) is the same again.
struct SpinBucketMemo {
  uint64_t w0, w1, w2, writes, byte_reads;
  uint32_t bucket;
  bool valid;
};
SpinBucketMemo g_spin_memo;

uint32_t spin_bucket_of(const Cpu *c, const InterpSpinSlot &now) {
  SpinBucketMemo &m = g_spin_memo;
  if (m.valid && ((m.w0 ^ now.w0) | (m.w1 ^ now.w1) | (m.w2 ^ now.w2) | (m.writes ^ now.writes) |
                  (m.byte_reads ^ now.byte_reads)) == 0)
    return m.bucket;
  m = {now.w0, now.w1, now.w2, now.writes, now.byte_reads, spin_bucket(c, now.writes, now.byte_reads), true};
  return m.bucket;
}
}  // namespace

int interp_spin_check(CpuState *cpu, InterpRun *run, InterpSpin *spin, uint32_t j) {
  const Cpu *c = run->cpu;
  InterpSpinSlot now;
  // (The raw bytes compare as the registers and flags do.)
  const char *regs = (const char *)c + offsetof(Cpu, a);
  memcpy(&now.w0, regs, 8);
  memcpy(&now.w1, regs + 8, 8);
  memcpy(&now.w2, regs + 15, 8);
  now.writes = g_interp_bus.bus_writes;
  now.reads = g_interp_bus.volatile_reads;
  now.byte_reads = g_interp_bus.volatile_byte_reads;
  now.step = j;
  now.repeat = 0;
  const uint32_t bucket = spin_bucket_of(c, now);
  // The bucket's slots, lowest first; a slot stored at step 0 (a run's or a
  // stretch's first step) is never a match.
  for (uint64_t mask = spin->buckets[bucket]; mask; mask &= mask - 1) {
    const InterpSpinSlot &s = spin->slots[__builtin_ctzll(mask)];
    if (s.step == 0 || j - s.step > 256 || s.w0 != now.w0 || s.w1 != now.w1 || s.w2 != now.w2 ||
        s.writes != now.writes)
      continue;
    if (s.reads != now.reads) continue;  // a volatile read in between
    now.repeat = s.repeat + 1;
    if (now.repeat >= 2)
      return interp_record_resume(cpu, run->cpu, (uint32_t)c->pb << 16 | c->pc, run->mode, kResumeQuiescent);
    break;
  }
  const uint32_t slot = j & 63;
  if (spin->slot_bucket[slot] != 0xFF) spin->buckets[spin->slot_bucket[slot]] &= ~(1ull << slot);
  spin->slots[slot] = now;
  spin->slot_bucket[slot] = (uint8_t)bucket;
  spin->buckets[bucket] |= 1ull << slot;
  return 0;
}

bool g_interp_loop_skip = true;
uint64_t g_interp_loop_skipped;
uint64_t g_interp_loop_crossed;
uint64_t g_interp_loop_skips;

bool interp_loop_skip_enabled() {
  static int disabled = -1;
  if (disabled < 0) disabled = switch_off("TOLVANE_NO_LOOP_SKIP") ? 1 : 0;
  return g_interp_loop_skip && !disabled;
}

namespace {
constexpr uint64_t kNever = ~0ull;

// The master time from which a read of the register at `addr` (24-bit) may
// give another value than it gives now, or have an effect: kNever when it
// cannot, 0 when it may at once. Only the wait registers are known: $4210
// (its flag is set as the beam enters line 225), $4211 (set at the IRQ
// point) and $4212 (its bits move at the horizontal blank's edges and at
// line starts); anything else may change at once.
uint64_t register_steady_until(const Snes *snes, uint32_t addr) {
  if ((addr >> 16) & 0x40) return 0;
  const uint64_t now = snes->chip_clock;
  switch (addr & 0xFFFF) {
    case 0x4210:
      if (snes->rdnmi || snes->in_nmi) return 0;
      return now + snes_cycles_to_line((Snes *)snes, 225);
    case 0x4211: {
      if (snes->irq_line) return 0;
      uint32_t n = snes_cycles_to_irq((Snes *)snes);
      if (n) return now + n;
      return snes->hirq_enabled || snes->virq_enabled ? 0 : kNever;
    }
    case 0x4212:
      if (snes->auto_joy_busy) return 0;
      return now + (snes->hpos < kHdmaDot ? kHdmaDot - snes->hpos : kMasterPerLine - snes->hpos);
    default:
      return 0;
  }
}

// Whether register_steady_until follows the register at `addr` (24-bit); it
// takes any other as changing at once, whenever it is asked.
bool register_known(uint32_t addr) {
  if ((addr >> 16) & 0x40) return false;
  const uint32_t off = addr & 0xFFFF;
  return off >= 0x4210 && off <= 0x4212;
}

// The address of the byte the instruction at `pc` (opcode `op`) reads, when
// it is an 8-bit read of an absolute or long address that may be a register
// (the loads, BIT and the compares and logic of the accumulator, X and Y);
// ~0 otherwise or when its operand cannot be peeked.
uint32_t register_read_of(CpuState *cpu, const Cpu *c, uint32_t pc, uint8_t op) {
  bool wide;
  bool is_long = false;
  switch (op) {
    case 0xAD: case 0x2C: case 0x2D: case 0x0D: case 0x4D: case 0xCD: wide = !c->flag_m; break;
    case 0xAF: case 0x2F: case 0x0F: case 0x4F: case 0xCF: wide = !c->flag_m; is_long = true; break;
    case 0xAE: case 0xAC: case 0xEC: case 0xCC: wide = !c->flag_x; break;
    default: return ~0u;
  }
  if (wide) return ~0u;
  uint8_t b[3] = {0, 0, c->db};
  for (uint32_t i = 0; i < (is_long ? 3u : 2u); i++)
    if (!interp_peek(cpu, (pc & 0xFF0000) | ((pc + 1 + i) & 0xFFFF), &b[i])) return ~0u;
  return (uint32_t)b[2] << 16 | (uint32_t)b[1] << 8 | b[0];
}

// Whether `addr` (24-bit) is the SuperFX's status register, low byte.
bool superfx_status_of(uint32_t addr) { return !((addr >> 16) & 0x40) && (addr & 0xFFFF) == 0x3030; }

// The bits of the SuperFX status byte read by the first step of an
// iteration of `body` steps, the first at g_interp_steps[first - 1], that
// decide what the iteration leaves: only those AND #n keeps when the read is
// LDA and the rest of the body is that AND and a BNE or BEQ (the accumulator
// and the flags then hold the masked value alone); all of them otherwise.
uint8_t status_mask(CpuState *cpu, uint8_t op, uint32_t body, uint64_t first) {
  if (body != 3 || (op != 0xAD && op != 0xAF)) return 0xFF;
  const InterpStepEntry &a = g_interp_steps[first % kInterpSteps];
  const InterpStepEntry &b = g_interp_steps[(first + 1) % kInterpSteps];
  if (a.opcode != 0x29 || (b.opcode != 0xD0 && b.opcode != 0xF0)) return 0xFF;
  uint8_t imm;
  if (!interp_peek(cpu, (a.pc24 & 0xFF0000) | ((a.pc24 + 1) & 0xFFFF), &imm)) return 0xFF;
  return imm;
}

// A poll of $4212 over visible lines whose iterations go on the same way
// whatever the horizontal blank's bit reads: the bits of the value read by
// the first step of an iteration of `body` steps (the first at
// g_interp_steps[first - 1], opcode `op`) that decide the branch, or 0 when
// the loop is not such a poll. `follows_a` tells whether A and Z hold the
// whole value afterwards (LDA, then BPL or BMI) rather than the bits an AND
// keeps.
uint8_t beam_poll_mask(CpuState *cpu, uint8_t op, uint32_t body, uint64_t first, bool *follows_a) {
  *follows_a = false;
  if (op != 0xAD && op != 0xAF) return 0;
  if (body == 2) {
    const uint8_t branch = g_interp_steps[first % kInterpSteps].opcode;
    if (branch != 0x10 && branch != 0x30) return 0;
    *follows_a = true;
    return 0x80;
  }
  const uint8_t mask = status_mask(cpu, op, body, first);
  return mask == 0xFF ? 0 : mask;
}

// The value the last read of the volatile address `addr` gave, from the
// read cache; false when it holds none.
bool cached_read(uint32_t addr, uint8_t *out) {
  const InterpReadCacheEntry &e = g_interp_read_cache[(addr ^ (addr >> 8) ^ (addr >> 16)) & 63];
  if (!e.valid || e.address != addr) return false;
  *out = e.value;
  return true;
}

// Whether a read of the wait register at `addr` (24-bit) now finds the value
// the last read left in the read cache, on the bits the register drives.
// Only $4212 of them is read through the cache; a read that finds another
// value there counts a change (the slice's step count starts again and the
// APU is caught up), so a loop whose last read came before the register's
// last edge (the beam crossed a line start or the horizontal blank's start
// since) must step that read.
bool register_read_unchanged(const Snes *snes, uint32_t addr) {
  if ((addr & 0xFFFF) != 0x4212) return true;
  uint8_t last;
  if (!cached_read(addr, &last)) return false;
  return ((last ^ snes_hvbjoy_bits(snes)) & 0xC1) == 0;
}

// Whether `addr` (24-bit) is the PPU's counter latch ($2137) or its
// vertical counter ($213D), in a bank that maps the registers.
bool counter_latch_of(uint32_t addr) { return !((addr >> 16) & 0x40) && (addr & 0xFFFF) == 0x2137; }
bool vertical_counter_of(uint32_t addr) { return !((addr >> 16) & 0x40) && (addr & 0xFFFF) == 0x213D; }

// The master cycles of the iteration of `body` steps that ends at step j.
uint64_t loop_master(const InterpRun *run, uint32_t j, uint32_t body) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < body; i++) sum += (uint32_t)run->loop_cost[(j - body + i) & 63];
  return sum;
}

// Whether any HDMA channel is active (dma_hdma_enabled's mask, not 0).
bool hdma_any(const Dma *dma) {
  for (int ch = 0; ch < 8; ch++)
    if (dma->channels[ch].hdma_active) return true;
  return false;
}

// The room an iteration of `sum_master` master cycles needs before the
// limit: its own time and a refresh at most one per 1324 master cycles and
// one more, so its stops end it well before the limit. An HDMA line's stop
// is not counted: the loop below carries an iteration across one only when
// the stop's own time leaves room too, and else leaves it to the steps.
uint64_t skip_bound(uint64_t sum_master) { return sum_master + 40 * (sum_master / 1324 + 2) + 64; }

// The bus cycles of a loop's steps, from the watching steps of iterations
// the skip found repeated (the same registers at the head, nothing written
// and no read changed in between): the iteration that reaches an HDMA stop
// is carried out with them, the stop found where the steps would find it.
// They are kept for the last few loops seen (by the head's address, the
// body's length and the registers at the head), each used only while its
// step's address, opcode and cost are those of the iteration carried out.
struct LoopCrossing {
  uint32_t head_pc, body;
  uint64_t w0, w1, w2;
  uint64_t have;  // the steps with a record
  InterpWatchedStep step[64];
  uint8_t opcode[64];
};
constexpr uint32_t kCrossings = 4;
LoopCrossing g_crossings[kCrossings];
uint32_t g_crossing_next;

// The loop's records, or null when none are kept for it.
LoopCrossing *crossing_of(uint32_t head_pc, uint32_t body, uint64_t w0, uint64_t w1, uint64_t w2) {
  for (LoopCrossing &x : g_crossings)
    if (x.head_pc == head_pc && x.body == body && x.w0 == w0 && x.w1 == w1 && x.w2 == w2) return &x;
  return nullptr;
}

// Takes the records of the watching steps of the iteration of `body` steps
// just stepped (its first at g_interp_steps[total - 1 - body]) whose costs
// are `cost`.
void crossing_note(uint32_t head_pc, uint32_t body, uint64_t w0, uint64_t w1, uint64_t w2, uint64_t total,
                   const uint64_t *cost) {
  const uint64_t first = total - 1 - body;
  LoopCrossing *x = nullptr;
  for (uint32_t k = 0; k < kInterpWatched; k++) {
    const InterpWatchedStep &w = g_interp_watched[k];
    if (w.step == ~0ull || w.step < first || w.step >= first + body || w.groups > kInterpWatchedGroups) continue;
    const uint32_t i = (uint32_t)(w.step - first);
    const InterpStepEntry &s = g_interp_steps[w.step % kInterpSteps];
    if (s.pc24 != w.pc24 || w.master != (uint32_t)cost[i] || w.cycles != cost[i] >> 32) continue;
    if (!x && !(x = crossing_of(head_pc, body, w0, w1, w2))) {
      x = &g_crossings[g_crossing_next++ % kCrossings];
      x->head_pc = head_pc, x->body = body, x->w0 = w0, x->w1 = w1, x->w2 = w2;
      x->have = 0;
    }
    x->step[i] = w;
    x->opcode[i] = s.opcode;
    x->have |= 1ull << i;
  }
}

// Whether the record of step i of the iteration (its entry `s` and cost)
// is kept in `x`.
bool crossing_has(const LoopCrossing &x, uint32_t i, const InterpStepEntry &s, uint64_t cost) {
  return (x.have >> i & 1) && x.step[i].pc24 == s.pc24 && x.opcode[i] == s.opcode &&
         x.step[i].master == (uint32_t)cost && x.step[i].cycles == cost >> 32;
}

// A watching step starting at `t` with the bus cycles of `w`: the stop
// looked for as the step's accesses and idle cycles look for it.
void crossing_watch(uint64_t t, const InterpWatchedStep &w) {
  uint64_t offset = g_snes_refresh.hdma_due - t;
  uint64_t accesses = w.first_cost;
  uint32_t count = w.first_count;
  for (uint32_t g = 0; g < w.groups; g++) {
    const uint32_t n = w.n[g], cost = w.cost[g];
    if (accesses + cost - cost / n >= offset) interp_bus_stop_search(t, accesses, n, cost, &offset);
    accesses += cost;
    count += n;
  }
  interp_bus_stop_idle(t, offset, accesses, count, w.cycles);
}
}  // namespace

uint32_t interp_loop_skip(CpuState *cpu, InterpRun *run, uint32_t j, EdgeRecord *edge, const InterpSkipLimits &lim) {
  const Cpu *c = run->cpu;
  const char *regs = (const char *)c + offsetof(Cpu, a);
  uint64_t w0, w1, w2;
  memcpy(&w0, regs, 8);
  memcpy(&w1, regs + 8, 8);
  memcpy(&w2, regs + 15, 8);
  InterpLoopHead &h = run->loop_head;
  const uint32_t body = j - h.j;
  if (!h.valid || h.w0 != w0 || h.w1 != w1 || h.w2 != w2 || h.writes != g_interp_bus.bus_writes ||
      h.changes != g_interp_bus.volatile_changes || body == 0 || body > 64 || !lim.deadline) {
    interp_loop_record(h, w0, w1, w2, j);
    return 0;
  }
  const uint32_t head_pc = g_interp_steps[(g_interp_step_total - 1) % kInterpSteps].pc24 | 0x1000000;
  if (lim.fx && run->fx_refused == head_pc) {
    interp_loop_record(h, w0, w1, w2, j);
    return 0;
  }
  InterpSkipRefusal &refused = run->skip_refused;
  if (refused.valid && refused.head_pc == head_pc && refused.body == body && refused.w0 == w0 && refused.w1 == w1 &&
      refused.w2 == w2 && refused.writes == g_interp_bus.bus_writes && refused.changes == g_interp_bus.volatile_changes &&
      refused.non_memory == g_interp_bus.non_memory - h.non_memory) {
    // Refused for what the iteration is, which nothing has changed since.
    cpu->block_clock = cpu->master_clock;
    interp_loop_record(h, w0, w1, w2, j);
    return 0;
  }
  Snes *snes = g_snes;
  const uint64_t non_memory = g_interp_bus.non_memory - h.non_memory;
  InterpSkipRoom &room = run->skip_room;
  if (room.valid && room.head_pc == head_pc && room.j == h.j && room.total + body == g_interp_step_total &&
      room.deadline == lim.deadline && room.fx == lim.fx && room.lazy == lim.lazy && room.non_memory == non_memory &&
      cpu->master_clock < room.limit && cpu->master_clock + room.bound >= room.limit &&
      room.bound == skip_bound(loop_master(run, j, body))) {
    // As the refusal below leaves it.
    cpu->block_clock = cpu->master_clock;
    interp_loop_record(h, w0, w1, w2, j);
    room.j = j;
    room.total = g_interp_step_total;
    return 0;
  }
  const bool hdma_lines = snes && hdma_any(snes->dma);
  // The first time at which an iteration must be stepped again.
  uint64_t limit = lim.deadline;
  // (Live HDMA may write work RAM and puts its own bytes on the bus.)
  if (!snes->hdma_off) limit = 0;
  if (!lim.lazy) {
    // (The console is where the CPU is; its next IRQ point, whether or not
    // the CPU takes it.)
    // A raised line (the CPU masked) stays raised; the point after it still
    // stops the console.
    const uint8_t line = snes->irq_line;
    snes->irq_line = 0;
    uint32_t n = snes_cycles_to_irq(snes);
    snes->irq_line = line;
    if (n) limit = std::min(limit, snes->chip_clock + n);
    else if (snes->hirq_enabled || snes->virq_enabled) limit = 0;
  }
  // The iteration's steps: their entries in the step ring (this step's is
  // the last), their costs, and the registers they read.
  InterpStepEntry ring[64];
  uint64_t cost[64];
  uint64_t sum_master = 0, sum_cycles = 0;
  const uint64_t total = g_interp_step_total;
  uint64_t known = 0;
  SuperFx *const fx = lim.fx;
  uint32_t fx_status = ~0u;  // the status read that starts each iteration
  uint8_t fx_mask = 0xFF;    // the bits of it the iteration depends on
  uint32_t beam_addr = ~0u;  // or the $4212 read that starts each iteration
  bool beam_follows_a = false;
  // A poll of the latched counters: the step that latches them ($2137), the
  // master cycles from the iteration's start to that step's, and whether a
  // read of the vertical counter ($213D) follows it.
  uint32_t latch_step = ~0u;
  uint64_t latch_offset = 0;
  bool counter_read = false;
  // The refusal holds for as long as the iteration and what it reads stay
  // as they are (an access not followed, a read of another width): the
  // arrivals that follow unchanged are refused without the scan.
  bool refusal_holds = false;
  for (uint32_t i = 0; i < body; i++) {
    ring[i] = g_interp_steps[(total - body + i) % kInterpSteps];
    cost[i] = run->loop_cost[(j - body + i) & 63];
    sum_master += (uint32_t)cost[i];
    sum_cycles += cost[i] >> 32;
    if (non_memory && limit) {
      const InterpStepEntry &s = g_interp_steps[(total - 1 - body + i) % kInterpSteps];
      uint8_t op = s.opcode;
      // (An iteration that may change M or X reads at widths not known here.)
      if (op == 0xC2 || op == 0xE2 || op == 0x28 || op == 0xFB) limit = 0, refusal_holds = true;
      uint32_t addr = register_read_of(cpu, c, s.pc24, op);
      if (addr != ~0u) {
        known++;
        uint8_t beam_mask;
        if (fx && i == 0 && superfx_status_of(addr)) {
          fx_status = addr;
          fx_mask = status_mask(cpu, op, body, total - body);
        } else if (fx && i == 0 && (addr & 0xFFFF) == 0x4212 && !((addr >> 16) & 0x40) && snes->vpos < 225 &&
                   !snes->in_vblank && !snes->auto_joy_busy &&
                   (beam_mask = beam_poll_mask(cpu, op, body, total - body, &beam_follows_a)) && !(beam_mask & 0x41)) {
          // (The bits it reads move only at the horizontal blank's edges
          // until line 225, where the vertical blank's does.)
          beam_addr = addr;
          fx_mask = beam_mask;
          limit = std::min(limit, snes->chip_clock + snes_cycles_to_line(snes, 225));
        } else if (counter_latch_of(addr)) {
          // (One latch an iteration; the port stands for the PPU.)
          if (latch_step != ~0u || !snes_ppu_port_plain()) limit = 0, refusal_holds = true;
          latch_step = i;
          latch_offset = sum_master - (uint32_t)cost[i];
        } else if (vertical_counter_of(addr)) {
          // Only after this iteration's latch does it read the same byte at
          // every pass (the latch restarts the low/high alternation).
          if (latch_step == ~0u) limit = 0, refusal_holds = true;
          counter_read = true;
        } else if (register_read_unchanged(snes, addr)) {
          const uint64_t until = register_steady_until(snes, addr);
          if (!until && !register_known(addr)) refusal_holds = true;
          limit = std::min(limit, until);
        } else {
          limit = 0;
        }
      }
    }
  }
  // Every access outside plain memory must be one of the reads known.
  if (known != non_memory) {
    // (Only the scan of the steps, made while a limit stood, tells.)
    if (fx && limit) run->fx_refused = head_pc;
    limit = 0;
    refusal_holds = true;
  }
  // The latched counters: each iteration's latch takes the beam where its
  // step starts, and the reads after it give the line's bytes, the same at
  // every pass until the beam leaves the line. Only the last latch shows
  // (the horizontal counter it took), so the iterations are carried out up
  // to the line's end and the last one's latch is made once, from where
  // the beam stands (nothing else moves it within the line: no IRQ point
  // before the limit, no live HDMA).
  uint64_t beam_clock = 0, latch_at = 0;
  uint32_t beam_dot = 0;
  if (latch_step != ~0u && limit) {
    // (The last pass's latch must have been on this line: the registers
    // then hold what each pass reads here.)
    if (!counter_read || snes->chip_clock > cpu->master_clock || snes->ppu->vcount != snes->vpos) {
      limit = 0;
    } else {
      beam_clock = snes->chip_clock;
      beam_dot = snes->hpos;
      limit = std::min(limit, beam_clock + snes_line_cycles(snes, snes->vpos) - beam_dot);
    }
  }
  if (refusal_holds) {
    refused = {w0, w1, w2, g_interp_bus.bus_writes, g_interp_bus.volatile_changes, non_memory, head_pc, body, 1};
  }
  // The SuperFX: its status changes only while it runs or its ROM buffer
  // fetches; then each iteration is carried out after the chip is caught up
  // to its start and gives the value read last.
  bool fx_lockstep = false;
  uint8_t fx_value = 0, fx_seen = 0;  // the value read last, and the last seen
  uint64_t fx_changes = 0;             // reads that saw a change of it
  bool fx_alone = false;
  if (fx && limit) {
    const Cart *cart = snes->cart;
    fx_alone = cart->superfx == fx && !cart->cx4 && !cart->dsp1 && !cart->sa1;
    const bool running = fx->sfr & kSfrGo;
    if (running && !c->flag_i && !(fx->cfgr & 0x80)) limit = 0;
    if (fx_status != ~0u && (running || fx->rom_countdown)) {
      fx_lockstep = true;
      if (!cached_read(fx_status, &fx_value)) limit = 0;
      fx_seen = fx_value;
    } else if (fx_status != ~0u && (!cached_read(fx_status, &fx_value) || (uint8_t)fx->sfr != fx_value)) {
      // The chip has stopped since the last read: the next read sees it.
      limit = 0;
    }
  }
  // A poll of $4212: each iteration's read gives the beam's bits at its own
  // bus cycle, worked out from where the console stands (every line before
  // 225 is kMasterPerLine long), over the bits the last read left (those
  // the register leaves to the open bus, the same byte at every pass).
  const bool beam_lockstep = beam_addr != ~0u && limit;
  uint32_t read_offset = 0;  // the read's start from its step's start
  if (beam_lockstep) {
    fx_status = beam_addr;
    if (!cached_read(beam_addr, &fx_value)) limit = 0;
    fx_seen = fx_value;
    read_offset = (uint32_t)cost[0] - snes_access_cycles(beam_addr);
  }
  // An iteration is carried out only when even its stops end it well
  // before the limit (skip_bound). With no room for one, the refusal is
  // kept for the arrivals that follow.
  const uint64_t bound = skip_bound(sum_master);
  // An iteration may be carried across an HDMA stop with the records of
  // its steps, taken from the iterations stepped before, as long as the
  // loop is the one they were kept for. (A poll of $4212 whose A and Z hold
  // what each read gives is kept by the rest of its registers: LDA and BPL
  // or BMI go the same way whatever the bits outside the one that decides.
  // A poll of the latched counters is not carried across: its latch is
  // taken from where its step starts.)
  LoopCrossing *crossing = nullptr;
  if (hdma_lines) {
    // (The watching steps of the next iterations stepped are recorded.)
    g_interp_bus.record_until = total + 256;
    const bool follows = beam_lockstep && beam_follows_a;
    const uint64_t k0 = follows ? w0 & ~0xFFull : w0, k1 = follows ? w1 & ~(0xFFull << 56) : w1;
    const uint64_t k2 = follows ? w2 & ~0xFFull : w2;
    crossing_note(head_pc, body, k0, k1, k2, total, cost);
    crossing = crossing_of(head_pc, body, k0, k1, k2);
  }
  const bool may_cross = crossing && latch_step == ~0u;
  // Each step's entry (step_of[body] is the head's, where the next
  // iteration starts).
  const InterpStepEntry *step_of[65];
  for (uint32_t i = 0; i <= body; i++) step_of[i] = &g_interp_steps[(total - 1 - body + i) % kInterpSteps];
  uint32_t iterations = 0;
  const uint32_t most = lim.cap_room / body;
  if (most && limit > cpu->master_clock && cpu->master_clock + bound >= limit) {
    room.limit = limit, room.bound = bound, room.total = total, room.deadline = lim.deadline;
    room.non_memory = non_memory, room.head_pc = head_pc, room.j = j, room.fx = fx, room.lazy = lim.lazy;
    room.valid = 1;
  }
  uint64_t pending = g_interp_bus.apu_pending;
  uint64_t restart = ~0ull;  // the step of the last read that saw a change
  // (Compiled twice: only a latch poll's passes note where the latch falls.)
  auto carry_out = [&](auto latch_tag) __attribute__((always_inline)) {
    constexpr bool kLatch = decltype(latch_tag)::value;
    while (iterations < most && cpu->master_clock + bound < limit) {
      uint64_t t = cpu->master_clock;
      // (A poll of $4212 takes them up to the first read at or past the
      // beam's next edge, each of the reads before it giving the last value.)
      uint64_t n_beam = beam_lockstep ? 0 : ~0ull;
      if (beam_lockstep && t + sum_master < g_snes_refresh.due) {
        const uint64_t at = t + read_offset;  // before the refresh point
        const uint64_t dot = snes->hpos + (at - snes->chip_clock), d = dot % kMasterPerLine;
        const uint8_t v = (uint8_t)((fx_value & ~0xC1) | (d >= kHdmaDot ? 0x40 : 0));
        if (at >= snes->chip_clock && snes->vpos + dot / kMasterPerLine < 225 && v == fx_seen &&
            !((v ^ fx_value) & fx_mask))
          n_beam = ((d < kHdmaDot ? kHdmaDot - d : kMasterPerLine - d) - 1) / sum_master + 1;
      }
      if (!fx_lockstep && n_beam && t + sum_master < g_snes_refresh.due && pending + sum_master < lim.threshold) {
        // Iterations with no refresh and no APU catch-up, all at once.
        uint64_t n = std::min<uint64_t>(most - iterations, n_beam);
        n = std::min(n, (g_snes_refresh.due - 1 - t) / sum_master);
        n = std::min(n, (lim.threshold - 1 - pending) / sum_master);
        n = std::min(n, (limit - 1 - bound - t) / sum_master + 1);
        if (kLatch) latch_at = t + (n - 1) * sum_master + latch_offset;
        t += n * sum_master;
        pending += n * sum_master;
        cpu->cpu_cycles += n * sum_cycles;
        cpu->master_clock = t;
        g_snes_refresh.reference = t;
        iterations += (uint32_t)n;
        continue;
      }
      // The CPU stops for an HDMA line inside an instruction, where its
      // accesses reach the stop, which the costs alone do not tell. The
      // iteration that may reach one is carried out across it with the
      // records of its steps that start where a step watches for the stop
      // (each then looks for it in its bus cycles, as the step would), when
      // even the stop's time leaves it room and no other stop comes first;
      // else it is left to the steps (so is one as long as the time from a
      // refresh to the line's HDMA stop may reach both, and one that would
      // reach the stop past the refresh it reaches first, a refresh a saved
      // pair put late in its line). A poll of $4212 must make its read
      // before the stop (its bits are worked out from where it starts).
      bool cross = false;
      if (t + sum_master + 40 >= g_snes_refresh.hdma_due ||
          (hdma_lines && sum_master + 40 >= kHdmaStopDot - kRefreshDotLatest) ||
          (hdma_lines && t + sum_master >= g_snes_refresh.due && t + sum_master + 40 >= snes_hdma_stop_after_due())) {
        if (!may_cross || sum_master + 40 >= kHdmaStopDot - kRefreshDotLatest ||
            t + sum_master + 40 < g_snes_refresh.hdma_due || g_snes_refresh.due != g_snes_refresh.hdma_due ||
            t + bound + snes_refresh_due_cost() + 64 >= limit ||
            (beam_lockstep && t + read_offset >= g_snes_refresh.hdma_due))
          break;
        uint64_t start = t;
        uint32_t i = 0;
        for (; i < body; start += (uint32_t)cost[i++])
          if (start >= g_snes_refresh.hdma_watch && !crossing_has(*crossing, i, *step_of[i], cost[i])) break;
        if (i < body) break;
        cross = true;
      }
      // The room counts 40 cycles a stop, a refresh's: the iteration that
      // reaches any other (the frame's HDMA set-up at line 0, as long as its
      // channels' work) is left to the steps too.
      if (!cross && t + sum_master >= g_snes_refresh.due && (!g_snes_refresh.due || snes_refresh_due_cost() != 40))
        break;
      // (The reads are looked at only for an iteration carried out.)
      bool fx_changed = false;
      if (fx_lockstep || beam_lockstep) {
        uint8_t v;
        if (fx_lockstep) {
          // (Stepping catches the chip up at the end of each step: it stands
          // where the last one left it when the iteration's first step reads.
          // A board with the SuperFX alone needs only its catch-up.)
          if (fx_alone) superfx_run_to(fx, t);
          else cart_sync(snes->cart, t);
          v = (uint8_t)fx->sfr;
        } else {
          // The read's bus cycle, past the refresh when it starts at or
          // after the point (as access_time puts it; the stop there is a
          // refresh, as the test above made sure).
          uint64_t at = t + read_offset;
          if (g_snes_refresh.due && at >= g_snes_refresh.due) at += 40;
          const uint64_t dot = snes->hpos + (at - snes->chip_clock);
          if (at < snes->chip_clock || snes->vpos + dot / kMasterPerLine >= 225) break;
          v = (uint8_t)((fx_value & ~0xC1) | (dot % kMasterPerLine >= kHdmaDot ? 0x40 : 0));
        }
        if ((v ^ fx_value) & fx_mask) break;
        if (v != fx_seen) {
          fx_seen = v;
          fx_changes++;
          fx_changed = true;
        }
      }
      // (Compiled twice: only an iteration across a stop looks for it.)
      auto steps = [&](auto cross_tag) __attribute__((always_inline)) {
        constexpr bool kCross = decltype(cross_tag)::value;
        for (uint32_t i = 0; i < body; i++) {
          const uint64_t master = (uint32_t)cost[i];
          if (kLatch && i == latch_step) latch_at = t;
          // (Across the stop: the steps that watch for it look for it in
          // their bus cycles, and one that ends within a cycle of it tells
          // that the next one's opcode fetch is the next cycle.)
          if (kCross && t >= g_snes_refresh.hdma_watch) crossing_watch(t, crossing->step[i]);
          cpu->cpu_cycles += cost[i] >> 32;
          t += master;
          cpu->master_clock = t;
          if (kCross && t - g_snes_refresh.hdma_due < kCpuCycleMostMaster)
            snes_stop_reach(t, snes_access_cycles(step_of[i + 1]->pc24));
          if (t < g_snes_refresh.due) {
            g_snes_refresh.reference = t;
          } else {
            snes_refresh_charge(cpu);
            t = cpu->master_clock;
          }
          pending += master;
          if (pending >= lim.threshold) {
            g_interp_bus.apu_pending = pending;
            if (lim.apu_grants) interp_apu_grant_or_catch_up(cpu, pending, false);
            else interp_apu_catch_up(cpu);
            pending = g_interp_bus.apu_pending;
          }
          if (i == 0 && fx_changed && lim.restarts) {
            // A slice's step that sees a change catches the APU up and starts
            // the step count again.
            g_interp_bus.apu_pending = pending;
            interp_apu_catch_up(cpu);
            pending = g_interp_bus.apu_pending;
            restart = (uint64_t)iterations * body;
          }
        }
      };
      if (cross) steps(std::true_type{});
      else steps(std::false_type{});
      if (cross) g_interp_loop_crossed++;
      iterations++;
    }
  };
  if (latch_step != ~0u) carry_out(std::true_type{});
  else carry_out(std::false_type{});
  g_interp_bus.apu_pending = pending;
  cpu->block_clock = cpu->master_clock;
  if (fx_changes) {
    // The reads left the read cache and the change count as stepping would.
    g_interp_bus.volatile_changes += fx_changes;
    InterpReadCacheEntry &e = g_interp_read_cache[(fx_status ^ (fx_status >> 8) ^ (fx_status >> 16)) & 63];
    e.value = fx_seen;
    if (restart != ~0ull) run->fx_restart = (uint32_t)((uint64_t)iterations * body - restart);
  }
  if (!iterations) {
    interp_loop_record(h, w0, w1, w2, j);
    return 0;
  }
  if (latch_step != ~0u) {
    // The last latch: the horizontal counter as it took it (the rest of the
    // latch, the vertical counter and the reads' alternation, is what every
    // pass leaves).
    snes->ppu->hcount = (uint16_t)((beam_dot + (latch_at - beam_clock)) / 4);
  }
  if (beam_lockstep && beam_follows_a) {
    // A and Z hold what the last read gave (N, its bit 7, stayed).
    run->cpu->a = (uint16_t)((run->cpu->a & 0xFF00) | fx_seen);
    run->cpu->flag_z = fx_seen == 0;
    memcpy(&w0, regs, 8);
    memcpy(&w1, regs + 8, 8);
    memcpy(&w2, regs + 15, 8);
  }
  const uint64_t steps = (uint64_t)iterations * body;
  g_interp_bus.non_memory += iterations * non_memory;
  // (Each of the reads known is a register byte the CPU side touches.)
  g_cpu_touch += 256 * iterations * non_memory;
  g_interp_bus.volatile_reads += iterations * (g_interp_bus.volatile_reads - h.reads);
  g_interp_bus.volatile_byte_reads += iterations * (g_interp_bus.volatile_byte_reads - h.byte_reads);
  // The steps' entries: only the ring's length of the last ones are kept.
  // They repeat with the iteration: past the first `body`, each is the one
  // a whole number of iterations before it, so the rest is copied from
  // those already written, in runs that double (none longer than the
  // distance it copies from, none across the ring's end).
  const uint64_t kept = steps < kInterpSteps ? steps : kInterpSteps;
  uint32_t at = (uint32_t)((total + steps - kept) % kInterpSteps), from = (uint32_t)((steps - kept) % body);
  uint64_t written = 0;
  for (; written < kept && written < body; written++) {
    g_interp_steps[at] = ring[from];
    if (++at == kInterpSteps) at = 0;
    if (++from == body) from = 0;
  }
  for (uint64_t period = body; written < kept;) {
    const uint32_t src = (uint32_t)((at + kInterpSteps - period) % kInterpSteps);
    const uint64_t n = std::min({period, kept - written, (uint64_t)(kInterpSteps - at), (uint64_t)(kInterpSteps - src)});
    memcpy(&g_interp_steps[at], &g_interp_steps[src], n * sizeof(InterpStepEntry));
    at = (uint32_t)((at + n) % kInterpSteps);
    written += n;
    if (2 * period <= written) period *= 2;
  }
  g_interp_step_total = total + steps;
  g_interp_loop_skipped += steps;
  if (run->skip_counted != head_pc) {
    run->skip_counted = head_pc;
    g_interp_loop_skips++;
  }
  edge->count += iterations;
  edge->last_frame = (int32_t)g_frame;
  if (!lim.lazy) interp_console_catch_up(cpu);
  // The costs stay where the steps' counts put them.
  for (uint32_t i = 0; i < body; i++) run->loop_cost[(uint32_t)(j + steps - body + i) & 63] = cost[i];
  interp_loop_record(h, w0, w1, w2, (uint32_t)(j + steps));
  return (uint32_t)steps;
}

int interp_loop_pc_check(CpuState *cpu, InterpRun *run) {
  Cpu *c = run->cpu;
  bool loop_run = run->mode > 0;
  bool nested = run->mode == kModeRoutine && g_interp.loop_pc != 0 && g_interp.owner_depth > 1;
  if (!loop_run && !nested) return 0;
  uint32_t pc24 = (uint32_t)c->pb << 16 | c->pc;
  uint32_t loop_pc = g_interp.loop_pc & 0xFFFFFF;
  bool at_loop = (pc24 & 0x7FFFFF) == (loop_pc & 0x7FFFFF);
  if (at_loop) {
    uint8_t flag = snes_bus_read8(cpu, 0x00, g_interp.flag_addr);
    if (loop_run) {
      static int diag = -1, lines;
      if (diag < 0) diag = getenv("TOLVANE_YIELD_DIAG") ? 1 : 0;
      if (diag && lines < 64) {
        lines++;
        fprintf(stderr, "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X z=%u\n",
                pc24, flag, g_interp.wanted, c->flag_m, c->flag_x, c->db, c->sp, c->a, c->flag_z);
      }
      if (flag == g_interp.wanted) return interp_record_resume(cpu, c, loop_pc, run->mode, kResumeYieldFlag);
      uint8_t b[5];
      bool ok = true;
      for (uint32_t i = 0; i < 5 && ok; i++) ok = interp_peek(cpu, (pc24 & 0xFF0000) | ((pc24 + i) & 0xFFFF), &b[i]);
      if (ok && b[0] == 0xAD && (uint16_t)(b[1] | b[2] << 8) == g_interp.flag_addr && b[3] == 0xD0 && b[4] == 0xFB) {
        c->db = c->pb;
        c->flag_m = 1;
        if (run->total > 16) {
          interp_copy_back(c, cpu);
          interp_apu_catch_up(cpu);
          return 1;
        }
      }
    } else if (flag == g_interp.wanted) {
      static int watch = -1;
      if (watch < 0) watch = getenv("TOLVANE_IBRWATCH") ? 1 : 0;
      if (watch)
        fprintf(stderr, "[ibr] nested yield hand-off -> $%06X sp=$%04X flag=$%02X owner_depth=%d\n", pc24, c->sp, flag,
                g_interp.owner_depth);
      return interp_record_resume(cpu, c, pc24, kModeRoutine, kResumeNestedHandoff);
    }
  }
  static int no_gate = -1;
  if (no_gate < 0) no_gate = switch_off("TOLVANE_NO_POLLGATE") ? 1 : 0;
  if (no_gate || run->total == 0) return 0;
  uint32_t prev = run->prev_pc;
  if ((prev & 0xFF0000) == (pc24 & 0xFF0000) && (prev & 0xFFFF) > (pc24 & 0xFFFF) &&
      (prev & 0xFFFF) - (pc24 & 0xFFFF) <= 64) {
    BackEdgeSlot now;
    now.pc24 = pc24, now.a = c->a, now.x = c->x, now.y = c->y, now.s = c->sp, now.d = c->dp, now.db = c->db;
    fill_flags(now.flags, c);
    now.bus_writes = g_interp_bus.bus_writes;
    now.non_memory = g_interp_bus.non_memory;
    now.step = run->total;
    now.used = 1;
    BackEdgeSlot *slot = nullptr;
    for (auto &s : run->back_edges)
      if (s.used && s.pc24 == pc24) slot = &s;
    if (slot && now.step - slot->step <= 256 && slot->a == now.a && slot->x == now.x && slot->y == now.y &&
        slot->s == now.s && slot->d == now.d && slot->db == now.db && !memcmp(slot->flags, now.flags, 9) &&
        slot->bus_writes == now.bus_writes && slot->non_memory == now.non_memory)
      return loop_stop(cpu, run, pc24, kResumeStablePoll);
    if (!slot) slot = &run->back_edges[run->next_back_edge++ % 4];
    *slot = now;
  }
  // BEQ back over "LDA $4218 / BNE +5 / LDA $4219": a wait on the joypad registers.
  uint8_t op, off;
  if (c->flag_z && interp_peek(cpu, pc24, &op) && op == 0xF0 &&
      interp_peek(cpu, (pc24 & 0xFF0000) | ((pc24 + 1) & 0xFFFF), &off) && (off & 0x80)) {
    static const uint8_t pat[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};
    bool match = true;
    for (uint32_t i = 0; i < 8 && match; i++) {
      uint8_t b;
      match = interp_peek(cpu, (pc24 & 0xFF0000) | ((pc24 - 8 + i) & 0xFFFF), &b) && b == pat[i];
    }
    if (match) {
      uint32_t target = (pc24 & 0xFF0000) | ((pc24 + 2 + (int8_t)off) & 0xFFFF);
      return loop_stop(cpu, run, target, kResumeJoypadWait);
    }
  }
  return 0;
}
