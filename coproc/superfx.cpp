// SuperFX (GSU): record, the main CPU's side of the registers, RAM and ROM,
// the GSU's memory view, the instruction cache, the ROM and RAM buffers and
// their timing, STOP, reset, the save-state block and the GO log. The step,
// the catch-up and plotting sit with the instruction set (superfx_ops.cpp).
//
// Where this model deliberately differs from the chip and its usual reading:
// - Costs are whole master cycles charged per access (5 at 21 MHz, 6 at
//   10.7 MHz; a cache hit 1 or 2), not the chip's own clock phases.
// - The chip's clock is anchored, not zeroed: after creation, a reset or a
//   state load the first catch-up takes its master time as the chip's "now"
//   (owed cycles carried in a loaded state are kept), so a console reset late
//   in a session does not owe the chip every cycle since power on and a loaded
//   state neither runs nor drops the distance to the clock it was saved at.
// - SREG and DREG loaded from a state are masked to a register number.
// - An idle GSU (GO clear) pays its 6-cycle idle ticks in one charge per
//   catch-up; the buffers end in the same state as after single ticks.
// - The S-CPU's view of the cache ((address - $3100 + CBR) & $1FF) and the
//   GSU's (R15 - CBR) agree only when CBR is 0; neither is adjusted.
// - Bus ownership (SCMR's RON and RAN) is kept both ways, as on the console:
//   while the chip runs without a bus, a step that would touch it waits
//   whole (from before its opcode fetch) until the main CPU gives the bus
//   back, and a pending buffer on that bus holds still; while the chip holds
//   the RAM, the main CPU's writes there are dropped as its reads give open
//   bus.
// - STOP lands a pending RAM store and ROM fetch at once, and so does a main
//   CPU access to the RAM while GO is clear (after GO was cleared through
//   SFR): no time is charged for them, the chip being stopped.
// - A state image whose ROM- or RAM-buffer countdown exceeds one access (6
//   cycles, the most this model starts) is refused with a message.
#include "coproc/superfx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coproc/coproc_pack.h"

namespace {

constexpr uint8_t kRomPattern[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};

SuperFxGoRecord g_go_log[kSuperFxGoLogSize];
uint32_t g_go_count;
const SuperFx *g_go_owner;

uint32_t size_mask(uint32_t size) { return size ? size - 1 : 0; }

inline uint8_t rom_at(const SuperFx *fx, uint32_t offset) {
  return fx->rom_size ? fx->rom[offset & fx->rom_mask] : 0;
}

inline uint8_t ram_at(const SuperFx *fx, uint32_t offset) {
  return fx->ram_size ? fx->ram[offset & fx->ram_mask] : 0;
}

inline void ram_put(SuperFx *fx, uint32_t offset, uint8_t v) {
  if (fx->ram_size) fx->ram[offset & fx->ram_mask] = v;
}

}  // namespace

// ---- memory view and timing

uint8_t superfx_bus_read(SuperFx *fx, uint32_t address) {
  uint32_t bank = address >> 16 & 0xFF;
  if (bank < 0x40) return rom_at(fx, ((address >> 1) & 0x1F8000) | (address & 0x7FFF));
  if (bank < 0x60) return rom_at(fx, address);
  if (bank == 0x70 || bank == 0x71) return ram_at(fx, address);
  return 0;
}

void superfx_tick_buffers(SuperFx *fx, uint32_t n) {
  // While the chip runs, a buffer whose bus the main CPU holds (SCMR's RON or
  // RAN clear) waits for it to be given back.
  const bool running = fx->sfr & kSfrGo;
  if (fx->rom_countdown && !(running && !(fx->scmr & kScmrRon))) {
    if (n >= fx->rom_countdown) {
      fx->rom_countdown = 0;
      fx->sfr &= (uint16_t)~kSfrR;
      fx->rom_byte = superfx_bus_read(fx, (uint32_t)fx->rombr << 16 | fx->r[14].value);
    } else {
      fx->rom_countdown -= n;
    }
  }
  if (fx->ram_countdown && !(running && !(fx->scmr & kScmrRan))) {
    if (n >= fx->ram_countdown) {
      fx->ram_countdown = 0;
      if (fx->rambr < 2) ram_put(fx, ((uint32_t)(fx->rambr + 0x70) << 16 | fx->ram_buffer_address), fx->ram_buffer_byte);
    } else {
      fx->ram_countdown -= n;
    }
  }
}

