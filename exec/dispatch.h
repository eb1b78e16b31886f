// Compiled-entry dispatch: which compiled routine, if any, may run for a
// guest address under the live M/X flags, with the work-RAM guard and the
// bank-mirror rule. All addresses are masked to 24 bits first.
#pragma once
#include <cstdint>
#include <cstdio>

#include "exec/registry.h"

struct Cart;

// Most module entries whose verdicts are kept; rows past it never run compiled.
constexpr uint32_t kDispatchEntryCapacity = 8192;

// Installs the override pair (entries null removes it); while present both
// lookups use it instead of the registered module's tables, and its rows
// stand whatever ROM is loaded.
void dispatch_set_override(const CompiledEntry *entries, uint32_t entry_count, const RamGuard *guards,
                           uint32_t guard_count);

// Decides, for the cartridge just loaded, which of the registered module's
// entries run compiled: those whose recorded code bytes the ROM holds at
// their addresses, or all of them on the ROM the module was made from
// (work-RAM entries stand: their guard rows judge them at every call). The
// other rows are no rows until the next load. The machine calls it at every
// ROM load; a lookup after a cartridge load that did not come through here
// makes the same decision then.
void dispatch_bind_rom(Cart *cart);
// The module's entries the loaded ROM runs compiled.
uint32_t dispatch_rom_entry_count();

const CompiledEntry *dispatch_find_entry(uint32_t address);
const RamGuard *ramguard_find(uint32_t address);
// 1 when a work-RAM entry may not run (no guard row, or its bytes changed).
int ramguard_refuses(CpuState *cpu, uint32_t address);
// The address's refusal count after adding one.
uint64_t ramguard_log_count(uint32_t address);
// The row's routine for the live variant, when the guard accepts it.
CompiledRoutine dispatch_variant(CpuState *cpu, uint32_t address);
int dispatch_mirror_ok(uint32_t address);
int dispatch_hirom_mirror(uint32_t address);
int dispatch_has_compiled(CpuState *cpu, uint32_t address);
// resume_skip of the row (or of the mirror's row); 0 without one.
uint8_t dispatch_entry_flag(uint32_t address);
// Runs the routine for a call the bridge interpreted; call_kind 2 (JSR) or 3 (JSL).
int dispatch_call_from_interp(CpuState *cpu, uint32_t target, uint8_t call_kind);
// Continuation of a return that went elsewhere than its call.
int dispatch_call(CpuState *cpu, uint32_t target, uint16_t restore_s, uint32_t site);
// Why the address did not run compiled (the coverage reason resolver).
const char *dispatch_fallback_reason(uint32_t address, uint32_t variant_index);
void dispatch_json_log(FILE *f);

// Test aid: forgets the refusal counters and the cached module.
void dispatch_reset_for_tests();
