// The bridge's diagnostic rings: recent steps, control transfers (repeats
// folded) and resume-PC changes, with their dumps.
#include <cstdint>
#include <cstdio>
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
constexpr uint32_t kSteps = kInterpSteps;
constexpr uint32_t kEdges = kInterpEdges;
// The resume ring is private to this file, so its size is set here, while the step and edge rings
// take theirs from shared constants.
constexpr uint32_t kResumes = 1024;

using StepEntry = InterpStepEntry;
StepEntry *const g_steps = g_interp_steps;
// The totals count everything recorded and do not wrap with the ring: slot = number % ring size,
// and the entries held are the smaller of total and size.
uint64_t &g_step_total = g_interp_step_total;
EdgeRecord *const g_edges = g_interp_edges;
uint64_t &g_edge_count = g_interp_edge_count;
ResumeRecord g_resumes[kResumes];
uint64_t g_resume_count;
// Resume records by reason, since the process started.
uint64_t g_reason_counts[16];

// Indexed by an edge's kind; the dump looks up 1 to 8 only and prints "?" for the rest.
const char *const kEdgeNames[] = {"?", "branch", "jump", "call", "return", "vector", "external", "aot_call", "entry"};
// Sixteen names, one for each counter in g_reason_counts. The bound 16 is written out in each
// function that takes a reason, so a new reason has to change them together.
const char *const kReasonNames[] = {"irq_pending", "deadline",       "d9_irq",        "d9_deadline",
                                    "quiescent",   "stable_poll",    "joypad_wait",   "nested_handoff",
                                    "yield_flag",  "wai",            "deadline_unwind", "yield_unwind",
                                    "yield_primitive", "step_cap",   "external",      "rollback"};
const char *const kOpNames[] = {"set", "unwind_arm", "unwind_consume", "restore"};

FILE *out_or_stderr(FILE *f) { return f ? f : stderr; }
}  // namespace

const char *interp_reason_name(uint8_t reason) { return reason < 16 ? kReasonNames[reason] : "?"; }

InterpStepEntry g_interp_steps[kInterpSteps];
uint64_t g_interp_step_total;
InterpStepFrame g_interp_step_frames[kInterpSteps];
uint64_t g_interp_step_frame_count;
// Outside the range of the 32-bit frame numbers stored here later, so before the first mark it
// equals no frame.
int64_t g_interp_step_frame = INT64_MIN;

// Notes that steps from the current total on belong to g_frame, up to the next record's first
// step. Marks at totals 100 (frame 7) and 140 (frame 8) put steps 100 to 139 in frame 7.
void interp_step_frame_mark() {
  uint64_t &n = g_interp_step_frame_count;
  // A record whose frame had no step gives way.
  if (n > 0 && g_interp_step_frames[(n - 1) % kSteps].first == g_step_total) n--;
  g_interp_step_frames[n % kSteps] = {g_step_total, (int32_t)g_frame};
  n++;
  g_interp_step_frame = (int32_t)g_frame;
}

EdgeRecord g_interp_edges[kInterpEdges];
uint64_t g_interp_edge_count;

// Looks through the newest eight records, latest first, for one that interp_edge_fold accepts, and
// appends a new record otherwise. A short loop of alternating transfers therefore does not flood
// the ring. The fold is not given s or opcode. The returned pointer is into the ring, so its
// record is replaced once the ring comes round.
EdgeRecord *interp_edge_record_slow(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s) {
  from &= 0xFFFFFF;
  to &= 0xFFFFFF;
  const uint32_t pair[2] = {from, to};
  uint64_t ends;
  // Both addresses as one 64-bit value, in memory order: its number depends on the host's byte
  // order, so it is good only for comparing with a pair loaded the same way.
  memcpy(&ends, pair, sizeof ends);
  // Capped at the records made, or g_edge_count - k would wrap below zero and reach unfilled
  // slots.
  uint64_t look = g_edge_count < 8 ? g_edge_count : 8;
  for (uint64_t k = 1; k <= look; k++) {
    EdgeRecord &r = g_edges[(g_edge_count - k) % kEdges];
    if (interp_edge_fold(r, ends, kind)) return &r;
  }
  EdgeRecord &r = g_edges[g_edge_count % kEdges];
  r = {from, to, (int32_t)g_frame, (int32_t)g_frame, 1, s, kind, opcode};
  g_edge_count++;
  return &r;
}

