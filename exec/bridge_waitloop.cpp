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

void interp_spin_reset(InterpRun *run) {
  memset(run->spin_w0, 0, sizeof run->spin_w0);
  memset(run->spin_w1, 0, sizeof run->spin_w1);
  memset(run->spin_w2, 0, sizeof run->spin_w2);
  memset(run->spin_tag, 0, sizeof run->spin_tag);
  memset(run->spin_prev, 0, sizeof run->spin_prev);
  memset(run->spin_last, 0, sizeof run->spin_last);
  run->spin_counts = 0;
  run->spin_stretch = 1ull << 32;
  run->spin_window = 64;
  run->spin_prev_j = ~0u;
}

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

// The out-of-line part of interp_spin_step (bridge.h), which holds the rule:
// the lowest slot holding the same state, stored in the same stretch at a
// non-zero step at most 256 steps back, decides.
int interp_spin_search(CpuState *cpu, InterpRun *run, const Cpu *c, uint64_t w0, uint64_t w1, uint64_t w2,
                       uint64_t tag, uint64_t head) {
  const uint64_t stretch = tag >> 32;
  const uint32_t j = (uint32_t)tag;
  auto matches = [&](uint32_t slot) {
    uint64_t t = run->spin_tag[slot];
    uint32_t step = (uint32_t)t;
    return (t >> 32) == stretch && step != 0 && j - step <= 256 && run->spin_w0[slot] == w0 &&
           run->spin_w1[slot] == w1 && run->spin_w2[slot] == w2;
  };
  uint32_t found = 64;
  if (run->spin_window == 64) {
    // Every live slot of this state is on the chain, newest first.
    // (At most one visit per slot, whatever the links hold.)
    uint64_t e = head;
    for (uint32_t n = 0; n < 64 && (e >> 32) == stretch && e < tag && tag - e <= 64; n++) {
      uint32_t slot = (uint32_t)e % 64;
      if (run->spin_tag[slot] != e) break;
      if (slot < found && matches(slot)) found = slot;
      e = run->spin_prev[slot] & ~kSpinRepeat;
    }
  } else {
    for (uint32_t slot = 0; slot < 64 && found == 64; slot++)
      if (matches(slot)) found = slot;
  }
  if (found == 64) return 0;
  if ((run->spin_prev[found] & kSpinRepeat) != 0) {
    interp_record_resume(cpu, run->cpu, (uint32_t)c->pb << 16 | c->pc, run->mode, kResumeQuiescent);
    return -1;
  }
  return 1;
}

int interp_spin_check(CpuState *cpu, InterpRun *run) {
  const uint64_t stretch = run->spin_stretch;
  interp_spin_counts(run);
  // A step count that does not rise by one within a stretch leaves slots
  // the chains cannot vouch for.
  if (run->spin_stretch == stretch && run->j != run->spin_prev_j + 1) run->spin_window = ~0ull;
  run->spin_prev_j = run->j;
  return interp_spin_step(cpu, run, run->cpu, run->spin_stretch | run->j, run->spin_window);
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
