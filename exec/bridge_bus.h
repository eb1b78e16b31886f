// The interpreter's bus inlined into the 65816 executor. The reads of the
// instruction's own page (plain ROM or work RAM), the data reads of work RAM
// (its own banks and its low mirror, where the direct page and the stack
// live) and, while the write logs are off, the work-RAM stores are served in
// the opcode bodies; the other common reads (whole pages of plain ROM) are
// decoded once, out of line, without the callbacks' indirection; everything
// else goes to the callbacks (interp_bus_read, interp_bus_write and the word
// hooks). Every path takes the same price, counts, last address and open bus
// as the callbacks give the same access.
#pragma once
#include <cstdint>

#include "coproc/sa1.h"
#include "core/apu/apu_sync.h"
#include "core/cart/cart.h"
#include "core/cpu/cpu.h"
#include "core/cpu/cpu_exec.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes.h"
#include "exec/bridge.h"

// One interpreter step on the bridge's bus: cpu_run_fetched and runOpcode
// over BridgeBus instead of the record's callbacks (same cycles and totals).
// Both are made with counting on, as the run loop sets it around each step:
// BridgeBus prices and counts every access without looking at the flag.
// interp_cpu_run_fetched wants the code page made PB:PC's first
// (interp_code_page_follow, below), as the fetch of its opcode byte did.
// The _watching pair is for a step that may reach the HDMA stop (it starts
// at or past g_snes_refresh.hdma_watch): its accesses, and its idle cycles
// when it reaches the stop point, tell the machine where the CPU stops
// (snes_stop_note). The others leave every test of the stop out.
// `pc24` is PB:PC, the opcode byte's address, which the run loop has at hand.
unsigned interp_cpu_run_fetched(Cpu *c, uint8_t opcode, uint32_t pc24);
inline unsigned interp_cpu_run_fetched(Cpu *c, uint8_t opcode) {
  return interp_cpu_run_fetched(c, opcode, (uint32_t)c->pb << 16 | c->pc);
}
unsigned interp_cpu_step(Cpu *c);
[[gnu::noinline, gnu::cold]] unsigned interp_cpu_run_fetched_watching(Cpu *c, uint8_t opcode);
[[gnu::noinline, gnu::cold]] unsigned interp_cpu_step_watching(Cpu *c);

// Everything interp_bus_read does not decode inline: registers, battery RAM,
// coprocessor windows, partial pages and open bus (address already 24-bit).
uint8_t interp_bus_read_decoded(CpuState *cpu, uint32_t addr);

// A byte read of a volatile address goes through the read cache; true when
// the value differs from the cached one (counted as a change).
[[gnu::always_inline]] inline bool interp_read_cache_update(uint32_t addr, uint8_t value) {
  addr &= 0xFFFFFF;
  InterpReadCacheEntry &e = g_interp_read_cache[(addr ^ (addr >> 8) ^ (addr >> 16)) & 63];
  // (Most volatile reads find the value they left: the polls of a wait.)
  if (e.address == addr && e.value == value && e.valid) [[likely]]
    return false;
  g_interp_bus.volatile_changes++;
  e.address = addr;
  e.value = value;
  e.valid = 1;
  return true;
}

// The ROM behind addr's page when the interpreter may read it as plain
// memory: a whole ROM page (the page table's ROM and memory entries agree),
// outside the system banks' low halves, on a board that does not decompress
// its ROM; null elsewhere. `page` is addr >> kCartPageShift.
[[gnu::always_inline]] inline const uint8_t *interp_plain_rom_page(const Cart *c, uint32_t addr, uint32_t page) {
  const uint8_t *rom = c->page_rom[page];
  if (!rom || rom != c->page_mem[page] || ((addr & 0x8000) == 0 && !((addr >> 16) & 0x40)) || c->type == kCartSdd1)
    return nullptr;
  return rom;
}

