// Native call stack of compiled routines and interpreter runs, the per-frame
// watchdog and the table of unresolved abandon sites.
#pragma once
#include <csetjmp>
#include <cstdint>
#include <cstdio>

struct CpuState;

constexpr int kCallstackLevels = 64;
constexpr int kAbandonRows = 256;

// Name of the innermost running routine ("(none)" when the stack is empty).
extern const char *g_current_func;

// Entry of a compiled routine: records name, entry S and return-frame size.
void callstack_push(const char *name);
// The same for an interpreter run; its level is not live.
void callstack_push_interp(const char *name);
// Remove the innermost level (normal return / before a yield or bail).
void callstack_pop();
void callstack_pop_yield();
// Levels in activation (may exceed the 64 recorded ones).
int callstack_depth();
// Recorded level i (0 = outermost); null past the recorded depth.
const char *callstack_level_name(int i);
uint16_t callstack_level_entry_s(int i);
void callstack_set_level_entry_s(int i, uint16_t s);
// Native levels a return with pre-pull S unwinds, or -1.
int callstack_find_return_frame(uint16_t s);
// As above but matching entry S + frame size = S (after a complete return).
int callstack_frames_to_unwind(uint16_t s);
// Takes the pending-return latch; null S pointer first clears the top level's live flag.
int callstack_take_pending_return(uint16_t *s, uint8_t *frame_size);
// Settles a bail inside guest code run for a compiled routine: S = entry S + frame size.
int abandon_balanced(CpuState *cpu, uint32_t site, uint16_t entry_s, uint8_t frame_size);

// Frame start (snes_run_frame): empties the stack, clears the latch, arms the watchdog.
void callstack_watchdog_arm();
// The jump buffer the frame entry set around the frame hook; the watchdog
// leaves an overrunning frame through it. Null: the watchdog only reports.
void callstack_set_recovery_point(jmp_buf *recovery);
// First call of every compiled block.
void WatchdogCheck();
// Milliseconds of a monotonic clock; replaceable for tests.
void callstack_set_clock(uint64_t (*now_ms)());

void callstack_print();
void callstack_print_auditor();
void callstack_json_stack_balance(FILE *f);
void callstack_json_abandons(FILE *f);

// Abandon-table figures.
uint64_t abandon_total_hits();
int abandon_distinct_sites();
uint64_t abandon_overflowed_hits();
// Test aid: empties the abandon table and forgets the legacy notice.
void abandon_reset_for_tests();
