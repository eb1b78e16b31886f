// S-DD1: the memory controller that maps four 1 MiB ROM blocks into banks
// $C0-$FF, its registers at $4800-$4807, and the decompression of data the
// main CPU pulls out of those banks by DMA or by plain reads. sdd1.cpp holds
// the registers, the controller and the transfers, sdd1_decode.cpp the
// decompressor.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/snes/state_stream.h"

constexpr size_t kSdd1BlockSize = 118;  // save-state block
constexpr uint32_t kSdd1MaxTransfer = 65536;

struct Sdd1Channel {
  uint8_t armed;
  uint32_t start;       // 24-bit
  uint32_t current;     // 24-bit: where the decoder's input stands
  uint32_t bytes_left;  // 1-65536 while armed
  uint8_t decoded;
  uint8_t *buffer;
  uint32_t buffer_size;
  uint32_t buffer_pos;
};

struct Sdd1Stream {
  uint32_t source;  // 24-bit, from $43x2-$43x4
  uint16_t length;  // from $43x5-$43x6; 0 means 65536
  uint8_t active;
  uint8_t *buffer;
  uint32_t buffer_size;
  uint32_t buffer_pos;
};

struct Sdd1 {
  uint8_t r4800;  // decompression enable, one bit per DMA channel
  uint8_t r4801;  // decompression request for the next transfer
  uint8_t bank[4];  // $4804-$4807: 1 MiB block numbers for $C0-$CF, $D0-$DF, $E0-$EF, $F0-$FF
  uint8_t *rom;
  uint32_t rom_size;
  Sdd1Channel channel[8];
  Sdd1Stream stream[8];
};

// One decompression: the decoder's whole state.
struct Sdd1Decoder {
  uint8_t (*input)(Sdd1Decoder *decoder, uint32_t address);  // the byte at a 24-bit address
  void *context;
  Sdd1 *sdd1;
  uint32_t input_address;  // 24-bit
  uint8_t bit_position;    // 0-7 within that byte
  uint8_t run_count[8];    // remaining MPS per code number
  uint8_t lps[8];          // pending LPS per code number
  uint8_t context_state[32];
  uint8_t context_mps[32];
  uint8_t bitplane_type;  // $00, $40, $80, $C0
  uint8_t context_mode;   // $00, $10, $20, $30
  uint8_t bitplane;       // 0-7
  uint16_t previous[8];   // decoded history per bitplane
  uint16_t bit_number;
  uint32_t output_length;  // 1-65536: wider than 16 bits, since a transfer of 0 means 65536
};

Sdd1 *sdd1_new(uint8_t *rom, int32_t rom_size, uint8_t *sram, int32_t sram_size);
void sdd1_free(Sdd1 *sdd1);
void sdd1_reset(Sdd1 *sdd1);
void sdd1_serialize(Sdd1 *sdd1, StateStream *s);
uint8_t sdd1_read_reg(Sdd1 *sdd1, uint16_t address);
void sdd1_write_reg(Sdd1 *sdd1, uint16_t address, uint8_t value);
// True when an active decompression stream supplies the byte of a bank $C0-$FF read.
bool sdd1_cpu_read(Sdd1 *sdd1, uint32_t address, uint8_t *out);
// ROM byte through the memory controller, 0 beyond the ROM.
uint8_t sdd1_read_rom(Sdd1 *sdd1, uint32_t address);
// Linear offset of a bank $C0-$FF address through the controller (unchecked).
uint32_t sdd1_mmc_offset(const Sdd1 *sdd1, uint32_t address);
// Linear ROM offset, or -1.
int32_t sdd1_mmc_map(Sdd1 *sdd1, uint32_t address);
int32_t sdd1_map_lorom(Sdd1 *sdd1, uint8_t bank, uint16_t address);
void sdd1_snoop_dma_reg(Sdd1 *sdd1, uint16_t reg, uint8_t value);
void sdd1_arm_channel(Sdd1 *sdd1, int channel, uint32_t source, uint16_t size);
bool sdd1_channel_armed(Sdd1 *sdd1, int channel);
uint8_t sdd1_decompress_channel(Sdd1 *sdd1, int channel, uint8_t bank, uint8_t b_address);
// Whether TOLVANE_SDD1_DEBUG is set (looked up once).
bool sdd1_debug_enabled();

// The decompressor (sdd1_decode.cpp).
// Reads the header byte at `start` and readies the decoder; the caller sets
// `input` (sdd1_input_byte reads through the controller), `sdd1` and
// `output_length` first.
void sdd1_decoder_init(Sdd1Decoder *decoder, uint32_t start);
// Writes output_length bytes into buffer.
void sdd1_decompress(Sdd1Decoder *decoder, uint8_t *buffer);
uint8_t sdd1_input_byte(Sdd1Decoder *decoder, uint32_t address);
// The run-count table: the MPS run of an LPS codeword, by codeword >> (7 - k).
uint8_t sdd1_run_count(uint8_t index);
