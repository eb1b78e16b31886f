// Bridge state shared by interpreter runs and compiled code: run entry and
// exit, the frame deadline, the yield, the fallback entry points of compiled
// code and the 'SRBI' block.
#include <cstdlib>
#include <cstring>

#include "exec/bridge.h"
#include "exec/callstack.h"
#include "exec/coverage.h"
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

// Wraps each interpreter run so that runs can nest, and turns its result into what the calling
// compiled code should do next. The fallback functions go through routine_run to
// interp_bridge_enter, which saves the run fields of g_interp, runs, and puts them back. They then
// test the result in a fixed order: an armed yield first, then an unwind count, then a bail, then
// the stack pointer. A yield is armed in g_interp and stays there while routine runs return, until
// a scheduler run exits and clears it. The save block carries the bus counters, the read cache and
// the resume fields, but not the nesting or the yield.
InterpBridge g_interp = {0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {
// A slot of an open-addressed table. Slots are never moved or freed one by one, so a name pointer
// stays good until the whole table is cleared. The longest name, "interp@$" plus six digits, takes
// 15 bytes with its terminator.
struct FrameName {
  uint8_t used;
  uint32_t address;
  char name[20];
};
FrameName g_names[4096];
const char *const kTableFull = "interp@(table full)";

// Finds or makes the name of an address by linear probing. The start slot is -1615 * pc modulo
// 4096: $008001 starts at slot 2481 and goes upward, wrapping after 4095. Once all 4096 slots hold
// other addresses, further ones share kTableFull.
const char *frame_name(uint32_t pc) {
  pc &= 0xFFFFFF;
  for (uint32_t i = 0; i < 4096; i++) {
    // Unsigned arithmetic: the probe start must be a non-negative slot.
    FrameName &e = g_names[(i - 1615u * pc) & 4095u];
    // An empty slot ends the probe: since single entries are never removed, the address cannot lie
    // further on.
    if (!e.used) {
      e.used = 1;
      e.address = pc;
      snprintf(e.name, sizeof e.name, "interp@$%06X", pc);
      return e.name;
    }
    if (e.address == pc) return e.name;
  }
  return kTableFull;
}

bool env_set(const char *name) { return getenv(name) != nullptr; }

bool deadline_diag() {
  // -1 means not asked yet. The environment is read once, so a later change to the variable has no
  // effect; a variable set to nothing still counts as set.
  static int v = -1;
  if (v < 0) v = env_set("TOLVANE_DEADLINE_DIAG");
  return v;
}

// Packs the width flags as e, m, x from bit 2 down: e=0, m=1, x=0 gives 2, and all three set give
// 7.
uint8_t mx_of(const CpuState *cpu) {
  return (uint8_t)(((cpu->flag_e & 1) << 2) | ((cpu->flag_m & 1) << 1) | (cpu->flag_x & 1));
}

// Writes the low byte first whatever the host's byte order, so a saved block reads the same on
// each host.
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}
// The top byte is widened to unsigned before its shift, as a value of $80 or more would not fit a
// signed int.
uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint64_t get64(const uint8_t *p) { return get32(p) | (uint64_t)get32(p + 4) << 32; }
}  // namespace

bool interp_in_bridge() { return g_interp.in_bridge != 0; }
uint32_t interp_current_pc() { return g_interp.interp_pc; }

