// Stand-ins until the diagnostics subsystem lands: no write log is open.
#include "exec/pending_deps.h"

int wlog_enabled() { return 0; }
void wlog_call_begin(const char *) {}
void wlog_call_end() {}
void (*wlog_halt_dump_hook)(int n, FILE *f);
