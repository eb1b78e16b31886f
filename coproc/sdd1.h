// S-DD1: memory map controller and decompressor.
#pragma once
#include <cstdint>

#include "core/snes/state_stream.h"

struct Sdd1;

Sdd1 *sdd1_new(uint8_t *rom, int32_t rom_size, uint8_t *sram, int32_t sram_size);
void sdd1_free(Sdd1 *sdd1);
void sdd1_reset(Sdd1 *sdd1);
void sdd1_serialize(Sdd1 *sdd1, StateStream *s);
uint8_t sdd1_read_reg(Sdd1 *sdd1, uint16_t address);
void sdd1_write_reg(Sdd1 *sdd1, uint16_t address, uint8_t value);
// True when an active decompression stream supplies the byte of a bank $C0-$FF read.
bool sdd1_cpu_read(Sdd1 *sdd1, uint32_t address, uint8_t *out);
uint8_t sdd1_read_rom(Sdd1 *sdd1, uint32_t address);
// Linear ROM offset, or -1.
int32_t sdd1_mmc_map(Sdd1 *sdd1, uint32_t address);
int32_t sdd1_map_lorom(Sdd1 *sdd1, uint8_t bank, uint16_t address);
void sdd1_snoop_dma_reg(Sdd1 *sdd1, uint16_t reg, uint8_t value);
void sdd1_arm_channel(Sdd1 *sdd1, int channel, uint32_t source, uint16_t size);
bool sdd1_channel_armed(Sdd1 *sdd1, int channel);
uint8_t sdd1_decompress_channel(Sdd1 *sdd1, int channel, uint8_t bank, uint8_t b_address);