// Unlike edges, repeats are not folded: each call takes a slot.
void interp_resume_record(uint32_t old_pc, uint32_t new_pc, uint16_t s, uint8_t reason, uint8_t op) {
  ResumeRecord &r = g_resumes[g_resume_count % kResumes];
  r = {old_pc & 0xFFFFFF, new_pc & 0xFFFFFF, (int32_t)g_frame, s, reason, op,
       (uint8_t)g_interp.owner_depth, (uint8_t)g_interp.sched_depth};
  g_resume_count++;
  // A reason of 16 or more still gets its ring record, but no count.
  if (reason < 16) g_reason_counts[reason]++;
}

uint64_t interp_reason_count(uint8_t reason) {
  if (reason >= 16) return 0;
  // The spin detector's ends are records of their own; a wait the loop
  // skip carried out is counted with them, where a spin check would have
  // ended the slice.
  return g_reason_counts[reason] + (reason == kResumeQuiescent ? g_interp_loop_skips : 0);
}

// Returns the full length, as snprintf does, even when out is too small: once the buffer is full
// the loop goes on only measuring. With n = 10 and nothing counted, "quiescent=0" is cut to 9
// characters and 11 is returned. Quiescent is listed even at zero.
size_t interp_reason_summary(char *out, size_t n) {
  size_t used = 0;
  if (n) out[0] = 0;
  for (uint8_t r = 0; r < 16; r++) {
    const uint64_t count = interp_reason_count(r);
    if (!count && r != kResumeQuiescent) continue;
    int k = snprintf(n > used ? out + used : nullptr, n > used ? n - used : 0, "%s%s=%llu", used ? " " : "",
                     kReasonNames[r], (unsigned long long)count);
    if (k > 0) used += (size_t)k;
  }
  return used;
}

uint64_t interp_edge_total() { return g_edge_count; }
uint64_t interp_resume_total() { return g_resume_count; }
uint64_t interp_step_total() { return g_step_total; }

// Copies oldest first. A negative or too large n means all records held, so out needs room for the
// whole ring then; 0 copies nothing.
int interp_edges_last(EdgeRecord *out, int n) {
  uint64_t m = g_edge_count < kEdges ? g_edge_count : kEdges;
  if (n < 0 || (uint64_t)n > m) n = (int)m;
  for (int i = 0; i < n; i++) out[i] = g_edges[(g_edge_count - n + i) % kEdges];
  return n;
}

int interp_resume_last(ResumeRecord *out, int n) {
  uint64_t m = g_resume_count < kResumes ? g_resume_count : kResumes;
  if (n < 0 || (uint64_t)n > m) n = (int)m;
  // With 1030 records and n = 3, numbers 1027 to 1029 are read from slots 3 to 5.
  for (int i = 0; i < n; i++) out[i] = g_resumes[(g_resume_count - n + i) % kResumes];
  return n;
}

void interp_dump_edges(int n, FILE *f) {
  f = out_or_stderr(f);
  uint64_t m = g_edge_count < kEdges ? g_edge_count : kEdges;
  // Here 0 also asks for everything held, unlike in interp_edges_last.
  if (n < 1 || (uint64_t)n > m) n = (int)m;
  fprintf(f, "[interp_edges] last %d control transfers (of %llu recorded):\n", n,
          (unsigned long long)g_edge_count);
  for (int i = 0; i < n; i++) {
    const EdgeRecord &r = g_edges[(g_edge_count - n + i) % kEdges];
    fprintf(f, "  f%-6d..%-6d %-8s $%06X -> $%06X op=%02X sp=%04X x%u\n", r.first_frame, r.last_frame,
            r.kind >= 1 && r.kind <= 8 ? kEdgeNames[r.kind] : "?", r.from, r.to, r.opcode, r.s, r.count);
  }
}