// Runs the interpreter from pc with the shared run fields set for this run, then restores the
// caller's. Mode selects the kind: a routine leaves sched_depth alone, a slice raises it, and any
// other value is itself the address of a wait loop, stored in loop_pc with its flag address and
// wanted value. The restores run only on a normal return; a jump out of the run needs
// interp_bridge_reset_nesting instead.
int interp_bridge_enter(CpuState *cpu, uint32_t pc, uint16_t entry_s, uint32_t *last_pc_out,
                        uint32_t *return_pc_out, int32_t mode, uint16_t flag_addr, uint8_t wanted,
                        int32_t reset_after_call, const uint32_t *handoff, int32_t handoff_count,
                        int32_t exit_at_rti) {
  uint32_t saved_in_bridge = g_interp.in_bridge;
  uint32_t saved_loop_pc = g_interp.loop_pc;
  uint16_t saved_flag_addr = g_interp.flag_addr;
  uint8_t saved_wanted = g_interp.wanted;
  uint16_t saved_entry_s = g_interp.run_entry_s;
  uint32_t saved_active = g_interp.run_active;
  uint32_t saved_is_slice = g_interp.run_is_slice;
  g_interp.in_bridge = 1;
  if (mode != kModeRoutine) {
    g_interp.sched_depth++;
    if (mode != kModeSlice) {
      g_interp.loop_pc = (uint32_t)mode;
      g_interp.flag_addr = flag_addr;
      g_interp.wanted = wanted;
    }
  }
  // Raised for routines and scheduler runs alike. interp_record_resume relies on this when it
  // takes owner_depth - 1 as the level a yield unwinds to.
  g_interp.owner_depth++;
  g_interp.run_is_slice = mode != kModeRoutine;
  g_interp.run_entry_s = entry_s;
  g_interp.run_active = 1;
  const char *saved_name = g_current_func;
  callstack_push_interp(frame_name(pc));

  int r = interp_bridge_run(cpu, pc & 0xFFFFFF, entry_s, last_pc_out, return_pc_out, mode, flag_addr, wanted,
                            reset_after_call, handoff, handoff_count, exit_at_rti);

  // Set to zero, not to a saved value: unlike the fields below, the outer run's address is not
  // brought back here.
  g_interp.interp_pc = 0;
  callstack_pop();
  g_interp.owner_depth--;
  g_current_func = saved_name;
  g_interp.loop_pc = saved_loop_pc;
  g_interp.flag_addr = saved_flag_addr;
  g_interp.wanted = saved_wanted;
  g_interp.run_entry_s = saved_entry_s;
  g_interp.run_active = saved_active;
  g_interp.run_is_slice = saved_is_slice;
  // Only a scheduler run ends a yield. After a routine run it must stay armed, because the
  // fallback functions test it right after this returns and pass kYieldResult on.
  if (mode != kModeRoutine) {
    g_interp.sched_depth--;
    if (g_interp.yield_armed) {
      g_interp.yield_armed = 0;
      g_interp.yield_owner_depth = 0;
      g_interp.yield_by_deadline = 0;
      g_interp.deadline_fired = 0;
      fprintf(stderr, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n",
              g_interp.yield_pc);
    }
  }
  g_interp.in_bridge = saved_in_bridge;
  return r;
}

int interp_bridge_slice(CpuState *cpu, uint32_t pc) {
  return interp_bridge_enter(cpu, pc, cpu->S, nullptr, nullptr, kModeSlice, 0, 0, 0, nullptr, 0, 0);
}

// Runs as a routine, not a slice, so sched_depth does not rise and a yield armed inside outlives
// the call. The last argument makes the run end at the handler's RTI.
int interp_bridge_vector(CpuState *cpu, uint32_t vector) {
  return interp_bridge_enter(cpu, vector, cpu->S, nullptr, nullptr, kModeRoutine, 0, 0, 0, nullptr, 0, 1);
}

