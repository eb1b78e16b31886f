// Audio unit (SPC700, S-DSP, I/O registers, timers and port queue).
#pragma once
#include <cstdint>

struct Apu;

Apu *apu_new();
void apu_reset(Apu *apu);

// CPU-side port access.
// One APU cycle (makes room in a full port queue).
void apu_cycle(Apu *apu);
// Queues a CPU port write for the given guest time; false when the queue is full.
bool apu_queue_port_write(Apu *apu, uint8_t port, uint8_t value, uint64_t guest_time);
// Immediate delivery to the SPC700's input latch.
void apu_set_port_direct(Apu *apu, uint8_t port, uint8_t value);
// APU-to-CPU port byte (out_ports[port & 3]).
uint8_t apu_out_port(Apu *apu, uint8_t port);