void superfx_finish_buffers(SuperFx *fx) {
  if (!(fx->rom_countdown | fx->ram_countdown)) return;
  const uint16_t sfr = fx->sfr;
  fx->sfr &= (uint16_t)~kSfrGo;  // nothing holds them back now
  superfx_tick_buffers(fx, fx->rom_countdown > fx->ram_countdown ? fx->rom_countdown : fx->ram_countdown);
  fx->sfr = (uint16_t)((fx->sfr & ~kSfrGo) | (sfr & kSfrGo));
}

void superfx_invalidate_cache(SuperFx *fx) { std::memset(fx->line_valid, 0, sizeof fx->line_valid); }

namespace {

// The cycles one out-of-line path spends; the buffers advance with each
// charge as a tick would advance them, the caller subtracts the total.
struct Spent {
  SuperFx *fx;
  uint32_t cycles;
  void charge(uint32_t n) {
    if (fx->rom_countdown | fx->ram_countdown) superfx_tick_buffers(fx, n);
    cycles += n;
  }
};

}  // namespace

uint32_t superfx_fetch_slow(SuperFx *fx, uint16_t a) {
  Spent t{fx, 0};
  uint16_t off = (uint16_t)(a - fx->cbr);
  if (off < 512) {
    unsigned line = off >> 4;
    if (!fx->line_valid[line]) {
      uint32_t bank = (uint32_t)fx->pbr << 16;
      for (unsigned i = 0; i < 16; i++) {
        t.charge(superfx_access_cycles(fx));
        fx->cache[line * 16 + i] = superfx_bus_read(fx, bank | (uint16_t)(fx->cbr + line * 16 + i));
      }
      fx->line_valid[line] = 1;
    } else {
      t.charge(fx->clsr ? 1 : 2);
    }
    return t.cycles << 8 | fx->cache[off];
  }
  if (fx->pbr >= 0x60) {
    if (fx->ram_countdown) t.charge(fx->ram_countdown);
  } else if (fx->rom_countdown) {
    t.charge(fx->rom_countdown);
  }
  t.charge(superfx_access_cycles(fx));
  return t.cycles << 8 | superfx_bus_read(fx, (uint32_t)fx->pbr << 16 | a);
}

// ---- STOP and the GO log

void superfx_stop(SuperFx *fx) {
  if (!(fx->cfgr & 0x80)) {
    fx->irq = 1;
    fx->sfr |= kSfrIrq;
  }
  if (g_go_owner == fx && g_go_count) {
    SuperFxGoRecord &r = g_go_log[(g_go_count - 1) % kSuperFxGoLogSize];
    int64_t at = (int64_t)fx->last_master - fx->owed;
    if (r.stop_master == 0 && at > 0) r.stop_master = (uint64_t)at;
  }
  fx->pipeline = 0x01;
  fx->sfr &= (uint16_t)~(kSfrGo | kSfrAlt1 | kSfrAlt2 | kSfrB);
  fx->current_pc = kSuperFxNoPc;
  fx->sreg = fx->dreg = 0;
  // The last store and ROM fetch land as the chip stops, long before the
  // main CPU's next access could see them.
  superfx_finish_buffers(fx);
  if (fx->mode) superfx_ext_on_stop(fx);
}

static void log_go(SuperFx *fx) {
  SuperFxGoRecord &r = g_go_log[g_go_count % kSuperFxGoLogSize];
  r.go_master = fx->last_master;
  r.stop_master = 0;
  r.pc24 = (uint32_t)fx->pbr << 16 | fx->r[15].value;
  r.spare = 0;
  g_go_count++;
  g_go_owner = fx;
}

