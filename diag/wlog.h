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
