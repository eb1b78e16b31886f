#include "core/snes/bus.h"

#include <cstdio>
#include <cstdlib>

#include "core/apu/apu.h"
#include "core/apu/apu_pacing.h"
#include "core/cart/cart.h"
#include "core/cart/coproc_hooks.h"
#include "core/dma/dma.h"
#include "core/snes/cpu_state.h"
#include "core/snes/emu_lock.h"
#include "core/input/input.h"
#include "core/ppu/ppu.h"
#include "core/snes/snes.h"
#include "core/snes/diag_hooks.h"
#include "core/snes/machine_hooks.h"

uint8_t g_hdmaen_last;

static void (*g_wram_write_hook)(uint32_t, uint8_t, const char *);
static void (*g_dma_cycle_hook)(Snes *, uint32_t);
static uint8_t (*g_ppu_port_read)(uint8_t);
static void (*g_ppu_port_write)(uint8_t, uint8_t);

constexpr int kPortHookMax = 8;
static int (*g_port_read_hooks[kPortHookMax])(uint16_t, uint8_t *);
static int (*g_port_write_hooks[kPortHookMax])(uint16_t, uint8_t);
static int g_port_read_hook_count, g_port_write_hook_count;

// Set while a $420B transfer runs: a DMA that writes $420B on the A-bus must
// not start another transfer inside the one in progress.
static bool g_dma_running;

void snes_set_wram_write_hook(void (*hook)(uint32_t, uint8_t, const char *)) { g_wram_write_hook = hook; }
void snes_set_dma_cycle_hook(void (*hook)(Snes *, uint32_t)) { g_dma_cycle_hook = hook; }

void snes_set_ppu_port(uint8_t (*read)(uint8_t), void (*write)(uint8_t, uint8_t)) {
  g_ppu_port_read = read;
  g_ppu_port_write = write;
}

uint8_t snes_ppu_reg_read(Snes *snes, uint8_t reg) {
  if (g_ppu_port_read) return g_ppu_port_read(reg);
  return ppu_read(snes->ppu, reg);
}

void snes_ppu_reg_write(Snes *snes, uint8_t reg, uint8_t value) {
  if (g_ppu_port_write) g_ppu_port_write(reg, value);
  else ppu_write(snes->ppu, reg, value);
}

bool snes_reg_trace_enabled() {
  static int cached = -1;
  if (cached < 0) {
    const char *v = std::getenv("TOLVANE_REG_TRACE");
    cached = v && v[0] && v[0] != '0';
  }
  return cached != 0;
}

bool snes_add_apu_port_read_hook(int (*hook)(uint16_t, uint8_t *)) {
  if (!hook || g_port_read_hook_count >= kPortHookMax) return false;
  g_port_read_hooks[g_port_read_hook_count++] = hook;
  return true;
}

bool snes_add_apu_port_write_hook(int (*hook)(uint16_t, uint8_t)) {
  if (!hook || g_port_write_hook_count >= kPortHookMax) return false;
  g_port_write_hooks[g_port_write_hook_count++] = hook;
  return true;
}

void snes_clear_apu_port_hooks() { g_port_read_hook_count = g_port_write_hook_count = 0; }

uint8_t snes_apu_port_read_hooks(uint16_t reg, uint8_t value) {
  for (int i = 0; i < g_port_read_hook_count; i++)
    if (g_port_read_hooks[i](reg, &value)) break;
  return value;
}

uint8_t snes_apu_port_read(Snes *snes, uint16_t reg) {
  uint8_t port = reg & 3;
  emu_lock_enter();
  snes_apu_sync_port();
  uint8_t v = apu_out_port(snes->apu, port);
  v = snes_apu_port_read_hooks(reg, v);
  stats_cpu_port_read(port, v);
  emu_lock_leave();
  return v;
}

void snes_apu_port_write(uint16_t reg, uint8_t value) {
  bool swallowed = false;
  for (int i = 0; i < g_port_write_hook_count; i++)
    if (g_port_write_hooks[i](reg, value)) swallowed = true;
  if (swallowed || !g_snes) return;
  uint8_t port = reg & 3;
  Apu *apu = g_snes->apu;
  emu_lock_enter();
  bool guest_clock = snes_in_frame();
  if (!guest_clock) {
    snes_apu_touch();
    snes_apu_catch_up();
  }
  stats_cpu_port_write(port, value);
  if (guest_clock) {
    uint64_t stamp = snes_apu_target();
    while (!apu_queue_port_write(apu, port, value, stamp)) apu_cycle(apu);
  } else {
    apu_set_port_direct(apu, port, value);
  }
  emu_lock_leave();
}

