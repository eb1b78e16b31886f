// Stand-ins for scripts and frame dumps until they land. What a user can
// reach says it is missing.
#include <cstdio>

#include "diag/script.h"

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