uint32_t superfx_copy_go_log(SuperFxGoRecord *items, uint32_t n) {
  uint32_t have = g_go_count < kSuperFxGoLogSize ? g_go_count : kSuperFxGoLogSize;
  if (n > have) n = have;
  if (!items) return 0;
  for (uint32_t i = 0; i < n; i++) items[i] = g_go_log[(g_go_count - n + i) % kSuperFxGoLogSize];
  return n;
}

// ---- record

static void clear_state(SuperFx *fx) {
  std::memset(fx->r, 0, sizeof fx->r);
  fx->sfr = 0;
  fx->pbr = fx->rombr = fx->rambr = 0;
  fx->cbr = 0;
  fx->scbr = fx->scmr = fx->colr = fx->por = fx->bramr = fx->cfgr = fx->clsr = 0;
  fx->vcr = 4;
  fx->pipeline = 0x01;
  fx->ram_address = 0;
  fx->sreg = fx->dreg = 0;
  fx->rom_countdown = 0;
  fx->rom_byte = 0;
  fx->ram_countdown = 0;
  fx->ram_buffer_address = 0;
  fx->ram_buffer_byte = 0;
  std::memset(fx->cache, 0, sizeof fx->cache);
  std::memset(fx->line_valid, 0, sizeof fx->line_valid);
  std::memset(fx->pixel, 0, sizeof fx->pixel);
  fx->pixel[0].key = fx->pixel[1].key = 0xFFFF;
  fx->last_master = 0;
  fx->owed = 0;
  fx->irq = 0;
  fx->steps = 0;
  std::memset(fx->step_ring, 0, sizeof fx->step_ring);
  fx->current_pc = kSuperFxNoPc;
  fx->clock_anchored = 0;
}

SuperFx *superfx_new(uint8_t *rom, int32_t rom_size, uint8_t *sram, int32_t sram_size) {
  SuperFx *fx = static_cast<SuperFx *>(std::calloc(1, sizeof(SuperFx)));
  if (!fx) return nullptr;
  fx->rom = rom;
  fx->rom_size = rom && rom_size > 0 ? (uint32_t)rom_size : 0;
  fx->rom_mask = size_mask(fx->rom_size);
  fx->ram = sram;
  fx->ram_size = sram && sram_size > 0 ? (uint32_t)sram_size : 0;
  fx->ram_mask = size_mask(fx->ram_size);
  clear_state(fx);
  return fx;
}

void superfx_free(SuperFx *fx) {
  if (!fx) return;
  superfx_ext_free(fx);
  if (g_go_owner == fx) g_go_owner = nullptr;
  std::free(fx);
}

void superfx_reset(SuperFx *fx) {
  if (!fx) return;
  clear_state(fx);
  superfx_ext_reset(fx);
}

uint8_t superfx_irq_flag(const SuperFx *fx) { return fx ? fx->irq : 0; }

// ---- the main CPU's side

uint8_t superfx_read_reg(SuperFx *fx, uint16_t a) {
  if (!fx) return 0;
  if (a >= 0x3100 && a < 0x3300) return fx->cache[(uint16_t)(a - 0x3100 + fx->cbr) & 0x1FF];
  if (a >= 0x3000 && a < 0x3020) {
    uint16_t v = fx->r[(a >> 1) & 0xF].value;
    return (uint8_t)(a & 1 ? v >> 8 : v);
  }
  switch (a) {
    case 0x3030: return (uint8_t)fx->sfr;
    case 0x3031: {
      uint8_t v = (uint8_t)(fx->sfr >> 8);
      fx->irq = 0;
      fx->sfr &= (uint16_t)~kSfrIrq;
      return v;
    }
    case 0x3034: return fx->pbr;
    case 0x3036: return fx->rombr;
    case 0x303B: return fx->vcr;
    case 0x303C: return fx->rambr;
    case 0x303E: return (uint8_t)fx->cbr;
    case 0x303F: return (uint8_t)(fx->cbr >> 8);
    default: return 0;
  }
}

