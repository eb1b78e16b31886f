// DSP-1 (NEC uPD7725 running the DSP-1 program): the record, the main CPU's
// side of its data and status registers, the catch-up to the master clock,
// reset and the save-state block. dsp1.cpp holds the host side and clocking,
// dsp1_ops.cpp the instruction set, dsp1_hle.cpp the command engine that
// answers the chip's commands when no firmware image is found.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/snes/state_stream.h"

// DSP-1 instructions a second; the chip runs one instruction per cycle.
constexpr uint32_t kDsp1Rate = 7600000;
constexpr size_t kDsp1FirmwareSize = 8192;
constexpr size_t kDsp1BlockSize = 716;  // save-state block

// Status bits, in the order of the save-state block.
enum Dsp1Status : uint8_t {
  kDsp1P0, kDsp1P1, kDsp1EI, kDsp1SIC, kDsp1SOC, kDsp1DRC, kDsp1DMA,
  kDsp1DRS, kDsp1USF0, kDsp1USF1, kDsp1RQM, kDsp1SIACK, kDsp1SOACK, kDsp1StatusCount
};

struct Dsp1Flags {
  uint8_t ov0, ov1, z, c, s0, s1;
};

// The command engine's state: 104 bytes, the last part of the save block.
struct Dsp1HleMath {
  int16_t sA, cA, sZ, cZ;        // sines and cosines of the view angles
  int16_t Nx, Ny, Nz;            // view normal
  int16_t Gx, Gy, Gz;            // eye position
  int16_t Les, les_m, les_e;     // eye distance, normalised
  int16_t cz_m, cz_e;            // centre height, normalised
  int16_t H;                     // horizon offset
  int16_t iM, iE;                // inverse of cos(Azs)
  uint8_t ready;                 // set by command $02 (the engine computes from any state)
  uint8_t spare;
};
static_assert(sizeof(Dsp1HleMath) == 38, "math state layout");

struct Dsp1Hle {
  Dsp1HleMath math;
  int16_t in[7];
  int16_t out[4];
  uint8_t phase;  // 0 idle, 1 input, 2 output; 3 (stopped) only in images of older builds, loaded as idle
  uint8_t command;
  uint8_t in_count, out_count;
  uint8_t in_byte, out_byte;
  uint8_t out_written;
  uint8_t failed_command;  // kept for the layout; the engine no longer stops
  uint32_t busy;  // DSP-1 cycles until RQM rises
  int16_t p02[7];
  uint64_t last_master;
  uint8_t has_last;
};
static_assert(sizeof(Dsp1Hle) == 104, "command engine state layout");

struct Dsp1Access {
  uint64_t master;
  uint8_t value, write, status, phase, command, in_byte, out_byte, spare;
};
static_assert(sizeof(Dsp1Access) == 16, "history entry layout");

struct Dsp1 {
  uint32_t program[2048];  // 24-bit instruction words
  uint16_t data_rom[1024];
  uint16_t data_ram[256];
  uint16_t stack[16];
  uint16_t pc, rp, dp, sp, si, so;
  int16_t k, l, m, n;
  uint16_t a, b, tr, trb, dr;
  uint8_t status[kDsp1StatusCount];
  uint8_t status_spare;
  Dsp1Flags fa, fb;
  uint32_t firmware_loaded;
  uint32_t hle_mode;
  uint32_t firmware_missing_count;
  uint32_t guard;
  uint64_t last_master;
  uint32_t remainder;
  int64_t pending;
  uint64_t cycles;  // instructions executed since creation
  // Timing trace.
  uint64_t trace_stage_cycles;
  uint8_t trace_command;
  uint16_t trace_stage;
  uint16_t trace_inputs[7];
  uint8_t trace_input_count;
  // Command engine.
  Dsp1Access history[32];
  uint64_t history_count;
  Dsp1Hle hle;
  // Cleared at creation, reset and load: the next catch-up takes its time as
  // the chip's own "now" instead of running the whole distance from zero.
  uint8_t clock_anchored;
};

Dsp1 *dsp1_new();
// Looks for the firmware image (TOLVANE_DSP1_ROM, then the usual file names);
// 1 when one was loaded. Without one the chip answers through the command
// engine.
int dsp1_load_firmware(Dsp1 *dsp, const char *rom_path);
void dsp1_reset(Dsp1 *dsp);
void dsp1_serialize(Dsp1 *dsp, StateStream *s);
// selector: 1 = status register, 0 = data register.
uint8_t dsp1_read(Dsp1 *dsp, int selector);
// Only the data register is written.
void dsp1_write(Dsp1 *dsp, int selector, uint8_t value);
void dsp1_run_to(Dsp1 *dsp, uint64_t master_time);

// Firmware image conversion (8192 bytes, either byte order); returns 1 for the
// big-endian ("reversed") order, 0 for little-endian.
int dsp1_convert_firmware(Dsp1 *dsp, const uint8_t *image);
// The 16-bit status register composed from the status bits.
uint16_t dsp1_status_word(const Dsp1 *dsp);
// Executes one instruction at PC (multiplier and cycle count included).
void dsp1_step(Dsp1 *dsp);
bool dsp1_timing_trace_enabled();
void dsp1_timing_trace_stage(Dsp1 *dsp);

// Command engine (dsp1_hle.cpp).
// Input and output word counts of a command; false when it is not one.
bool dsp1_hle_command_words(uint8_t command, int *inputs, int *outputs);
void dsp1_hle_reset(Dsp1 *dsp);
uint8_t dsp1_hle_read(Dsp1 *dsp, uint64_t master);
void dsp1_hle_write(Dsp1 *dsp, uint8_t value, uint64_t master);
void dsp1_hle_run(Dsp1 *dsp, int64_t cycles);
// The longest busy countdown the engine sets (command $02's).
constexpr uint32_t kDsp1HleMaxBusy = 529;
// Null when the engine state is one the engine can be in, else the fault.
const char *dsp1_hle_check(const Dsp1Hle *h);
// Fixed-point routines of the engine, for tests.
int16_t dsp1_hle_sin(int16_t a);
int16_t dsp1_hle_cos(int16_t a);
void dsp1_hle_inverse(int16_t m, int16_t x, int16_t *mantissa, int16_t *exponent);
