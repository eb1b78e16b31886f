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
struct Cart;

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
  // A watching step's start on the master clock, and how far past it the
  // CPU stops for HDMA (~0 outside watching steps, or once the stop is
  // found): the first access that starts there or later finds it.
  uint64_t step_clock;
  uint64_t stop_offset = ~0ull;
  // A watching step made before the step count passes `record_until` (the
  // loop skip sets it while it waits under HDMA) is recorded
  // (g_interp_watched): its accesses all go to interp_bus_stop_found
  // (stop_offset 0), which notes them, and `watch_offset` is the offset the
  // stop is looked for from.
  uint64_t record_until;
  uint64_t watch_offset = ~0ull;
  uint32_t recording;
};
extern InterpBusStats g_interp_bus;

// The bus cycles of a watching step, as the stop is looked for in them:
// what was charged before it watched (the opcode fetch, when fetched
// outside the core), each charge after it (n accesses of cost / n master
// cycles each, in order), then its idle cycles up to `cycles`, 6 master
// cycles each. The loop skip carries an iteration across the HDMA stop
// with the records of its steps.
constexpr uint32_t kInterpWatchedGroups = 12;
struct InterpWatchedStep {
  uint64_t step;  // its place in the step count (~0: none, or cut short)
  uint32_t pc24;
  uint32_t master;  // the step's master cycles
  uint32_t cycles;
  uint32_t first_cost, first_count;
  uint32_t groups;  // more than kInterpWatchedGroups: not kept
  uint8_t n[kInterpWatchedGroups];
  uint16_t cost[kInterpWatchedGroups];
};
constexpr uint32_t kInterpWatched = 8;
extern InterpWatchedStep g_interp_watched[kInterpWatched];
// The stop search of a watching step over a charge of `n` accesses,
// `cost` master cycles in all, starting `start` cycles past the step's
// start `step_clock`, with the stop looked for from `*offset` (~0 once
// found); and over its idle cycles past `accesses` master cycles of `count`
// accesses, of a step of `cycles`. The steps use them, and the loop skip
// where it carries an iteration across the stop.
void interp_bus_stop_search(uint64_t step_clock, uint64_t start, uint32_t n, uint32_t cost, uint64_t *offset);
void interp_bus_stop_idle(uint64_t step_clock, uint64_t offset, uint64_t accesses, uint32_t count, uint32_t cycles);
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
// Test aid: empties the table of interpreted levels' names (no level may be
// on the call stack).
void interp_frame_names_reset_for_tests();
// Test aid: the run's switches from the environment are read again at the
// next run (they are otherwise read once per process).
void interp_settings_reread_for_tests();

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
// TOLVANE_INTERP_NOAPU is set: the catch-up only discards the pending cycles.
bool interp_apu_discarded();
uint64_t interp_apu_flush_threshold();
void interp_load_target_file();
// The sorted always-interpreted list (23-bit compare).
bool interp_target_listed(uint32_t addr);

