// Cx4: record, the main CPU's side of the data RAM and register window, the
// chip's bus with its wait states, the two-page program cache, DMA, the cycle
// loop with its catch-up to the master clock, reset and the save-state block.
//
// Where this model deliberately differs from the chip and its usual reading:
// - Writing $7F53 (stop) also ends a DMA that locked the chip: the lock is
//   otherwise taken again by the next step, and the chip could not be freed.
// - The chip's clock is anchored, not zeroed: after creation, a reset or a
//   state load the first catch-up takes its master time as the chip's "now".
// - Fields loaded from a state are masked to their widths (cache page 1 bit,
//   PB and P 15 bits, 24-bit registers, wait states 3 bits), and a stored
//   cycle budget beyond a second's worth is taken as none.
// - A whole DMA, cache fill or timed suspension is one step of the loop: its
//   cycles are charged at once and carried as a negative budget.
#include "coproc/cx4.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "coproc/coproc_clock.h"
#include "coproc/coproc_pack.h"

// Returns null if the allocation fails. The record points at the caller's ROM and RAM without
// copying them, so both must outlive it. A null pointer or a size of zero or less is stored as
// size 0, which the bus functions test before they take an offset modulo the size.
Cx4 *cx4_new(uint8_t *rom, int32_t rom_size, uint8_t *sram, int32_t sram_size) {
  Cx4 *c = static_cast<Cx4 *>(std::calloc(1, sizeof(Cx4)));
  if (!c) return nullptr;
  c->rom = rom;
  c->rom_size = rom && rom_size > 0 ? (uint32_t)rom_size : 0;
  c->ram = sram;
  c->ram_size = sram && sram_size > 0 ? (uint32_t)sram_size : 0;
  c->halted = 1;
  c->rom_wait = c->ram_wait = 3;
  c->rom_select = 1;
  return c;
}

// Restores the state cx4_new sets up but keeps the ROM and RAM pointers, their sizes and the
// running cycle count. With clock_anchored cleared, the next cx4_run_to just records its time and
// runs nothing.
void cx4_reset(Cx4 *c) {
  if (!c) return;
  std::memset(c->cache, 0, sizeof c->cache);
  std::memset(c->data_ram, 0, sizeof c->data_ram);
  c->pb = 0;
  c->pc = 0;
  c->n = c->z = c->c = c->v = c->i = 0;
  c->a = 0;
  c->p = 0;
  c->mul = 0;
  c->mdr = c->rom_data = c->ram_data = c->mar = c->dpr = 0;
  std::memset(c->gpr, 0, sizeof c->gpr);
  c->locked = 0;
  c->halted = 1;
  c->irq_disable = 0;
  c->rom_select = 1;
  std::memset(c->vectors, 0, sizeof c->vectors);
  c->rom_wait = c->ram_wait = 3;
  c->suspend = c->suspend_cycles = 0;
  c->fill_pending = c->cache_page = 0;
  c->page_lock[0] = c->page_lock[1] = 0;
  c->page_tag[0] = c->page_tag[1] = 0;
  c->rom_base = 0;
  c->program_page = 0;
  c->start_pc = 0;
  c->dma_active = 0;
  c->dma_source = c->dma_dest = 0;
  c->dma_length = 0;
  c->bus_pending = c->bus_read = c->bus_write = c->bus_countdown = 0;
  c->bus_address = 0;
  std::memset(c->stack, 0, sizeof c->stack);
  c->irq_line = 0;
  c->budget = 0;
  c->remainder = 0;
  c->last_master = 0;
  c->clock_anchored = 0;
}

// ---- the chip's bus

static bool is_window(uint32_t address) {
  uint16_t offset = (uint16_t)address;
  return (address & 0x400000) == 0 && offset >= 0x6000 && offset < 0x8000;  // banks $00-$3F, $80-$BF
}

// Banks $C0-$FF count as ROM throughout; in $00-$3F and $80-$BF it is the upper half, offsets
// $8000-$FFFF.
static bool is_rom(uint32_t address) {
  uint8_t bank = (uint8_t)(address >> 16);
  if (bank >= 0xC0) return true;
  return (bank & 0x40) == 0 && (address & 0x8000);
}

static bool is_ram(uint32_t address) {
  uint8_t bank = (uint8_t)(address >> 16);
  return bank >= 0x70 && bank <= 0x77 && (address & 0x8000) == 0;
}

