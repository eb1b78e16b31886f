// Picture unit: registers, memory ports, journal and line renderers.
#pragma once
#include <cstdint>

struct Ppu;

Ppu *ppu_new();
void ppu_reset(Ppu *ppu);
// Journal: flips slots when machine line 224 ends.
void ppu_journal_snapshot();
// Machine reset: disables the journal.
void ppu_journal_clear();

// Register ports: reg is the low byte of the B-bus address.
void ppu_write(Ppu *ppu, uint8_t reg, uint8_t value);
uint8_t ppu_read(Ppu *ppu, uint8_t reg);
void ppu_set_pal(Ppu *ppu, uint8_t pal);
// HDMAEN writes made by the bus: journal at the machine line, and the write trace.
void ppu_journal_record(uint16_t reg, uint16_t line, uint8_t value);
void ppu_trace_record(uint16_t reg, uint8_t value);
// Source of the PPU write being made: 0 cpu, 1 dma, 2 hdma, 3 replay.
extern uint8_t g_ppu_write_source;

// The VRAM port as the compiled-code 16-bit $2118 fast path works on it.
uint16_t *ppu_vram_words(Ppu *ppu);     // 32768 words
uint16_t *ppu_vram_address(Ppu *ppu);   // VMADD
uint8_t ppu_vram_step(Ppu *ppu);        // 1, 32 or 128
void ppu_count_vram_change(Ppu *ppu);

// Save-state block: "PPU0", the u32 66656, registers, CGRAM, OAM and VRAM.
struct StateStream;
void ppu_serialize(Ppu *ppu, StateStream *s);
// Clears the per-sprite movement tracking and hide state (after a state load).
void ppu_reset_sprite_tracking(Ppu *ppu);
