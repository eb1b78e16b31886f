// Register I/O dispatch of compiled code and the interpreter bridge:
// $2000-$5FFF of the system banks, and host pointers into ROM.
#pragma once
#include <cstdint>

// Bit 0 of the last $420D write.
extern uint8_t g_fastrom;

// The master time of the register read in progress when it lies past the
// instruction's start (the interpreter times each read at its own bus
// cycle), 0 otherwise: $4210-$4212 are read with the beam brought up to it.
extern uint64_t g_snes_access_at;

uint8_t snes_io_read(uint16_t reg, uint8_t open_bus);
// Low byte from reg, high byte from reg + 1; one APU synchronisation for a port pair.
uint16_t snes_io_read16(uint16_t reg);
void snes_io_write(uint16_t reg, uint8_t value);
void snes_io_write16(uint16_t reg, uint16_t value);
// Host pointer to the ROM byte at a 24-bit address; never null.
uint8_t *snes_rom_ptr(uint32_t address);
uint8_t snes_io_read_cpu_reg(uint16_t reg);
void snes_io_write_cpu_reg(uint16_t reg, uint8_t value);
