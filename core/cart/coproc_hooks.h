// The cartridge's reach into its coprocessor: every operation the cartridge
// mapping, the bus, the register dispatch and DMA call on a chip, one slot
// each, in the chips' own names. The core owns the table; the coprocessor
// layer installs its chips at start-up (coproc_install_hooks). Until then
// every slot is null, the cartridge creates no chip, and a coprocessor board
// answers as one with nothing fitted (the code paths test the chip record).
#pragma once
#include <cstdint>

struct StateStream;
struct SuperFx;
struct Cx4;
struct Dsp1;
struct Sa1;
struct Sdd1;

struct CoprocHooks {
  // SuperFX (GSU).
  SuperFx *(*superfx_new)(uint8_t *rom, int32_t rom_size, uint8_t *sram, int32_t sram_size);
  void (*superfx_free)(SuperFx *fx);
  void (*superfx_reset)(SuperFx *fx);
  void (*superfx_serialize)(SuperFx *fx, StateStream *s);
  uint8_t (*superfx_read_reg)(SuperFx *fx, uint16_t offset);
  void (*superfx_write_reg)(SuperFx *fx, uint16_t offset, uint8_t value);
  uint8_t (*superfx_cpu_read_ram)(SuperFx *fx, uint32_t offset, int unused);
  void (*superfx_cpu_write_ram)(SuperFx *fx, uint32_t offset, uint8_t value);
  uint8_t (*superfx_cpu_read_rom)(SuperFx *fx, uint32_t offset, int unused);
  void (*superfx_run_to)(SuperFx *fx, uint64_t master_time);
  uint8_t (*superfx_irq_flag)(const SuperFx *fx);
  // The RAM the main CPU reads now, as a run of bytes: byte `offset` of
  // superfx_cpu_read_ram is ram[offset & *mask] for as long as nothing
  // touches the chip. It first does what such a read does before it looks
  // (the pixel buffers are written out); null where the read gives the open
  // bus instead (the chip holds the RAM) or there is no RAM.
  uint8_t *(*superfx_cpu_ram)(SuperFx *fx, uint32_t *mask);
  // Cx4.
  Cx4 *(*cx4_new)(uint8_t *rom, int32_t rom_size, uint8_t *sram, int32_t sram_size);
  int (*cx4_load_firmware)(Cx4 *cx4, const char *rom_path);
  void (*cx4_reset)(Cx4 *cx4);
  void (*cx4_serialize)(Cx4 *cx4, StateStream *s);
  uint8_t (*cx4_read)(Cx4 *cx4, uint16_t address);
  void (*cx4_write)(Cx4 *cx4, uint16_t address, uint8_t value);
  bool (*cx4_busy)(Cx4 *cx4);
  uint8_t (*cx4_read_vector)(Cx4 *cx4, uint16_t address);
  uint8_t *(*cx4_ram_pointer)(Cx4 *cx4, uint32_t address);
  void (*cx4_run_to)(Cx4 *cx4, uint64_t master_time);
  uint32_t (*cx4_irq_pending)(Cx4 *cx4);
  // DSP-1.
  Dsp1 *(*dsp1_new)();
  int (*dsp1_load_firmware)(Dsp1 *dsp, const char *rom_path);
  void (*dsp1_reset)(Dsp1 *dsp);
  void (*dsp1_serialize)(Dsp1 *dsp, StateStream *s);
  uint8_t (*dsp1_read)(Dsp1 *dsp, int selector);
  void (*dsp1_write)(Dsp1 *dsp, int selector, uint8_t value);
  void (*dsp1_run_to)(Dsp1 *dsp, uint64_t master_time);
  // SA-1.
  Sa1 *(*sa1_new)(uint8_t *rom, int32_t rom_size, uint8_t *sram, int32_t sram_size);
  void (*sa1_free)(Sa1 *sa1);
  void (*sa1_reset)(Sa1 *sa1);
  void (*sa1_serialize)(Sa1 *sa1, StateStream *s);
  uint8_t (*sa1_read)(Sa1 *sa1, uint8_t bank, uint16_t address, uint8_t open_bus);
  void (*sa1_write)(Sa1 *sa1, uint8_t bank, uint16_t address, uint8_t value);
  uint8_t *(*sa1_direct_pointer)(Sa1 *sa1, uint8_t bank, uint16_t address);
  void (*sa1_set_scpu_address)(Sa1 *sa1, uint32_t address);
  void (*sa1_run_to)(Sa1 *sa1, uint64_t master_time);
  bool (*sa1_irq_pending)(Sa1 *sa1);
  bool (*sa1_state_clock_fits)(Sa1 *sa1, uint64_t image_master);
  // S-DD1.
  Sdd1 *(*sdd1_new)(uint8_t *rom, int32_t rom_size, uint8_t *sram, int32_t sram_size);
  void (*sdd1_free)(Sdd1 *sdd1);
  void (*sdd1_reset)(Sdd1 *sdd1);
  void (*sdd1_serialize)(Sdd1 *sdd1, StateStream *s);
  uint8_t (*sdd1_read_reg)(Sdd1 *sdd1, uint16_t address);
  void (*sdd1_write_reg)(Sdd1 *sdd1, uint16_t address, uint8_t value);
  bool (*sdd1_cpu_read)(Sdd1 *sdd1, uint32_t address, uint8_t *out);
  uint8_t (*sdd1_read_rom)(Sdd1 *sdd1, uint32_t address);
  int32_t (*sdd1_mmc_map)(Sdd1 *sdd1, uint32_t address);
  int32_t (*sdd1_map_lorom)(Sdd1 *sdd1, uint8_t bank, uint16_t address);
  void (*sdd1_snoop_dma_reg)(Sdd1 *sdd1, uint16_t reg, uint8_t value);
  void (*sdd1_arm_channel)(Sdd1 *sdd1, int channel, uint32_t source, uint16_t size);
  bool (*sdd1_channel_armed)(Sdd1 *sdd1, int channel);
  uint8_t (*sdd1_decompress_channel)(Sdd1 *sdd1, int channel, uint8_t bank, uint8_t b_address);
  // The chip a cartridge type needs that the installed layer does not model
  // ("the SuperFX", ...), else null; the ROM loader refuses such a cartridge.
  const char *(*missing_chip)(uint8_t cart_type);
};

// The installed table; never null (all slots empty before installation).
extern const CoprocHooks *g_coproc;
// Installs a complete table (null: back to the empty one). Takes effect for
// cartridges loaded afterwards.
void cart_set_coproc_hooks(const CoprocHooks *hooks);
