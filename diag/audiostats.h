// Audio and APU-port statistics.
#pragma once
#include <cstdint>

// 1 = the emulation thread is running the APU, 0 = back to the audio thread's context.
void audiostats_set_context(int producer);
void audiostats_cpu_port_read(int port, uint8_t value);
void audiostats_cpu_port_write(int port, uint8_t value);
// kind 0 = port synchronisation, 1 = frame end.
void audiostats_sync_cycles(int kind, uint64_t apu_cycles);
// One outcome of the touch path's stall detector.
void audiostats_stall(bool not_stalled, uint64_t cycles_granted);
// A main-CPU port value reached the SPC700's input latch.
void audiostats_port_delivered(int port, uint8_t value);
// The SPC700 read a CPU-to-APU port / wrote an APU-to-CPU port.
void audiostats_spc_port_read(int port, uint8_t value);
void audiostats_spc_port_write(int port, uint8_t value);
// An S-DSP register write (result not used).
int audiostats_dsp_event(uint8_t reg, uint8_t value);
// One produced S-DSP frame.
void audiostats_sample(int16_t left, int16_t right, bool dropped, uint32_t queued);
// The audio pull consumed frames from the ring.
void audiostats_consume(uint32_t old_read, uint32_t frames, uint32_t left);
// A pull that found the ring still priming.
void audiostats_priming(uint32_t queued);
// A pull that ran out of frames.
void audiostats_underflow(uint32_t queued, uint32_t missing);
// Beam position source of the statistics (the machine gives snes_hv_position).
void audiostats_set_hv_source(void (*source)(int *line, int *dot));
