// Wait detectors of the run loop: the title's vertical-IRQ wait loop, a spin
// detector for loops that neither write nor read anything volatile, and the
// loop-PC checks with the poll gate.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "exec/bridge.h"
#include "coproc/cx4.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "core/apu/apu_sync.h"
#include "core/cart/cart.h"
#include "core/cpu/cpu.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes.h"
#include "diag/wlog.h"
#include "core/snes/snes_frame.h"

namespace {
constexpr uint64_t kK = 0x9E3779B97F4A7C15ull;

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

// The bucket of a state: only fields the match compares go in, so equal
// states always share a bucket.
uint32_t spin_bucket(uint64_t regs, uint64_t rest, uint64_t flags) {
  return (uint32_t)((((regs ^ flags) + rest) * kK) >> 58);
}

// The flags are 0 or 1 (load_from and the interpreter keep them so), so their
// bytes compare as the flags do.
static_assert(offsetof(Cpu, flag_m) == offsetof(Cpu, flag_c) + 7, "the spin detector reads C..M as one word");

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

void interp_spin_reset(InterpRun *run) {
  memset(run->snaps, 0, sizeof run->snaps);
  memset(run->buckets, 0, sizeof run->buckets);
  memset(run->slot_bucket, 0xFF, sizeof run->slot_bucket);
  run->spin_live = 0;
  run->spin_has_pending = 0;
}

int interp_waitloop_d9(CpuState *cpu, InterpRun *run) {
  static int disabled = -1;
  if (disabled < 0) disabled = switch_off("TOLVANE_NO_D9FF") ? 1 : 0;
  if (disabled) return 0;
  Cpu *c = run->cpu;
  if (cpu->flag_i || g_interp_bus.counting || !cpu->flag_m || cpu->flag_e || cpu->D != 0 || cpu->PB != 0xC0) return 0;
  if (c->pc != 0x84B2 && c->pc != 0x84B4) return 0;
  if (!g_snes || !g_snes->virq_enabled || g_snes->vtime != 216) return 0;
  if (!d9_loop_present(cpu)) return 0;
  uint16_t pc = c->pc;
  for (;;) {
    if (irq_now(c)) return end_at(cpu, run, pc, kResumeD9Irq);
    if (deadline_now(cpu)) return end_at(cpu, run, pc, kResumeD9Deadline);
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

// A loop is quiescent when the same state comes back a third time within 256
// steps with no bus write and no volatile read in between. Since both counts
// only grow, a stored state can match only while they stay as they were when
// it was stored: a change of either retires every stored slot at once, and
// the slots stored since then (the live mask) are the only candidates. Their
// buckets are visited lowest slot first. A state goes into its slot at the
// next check, before that check's search, and only when neither count moved
// in between: one that moved would have retired it unseen.
namespace {
void spin_store(InterpRun *run, const SpinSnapshot &s) {
  uint32_t slot = s.step % 64;
  uint32_t bucket = spin_bucket(s.regs, s.rest, s.flags);
  if (run->slot_bucket[slot] != 0xFF) run->buckets[run->slot_bucket[slot]] &= ~(1ull << slot);
  run->snaps[slot] = s;
  run->slot_bucket[slot] = (uint8_t)bucket;
  run->buckets[bucket] |= 1ull << slot;
  run->spin_live |= 1ull << slot;
}
}  // namespace

int interp_spin_check(CpuState *cpu, InterpRun *run) {
  const Cpu *c = run->cpu;
  if (g_interp_bus.bus_writes != run->spin_writes || g_interp_bus.volatile_reads != run->spin_reads) {
    run->spin_writes = g_interp_bus.bus_writes;
    run->spin_reads = g_interp_bus.volatile_reads;
    run->spin_live = 0;
  } else if (run->spin_has_pending) {
    spin_store(run, run->spin_pending);
  }
  uint64_t flags;
  memcpy(&flags, &c->flag_c, 8);
  uint64_t regs = (uint64_t)c->a | (uint64_t)c->x << 16 | (uint64_t)c->y << 32 | (uint64_t)c->sp << 48;
  uint64_t rest = (uint64_t)c->pc | (uint64_t)c->dp << 16 | (uint64_t)c->pb << 32 | (uint64_t)c->db << 40 |
                  (uint64_t)c->flag_e << 48;
  uint32_t repeat = 0;
  if (run->spin_live) {
    uint32_t bucket = spin_bucket(regs, rest, flags);
    for (uint64_t mask = run->buckets[bucket] & run->spin_live; mask; mask &= mask - 1) {
      uint32_t slot = (uint32_t)__builtin_ctzll(mask);
      const SpinSnapshot &old = run->snaps[slot];
      if (old.step == 0 || run->j - old.step > 256 || old.regs != regs || old.rest != rest ||
          old.flags != flags)
        continue;
      if (old.repeat + 1 >= 2) {
        run->spin_has_pending = 0;
        return interp_record_resume(cpu, run->cpu, (uint32_t)c->pb << 16 | c->pc, run->mode, kResumeQuiescent);
      }
      repeat = 1;
      break;
    }
  }
  run->spin_pending = SpinSnapshot{regs, rest, flags, run->j, repeat};
  run->spin_has_pending = 1;
  return 0;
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
