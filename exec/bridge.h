// Interpreter bridge: interpreted guest code on the shared registers, handing
// interpreted calls to compiled entries and taking compiled code's fallbacks
// back into the interpreter.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/cpu/cpu.h"
#include "core/snes/snes_frame.h"
#include "core/snes/state_stream.h"

struct CpuState;
struct Cpu;

// Result protocol value of an armed yield.
constexpr int kYieldResult = 0x40000000;
// Run modes of interp_bridge_enter (a positive mode is a loop PC).
constexpr int32_t kModeSlice = -2;
constexpr int32_t kModeRoutine = 0;

// Resume reasons.
enum ResumeReason : uint8_t {
  kResumeIrqPending = 0,
  kResumeDeadline = 1,
  kResumeD9Irq = 2,
  kResumeD9Deadline = 3,
  kResumeQuiescent = 4,
  kResumeStablePoll = 5,
  kResumeJoypadWait = 6,
  kResumeNestedHandoff = 7,
  kResumeYieldFlag = 8,
  kResumeWai = 9,
  kResumeDeadlineUnwind = 10,
  kResumeYieldUnwind = 11,
  kResumeYieldPrimitive = 12,
  kResumeStepCap = 13,
  kResumeExternal = 14,
  kResumeRollback = 15,
};
enum ResumeOp : uint8_t { kOpSet = 0, kOpUnwindArm = 1, kOpUnwindConsume = 2, kOpRestore = 3 };
// Edge kinds of the control-transfer ring.
enum EdgeKind : uint8_t {
  kEdgeBranch = 1,
  kEdgeJump = 2,
  kEdgeCall = 3,
  kEdgeReturn = 4,
  kEdgeVector = 5,
  kEdgeExternal = 6,
  kEdgeAotCall = 7,
  kEdgeEntry = 8,
};

// Process-wide bridge state; between frames sched_depth and owner_depth are 0.
struct InterpBridge {
  int32_t sched_depth;
  int32_t owner_depth;
  int32_t bounce_owner_depth;
  int32_t bounce_frame;        // -1 when none
  uint16_t run_entry_s;
  uint32_t run_active;
  uint32_t run_is_slice;
  uint64_t deadline;           // 0 = none
  uint32_t deadline_fired;
  uint32_t yield_armed;
  uint32_t yield_pc;
  int32_t yield_owner_depth;
  uint32_t yield_by_deadline;
  uint32_t last_resume_pc;
  uint32_t wai_flag;           // taken by interp_take_yield_flag
  uint32_t in_bridge;
  uint32_t interp_pc;
  uint32_t loop_pc;
  uint16_t flag_addr;
  uint8_t wanted;
};
extern InterpBridge g_interp;

// Bus statistics of the interpreted CPU (the first six go into 'SRBI').
struct InterpBusStats {
  uint64_t apu_pending;
  uint64_t bus_writes;
  uint64_t volatile_reads;
  uint64_t volatile_changes;
  uint64_t access_cost;
  uint32_t access_count;
  uint32_t counting;
  uint64_t volatile_byte_reads;
  uint64_t non_memory;
};
extern InterpBusStats g_interp_bus;
struct InterpReadCacheEntry {
  uint32_t address;
  uint8_t value;
  uint8_t valid;
};
extern InterpReadCacheEntry g_interp_read_cache[64];

// ---- runs
int interp_bridge_enter(CpuState *cpu, uint32_t pc, uint16_t entry_s, uint32_t *last_pc_out,
                        uint32_t *return_pc_out, int32_t mode, uint16_t flag_addr, uint8_t wanted,
                        int32_t reset_after_call, const uint32_t *handoff, int32_t handoff_count,
                        int32_t exit_at_rti);
// Scheduler slice from pc to the deadline (frame runner).
int interp_bridge_slice(CpuState *cpu, uint32_t pc);
// Routine run of an interrupt handler at `vector`, ending at its RTI.
int interp_bridge_vector(CpuState *cpu, uint32_t vector);
// The run loop proper; called only by interp_bridge_enter.
int interp_bridge_run(CpuState *cpu, uint32_t pc, uint16_t entry_s, uint32_t *last_pc_out,
                      uint32_t *return_pc_out, int32_t mode, uint16_t flag_addr, uint8_t wanted,
                      int32_t reset_after_call, const uint32_t *handoff, int32_t handoff_count,
                      int32_t exit_at_rti);

