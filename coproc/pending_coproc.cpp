// Stand-ins for the cartridge coprocessors not built yet (SuperFX, Cx4,
// S-DD1): each record exists so the cartridge can hold it, and every access
// answers as an idle chip with nothing mapped would. coproc_missing_chip names
// them, so a cartridge that needs one is refused at start instead of running
// into an unanswered register window.
#include <cstdlib>

#include "coproc/coproc.h"
#include "coproc/cx4.h"
#include "coproc/sdd1.h"
#include "coproc/superfx.h"

struct SuperFx { uint8_t irq; };
struct Cx4 { uint8_t unused; };
struct Sdd1 { uint8_t unused; };

template <typename T> static T *pending_new() {
  T *p = static_cast<T *>(std::calloc(1, sizeof(T)));
  if (!p) std::abort();
  return p;
}

SuperFx *superfx_new(uint8_t *, int32_t, uint8_t *, int32_t) { return pending_new<SuperFx>(); }
void superfx_free(SuperFx *fx) { std::free(fx); }
void superfx_reset(SuperFx *) {}
void superfx_serialize(SuperFx *, StateStream *) {}
uint8_t superfx_read_reg(SuperFx *, uint16_t) { return 0; }
void superfx_write_reg(SuperFx *, uint16_t, uint8_t) {}
uint8_t superfx_cpu_read_ram(SuperFx *, uint32_t, int) { return 0; }
void superfx_cpu_write_ram(SuperFx *, uint32_t, uint8_t) {}
uint8_t superfx_cpu_read_rom(SuperFx *, uint32_t, int) { return 0; }
void superfx_run_to(SuperFx *, uint64_t) {}

Cx4 *cx4_new(uint8_t *, int32_t, uint8_t *, int32_t) { return pending_new<Cx4>(); }
int cx4_load_firmware(Cx4 *, const char *) { return 1; }
void cx4_reset(Cx4 *) {}
void cx4_serialize(Cx4 *, StateStream *) {}
uint8_t cx4_read(Cx4 *, uint16_t) { return 0; }
void cx4_write(Cx4 *, uint16_t, uint8_t) {}
bool cx4_busy(Cx4 *) { return false; }
uint8_t cx4_read_vector(Cx4 *, uint16_t) { return 0; }
uint8_t *cx4_ram_pointer(Cx4 *, uint32_t) { return nullptr; }
void cx4_run_to(Cx4 *, uint64_t) {}
uint32_t cx4_irq_pending(Cx4 *) { return 0; }

Sdd1 *sdd1_new(uint8_t *, int32_t, uint8_t *, int32_t) { return pending_new<Sdd1>(); }
void sdd1_free(Sdd1 *sdd1) { std::free(sdd1); }
void sdd1_reset(Sdd1 *) {}
void sdd1_serialize(Sdd1 *, StateStream *) {}
uint8_t sdd1_read_reg(Sdd1 *, uint16_t) { return 0; }
void sdd1_write_reg(Sdd1 *, uint16_t, uint8_t) {}
bool sdd1_cpu_read(Sdd1 *, uint32_t, uint8_t *) { return false; }
uint8_t sdd1_read_rom(Sdd1 *, uint32_t) { return 0; }
int32_t sdd1_mmc_map(Sdd1 *, uint32_t) { return -1; }
int32_t sdd1_map_lorom(Sdd1 *, uint8_t, uint16_t) { return -1; }
void sdd1_snoop_dma_reg(Sdd1 *, uint16_t, uint8_t) {}
void sdd1_arm_channel(Sdd1 *, int, uint32_t, uint16_t) {}
bool sdd1_channel_armed(Sdd1 *, int) { return false; }
uint8_t sdd1_decompress_channel(Sdd1 *, int, uint8_t, uint8_t) { return 0; }
uint8_t superfx_irq_flag(const SuperFx *fx) { return fx ? fx->irq : 0; }

const char *coproc_missing_chip(uint8_t cart_type) {
  switch (cart_type) {
    case 3: return "the SuperFX";
    case 4: return "the Cx4";
    case 8: return "the S-DD1";
    default: return nullptr;
  }
}