// Puts the nesting back to its idle state when the restores of interp_bridge_enter were skipped.
// bounce_frame goes to -1 because 0 is a valid call stack level. The resume address, wai_flag and
// the pending APU time are kept.
void interp_bridge_reset_nesting() {
  g_interp.sched_depth = 0;
  g_interp.owner_depth = 0;
  g_interp.bounce_owner_depth = 0;
  g_interp.bounce_frame = -1;
  g_interp.run_entry_s = 0;
  g_interp.run_active = 0;
  g_interp.run_is_slice = 0;
  g_interp.deadline = 0;
  g_interp.deadline_fired = 0;
  g_interp.yield_armed = 0;
  g_interp.yield_owner_depth = 0;
  g_interp.yield_by_deadline = 0;
  g_interp.in_bridge = 0;
  g_interp.interp_pc = 0;
  g_interp.loop_pc = 0;
  g_interp.flag_addr = 0;
  g_interp.wanted = 0;
  g_interp_bus.counting = 0;
  g_interp_bus.stop_offset = ~0ull;  // (the jump may leave a watching step)
  g_interp_bus.watch_offset = ~0ull;
  g_interp_bus.recording = 0;
  // A run left by the watchdog's jump may have left the console behind.
  interp_console_follow(&g_cpu);
}

void interp_frame_names_reset_for_tests() { memset(g_names, 0, sizeof g_names); }

// Zero means no deadline: interp_deadline_reached then never reports one.
void interp_set_deadline(uint64_t master_clock) { g_interp.deadline = master_clock; }

// Reports 1 once the clock is at or past the deadline (clock 1000 with deadline 1000 counts) and
// leaves deadline_fired set, which interp_trap_yield moves into yield_by_deadline.
int interp_deadline_reached(CpuState *cpu) {
  if (!cpu) return 0;
  bool past = g_interp.deadline && cpu->master_clock >= g_interp.deadline;
  // A deadline can only be acted on when a scheduler run and a bounce owner are both there to take
  // the yield. Without them it is reported as not reached, and a later call may still fire.
  if (past && (g_interp.sched_depth < 1 || g_interp.bounce_owner_depth < 1)) {
    static int lines;
    if (deadline_diag() && lines < 8) {
      lines++;
      fprintf(stderr,
              "[deadline_diag] past deadline but suppressed: sched_depth=%d bounce_owner_depth=%d master=%llu "
              "deadline=%llu\n",
              g_interp.sched_depth, g_interp.bounce_owner_depth, (unsigned long long)cpu->master_clock,
              (unsigned long long)g_interp.deadline);
    }
    return 0;
  }
  if (!past) return 0;
  g_interp.deadline_fired = 1;
  static int fired_lines;
  if (deadline_diag() && fired_lines < 4) {
    fired_lines++;
    fprintf(stderr,
            "[deadline_diag] FIRED master=%llu deadline=%llu sched=%d bounce=%d S=%04X X=%04X Y=%04X DB=%02X "
            "D=%04X PB=%02X m=%u x=%u\n",
            (unsigned long long)cpu->master_clock, (unsigned long long)g_interp.deadline, g_interp.sched_depth,
            g_interp.bounce_owner_depth, cpu->S, cpu->X, cpu->Y, cpu->DB, cpu->D, cpu->PB, cpu->flag_m,
            cpu->flag_x);
  }
  return 1;
}

// Arms a yield that resumes at the given address and returns the code that makes compiled callers
// unwind. The order matters: the record needs the old yield_pc before it is overwritten, and
// deadline_fired must be copied before it is cleared.
int interp_trap_yield(CpuState *cpu, uint32_t resume) {
  resume &= 0xFFFFFF;
  static bool read;
  // Low above high is an empty range, so nothing is logged by default. A string that does not hold
  // both ends goes back to it, since sscanf may already have stored the first.
  static unsigned long lo = 1, hi = 0;
  if (!read) {
    read = true;
    const char *v = getenv("TOLVANE_TRAP_YIELD");
    if (v && sscanf(v, "%lx-%lx", &lo, &hi) != 2) {
      lo = 1;
      hi = 0;
    }
  }
  if (resume >= lo && resume <= hi) {
    fprintf(stderr, "[trap-yield] f%d resume=$%06X S=$%04X func=%s deadline=%d depth=%d\n", (int)g_frame, resume,
            cpu->S, g_current_func ? g_current_func : "?", (int)g_interp.deadline_fired,
            g_interp.bounce_owner_depth);
    fflush(stderr);
  }
  callstack_take_pending_return(nullptr, nullptr);
  interp_resume_record(g_interp.yield_armed ? g_interp.yield_pc : 0, resume, cpu->S, kResumeYieldPrimitive,
                       kOpUnwindArm);
  g_interp.yield_owner_depth = g_interp.bounce_owner_depth;
  g_interp.yield_by_deadline = g_interp.deadline_fired;
  g_interp.yield_armed = 1;
  g_interp.yield_pc = resume;
  g_interp.deadline_fired = 0;
  return kYieldResult;
}

