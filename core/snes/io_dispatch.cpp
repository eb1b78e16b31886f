#include "core/snes/io_dispatch.h"

#include <cstdio>
#include <cstdlib>

#include "core/apu/apu.h"
#include "core/apu/apu_pacing.h"
#include "core/snes/bus.h"
#include "core/cart/cart.h"
#include "core/cart/coproc_hooks.h"
#include "core/snes/cpu_state.h"
#include "core/dma/dma.h"
#include "core/snes/emu_lock.h"
#include "core/msu1/msu1.h"
#include "core/ppu/ppu.h"
#include "core/snes/snes.h"
#include "core/ppu/widescreen.h"
#include "core/snes/machine_hooks.h"

uint8_t g_fastrom;
uint64_t g_snes_access_at;

// What an address with no mapping reads when there is no ROM at all.
static uint8_t g_no_rom[2];

static bool sa1_window(Cart *cart, uint16_t a) {
  return cart->type == kCartSa1 && cart->sa1 && ((a >= 0x2200 && a < 0x2400) || (a >= 0x3000 && a < 0x3800));
}
static bool superfx_window(Cart *cart, uint16_t a) { return cart->type == kCartSuperFx && a >= 0x3000 && a < 0x3300; }
static bool sdd1_window(Cart *cart, uint16_t a) { return cart->type == kCartSdd1 && a >= 0x4800 && a <= 0x4807; }
static bool apu_port(uint16_t a) { return a >= 0x2140 && a < 0x2180; }

uint8_t snes_io_read_cpu_reg(uint16_t reg) { return snes_read_reg(g_snes, reg); }
void snes_io_write_cpu_reg(uint16_t reg, uint8_t value) { snes_write_reg(g_snes, reg, value); }

// The beam brought to the processor's time. A catch-up stops one cycle past
// an H/V-IRQ point it raises, leaving the beam behind the processor; the
// picture registers, the counter latch and DMA need the beam where the
// processor is, so they go on past the point (the IRQ stays raised).
static void beam_to(Snes *snes, uint64_t t) {
  snes_catch_up(snes, t);
  for (int i = 0; i < 4 && snes->chip_clock < t; i++) snes_catch_up(snes, t);
}
static void beam_to_cpu(Snes *snes) {
  beam_to(snes, g_snes_access_at > g_cpu.master_clock ? g_snes_access_at : g_cpu.master_clock);
}

uint8_t snes_io_read(uint16_t a, uint8_t ob) {
  Snes *snes = g_snes;
  Cart *cart = snes->cart;
  if (sa1_window(cart, a)) {
    cart_sync(cart, g_cpu.master_clock);
    return g_coproc->sa1_read(cart->sa1, 0, a, ob);
  }
  if (a >= 0x2000 && a <= 0x2007) return msu1_is_active() ? msu1_read(a) : ob;
  if (a == 0x2137) {
    // The counters latch at the read (the beam must be current first); the
    // register drives no bit, so the read gives the byte on the bus.
    beam_to_cpu(snes);
    snes_ppu_reg_read(snes, 0x37);
    return ob;
  }
  if (superfx_window(cart, a)) {
    cart_sync(cart, g_cpu.master_clock);
    return cart_read(cart, 0, a);
  }
  if (a >= 0x2100 && a < 0x2140) return snes_ppu_reg_read(snes, (uint8_t)a);
  if (apu_port(a)) return snes_read(snes, a);
  if (a == 0x2180) return snes_read_bbus(snes, 0x80);
  if (a == 0x4016 || a == 0x4017 || (a >= 0x4200 && a < 0x4220)) {
    // The beam's flags as they stand at the read's own bus cycle.
    if (a >= 0x4210 && a <= 0x4212 && g_snes_access_at > snes->chip_clock) beam_to(snes, g_snes_access_at);
    // The bits the register leaves undriven keep the byte last on the bus.
    uint8_t open = snes_cpu_reg_open_bits(a);
    return (uint8_t)((snes_io_read_cpu_reg(a) & ~open) | (ob & open));
  }
  if (a >= 0x4300 && a < 0x4380) {
    // $43xC-$43xE answer nothing: open bus.
    unsigned r = a & 0xF;
    return r >= 0xC && r <= 0xE ? ob : dma_read(snes->dma, a);
  }
  if (sdd1_window(cart, a)) {
    cart_sync(cart, g_cpu.master_clock);
    return cart_read(cart, 0, a);
  }
  return ob;
}

