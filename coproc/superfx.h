// SuperFX (GSU): the main-CPU side of the chip.
#pragma once
#include <cstdint>

#include "core/snes/state_stream.h"

struct SuperFx;

SuperFx *superfx_new(uint8_t *rom, int32_t rom_size, uint8_t *sram, int32_t sram_size);
void superfx_free(SuperFx *fx);
void superfx_reset(SuperFx *fx);
// Saved only above state layout version 8.
void superfx_serialize(SuperFx *fx, StateStream *s);
// Registers $3000-$32FF.
uint8_t superfx_read_reg(SuperFx *fx, uint16_t offset);
void superfx_write_reg(SuperFx *fx, uint16_t offset, uint8_t value);
// RAM offset: (bank & 1) * $10000 + address for banks $70/$71, address & $1FFF for $6000-$7FFF.
uint8_t superfx_cpu_read_ram(SuperFx *fx, uint32_t offset, int unused);
void superfx_cpu_write_ram(SuperFx *fx, uint32_t offset, uint8_t value);
// ROM read through the chip's bus-ownership rules, at a linear ROM offset.
uint8_t superfx_cpu_read_rom(SuperFx *fx, uint32_t offset, int unused);
void superfx_run_to(SuperFx *fx, uint64_t master_time);
// The GSU's IRQ flag byte (non-zero = raised), read by the frame runner.
uint8_t superfx_irq_flag(const SuperFx *fx);