// Tells whether the call levels above the bounce frame all began with its stack pointer, so
// nothing was left pushed between them. With bounce_frame 2 and depth 5, levels 3 and 4 are
// compared with level 2. No bounce owner gives 0; an owner without a frame, or with none above it,
// gives 1.
int interp_bounce_stack_flat() {
  if (g_interp.bounce_owner_depth < 1) return 0;
  int depth = callstack_depth();
  if (g_interp.bounce_frame < 0 || depth - 1 <= g_interp.bounce_frame) return 1;
  uint16_t s = callstack_level_entry_s(g_interp.bounce_frame);
  for (int i = g_interp.bounce_frame + 1; i < depth && i < kCallstackLevels; i++)
    if (callstack_level_entry_s(i) != s) return 0;
  return 1;
}

// The stack grows downward, so a higher S means the run's own entry level has been popped. The
// signed 16-bit difference also holds across the wrap: entry $FFFF and s $0001 give +2. Slices
// have no caller's frame to pass and give 0.
int interp_returns_past_owner(uint16_t s) {
  return g_interp.run_active && !g_interp.run_is_slice && (int16_t)(uint16_t)(s - g_interp.run_entry_s) > 0;
}

// True when a return lifts S above the bounce frame's entry level while S before the return was
// not yet above the current run's own. With both entries at $01F0, going from $01F0 to $01F2
// crosses; starting from $01F2 it does not.
int interp_crosses_bounce_owner(uint16_t s_after_return, uint16_t s_now) {
  if (g_interp.bounce_owner_depth <= 0) return 0;
  if (g_interp.bounce_frame < 0 || g_interp.bounce_frame >= callstack_depth()) return 0;
  if (!g_interp.run_active) return 0;
  uint16_t bounce_s = callstack_level_entry_s(g_interp.bounce_frame);
  if ((int16_t)(uint16_t)(s_after_return - bounce_s) <= 0) return 0;
  return !interp_returns_past_owner(s_now);
}

uint32_t interp_last_resume_pc() { return g_interp.last_resume_pc; }

// Reading clears the flag, so one yield is seen by one caller only.
uint32_t interp_take_yield_flag() {
  uint32_t v = g_interp.wai_flag;
  g_interp.wai_flag = 0;
  return v;
}

void interp_resume_set(uint32_t address, uint8_t reason, uint16_t s) {
  address &= 0xFFFFFF;
  interp_resume_record(g_interp.last_resume_pc, address, s, reason, kOpSet);
  g_interp.last_resume_pc = address;
}

// Copies the registers out and rebuilds P from the separate flags, so both forms agree: n, m and c
// alone give $A1. The program counter is not copied; interp_record_resume stores the address to go
// on from instead.
void interp_copy_back(const Cpu *interp, CpuState *cpu) {
  cpu->A = interp->a;
  cpu->X = interp->x;
  cpu->Y = interp->y;
  cpu->S = interp->sp;
  cpu->D = interp->dp;
  cpu->DB = interp->db;
  cpu->PB = interp->pb;
  cpu->flag_m = interp->flag_m;
  cpu->flag_x = interp->flag_x;
  cpu->flag_e = interp->flag_e;
  cpu->flag_n = interp->flag_n;
  cpu->flag_v = interp->flag_v;
  cpu->flag_z = interp->flag_z;
  cpu->flag_c = interp->flag_c;
  cpu->flag_i = interp->flag_i;
  cpu->flag_d = interp->flag_d;
  cpu->P = (uint8_t)((interp->flag_n ? 0x80 : 0) | (interp->flag_v ? 0x40 : 0) | (interp->flag_m ? 0x20 : 0) |
                     (interp->flag_x ? 0x10 : 0) | (interp->flag_d ? 0x08 : 0) | (interp->flag_i ? 0x04 : 0) |
                     (interp->flag_z ? 0x02 : 0) | (interp->flag_c ? 0x01 : 0));
}

