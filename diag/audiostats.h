// Audio and APU-port statistics.
#pragma once
#include <cstdint>

// 1 = the emulation thread is running the APU, 0 = back to the audio thread's context.
void audiostats_set_context(int producer);
void audiostats_cpu_port_read(int port, uint8_t value);
void audiostats_cpu_port_write(int port, uint8_t value);
// kind 0 = port synchronisation, 1 = frame end.
void audiostats_sync_cycles(int kind, uint64_t apu_cycles);
