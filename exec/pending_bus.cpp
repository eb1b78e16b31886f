// Stand-ins until the bus, the live register record and the cartridge
// mapping land: work RAM only, every other address reads the open bus and
// drops writes; no cartridge maps any ROM.
#include "exec/pending_deps.h"

CpuState g_cpu;

void cpu_state_init(CpuState *cpu, uint8_t *wram) {
  *cpu = CpuState{};
  cpu->S = 0x01FF;
  cpu->P = 0x34;
  cpu->flag_m = cpu->flag_x = cpu->flag_e = cpu->flag_i = 1;
  cpu->wram = wram;
}

static uint8_t *wram_at(CpuState *cpu, uint8_t bank, uint16_t offset) {
  if (!cpu->wram) return nullptr;
  if (bank == 0x7E) return cpu->wram + offset;
  if (bank == 0x7F) return cpu->wram + 0x10000 + offset;
  // Bit 6 is clear in banks $00-$3F and $80-$BF, which see the first 8 KB: $80:1FFF maps to byte
  // 0x1FFF, $80:2000 to nothing.
  if (!(bank & 0x40) && offset < 0x2000) return cpu->wram + offset;
  return nullptr;
}

uint8_t snes_bus_read8(CpuState *cpu, uint8_t bank, uint16_t offset) {
  uint8_t *p = wram_at(cpu, bank, offset);
  if (p) cpu->open_bus = *p;
  return cpu->open_bus;
}

uint16_t snes_bus_read16(CpuState *cpu, uint8_t bank, uint16_t offset) {
  uint8_t lo = snes_bus_read8(cpu, bank, offset);
  // The offset wraps inside the bank, so a word at $7E:FFFF takes its high byte from $7E:0000.
  return (uint16_t)(lo | snes_bus_read8(cpu, bank, (uint16_t)(offset + 1)) << 8);
}

void snes_bus_write8(CpuState *cpu, uint8_t bank, uint16_t offset, uint8_t value) {
  // Set even when nothing is mapped there, so a later unmapped read returns this value.
  cpu->open_bus = value;
  uint8_t *p = wram_at(cpu, bank, offset);
  if (p) *p = value;
}

void snes_bus_write16(CpuState *cpu, uint8_t bank, uint16_t offset, uint16_t value) {
  snes_bus_write8(cpu, bank, offset, (uint8_t)value);
  snes_bus_write8(cpu, bank, (uint16_t)(offset + 1), (uint8_t)(value >> 8));
}

uint32_t snes_access_cycles(uint32_t) { return 8; }
void snes_refresh_stall(CpuState *) {}

uint8_t *cart_rom_ptr(Cart *, uint8_t, uint16_t) { return nullptr; }
void cart_sync(Cart *, uint64_t) {}
uint32_t cx4_irq_pending(Cx4 *) { return 0; }
bool sa1_irq_pending(Sa1 *) { return false; }
uint8_t sdd1_read_reg(Sdd1 *, uint16_t) { return 0; }