void superfx_write_reg(SuperFx *fx, uint16_t a, uint8_t v) {
  if (!fx) return;
  if (a >= 0x3100 && a < 0x3300) {
    uint16_t i = (uint16_t)(a - 0x3100 + fx->cbr) & 0x1FF;
    fx->cache[i] = v;
    if ((i & 0xF) == 0xF) fx->line_valid[i >> 4] = 1;
    return;
  }
  if (a >= 0x3000 && a < 0x3020) {
    int n = (a >> 1) & 0xF;
    uint16_t old = fx->r[n].value;
    fx->r[n].value = a & 1 ? (uint16_t)((old & 0x00FF) | v << 8) : (uint16_t)((old & 0xFF00) | v);
    fx->r[n].written = 1;
    if (n == 14) superfx_start_rom_fetch(fx);
    if (a == 0x301F) {
      fx->sfr |= kSfrGo;
      log_go(fx);
      superfx_ext_on_go(fx);
    }
    return;
  }
  switch (a) {
    case 0x3030: {
      bool was_running = fx->sfr & kSfrGo;
      fx->sfr = (uint16_t)((fx->sfr & 0xFF00) | v);
      if (was_running && !(fx->sfr & kSfrGo)) {
        fx->cbr = 0;
        superfx_invalidate_cache(fx);
        fx->current_pc = kSuperFxNoPc;
      }
      return;
    }
    case 0x3031: fx->sfr = (uint16_t)((fx->sfr & 0x00FF) | v << 8); return;
    case 0x3033: fx->bramr = v & 1; return;
    case 0x3034:
      fx->pbr = v & 0x7F;
      superfx_invalidate_cache(fx);
      return;
    case 0x3037: fx->cfgr = v & 0xA0; return;
    case 0x3038: fx->scbr = v; return;
    case 0x3039: fx->clsr = v & 1; return;
    case 0x303A: fx->scmr = v & 0x3F; return;
    default: return;
  }
}

uint8_t superfx_cpu_read_ram(SuperFx *fx, uint32_t offset, int open_bus) {
  if (!fx) return 0;
  if (fx->sfr & kSfrGo) {
    if (fx->scmr & kScmrRan) return (uint8_t)open_bus;
  } else {
    superfx_finish_buffers(fx);
  }
  return ram_at(fx, offset);
}

uint8_t *superfx_cpu_ram(SuperFx *fx, uint32_t *mask) {
  if (!fx || !fx->ram_size) return nullptr;
  if (fx->sfr & kSfrGo) {
    if (fx->scmr & kScmrRan) return nullptr;
  } else {
    superfx_finish_buffers(fx);
  }
  *mask = fx->ram_mask;
  return fx->ram;
}

void superfx_cpu_write_ram(SuperFx *fx, uint32_t offset, uint8_t value) {
  if (!fx) return;
  if (fx->sfr & kSfrGo) {
    if (fx->scmr & kScmrRan) return;  // the chip holds the RAM: the write is lost
  } else {
    superfx_finish_buffers(fx);
  }
  ram_put(fx, offset, value);
}

uint8_t superfx_cpu_read_rom(SuperFx *fx, uint32_t offset, int) {
  if (!fx) return 0;
  if ((fx->sfr & kSfrGo) && (fx->scmr & kScmrRon)) return kRomPattern[offset & 0xF];
  return rom_at(fx, offset);
}

// ---- save state

// A pixel cache in the save block.
static void pack_pixels(CoprocPack &c, SuperFxPixelCache &cache) {
  c.le(&cache.key);
  c.le(&cache.mask);
  c.bytes(cache.colour, 8);
  c.le(&cache.spare);
}