// The price and count of `n` accesses (cost / n master cycles each). In a
// step that watches for the HDMA stop (kWatch, and the out-of-line paths,
// which every step shares: the offset is never reached outside a watching
// step) the first access that starts at or past it tells the machine where
// the CPU stops for it (interp_bus_stop_found, given where the accesses
// start past the step's start; in a step that is recorded the offset is 0,
// and every access goes there to be noted). The helpers below interp_bus_read_mapped
// serve only BridgeBusOf, whose steps are made with counting on, so they
// charge every access without looking at the flag.
[[gnu::noinline, gnu::cold]] void interp_bus_stop_found(uint64_t start, uint32_t n, uint32_t cost);
template <bool kWatch = true>
[[gnu::always_inline]] inline void interp_bus_charge(uint32_t n, uint32_t cost) {
  const uint64_t start = g_interp_bus.access_cost;
  if (kWatch && start + cost - cost / n >= g_interp_bus.stop_offset) [[unlikely]]
    interp_bus_stop_found(start, n, cost);
  g_interp_bus.access_count += n;
  g_interp_bus.access_cost = start + cost;
}

// The reads interp_bus_read decodes itself: work RAM in its own banks (8
// master cycles, plain memory), its mirror in the low 8 KiB of the system
// banks (8 master cycles, volatile) and whole pages of plain ROM (6 master
// cycles in the upper banks with FastROM on, else 8; plain memory, and never
// volatile since a board that decompresses its ROM banks has no ROM pages).
// They take the same price, counts and bus effects as the decoded path;
// false leaves the read to it. `addr` is 24-bit.
[[gnu::always_inline]] inline bool interp_bus_read_mapped(CpuState *cpu, uint32_t addr, uint8_t *out) {
  Snes *snes = g_snes;
  Cart *c = snes ? snes->cart : nullptr;
  if (!c) return false;
  uint32_t bank = addr >> 16;
  uint32_t page = addr >> kCartPageShift;
  uint8_t v;
  // ROM first: every opcode and operand fetch of code in ROM comes here.
  if (c->page_rom[page]) {
    const uint8_t *rom = interp_plain_rom_page(c, addr, page);
    if (!rom) return false;
    v = rom[addr & kCartPageMask];
    if (g_interp_bus.counting) interp_bus_charge(1, (bank & 0x80) && g_fastrom ? 6 : 8);
  } else if ((bank & 0xFE) == 0x7E) {
    v = cpu->wram[addr - 0x7E0000];
    if (g_interp_bus.counting) interp_bus_charge(1, 8);
  } else if (!(bank & 0x40) && (addr & 0xFFFF) < 0x2000) {
    v = cpu->wram[addr & 0xFFFF];
    if (g_interp_bus.counting) interp_bus_charge(1, 8);
    g_interp_bus.volatile_reads++;
    g_interp_bus.volatile_byte_reads++;
    interp_read_cache_update(addr, v);
  } else {
    return false;
  }
  c->last_address = addr;
  cpu->open_bus = v;
  *out = v;
  return true;
}


// The work-RAM pages have no entry in the cartridge's page table, so the
// reads below need not look at it first.
// True when `addr` (24-bit) is in the low work-RAM mirror: offsets below
// $2000 of a system bank.
[[gnu::always_inline]] inline bool interp_low_wram(uint32_t addr) { return !(addr & 0x40E000); }
// True when `addr` (24-bit) is in work RAM's own banks, $7E and $7F.
[[gnu::always_inline]] inline bool interp_own_wram(uint32_t addr) { return (addr >> 17) == 0x7E >> 1; }

// A byte read of the low work-RAM mirror: 8 master cycles, volatile.
template <bool kWatch>
[[gnu::always_inline]] inline uint8_t interp_bus_read_low(CpuState *cpu, Cart *c, uint32_t addr) {
  uint8_t v = cpu->wram[addr & 0x1FFF];
  interp_bus_charge<kWatch>(1, 8);
  g_interp_bus.volatile_reads++;
  g_interp_bus.volatile_byte_reads++;
  interp_read_cache_update(addr, v);
  c->last_address = addr;
  cpu->open_bus = v;
  return v;
}

// A byte read of work RAM's own banks: 8 master cycles, plain memory.
template <bool kWatch>
[[gnu::always_inline]] inline uint8_t interp_bus_read_own(CpuState *cpu, Cart *c, uint32_t addr) {
  uint8_t v = cpu->wram[addr - 0x7E0000];
  interp_bus_charge<kWatch>(1, 8);
  c->last_address = addr;
  cpu->open_bus = v;
  return v;
}