// ---- diagnostic rings
// The recent-step ring, written once per interpreted step. The frame of
// each step is kept apart: a record of the step count at which each frame's
// steps begin, in a ring as long as the steps' (a frame with no step has no
// record), so every step held finds its frame.
struct InterpStepEntry {
  uint32_t pc24;
  uint16_t s;
  uint8_t opcode;
  uint8_t zero;
};
constexpr uint32_t kInterpSteps = 8192;
extern InterpStepEntry g_interp_steps[kInterpSteps];
extern uint64_t g_interp_step_total;
struct InterpStepFrame {
  uint64_t first;  // step count of the frame's first step
  int32_t frame;
};
extern InterpStepFrame g_interp_step_frames[kInterpSteps];
extern uint64_t g_interp_step_frame_count;
extern int64_t g_interp_step_frame;  // frame of the last record (none: below any frame)
// The record for g_frame, from the next step on.
void interp_step_frame_mark();
inline void interp_step_frame_follow() {
  if (g_interp_step_frame != (int32_t)g_frame) interp_step_frame_mark();
}
// A step of the frame last followed.
[[gnu::always_inline]] inline void interp_step_record_in_frame(uint32_t pc24, uint16_t s, uint8_t opcode) {
  uint64_t n = g_interp_step_total;
  InterpStepEntry &e = g_interp_steps[n % kInterpSteps];
  e.pc24 = pc24 & 0xFFFFFF;
  e.s = s;
  e.opcode = opcode;  // (zero is never written: it stays 0)
  g_interp_step_total = n + 1;
}
inline void interp_step_record(uint32_t pc24, uint16_t s, uint8_t opcode) {
  interp_step_frame_follow();
  interp_step_record_in_frame(pc24, s, opcode);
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
// Resume records of `reason` since the process started; under
// kResumeQuiescent also the waits the loop skip carried out (beside the
// spin detector's ends).
uint64_t interp_reason_count(uint8_t reason);
// "name=count" for each reason seen (quiescent always), space-separated,
// into out (n bytes, always terminated when n > 0); the length it needed.
size_t interp_reason_summary(char *out, size_t n);

// The control-transfer ring. A transfer folds into the record of the same
// from, to and kind among the last 8 records; no two of those are alike
// (a ninth would have folded), so the two most recent, which a loop's
// back branch nearly always finds, are tried inline before the whole
// look-back.
constexpr uint32_t kInterpEdges = 16384;
extern EdgeRecord g_interp_edges[kInterpEdges];
extern uint64_t g_interp_edge_count;
static_assert(offsetof(EdgeRecord, to) == offsetof(EdgeRecord, from) + 4, "from and to are compared as one word");
// The same transfer once more, in this frame.
[[gnu::always_inline]] inline void interp_edge_again(EdgeRecord &r) {
  r.count++;
  r.last_frame = (int32_t)g_frame;
}
[[gnu::always_inline]] inline bool interp_edge_fold(EdgeRecord &r, uint64_t ends, uint8_t kind) {
  uint64_t have;
  __builtin_memcpy(&have, &r.from, sizeof have);
  if (have != ends || r.kind != kind) return false;
  interp_edge_again(r);
  return true;
}
// The look-back and the append; the record folded into or appended.
EdgeRecord *interp_edge_record_slow(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s);
[[gnu::always_inline]] inline void interp_edge_record(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode,
                                                      uint16_t s) {
  const uint32_t pair[2] = {from & 0xFFFFFF, to & 0xFFFFFF};
  uint64_t ends;
  __builtin_memcpy(&ends, pair, sizeof ends);
  uint64_t n = g_interp_edge_count;
  if (n >= 2 && (interp_edge_fold(g_interp_edges[(n - 1) % kInterpEdges], ends, kind) ||
                 interp_edge_fold(g_interp_edges[(n - 2) % kInterpEdges], ends, kind)))
    return;
  interp_edge_record_slow(from, to, kind, opcode, s);
}

// ---- inside the bridge: one run's own state, shared by the run loop and
// its wait detectors
struct BackEdgeSlot {
  uint32_t pc24;
  uint16_t a, x, y, s, d;
  uint8_t db;
  uint8_t flags[9];
  uint64_t bus_writes, non_memory;
  uint32_t step;
  uint8_t used;
};
struct InterpLoopHead {
  uint64_t w0, w1, w2;  // the 23 bytes of Cpu from `a` to `flag_e`
  uint64_t writes, changes, non_memory, reads, byte_reads;
  uint32_t j;           // the step count there
  uint8_t valid;
};
// A loop skip that found no room for one iteration before its limit (the
// next change of a polled register, the IRQ point, the deadline): while the
// loop goes on unchanged from that arrival, the limit stays where it was
// (no write, no changed value, the clock short of it), so every arrival
// until the clock reaches it is refused alike, and is refused from this
// record without the scan of the iteration.
struct InterpSkipRoom {
  uint64_t limit, bound;  // the limit, and the room an iteration needs
  uint64_t total;         // the step ring's count at that arrival
  uint64_t deadline;      // the limits' deadline
  uint64_t non_memory;    // the iteration's accesses outside plain memory
  uint32_t head_pc, j;    // its loop head and step count
  const void *fx;         // the limits' SuperFX
  uint8_t lazy, valid;
};
// A loop skip refusal for what the iteration is (an access it does not
// follow, an instruction that may change the widths): the arrivals at the
// same loop head with the same registers, no write and no changed value
// since, and an iteration with as many accesses outside plain memory, are
// refused alike without the scan.
struct InterpSkipRefusal {
  uint64_t w0, w1, w2;     // the registers of the arrival refused
  uint64_t writes, changes;
  uint64_t non_memory;     // the iteration's accesses outside plain memory
  uint32_t head_pc, body;
  uint8_t valid;
};
struct InterpRun {
  Cpu *cpu;
  int32_t mode;
  uint16_t entry_s;
  uint32_t total;      // steps since start
  uint32_t prev_pc;    // address of the previous instruction
  uint8_t prev_op;
  // The loop skip's record of the last arrival over a back edge that
  // repeated the transfer before it (interp_loop_skip).
  InterpLoopHead loop_head;
  BackEdgeSlot back_edges[4];
  uint32_t next_back_edge;
  // On a SuperFX board: the loop head (PC) whose iteration made an access
  // the loop skip cannot follow (a ROM fetch through the chip's bus, say),
  // not looked at again in this run.
  uint32_t fx_refused;
  // Set by a SuperFX status poll's skip that carried out reads which saw the
  // status change (in bits the iteration ignores): the steps from the last
  // such read on, which the slice's step count restarts from; ~0 otherwise.
  uint32_t fx_restart;
  // The loop head (PC) of the wait the loop skip last counted, until the
  // run leaves that loop: a wait carried out in several stretches counts
  // once.
  uint32_t skip_counted;
  // The loop skip's last refusal for want of room (interp_loop_skip).
  InterpSkipRoom skip_room;
  // Its last refusal for what the iteration is (interp_loop_skip).
  InterpSkipRefusal skip_refused;
  // Each step's cost, master cycles | CPU cycles << 32, by its step count
  // mod 64 (written by every step; read only for the steps of a loop).
  uint64_t loop_cost[64];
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
// Steps of a plain slice (no diagnostics, hand-off list, coprocessor or
// coverage) leave out the tests of everything else, and code is fetched
// from the page of the last fetch while no write can have changed its price
// (on by default; tests compare it with the loop that tests everything at
// every step).
extern bool g_interp_plain_steps;
// The wait-loop shortcut takes a wait that only the deadline or the IRQ
// line can end in one stride (on by default; tests compare it with the
// check-by-check loop).
extern bool g_interp_waitloop_stride;
// The loop skip (on by default; tests and bench_game_frames --every-step
// compare it with every iteration stepped, as does TOLVANE_NO_LOOP_SKIP set
// to a value that does not start with '0').
extern bool g_interp_loop_skip;
// Steps the loop skip has carried out (a process-wide count, for tests).
extern uint64_t g_interp_loop_skipped;
// Iterations the loop skip has carried across a stop for HDMA (for tests).
extern uint64_t g_interp_loop_crossed;
// Waits the loop skip has carried out (a wait carried out in several
// stretches, as a poll of a moving status is, counts once), reported as the
// reason `quiescent`.
extern uint64_t g_interp_loop_skips;
bool interp_loop_skip_enabled();
// Detectors run before each instruction: 0 = go on, 1 = the run ends with
// result 1, 2 = the step was carried out by the detector.
int interp_waitloop_d9(CpuState *cpu, InterpRun *run);
int interp_loop_pc_check(CpuState *cpu, InterpRun *run);

// ---- the spin detector
//
// A slice on a board the loop skip does not take (interp_loop_skip_board)
// ends a loop that neither writes nor reads anything volatile: each step's
// state (PB:PC, A, X, Y, S, D, DB, PB, the nine flags and the bus counts)
// goes into slot j mod 64 of a ring, and into one of 64 hash buckets. The
// first slot of its bucket, lowest first, that holds the same registers,
// flags and bus-write count, stored at a step other than 0 and at most 256
// steps back, decides (one with another volatile-read count is passed
// over): when that slot was itself such a repeat, the state has come round
// at least a third time with no bus write and no volatile read in between,
// and the slice ends with reason `quiescent`; the frame runner then idles
// the clock forward. The ring lives for one run.
struct InterpSpinSlot {
  uint64_t w0, w1, w2;  // the 23 bytes of Cpu from `a` to `flag_e`
  uint64_t writes, reads, byte_reads;
  uint32_t step, repeat;
};
struct InterpSpin {
  InterpSpinSlot slots[64];
  uint64_t buckets[64];     // a mask of the slots whose state hashes there
  uint8_t slot_bucket[64];  // each slot's bucket, 0xFF for none
};
// Whether the loop skip takes the slices of this cartridge's board (no
// coprocessor, or a SuperFX alone), whether or not it is switched on; the
// spin detector takes every other board's slices.
bool interp_loop_skip_board(const Cart *cart);
// An empty ring, for a new run.
void interp_spin_reset(InterpSpin *spin);
// The detector at the start of step j of a slice, before its instruction:
// 1 when the loop is quiescent (the resume record is written and the
// registers copied back: the slice ends with result 1), else 0 with the
// step's state stored.
int interp_spin_check(CpuState *cpu, InterpRun *run, InterpSpin *spin, uint32_t j);
// Reads memory without side effects (work RAM and ROM only); false elsewhere.
bool interp_peek(CpuState *cpu, uint32_t addr, uint8_t *out);
extern const uint8_t interp_opcode_length[256];

// ---- the loop skip
//
// A plain slice step that arrives over the same control transfer as the one
// before it (a loop with one transfer, its back edge) compares the CPU's
// registers with those of the last such arrival. When they are the same and
// nothing was written and no cached volatile value changed in between, the
// iteration read only plain memory, which nothing but the CPU changes, or
// registers whose value stays put for a while (interp_loop_skip): every
// further iteration repeats it step for step, at the same cost. Whole
// iterations are then carried out by their effects alone (clock, CPU cycles,
// refresh, APU grants, counts, the step ring and the edge's count), up to
// the last one that ends safely before the deadline, the console's next IRQ
// point, the next change of a polled register and the step cap; the
// remaining steps are run, so every exit and every register read happens at
// the step and master cycle where stepping would make it.
static_assert(offsetof(Cpu, irq_request) == offsetof(Cpu, a) + 23, "the loop skip reads a..flag_e as three words");
//
// On a SuperFX board (`fx` set) the chip runs beside the skipped iterations
// and is caught up where stepping would catch it up before it is looked at.
// An iteration whose first instruction reads the chip's status ($3030), as
// a wait for GO to clear does, is carried out only after the chip has been
// brought to its start and found to give the value the last read gave, so
// the wait ends at the first read that would see the chip's next change
// (its STOP, a flag, the ROM buffer). The chip's IRQ could end an iteration
// at any step: with it unmasked and the CPU taking IRQs, nothing is skipped
// while the chip runs.
struct SuperFx;
struct InterpSkipLimits {
  uint64_t deadline;    // the run's deadline (~0 for none, 0 to skip nothing)
  uint32_t cap_room;    // steps the run may make before its step cap
  uint64_t threshold;   // the APU flush threshold
  bool lazy;            // the console stays behind (no IRQ source enabled)
  bool apu_grants;      // APU catch-ups are grants that may wait
  SuperFx *fx;          // the board's SuperFX (no other chip there), or null
  bool restarts;        // a read's change restarts the step count (a slice)
};
// At the arrival of step j (already recorded in the step ring) over a
// repeated transfer, whose edge record is `edge`: the steps carried out
// (whole iterations), 0 when none; the arrival is recorded either way.
uint32_t interp_loop_skip(CpuState *cpu, InterpRun *run, uint32_t j, EdgeRecord *edge, const InterpSkipLimits &lim);
// The arrival of step j with the registers w0..w2, as the next one compares.
[[gnu::always_inline]] inline void interp_loop_record(InterpLoopHead &h, uint64_t w0, uint64_t w1, uint64_t w2,
                                                     uint32_t j) {
  h.w0 = w0, h.w1 = w1, h.w2 = w2;
  h.writes = g_interp_bus.bus_writes;
  h.changes = g_interp_bus.volatile_changes;
  h.non_memory = g_interp_bus.non_memory;
  h.reads = g_interp_bus.volatile_reads;
  h.byte_reads = g_interp_bus.volatile_byte_reads;
  h.j = j;
  h.valid = 1;
}
// interp_loop_skip, with the arrivals that cannot repeat the last one (other
// registers, a write or a changed value since) recorded inline.
[[gnu::always_inline]] inline uint32_t interp_loop_arrival(CpuState *cpu, InterpRun *run, uint32_t j, EdgeRecord *edge,
                                                           const InterpSkipLimits &lim) {
  const char *regs = (const char *)run->cpu + offsetof(Cpu, a);
  uint64_t w0, w1, w2;
  __builtin_memcpy(&w0, regs, 8);
  __builtin_memcpy(&w1, regs + 8, 8);
  __builtin_memcpy(&w2, regs + 15, 8);
  InterpLoopHead &h = run->loop_head;
  if (h.valid && h.w0 == w0 && h.w1 == w1 && h.w2 == w2 && h.writes == g_interp_bus.bus_writes &&
      h.changes == g_interp_bus.volatile_changes) [[unlikely]]
    return interp_loop_skip(cpu, run, j, edge, lim);
  interp_loop_record(h, w0, w1, w2, j);
  return 0;
}