// Wait states come on top of one base cycle: the reset value of 3 makes a ROM or RAM access cost
// 4. The register window and unmapped addresses cost 1.
uint32_t cx4_bus_cost(const Cx4 *c, uint32_t address) {
  address &= 0xFFFFFF;
  if (is_rom(address)) return (uint32_t)c->rom_wait + 1;
  if (is_ram(address)) return (uint32_t)c->ram_wait + 1;
  return 1;
}

uint8_t cx4_bus_read(Cx4 *c, uint32_t address) {
  address &= 0xFFFFFF;
  if (is_rom(address)) {
    if (!c->rom_size) return 0;
    // Drops address bit 15 and closes the gap, so 32 KiB banks lie end to end: $01:8000 becomes
    // offset 0x8000. The modulo mirrors a smaller ROM.
    uint32_t offset = ((address >> 1) & 0x1F8000) | (address & 0x7FFF);
    return c->rom[offset % c->rom_size];
  }
  if (is_ram(address)) {
    if (!c->ram_size) return 0;
    // Same packing for RAM, with three bank bits: $71:0010 becomes offset 0x8010.
    uint32_t offset = ((address >> 1) & 0x38000) | (address & 0x7FFF);
    return c->ram[offset % c->ram_size];
  }
  if (is_window(address)) return cx4_read(c, (uint16_t)address);
  return 0;
}

// Writes to ROM and unmapped addresses are dropped. A write into the window goes through
// cx4_write, so the chip can set its own registers just as the main CPU does.
void cx4_bus_write(Cx4 *c, uint32_t address, uint8_t value) {
  address &= 0xFFFFFF;
  if (is_ram(address)) {
    if (!c->ram_size) return;
    uint32_t offset = ((address >> 1) & 0x38000) | (address & 0x7FFF);
    c->ram[offset % c->ram_size] = value;
  } else if (is_window(address)) {
    cx4_write(c, (uint16_t)address, value);
  }
}

// ---- cycles, cache and DMA

void cx4_tick(Cx4 *c, uint32_t n) {
  // The budget may go below zero here; later catch-ups pay the debt off before the chip steps
  // again.
  c->budget -= n;
  c->cycles += n;
  if (!c->bus_pending) return;
  // A delayed bus access finishes in the tick that uses up its countdown: from 4, a tick of 3
  // leaves 1 and the next tick performs the access. Until then mdr keeps its old value.
  if (c->bus_countdown > n) {
    c->bus_countdown = (uint8_t)(c->bus_countdown - n);
    return;
  }
  c->bus_countdown = 0;
  // Cleared before the access is made, so a chip read of its own status register does not report
  // that same access as pending.
  c->bus_pending = 0;
  if (c->bus_read) c->mdr = cx4_bus_read(c, c->bus_address);
  else if (c->bus_write) cx4_bus_write(c, c->bus_address, (uint8_t)c->mdr);
  c->bus_read = c->bus_write = 0;
}

// Ends a program and raises both the status flag and the IRQ line, unless interrupts are disabled.
// The stop register sets halted directly and so raises neither.
void cx4_halt(Cx4 *c) {
  c->halted = 1;
  if (!c->irq_disable) {
    c->i = 1;
    c->irq_line = 1;
  }
}

// Loads 256 words (512 bytes) into one page, charging one access cost a word: 1024 cycles with 3
// wait states. The tag is the full start address, which cx4_cache_select compares.
static void cx4_fill(Cx4 *c, int page, uint32_t address) {
  c->page_tag[page] = address;
  for (int w = 0; w < 256; w++, address = (address + 2) & 0xFFFFFF) {
    cx4_tick(c, cx4_bus_cost(c, address));
    uint8_t lo = cx4_bus_read(c, address);
    uint8_t hi = cx4_bus_read(c, (address + 1) & 0xFFFFFF);
    c->cache[page][w] = (uint16_t)(lo | hi << 8);
  }
}

