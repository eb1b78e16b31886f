// Stand-ins until the interpreter bridge lands: a slice runs no guest code,
// no compiled module is registered and the watchdog never fires. Delete
// after merging.
#include "exec/pending_frame_deps.h"

int interp_bridge_slice(CpuState *, uint32_t) { return 1; }
int interp_bridge_vector(CpuState *, uint32_t) { return 1; }
void interp_set_deadline(uint64_t) {}
uint32_t interp_last_resume_pc() { return 0; }
uint32_t interp_take_yield_flag() { return 0; }
void callstack_watchdog_arm() {}
void callstack_set_recovery_point(jmp_buf *) {}
const char *dispatch_fallback_reason(uint32_t, uint32_t) { return "unknown"; }
void coverage_tick() {}
const ProgramModule *module_find(const char *) { return nullptr; }
const ProgramModule *module_current() { return nullptr; }
