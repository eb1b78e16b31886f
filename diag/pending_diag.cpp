// Stand-ins for the write logs and audio statistics until diagnostics land:
// both logs are off and nothing is counted.
#include "diag/audiostats.h"
#include "diag/wlog.h"

void wlog_write(uint8_t, uint16_t, uint16_t, int) {}
void wlog_addr_init() {}
void wlog_addr_log(uint8_t, uint16_t, uint16_t, int, const char *) {}
void wlog_addr_wram_hook(uint32_t, uint8_t, const char *) {}

void audiostats_set_context(int) {}
void audiostats_cpu_port_read(int, uint8_t) {}
void audiostats_cpu_port_write(int, uint8_t) {}
void audiostats_sync_cycles(int, uint64_t) {}

int wlog_enabled() { return 0; }
void wlog_call_begin(const char *) {}
void wlog_call_end() {}
void (*wlog_halt_dump_hook)(int n, FILE *f);