// Notes where a stopped run must go on. A scheduler run just stores the address for its next
// start. A routine has compiled callers below it, so it arms a yield that unwinds them to the
// level beneath this run, marked as not caused by the deadline.
int interp_record_resume(CpuState *cpu, Cpu *interp, uint32_t address, int32_t mode, uint8_t reason) {
  address &= 0xFFFFFF;
  if (mode != kModeRoutine) {
    interp_resume_set(address, reason, interp->sp);
  } else {
    g_interp.yield_by_deadline = 0;
    interp_resume_record(g_interp.yield_armed ? g_interp.yield_pc : 0, address, interp->sp, reason, kOpUnwindArm);
    g_interp.yield_armed = 1;
    g_interp.yield_pc = address;
    g_interp.yield_owner_depth = g_interp.owner_depth - 1;
  }
  interp_copy_back(interp, cpu);
  // The pending APU time is handed over before control leaves the run.
  interp_apu_catch_up(cpu);
  return 1;
}

// ---- fallback entry points

namespace {
// The outcome of one fallback run, for the discovery table.
void record_outcome(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind, int r) {
  // The yield test comes first, since a run that yielded can also return non-zero and would
  // otherwise be listed as completed.
  uint8_t outcome = (g_interp.yield_armed || g_interp.wai_flag) ? kCovYielded : (r != 0 ? kCovCompleted : kCovBail);
  coverage_record_outcome(site, target, mx, kind, outcome);
}

int routine_run(CpuState *cpu, uint32_t target, uint16_t entry_s, uint32_t *last_pc, uint32_t *return_pc) {
  return interp_bridge_enter(cpu, target, entry_s, last_pc, return_pc, kModeRoutine, 0, 0, 0, nullptr, 0, 0);
}

// Read once, as hexadecimal, and cut to 24 bits. Text that is no hex number gives target 0.
uint32_t wlog_interp_target() {
  static bool read;
  static uint32_t target = 0xBB8CB5;
  if (!read) {
    read = true;
    const char *v = getenv("TOLVANE_WLOG_INTERP_TARGET");
    if (v && v[0]) target = (uint32_t)strtoul(v, nullptr, 16) & 0xFFFFFF;
  }
  return target;
}
}  // namespace

int interp_fallback_indirect(CpuState *cpu, uint32_t target, uint32_t site, uint16_t entry_s, uint8_t frame_size,
                             int goto_flag) {
  target &= 0xFFFFFF;
  site &= 0xFFFFFF;
  coverage_tier_hit();
  uint8_t mx = mx_of(cpu);
  uint8_t kind = goto_flag ? kCovIndirectGoto : kCovIndirectDispatch;
  // For a goto the target stands in for the site, no discovery is recorded beforehand, and the
  // outcome below is filed under the last address the run reached.
  if (goto_flag)
    site = target;
  else
    coverage_record_discovery(site, target, mx, kind, -1);
  uint32_t last_pc = target;
  bool scoped = target == wlog_interp_target();
  if (scoped) wlog_call_begin("interp:scoped_target");
  int r = routine_run(cpu, target, entry_s, &last_pc, nullptr);
  if (scoped) wlog_call_end();
  record_outcome(site, goto_flag ? last_pc : target, mx, kind, r);
  if (g_interp.yield_armed) return kYieldResult;
  // Results above 1 carry an unwind count offset by 2, keeping 0 for a bail and 1 for completion:
  // 3 means unwind one frame, 2 means none.
  if (r > 1) return r - 2;
  if (r == 0) return abandon_balanced(cpu, site, entry_s, frame_size);
  // A balanced return has popped exactly the caller's frame: entry $01F0 with a 2-byte frame must
  // end at $01F2. Any other S means the code returned past its caller, and the call stack tells
  // how many frames to drop.
  if (cpu->S == (uint16_t)(entry_s + frame_size)) return 0;
  int n = callstack_frames_to_unwind(cpu->S);
  return n > 0 ? n : 0;
}