// ---- scheduler
void interp_set_deadline(uint64_t master_clock);
// First test of every compiled block: 1 when the block must yield.
int interp_deadline_reached(CpuState *cpu);
int interp_bounce_stack_flat();
int interp_crosses_bounce_owner(uint16_t s_after_return, uint16_t s_now);
int interp_returns_past_owner(uint16_t s);
uint32_t interp_last_resume_pc();
// The WAI flag, cleared.
uint32_t interp_take_yield_flag();
int interp_trap_yield(CpuState *cpu, uint32_t resume);
int interp_record_resume(CpuState *cpu, Cpu *interp, uint32_t address, int32_t mode, uint8_t reason);
void interp_resume_set(uint32_t address, uint8_t reason, uint16_t s);
void interp_copy_back(const Cpu *interp, CpuState *cpu);
// The in-bridge flag and the interpreted PC, read by the machine.
bool interp_in_bridge();
uint32_t interp_current_pc();
// The watchdog's exit: nesting, deadline and yield state as between frames.
void interp_bridge_reset_nesting();

// ---- fallback entry points of compiled code (result protocol of compiled entries)
int interp_fallback_indirect(CpuState *cpu, uint32_t target, uint32_t site, uint16_t entry_s, uint8_t frame_size,
                             int goto_flag);
int interp_fallback_dispatch(CpuState *cpu, uint32_t target, uint32_t site, uint16_t restore_s);
int interp_fallback_call(CpuState *cpu, uint32_t target, uint32_t site);
int interp_fallback_adjust(CpuState *cpu, uint32_t target, uint32_t site, uint8_t frame_size,
                           uint32_t *return_pc_out);

// ---- 'SRBI' block (584 bytes, little-endian)
constexpr uint32_t kBridgeBlockSize = 584;
void interp_bridge_state_save(uint8_t *block);
void interp_bridge_state_load(const uint8_t *block);
// The block through a state stream (saves or loads as the stream decides);
// a loaded block with a wrong magic is ignored.
void interp_bridge_state_serialize(StateStream *s);

// ---- bus hooks
uint8_t interp_bus_read(void *cpu, uint32_t addr);
void interp_bus_write(void *cpu, uint32_t addr, uint8_t value);
bool interp_bus_read_word(void *cpu, uint32_t lo, uint32_t hi, uint16_t *out);
bool interp_bus_write_word(void *cpu, uint32_t lo, uint32_t hi, uint16_t value, bool high_first);
bool interp_is_volatile(uint32_t addr);
void interp_apu_catch_up(CpuState *cpu);
uint64_t interp_apu_flush_threshold();
void interp_load_target_file();
// The sorted always-interpreted list (23-bit compare).
bool interp_target_listed(uint32_t addr);

// ---- diagnostic rings
void interp_edge_record(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s);
// The recent-step ring, written once per interpreted step.
struct InterpStepEntry {
  uint32_t pc24;
  int32_t frame;
  uint16_t s;
  uint8_t opcode;
  uint8_t zero;
};
constexpr uint32_t kInterpSteps = 8192;
extern InterpStepEntry g_interp_steps[kInterpSteps];
extern uint64_t g_interp_step_total;
inline void interp_step_record(uint32_t pc24, uint16_t s, uint8_t opcode) {
  InterpStepEntry &e = g_interp_steps[g_interp_step_total % kInterpSteps];
  e.pc24 = pc24 & 0xFFFFFF;
  e.frame = (int32_t)g_frame;
  e.s = s;
  e.opcode = opcode;
  e.zero = 0;
  g_interp_step_total++;
}
void interp_resume_record(uint32_t old_pc, uint32_t new_pc, uint16_t s, uint8_t reason, uint8_t op);
void interp_dump_recent(int n, FILE *f);
void interp_dump_edges(int n, FILE *f);
void interp_dump_resume(int n, FILE *f);
struct InterpStep {
  uint32_t pc24;
  uint8_t opcode;
};
void interp_trace_bail(uint32_t entry, const InterpStep *first, int first_count, const InterpStep *trace_ring,
                       long total_steps);
