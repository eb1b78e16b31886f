// The interpreter bridge run loop: interprets guest code on the shared
// registers and, after every interpreted call, hands the target to its
// compiled entry when one exists for the live M/X flags.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "exec/bridge.h"
#include "exec/bridge_bus.h"
#include "exec/callstack.h"
#include "exec/coverage.h"
#include "exec/dispatch.h"
#include "exec/frame_runner.h"
#include "coproc/sdd1.h"
#include "core/apu/apu_sync.h"
#include "core/cart/cart.h"
#include "core/cpu/cpu.h"
#include "core/snes/cpu_state.h"
#include "core/snes/io_dispatch.h"
#include "core/snes/snes.h"
#include "diag/wlog.h"
#include "core/snes/snes_frame.h"

namespace {
struct Settings {
  bool read;
  uint32_t step_cap;
  bool bounce_allowed;
  bool has_interp_target;
  uint32_t interp_target;
  bool wlog_state;
  bool trace;
  bool dtrace;
  long pctrace;
  bool xce_trace;
  bool c2watch;
  bool trap_badpb;
  bool cyc_watch;
  unsigned long cyc_lo, cyc_hi;
  bool yield_stack_diag;
  bool ibrwatch;
  unsigned long ibr_lo, ibr_hi;
  long ibr_frame;
  // Any of the per-step traces above: one test per step instead of several.
  bool step_traces;
  // The off-rails ROM-pointer warning prints PB, DB and S from the live
  // register record: with it on, the record follows every instruction.
  bool publish_each_step;
  // Any switch the run loop tests per step.
  bool step_diag;
};
Settings g_set;

void read_settings() {
  if (g_set.read) return;
  g_set.read = true;
  const char *v = getenv("TOLVANE_INTERP_STEP_CAP");
  g_set.step_cap = 2000000;
  if (v && v[0]) {
    long n = strtol(v, nullptr, 10);
    g_set.step_cap = n < 1000 ? 1000 : (uint32_t)n;
  }
  v = getenv("TOLVANE_LLE_BOUNCE");
  g_set.bounce_allowed = !(v && v[0] == '0');
  v = getenv("TOLVANE_LLE_INTERP_TARGET");
  if (v && v[0]) {
    g_set.has_interp_target = true;
    g_set.interp_target = (uint32_t)strtoul(v, nullptr, 16) & 0xFFFFFF;
  }
  g_set.wlog_state = getenv("TOLVANE_WLOG_STATE") != nullptr;
  g_set.trace = getenv("TOLVANE_INTERP_TRACE") != nullptr;
  g_set.dtrace = getenv("TOLVANE_INTERP_DTRACE") != nullptr;
  v = getenv("TOLVANE_INTERP_PCTRACE");
  g_set.pctrace = v ? strtol(v, nullptr, 10) : 0;
  g_set.xce_trace = getenv("TOLVANE_XCE_TRACE") != nullptr;
  g_set.c2watch = getenv("TOLVANE_C2WATCH") != nullptr;
  g_set.trap_badpb = getenv("TOLVANE_TRAP_BADPB") != nullptr;
  v = getenv("TOLVANE_CYC_WATCH");
  g_set.cyc_watch = v && sscanf(v, "%lx-%lx", &g_set.cyc_lo, &g_set.cyc_hi) == 2;
  g_set.yield_stack_diag = getenv("TOLVANE_YIELD_STACK_DIAG") != nullptr;
  v = getenv("TOLVANE_IBRWATCH");
  g_set.ibrwatch = v && sscanf(v, "%lx-%lx", &g_set.ibr_lo, &g_set.ibr_hi) == 2;
  v = getenv("TOLVANE_IBRWATCH_FRAME");
  g_set.ibr_frame = v && v[0] ? strtol(v, nullptr, 0) : -1;
  g_set.step_traces = g_set.xce_trace || g_set.trace || g_set.c2watch || g_set.trap_badpb;
  v = getenv("TOLVANE_OFFRAILS_STDERR");
  g_set.publish_each_step = v && v[0] && !(v[0] == '0' && v[1] == 0);
  g_set.step_diag = g_set.step_traces || g_set.publish_each_step || g_set.wlog_state || g_set.dtrace ||
                    g_set.pctrace > 0 || g_set.cyc_watch || g_set.yield_stack_diag || g_set.ibrwatch;
}

void load_from(Cpu *c, const CpuState *cpu) {
  c->a = cpu->A, c->x = cpu->X, c->y = cpu->Y, c->sp = cpu->S, c->dp = cpu->D;
  c->db = cpu->DB, c->pb = cpu->PB;
  c->flag_m = cpu->flag_m ? 1 : 0, c->flag_x = cpu->flag_x ? 1 : 0, c->flag_e = cpu->flag_e ? 1 : 0;
  c->flag_n = cpu->flag_n ? 1 : 0, c->flag_v = cpu->flag_v ? 1 : 0, c->flag_z = cpu->flag_z ? 1 : 0;
  c->flag_c = cpu->flag_c ? 1 : 0, c->flag_i = cpu->flag_i ? 1 : 0, c->flag_d = cpu->flag_d ? 1 : 0;
}

// The kind of control transfer each opcode makes, for the edge table.
struct EdgeKinds {
  uint8_t of[256];
  constexpr EdgeKinds() : of() {
    for (uint8_t &k : of) k = kEdgeExternal;
    for (uint8_t op : {0x10, 0x30, 0x50, 0x70, 0x80, 0x82, 0x90, 0xB0, 0xD0, 0xF0}) of[op] = kEdgeBranch;
    for (uint8_t op : {0x4C, 0x5C, 0x6C, 0x7C, 0xDC}) of[op] = kEdgeJump;
    for (uint8_t op : {0x20, 0x22, 0xFC}) of[op] = kEdgeCall;
    for (uint8_t op : {0x40, 0x60, 0x6B}) of[op] = kEdgeReturn;
    for (uint8_t op : {0x00, 0x02}) of[op] = kEdgeVector;
  }
};
constexpr EdgeKinds kEdgeKinds;
uint8_t edge_kind(uint8_t op) { return kEdgeKinds.of[op]; }

const char *edge_name(uint8_t kind) {
  static const char *const names[] = {"?", "branch", "jump", "call", "return", "vector", "external", "aot_call", "entry"};
  return kind <= 8 ? names[kind] : "?";
}

// Which immediates grow to two bytes with a 16-bit accumulator (bit 0) or
// 16-bit index registers (bit 1).
struct WideImmediates {
  uint8_t of[256];
  constexpr WideImmediates() : of() {
    for (uint8_t op : {0x09, 0x29, 0x49, 0x69, 0x89, 0xA9, 0xC9, 0xE9}) of[op] = 1;
    for (uint8_t op : {0xA0, 0xA2, 0xC0, 0xE0}) of[op] = 2;
  }
};
constexpr WideImmediates kWideImmediates;

// What the run loop needs of each opcode, by M and X (index flag_m |
// flag_x << 1): its length in bytes (bits 0-2), whether it may change M or X
// (bit 6: REP, SEP, PLP, XCE, RTI) and whether the loop looks at the
// instruction after it ran (bit 7: RTI, the indirect jumps, the calls, the
// returns, WAI and STP).
constexpr uint8_t kWidthBit = 0x40;
constexpr uint8_t kAfterBit = 0x80;
// The same as the step from an instruction's address to the next one's: its
// length, with kLookBit for the instructions the loop looks at (so one add
// makes the expected address and keeps the mark past the core's step).
constexpr uint32_t kLookBit = 1u << 31;
struct StepInfo {
  uint8_t of[4][256];
  uint32_t next[4][256];
  StepInfo() {
    for (uint32_t narrow = 0; narrow < 4; narrow++)
      for (uint32_t op = 0; op < 256; op++)
        of[narrow][op] = (uint8_t)(interp_opcode_length[op] + ((kWideImmediates.of[op] & ~narrow) ? 1 : 0));
    for (uint8_t op : {0xC2, 0xE2, 0x28, 0xFB, 0x40})
      for (auto &row : of) row[op] |= kWidthBit;
    for (uint8_t op : {0x40, 0x6C, 0x7C, 0xDC, 0x20, 0x22, 0xFC, 0x60, 0x6B, 0xCB, 0xDB})
      for (auto &row : of) row[op] |= kAfterBit;
    for (uint32_t narrow = 0; narrow < 4; narrow++)
      for (uint32_t op = 0; op < 256; op++)
        next[narrow][op] = (of[narrow][op] & 7) | ((of[narrow][op] & (kWidthBit | kAfterBit)) ? kLookBit : 0);
  }
};
const StepInfo kStepInfo;
// The row for the live M and X.
inline const uint32_t *step_info_row(const Cpu *c) { return kStepInfo.next[c->flag_m | c->flag_x << 1]; }
// An opcode's info in the row.
inline uint8_t step_info(const uint32_t *row, uint8_t op) {
  return kStepInfo.of[(row - kStepInfo.next[0]) / 256][op];
}

uint8_t mx_of(const Cpu *c) { return (uint8_t)(c->flag_e << 2 | c->flag_m << 1 | c->flag_x); }
uint32_t pc24_of(const Cpu *c) { return (uint32_t)c->pb << 16 | c->pc; }

// Copy back, APU catch-up, result.
int leave(CpuState *cpu, const Cpu *c, int result) {
  interp_copy_back(c, cpu);
  interp_apu_catch_up(cpu);
  return result;
}

void print_peek(CpuState *cpu, uint32_t addr, char *buf, size_t n) {
  uint8_t v;
  // A diagnostic must not change the machine: registers are not read.
  if (interp_peek(cpu, addr, &v))
    snprintf(buf, n, "$%02X", v);
  else
    snprintf(buf, n, "(io)");
}

struct RunLocal {
  InterpStep first[8];
  int first_count;
  InterpStep trace[256];
};

int bail(CpuState *cpu, InterpRun *run, RunLocal *loc, uint32_t entry_pc, uint8_t last_op, int32_t exit_at_rti) {
  Cpu *c = run->cpu;
  uint32_t pc = pc24_of(c);
  static int cap_lines;
  if (cap_lines < 32) {
    cap_lines++;
    uint8_t flag = 0;
    if (run->mode != kModeRoutine) interp_peek(cpu, g_interp.flag_addr, &flag);
    fprintf(stderr, "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
            entry_pc, pc, last_op, c->flag_m, c->flag_x, c->db, c->sp, c->a, flag);
    fprintf(stderr, "[interp_cap] head:");
    for (int i = 0; i < loc->first_count; i++) fprintf(stderr, " $%06X/%02X", loc->first[i].pc24, loc->first[i].opcode);
    fprintf(stderr, "\n[interp_cap] edges:");
    EdgeRecord edges[8];
    int n = interp_edges_last(edges, 8);
    for (int i = 0; i < n; i++)
      fprintf(stderr, " $%06X>$%06X(%s x%u)", edges[i].from, edges[i].to, edge_name(edges[i].kind), edges[i].count);
    fprintf(stderr, "\n");
  }
  if (g_set.trace) {
    interp_trace_bail(entry_pc, loc->first, loc->first_count, loc->trace, (long)run->total);
    interp_dump_edges(64, stderr);
    interp_dump_resume(32, stderr);
  }
  if (!exit_at_rti) interp_resume_set(pc, kResumeStepCap, c->sp);
  leave(cpu, c, 0);
  static uint32_t last_reported = 0xFFFFFFFF;
  if (pc != last_reported) {
    last_reported = pc;
    uint8_t op = 0;
    interp_peek(cpu, pc, &op);
    fprintf(stderr, "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X\n", pc, op,
            c->flag_m, c->flag_x, c->db, c->a, c->x, c->y, c->sp);
    if (op == 0xCD) {
      uint8_t lo = 0, hi = 0;
      interp_peek(cpu, (pc & 0xFF0000) | ((pc + 1) & 0xFFFF), &lo);
      interp_peek(cpu, (pc & 0xFF0000) | ((pc + 2) & 0xFFFF), &hi);
      uint16_t operand = (uint16_t)(lo | hi << 8);
      char mem[16];
      print_peek(cpu, (uint32_t)c->db << 16 | operand, mem, sizeof mem);
      fprintf(stderr, "  -> CMP $%04X mem=%s\n", operand, mem);
    }
  }
  return 0;
}

bool ibr_watched(uint32_t pc) {
  if (!g_set.ibrwatch || pc < g_set.ibr_lo || pc > g_set.ibr_hi) return false;
  return g_set.ibr_frame < 0 || (long)g_frame == g_set.ibr_frame;
}

void per_step_traces(CpuState *cpu, const Cpu *c, uint32_t pc24, uint8_t op, RunLocal *loc, InterpRun *run) {
  if (g_set.xce_trace && op == 0xFB)
    fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", (int)g_frame, pc24, c->flag_e, c->flag_c, c->sp);
  if (g_set.trace) {
    static int low_lines, cop_lines;
    if ((run->prev_pc & 0x8000) && !(pc24 & 0x8000) && run->total > 0 && low_lines < 8) {
      low_lines++;
      fprintf(stderr, "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:",
              run->prev_pc, run->prev_op, pc24, c->flag_m, c->flag_x, c->db, c->sp, c->a);
      uint32_t n = run->total < 64 ? run->total : 64;
      for (uint32_t i = 0; i < n; i++) {
        const InterpStep &s = loc->trace[(run->total - n + i) % 256];
        fprintf(stderr, " $%06X/%02X", s.pc24, s.opcode);
      }
      fprintf(stderr, "\n");
    }
    if (op == 0x02 && cop_lines < 8) {
      cop_lines++;
      fprintf(stderr, "[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", pc24, c->flag_m, c->flag_x,
              c->db, c->sp, c->a);
      uint32_t n = run->total < 16 ? run->total : 16;
      for (uint32_t i = 0; i < n; i++) {
        const InterpStep &s = loc->trace[(run->total - n + i) % 256];
        fprintf(stderr, " $%06X/%02X", s.pc24, s.opcode);
      }
      fprintf(stderr, "\n");
    }
  }
  if (g_set.c2watch && pc24 >= 0xC2FC40 && pc24 <= 0xC2FF00) {
    static int lines;
    if (lines < 3000) {
      lines++;
      uint8_t b[4] = {op, 0, 0, 0};
      for (uint32_t i = 1; i < 4; i++) interp_peek(cpu, (pc24 & 0xFF0000) | ((pc24 + i) & 0xFFFF), &b[i]);
      uint8_t r[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      Cart *cart = g_snes ? g_snes->cart : nullptr;
      if (cart && cart->sdd1)
        for (int i = 0; i < 4; i++) r[i] = sdd1_read_reg(cart->sdd1, (uint16_t)(0x4804 + i));
      fprintf(stderr,
              "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X r4804=%02X "
              "r4805=%02X r4806=%02X r4807=%02X\n",
              (int)g_frame, pc24, c->flag_m, c->flag_x, c->flag_e, c->db, c->sp, c->a, b[0], b[1], b[2], b[3], r[0],
              r[1], r[2], r[3]);
    }
  }
  if (g_set.trap_badpb) {
    uint8_t pb = c->pb;
    if ((pb >= 0x40 && pb <= 0x7D) || pb >= 0xC0) {
      fprintf(stderr,
              "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X \xE2\x80\x94 corrupted "
              "control transfer\n",
              pb, pc24, op, (int)g_frame, c->sp);
      interp_trace_bail(pc24, loc->first, loc->first_count, loc->trace, (long)run->total);
      interp_dump_recent(512, stderr);
      fflush(stderr);
      exit(43);
    }
  }
}
}  // namespace

bool g_interp_lazy_console = true;
uint8_t g_interp_console_behind;
bool g_interp_plain_steps = true;

void interp_console_catch_up(const CpuState *cpu) {
  g_interp_console_behind = 0;
  if (g_snes) snes_catch_up(g_snes, cpu->master_clock);
}

namespace {
// The record interp_edge_record has just folded the transfer `ends` (to << 32
// | from) into or appended: one of the last two.
EdgeRecord *last_edge_record(uint64_t ends) {
  const uint64_t n = g_interp_edge_count;
  EdgeRecord &last = g_interp_edges[(n - 1) % kInterpEdges];
  uint64_t have;
  memcpy(&have, &last.from, sizeof have);
  return have == ends ? &last : &g_interp_edges[(n - 2) % kInterpEdges];
}
// What a step tells the loop around it: go on with the next step, or go
// on after looking again at whether the plain loop applies; a result of
// the run is 0 or more.
constexpr int kStepNext = -1;
constexpr int kStepRecheck = -2;
// Process-wide counts of the loop's variants together: coverage cost
// samples (a tick every 16384) and the contained-bail lines (at most 8).
uint32_t g_cost_samples;
int g_nlr_lines;
// The APU flush threshold, where each step compares it with the pending
// cycles.
uint64_t g_flush_threshold;

// kDiag: one of the per-step diagnostic switches is on; without them the
// loop is compiled with none of their tests.
// (exec/CMakeLists.txt builds this file without GCC's SLP vectorizer: the
// loop's registers, clock and counters are scalars, and packing them into
// vector registers only adds moves to every step.)
template <bool kDiag>
int run_loop(CpuState *cpu, uint32_t pc, uint16_t entry_s, uint32_t *last_pc_out, uint32_t *return_pc_out,
             int32_t mode, uint16_t flag_addr, uint8_t wanted, int32_t reset_after_call, const uint32_t *handoff,
             int32_t handoff_count, int32_t exit_at_rti) {
  (void)flag_addr;
  (void)wanted;
  pc &= 0xFFFFFF;
  interp_edge_record(0, pc, kEdgeEntry, 0, cpu->S);

  Cpu c;
  memset(&c, 0, sizeof c);
  interp_cpu_bus_init(&c, cpu);
  load_from(&c, cpu);
  c.pc = (uint16_t)pc;
  c.pb = (uint8_t)(pc >> 16);
  c.log_brk = 1;

  const bool slice = mode == kModeSlice;
  const bool sched = mode != kModeRoutine;
  const bool nested_in_loop = mode == kModeRoutine && g_interp.loop_pc != 0;
  const bool watched = kDiag && ibr_watched(pc);

  // Per-run state lives on this stack frame; nothing here has a destructor,
  // so the watchdog may leave the frame past it. The step costs are read
  // only for steps written.
  InterpRun run;
  memset(&run, 0, offsetof(InterpRun, loop_cost));
  memset(run.back_edges, 0, sizeof run.back_edges);
  run.next_back_edge = 0;
  run.cpu = &c;
  run.mode = mode;
  run.entry_s = entry_s;
  RunLocal loc;
  loc.first_count = 0;

  uint64_t snap_writes = g_interp_bus.bus_writes;
  uint64_t snap_changes = g_interp_bus.volatile_changes;
  // The bus-write plus volatile-read count as of the last look. Both only
  // grow, so the sum moves exactly when either does; a changed value is
  // also a read, so it moves at every observable change as well.
  uint64_t snap_counts = g_interp_bus.bus_writes + g_interp_bus.volatile_reads;
  // The step count j (since the start, or since the last observable change
  // in a slice) in the low half.
  uint64_t j_tag = 0;
  const bool loop_skip = slice && interp_loop_skip_enabled();
  uint32_t expected = 0;
  g_flush_threshold = interp_apu_flush_threshold();
  // Fixed for the run: the cartridge's coprocessors (none means cart_sync
  // has nothing to run and only the console's line can raise an IRQ) and
  // the coverage switch (read again after each compiled call).
  Snes *const snes = g_snes;
  Cart *const cart = snes ? snes->cart : nullptr;
  const bool coproc = cart && (cart->superfx || cart->cx4 || cart->dsp1 || cart->sa1);
  const bool coproc_irq = cart && (cart->superfx || cart->cx4 || cart->sa1);
  const bool sa1_cart = cart && cart->type == kCartSa1;
  // A slice on a board the loop skip does not take keeps the spin
  // detector's ring (whatever the switches and diagnostics, so that they
  // change nothing of what the guest does).
  const bool spin = slice && !interp_loop_skip_board(cart);
  InterpSpin spin_ring;
  if (spin) interp_spin_reset(&spin_ring);
  bool coverage = coverage_enabled();
  const bool lazy_console = g_interp_lazy_console && !coproc;
  // The master clock after the last refresh accounting of this run: while
  // the clock stays there, accounting again would change nothing.
  uint64_t refreshed = ~0ull;
  // Whether the console may stay behind: only a write (or a compiled call)
  // can enable an IRQ source or HDMA, so it is looked at again after each.
  auto lazy_test = [&]() {
    return lazy_console && snes && snes->hdma_off && !snes->hirq_enabled && !snes->virq_enabled;
  };
  bool lazy_now = lazy_test();
  // The APU catch-up of plain steps (no SA-1 cartridge there): a grant that
  // may wait is made here; anything else takes the whole catch-up.
  const bool apu_grants = !interp_apu_discarded();
  auto apu_catch_up = [&](auto plain_tag) __attribute__((always_inline)) {
    if (decltype(plain_tag)::value && apu_grants) {
      const uint64_t pending = g_interp_bus.apu_pending;
      if (pending) interp_apu_grant_or_catch_up(cpu, pending, false);
      return;
    }
    interp_apu_catch_up(cpu);
  };
  // The plain slice: what most steps of a frame run. With no diagnostics,
  // hand-off list, last-PC output, coprocessor or coverage, past the first
  // step and with the CPU not stopped, its steps are compiled without the
  // tests of everything else, and the deadline is read once.
  // A routine run (an interrupt handler's, say) not nested in a wait loop's
  // takes them too: its steps make no slice exits, which its plain steps
  // leave out by the same tests.
  const bool shortcuts = g_interp_plain_steps;
  const bool plain_run = shortcuts && !kDiag && (slice || (mode == kModeRoutine && !nested_in_loop)) &&
                         !(handoff && handoff_count > 0) && !last_pc_out && snes && !coproc && !sa1_cart;
  uint64_t deadline_at = ~0ull;
  // The loop skip's limits for plain steps: the fields that stay for the
  // run are set once, the rest at each repeated arrival (most of which find
  // other registers and skip nothing, so building the whole record there
  // would be work thrown away).
  InterpSkipLimits plain_lim = {~0ull, 0, 0, false, apu_grants, nullptr, false};
  // Steps on a SuperFX board that are otherwise plain take the loop skip
  // with the chip running beside it; their last transfer (ends, opcode).
  const bool fx_skip = loop_skip && shortcuts && !kDiag && !(handoff && handoff_count > 0) && !last_pc_out && snes &&
                       cart->superfx && !cart->cx4 && !cart->dsp1 && !cart->sa1;
  uint64_t fx_edge_ends = ~0ull;
  uint8_t fx_edge_op = 0;
  // Plain steps whose console variant no longer applies after a write.
  bool relook = false;
  // The step ring's count less the run's steps, over plain steps.
  uint64_t total_base = 0;
  // Plain steps' last two control transfers: their ends (to << 32 | from;
  // none when the plain steps begin), opcodes and records.
  uint64_t edge_ends = ~0ull, edge_ends2 = ~0ull;
  uint8_t edge_op = 0, edge_op2 = 0;
  EdgeRecord *edge_at = nullptr, *edge_at2 = nullptr;
  // The lengths and checks of the opcodes under the live M and X.
  const uint32_t *info_row = step_info_row(&c);
  if (watched)
    fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", (int)g_frame, pc, entry_s, cpu->S);

  // kLazy: plain steps with the console left behind. No IRQ source is
  // enabled (nor a coprocessor there), so the IRQ line, clear when they
  // begin, cannot rise before a write enables one; a step whose write
  // changes that ends them.
  // kHead: plain steps of a slice among the run's first 8, which keep the
  // run's head for the step cap's report (with the console kept up).
  // kRoutine: plain steps of a routine run (the console kept up), which
  // make no slice exits, pass the wait detectors by and count every step
  // towards the step cap.
  auto step = [&](auto plain_tag, auto lazy_tag, auto head_tag, auto routine_tag)
                  __attribute__((always_inline)) -> int {
    constexpr bool kPlain = decltype(plain_tag)::value;
    constexpr bool kLazy = kPlain && decltype(lazy_tag)::value;
    constexpr bool kHead = kPlain && !kLazy && decltype(head_tag)::value;
    constexpr bool kRoutine = kPlain && !kLazy && !kHead && decltype(routine_tag)::value;
    const uint32_t pc24 = pc24_of(&c);
    // 1. Refresh accounting for the time since the last step (compiled
    // calls and the wait-loop shortcut move the clock between steps; a
    // plain step follows one that did not).
    // CpuState gets the interpreter's registers wherever code outside the
    // run loop may look at them: before compiled calls and the detectors
    // that hand them on, at every exit, and with the diagnostics that print
    // them; nothing reads them between two interpreted instructions.
    if (!kPlain && cpu->master_clock != refreshed) snes_refresh_stall(cpu);
    if (kDiag && g_set.publish_each_step) interp_copy_back(&c, cpu);

    // 2. Slice exits.
    if (kPlain || slice) {
      if (kPlain) {
        if (!kLazy && !kRoutine && snes->irq_line && !c.flag_i)
          return interp_record_resume(cpu, &c, pc24, mode, kResumeIrqPending);
        if (cpu->master_clock >= deadline_at) [[unlikely]] {
          if (relook) {
            refreshed = cpu->master_clock;
            return kStepRecheck;
          }
          return interp_record_resume(cpu, &c, pc24, mode, kResumeDeadline);
        }
      } else {
        if (run.total > 0 && !c.flag_i && snes && (snes->irq_line || (coproc_irq && interp_irq_pending())))
          return interp_record_resume(cpu, &c, pc24, mode, kResumeIrqPending);
        if (g_interp.deadline && cpu->master_clock >= g_interp.deadline)
          return interp_record_resume(cpu, &c, pc24, mode, kResumeDeadline);
      }
      // 3, 4. Wait detectors; the title's wait loop lies at two addresses
      // ($C0:84B2 and $C0:84B4, one test of the whole address).
      if (!kRoutine && pc24 - 0xC084B2u <= 2u && pc24 != 0xC084B3u) [[unlikely]] {
        if (kPlain) {
          g_interp_bus.counting = 0;
          refreshed = cpu->master_clock;
        }
        interp_console_follow(cpu);
        int d = interp_waitloop_d9(cpu, &run);
        if (d == 1) return 1;
        if (d == 2) return kStepRecheck;
        if (kPlain) g_interp_bus.counting = 1;
      }
      // (Plain steps are never on a board the spin detector takes.)
      if (!kPlain && spin && interp_spin_check(cpu, &run, &spin_ring, (uint32_t)j_tag)) return 1;
    }
    if (!kPlain) {
      // 5. Loop-PC checks.
      if (mode > 0 || nested_in_loop) {
        interp_console_follow(cpu);  // the flag byte may be a register
        if (interp_loop_pc_check(cpu, &run)) return 1;
        info_row = step_info_row(&c);  // the check may have set M
      }
      // 6. Hand-off list.
      for (int32_t i = 0; handoff && i < handoff_count; i++) {
        if ((handoff[i] & 0x7FFFFF) != (pc24 & 0x7FFFFF)) continue;
        leave(cpu, &c, 1);
        interp_console_follow(cpu);
        if (dispatch_has_compiled(cpu, pc24)) dispatch_call_from_interp(cpu, pc24, 0);
        return 1;
      }
    }

    // 7. Fetch for the rings and the edge table. Code in the bus's code
    // page (a whole ROM page or work RAM's own banks) is only looked at:
    // the fetch the core's step makes, of the same byte, leaves the same
    // last address and open bus before anything can see them. Elsewhere
    // (the volatile low mirror, registers) and for a stopped CPU, which
    // fetches nothing, it is a full read.
    // Plain steps begin with the code page made the CPU's, and within them
    // only a register write, which forgets the page, can switch FastROM: the
    // page alone says whether it still serves.
    uint8_t op;
    uint32_t fetch_price = 0;
    if (kPlain && (pc24 >> kCartPageShift) == g_interp_code.page) [[likely]] {
      op = g_interp_code.mem[pc24 & kCartPageMask];
      fetch_price = g_interp_code.price;
      if (!fetch_price) __builtin_unreachable();  // a page has its price
    } else {
      if (kPlain || !c.stopped) {
        interp_code_page_follow(cpu, pc24);
        if ((pc24 >> kCartPageShift) == g_interp_code.page) {
          op = g_interp_code.mem[pc24 & kCartPageMask];
          fetch_price = g_interp_code.price;
        }
      }
      if (!fetch_price) op = interp_bus_read(cpu, pc24);
    }
    // (Plain steps begin with the step ring following the frame, which only
    // the frame runner moves.)
    if (kPlain) interp_step_record_in_frame(pc24, c.sp, op);
    else interp_step_record(pc24, c.sp, op);
    if (((!kPlain || kRoutine) && loc.first_count < 8) || kHead) loc.first[loc.first_count++] = {pc24, op};
    if (kDiag && g_set.trace) loc.trace[run.total % 256] = {pc24, op};
    // The expected address is worked out without the bank's wrap: a step
    // that wrapped within its bank arrives one bank below it (an address
    // that compiled calls and yields set is exact, and nothing moves the
    // PC from there by a whole bank).
    if ((kPlain || run.total > 0) && pc24 != expected &&
        (((expected ^ run.prev_pc) & 0xFF0000) == 0 || pc24 != expected - 0x10000)) [[unlikely]] {
      if (kPlain) {
        // The record the last transfer of these plain steps went to is
        // among the last 8, where no two are alike: the same transfer
        // again (same ends, same opcode, so the same kind) folds into it.
        // So does the record of the one before, while still among them.
        const uint64_t ends = (uint64_t)pc24 << 32 | run.prev_pc;
        if (ends == edge_ends && run.prev_op == edge_op) {
          interp_edge_again(*edge_at);
          // The same transfer twice running: a loop with one transfer.
          if (loop_skip) {
            plain_lim.deadline = deadline_at;
            plain_lim.cap_room = g_set.step_cap - 1 - (uint32_t)j_tag;
            plain_lim.threshold = g_flush_threshold;
            plain_lim.lazy = kLazy;
            if (uint32_t n = interp_loop_arrival(cpu, &run, (uint32_t)j_tag, edge_at, plain_lim)) {
              j_tag += n;
              snap_counts = g_interp_bus.bus_writes + g_interp_bus.volatile_reads;
            }
          }
        } else {
          run.loop_head.valid = 0;
          run.skip_counted = 0;
          EdgeRecord *at;
          if (ends == edge_ends2 && run.prev_op == edge_op2 &&
              ((g_interp_edge_count - 1 - (uint64_t)(edge_at2 - g_interp_edges)) % kInterpEdges) < 8) {
            at = edge_at2;
            interp_edge_again(*at);
          } else {
            at = interp_edge_record_slow(run.prev_pc, pc24, edge_kind(run.prev_op), run.prev_op, c.sp);
          }
          edge_ends2 = edge_ends, edge_op2 = edge_op, edge_at2 = edge_at;
          edge_ends = ends, edge_op = run.prev_op, edge_at = at;
        }
      } else {
        interp_edge_record(run.prev_pc, pc24, edge_kind(run.prev_op), run.prev_op, c.sp);
        if (fx_skip && !coverage) {
          // The same transfer twice running, as the plain steps find it.
          const uint64_t ends = (uint64_t)pc24 << 32 | run.prev_pc;
          if (ends == fx_edge_ends && run.prev_op == fx_edge_op) {
            const InterpSkipLimits lim = {g_interp.deadline ? g_interp.deadline : ~0ull,
                                          g_set.step_cap - 1 - (uint32_t)j_tag, g_flush_threshold, false, false,
                                          cart->superfx,     kPlain || slice};
            run.fx_restart = ~0u;
            if (uint32_t n = interp_loop_arrival(cpu, &run, (uint32_t)j_tag, last_edge_record(ends), lim)) {
              if (run.fx_restart != ~0u) {
                // As the steps would have left it after the last read that
                // saw a change.
                j_tag = run.fx_restart;
                snap_writes = g_interp_bus.bus_writes;
                snap_changes = g_interp_bus.volatile_changes;
              } else {
                j_tag += n;
              }
              run.total += n;
              snap_counts = g_interp_bus.bus_writes + g_interp_bus.volatile_reads;
            }
          } else {
            run.loop_head.valid = 0;
            run.skip_counted = 0;
            fx_edge_ends = ends, fx_edge_op = run.prev_op;
          }
        }
      }
    }
    if (kDiag && g_set.step_traces) per_step_traces(cpu, &c, pc24, op, &loc, &run);
    // 8. Where the next instruction lies when nothing transfers control.
    expected = pc24 + info_row[op];
    // What the next step's transfer test looks at; the rest of this step
    // reads them back from here, past the core's step.
    run.prev_pc = pc24;
    run.prev_op = op;

    // 9. Execute with access pricing.
    // (Plain steps count from their start to their end.)
    uint16_t d_before = c.dp, s_before = c.sp;
    if (!kPlain) g_interp_bus.counting = 1;
    g_interp.interp_pc = pc24;
    if (!kPlain) cpu->block_clock = cpu->master_clock;
    if (kDiag && g_set.wlog_state) interp_copy_back(&c, cpu);
    if (kDiag && g_set.pctrace > 0 && run.total < 4) fprintf(stderr, "[pctrace] step=%ld pre-runOpcode pc=%06X\n", (long)run.total, pc24);
    // The opcode read itself, priced, when it lies in the code page (found
    // above): the core then runs the rest of the step.
    // The bus effects of that read are its price, the last address and
    // open bus, as interp_bus_read makes them.
    // The step's CPU cycles, at least one (a stopped or waiting CPU's step
    // takes one; a fetched instruction, two or more).
    uint32_t cycles;
    unsigned result;  // what the core's step gave
    // (A step that starts within kCpuStepMostMaster of the HDMA stop may
    // reach it, and watches for it; no other can. Without HDMA the time is
    // never.)
    const bool watch = cpu->master_clock >= g_snes_refresh.hdma_watch;
    // (A plain step follows one that cleared the waiting flag; the bridge
    // never raises an interrupt request.)
    if (fetch_price && (kPlain || (!c.waiting && !c.nmi_request && !c.irq_request))) {
      g_interp_bus.access_cost = fetch_price;
      g_interp_bus.access_count = 1;
      cart->last_address = pc24;
      cpu->open_bus = op;
      if (watch) [[unlikely]]
        result = cycles = interp_cpu_run_fetched_watching(&c, op);
      else
        result = cycles = interp_cpu_run_fetched(&c, op, pc24);
    } else {
      g_interp_bus.access_cost = 0;
      g_interp_bus.access_count = 0;
      result = watch ? interp_cpu_step_watching(&c) : interp_cpu_step(&c);
      cycles = result > 0 ? result : 1;
    }
    if (!kPlain) g_interp_bus.counting = 0;
    if (kDiag && g_set.pctrace > 0 && run.total < 4)
      fprintf(stderr, "[pctrace] step=%ld post-runOpcode cyc=%d pc=%02X:%04X\n", (long)run.total, (int)result, c.pb, c.pc);

    // 10. Cost.
    uint64_t master = g_interp_bus.access_cost;
    if (cycles > g_interp_bus.access_count) master += 6ull * (cycles - g_interp_bus.access_count);
    cpu->cpu_cycles += cycles;
    cpu->master_clock += master;
    // A step whose last cycle started short of the HDMA point and ended past
    // it (or that ran the cycle past the point last): the next
    // instruction's opcode fetch is the next cycle. (A step that went on
    // further, a DMA's, leaves the stop to its end.)
    if (cpu->master_clock - g_snes_refresh.hdma_due < kCpuCycleMostMaster) [[unlikely]]
      snes_stop_reach(cpu->master_clock, snes_access_cycles(((uint32_t)c.pb << 16) | c.pc));
    run.loop_cost[(uint32_t)j_tag & 63] = master | (uint64_t)cycles << 32;
    if (kPlain) {
      // The reference is where the last step left the clock (a plain step
      // follows one that accounted its refresh), so never past it.
      const uint64_t t = cpu->master_clock;
      if (t < g_snes_refresh.due) [[likely]] {
        g_snes_refresh.reference = t;
        cpu->block_clock = t;
      } else {
        snes_refresh_charge(cpu);
        cpu->block_clock = cpu->master_clock;
      }
    } else {
      snes_refresh_stall(cpu);
      cpu->block_clock = cpu->master_clock;
    }
    // (Plain steps leave the clock where their refresh accounting did, up
    // to the next one's: it is recorded where they hand over.)
    if (!kPlain) refreshed = cpu->master_clock;
    const uint64_t counts = g_interp_bus.bus_writes + g_interp_bus.volatile_reads;
    const bool moved = counts != snap_counts;
    // The console and the APU up to the step's end (plain steps know whether
    // the console may stay behind until a write).
    auto keep_up = [&](bool lazy) __attribute__((always_inline)) {
      if (kPlain || snes) {
        if (lazy) {
          g_interp_console_behind = 1;
        } else {
          g_interp_console_behind = 0;
          snes_catch_up(snes, cpu->master_clock);
          if (!kPlain && coproc) cart_sync(cart, cpu->master_clock);
        }
      }
      if (kPlain || !sa1_cart || snes_guest_clock_enabled() || !snes_in_frame()) {
        g_interp_bus.apu_pending += master;
        if (g_interp_bus.apu_pending >= g_flush_threshold) apu_catch_up(plain_tag);
      }
    };
    bool changed = false;
    if (kPlain && !moved) [[likely]] {
      keep_up(kLazy);
    } else {
      // (Nothing past the core's step writes. The count is read again here,
      // not kept from the sum over the steps that do not look at it.)
      asm volatile("" ::: "memory");
      const uint64_t writes = g_interp_bus.bus_writes;
      const bool wrote = writes != snap_writes;
      // Only a register changes what the console needs; a plain step's
      // write anywhere but work RAM forgets the code page.
      if (wrote && (!kPlain || g_interp_code.page == kInterpNoPage)) {
        lazy_now = lazy_test();
        if (kPlain && !kRoutine && lazy_now != kLazy) {
          // The next step's deadline test hands the steps over.
          relook = true;
          deadline_at = 0;
        }
        keep_up(lazy_now);
      } else {
        keep_up(kPlain ? kLazy : lazy_now);
      }
      if (kDiag && g_set.cyc_watch && run.prev_pc >= g_set.cyc_lo && run.prev_pc <= g_set.cyc_hi)
        fprintf(stderr,
                "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u master_delta=%llu\n",
                (int)g_frame, run.prev_pc, run.prev_op, (int)cycles, g_interp_bus.access_count,
                (unsigned long long)g_interp_bus.access_cost,
                cycles > g_interp_bus.access_count ? cycles - g_interp_bus.access_count : 0,
                (unsigned long long)master);
      if (kDiag && g_set.dtrace && c.dp != d_before)
        fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n", (int)g_frame,
                run.prev_pc, run.prev_op, d_before, c.dp, s_before, c.sp);
      if (kDiag && g_set.pctrace > 0 && run.total % (unsigned long)g_set.pctrace == 0)
        fprintf(stderr, "[pctrace] step=%ld pc=%06X op=%02X\n", (long)run.total, run.prev_pc, run.prev_op);

      // 11. Coverage cost samples.
      if (!kPlain && coverage) {
        coverage_cost_sample(run.prev_pc, (uint8_t)(c.flag_m << 1 | c.flag_x), c.flag_e, cycles);
        if (++g_cost_samples % 16384 == 0) coverage_tick();
      }

      // 12. Observable change: the slice's step count starts again. A value
      // change comes with a volatile read, so both show in the counts.
      if (moved) {
        snap_counts = counts;
        if (kPlain ? !kRoutine : slice) {
          if (wrote || g_interp_bus.volatile_changes != snap_changes) {
            snap_writes = writes;
            snap_changes = g_interp_bus.volatile_changes;
            apu_catch_up(plain_tag);
            j_tag = 0;
            changed = true;
          }
        } else {
          snap_writes = writes;
        }
      }
    }

    // 19. Step cap.
    // (Plain steps count the run's steps by the step ring's count.)
    auto finish = [&](int next) __attribute__((always_inline)) -> int {
      if (!kPlain) run.total++;
      j_tag++;
      if ((uint32_t)j_tag >= g_set.step_cap) [[unlikely]] {
        if (kPlain) {
          g_interp_bus.counting = 0;
          run.total = (uint32_t)(g_interp_step_total - total_base);
        }
        return bail(cpu, &run, &loc, pc, run.prev_op, exit_at_rti);
      }
      return next;
    };
    if (!(expected & kLookBit)) [[likely]] {
      // 15.
      if (!kPlain && last_pc_out && (run.total == 0 || changed)) *last_pc_out = pc24_of(&c);
      return finish(kStepNext);
    }

    // The opcodes the loop looks at once more, and those that may change
    // the widths. Only the core's step counts accesses.
    if (kPlain) {
      g_interp_bus.counting = 0;
      refreshed = cpu->master_clock;
      run.total = (uint32_t)(g_interp_step_total - total_base - 1);
    }
    // (The step's address and opcode are read back here, not kept from
    // before the core's step through every other path.)
    asm volatile("" ::: "memory");
    const uint32_t step_pc = run.prev_pc;
    const uint8_t step_op = run.prev_op;
    expected &= ~kLookBit;
    const uint8_t info = step_info(info_row, step_op);
    const bool after = info & kAfterBit;
    int next = kStepNext;
    {
      if (info & kWidthBit) info_row = step_info_row(&c);
      if (after) {
        // 13. WAI.
        if (c.waiting) {
          c.waiting = 0;
          if (sched) {
            g_interp.wai_flag = 1;
            return interp_record_resume(cpu, &c, pc24_of(&c), mode, kResumeWai);
          }
        }
        // A stopped CPU fetches nothing.
        if (c.stopped) next = kStepRecheck;
        // 14. RTI ends a handler run.
        if (step_op == 0x40 && exit_at_rti) return leave(cpu, &c, 1);
      }
    }
    // 15.
    if (!kPlain && last_pc_out && (run.total == 0 || changed)) *last_pc_out = pc24_of(&c);
    if (after) {
      // 16. Indirect jumps into code without a compiled entry.
      if ((step_op == 0x6C || step_op == 0x7C || step_op == 0xDC) && !kPlain && coverage) {
        interp_copy_back(&c, cpu);
        if (!dispatch_has_compiled(cpu, pc24_of(&c)))
          coverage_record_observed(step_pc, pc24_of(&c), mx_of(&c), kCovGotoGap);
      }
      // 17. Calls.
      if (step_op == 0x20 || step_op == 0x22 || step_op == 0xFC) {
        uint32_t target = pc24_of(&c);
        bool interpret = (sched && !g_set.bounce_allowed) ||
                         (g_set.has_interp_target && (target & 0x7FFFFF) == (g_set.interp_target & 0x7FFFFF)) ||
                         interp_target_listed(target);
        interp_copy_back(&c, cpu);
        bool has = dispatch_has_compiled(cpu, target);
        if (interpret || !has) {
          if (!has) coverage_record_observed(step_pc, target, mx_of(&c), kCovCallGap);
          if (watched)
            fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n", step_op, step_pc,
                    target, c.sp);
        } else {
          if (g_interp_bus.apu_pending >= g_flush_threshold) interp_apu_catch_up(cpu);
          int32_t saved_frame = g_interp.bounce_frame;
          int32_t saved_owner = g_interp.bounce_owner_depth;
          uint32_t saved_in_bridge = g_interp.in_bridge;
          g_interp.bounce_frame = callstack_depth();
          g_interp.bounce_owner_depth = g_interp.owner_depth;
          g_interp.in_bridge = 0;
          g_interp.deadline_fired = 0;
          interp_edge_record(step_pc, target, kEdgeAotCall, step_op, c.sp);
          g_interp.interp_pc = 0;
          uint16_t sp_pre = c.sp;
          interp_console_follow(cpu);
          int r = dispatch_call_from_interp(cpu, target, step_op == 0x22 ? 3 : 2);
          g_interp.in_bridge = saved_in_bridge;
          g_interp.bounce_owner_depth = saved_owner;
          g_interp.bounce_frame = saved_frame;
          load_from(&c, cpu);
          info_row = step_info_row(&c);
          coverage = coverage_enabled();
          // Compiled code reaches the bus on its own: what the console may
          // rely on is looked at again (the code page follows FastROM by
          // itself).
          lazy_now = lazy_test();
          next = kStepRecheck;
          uint8_t skip = dispatch_entry_flag(target);
          if (watched)
            fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n", step_op,
                    step_pc, target, sp_pre, r, c.sp);
          uint32_t resume = (step_pc + (step_op == 0x22 ? 4u : 3u) + skip) & 0xFFFFFF;
          bool go_on = false;
          if (r == 0 || (r != 0 && !g_interp.yield_armed && r == 1 && !interp_returns_past_owner(c.sp))) {
            go_on = true;
          } else if (!g_interp.yield_armed) {
            if (sched) {
              if (g_nlr_lines < 8) {
                g_nlr_lines++;
                fprintf(stderr,
                        "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X frame=%d site=$%06X "
                        "sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
                        r, target, (int)g_frame, step_pc, sp_pre, c.sp, entry_s);
              }
              // The callee's work is done and kept: the guest goes on after the
              // call, not again from wherever this run started.
              interp_resume_set(resume, kResumeExternal, c.sp);
              return leave(cpu, &c, 0);
            }
            interp_copy_back(&c, cpu);
            return g_interp.owner_depth == 1 ? 1 : r + 2;
          } else if (g_interp.yield_by_deadline) {
            if (sched) {
              uint32_t at = g_interp.yield_pc;
              g_interp.yield_armed = 0;
              g_interp.yield_by_deadline = 0;
              g_interp.yield_owner_depth = 0;
              interp_resume_set(at, kResumeDeadlineUnwind, c.sp);
            }
            return leave(cpu, &c, 1);
          } else if (g_interp.yield_owner_depth != g_interp.owner_depth) {
            interp_copy_back(&c, cpu);
            return 1;
          } else {
            uint32_t at = g_interp.yield_pc;
            if (kDiag && g_set.yield_stack_diag && g_frame > 5389)
              fprintf(stderr, "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n",
                      (int)g_frame, target, sp_pre, c.sp, at);
            interp_resume_record(step_pc, at, c.sp, kResumeYieldUnwind, kOpUnwindConsume);
            g_interp.yield_armed = 0;
            g_interp.yield_by_deadline = 0;
            g_interp.yield_owner_depth = 0;
            load_from(&c, cpu);
            info_row = step_info_row(&c);
            c.pb = (uint8_t)(at >> 16);
            c.pc = (uint16_t)at;
            interp_edge_record(step_pc, at, kEdgeExternal, step_op, c.sp);
            if (watched)
              fprintf(stderr, "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n", at, c.sp, at,
                      g_interp.sched_depth, g_interp.owner_depth);
            expected = at;
          }
          if (go_on) {
            c.pb = (uint8_t)(resume >> 16);
            c.pc = (uint16_t)resume;
            expected = resume;
            if (reset_after_call) j_tag = 0;
          }
        }
      }
      // 18. A return past the routine's entry S ends a routine run.
      if (mode == kModeRoutine && !exit_at_rti && (step_op == 0x60 || step_op == 0x6B)) {
        if (watched)
          fprintf(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", step_op, step_pc, c.sp,
                  entry_s, c.sp > entry_s);
        if (c.sp > entry_s) {
          if (return_pc_out) *return_pc_out = pc24_of(&c);
          return leave(cpu, &c, 1);
        }
      }
    }
    if (kPlain) {
      // Compiled calls' own runs counted steps too.
      run.total++;
      total_base = g_interp_step_total - run.total;
      if (next == kStepNext) g_interp_bus.counting = 1;
    }
    return finish(next);
  };

  for (;;) {
    // A plain step starts where the last step left the clock, its refresh
    // accounting (the reference not past it) and the block clock; plain
    // steps begin with the code page made the CPU's, and the loop skip with
    // no arrival recorded (their transfers are followed from here). The
    // run's first step is not one.
    if (plain_run && !coverage && loc.first_count > 0 && !c.stopped && cpu->master_clock == refreshed &&
        cpu->block_clock == refreshed && g_snes_refresh.reference <= refreshed) {
      run.loop_head.valid = 0;
      run.skip_counted = 0;
      deadline_at = slice && g_interp.deadline ? g_interp.deadline : ~0ull;
      relook = false;
      interp_code_page_follow(cpu, pc24_of(&c));
      interp_step_frame_follow();
      total_base = g_interp_step_total - run.total;
      edge_ends = edge_ends2 = ~0ull;
      g_interp_bus.counting = 1;
      using T = std::true_type;
      using F = std::false_type;
      int r = kStepNext;
      if (!slice) {
        do r = step(T{}, F{}, F{}, T{});
        while (r == kStepNext);
      } else {
        if (loc.first_count < 8) {
          do r = step(T{}, F{}, T{}, F{});
          while (r == kStepNext && loc.first_count < 8);
        }
        if (r == kStepNext && lazy_now && !snes->irq_line) {
          do r = step(T{}, T{}, F{}, F{});
          while (r == kStepNext);
        } else {
          while (r == kStepNext) r = step(T{}, F{}, F{}, F{});
        }
      }
      g_interp_bus.counting = 0;
      run.total = (uint32_t)(g_interp_step_total - total_base);
      if (r >= 0) return r;
    } else {
      int r = step(std::false_type{}, std::false_type{}, std::false_type{}, std::false_type{});
      if (r >= 0) return r;
    }
  }
}
}  // namespace

int interp_bridge_run(CpuState *cpu, uint32_t pc, uint16_t entry_s, uint32_t *last_pc_out,
                      uint32_t *return_pc_out, int32_t mode, uint16_t flag_addr, uint8_t wanted,
                      int32_t reset_after_call, const uint32_t *handoff, int32_t handoff_count,
                      int32_t exit_at_rti) {
  read_settings();
  auto *loop = g_set.step_diag ? run_loop<true> : run_loop<false>;
  int r = loop(cpu, pc, entry_s, last_pc_out, return_pc_out, mode, flag_addr, wanted, reset_after_call, handoff,
               handoff_count, exit_at_rti);
  // Whoever runs next (the frame runner, compiled code) sees the console
  // where the CPU is.
  interp_console_follow(cpu);
  return r;
}

void interp_settings_reread_for_tests() { g_set.read = false; }
