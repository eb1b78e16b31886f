// Recompiled code execution: what other subsystems may call.
//
// Frame runner: interp_bridge_slice, interp_bridge_vector, interp_set_deadline,
//   interp_last_resume_pc, interp_take_yield_flag (exec/bridge.h).
// Machine: interp_in_bridge, interp_current_pc (exec/bridge.h);
//   callstack_watchdog_arm, callstack_set_recovery_point (exec/callstack.h).
// Generated code: interp_deadline_reached, interp_trap_yield, interp_bounce_stack_flat,
//   interp_crosses_bounce_owner, interp_fallback_{adjust,call,dispatch,indirect}
//   (exec/bridge.h); callstack_push/pop/pop_yield/take_pending_return/find_return_frame,
//   WatchdogCheck (exec/callstack.h); dispatch_has_compiled, dispatch_call (exec/dispatch.h);
//   CompiledEntry, RamGuard, ProgramModule, module_register (exec/registry.h).
// Run-ahead and state: interp_bridge_state_save/load/serialize (the 'SRBI' block).
// Crash reports: callstack_print, callstack_json_*, dispatch_json_log, interp_dump_recent.
// Mods: variant_drop_packages, variant_add_package (exec/registry.h).
// Coverage seams: exec/coverage.h.
// Title hook record: snes_set_game_hooks, snes_game_hooks, snes_game_name (exec/game_hooks.h).
#pragma once
#include "exec/bridge.h"
#include "exec/callstack.h"
#include "exec/coverage.h"
#include "exec/dispatch.h"
#include "exec/registry.h"

// Fills the core's hook record with the bridge's slots (in-bridge flag,
// interpreted PC, current routine). Bring-up calls it; so do test machines.
void exec_install_core_hooks();
