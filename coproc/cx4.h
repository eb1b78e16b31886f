// Cx4 (HG51B S169): the record, the main CPU's side of its data RAM and
// register window, the chip's own bus, cache and DMA, the catch-up to the
// master clock, reset and the save-state block. cx4.cpp holds the host side
// and the cycle loop, cx4_ops.cpp the instruction set, cx4_data_rom.cpp the
// data ROM of constants.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/snes/state_stream.h"

// Cx4 cycles a second.
constexpr uint32_t kCx4Rate = 20000000;
constexpr size_t kCx4DataRomEntries = 1024;
constexpr size_t kCx4DataRamSize = 3072;
constexpr size_t kCx4BlockSize = 4337;  // save-state block

struct Cx4 {
  uint16_t cache[2][256];  // program cache: two pages of instruction words
  uint32_t data_rom[kCx4DataRomEntries];
  uint8_t data_ram[kCx4DataRamSize];
  uint16_t pb;  // 15-bit program bank: the 512-byte page being executed
  uint8_t pc;
  uint8_t n, z, c, v, i;  // flags; i is the IRQ flag of the status register
  uint32_t a;             // 24-bit accumulator
  uint16_t p;             // 15-bit page register
  uint64_t mul;           // 48-bit product
  uint32_t mdr;           // bus data register
  uint32_t rom_data;      // data-ROM result
  uint32_t ram_data;      // data-RAM byte buffer
  uint32_t mar;           // bus address register
  uint32_t dpr;           // data-RAM pointer
  uint32_t gpr[16];
  uint8_t locked;  // a DMA whose source and destination are both ROM or both battery RAM
  uint8_t halted;
  uint8_t irq_disable;
  uint8_t rom_select;  // only read back
  uint8_t vectors[32];
  uint8_t rom_wait, ram_wait;
  uint8_t suspend, suspend_cycles;
  uint8_t fill_pending, cache_page;
  uint8_t page_lock[2];
  uint32_t page_tag[2];  // ROM address held by each cache page
  uint32_t rom_base;     // program ROM base
  uint16_t program_page;
  uint8_t start_pc;
  uint8_t dma_active;
  uint32_t dma_source, dma_dest;
  uint16_t dma_length;
  uint8_t bus_pending, bus_read, bus_write, bus_countdown;
  uint32_t bus_address;
  uint32_t stack[8];  // return addresses (PB << 8 | PC)
  uint8_t *rom;
  uint32_t rom_size;
  uint8_t *ram;  // battery RAM
  uint32_t ram_size;
  uint8_t irq_line;  // level seen by the main CPU
  uint32_t data_rom_loaded;
  uint64_t last_master;
  int64_t budget;
  uint32_t remainder;
  uint32_t guard;
  uint32_t rdrom_warned;
  // Cleared at creation, reset and load: the next catch-up takes its time as
  // the chip's own "now" instead of running the whole distance from zero.
  uint8_t clock_anchored;
  uint64_t cycles;  // cycles spent since creation (tests and reports)
};

Cx4 *cx4_new(uint8_t *rom, int32_t rom_size, uint8_t *sram, int32_t sram_size);
// Builds the data ROM and cross-checks it against a cx4.rom when one is
// found; always 1.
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

// Inside the chip (cx4.cpp, cx4_ops.cpp, cx4_data_rom.cpp).
// Fills the data ROM from its closed forms (no file), sets the loaded flag.
void cx4_build_data_rom(uint32_t *entries);
// The status byte of $7F53-$7F5F.
uint8_t cx4_status(const Cx4 *cx4);
// One step of the cycle loop: a locked or suspended wait, a cache fill, a
// DMA, an idle cycle or one instruction.
void cx4_step(Cx4 *cx4);
// Spends n cycles, counting down a pending bus operation.
void cx4_tick(Cx4 *cx4, uint32_t n);
// Access time in cycles and the byte at a 24-bit address of the chip's bus.
uint32_t cx4_bus_cost(const Cx4 *cx4, uint32_t address);
uint8_t cx4_bus_read(Cx4 *cx4, uint32_t address);
void cx4_bus_write(Cx4 *cx4, uint32_t address, uint8_t value);
// Makes sure the page of PB is in a cache page, filling one when needed;
// false when both pages are locked against the fill.
bool cx4_cache_select(Cx4 *cx4);
// PC + 1, moving on to cache page 1 at the end of page 0.
void cx4_advance_pc(Cx4 *cx4);
// Halts and raises the IRQ unless it is disabled.
void cx4_halt(Cx4 *cx4);
// Executes one instruction word (the fetch cycle is already spent).
void cx4_execute(Cx4 *cx4, uint16_t word);
uint32_t cx4_read_register(Cx4 *cx4, uint8_t code);
void cx4_write_register(Cx4 *cx4, uint8_t code, uint32_t value);