void interp_install_dump_hook();
int interp_cmp_u32(const void *a, const void *b);
// Last `n` edges, oldest first, into out (returns the count); for bail lines and tests.
struct EdgeRecord {
  uint32_t from, to;
  int32_t first_frame, last_frame;
  uint32_t count;
  uint16_t s;
  uint8_t kind, opcode;
};
struct ResumeRecord {
  uint32_t old_pc, new_pc;
  int32_t frame;
  uint16_t s;
  uint8_t reason, op, owner_depth, sched_depth;
};
int interp_edges_last(EdgeRecord *out, int n);
int interp_resume_last(ResumeRecord *out, int n);
uint64_t interp_edge_total();
uint64_t interp_resume_total();
uint64_t interp_step_total();
const char *interp_reason_name(uint8_t reason);

// ---- inside the bridge: one run's own state, shared by the run loop and
// its wait detectors
// One step's state for the spin detector: the 23 bytes of Cpu from `a` to
// `flag_e` (A X Y S PC D, PB DB, the flags C Z V N I D X M E) as three words,
// the byte after them (irq_request) masked off. The bus-write and
// volatile-read counts are not kept: a snapshot is only compared within the
// stretch of steps over which both stayed the same (the live mask of
// InterpRun).
struct SpinSnapshot {
  uint64_t w[3];
  uint32_t step;
  uint32_t repeat;
};
struct BackEdgeSlot {
  uint32_t pc24;
  uint16_t a, x, y, s, d;
  uint8_t db;
  uint8_t flags[9];
  uint64_t bus_writes, non_memory;
  uint32_t step;
  uint8_t used;
};
struct InterpRun {
  Cpu *cpu;
  int32_t mode;
  uint16_t entry_s;
  uint32_t j;          // steps since start (or since the last observable change in a slice)
  uint32_t total;      // steps since start
  uint32_t prev_pc;    // address of the previous instruction
  uint8_t prev_op;
  SpinSnapshot snaps[64];
  uint64_t buckets[64];
  uint8_t slot_bucket[64];
  uint64_t spin_live;          // slots stored since the counts below last changed
  uint64_t spin_hashed;        // live slots whose bit is in their bucket
  uint32_t spin_live_count;    // live slots
  // Bus-write plus volatile-read count when the live slots were stored:
  // both counts only grow, so their sum stays put exactly while both do.
  uint64_t spin_counts;
  // The last checked state waits in its ring slot, outside the live mask
  // and the buckets, until the next check: it joins them there unless a
  // count moved in between (it would be retired at once).
  uint8_t spin_has_pending;
  uint8_t spin_pending_slot;
  uint8_t snap_bucket[64];  // each snapshot's bucket, 0xFF until computed
  BackEdgeSlot back_edges[4];
  uint32_t next_back_edge;
};
// With no IRQ source enabled, HDMA off and no coprocessor, the console's
// advance over an interpreted instruction changes nothing any code can see
// before it next reads or writes the machine's registers, calls compiled
// code or leaves the run: the run loop then leaves the console behind and
// these points bring it up to the CPU clock (on by default; tests compare it
// with the catch-up after every instruction).
extern bool g_interp_lazy_console;
extern uint8_t g_interp_console_behind;
void interp_console_catch_up(const CpuState *cpu);
inline void interp_console_follow(const CpuState *cpu) {
  if (g_interp_console_behind) interp_console_catch_up(cpu);
}
// The wait-loop shortcut takes a wait that only the deadline or the IRQ
// line can end in one stride (on by default; tests compare it with the
// check-by-check loop).
extern bool g_interp_waitloop_stride;
// Detectors run before each instruction: 0 = go on, 1 = the run ends with
// result 1, 2 = the step was carried out by the detector.
int interp_waitloop_d9(CpuState *cpu, InterpRun *run);
// The spin detector of one step; the run loop uses interp_spin_step, the
// same rule inlined.
int interp_spin_check(CpuState *cpu, InterpRun *run);
int interp_loop_pc_check(CpuState *cpu, InterpRun *run);
void interp_spin_reset(InterpRun *run);
// Reads memory without side effects (work RAM and ROM only); false elsewhere.
bool interp_peek(CpuState *cpu, uint32_t addr, uint8_t *out);
extern const uint8_t interp_opcode_length[256];