// Makes cache_page the page that holds the current program address, filling one if needed. Returns
// false when neither page holds it and both are locked; callers in the run path then halt the
// chip.
bool cx4_cache_select(Cx4 *c) {
  c->fill_pending = 0;
  // With pb 3 and rom_base 0x8000 the page starts at 3 * 512 + 0x8000 = 0x8600.
  uint32_t address = ((uint32_t)c->pb * 512 + c->rom_base) & 0xFFFFFF;
  int cur = c->cache_page & 1;
  if (c->page_tag[cur] == address) return true;
  // Switch to the other page; the page refilled is then the one left, so a
  // fill goes where execution was and the page switched to stays as it was.
  cur ^= 1;
  c->cache_page = (uint8_t)cur;
  if (c->page_tag[cur] == address) return true;
  int page;
  // On a miss from page 0 with no locks, cur is now 1, so page 0 is refilled and selected again.
  // If page 0 is locked, page 1 is filled instead.
  if (!c->page_lock[cur ^ 1]) page = cur ^ 1;
  else if (!c->page_lock[cur]) page = cur;
  else return false;
  c->cache_page = (uint8_t)page;
  cx4_fill(c, page, address);
  return true;
}

// Steps the 8-bit pc and handles running off the end of a page. Execution can flow from page 0
// into an unlocked page 1; past the end of page 1, or with page 1 locked, the chip halts.
void cx4_advance_pc(Cx4 *c) {
  c->pc = (uint8_t)(c->pc + 1);
  if (c->pc != 0) return;
  if ((c->cache_page & 1) || c->page_lock[1]) {
    cx4_halt(c);
    return;
  }
  c->cache_page = 1;
  // The next page number comes from p, not from pb + 1. Page 1 is selected first so that a miss
  // refills page 1 and leaves the page just finished in place, and a tag match on either page
  // needs no fill.
  c->pb = c->p & 0x7FFF;
  if (!cx4_cache_select(c)) cx4_halt(c);
}

// Copies byte by byte, paying for the source access and then the destination access. A length of 0
// completes at once. ROM to ROM or RAM to RAM locks the chip before the offending byte is charged
// or moved.
static void cx4_dma(Cx4 *c) {
  for (uint32_t i = 0; i < c->dma_length; i++) {
    uint32_t src = (c->dma_source + i) & 0xFFFFFF;
    uint32_t dst = (c->dma_dest + i) & 0xFFFFFF;
    if ((is_rom(src) && is_rom(dst)) || (is_ram(src) && is_ram(dst))) {
      c->locked = 1;  // stays active: the loop only spends cycles until $7F53
      return;
    }
    cx4_tick(c, cx4_bus_cost(c, src));
    uint8_t v = cx4_bus_read(c, src);
    cx4_tick(c, cx4_bus_cost(c, dst));
    cx4_bus_write(c, dst, v);
  }
  c->dma_active = 0;
}

// One unit of work, with the order of the tests as priority. Fill and DMA must come before the
// halted test, because the register writes that request them do so while the chip is halted.
void cx4_step(Cx4 *c) {
  if (c->locked) {
    cx4_tick(c, 1);
  } else if (c->suspend) {
    // A suspension with a cycle count is paid in one tick and ends; with a count of 0 it goes on a
    // cycle at a time until register 0x35D or a reset clears it.
    if (c->suspend_cycles) {
      cx4_tick(c, c->suspend_cycles);
      c->suspend = 0;
      c->suspend_cycles = 0;
    } else {
      cx4_tick(c, 1);
    }
  } else if (c->fill_pending) {
    if (!cx4_cache_select(c)) c->fill_pending = 0;
  } else if (c->dma_active) {
    cx4_dma(c);
  } else if (c->halted) {
    cx4_tick(c, 1);
  } else if (!cx4_cache_select(c)) {
    cx4_halt(c);
  } else {
    // The word is fetched before pc moves, as advancing may switch or refill the page. It is
    // executed afterwards, so it sees the next pc and can overwrite it, and the last word of a
    // page still runs when advancing halts the chip.
    uint16_t word = c->cache[c->cache_page & 1][c->pc];
    cx4_advance_pc(c);
    cx4_tick(c, 1);
    cx4_execute(c, word);
  }
}

static bool cx4_idle(const Cx4 *c) {
  return c->halted && !c->locked && !c->suspend && !c->fill_pending && !c->dma_active && !c->bus_pending;
}