// Two byte reads, `lo` then `hi`, in the low work-RAM mirror (offsets below
// $2000 of a system bank): their price, the volatile counts and the read
// cache; the caller leaves the second byte on the bus.
template <bool kWatch = true>
[[gnu::always_inline]] inline void interp_bus_read_low_pair(CpuState *cpu, uint32_t lo, uint32_t hi, uint8_t *l,
                                                            uint8_t *h) {
  *l = cpu->wram[lo & 0x1FFF];
  *h = cpu->wram[hi & 0x1FFF];
  interp_bus_charge<kWatch>(2, 16);
  g_interp_bus.volatile_reads += 2;
  g_interp_bus.volatile_byte_reads += 2;
  interp_read_cache_update(lo, *l);
  interp_read_cache_update(hi, *h);
}

// Two byte reads, `lo` then `hi`, of one page that interp_bus_read_mapped
// serves: both bytes decoded once, with the counts and bus effects of the
// two reads (the second one's address and byte are left on the bus).
[[gnu::always_inline]] inline bool interp_bus_read_pair_mapped(CpuState *cpu, uint32_t lo, uint32_t hi, uint16_t *out) {
  if ((lo ^ hi) >> kCartPageShift) return false;
  Snes *snes = g_snes;
  Cart *c = snes ? snes->cart : nullptr;
  if (!c) return false;
  uint32_t bank = lo >> 16;
  uint32_t page = lo >> kCartPageShift;
  uint8_t l, h;
  if (c->page_rom[page]) {
    const uint8_t *rom = interp_plain_rom_page(c, lo, page);
    if (!rom) return false;
    l = rom[lo & kCartPageMask];
    h = rom[hi & kCartPageMask];
    interp_bus_charge(2, (bank & 0x80) && g_fastrom ? 12 : 16);
  } else if ((bank & 0xFE) == 0x7E) {
    l = cpu->wram[lo - 0x7E0000];
    h = cpu->wram[hi - 0x7E0000];
    interp_bus_charge(2, 16);
  } else if (!(bank & 0x40) && (lo & 0xFFFF) < 0x2000) {
    interp_bus_read_low_pair(cpu, lo, hi, &l, &h);
  } else {
    return false;
  }
  c->last_address = hi;
  cpu->open_bus = h;
  *out = (uint16_t)(l | h << 8);
  return true;
}

// The word hooks take only register pairs: both bytes in $2000-$5FFF of a
// system bank.
inline bool interp_word_fits(uint32_t lo, uint32_t hi) {
  uint8_t bank = (uint8_t)(lo >> 16);
  uint16_t off = (uint16_t)lo;
  return hi == lo + 1 && !(bank & 0x40) && off >= 0x2000 && off + 1 < 0x6000;
}

// Work RAM, as interp_bus_write stores it: no console catch-up, the price
// and count of a byte write, then the machine bus. The register-write trace
// watches offsets $2100-$43FF in every bank, so those of banks $7E/$7F go
// the general way.
inline bool interp_bus_write_wram(CpuState *cpu, uint32_t addr, uint8_t value) {
  uint32_t bank = addr >> 16;
  uint32_t off = addr & 0xFFFF;
  if ((bank & 0xFE) == 0x7E) {
    if (off >= 0x2100 && off <= 0x43FF) return false;
  } else if ((bank & 0x40) || off >= 0x2000) {
    return false;
  }
  interp_bus_charge(1, 8);
  g_interp_bus.bus_writes++;
  snes_bus_write8(cpu, (uint8_t)bank, (uint16_t)off, value);
  return true;
}

