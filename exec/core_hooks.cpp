/*
 * Fills the machine core's hook table with exec functions; current_func reads the routine name at
 * each call.
 */
#include "core/snes/machine_hooks.h"
#include "exec/bridge.h"
#include "exec/callstack.h"
#include "exec/exec.h"

static const char *current_func() { return g_current_func; }

void exec_install_core_hooks() {
  g_machine_hooks.in_bridge = interp_in_bridge;
  g_machine_hooks.interp_pc = interp_current_pc;
  g_machine_hooks.current_func = current_func;
}
