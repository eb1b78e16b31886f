// The counters the chips bump for the diagnostics layer: the audio and
// APU-port statistics and the write logs. The core declares the record; the
// diagnostics layer fills it at start-up. An empty slot counts nothing.
//
// Two things are kept in the record itself so the audio unit's hot paths
// make no call: the producer context, which only a sample looks at (it is
// handed to set_context right before each sample), and the SPC700 port
// reads that would change nothing, which the statistics mark as they see
// each read (a polling loop reads the same port thousands of times a frame).
#pragma once
#include <cstdint>
#include <cstring>

struct DiagHooks {
  // Audio statistics.
  void (*set_context)(int producer);
  void (*cpu_port_read)(int port, uint8_t value);
  void (*cpu_port_write)(int port, uint8_t value);
  void (*sync_cycles)(int kind, uint64_t apu_cycles);
  void (*stall)(bool not_stalled, uint64_t cycles_granted);
  void (*port_delivered)(int port, uint8_t value);
  void (*spc_port_read)(int port, uint8_t value);
  void (*spc_port_write)(int port, uint8_t value);
  int (*dsp_event)(uint8_t reg, uint8_t value);
  void (*sample)(int16_t left, int16_t right, bool dropped, uint32_t queued);
  void (*consume)(uint32_t old_read, uint32_t frames, uint32_t left);
  void (*priming)(uint32_t queued);
  void (*underflow)(uint32_t queued, uint32_t missing);
  // Write logs of compiled-code stores.
  void (*wlog_write)(uint8_t bank, uint16_t offset, uint16_t value, int width);
  void (*wlog_addr_init)();
  void (*wlog_addr_log)(uint8_t bank, uint16_t offset, uint16_t value, int width, const char *tag);
  // The producer context the core set last (1 while the emulation thread runs the APU).
  uint8_t producer;
  // Bit p set: a read of SPC700 port p that returns spc_read_value[p] would
  // change nothing, so it is not reported. Whoever installs spc_port_read
  // keeps these (clear means every read is reported).
  uint8_t spc_read_quiet;
  uint8_t spc_read_value[4];
};

extern DiagHooks g_diag_hooks;

#define SNES_DIAG_CALL(slot, ...) \
  do {                            \
    if (g_diag_hooks.slot) g_diag_hooks.slot(__VA_ARGS__); \
  } while (0)

inline void stats_set_context(int producer) { g_diag_hooks.producer = (uint8_t)producer; }
inline void stats_cpu_port_read(int port, uint8_t value) { SNES_DIAG_CALL(cpu_port_read, port, value); }
inline void stats_cpu_port_write(int port, uint8_t value) { SNES_DIAG_CALL(cpu_port_write, port, value); }
inline void stats_sync_cycles(int kind, uint64_t apu_cycles) { SNES_DIAG_CALL(sync_cycles, kind, apu_cycles); }
inline void stats_stall(bool not_stalled, uint64_t granted) { SNES_DIAG_CALL(stall, not_stalled, granted); }
inline void stats_port_delivered(int port, uint8_t value) { SNES_DIAG_CALL(port_delivered, port, value); }
// True when reporting this SPC700 port read would change nothing.
inline bool stats_spc_read_quiet(int port, uint8_t value) {
  return !g_diag_hooks.spc_port_read ||
         ((g_diag_hooks.spc_read_quiet >> port & 1) && g_diag_hooks.spc_read_value[port] == value);
}
// The same for reads of every port in `ports` (bit p: port p; `bytes` has
// all of byte p set for each) returning `values`.
inline bool stats_spc_reads_quiet(uint8_t ports, uint32_t bytes, const uint8_t values[4]) {
  if (!g_diag_hooks.spc_port_read) return true;
  uint32_t a, b;
  std::memcpy(&a, values, 4);
  std::memcpy(&b, g_diag_hooks.spc_read_value, 4);
  return !(ports & ~g_diag_hooks.spc_read_quiet) && !((a ^ b) & bytes);
}
inline void stats_spc_port_read(int port, uint8_t value) {
  if (!stats_spc_read_quiet(port, value)) g_diag_hooks.spc_port_read(port, value);
}
inline void stats_spc_port_write(int port, uint8_t value) { SNES_DIAG_CALL(spc_port_write, port, value); }
inline int stats_dsp_event(uint8_t reg, uint8_t value) {
  return g_diag_hooks.dsp_event ? g_diag_hooks.dsp_event(reg, value) : 0;
}
inline void stats_sample(int16_t left, int16_t right, bool dropped, uint32_t queued) {
  if (!g_diag_hooks.sample) return;
  SNES_DIAG_CALL(set_context, g_diag_hooks.producer);
  g_diag_hooks.sample(left, right, dropped, queued);
}
inline void stats_consume(uint32_t old_read, uint32_t frames, uint32_t left) {
  SNES_DIAG_CALL(consume, old_read, frames, left);
}
inline void stats_priming(uint32_t queued) { SNES_DIAG_CALL(priming, queued); }
inline void stats_underflow(uint32_t queued, uint32_t missing) { SNES_DIAG_CALL(underflow, queued, missing); }
inline void snes_wlog_write(uint8_t bank, uint16_t offset, uint16_t value, int width) {
  SNES_DIAG_CALL(wlog_write, bank, offset, value, width);
}
inline void snes_wlog_addr_init() {
  if (g_diag_hooks.wlog_addr_init) g_diag_hooks.wlog_addr_init();
}
inline void snes_wlog_addr_log(uint8_t bank, uint16_t offset, uint16_t value, int width, const char *tag) {
  SNES_DIAG_CALL(wlog_addr_log, bank, offset, value, width, tag);
}