static void wram_store(Snes *snes, uint32_t offset, uint8_t value, const char *tag) {
  offset &= 0x1FFFF;
  snes->wram[offset] = value;
  if (g_wram_write_hook) g_wram_write_hook(offset, value, tag);
}

static uint8_t wram_port_read(Snes *snes) {
  uint8_t v = snes->wram[snes->wram_port & 0x1FFFF];
  snes->wram_port = (snes->wram_port + 1) & 0x1FFFF;
  return v;
}

static void wram_port_write(Snes *snes, uint8_t value) {
  wram_store(snes, snes->wram_port, value, "wmdata");
  snes->wram_port = (snes->wram_port + 1) & 0x1FFFF;
}

static void wram_port_address(Snes *snes, uint8_t which, uint8_t value) {
  uint32_t p = snes->wram_port & 0x1FFFF;
  if (which == 1) p = (p & ~0xFFu) | value;
  else if (which == 2) p = (p & ~0xFF00u) | (uint32_t)value << 8;
  else p = (p & 0xFFFF) | (uint32_t)(value & 1) << 16;
  snes->wram_port = p;
}

void snes_wram_port_write(Snes *snes, uint8_t value) { wram_port_write(snes, value); }

bool snes_ppu_port_plain() { return !g_ppu_port_write; }

bool snes_dma_source(Snes *snes, uint8_t bank, uint16_t offset, SnesDmaSource *source) {
  SnesDmaSource &s = *source;
  s.delta = 0;
  s.cart = false;
  if (bank == 0x7E || bank == 0x7F) {
    s.base = snes->wram + ((uint32_t)(bank & 1) << 16);
    s.mask = 0xFFFF, s.lo = 0, s.hi = 0xFFFF;
    return true;
  }
  const bool system = (bank & 0x40) == 0;
  if (system && offset < 0x2000) {
    s.base = snes->wram;
    s.mask = 0x1FFF, s.lo = 0, s.hi = 0x1FFF;
    return true;
  }
  if (system && offset < 0x6000) return false;  // registers and what the cartridge answers among them
  Cart *cart = snes->cart;
  if (!cart) return false;
  s.cart = true;
  switch (cart->type) {
    case kCartSuperFx: {
      const bool in_banks = bank == 0x70 || bank == 0x71;
      if (!cart->superfx || !g_coproc->superfx_cpu_ram || (!in_banks && !(system && offset < 0x8000))) return false;
      uint8_t *ram = g_coproc->superfx_cpu_ram(cart->superfx, &s.mask);
      if (!ram) return false;
      s.base = ram;
      if (in_banks) {
        s.delta = (uint32_t)(bank & 1) << 16, s.lo = 0, s.hi = 0xFFFF;
      } else {
        s.delta = 0u - 0x6000u, s.lo = 0x6000, s.hi = 0x7FFF;  // the bank's $6000-$7FFF is RAM's first 8 KiB
      }
      return true;
    }
    case kCartCx4:
      // The vectors read from the chip while it runs.
      if ((bank == 0x00 || bank == 0x80) && offset >= 0xE000) return false;
      [[fallthrough]];
    case kCartLoRom:
    case kCartHiRom:
    case kCartDsp1:
    case kCartDsp1HiRom: {
      const uint8_t *p = cart_page_mem(cart, bank, offset);
      if (!p) return false;
      s.base = p - (offset & kCartPageMask);
      s.mask = kCartPageMask;
      s.lo = (uint16_t)(offset & ~kCartPageMask);
      s.hi = (uint16_t)(s.lo + kCartPageMask);
      return true;
    }
    default:
      return false;
  }
}

uint8_t snes_read_bbus(Snes *snes, uint8_t address) {
  if (address < 0x40) return snes_ppu_reg_read(snes, address);
  if (address < 0x80) return snes_apu_port_read(snes, (uint16_t)(0x2100 + address));
  if (address == 0x80) return wram_port_read(snes);
  return 0;
}

void snes_write_bbus(Snes *snes, uint8_t address, uint8_t value) {
  if (address < 0x40) snes_ppu_reg_write(snes, address, value);
  else if (address < 0x80) snes_apu_port_write((uint16_t)(0x2100 + address), value);
  else if (address == 0x80) wram_port_write(snes, value);
  else if (address <= 0x83) wram_port_address(snes, address - 0x80, value);
}