// The page of the instruction being executed, when it is one that
// interp_bus_read_mapped serves as plain memory (a whole ROM page or a page
// of work RAM's own banks): its fetches and the reads that fall in it take
// the byte straight from the page, with the same price, counts and bus
// effects. What decides that (the cartridge's page table, built once when
// the cartridge is loaded, its type, the work RAM) stays as it is for a
// whole run, so the page is kept from step to
// step while FastROM and the bus context stay as they were; it is forgotten
// at the start of each run and at any write that leaves work RAM (a
// register write may switch FastROM within the instruction).
//
// An SA-1 board has no cartridge page table: the chip banks its ROM, and
// the main CPU's read of it takes the chip's own table while the chip
// stands at or past the bus's clock (interp_bus_read_decoded, which also
// hands the chip the address). Its ROM page is kept as well, but only while
// that table is the build it was taken from and the chip stands at or past
// both the bus's clock and the CPU's (the run loop sets the one to the
// other before the step's accesses): interp_code_page_follow looks again at
// each step, and an access that reaches the machine bus (which may run the
// chip, and with it the chip's own map writes) forgets the page, as a write
// does. The address the page's reads leave out is one the chip reads only
// in a catch-up, which takes it from the cartridge's last address first.
constexpr uint32_t kInterpNoPage = ~0u;
struct InterpCodePage {
  uint32_t page;  // 24-bit address >> kCartPageShift, or kInterpNoPage
  uint32_t price;  // master cycles of one read there
  const uint8_t *mem;  // the page's first byte
  Cart *cart;
  const CpuState *cpu;  // the bus context it was worked out for
  uint8_t fastrom;  // g_fastrom then
  const Sa1 *sa1;  // an SA-1 board's ROM page: the chip, else null
  uint64_t sa1_build;  // the chip's page-table build then
};
extern InterpCodePage g_interp_code;
// Works out the page of pc24 (or none) for the bus context cpu.
void interp_code_page_set(const CpuState *cpu, uint32_t pc24);
// Whether an SA-1 board's kept ROM page still serves (see above).
[[gnu::always_inline]] inline bool interp_code_page_sa1_holds(const InterpCodePage &p, const CpuState *cpu) {
  const Sa1 *s = p.sa1;
  const uint64_t *clock = p.cart->clock;
  return s->scpu_rom_build == p.sa1_build && sa1_caught_up(s, cpu->master_clock) && sa1_caught_up(s, clock ? *clock : 0);
}
// The code page made pc24's, unless it already is for this context and
// FastROM setting (and, on an SA-1 board, still serves).
// Code in the low work-RAM mirror (a loop copied there to run while a
// coprocessor holds the ROM) never has a page (the mirror is volatile and
// no cartridge maps ROM there): with none already worked out for this
// context, working it out again would find none.
[[gnu::always_inline]] inline void interp_code_page_follow(const CpuState *cpu, uint32_t pc24) {
  const InterpCodePage &p = g_interp_code;
  if ((pc24 >> kCartPageShift) == p.page && g_fastrom == p.fastrom && cpu == p.cpu &&
      (!p.sa1 || interp_code_page_sa1_holds(p, cpu)))
    return;
  if (p.page == kInterpNoPage && g_fastrom == p.fastrom && cpu == p.cpu && interp_low_wram(pc24)) return;
  interp_code_page_set(cpu, pc24);
}
// The data page: the last page of plain ROM that a read outside the code
// page went to out of line (interp_bus_read_outside and the pair read note
// it); later reads there are served inline, with the price worked out at
// each read (FastROM may change at any store). ROM and the page table stay
// as they are for a whole run, so only the start of a run forgets it.
struct InterpDataPage {
  uint32_t page;  // 24-bit address >> kCartPageShift, or kInterpNoPage
  const uint8_t *mem;  // the page's first byte
};
extern InterpDataPage g_interp_data;
// Master cycles of a read of plain ROM at `addr`: 6 in the upper banks with
// FastROM on, else 8.
[[gnu::always_inline]] inline uint32_t interp_rom_price(uint32_t addr) {
  return (addr & 0x800000) && g_fastrom ? 6 : 8;
}

// The bus of the run's interpreter record: the bridge's callbacks (for
// whatever calls through the record) and fresh code and data pages.
void interp_cpu_bus_init(Cpu *c, CpuState *cpu);

// Out of line, for the bus policy below: the byte and pair reads outside
// the code page, work RAM and the data page, and the writes outside work
// RAM (marked cold, which keeps the opcode bodies' inline paths straight).
[[gnu::noinline, gnu::cold]] uint8_t interp_bus_read_outside(CpuState *cpu, uint32_t addr);
[[gnu::noinline, gnu::cold]] uint16_t interp_bus_read_pair_outside(CpuState *cpu, uint32_t lo, uint32_t hi, bool word_hook);
[[gnu::noinline, gnu::cold]] void interp_bus_write_any(CpuState *cpu, uint32_t addr, uint8_t value);

