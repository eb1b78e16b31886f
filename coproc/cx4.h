// Cx4: the main-CPU side of the chip.
#pragma once
#include <cstdint>

#include "core/snes/state_stream.h"

struct Cx4;

Cx4 *cx4_new(uint8_t *rom, int32_t rom_size, uint8_t *sram, int32_t sram_size);
// Always 1.
int cx4_load_firmware(Cx4 *cx4, const char *rom_path);
void cx4_reset(Cx4 *cx4);
void cx4_serialize(Cx4 *cx4, StateStream *s);
// RAM and register window $6000-$7FFF.
uint8_t cx4_read(Cx4 *cx4, uint16_t address);
void cx4_write(Cx4 *cx4, uint16_t address, uint8_t value);
// True while the chip executes, transfers or has a bus operation pending.
bool cx4_busy(Cx4 *cx4);
// The byte for $FFC0-$FFFF reads while busy.
uint8_t cx4_read_vector(Cx4 *cx4, uint16_t address);
// Host pointer into the data RAM for $6000-$6BFF (mirrored at $7000-$7BFF), else null.
uint8_t *cx4_ram_pointer(Cx4 *cx4, uint32_t address);
void cx4_run_to(Cx4 *cx4, uint64_t master_time);
// Non-zero while the IRQ line is raised; 0 for null.
uint32_t cx4_irq_pending(Cx4 *cx4);