uint8_t snes_read(Snes *snes, uint32_t address) {
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t offset = (uint16_t)address;
  if (bank == 0x7E || bank == 0x7F) return snes->wram[(uint32_t)(bank & 1) << 16 | offset];
  if ((bank & 0x40) == 0) {
    if (offset < 0x2000) return snes->wram[offset];
    if (offset >= 0x2100 && offset < 0x2200) return snes_read_bbus(snes, (uint8_t)offset);
    if (offset == 0x4016 || offset == 0x4017 || (offset >= 0x4200 && offset < 0x4220))
      return snes_read_reg(snes, offset);
    if (offset >= 0x4300 && offset < 0x4380) return dma_read(snes->dma, offset);
  }
  return cart_read(snes->cart, bank, offset);
}

void snes_write(Snes *snes, uint32_t address, uint8_t value) {
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t offset = (uint16_t)address;
  if (bank == 0x7E || bank == 0x7F) {
    wram_store(snes, (uint32_t)(bank & 1) << 16 | offset, value, "snes_write");
  } else if ((bank & 0x40) == 0 && offset < 0x2000) {
    wram_store(snes, offset, value, "snes_write_mirror");
  } else if ((bank & 0x40) == 0 && offset >= 0x2100 && offset < 0x2200) {
    snes_write_bbus(snes, (uint8_t)offset, value);
  } else if ((bank & 0x40) == 0 && (offset == 0x4016 || offset == 0x4017 || (offset >= 0x4200 && offset < 0x4220))) {
    snes_write_reg(snes, offset, value);
  } else if ((bank & 0x40) == 0 && offset >= 0x4300 && offset < 0x4380) {
    dma_write(snes->dma, offset, value);
    if (snes->cart->type == kCartSdd1 && snes->cart->sdd1) g_coproc->sdd1_snoop_dma_reg(snes->cart->sdd1, offset, value);
  } else {
    // The cartridge is the target itself: it sees the write once.
    cart_write(snes->cart, bank, offset, value);
    return;
  }
  cart_write(snes->cart, bank, offset, value);
}

// $4212 read outside a bridge run: the beam moves on by 64 master cycles so
// code spinning on the flag makes progress. No IRQ is raised and no HDMA runs.
static void hvbjoy_poll_advance(Snes *snes) {
  if (snes_hook_in_bridge()) return;
  snes_advance(snes, 64, false);
}

constexpr uint32_t kNmiFlagRiseDot = 2;
constexpr uint32_t kNmiFlagHoldCycles = 4;

uint8_t snes_hvbjoy_bits(const Snes *snes) {
  return (uint8_t)(((snes->in_vblank || snes->vpos >= 225) ? 0x80 : 0) | (snes->hpos >= kHdmaDot ? 0x40 : 0) |
                   (snes->auto_joy_busy > 0 ? 0x01 : 0));
}

uint8_t snes_read_reg(Snes *snes, uint16_t reg) {
  switch (reg) {
    case 0x4016:
      return input_read_serial(snes, 0);
    case 0x4017:  // bits 4-2 are tied high
      return (uint8_t)(input_read_serial(snes, 1) | 0x1C);
    case 0x4210: {
      // The flag shows from 2 master cycles into line 225; a read in the
      // first 4 cycles after that sees it set but does not clear it (the
      // chip is still setting it), so a wait that reads it there returns
      // twice. (The CPU's reads fall on even cycles: a read 2 or 4 cycles
      // into the line keeps the flag, one at 0 misses it, one at 6 takes
      // it; a window one cycle earlier or one cycle shorter reads alike.)
      if (snes->vpos == 225 && snes->hpos < kNmiFlagRiseDot) return 0x02;
      if (snes->vpos == 225 && snes->rdnmi && snes->hpos < kNmiFlagRiseDot + kNmiFlagHoldCycles) return 0x82;
      uint8_t v = (snes->rdnmi || snes->in_nmi) ? 0x82 : 0x02;
      snes->rdnmi = 0;
      snes->in_nmi = 0;
      return v;
    }
    case 0x4211: {
      uint8_t v = snes->irq_line ? 0x80 : 0;
      snes->irq_line = 0;
      return v;
    }
    case 0x4212:
      hvbjoy_poll_advance(snes);
      return snes_hvbjoy_bits(snes);
    case 0x4213:
      return input_read_rdio();
    case 0x4214:
      return (uint8_t)snes->div_result;
    case 0x4215:
      return (uint8_t)(snes->div_result >> 8);
    case 0x4216:
      return (uint8_t)snes->mul_result;
    case 0x4217:
      return (uint8_t)(snes->mul_result >> 8);
    default:
      if (reg >= 0x4218 && reg < 0x4220) return input_read_auto_regs(snes, reg);
      return 0;
  }
}

