/*
 * Keeps a shadow stack of emulated function calls and uses it for stack unwinding, diagnostics and
 * a frame watchdog. A push records the name, the value of S and the frame size, and the unwind
 * searches later match a given S against those records to tell how many levels must be left.
 * Separate counters track dispatches that were abandoned with S put back. The watchdog is armed
 * once per run to be timed, which also empties the stack; its check then samples the clock, prints
 * the stack on a timeout and long-jumps to the recovery point if one is set.
 */
#include "exec/callstack.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/snes/emu_lock.h"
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

const char *g_current_func = "(none)";

// Levels past the recorded 64 are still counted, so that every pop matches
// its own push: a dropped push must not make a later pop remove the caller.
static int g_depth;
// Holds the caller's pointers, not copies, so a name must stay readable while its level exists and
// for as long as g_current_func may point to it.
static const char *g_names[kCallstackLevels];
static uint16_t g_entry_s[kCallstackLevels];
static uint8_t g_frame_size[kCallstackLevels];
// Zero keeps a level out of both unwind searches, though it still counts as a level to leave.
static uint8_t g_live[kCallstackLevels];
// Marks levels that unwind_count_from leaves out of its total, except directly below the matched
// ancestor.
static uint8_t g_abandoned[kCallstackLevels];

static struct {
  uint8_t set;
  uint8_t frame_size;
  uint16_t s;
} g_latch;

// Index of the level that opened the write-log scope, or -1 when none is open. Only one scope
// exists at a time, so a matching name pushed deeper doesn't open a second one.
static int g_wlog_scope_level = -1;
// Latches once a named push finds logging off. Nothing here clears it, so enabling the log later
// opens no scope.
static bool g_wlog_found_closed;
static const char *g_wlog_prefix;

static bool g_wd_armed;
static uint64_t g_wd_start_ms;
static uint32_t g_wd_calls;
static uint64_t g_wd_total_calls;
static int32_t g_wd_lock_depth;
static jmp_buf *g_recovery;