int interp_fallback_dispatch(CpuState *cpu, uint32_t target, uint32_t site, uint16_t restore_s) {
  target &= 0xFFFFFF;
  site &= 0xFFFFFF;
  coverage_tier_hit();
  uint8_t mx = mx_of(cpu);
  coverage_record_discovery(site, target, mx, kCovIndirectDispatch, -1);
  uint32_t last_pc = target;
  int r = routine_run(cpu, target, cpu->S, &last_pc, nullptr);
  record_outcome(site, target, mx, kCovIndirectDispatch, r);
  if (g_interp.yield_armed) return kYieldResult;
  if (r > 1) return r - 2;
  // Only a bail resets the stack. After a completed run S stays where the interpreted code left
  // it, and the caller gets 0 either way.
  if (r == 0) cpu->S = restore_s;
  return 0;
}

int interp_fallback_call(CpuState *cpu, uint32_t target, uint32_t site) {
  target &= 0xFFFFFF;
  site &= 0xFFFFFF;
  // With a bounce owner present, the target is handed to it through a yield rather than run in a
  // nested interpreter. That needs a flat stack, by the same test as interp_bounce_stack_flat, and
  // an S that is not already above the entry level of a routine run; otherwise the call is run
  // here.
  if (g_interp.bounce_owner_depth > 0) {
    bool flat = true;
    int depth = callstack_depth();
    if (g_interp.bounce_frame >= 0 && depth - 1 > g_interp.bounce_frame) {
      uint16_t s = callstack_level_entry_s(g_interp.bounce_frame);
      for (int i = g_interp.bounce_frame + 1; i < depth && i < kCallstackLevels; i++)
        if (callstack_level_entry_s(i) != s) flat = false;
    }
    bool inside_routine = g_interp.bounce_frame > 0 && g_interp.run_active && !g_interp.run_is_slice &&
                          (int16_t)(uint16_t)(cpu->S - g_interp.run_entry_s) > 0;
    if (flat && !inside_routine) return interp_trap_yield(cpu, target);
  }
  coverage_tier_hit();
  uint8_t mx = mx_of(cpu);
  coverage_record_discovery(site, target, mx, kCovIndirectDispatch, -1);
  uint16_t s_entry = cpu->S;
  uint32_t last_pc = target;
  int r = routine_run(cpu, target, s_entry, &last_pc, nullptr);
  record_outcome(site, target, mx, kCovIndirectDispatch, r);
  if (g_interp.yield_armed) return kYieldResult;
  if (r > 1) return r - 2;
  // A bail puts S back to its value at entry and returns 0. A completed run returns at least 1, so
  // the caller can tell the two apart even when the call stack counts no frame to unwind.
  if (r == 0) {
    cpu->S = s_entry;
    return 0;
  }
  int n = callstack_frames_to_unwind(cpu->S);
  return n > 1 ? n : 1;
}

