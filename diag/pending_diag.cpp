// Stand-ins for the write logs and audio statistics until diagnostics land:
// both logs are off and nothing is counted.
#include "diag/audiostats.h"
#include "diag/wlog.h"

// Empty bodies and constant zero results satisfy the write-log and audio-statistics calls here, so
// callers run unchanged while their arguments are discarded and no state is carried from one call
// to the next.
void wlog_write(uint8_t, uint16_t, uint16_t, int) {}
void wlog_addr_init() {}
void wlog_addr_log(uint8_t, uint16_t, uint16_t, int, const char *) {}
void wlog_addr_wram_hook(uint32_t, uint8_t, const char *) {}

void audiostats_set_context(int) {}
void audiostats_cpu_port_read(int, uint8_t) {}
void audiostats_cpu_port_write(int, uint8_t) {}
void audiostats_sync_cycles(int, uint64_t) {}
void audiostats_stall(bool, uint64_t) {}
void audiostats_port_delivered(int, uint8_t) {}
void audiostats_spc_port_read(int, uint8_t) {}
void audiostats_spc_port_write(int, uint8_t) {}
int audiostats_dsp_event(uint8_t, uint8_t) { return 0; }
void audiostats_sample(int16_t, int16_t, bool, uint32_t) {}
void audiostats_consume(uint32_t, uint32_t, uint32_t) {}
void audiostats_priming(uint32_t) {}
void audiostats_underflow(uint32_t, uint32_t) {}
// The function passed in is neither kept nor called.
void audiostats_set_hv_source(void (*)(int *, int *)) {}

int wlog_enabled() { return 0; }
void wlog_call_begin(const char *) {}
void wlog_call_end() {}
// Static storage makes this pointer null at start, so test it before calling through it.
void (*wlog_halt_dump_hook)(int n, FILE *f);
