// Audio and APU-port statistics: counters and an event log the audio unit,
// the S-DSP, the pacing code and the audio pull report into.
#pragma once
#include <cstdint>

// 1 while the emulation thread runs the APU, 0 back in the audio thread's context.
void audiostats_set_context(int producing);
// A main-CPU read or write of an APU port.
void audiostats_cpu_port_read(uint8_t port, uint8_t value);
void audiostats_cpu_port_write(uint8_t port, uint8_t value);
// APU cycles run by a synchronisation (kind 0 port sync, 1 frame end).
void audiostats_sync_cycles(int kind, uint64_t cycles);
// One outcome of the touch path's stall detector.
void audiostats_stall(bool not_stalled, uint64_t cycles_granted);
// A main-CPU port value reached the SPC700's input latch.
void audiostats_port_delivered(uint8_t port, uint8_t value);
// The SPC700 read a CPU-to-APU port / wrote an APU-to-CPU port.
void audiostats_spc_port_read(uint8_t port, uint8_t value);
void audiostats_spc_port_write(uint8_t port, uint8_t value);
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
