// Write logs of native calls: the call-scoped log and the address log.
#pragma once
#include <cstdint>

// Logs one write of the traced call while the call-scoped log is recording.
void wlog_write(uint8_t bank, uint16_t offset, uint16_t value, int width);
// Reads TOLVANE_WLOG_ADDR and its companions; the address log is on exactly
// when its file opened.
void wlog_addr_init();
// One line per write inside the configured range, while the address log is on.
void wlog_addr_log(uint8_t bank, uint16_t offset, uint16_t value, int width, const char *tag);
// The machine's WRAM write hook: forwards as bank $7E or $7F, width 1.
void wlog_addr_wram_hook(uint32_t wram_offset, uint8_t value, const char *tag);

// The call-scoped write log: 1 while the log file is open and fewer calls
// than the limit were logged (opens the log on first use).
int wlog_enabled();
// Starts recording one call under `name` (latches the registers for its header).
void wlog_call_begin(const char *name);
// Ends the call being recorded.
void wlog_call_end();
// Called by the write-log halt with (512, stderr) before the process ends; null by default.
#include <cstdio>
extern void (*wlog_halt_dump_hook)(int n, FILE *f);