static void charge_dma_cycles(Snes *snes, uint32_t cycles) {
  if (!cycles) return;
  if (g_dma_cycle_hook) g_dma_cycle_hook(snes, cycles);
  else snes_run_cycles(snes, cycles);
}

// Master cycles from (line, dot) to dot 0 of `target`, a whole frame when
// the beam is there already.
static uint32_t cycles_to_line_start(uint32_t line, uint32_t dot, uint32_t target) {
  uint32_t lines = (target + kLinesPerFrame - line) % kLinesPerFrame;
  if (lines == 0 && dot > 0) lines = kLinesPerFrame;
  uint32_t d = lines * kMasterPerLine - dot;
  return d ? d : kMasterPerFrame;
}

// The next point after (line, dot) at which a running general DMA must stop
// and let the machine look: the end of line 224 (the frame's journal turns
// over), and, when HDMA also uses one of its channels, the frame-start HDMA
// set-up and the HDMA step of every visible line. Master cycles away.
static uint32_t dma_stop_distance(uint32_t line, uint32_t dot, bool contested) {
  uint32_t d = cycles_to_line_start(line, dot, 225);
  if (!contested) return d;
  uint32_t to_start = cycles_to_line_start(line, dot, 0);
  if (to_start < d) d = to_start;
  uint32_t to_step;
  if (line <= 224 && dot < kHdmaDot) to_step = kHdmaDot - dot;
  else if (line < 224) to_step = kMasterPerLine - dot + kHdmaDot;
  else to_step = to_start + kHdmaDot;
  return to_step < d ? to_step : d;
}

// A $420B transfer in time. Each byte lands at its own beam position (the
// wait for the DMA clock's tick, the transfer's start, each channel's set-up
// and 8 cycles a byte), and the CPU resumes on its own clock after the last
// (dma_cpu_stop).
// When no stop falls inside the transfer, its whole cost is charged and the
// bytes move at once; otherwise the bytes up to each stop move, the clock is
// charged to it, and HDMA takes its channels there: the set-up at the start
// of the frame ends the general DMA of every HDMA channel, a line's step
// that of each channel whose table still runs. The transfer goes on with the
// channels left.
static void general_dma(Snes *snes, uint8_t value) {
  if (g_dma_running) return;
  static int traced;
  if (value && snes_reg_trace_enabled() && traced < 30) {
    traced++;
    dma_trace_trigger(snes->dma, value);
  }
  Dma *dma = snes->dma;
  const uint64_t asked = g_cpu.master_clock + kDmaWriteEndCycles;
  const uint32_t head = dma_clock_wait(asked) + kDmaStartCycles;  // to the first channel's set-up
  uint32_t cost = value ? dma_cpu_stop(asked, dma_general_cost(dma, value)) : 0;
  const uint32_t line0 = snes->vpos, dot0 = snes->hpos;
  uint8_t hdma_channels = 0;
  for (int ch = 0; ch < 8; ch++) hdma_channels |= (uint8_t)(dma->channels[ch].hdma_active << ch);
  uint8_t contested = value & hdma_channels;
  uint32_t stop = dma_stop_distance(line0, dot0, contested != 0);
  if (!value || stop >= cost) {
    ppu_journal_stamp_begin(line0, dot0 + head + kDmaChannelSetupCycles);
    charge_dma_cycles(snes, cost);
    g_dma_running = true;
    dma_start(dma, value, false);
    dma_run_to_end(dma);
    g_dma_running = false;
    ppu_journal_stamp_end();
    return;
  }
  // The HDMA tables start where A1Tx pointed when the transfer began (it
  // moves the addresses of its own channels).
  DmaChannel start[8];
  for (int k = 0; k < 8; k++) start[k] = dma->channels[k];
  for (int k = 0; k < 8; k++)
    if (dma->hdma_init_pending >> k & 1) start[k].hdma_active = 0;  // not started this frame
  g_dma_running = true;
  dma_start(dma, value, false);
  uint32_t t = head;  // time reached, from the write
  uint32_t charged = 0;
  int current = -1;  // the channel set up and moving
  for (;;) {
    int ch = 0;
    while (ch < 8 && !dma->channels[ch].dma_active) ch++;
    if (ch == 8) break;
    uint32_t need = (ch != current ? kDmaChannelSetupCycles : 0) + kDmaByteCycles;
    if (t + need > stop) {
      charge_dma_cycles(snes, stop - charged);
      charged = stop;
      uint32_t line = line0, dot = dot0 + stop;
      line = (line + dot / kMasterPerLine) % kLinesPerFrame;
      dot %= kMasterPerLine;
      if (dot == kHdmaDot && line <= 224) {
        for (int k = 0; k < 8; k++)
          if ((contested >> k & 1) && dma_hdma_runs_on_line(dma, start[k], (int)line)) dma->channels[k].dma_active = 0;
      } else if (line == 0 && dot == 0) {
        for (int k = 0; k < 8; k++)
          if (contested >> k & 1) dma->channels[k].dma_active = 0;
      }
      // A channel taken in the middle of its byte ends the transfer's time
      // here; a stop that takes nothing costs nothing.
      if (!dma->channels[ch].dma_active) t = stop;
      stop += dma_stop_distance(line, dot, contested != 0);
      continue;
    }
    // The channel's bytes that end by the stop move as one run; the stamp
    // stands a byte before the first and moves on with each.
    const uint32_t left = dma->channels[ch].size ? dma->channels[ch].size : 65536;
    const uint32_t fit = 1 + (stop - t - need) / kDmaByteCycles;
    const uint32_t run = fit < left ? fit : left;
    current = ch;
    t += need;
    uint32_t at = dot0 + t - kDmaByteCycles;
    ppu_journal_stamp_begin((int)((line0 + at / kMasterPerLine) % kLinesPerFrame), at % kMasterPerLine);
    uint32_t moved = 0;
    if (dma_general_run(dma, ch, run, &moved)) current = -1;
    t += kDmaByteCycles * (moved - 1);
  }
  dma->dma_busy = 0;
  dma->dma_timer = 0;
  t += kDmaClockCycles - t % kDmaClockCycles;  // the CPU's next boundary (dma_cpu_stop)
  if (t > charged) charge_dma_cycles(snes, t - charged);
  g_dma_running = false;
  ppu_journal_stamp_end();
}

