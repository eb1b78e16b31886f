// Declarations of the interpreter bridge, call stack, dispatch and registry
// interfaces the frame runner and the machine build on, as their owner names
// them, until the bridge's own headers land. Delete after merging.
#pragma once
#include <csetjmp>
#include <cstdint>

struct CpuState;

int interp_bridge_slice(CpuState *cpu, uint32_t pc);
int interp_bridge_vector(CpuState *cpu, uint32_t vector);
void interp_set_deadline(uint64_t master_clock);
uint32_t interp_last_resume_pc();
uint32_t interp_take_yield_flag();
void callstack_watchdog_arm();
void callstack_set_recovery_point(jmp_buf *recovery);
const char *dispatch_fallback_reason(uint32_t address, uint32_t variant_index);
void coverage_tick();

struct ProgramModule {
  const char *id;
  const void *entries;
  uint32_t entry_count;
  const void *guards;
  uint32_t guard_count;
  uint32_t rom_size;
  uint8_t rom_sha256[32];
  const char *program_digest;
  const char *generation_digest;
};
const ProgramModule *module_find(const char *id);
const ProgramModule *module_current();