static void walk_block(SuperFx *fx, uint8_t *block, bool load) {
  CoprocPack c{block, load};
  for (SuperFxReg &r : fx->r) {
    c.le(&r.value);
    c.le(&r.written);
    c.le(&r.spare);
  }
  c.le(&fx->sfr);
  c.le(&fx->pbr);
  c.le(&fx->rombr);
  c.le(&fx->rambr);
  c.skip(1);
  c.le(&fx->cbr);
  uint8_t *bytes8[] = {&fx->scbr, &fx->scmr, &fx->colr, &fx->por, &fx->bramr, &fx->vcr, &fx->cfgr, &fx->clsr,
                       &fx->pipeline};
  for (uint8_t *b : bytes8) c.le(b);
  c.skip(1);
  c.le(&fx->ram_address);
  c.le(&fx->sreg);
  c.le(&fx->dreg);
  c.skip(2);
  c.le(&fx->rom_countdown);
  c.le(&fx->rom_byte);
  c.skip(3);
  c.le(&fx->ram_countdown);
  c.le(&fx->ram_buffer_address);
  c.le(&fx->ram_buffer_byte);
  c.bytes(fx->cache, sizeof fx->cache);
  c.bytes(fx->line_valid, sizeof fx->line_valid);
  c.skip(1);
  pack_pixels(c, fx->pixel[0]);
  pack_pixels(c, fx->pixel[1]);
  c.le(&fx->last_master);
  uint64_t owed = (uint64_t)fx->owed;
  c.le(&owed);
  fx->owed = (int64_t)owed;
  c.le(&fx->irq);
  c.skip(7);
}

// Whether a loaded block's buffer countdowns are ones the chip can leave
// behind; says which is not when it refuses.
static bool buffers_ok(const SuperFx *fx) {
  const struct {
    const char *what;
    uint32_t value;
  } counts[] = {{"ROM", fx->rom_countdown}, {"RAM", fx->ram_countdown}};
  for (const auto &c : counts) {
    if (c.value <= kSuperFxBufferMax) continue;
    std::fprintf(stderr, "[superfx] state image refused: its %s-buffer countdown is %u cycles, beyond the %u of one access\n",
                 c.what, (unsigned)c.value, (unsigned)kSuperFxBufferMax);
    return false;
  }
  return true;
}

void superfx_serialize(SuperFx *fx, StateStream *s) {
  if (!fx) return;
  uint8_t block[kSuperFxBlockSize];
  std::memset(block, 0, sizeof block);
  if (s->loading && state_peek(s, 0, block, sizeof block)) {
    // Checked where the block lies, before anything moves (the loader's dry
    // walk moves nothing at all).
    SuperFx probe = {};
    walk_block(&probe, block, true);
    if (!buffers_ok(&probe)) {
      state_refuse(s);
      return;
    }
  }
  // Filled before a load too: a pass that moves nothing then loads the
  // chip's own values back.
  walk_block(fx, block, false);
  state_transfer(s, block, sizeof block);
  if (!s->loading) return;
  walk_block(fx, block, true);
  if (!buffers_ok(fx)) {
    // A stream that cannot look ahead: refused all the same, and the chip is
    // left with idle buffers.
    state_refuse(s);
    fx->rom_countdown = fx->ram_countdown = 0;
    fx->sfr &= (uint16_t)~kSfrR;
  }
  fx->sreg &= 0xF;
  fx->dreg &= 0xF;
  fx->rambr &= 1;
  fx->pbr &= 0x7F;
  fx->rombr &= 0x7F;
  for (uint8_t &v : fx->line_valid) v = v ? 1 : 0;
  for (SuperFxReg &r : fx->r) r.written = r.written != 0;
  fx->irq = fx->irq != 0;
  // A debt beyond a second of master cycles is not one this model leaves
  // behind; it is taken as none rather than run for minutes.
  if (fx->owed > 21477272 || fx->owed < -21477272) fx->owed = 0;
  fx->current_pc = (fx->sfr & kSfrGo) ? ((uint32_t)fx->pbr << 16 | (uint16_t)(fx->r[15].value - 1)) : kSuperFxNoPc;
  fx->clock_anchored = 0;
}