void interp_dump_resume(int n, FILE *f) {
  f = out_or_stderr(f);
  uint64_t m = g_resume_count < kResumes ? g_resume_count : kResumes;
  if (n < 1 || (uint64_t)n > m) n = (int)m;
  fprintf(f, "[interp_resume] last %d resume-PC writes (of %llu total):\n", n, (unsigned long long)g_resume_count);
  char reasons[512];
  interp_reason_summary(reasons, sizeof reasons);
  fprintf(f, "[interp_resume] by reason (quiescent: the spin detector's ends and the waits the loop skip carried out): %s\n",
          reasons);
  for (int i = 0; i < n; i++) {
    const ResumeRecord &r = g_resumes[(g_resume_count - n + i) % kResumes];
    fprintf(f, "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d\n", r.frame,
            interp_reason_name(r.reason), r.op <= 3 ? kOpNames[r.op] : "?", r.old_pc, r.new_pc, r.s,
            r.owner_depth, r.sched_depth);
  }
}

void interp_dump_recent(int n, FILE *f) {
  f = out_or_stderr(f);
  // Never more than the ring holds: older steps are overwritten.
  uint64_t held = g_step_total < kSteps ? g_step_total : kSteps;
  if (n < 1 || (uint64_t)n > held) n = (int)held;
  fprintf(f, "[interp_recent] last %d interp steps (of %llu total):\n", n, (unsigned long long)g_step_total);
  // The frame records from the one the oldest step printed is in.
  const uint64_t records = g_interp_step_frame_count;
  const uint64_t oldest_record = records < kSteps ? 0 : records - kSteps;
  // Steps are numbered from the process's first, which lets them be compared with the frame
  // records' first steps.
  const uint64_t first_step = g_step_total - n;
  // Walked back to the record holding the oldest step, then forward as steps are printed. With
  // records starting at 0, 100 and 140 and a first step of 120, r drops from 3 to 2, and returns
  // to 3 at step 140.
  uint64_t r = records;  // one past the record of the step printed
  while (r > oldest_record && g_interp_step_frames[(r - 1) % kSteps].first > first_step) r--;
  for (int i = 0; i < n; i++) {
    const uint64_t step = first_step + i;
    while (r < records && g_interp_step_frames[r % kSteps].first <= step) r++;
    // Frame 0 is printed when no record still held covers the step.
    const int32_t frame = r > oldest_record ? g_interp_step_frames[(r - 1) % kSteps].frame : 0;
    const StepEntry &e = g_steps[step % kSteps];
    fprintf(f, "  f%-6d $%06X op=%02X sp=%04X\n", frame, e.pc24, e.opcode, e.s);
  }
  // A quarter as many edges as steps; below four steps the division gives 0, which would print the
  // whole ring, so n itself is used.
  int edges = n / 4;
  interp_dump_edges(edges < 1 ? n : edges, f);
  interp_dump_resume(64, f);
}

void interp_trace_bail(uint32_t entry, const InterpStep *first, int first_count, const InterpStep *trace_ring,
                       long total_steps) {
  fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", entry, total_steps);
  fprintf(stderr, "[interp_trace] entry path:\n");
  for (int i = 0; i < first_count && i < 8; i++)
    fprintf(stderr, "    [%d] $%06X op=$%02X\n", i, first[i].pc24, first[i].opcode);
  // 48 is below the trace ring's 256 entries, so none of these steps has been overwritten.
  long last = total_steps < 48 ? total_steps : 48;
  fprintf(stderr, "[interp_trace] last %ld steps (the spin):\n", last);
  if (!trace_ring) return;
  for (long i = 0; i < last; i++) {
    // With 300 steps in all, printing starts at slot 252 and passes to slot 0 at step 256.
    const InterpStep &s = trace_ring[(uint64_t)(total_steps - last + i) % 256];
    fprintf(stderr, "    $%06X op=$%02X\n", s.pc24, s.opcode);
  }
}

static void dump_hook(int n, FILE *f) { interp_dump_recent(n, f); }

void interp_install_dump_hook() { wlog_halt_dump_hook = dump_hook; }

// Compares instead of subtracting, as the difference of two 32-bit unsigned values may not fit an
// int: 0 - 0xFFFFFFFF wraps to 1 and would sort 0 last.
int interp_cmp_u32(const void *a, const void *b) {
  uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
  return x < y ? -1 : (x > y ? 1 : 0);
}