// Converts the master time since the last call into chip cycles and steps until they are spent.
// The guard makes a nested call, arriving while the loop runs, return without effect.
void cx4_run_to(Cx4 *c, uint64_t master) {
  if (!c || c->guard) return;
  if (!c->clock_anchored) {
    c->clock_anchored = 1;
    c->last_master = master;
    return;
  }
  if (!coproc_clock_advance(&c->last_master, &c->remainder, &c->budget, master, kCx4Rate)) return;
  if (c->budget < 1) return;
  // An idle chip drops its cycles; kept, they would build up and let the next program run ahead of
  // the main CPU.
  if (cx4_idle(c)) {
    c->budget = 0;
    return;
  }
  c->guard = 1;
  // Some steps cost no cycle, such as a fill request whose page is already cached, so the limit
  // allows 4096 steps beyond the budget: 100 cycles permit 4196 steps.
  int64_t allowed = c->budget + 4096;
  int64_t used = 0;
  for (; used < allowed; used++) {
    cx4_step(c);
    // A long step may overshoot: a budget of 10 and a fill of 1024 leave -1014, and no step runs
    // until later time brings it back to 1.
    if (c->budget < 1) break;
  }
  if (used >= allowed) {
    static int tripped;
    if (!tripped++) std::fprintf(stderr, "[cx4] sync guard tripped \xE2\x80\x94 DSP is not converging\n");
    c->budget = 0;
  }
  c->guard = 0;
}

// ---- the main CPU's side

bool cx4_busy(Cx4 *c) { return c && (c->fill_pending || c->dma_active || c->bus_pending); }

uint32_t cx4_irq_pending(Cx4 *c) { return c ? c->irq_line : 0; }

// Bit 7 is pending work, bit 6 running or pending, bit 1 the interrupt flag, bit 0 suspension. A
// halted chip with an active DMA reads 0xC0; halted with just the interrupt flag set it reads
// 0x02.
uint8_t cx4_status(const Cx4 *c) {
  uint8_t low = (uint8_t)((c->i & 1) << 1 | (c->suspend & 1));
  bool pending = c->fill_pending || c->dma_active || c->bus_pending;
  if (c->halted && !pending) return low;
  return (uint8_t)(0x40 | (pending ? 0x80 : 0) | low);
}

// Registers sit where address bits 10 and 11 are both set, $6C00-$6FFF and $7C00-$7FFF. The rest
// of the window is 3 KiB of data RAM, seen at $6000 and again at $7000.
static bool is_data_ram(uint16_t address) { return (address & 0x0C00) != 0x0C00; }

static uint8_t byte_of(uint32_t v, int n) { return (uint8_t)(v >> (8 * n)); }
// Replaces byte n of a 24-bit value: 0x123456 with byte 1 set to 0xAB gives 0x12AB56.
static uint32_t with_byte(uint32_t v, int n, uint8_t b) {
  return ((v & ~(0xFFu << (8 * n))) | (uint32_t)b << (8 * n)) & 0xFFFFFF;
}

static uint8_t window_read(Cx4 *c, uint16_t reg) {
  if (reg >= 0x380 && reg < 0x400) {  // $7F80-$7FFF
    // Sixteen registers of three bytes, low byte first, mirrored every 64 bytes: reg 0x385 gives
    // offset 5, byte 2 of gpr[1].
    unsigned off = reg & 0x3F;
    if (off >= 0x30) return 0;
    return byte_of(c->gpr[off / 3], (int)(off % 3));
  }
  if (reg >= 0x360 && reg < 0x380) return c->vectors[reg - 0x360];
  switch (reg) {
    case 0x340: case 0x341: case 0x342: return byte_of(c->dma_source, reg - 0x340);
    case 0x343: return (uint8_t)c->dma_length;
    case 0x344: return (uint8_t)(c->dma_length >> 8);
    case 0x345: case 0x346: case 0x347: return byte_of(c->dma_dest, reg - 0x345);
    case 0x348: return c->cache_page;
    case 0x349: case 0x34A: case 0x34B: return byte_of(c->rom_base, reg - 0x349);
    case 0x34C: return (uint8_t)((c->page_lock[1] & 1) << 1 | (c->page_lock[0] & 1));
    case 0x34D: return (uint8_t)c->program_page;
    case 0x34E: return (uint8_t)(c->program_page >> 8);
    case 0x34F: return c->start_pc;
    case 0x350: return (uint8_t)((c->rom_wait & 7) << 4 | (c->ram_wait & 7));
    case 0x351: return c->irq_disable;
    case 0x352: return c->rom_select;
    case 0x358: case 0x35A: return 0;
    default:
      if (reg >= 0x353 && reg <= 0x35F) return cx4_status(c);
      return 0;
  }
}

