// SA-1: every main-CPU access of an SA-1 cartridge.
#pragma once
#include <cstdint>

#include "core/snes/state_stream.h"

struct Sa1;

Sa1 *sa1_new(uint8_t *rom, int32_t rom_size, uint8_t *sram, int32_t sram_size);
void sa1_free(Sa1 *sa1);
void sa1_reset(Sa1 *sa1);
void sa1_serialize(Sa1 *sa1, StateStream *s);
uint8_t sa1_read(Sa1 *sa1, uint8_t bank, uint16_t address, uint8_t open_bus);
void sa1_write(Sa1 *sa1, uint8_t bank, uint16_t address, uint8_t value);
// Host pointer into SA-1-mapped ROM or RAM, or null.
uint8_t *sa1_direct_pointer(Sa1 *sa1, uint8_t bank, uint16_t address);
void sa1_set_scpu_address(Sa1 *sa1, uint32_t address);
void sa1_run_to(Sa1 *sa1, uint64_t master_time);
// IRQ to the main CPU (or character-conversion DMA end) with its enable; false for null.
bool sa1_irq_pending(Sa1 *sa1);
