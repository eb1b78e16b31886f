/*
 * Points the core's diagnostic hooks at the audio statistics and write-log functions, so that core
 * events reach them through g_diag_hooks. Only function pointers are set; the quiet-read fields in
 * the same record are kept by the statistics code.
 */
#include "diag/core_hooks.h"

#include "core/snes/diag_hooks.h"
#include "diag/audiostats.h"
#include "diag/wlog.h"

void diag_install_core_hooks() {
  DiagHooks &h = g_diag_hooks;
  h.set_context = audiostats_set_context;
  h.cpu_port_read = audiostats_cpu_port_read;
  h.cpu_port_write = audiostats_cpu_port_write;
  h.sync_cycles = audiostats_sync_cycles;
  h.stall = audiostats_stall;
  h.port_delivered = audiostats_port_delivered;
  h.spc_port_read = audiostats_spc_port_read;
  h.spc_port_write = audiostats_spc_port_write;
  h.dsp_event = audiostats_dsp_event;
  h.sample = audiostats_sample;
  h.consume = audiostats_consume;
  h.priming = audiostats_priming;
  h.underflow = audiostats_underflow;
  h.wlog_write = wlog_write;
  h.wlog_addr_init = wlog_addr_init;
  h.wlog_addr_log = wlog_addr_log;
}