static void window_write(Cx4 *c, uint16_t reg, uint8_t v) {
  if (reg >= 0x380 && reg < 0x400) {
    unsigned off = reg & 0x3F;
    if (off < 0x30) c->gpr[off / 3] = with_byte(c->gpr[off / 3], (int)(off % 3), v);
    return;
  }
  if (reg >= 0x360 && reg < 0x380) {
    c->vectors[reg - 0x360] = v;
    return;
  }
  // Indexed from register 0x355: 0x357 suspends for 64 cycles, while the 0 for 0x355 means no time
  // limit.
  static const uint8_t kSuspend[8] = {0, 32, 64, 96, 128, 160, 192, 224};
  switch (reg) {
    case 0x340: case 0x341: case 0x342: c->dma_source = with_byte(c->dma_source, reg - 0x340, v); break;
    case 0x343: c->dma_length = (uint16_t)((c->dma_length & 0xFF00) | v); break;
    case 0x344: c->dma_length = (uint16_t)((c->dma_length & 0x00FF) | v << 8); break;
    case 0x345: case 0x346: c->dma_dest = with_byte(c->dma_dest, reg - 0x345, v); break;
    case 0x347:
      c->dma_dest = with_byte(c->dma_dest, 2, v);
      // The top destination byte is the trigger, so source, length and the lower destination bytes
      // must be written first. While a program runs, the write just stores the byte.
      if (c->halted) c->dma_active = 1;
      break;
    case 0x348:
      c->cache_page = v & 1;
      if (c->halted) c->fill_pending = 1;
      break;
    case 0x349: case 0x34A: case 0x34B: c->rom_base = with_byte(c->rom_base, reg - 0x349, v); break;
    case 0x34C:
      c->page_lock[0] = v & 1;
      c->page_lock[1] = (v >> 1) & 1;
      break;
    case 0x34D: c->program_page = (uint16_t)((c->program_page & 0x7F00) | v); break;
    case 0x34E: c->program_page = (uint16_t)((c->program_page & 0x00FF) | (v & 0x7F) << 8); break;
    case 0x34F:
      c->start_pc = v;
      // Starts a program at program_page and v. On a running chip start_pc changes but execution
      // carries on where it is.
      if (c->halted) {
        c->pb = c->program_page & 0x7FFF;
        c->pc = v;
        c->halted = 0;
      }
      break;
    case 0x350:
      c->ram_wait = v & 7;
      c->rom_wait = (v >> 4) & 7;
      break;
    case 0x351:
      c->irq_disable = v & 1;
      if (v & 1) c->i = c->irq_line = 0;
      break;
    case 0x352: c->rom_select = v & 1; break;
    case 0x353:
      c->halted = 1;
      c->locked = 0;
      c->dma_active = 0;
      break;
    case 0x355: case 0x356: case 0x357: case 0x358: case 0x359: case 0x35A: case 0x35B: case 0x35C:
      c->suspend = 1;
      c->suspend_cycles = kSuspend[reg - 0x355];
      break;
    case 0x35D: c->suspend = c->suspend_cycles = 0; break;
    // Clears the status flag alone; irq_line stays up until 1 is written to register 0x351 or the
    // chip is reset.
    case 0x35E: c->i = 0; break;
    default: break;
  }
}

uint8_t cx4_read(Cx4 *c, uint16_t address) {
  if (!c || address < 0x6000 || address >= 0x8000) return 0;
  if (is_data_ram(address)) return c->data_ram[address & 0xFFF];
  // The low ten bits pick the register, so $7F53 and $6F53 both reach 0x353.
  return window_read(c, address & 0x3FF);
}

void cx4_write(Cx4 *c, uint16_t address, uint8_t value) {
  if (!c || address < 0x6000 || address >= 0x8000) return;
  if (is_data_ram(address)) c->data_ram[address & 0xFFF] = value;
  else window_write(c, address & 0x3FF, value);
}

uint8_t cx4_read_vector(Cx4 *c, uint16_t address) {
  if (!c) return 0;
  // Maps a vector address onto the vector registers: $FFEA has low bits 0x2A, giving register
  // 0x36A, which is vectors[10].
  return window_read(c, (uint16_t)(0x340 + (address & 0x3F)));
}

// Gives direct access to data RAM and null for the register area, where reads and writes have
// effects or computed values and must go through cx4_read and cx4_write.
uint8_t *cx4_ram_pointer(Cx4 *c, uint32_t address) {
  if (!c || !is_window(address & 0xFFFFFF)) return nullptr;
  uint16_t offset = (uint16_t)address;
  return is_data_ram(offset) ? c->data_ram + (offset & 0xFFF) : nullptr;
}

