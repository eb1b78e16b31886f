// Declarations of the machine interfaces the execution layer builds on, as
// their owners name them, until their own headers land. Delete after merging.
#pragma once
#include <cstdint>
#include <csetjmp>
#include <cstdio>

#include "core/snes.h"
#include "core/state_stream.h"

// ---- live register record and compiled-code memory access
struct CpuState {
  uint16_t A, X, Y, S, D;
  uint8_t DB, PB;
  uint8_t host_return_valid;
  uint8_t P;
  uint8_t flag_m, flag_x, flag_e, flag_n, flag_v, flag_z, flag_c, flag_i, flag_d;
  uint8_t open_bus;
  uint8_t *wram;
  uint64_t cpu_cycles;
  uint64_t master_clock;
  uint64_t block_clock;
};
extern CpuState g_cpu;
void cpu_state_init(CpuState *cpu, uint8_t *wram);
uint8_t snes_bus_read8(CpuState *cpu, uint8_t bank, uint16_t offset);
uint16_t snes_bus_read16(CpuState *cpu, uint8_t bank, uint16_t offset);
void snes_bus_write8(CpuState *cpu, uint8_t bank, uint16_t offset, uint8_t value);
void snes_bus_write16(CpuState *cpu, uint8_t bank, uint16_t offset, uint16_t value);
uint32_t snes_access_cycles(uint32_t addr);
void snes_refresh_stall(CpuState *cpu);

// ---- interpreter core
struct Cpu {
  void *bus;
  uint8_t (*read)(void *bus, uint32_t addr);
  void (*write)(void *bus, uint32_t addr, uint8_t value);
  bool (*read_word)(void *bus, uint32_t lo, uint32_t hi, uint16_t *out);
  bool (*write_word)(void *bus, uint32_t lo, uint32_t hi, uint16_t value, bool high_first);
  uint16_t a, x, y, sp, pc, dp;
  uint8_t pb, db;
  uint8_t flag_c, flag_z, flag_v, flag_n, flag_i, flag_d, flag_x, flag_m, flag_e;
  uint8_t irq_request, nmi_request, waiting, stopped, log_brk, cycles;
};
unsigned runOpcode(Cpu *cpu);

// ---- cartridge
struct SuperFx;
struct Cx4;
struct Dsp1;
struct Sa1;
struct Sdd1;
struct Cart {
  Snes *snes;
  uint8_t type;
  uint8_t *rom;
  int32_t rom_size;
  int32_t rom_file_size;
  uint8_t *sram;
  int32_t sram_size;
  uint64_t *clock;
  uint32_t last_address;
  SuperFx *superfx;
  Cx4 *cx4;
  Dsp1 *dsp1;
  Sa1 *sa1;
  Sdd1 *sdd1;
  uint8_t pal;
};
uint8_t *cart_rom_ptr(Cart *cart, uint8_t bank, uint16_t offset);
void cart_sync(Cart *cart, uint64_t master_time);
uint32_t cx4_irq_pending(Cx4 *cx4);
bool sa1_irq_pending(Sa1 *sa1);
uint8_t sdd1_read_reg(Sdd1 *sdd1, uint16_t address);

// ---- APU pacing
bool snes_in_frame();
bool snes_guest_clock_enabled();
void snes_apu_sync_port();
void snes_apu_catch_up();
extern uint64_t apu_ref_clock;

// ---- frame entry
extern uint32_t g_frame;

// ---- diagnostics
int wlog_enabled();
void wlog_call_begin(const char *name);
void wlog_call_end();
extern void (*wlog_halt_dump_hook)(int n, FILE *f);
