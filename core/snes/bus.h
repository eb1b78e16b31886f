// The machine's own 24-bit bus and the CPU-side registers every path shares.
#pragma once
#include <cstdint>

struct Snes;

// A-bus: WRAM, the B-bus registers, joypad, CPU and DMA registers, cartridge.
uint8_t snes_read(Snes *snes, uint32_t address);
// Also passes every write on to the cartridge.
void snes_write(Snes *snes, uint32_t address, uint8_t value);
// B-bus ($21xx low byte): $00-$3F PPU, $40-$7F APU ports, $80-$83 WRAM port.
uint8_t snes_read_bbus(Snes *snes, uint8_t address);
void snes_write_bbus(Snes *snes, uint8_t address, uint8_t value);
// $4016/$4017 and $4200-$421F. The bits these registers do not drive
// read 0 here; snes_cpu_reg_open_bits names them.
uint8_t snes_read_reg(Snes *snes, uint16_t reg);
// The bits of a $4016/$4017 or $4200-$421F read that the register leaves
// undriven, so they keep the last byte on the CPU's data bus: $4016 bits
// 7-2, $4017 bits 7-5 (its bits 4-2 read 1), $4210 bits 6-4, $4211 bits
// 6-0, $4212 bits 5-1 and every bit of the write-only and unused registers
// ($4200-$420F).
inline uint8_t snes_cpu_reg_open_bits(uint16_t reg) {
  if (reg == 0x4016) return 0xFC;
  if (reg == 0x4017) return 0xE0;
  if (reg < 0x4210) return 0xFF;
  if (reg == 0x4210) return 0x70;
  if (reg == 0x4211) return 0x7F;
  if (reg == 0x4212) return 0x3E;
  return 0;
}
void snes_write_reg(Snes *snes, uint16_t reg, uint8_t value);
// The bits $4212 drives at the beam's place now: 7 vertical blank, 6
// horizontal blank, 0 auto-joypad busy (a read also moves the beam by the
// poll's advance first, outside the bridge).
uint8_t snes_hvbjoy_bits(const Snes *snes);

// APU port ($2140-$217F) access under the emulation lock, as every path does it.
uint8_t snes_apu_port_read(Snes *snes, uint16_t reg);
void snes_apu_port_write(uint16_t reg, uint8_t value);
// Hook chains (up to 8 each; false when full). A read hook may change the
// byte and stops the chain by returning non-zero; a write hook returning
// non-zero swallows the write (every hook is still called).
bool snes_add_apu_port_read_hook(int (*hook)(uint16_t reg, uint8_t *value));
bool snes_add_apu_port_write_hook(int (*hook)(uint16_t reg, uint8_t value));
void snes_clear_apu_port_hooks();
// Runs the read hook chain over one port byte.
uint8_t snes_apu_port_read_hooks(uint16_t reg, uint8_t value);

// Called after every WRAM store of the machine bus with the 17-bit offset,
// the byte and the path ("snes_write", "snes_write_mirror", "wmdata").
void snes_set_wram_write_hook(void (*hook)(uint32_t offset, uint8_t value, const char *tag));
// Receives the cost of every $420B general DMA; without one the machine is
// advanced directly.
void snes_set_dma_cycle_hook(void (*hook)(Snes *snes, uint32_t cycles));
// TOLVANE_REG_TRACE: set, non-empty and not beginning with "0" (read once).
bool snes_reg_trace_enabled();

// PPU register traffic of every path (reg = low byte of $21xx). A port set
// here stands in for the PPU (both null restores it); tests record with it.
uint8_t snes_ppu_reg_read(Snes *snes, uint8_t reg);
void snes_ppu_reg_write(Snes *snes, uint8_t reg, uint8_t value);
void snes_set_ppu_port(uint8_t (*read)(uint8_t reg), void (*write)(uint8_t reg, uint8_t value));

// A run of the A-bus that reads as plain memory, for general DMA: the byte
// snes_read gives at (bank, a), a in lo..hi, is base[(a + delta) & mask]
// for as long as nothing else runs. WRAM, the cartridge's ROM and battery
// RAM pages (cart_page_mem) and SuperFX RAM; cart: the bytes are the
// cartridge's, whose first read may catch a chip up first.
struct SnesDmaSource {
  const uint8_t *base;
  uint32_t mask, delta;
  uint16_t lo, hi;
  bool cart;
};
// False where the byte is anything else (registers, open bus, coprocessor
// windows, banks mapped through a chip).
bool snes_dma_source(Snes *snes, uint8_t bank, uint16_t offset, SnesDmaSource *source);
// No port stands in for the PPU (snes_set_ppu_port).
bool snes_ppu_port_plain();
// A $2180 write: the byte at the WRAM port's address, which steps.
void snes_wram_port_write(Snes *snes, uint8_t value);

// Last value written to HDMAEN ($420C), read by the render hook.
extern uint8_t g_hdmaen_last;
