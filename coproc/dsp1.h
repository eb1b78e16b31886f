// DSP-1 (NEC uPD7725): status and data registers seen by the main CPU.
#pragma once
#include <cstdint>

#include "core/snes/state_stream.h"

struct Dsp1;

Dsp1 *dsp1_new();
void dsp1_load_firmware(Dsp1 *dsp, const char *rom_path);
void dsp1_reset(Dsp1 *dsp);
void dsp1_serialize(Dsp1 *dsp, StateStream *s);
// selector: 1 = status register, 0 = data register.
uint8_t dsp1_read(Dsp1 *dsp, int selector);
// Only the data register is written.
void dsp1_write(Dsp1 *dsp, int selector, uint8_t value);
void dsp1_run_to(Dsp1 *dsp, uint64_t master_time);
