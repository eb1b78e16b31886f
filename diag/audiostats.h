// Audio and APU-port statistics.
//
// The audio path and the host's audio callback report here: samples produced
// and dropped, frames consumed, underflows, priming, and every CPU- or
// SPC-side access to the four APU ports. TOLVANE_AUDIO_STATS (unset, empty or
// "0" off, "1" standard error, else a file appended to; a link, a FIFO or a
// device at that name is refused and named on standard error) gets one line
// of running totals a second; the newest 65536 port events stay in a ring that
// the state dump lists.
#pragma once
#include <cstdint>

// 1 = the emulation thread is running the APU, 0 = back to the audio thread's context.
void audiostats_set_context(int producer);
// CPU read of a port: logged when the value differs from the CPU's last
// logged read of that port, or the SPC wrote the port since.
void audiostats_cpu_port_read(int port, uint8_t value);
void audiostats_cpu_port_write(int port, uint8_t value);
// Pacing counters: kept nowhere (no output reads them).
void audiostats_sync_cycles(int kind, uint64_t apu_cycles);
void audiostats_stall(bool not_stalled, uint64_t cycles_granted);
// A main-CPU port value reached the SPC700's input latch.
void audiostats_port_delivered(int port, uint8_t value);
// The SPC700 read a CPU-to-APU port / wrote an APU-to-CPU port.
void audiostats_spc_port_read(int port, uint8_t value);
void audiostats_spc_port_write(int port, uint8_t value);
// An S-DSP register write: closes an open drop run (result not used).
int audiostats_dsp_event(uint8_t reg, uint8_t value);
// One produced S-DSP frame; prints the status line at most once a second.
void audiostats_sample(int16_t left, int16_t right, bool dropped, uint32_t queued);
// The audio pull consumed frames from the ring (the first argument is not used).
void audiostats_consume(uint32_t old_read, uint32_t frames, uint32_t left);
// A pull that found the ring still priming.
void audiostats_priming(uint32_t queued);
// A pull that ran out of frames.
void audiostats_underflow(uint32_t queued, uint32_t missing);
// Beam position source of the statistics (the machine gives snes_hv_position).
void audiostats_set_hv_source(void (*source)(int *line, int *dot));

// One APU-port event of the ring. Kinds: 4 cpu_wr, 5 spc_rd, 6 spc_wr,
// 7 cpu_rd, 8 cpu_ap (a queued CPU write delivered to the input latch).
struct PortEvent {
  uint64_t sample_clock;  // samples produced so far
  uint32_t frame;
  uint16_t line, dot;
  uint8_t kind, port, value, zero;
};
constexpr uint32_t kPortEventRing = 65536;

// The name of an event kind in the state dump ("?" for an unknown one).
const char *audiostats_event_name(uint8_t kind);
// Copies held events with index >= from (at most max, oldest first) under
// the emulation lock; reports the oldest held index and the total ever
// recorded. Returns the count copied.
uint32_t audiostats_port_events(uint64_t from, uint32_t max, PortEvent *out, uint64_t *oldest, uint64_t *total);
// No DMA event source: 0 events, nothing evicted.
uint32_t audiostats_dma_events(uint32_t frame, void *out, uint32_t max, int *evicted);
// Milliseconds of a monotonic clock.
uint64_t audiostats_ticks();

struct AudioStatsTotals {
  uint64_t produced, consumed, dropped, dropped_audible, drop_runs, underflows, consume_calls;
  uint32_t occupancy, hiwater;
  uint64_t prod_cpu, prod_audio, missing_frames, priming;
};
AudioStatsTotals audiostats_totals();

// Test seams: forget every count, event and the output choice; take the
// time from `ticks` (null: the monotonic clock).
void audiostats_reset_for_tests();
void audiostats_set_tick_source(uint64_t (*ticks)());