uint16_t snes_io_read16(uint16_t a) {
  if (!apu_port(a)) {
    uint8_t lo = snes_io_read(a, g_cpu.open_bus);
    g_cpu.open_bus = lo;
    uint8_t hi = snes_io_read((uint16_t)(a + 1), lo);
    g_cpu.open_bus = hi;
    return (uint16_t)(lo | hi << 8);
  }
  // Both ports of the pair are taken after one synchronisation.
  Apu *apu = g_snes->apu;
  uint8_t p0 = a & 3, p1 = (a + 1) & 3;
  emu_lock_enter();
  snes_apu_sync_port();
  uint8_t lo = apu_out_port(apu, p0);
  uint8_t hi = apu_out_port(apu, p1);
  emu_lock_leave();
  lo = snes_apu_port_read_hooks((uint16_t)(0x2140 + p0), lo);
  hi = snes_apu_port_read_hooks((uint16_t)(0x2140 + p1), hi);
  g_cpu.open_bus = hi;
  return (uint16_t)(hi << 8 | lo);
}

void snes_io_write(uint16_t a, uint8_t v) {
  Snes *snes = g_snes;
  Cart *cart = snes->cart;
  if ((a >= 0x2100 && a < 0x2140) || a == 0x420B || a == 0x420C) beam_to_cpu(snes);
  else snes_catch_up(snes, g_cpu.master_clock);
  if (sa1_window(cart, a)) {
    cart_sync(cart, g_cpu.master_clock);
    cart_write(cart, 0, a, v);
  } else if (a >= 0x2000 && a <= 0x2007) {
    if (msu1_is_active()) msu1_write(a, v);
  } else if (superfx_window(cart, a)) {
    cart_sync(cart, g_cpu.master_clock);
    cart_write(cart, 0, a, v);
  } else if (a >= 0x2100 && a < 0x2140) {
    snes_ppu_reg_write(snes, (uint8_t)a, v);
  } else if (apu_port(a)) {
    if (!snes_hook_filter_apu_write(a, v)) snes_apu_port_write(a, v);
  } else if (a >= 0x2180 && a <= 0x2183) {
    snes_write_bbus(snes, (uint8_t)a, v);
  } else if (a == 0x4016) {
    snes_write_reg(snes, a, v);
  } else if (a >= 0x4200 && a < 0x4220) {
    if (a == 0x420C) g_hdmaen_last = v;
    if (a == 0x420D) g_fastrom = v & 1;
    snes_io_write_cpu_reg(a, v);
  } else if (a >= 0x4300 && a < 0x4380) {
    dma_write(snes->dma, a, v);
  } else if (sdd1_window(cart, a)) {
    cart_sync(cart, g_cpu.master_clock);
    cart_write(cart, 0, a, v);
  }
}

// The 16-bit VRAM data write of compiled code stores the word straight at
// VMADD: no address translation, no low/high increment choice, no journal.
static void vram_fast_write(Ppu *ppu, uint16_t w) {
  uint16_t *vmadd = ppu_vram_address(ppu);
  uint16_t word_address = *vmadd & 0x7FFF;
  ppu_vram_words(ppu)[word_address] = w;
  ppu_count_vram_change(ppu);
  ws_bgmap_record_vram_write(word_address, w);
  *vmadd = (uint16_t)(*vmadd + ppu_vram_step(ppu));
}

void snes_io_write16(uint16_t a, uint16_t w) {
  uint8_t lo = (uint8_t)w, hi = (uint8_t)(w >> 8);
  if (a == 0x2118) {
    vram_fast_write(g_snes->ppu, w);
  } else if (apu_port(a)) {
    // The high port first: a driver that waits on port 0 sees port 1 ready.
    snes_io_write((uint16_t)(a + 1), hi);
    snes_io_write(a, lo);
  } else {
    snes_io_write(a, lo);
    snes_io_write((uint16_t)(a + 1), hi);
  }
}

static bool offrails_switch() {
  const char *v = std::getenv("TOLVANE_OFFRAILS_STDERR");
  return v && v[0] && !(v[0] == '0' && v[1] == 0);
}

uint8_t *snes_rom_ptr(uint32_t address) {
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t offset = (uint16_t)address;
  Cart *cart = g_snes ? g_snes->cart : nullptr;
  if (cart && cart->type == kCartCx4 && cart->cx4 && (bank & 0x40) == 0 && offset >= 0x6000 && offset < 0x8000) {
    if (uint8_t *p = g_coproc->cx4_ram_pointer(cart->cx4, address & 0xFFFFFF)) return p;
  }
  if (cart && bank != 0x7E && bank != 0x7F) {
    if (uint8_t *p = cart_rom_ptr(cart, bank, offset)) return p;
  }
  static bool reported;
  if (!reported) {
    reported = true;
    if (offrails_switch()) {
      std::fprintf(stderr, "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n",
                   (unsigned)(address & 0xFFFFFF), g_cpu.PB, g_cpu.DB, g_cpu.S,
                   snes_hook_current_func() ? snes_hook_current_func() : "<none>", (unsigned)snes_hook_interp_pc());
    }
  }
  if (g_rom) return g_rom;
  if (cart && cart->rom) return cart->rom;
  return g_no_rom;
}