// ---- save state


static void cx4_pack(Cx4 *c, CoprocPack &k) {
  // The order and widths here are the saved format. A changed field must keep the total at
  // kCx4BlockSize, or cx4_serialize aborts; the skipped gaps are written as zeros from the cleared
  // buffer.
  for (auto &page : c->cache)
    for (uint16_t &w : page) k.le(&w);
  k.bytes(c->data_ram, sizeof c->data_ram);
  k.le(&c->pb);
  uint8_t *flags8[] = {&c->pc, &c->n, &c->z, &c->c, &c->v, &c->i};
  for (uint8_t *f : flags8) k.le(f);
  k.le(&c->a);
  k.le(&c->p);
  k.skip(2);
  k.le(&c->mul);
  uint32_t *regs[] = {&c->mdr, &c->rom_data, &c->ram_data, &c->mar, &c->dpr};
  for (uint32_t *r : regs) k.le(r);
  for (uint32_t &g : c->gpr) k.le(&g);
  k.skip(4);
  uint8_t *state8[] = {&c->locked, &c->halted, &c->irq_disable, &c->rom_select};
  for (uint8_t *f : state8) k.le(f);
  k.bytes(c->vectors, sizeof c->vectors);
  uint8_t *more8[] = {&c->rom_wait, &c->ram_wait, &c->suspend, &c->suspend_cycles, &c->fill_pending,
                      &c->cache_page, &c->page_lock[0], &c->page_lock[1]};
  for (uint8_t *f : more8) k.le(f);
  k.le(&c->page_tag[0]);
  k.le(&c->page_tag[1]);
  k.le(&c->rom_base);
  k.le(&c->program_page);
  k.le(&c->start_pc);
  k.skip(1);
  k.le(&c->dma_active);
  k.skip(3);
  k.le(&c->dma_source);
  k.le(&c->dma_dest);
  k.le(&c->dma_length);
  k.skip(2);
  uint8_t *bus8[] = {&c->bus_pending, &c->bus_read, &c->bus_write, &c->bus_countdown};
  for (uint8_t *f : bus8) k.le(f);
  k.le(&c->bus_address);
  for (uint32_t &e : c->stack) k.le(&e);
  k.le(&c->irq_line);
  k.le(&c->budget);
  k.le(&c->remainder);
}

void cx4_serialize(Cx4 *c, StateStream *s) {
  if (!c) return;
  uint8_t b[kCx4BlockSize];
  std::memset(b, 0, sizeof b);
  // The block is packed on loading too, which checks the layout's size before the stream
  // overwrites the buffer.
  CoprocPack save{b, false};
  cx4_pack(c, save);
  if (save.p != b + sizeof b) std::abort();  // the layout and its size disagree
  state_transfer(s, b, sizeof b);
  if (!s->loading) return;
  CoprocPack load{b, true};
  cx4_pack(c, load);

  const uint32_t m24 = 0xFFFFFF;
  c->pb &= 0x7FFF;
  c->p &= 0x7FFF;
  // One-bit values are used as array indexes and tested as flags, so any other stored bits are
  // dropped before the chip runs.
  for (uint8_t *f : {&c->n, &c->z, &c->c, &c->v, &c->i, &c->locked, &c->halted, &c->irq_disable, &c->rom_select,
                     &c->suspend, &c->fill_pending, &c->cache_page, &c->page_lock[0], &c->page_lock[1],
                     &c->dma_active, &c->bus_pending, &c->bus_read, &c->bus_write, &c->irq_line})
    *f &= 1;
  c->a &= m24;
  c->mul &= 0xFFFFFFFFFFFFull;
  for (uint32_t *r : {&c->mdr, &c->rom_data, &c->ram_data, &c->mar, &c->dpr, &c->page_tag[0], &c->page_tag[1],
                      &c->rom_base, &c->dma_source, &c->dma_dest, &c->bus_address})
    *r &= m24;
  for (uint32_t &g : c->gpr) g &= m24;
  for (uint32_t &e : c->stack) e &= 0x7FFFFF;
  c->program_page &= 0x7FFF;
  c->rom_wait &= 7;
  c->ram_wait &= 7;
  if (c->budget > (int64_t)kCx4Rate || c->budget < -(int64_t)kCx4Rate) c->budget = 0;
  c->remainder %= kCoprocMasterRate;
  // last_master is not in the block, so the next catch-up has to set it afresh.
  c->clock_anchored = 0;
}
