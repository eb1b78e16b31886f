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

// The cartridge's page table: one entry per 8 KiB page of the 24-bit bus,
// page = address >> 13.
constexpr uint32_t kCartPageShift = 13;
constexpr uint32_t kCartPageMask = (1u << kCartPageShift) - 1;
constexpr uint32_t kCartPages = 1u << (24 - kCartPageShift);

struct Cart {
  Snes *snes;
  uint8_t type;
  uint8_t *rom;            // mirrored to a power of two, owned
  int32_t rom_size;
  int32_t rom_file_size;   // image size before mirroring (the identity hash covers it)
  uint8_t *sram;           // owned, zero-filled at load; null when the size is 0
  int32_t sram_size;
  // Set by every write the bus decodes into battery RAM (the battery save's
  // watch clears it); bumped by every cart_load.
  uint8_t sram_written;
  uint32_t sram_generation;
  uint64_t *clock;         // time coprocessors are caught up to on a cartridge access
  uint32_t last_address;   // last 24-bit address seen by the compiled-code memory layer
  SuperFx *superfx;
  Cx4 *cx4;
  Dsp1 *dsp1;
  Sa1 *sa1;
  Sdd1 *sdd1;
  uint8_t pal;
  // The cartridge's identity as save states record it (cart_identity),
  // worked out at its first use and forgotten by every cart_load.
  char identity[32];
  uint8_t identity_known;
  // Built by cart_load from the decoders below (cart_build_pages). Each
  // entry is the host pointer of the page's first byte, valid for the whole
  // page, or null where the page needs the decoder (registers, coprocessor
  // windows, open bus, banked mappings, mirrors smaller than a page):
  // page_rom answers cart_rom_ptr, page_mem the compiled-code memory
  // layer's reads of ROM and battery RAM. The pages of work RAM (banks
  // $7E/$7F and the system banks' low 8 KiB) and of the registers never
  // have an entry, in either table.
  uint8_t *page_rom[kCartPages];
  uint8_t *page_mem[kCartPages];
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
// The loaded cartridge's identity, what a save-state image names as the
// cartridge it was made on: the first 20 hex digits of the SHA-256 of the
// ROM image as loaded (before mirroring), the board type and the battery
// RAM's size in hex, as "<digits>:<type>:<size>" (at most 31 characters).
// Null without a ROM.
const char *cart_identity(Cart *cart);
void cart_set_clock_ref(Cart *cart, uint64_t *clock);
// Brings the clocked coprocessors (SuperFX, Cx4, DSP-1, SA-1) up to a
// master-clock time; a board without one has nothing to do.
void cart_sync_chips(Cart *cart, uint64_t master_time);
inline void cart_sync(Cart *cart, uint64_t master_time) {
  if (cart->superfx || cart->cx4 || cart->dsp1 || cart->sa1) cart_sync_chips(cart, master_time);
}
// After a reset or a state load: a chip's first catch-up after either takes
// its time as the chip's own "now", so this one call at that moment anchors
// every chip to the live master clock (cart_reset makes it itself).
void cart_anchor_clocks(Cart *cart, uint64_t master_time);
// After a state body was walked, with the master clock the image carries:
// false (the chip names the fault) when a chip's stored clock position lies
// farther from that clock than the chip itself ever gets. The loader refuses
// such an image.
bool cart_state_clock_fits(Cart *cart, uint64_t image_master);
inline void cart_note_address(Cart *cart, uint8_t bank, uint16_t offset) { cart->last_address = (uint32_t)bank << 16 | offset; }

// The one map of battery RAM, for every board: the index into `sram` of the
// byte at (bank, offset), or -1 where battery RAM does not answer directly
// (no SRAM, ROM, registers, or a SuperFX/SA-1 board, whose RAM is reached
// through the coprocessor). The machine bus, the compiled-code memory layer
// and cart_rom_ptr all decode battery RAM through it.
int32_t cart_sram_index(const Cart *cart, uint8_t bank, uint16_t offset);

// The DSP-1's register at (bank, offset): 0 the data register, 1 the status
// register, -1 where the chip does not answer. Each board has its own window:
// the HiROM board $00-$1F/$80-$9F:$6000-$7FFF (A12 picks the register), the
// LoROM board of up to 1 MiB $30-$3F/$B0-$BF:$8000-$FFFF and the larger LoROM
// board $60-$6F:$0000-$7FFF (A14 picks it on both).
int cart_dsp1_register(const Cart *cart, uint8_t bank, uint16_t offset);
// Which coprocessor window answers at (bank, offset): 0 none, 1 the whole map
// (SuperFX, SA-1), 2 the Cx4 window, 3 the DSP-1 registers. The machine bus,
// the compiled-code memory layer and the page table all decode the windows
// through it.
int cart_coproc_window(const Cart *cart, uint8_t bank, uint16_t offset);

// Host pointer to the ROM byte, or null where the address is not plain ROM.
// Served from the page table where it has the page, else decoded.
uint8_t *cart_rom_ptr(Cart *cart, uint8_t bank, uint16_t offset);
// The decoder behind cart_rom_ptr, without the page table.
uint8_t *cart_decode_rom_ptr(Cart *cart, uint8_t bank, uint16_t offset);
// Builds the page table anew from the decoders; cart_load calls it, and so
// must anything that changes a mapping later. Only boards whose map is
// fixed at load get pointer pages; SuperFX, SA-1 and S-DD1 boards (whose
// coprocessors map through registers of their own) are decoded throughout.
void cart_build_pages(Cart *cart);
// Empties the page table: every access is decoded (tests compare the two).
void cart_clear_pages(Cart *cart);
// The memory layer's read pointer for (bank, offset), or null.
inline uint8_t *cart_page_mem(const Cart *cart, uint8_t bank, uint16_t offset) {
  uint8_t *p = cart->page_mem[(uint32_t)bank << 3 | offset >> kCartPageShift];
  return p ? p + (offset & kCartPageMask) : nullptr;
}
// 0 where nothing answers ($FF on SA-1 boards): the machine bus's view.
uint8_t cart_read(Cart *cart, uint8_t bank, uint16_t offset);
// The CPU's view: where nothing answers (SA-1 banks $50-$7D and its other
// unmapped areas, SuperFX RAM while the chip holds it) the read gives
// open_bus, the byte last on the data bus.
uint8_t cart_read_bus(Cart *cart, uint8_t bank, uint16_t offset, uint8_t open_bus);
void cart_write(Cart *cart, uint8_t bank, uint16_t offset, uint8_t value);
uint8_t cart_read_lorom(Cart *cart, uint8_t bank, uint16_t offset);
uint8_t cart_read_hirom(Cart *cart, uint8_t bank, uint16_t offset);
void cart_write_lorom(Cart *cart, uint8_t bank, uint16_t offset, uint8_t value);
void cart_write_hirom(Cart *cart, uint8_t bank, uint16_t offset, uint8_t value);

