// Stand-in for the coverage switch until coverage capture lands: the mod
// runtime's wish is the only source, and the package is never exposed.
#include "exec/coverage.h"

static bool pending_coverage_mod_wish = false;

bool coverage_enabled() { return pending_coverage_mod_wish; }
bool coverage_exposed() { return false; }
void coverage_set_mod_enabled(bool enabled) { pending_coverage_mod_wish = enabled; }
void coverage_set_title_default(int) {}
void coverage_set_flush_callback(void (*)()) {}
void coverage_set_reason_resolver(const char *(*)(uint32_t, uint32_t)) {}
void coverage_begin(const char *, const char *, const char *, const char *) {}
void coverage_set_generation_digest(const char *) {}
void coverage_checkpoint(const char *) {}
void coverage_reset() {}
