// The counters the chips bump for the diagnostics layer: the audio and
// APU-port statistics and the write logs. The core declares the record; the
// diagnostics layer fills it at start-up. An empty slot counts nothing.
#pragma once
#include <cstdint>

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
};

extern DiagHooks g_diag_hooks;

#define SNES_DIAG_CALL(slot, ...) \
  do {                            \
    if (g_diag_hooks.slot) g_diag_hooks.slot(__VA_ARGS__); \
  } while (0)

inline void stats_set_context(int producer) { SNES_DIAG_CALL(set_context, producer); }
inline void stats_cpu_port_read(int port, uint8_t value) { SNES_DIAG_CALL(cpu_port_read, port, value); }
inline void stats_cpu_port_write(int port, uint8_t value) { SNES_DIAG_CALL(cpu_port_write, port, value); }
inline void stats_sync_cycles(int kind, uint64_t apu_cycles) { SNES_DIAG_CALL(sync_cycles, kind, apu_cycles); }
inline void stats_stall(bool not_stalled, uint64_t granted) { SNES_DIAG_CALL(stall, not_stalled, granted); }
inline void stats_port_delivered(int port, uint8_t value) { SNES_DIAG_CALL(port_delivered, port, value); }
inline void stats_spc_port_read(int port, uint8_t value) { SNES_DIAG_CALL(spc_port_read, port, value); }
inline void stats_spc_port_write(int port, uint8_t value) { SNES_DIAG_CALL(spc_port_write, port, value); }
inline int stats_dsp_event(uint8_t reg, uint8_t value) {
  return g_diag_hooks.dsp_event ? g_diag_hooks.dsp_event(reg, value) : 0;
}
inline void stats_sample(int16_t left, int16_t right, bool dropped, uint32_t queued) {
  SNES_DIAG_CALL(sample, left, right, dropped, queued);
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