static uint64_t steady_now_ms() {
  using namespace std::chrono;
  return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
static uint64_t (*g_now_ms)() = steady_now_ms;

struct AbandonSite {
  uint32_t site;
  uint64_t hits;
  int32_t first_frame;
  int32_t last_frame;
  uint8_t last_frame_size;
};
static AbandonSite g_abandons[kAbandonRows];
static uint64_t g_abandon_total;
static int g_abandon_distinct;
// Hits on sites that found the table full. They are also in g_abandon_total, so the total equals
// the sum of row hits plus this.
static uint64_t g_abandon_overflow;
static bool g_legacy_seen;

void abandon_reset_for_tests() {
  std::memset(g_abandons, 0, sizeof g_abandons);
  g_abandon_total = 0;
  g_abandon_distinct = 0;
  g_abandon_overflow = 0;
  g_legacy_seen = false;
}

// Bound for reading the per-level arrays, since g_depth may exceed their size.
static int recorded() { return g_depth < kCallstackLevels ? g_depth : kCallstackLevels; }

static void push_level(const char *name, bool live) {
  // Past the cap only the depth and current name change. The environment switch turns this into an
  // abort with a stack dump, to catch runaway recursion where it happens.
  if (g_depth >= kCallstackLevels) {
    if (getenv("TOLVANE_STACK_CAP_ABORT")) {
      fprintf(stderr, "\n[tarvik-stack-cap] next=%s depth=%d\n", name ? name : "(null)", g_depth);
      callstack_print();
      fflush(stderr);
      abort();
    }
    g_depth++;
    g_current_func = name;
    return;
  }
  int level = g_depth++;
  g_names[level] = name;
  if (g_wlog_scope_level < 0 && !g_wlog_found_closed && name) {
    if (wlog_enabled()) {
      if (!g_wlog_prefix) {
        const char *p = getenv("TOLVANE_WLOG_FUNC_PREFIX");
        g_wlog_prefix = (p && p[0]) ? p : "vram_payload_handler_M";
      }
      if (strncmp(name, g_wlog_prefix, strlen(g_wlog_prefix)) == 0) {
        g_wlog_scope_level = level;
        wlog_call_begin(name);
      }
    } else {
      g_wlog_found_closed = true;
    }
  }
  uint8_t hrv = g_cpu.host_return_valid;
  // Only 2 and 3 are kept as byte counts; other values become 0, so the level then matches on its
  // entry S alone.
  g_frame_size[level] = (hrv == 2 || hrv == 3) ? hrv : 0;
  g_entry_s[level] = g_cpu.S;
  g_live[level] = live ? 1 : 0;
  g_abandoned[level] = 0;
  g_current_func = name;
}

void callstack_push(const char *name) { push_level(name, true); }
void callstack_push_interp(const char *name) { push_level(name, false); }

void callstack_pop() {
  if (g_depth <= 0) {
    g_current_func = "(none)";
    return;
  }
  int level = --g_depth;
  if (level < kCallstackLevels && level == g_wlog_scope_level) {
    wlog_call_end();
    g_wlog_scope_level = -1;
  }
  // With 64 recorded levels, popping from depth 65 to 64 restores g_names[63]. Popping from 66 to
  // 65 leaves g_current_func alone, because the new top level has no stored name.
  if (g_depth == 0)
    g_current_func = "(none)";
  else if (g_depth <= kCallstackLevels)
    g_current_func = g_names[g_depth - 1];
}

void callstack_pop_yield() { callstack_pop(); }

int callstack_depth() { return g_depth; }
const char *callstack_level_name(int i) { return i >= 0 && i < recorded() ? g_names[i] : nullptr; }
uint16_t callstack_level_entry_s(int i) { return i >= 0 && i < recorded() ? g_entry_s[i] : 0; }
void callstack_set_level_entry_s(int i, uint16_t s) {
  if (i >= 0 && i < recorded()) g_entry_s[i] = s;
}

// Levels past the cap have no flag and count as not abandoned; the bound test must come first to
// keep the read inside the array.
static bool is_abandoned(int level) { return level < kCallstackLevels && g_abandoned[level]; }

// Counts the levels to leave so that level i becomes innermost. Level i+1 is counted
// unconditionally, deeper ones only if not abandoned. With depth 5 and i = 2 the result is 2, or 1
// if level 4 is abandoned.
static int unwind_count_from(int i) {
  int n = 1;
  for (int k = i + 2; k <= g_depth - 1; k++)
    if (!is_abandoned(k)) n++;
  return n;
}

// Prints the stack when some recorded name contains one of the configured fragments; it doesn't
// alter the search result. Settings are read on the first call only. Fragments are comma
// separated, at most 16, cut to 63 characters, and empty ones are skipped.
static void trap_ancestor_diag(uint16_t s, int result) {
  static bool read;
  static char frags[16][64];
  static int nfrags;
  static bool has_range;
  static int lo, hi;
  if (!read) {
    read = true;
    const char *v = getenv("TOLVANE_TRAP_ANCESTOR");
    if (v) {
      while (*v && nfrags < 16) {
        const char *c = strchr(v, ',');
        size_t len = c ? (size_t)(c - v) : strlen(v);
        if (len > 63) len = 63;
        if (len) {
          memcpy(frags[nfrags], v, len);
          frags[nfrags][len] = 0;
          nfrags++;
        }
        if (!c) break;
        v = c + 1;
      }
    }
    const char *r = getenv("TOLVANE_TRAP_ANCESTOR_FRAMES");
    // The range is inclusive, as in "100-200". An upper bound of 0 counts as no range, so all
    // frames qualify.
    if (r && sscanf(r, "%d-%d", &lo, &hi) == 2 && hi != 0) has_range = true;
  }
  if (!nfrags) return;
  if (has_range && ((int)g_frame < lo || (int)g_frame > hi)) return;
  bool hit = false;
  for (int i = 0; i < recorded() && !hit; i++)
    for (int f = 0; f < nfrags && !hit; f++)
      if (g_names[i] && strstr(g_names[i], frags[f])) hit = true;
  if (!hit) return;
  fprintf(stderr, "[trap-anc] f%d ret_s=$%04X top=%d -> skip=%d\n", (int)g_frame, s, g_depth, result);
  for (int i = recorded() - 1; i >= 0; i--)
    fprintf(stderr, "    [%2d] entry_s=$%04X hrv=%u %s%s%s%s\n", i, g_entry_s[i], g_frame_size[i],
            g_names[i] ? g_names[i] : "?", g_abandoned[i] ? " (tail)" : "",
            i == g_depth - 1 ? "   <- innermost" : "", (s != 0 && s == g_entry_s[i]) ? "   <== MATCH" : "");
  fflush(stderr);
}

// Finds the nearest live ancestor whose entry S equals s and returns the number of levels to
// leave, or -1 if there is none. The innermost level is not a candidate, hence the start at depth
// - 2 and the need for two levels.
int callstack_find_return_frame(uint16_t s) {
  if (g_depth < 2) return -1;
  int result = -1;
  // Clamped to the last recorded level: at depth 70 with 64 records the search starts at 63, not
  // 68, while the unwind count still includes the unrecorded levels.
  int start = g_depth - 2 < kCallstackLevels - 1 ? g_depth - 2 : kCallstackLevels - 1;
  for (int i = start; i >= 0; i--) {
    if (g_live[i] && g_entry_s[i] == s) {
      result = unwind_count_from(i);
      break;
    }
  }
  trap_ancestor_diag(s, result);
  return result;
}

// Same search, but matches S as it stands once the frame's bytes are popped. An entry S of $1FF0
// with size 3 matches $1FF3; the cast makes the sum wrap at 16 bits like S itself.
int callstack_frames_to_unwind(uint16_t s) {
  if (g_depth < 2) return -1;
  int start = g_depth - 2 < kCallstackLevels - 1 ? g_depth - 2 : kCallstackLevels - 1;
  for (int i = start; i >= 0; i--)
    if (g_live[i] && (uint16_t)(g_entry_s[i] + g_frame_size[i]) == s) return unwind_count_from(i);
  return -1;
}

int callstack_take_pending_return(uint16_t *s, uint8_t *frame_size) {
  int top = g_depth - 1;
  // A null s takes the innermost level out of later searches, even when no return is pending.
  if (!s && g_depth > 0 && top < kCallstackLevels) g_live[top] = 0;
  if (!g_latch.set) return 0;
  if (s) *s = g_latch.s;
  if (frame_size) *frame_size = g_latch.frame_size;
  g_latch.set = 0;
  if (s && g_depth > 0 && top < kCallstackLevels) g_abandoned[top] = 1;
  return 1;
}

// Records an abandoned dispatch and sets S as if its frame had been popped: entry_s $1FF0 with
// size 3 gives $1FF3. Sites are compared by their low 24 bits. The first hit of a site is printed
// and later ones are only counted, which keeps a repeating site from flooding stderr.
int abandon_balanced(CpuState *cpu, uint32_t site, uint16_t entry_s, uint8_t frame_size) {
  site &= 0xFFFFFF;
  if (frame_size == 1) {
    if (!g_legacy_seen) {
      g_legacy_seen = true;
      fprintf(stderr,
              "[abandon_balanced] LEGACY hrv==1 seen at $%06X (S=$%04X entry_s=$%04X) \xE2\x80\x94 a "
              "host_return_valid setter still writes boolean 1; frame size unknown, restoring entry "
              "baseline only\n",
              site, cpu->S, entry_s);
    }
    frame_size = 0;
  }
  g_abandon_total++;
  AbandonSite *row = nullptr;
  for (int i = 0; i < g_abandon_distinct; i++)
    if (g_abandons[i].site == site) row = &g_abandons[i];
  if (!row) {
    if (g_abandon_distinct >= kAbandonRows) {
      g_abandon_overflow++;
    } else {
      row = &g_abandons[g_abandon_distinct++];
      row->site = site;
      row->hits = 0;
      row->first_frame = (int32_t)g_frame;
      fprintf(stderr,
              "[unresolved-abandon] first hit site=$%06X frame=%d entry_s=$%04X hrv=%u (handler side "
              "effects SKIPPED \xE2\x80\x94 authorize this dispatch)\n",
              site, (int)g_frame, entry_s, frame_size);
    }
  }
  // Null here means the table was full; S must still be restored below.
  if (row) {
    row->hits++;
    row->last_frame = (int32_t)g_frame;
    row->last_frame_size = frame_size;
  }
  cpu->S = (uint16_t)(entry_s + frame_size);
  return 0;
}

uint64_t abandon_total_hits() { return g_abandon_total; }
int abandon_distinct_sites() { return g_abandon_distinct; }
uint64_t abandon_overflowed_hits() { return g_abandon_overflow; }

void callstack_watchdog_arm() {
  g_wd_start_ms = g_now_ms();
  g_wd_calls = 0;
  g_wd_total_calls = 0;
  // An aborted frame jumps past its pops, so leftover levels are dropped here rather than carried
  // into the next run.
  g_depth = 0;
  g_current_func = "(none)";
  g_latch.set = 0;
  // Baseline for recovery, which releases only locks taken above this depth and leaves those the
  // caller already held.
  g_wd_lock_depth = emu_thread_state()->lock_depth;
  g_wd_armed = true;
}

// The function that filled the buffer with setjmp must still be active when the watchdog fires.
// Null means report only, and execution carries on.
void callstack_set_recovery_point(jmp_buf *recovery) { g_recovery = recovery; }
// Null restores the steady clock. Change clocks before arming, because the check subtracts the
// start time taken from the clock in use then.
void callstack_set_clock(uint64_t (*now_ms)()) { g_now_ms = now_ms ? now_ms : steady_now_ms; }

void WatchdogCheck() {
  // Runs on every call, before the early return, so it doesn't depend on the watchdog being armed.
  snes_refresh_stall(&g_cpu);
  if (g_frame == 0 || !g_wd_armed) return;
  g_wd_total_calls++;
  // Reads the clock once per 10000 calls to keep the check cheap, so a timeout is noticed only at
  // such a boundary. Exactly 5000 ms still passes; 5001 ms fires.
  if (++g_wd_calls < 10000) return;
  g_wd_calls = 0;
  double elapsed = (double)(g_now_ms() - g_wd_start_ms) / 1000.0;
  if (elapsed <= 5.0) return;
  uint8_t mode = g_cpu.wram ? g_cpu.wram[0x100] : 0;
  fprintf(stderr,
          "\n=== WATCHDOG: Frame %d exceeded %.1fs ===\nGame mode: %d | WatchdogCheck calls: %d\nCall stack "
          "(most recent first):\n",
          (int)g_frame, elapsed, mode, (int)g_wd_total_calls);
  if (g_depth == 0) {
    fprintf(stderr, "  (empty \xE2\x80\x94 last was %s)\n", g_current_func ? g_current_func : "?");
  } else {
    for (int i = recorded() - 1; i >= 0; i--) fprintf(stderr, "  [%d] %s\n", i, g_names[i] ? g_names[i] : "?");
  }
  fprintf(stderr, "\n");
  callstack_print_auditor();
  fflush(stderr);
  // Disarmed before leaving, so one overrun gives one report until the next arm.
  g_wd_armed = false;
  if (!g_recovery) return;
  // Leaving the frame skips every exit between here and the frame entry:
  // put back what those exits would have restored, and release the locks
  // taken since the frame began.
  interp_bridge_reset_nesting();
  // The runner clears in_nmi after the handler it delivers; an aborted frame
  // never gets there.
  if (g_snes) g_snes->in_nmi = 0;
  if (g_wlog_scope_level >= 0) {
    wlog_call_end();
    g_wlog_scope_level = -1;
  }
  while (emu_thread_state()->lock_depth > g_wd_lock_depth) emu_lock_leave();
  jmp_buf *target = g_recovery;
  longjmp(*target, 1);
}

void callstack_print() {
  fprintf(stderr, "Tarvik call stack (%d deep):\n", g_depth);
  for (int i = recorded() - 1; i >= 0; i--) fprintf(stderr, "  [%d] %s\n", i, g_names[i] ? g_names[i] : "?");
}

void callstack_print_auditor() {
  fprintf(stderr, "=== stack-balance auditor: disabled ===\n");
  fflush(stderr);
}

// Ends with a comma, as does callstack_json_abandons, so the caller must write another member
// afterwards for the object to be valid JSON.
void callstack_json_stack_balance(FILE *f) {
  fprintf(f, "  \"stack_balance\": [],\n");
  fprintf(f, "  \"stack_balance_disabled\": true,\n");
}

void callstack_json_abandons(FILE *f) {
  fprintf(f,
          "  \"unresolved_abandons\": {\n    \"total_hits\": %llu,\n    \"distinct_sites\": %d,\n    "
          "\"overflowed_hits\": %llu,\n    \"sites\": [",
          (unsigned long long)g_abandon_total, g_abandon_distinct, (unsigned long long)g_abandon_overflow);
  // Rows come out in order of first hit; the comma precedes every row but the first, so an empty
  // table gives an empty array.
  for (int i = 0; i < g_abandon_distinct; i++) {
    const AbandonSite &r = g_abandons[i];
    fprintf(f,
            "%s\n      {\"site\": \"0x%06X\", \"hits\": %llu, \"first_frame\": %d, \"last_frame\": %d, "
            "\"last_hrv\": %u}",
            i ? "," : "", r.site, (unsigned long long)r.hits, r.first_frame, r.last_frame, r.last_frame_size);
  }
  fprintf(f, "\n    ]\n  },\n");
}