// ---- the spin detector, inlined into the run loop
//
// A loop is quiescent when the same state comes back a third time within 256
// steps with no bus write and no volatile read in between. Since both counts
// only grow, a stored state can match only while they stay as they were when
// it was stored: a change of either retires every stored slot at once, and
// the slots stored since then (the live mask) are the only candidates. Their
// buckets are visited lowest slot first. A state goes into its slot at the
// next check, before that check's search, and only when neither count moved
// in between: one that moved would have retired it unseen. Nor is a state
// taken at step 0 kept when the counts just moved: it could never match (a
// match needs a non-zero step), and no slot it would evict is live.
static_assert(offsetof(Cpu, irq_request) == offsetof(Cpu, a) + 23, "the spin detector reads a..irq_request as three words");
inline uint32_t interp_spin_bucket(const uint64_t *w) {
  uint64_t h = (w[0] ^ (w[1] << 21 | w[1] >> 43) ^ (w[2] << 42 | w[2] >> 22)) * 0x9E3779B97F4A7C15ull;
  return (uint32_t)(h >> 58);
}
// The visit of the candidates `mask` (never empty) of the state w: its
// repeat count (0 or 1), or -1 when the run has ended on it as quiescent.
int interp_spin_search(CpuState *cpu, InterpRun *run, const uint64_t *w, uint64_t mask);

// While a stretch holds only a few live slots they are compared one by one,
// lowest first, and go into their buckets only once the stretch grows past
// them: the visit finds the same slot either way, since a bucket holds every
// live slot of the same state.
constexpr uint32_t kSpinLinear = 3;
[[gnu::always_inline]] inline int interp_spin_step(CpuState *cpu, InterpRun *run) {
  uint64_t counts = g_interp_bus.bus_writes + g_interp_bus.volatile_reads;
  if (counts != run->spin_counts) {
    run->spin_counts = counts;
    run->spin_live = 0;
    run->spin_hashed = 0;
    run->spin_live_count = 0;
    if (run->j == 0) {
      run->spin_has_pending = 0;
      return 0;
    }
  } else if (run->spin_has_pending) {
    uint64_t bit = 1ull << run->spin_pending_slot;
    run->spin_live_count += (run->spin_live & bit) ? 0 : 1;
    run->spin_live |= bit;
    run->spin_hashed &= ~bit;
  }
  uint64_t w[3];
  __builtin_memcpy(w, &run->cpu->a, sizeof w);
  w[2] &= 0x00FFFFFFFFFFFFFFull;
  uint32_t repeat = 0, bucket = 0xFF;
  if (uint64_t live = run->spin_live) {
    uint64_t mask = 0;
    if (run->spin_live_count <= kSpinLinear) {
      for (uint64_t u = live; u; u &= u - 1) {
        const uint64_t *o = run->snaps[__builtin_ctzll(u)].w;
        if (o[0] == w[0] && o[1] == w[1] && o[2] == w[2]) mask |= u & -u;
      }
    } else {
      for (uint64_t u = live & ~run->spin_hashed; u; u &= u - 1) {
        uint32_t slot = (uint32_t)__builtin_ctzll(u);
        uint32_t b = run->snap_bucket[slot];
        if (b == 0xFF) b = run->snap_bucket[slot] = (uint8_t)interp_spin_bucket(run->snaps[slot].w);
        if (run->slot_bucket[slot] != 0xFF) run->buckets[run->slot_bucket[slot]] &= ~(1ull << slot);
        run->slot_bucket[slot] = (uint8_t)b;
        run->buckets[b] |= 1ull << slot;
      }
      run->spin_hashed = live;
      bucket = interp_spin_bucket(w);
      mask = run->buckets[bucket] & live;
    }
    if (mask) {
      int r = interp_spin_search(cpu, run, w, mask);
      if (r < 0) return 1;
      repeat = (uint32_t)r;
    }
  }
  uint32_t slot = run->j % 64;
  SpinSnapshot &p = run->snaps[slot];
  p.w[0] = w[0], p.w[1] = w[1], p.w[2] = w[2];
  p.step = run->j;
  p.repeat = repeat;
  run->snap_bucket[slot] = (uint8_t)bucket;
  run->spin_pending_slot = (uint8_t)slot;
  run->spin_has_pending = 1;
  return 0;
}
