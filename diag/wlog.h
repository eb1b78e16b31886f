// Write logs of native calls: the call trace and the address log.
//
// The call trace (TOLVANE_WLOG names the file, TOLVANE_WLOG_MAXCALLS the
// number of calls, default 3) records every bus write of the first calls of
// generated functions whose names begin with the call stack's prefix, framed
// by the registers at entry and exit. The address log (TOLVANE_WLOG_ADDR as
// LOW:HIGH:PATH in hexadecimal, with _CAP, TOLVANE_WLOG_STATE and
// TOLVANE_WLOG_ADDR_HALT as OFFSET:MIN) records every write into a 16-bit
// address window of any bank, up to its line cap, and can end the run with
// exit code 42 when a work-RAM byte receives a value at or above MIN.
#pragma once
#include <cstdint>
#include <cstdio>

// Logs one write of the traced call while the call trace is recording.
void wlog_write(uint8_t bank, uint16_t offset, uint16_t value, int width);
// Reads TOLVANE_WLOG_ADDR and its companions; the address log is on exactly
// when its file opened.
void wlog_addr_init();
// One line per write inside the configured range, while the address log is on.
void wlog_addr_log(uint8_t bank, uint16_t offset, uint16_t value, int width, const char *tag);
// The machine's WRAM write hook: forwards as bank $7E or $7F, width 1.
void wlog_addr_wram_hook(uint32_t wram_offset, uint8_t value, const char *tag);

// Opens the call trace once per run.
void wlog_init();
// The call trace: 1 while its file is open and fewer calls than the limit
// were logged (opens the log on first use).
int wlog_enabled();
// Starts recording one call under `name` (latches the registers for its header).
void wlog_call_begin(const char *name);
// Ends the call being recorded.
void wlog_call_end();
// Called by the write-log halt with (512, stderr) before the process ends; null by default.
extern void (*wlog_halt_dump_hook)(int n, FILE *f);

// Test seam: close both logs and read the switches again at the next use.
void wlog_reset_for_tests();
