// Cartridge: board type, mapping, battery RAM and coprocessors.
#pragma once
#include <cstdint>

#include "core/snes/state_stream.h"

struct Snes;
struct SuperFx;
struct Cx4;
struct Dsp1;
struct Sa1;
struct Sdd1;

enum CartType : uint8_t {
  kCartUnknown = 0,
  kCartLoRom = 1,
  kCartHiRom = 2,
  kCartSuperFx = 3,
  kCartCx4 = 4,
  kCartDsp1 = 5,
  kCartDsp1HiRom = 6,
  kCartSa1 = 7,
  kCartSdd1 = 8,
};

struct Cart {
  Snes *snes;
  uint8_t type;
  uint8_t *rom;            // mirrored to a power of two, owned
  int32_t rom_size;
  int32_t rom_file_size;   // image size before mirroring (the identity hash covers it)
  uint8_t *sram;           // owned, zero-filled at load; null when the size is 0
  int32_t sram_size;
  uint64_t *clock;         // time coprocessors are caught up to on a cartridge access
  uint32_t last_address;   // last 24-bit address seen by the compiled-code memory layer
  SuperFx *superfx;
  Cx4 *cx4;
  Dsp1 *dsp1;
  Sa1 *sa1;
  Sdd1 *sdd1;
  uint8_t pal;
};

// "lorom", "hirom", ...; "unknown" for type 0 and above 8.
const char *cart_type_name(uint8_t type);

Cart *cart_new(Snes *snes);
// Replaces ROM, SRAM and coprocessor. Copies the image; false (nothing
// changed) only when memory cannot be had.
bool cart_load(Cart *cart, uint8_t type, const uint8_t *image, int32_t size, int32_t sram_size);
// Resets every coprocessor present; SRAM is untouched.
void cart_reset(Cart *cart);
void cart_serialize(Cart *cart, StateStream *s);
void cart_set_clock_ref(Cart *cart, uint64_t *clock);
void cart_sync(Cart *cart, uint64_t master_time);
// After a reset or a state load: a chip's first catch-up after either takes
// its time as the chip's own "now", so this one call at that moment anchors
// every chip to the live master clock (cart_reset makes it itself).
void cart_anchor_clocks(Cart *cart, uint64_t master_time);
void cart_note_address(Cart *cart, uint8_t bank, uint16_t offset);

// The one map of battery RAM, for every board: the index into `sram` of the
// byte at (bank, offset), or -1 where battery RAM does not answer directly
// (no SRAM, ROM, registers, or a SuperFX/SA-1 board, whose RAM is reached
// through the coprocessor). The machine bus, the compiled-code memory layer
// and cart_rom_ptr all decode battery RAM through it.
int32_t cart_sram_index(const Cart *cart, uint8_t bank, uint16_t offset);

// Host pointer to the ROM byte, or null where the address is not plain ROM.
uint8_t *cart_rom_ptr(Cart *cart, uint8_t bank, uint16_t offset);
// 0 where nothing answers.
uint8_t cart_read(Cart *cart, uint8_t bank, uint16_t offset);
void cart_write(Cart *cart, uint8_t bank, uint16_t offset, uint8_t value);
uint8_t cart_read_lorom(Cart *cart, uint8_t bank, uint16_t offset);
uint8_t cart_read_hirom(Cart *cart, uint8_t bank, uint16_t offset);
void cart_write_lorom(Cart *cart, uint8_t bank, uint16_t offset, uint8_t value);
void cart_write_hirom(Cart *cart, uint8_t bank, uint16_t offset, uint8_t value);

