// Stand-ins for the crash handlers, the report identity, scripts and frame
// dumps until diagnostics land. What a user can reach says it is missing.
#include <csignal>
#include <cstdio>

#include "diag/crash.h"
#include "diag/host_log.h"
#include "diag/script.h"

void crash_signal_handler(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}
void crash_atexit() {}
void host_report(const char *game_name, const char *version) {
  host_log("host_report: %s %s", game_name ? game_name : "unknown", version ? version : "dev");
}
void crash_test() {}

void script_load(const char *path) {
  fprintf(stderr, "script: input scripts are not built yet; ignoring %s\n", path ? path : "(none)");
}
uint32_t script_step() { return 0; }
bool script_finished() { return false; }
bool script_until_timed_out() { return false; }
uint32_t script_present_bits() { return 0; }
void script_apply_forcepokes() {}
void framedump_begin(const char *directory) {
  fprintf(stderr, "framedump: frame dumps are not built yet; ignoring %s\n", directory ? directory : "(none)");
}