void snes_write_reg(Snes *snes, uint16_t reg, uint8_t value) {
  switch (reg) {
    case 0x4016:
      input_write_latch(snes, value);
      break;
    case 0x4200: {
      snes->auto_joy_enabled = value & 1;
      if (!snes->auto_joy_enabled) snes->auto_joy_busy = 0;
      snes->hirq_enabled = (value >> 4) & 1;
      snes->virq_enabled = (value >> 5) & 1;
      snes->nmi_enabled = (value >> 7) & 1;
      if (!snes->hirq_enabled && !snes->virq_enabled) snes->irq_line = 0;
      static int traced;
      if (snes_reg_trace_enabled() && traced < 20) {
        traced++;
        std::fprintf(stderr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", value, snes->nmi_enabled,
                     snes->hirq_enabled, snes->virq_enabled, snes->auto_joy_enabled);
      }
      break;
    }
    case 0x4201:
      if (snes->ppu_latch && !(value & 0x80)) snes_ppu_reg_read(snes, 0x37);
      snes->ppu_latch = value >> 7;
      input_write_io(value);
      break;
    case 0x4202:
      snes->mul_a = value;
      break;
    case 0x4203:
      snes->mul_result = (uint16_t)(snes->mul_a * value);
      break;
    case 0x4204:
      snes->div_a = (uint16_t)((snes->div_a & 0xFF00) | value);
      break;
    case 0x4205:
      snes->div_a = (uint16_t)((snes->div_a & 0x00FF) | value << 8);
      break;
    case 0x4206:
      if (value) {
        snes->div_result = (uint16_t)(snes->div_a / value);
        snes->mul_result = (uint16_t)(snes->div_a % value);
      } else {
        snes->div_result = 0xFFFF;
        snes->mul_result = snes->div_a;
      }
      break;
    case 0x4207:
      snes->htime = (uint16_t)((snes->htime & 0x100) | value);
      break;
    case 0x4208:
      snes->htime = (uint16_t)((snes->htime & 0xFF) | (value & 1) << 8);
      break;
    case 0x4209:
      snes->vtime = (uint16_t)((snes->vtime & 0x100) | value);
      if (snes->virq_enabled && snes->vpos <= 224 && snes->vtime < snes->vpos) {
        snes->vtime_late_count++;
        snes->vtime_late_value = snes->vtime;
        snes->vtime_late_line = snes->vpos;
      }
      break;
    case 0x420A:
      snes->vtime = (uint16_t)((snes->vtime & 0xFF) | (value & 1) << 8);
      break;
    case 0x420B:
      general_dma(snes, value);
      break;
    case 0x420C:
      g_hdmaen_last = value;
      ppu_trace_record(0x420C, value);
      ppu_journal_record(0x420C, snes->vpos, value);
      dma_start(snes->dma, value, true);
      break;
    default:
      break;
  }
}