int interp_fallback_adjust(CpuState *cpu, uint32_t target, uint32_t site, uint8_t frame_size,
                           uint32_t *return_pc_out) {
  target &= 0xFFFFFF;
  site &= 0xFFFFFF;
  coverage_tier_hit();
  uint8_t mx = mx_of(cpu);
  coverage_record_discovery(site, target, mx, kCovIndirectDispatch, -1);
  uint16_t s_entry = cpu->S;
  uint32_t last_pc = target;
  int r = routine_run(cpu, target, s_entry, &last_pc, return_pc_out);
  record_outcome(site, target, mx, kCovIndirectDispatch, r);
  if (g_interp.yield_armed) return kYieldResult;
  if (r > 1) return r - 2;
  // Where S must stand once the frame is gone. A bail is forced to it and a completed run that
  // reached it is accepted, so both return 0; only another S leads to unwinding.
  uint16_t balanced = (uint16_t)(s_entry + frame_size);
  if (r == 0) {
    cpu->S = balanced;
    return 0;
  }
  if (cpu->S == balanced) return 0;
  int n = callstack_frames_to_unwind(cpu->S);
  return n > 1 ? n : 1;
}

// ---- 'SRBI'

void interp_bridge_state_save(uint8_t *block) {
  if (!block) return;
  // Clears the gaps too, bytes 4 to 7 and the last two of each cache entry, so equal states give
  // equal blocks.
  memset(block, 0, kBridgeBlockSize);
  memcpy(block, "SRBI", 4);
  put64(block + 8, g_interp_bus.apu_pending);
  put64(block + 16, g_interp_bus.bus_writes);
  put64(block + 24, g_interp_bus.volatile_reads);
  put64(block + 32, g_interp_bus.volatile_changes);
  put64(block + 40, g_interp_bus.access_cost);
  put32(block + 48, g_interp_bus.access_count);
  put32(block + 52, g_interp_bus.counting);
  put32(block + 56, g_interp.last_resume_pc);
  put32(block + 60, g_interp.wai_flag);
  put64(block + 64, g_interp.deadline);
  // Each entry takes 8 bytes from offset 72, so entry 3 starts at 96 and the last ends at 583. The
  // loader uses the same offsets, and the two must change together.
  for (int i = 0; i < 64; i++) {
    uint8_t *e = block + 72 + i * 8;
    put32(e, g_interp_read_cache[i].address);
    e[4] = g_interp_read_cache[i].value;
    e[5] = g_interp_read_cache[i].valid;
  }
}

void interp_bridge_state_load(const uint8_t *block) {
  // A block without the tag is ignored as a whole, leaving the current state untouched.
  if (!block || memcmp(block, "SRBI", 4) != 0) return;
  uint32_t resume = get32(block + 56);
  // Recorded before last_resume_pc is replaced below, and only when the address really changes.
  // The block holds no stack pointer, so 0 is passed.
  if (resume != g_interp.last_resume_pc) interp_resume_record(g_interp.last_resume_pc, resume, 0, kResumeRollback, kOpRestore);
  g_interp_bus.apu_pending = get64(block + 8);
  g_interp_bus.bus_writes = get64(block + 16);
  g_interp_bus.volatile_reads = get64(block + 24);
  g_interp_bus.volatile_changes = get64(block + 32);
  g_interp_bus.access_cost = get64(block + 40);
  g_interp_bus.access_count = get32(block + 48);
  g_interp_bus.counting = get32(block + 52) != 0;
  g_interp.last_resume_pc = resume;
  g_interp.wai_flag = get32(block + 60) != 0;
  g_interp.deadline = get64(block + 64);
  for (int i = 0; i < 64; i++) {
    const uint8_t *e = block + 72 + i * 8;
    g_interp_read_cache[i].address = get32(e);
    g_interp_read_cache[i].value = e[4];
    g_interp_read_cache[i].valid = e[5] != 0;
  }
}

void interp_bridge_state_serialize(StateStream *s) {
  uint8_t block[kBridgeBlockSize];
  if (s->loading) {
    // Should the transfer not fill the block, the zeros fail the tag check and the load changes
    // nothing.
    memset(block, 0, sizeof block);
    state_transfer(s, block, sizeof block);
    interp_bridge_state_load(block);
  } else {
    interp_bridge_state_save(block);
    state_transfer(s, block, sizeof block);
  }
}