// The APU catch-up for `pending` (non-zero) master cycles once the switch
// and the cartridge are known: the grant alone where the run can wait,
// else the whole catch-up under the emulation lock (exec/bridge_hooks.cpp).
void interp_apu_catch_up_locked(CpuState *cpu, uint64_t pending, bool sa1);
[[gnu::always_inline]] inline void interp_apu_grant_or_catch_up(CpuState *cpu, uint64_t pending, bool sa1) {
  // (A run that can wait needs no lock: it touches no state the audio
  // thread reads.)
  if (snes_apu_interp_defer(pending, cpu->master_clock, sa1)) {
    g_interp_bus.apu_pending = 0;
    return;
  }
  interp_apu_catch_up_locked(cpu, pending, sa1);
}

// The bus policy of the executor (core/cpu/cpu_exec.h); the Cpu's bus
// context is the CpuState. kWatch: the step may reach the HDMA stop, and its
// accesses look for it (the run loop's steps that start within
// kCpuStepMostMaster of it); the other steps' accesses cannot reach it and
// leave the test out.
template <bool kWatch>
struct BridgeBusOf {
  static constexpr bool kFetchPairs = true;

  // The instruction stream: the code page first, then as a data read.
  [[gnu::always_inline]] static uint8_t fetch8(Cpu *c, uint32_t addr) {
    CpuState *cpu = (CpuState *)c->bus;
    addr &= 0xFFFFFF;
    if ((addr >> kCartPageShift) != g_interp_code.page) [[unlikely]]
      return read_off_code(cpu, addr);
    return read_code(cpu, addr);
  }
  // A data read: the low work-RAM mirror first (the direct page and the
  // stack live there, and the code page never does), then the code page.
  [[gnu::always_inline]] static uint8_t read8(Cpu *c, uint32_t addr) {
    CpuState *cpu = (CpuState *)c->bus;
    addr &= 0xFFFFFF;
    if (interp_low_wram(addr)) [[likely]]
      return interp_bus_read_low<kWatch>(cpu, g_snes->cart, addr);
    if ((addr >> kCartPageShift) != g_interp_code.page) return read_off_code(cpu, addr);
    return read_code(cpu, addr);
  }
  [[gnu::always_inline]] static uint8_t read_code(CpuState *cpu, uint32_t addr) {
    uint8_t v = g_interp_code.mem[addr & kCartPageMask];
    interp_bus_charge<kWatch>(1, g_interp_code.price);
    g_interp_code.cart->last_address = addr;
    cpu->open_bus = v;
    return v;
  }
  [[gnu::always_inline]] static uint8_t read_off_code(CpuState *cpu, uint32_t addr) {
    Cart *cart = g_snes->cart;
    if (interp_low_wram(addr)) return interp_bus_read_low<kWatch>(cpu, cart, addr);
    if (interp_own_wram(addr)) return interp_bus_read_own<kWatch>(cpu, cart, addr);
    if ((addr >> kCartPageShift) != g_interp_data.page) return interp_bus_read_outside(cpu, addr);
    uint8_t v = g_interp_data.mem[addr & kCartPageMask];
    interp_bus_charge<kWatch>(1, interp_rom_price(addr));
    cart->last_address = addr;
    cpu->open_bus = v;
    return v;
  }
  // Two byte reads, or with kWordHook a data read that the word hook takes
  // when it fits; both bytes in the code page make two plain reads either way.
  // kLowFirst looks at the low work-RAM mirror before the code page (data
  // reads); the instruction stream looks at the code page first.
  template <bool kWordHook, bool kLowFirst>
  [[gnu::always_inline]] static uint16_t read_pair(Cpu *c, uint32_t lo, uint32_t hi) {
    CpuState *cpu = (CpuState *)c->bus;
    lo &= 0xFFFFFF;
    hi &= 0xFFFFFF;
    // (Both bytes in the low mirror, of whatever banks, make the same two
    // reads as the pair read there.)
    if (kLowFirst && interp_low_wram(lo | hi)) [[likely]] {
      uint8_t l, h;
      interp_bus_read_low_pair<kWatch>(cpu, lo, hi, &l, &h);
      g_snes->cart->last_address = hi;
      cpu->open_bus = h;
      return (uint16_t)(l | h << 8);
    }
    uint32_t page = g_interp_code.page;
    if ((lo >> kCartPageShift) != page || (hi >> kCartPageShift) != page) [[unlikely]] {
      // Work RAM is never a register pair: the word hook has nothing to take.
      uint8_t l, h;
      if (!kLowFirst && interp_low_wram(lo) && !((lo ^ hi) >> kCartPageShift)) {
        interp_bus_read_low_pair<kWatch>(cpu, lo, hi, &l, &h);
      } else if (interp_own_wram(lo) && interp_own_wram(hi)) {
        l = cpu->wram[lo - 0x7E0000];
        h = cpu->wram[hi - 0x7E0000];
        interp_bus_charge<kWatch>(2, 16);
      } else if ((lo >> kCartPageShift) == g_interp_data.page && (hi >> kCartPageShift) == g_interp_data.page) {
        l = g_interp_data.mem[lo & kCartPageMask];
        h = g_interp_data.mem[hi & kCartPageMask];
        interp_bus_charge<kWatch>(2, interp_rom_price(lo) + interp_rom_price(hi));
      } else {
        return interp_bus_read_pair_outside(cpu, lo, hi, kWordHook);
      }
      g_snes->cart->last_address = hi;
      cpu->open_bus = h;
      return (uint16_t)(l | h << 8);
    }
    const uint8_t *mem = g_interp_code.mem;
    uint8_t l = mem[lo & kCartPageMask], h = mem[hi & kCartPageMask];
    interp_bus_charge<kWatch>(2, 2 * g_interp_code.price);
    g_interp_code.cart->last_address = hi;
    cpu->open_bus = h;
    return (uint16_t)(l | h << 8);
  }
  [[gnu::always_inline]] static uint16_t fetch16(Cpu *c, uint32_t lo, uint32_t hi) {
    return read_pair<false, false>(c, lo, hi);
  }
  [[gnu::always_inline]] static uint16_t imm16(Cpu *c, uint32_t lo, uint32_t hi) {
    return read_pair<true, false>(c, lo, hi);
  }
  [[gnu::always_inline]] static uint16_t read16(Cpu *c, uint32_t lo, uint32_t hi) {
    return read_pair<true, true>(c, lo, hi);
  }
  // A work-RAM store with the write logs off is the store itself, its price
  // and count, the last address and the open bus; the rest goes out of line.
  [[gnu::always_inline]] static void write8(Cpu *c, uint32_t addr, uint8_t value) {
    CpuState *cpu = (CpuState *)c->bus;
    addr &= 0xFFFFFF;
    if (g_snes_write_logs == 0) {
      uint8_t *w = nullptr;
      if (interp_low_wram(addr)) {
        w = cpu->wram + (addr & 0x1FFF);
      } else if (interp_own_wram(addr) && ((addr & 0xFFFF) < 0x2100 || (addr & 0xFFFF) > 0x43FF)) {
        w = cpu->wram + (addr - 0x7E0000);  // the register-write trace watches $2100-$43FF of every bank
      }
      if (w) [[likely]] {
        interp_bus_charge<kWatch>(1, 8);
        g_interp_bus.bus_writes++;
        g_snes->cart->last_address = addr;
        cpu->open_bus = value;
        *w = value;
        return;
      }
    }
    interp_bus_write_any(cpu, addr, value);
  }
  [[gnu::always_inline]] static void write16(Cpu *c, uint32_t lo, uint32_t hi, uint16_t value, bool high_first) {
    CpuState *cpu = (CpuState *)c->bus;
    if (!high_first && interp_word_fits(lo & 0xFFFFFF, hi & 0xFFFFFF)) {
      g_interp_code.page = kInterpNoPage;
      interp_bus_write_word(cpu, lo, hi, value, false);
      return;
    }
    if (high_first) {
      interp_bus_write_any(cpu, hi, (uint8_t)(value >> 8));
      interp_bus_write_any(cpu, lo, (uint8_t)value);
    } else {
      interp_bus_write_any(cpu, lo, (uint8_t)value);
      interp_bus_write_any(cpu, hi, (uint8_t)(value >> 8));
    }
  }
};
using BridgeBus = BridgeBusOf<false>;
