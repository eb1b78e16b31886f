// The interpreter's bus callbacks: price each access, count what the spin
// detector and the scheduler watch, and keep the APU in step with the
// interpreted CPU, which runs ahead of it in batches of master cycles.
#include <cstdlib>
#include <cstring>

#include "core/snes/emu_lock.h"
#include "exec/bridge.h"
#include "exec/bridge_bus.h"
#include "exec/bridge_ops.h"
#include "coproc/cx4.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "coproc/superfx.h"
#include "core/apu/apu.h"
#include "core/apu/apu_sync.h"
#include "core/cart/cart.h"
#include "core/cpu/cpu.h"
#include "core/snes/cpu_state.h"
#include "core/snes/io_dispatch.h"
#include "core/snes/snes.h"
#include "diag/wlog.h"
#include "core/snes/snes_frame.h"

InterpBusStats g_interp_bus;

InterpWatchedStep g_interp_watched[kInterpWatched];

void interp_bus_stop_search(uint64_t step_clock, uint64_t start, uint32_t n, uint32_t cost, uint64_t *offset) {
  const uint32_t length = cost / n;
  uint64_t at = start;
  while (at < *offset) at += length;
  // The first access past the HDMA point runs: the stop is before the next
  // one, in this group or the next access charged.
  for (; at < start + cost; at += length) {
    if (snes_stop_reach(step_clock + at, length)) {
      *offset = ~0ull;
      return;
    }
  }
  *offset = at;
}

void interp_bus_stop_idle(uint64_t step_clock, uint64_t offset, uint64_t accesses, uint32_t count, uint32_t cycles) {
  if (offset == ~0ull || cycles <= count || step_clock + accesses + 6ull * (cycles - count) < g_snes_refresh.due)
    return;
  for (uint64_t k = offset <= accesses ? 0 : (offset - accesses + 5) / 6; k < cycles - count; k++)
    if (snes_stop_reach(step_clock + accesses + 6 * k, 6)) return;
}

void interp_bus_stop_found(uint64_t start, uint32_t n, uint32_t cost) {
  if (!g_interp_bus.recording) {
    interp_bus_stop_search(g_interp_bus.step_clock, start, n, cost, &g_interp_bus.stop_offset);
    return;
  }
  InterpWatchedStep &w = g_interp_watched[(g_interp_step_total - 1) % kInterpWatched];
  if (w.groups < kInterpWatchedGroups) w.n[w.groups] = (uint8_t)n, w.cost[w.groups] = (uint16_t)cost;
  if (w.groups <= kInterpWatchedGroups) w.groups++;
  if (start + cost - cost / n >= g_interp_bus.watch_offset)
    interp_bus_stop_search(g_interp_bus.step_clock, start, n, cost, &g_interp_bus.watch_offset);
}
InterpReadCacheEntry g_interp_read_cache[64];

namespace {
constexpr size_t kTargetListCap = 65536;

Cart *cart() { return g_snes ? g_snes->cart : nullptr; }
bool system_bank(uint8_t bank) { return !(bank & 0x40); }
bool apu_port(uint8_t bank, uint16_t off) { return system_bank(bank) && off >= 0x2140 && off <= 0x217F; }

int env_flag(const char *name) { return getenv(name) ? 1 : 0; }
bool apu_port_diag() {
  static int v = -1;
  if (v < 0) v = env_flag("TOLVANE_APU_PORT_DIAG");
  return v;
}
bool regwrite_diag() {
  static int v = -1;
  if (v < 0) v = env_flag("TOLVANE_REGWRITE_DIAG");
  return v;
}
bool no_apu() {
  static int v = -1;
  if (v < 0) v = env_flag("TOLVANE_INTERP_NOAPU");
  return v;
}

void price(uint32_t addr) {
  if (!g_interp_bus.counting) return;
  interp_bus_charge(1, snes_access_cycles(addr & 0xFFFFFF));
}

// A SuperFX board's ROM as the main CPU reads it (banks $40 up but for the
// chip's RAM, and the upper half of the system banks): plain memory while
// the chip is stopped, which only a write of the main CPU changes. (While it
// runs with the ROM bus given to it, the CPU reads a pattern instead.)
bool superfx_rom_steady(const Cart *c, uint8_t bank) {
  const SuperFx *fx = c->superfx;
  if (!fx || (fx->sfr & kSfrGo)) return false;
  return system_bank(bank) || (bank != 0x70 && bank != 0x71);
}

void count_non_memory(uint8_t bank, uint16_t off) {
  if (bank == 0x7E || bank == 0x7F) return;
  bool rom_test;
  if (system_bank(bank)) {
    if (off < 0x2000) return;
    if (off < 0x8000) {
      g_interp_bus.non_memory++;
      return;
    }
    rom_test = true;
  } else {
    rom_test = true;
  }
  if (!rom_test) return;
  Cart *c = cart();
  if (c && c->type == kCartSuperFx && superfx_rom_steady(c, bank)) return;
  if (!c || (c->type == kCartSdd1 && bank >= 0xC0) || !cart_rom_ptr(c, bank, off)) g_interp_bus.non_memory++;
}

// The registers whose flags follow the beam within an instruction:
// $4210-$4212.
bool beam_register(uint8_t bank, uint16_t off) { return system_bank(bank) && off >= 0x4210 && off <= 0x4212; }

// The time of the read just priced, `cost` master cycles long: the step's
// start plus the accesses before it, and the CPU's stop (refresh or HDMA)
// when the instruction passes a stop point before it.
uint64_t access_time(const CpuState *cpu, uint32_t cost) {
  uint64_t at = cpu->master_clock + g_interp_bus.access_cost - cost;
  if (g_snes_refresh.due && at >= g_snes_refresh.due) at += snes_refresh_due_cost();
  return at;
}

void sync_port_locked() {
  if (!g_snes || !g_snes->apu) return;
  emu_lock_enter();
  snes_apu_sync_port();
  emu_lock_leave();
}

uint32_t *g_targets;
size_t g_target_count;
}  // namespace

bool interp_is_volatile(uint32_t addr) {
  uint8_t bank = (uint8_t)(addr >> 16);
  uint16_t off = (uint16_t)addr;
  if (!system_bank(bank)) {
    Cart *c = cart();
    return c && c->type == kCartSdd1;
  }
  return off < 0x2000 || (off >= 0x2134 && off <= 0x217F) || (off >= 0x3000 && off <= 0x32FF) || off == 0x4016 ||
         off == 0x4017 || off == 0x4212;
}

namespace {
// A main-CPU read of an SA-1 board's ROM (no cartridge page table there:
// the chip banks its ROM). The machine bus would catch the chip up to the
// step's clock, with this address as the main CPU's, then decode the byte;
// while the chip already stands at or past that clock the catch-up runs
// nothing and leaves only the address, and the byte is the page table's.
// Otherwise (the chip owes time: its ROM waits within it depend on this
// address) the read takes the machine bus. Same price, counts and bus
// effects as the decoded read of ROM: never volatile, never non-memory.
[[gnu::always_inline]] inline bool sa1_board_rom_read(CpuState *cpu, uint32_t addr, uint8_t *out) {
  Cart *c = cart();
  if (!c || c->type != kCartSa1 || !c->sa1) return false;
  Sa1 *s = c->sa1;
  const uint8_t *p = sa1_scpu_rom_ptr(s, (uint8_t)(addr >> 16), (uint16_t)addr);
  if (!p || !sa1_caught_up(s, c->clock ? *c->clock : 0)) return false;
  // (The table holds ROM alone, whose price is interp_rom_price's.)
  if (g_interp_bus.counting) interp_bus_charge(1, interp_rom_price(addr));
  c->last_address = addr;
  s->scpu_address = addr;
  const uint8_t v = *p;
  cpu->open_bus = v;
  *out = v;
  return true;
}
}  // namespace

// Everything but the common reads of interp_bus_read_mapped: registers,
// battery RAM, coprocessor windows, partial pages and open bus, with the
// price, counts and APU catch-up of a plain byte read.
[[gnu::noinline]] uint8_t interp_bus_read_decoded(CpuState *cpu, uint32_t addr) {
  interp_console_follow(cpu);
  if (uint8_t v; sa1_board_rom_read(cpu, addr, &v)) return v;
  // (The machine bus may run the SA-1: its kept ROM page goes.)
  if (g_interp_code.sa1) g_interp_code.page = kInterpNoPage;
  uint8_t bank = (uint8_t)(addr >> 16);
  uint16_t off = (uint16_t)addr;
  price(addr);
  count_non_memory(bank, off);
  bool vol = interp_is_volatile(addr);
  if (vol) {
    g_interp_bus.volatile_reads++;
    g_interp_bus.volatile_byte_reads++;
  }
  if (apu_port(bank, off)) interp_apu_catch_up(cpu);
  if (g_interp_bus.counting && beam_register(bank, off)) {
    g_snes_access_at = access_time(cpu, snes_access_cycles(addr));
    uint8_t v = snes_bus_read8(cpu, bank, off);
    g_snes_access_at = 0;
    if (vol) interp_read_cache_update(addr, v);
    return v;
  }
  uint8_t v = snes_bus_read8(cpu, bank, off);
  if (vol) interp_read_cache_update(addr, v);
  return v;
}

uint8_t interp_bus_read(void *bus, uint32_t addr) {
  CpuState *cpu = (CpuState *)bus;
  addr &= 0xFFFFFF;
  uint8_t v;
  if (interp_bus_read_mapped(cpu, addr, &v)) return v;
  return interp_bus_read_decoded(cpu, addr);
}

bool interp_bus_read_word(void *bus, uint32_t lo, uint32_t hi, uint16_t *out) {
  CpuState *cpu = (CpuState *)bus;
  lo &= 0xFFFFFF;
  hi &= 0xFFFFFF;
  if (!interp_word_fits(lo, hi)) return false;
  interp_console_follow(cpu);
  if (g_interp_code.sa1) g_interp_code.page = kInterpNoPage;  // as interp_bus_read_decoded
  uint8_t bank = (uint8_t)(lo >> 16);
  uint16_t off = (uint16_t)lo;
  price(lo);
  price(hi);
  g_interp_bus.non_memory++;
  bool vol = interp_is_volatile(lo) || interp_is_volatile(hi);
  if (vol) g_interp_bus.volatile_reads++;
  if (apu_port(bank, off)) interp_apu_catch_up(cpu);
  const bool beam = g_interp_bus.counting && (beam_register(bank, off) || beam_register(bank, (uint16_t)(off + 1)));
  if (beam) g_snes_access_at = access_time(cpu, snes_access_cycles(lo) + snes_access_cycles(hi));
  uint16_t v = snes_bus_read16(cpu, bank, off);
  g_snes_access_at = 0;
  if (apu_port_diag() && off == 0x2140) {
    static int lines;
    static int last = -1;
    if ((int)v != last && lines < 256) {
      lines++;
      last = v;
      fprintf(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", v,
              (unsigned long long)cpu->master_clock, (unsigned long long)g_interp_bus.apu_pending);
    }
  }
  if (vol) {
    interp_read_cache_update(lo, (uint8_t)v);
    interp_read_cache_update(hi, (uint8_t)(v >> 8));
  }
  *out = v;
  return true;
}

void interp_bus_write(void *bus, uint32_t addr, uint8_t value) {
  CpuState *cpu = (CpuState *)bus;
  addr &= 0xFFFFFF;
  uint8_t bank = (uint8_t)(addr >> 16);
  uint16_t off = (uint16_t)addr;
  // Work RAM takes the write without the console; anything else may look at it.
  if ((bank & 0xFE) != 0x7E && !(!(bank & 0x40) && off < 0x2000)) interp_console_follow(cpu);
  bool diag = regwrite_diag() && off >= 0x2100 && off <= 0x43FF;
  if (diag) fprintf(stderr, "[regwrite] -> $%04X = %02X\n", off, value);
  price(addr);
  g_interp_bus.bus_writes++;
  if (apu_port(bank, off)) {
    static uint32_t lines;
    if (apu_port_diag() && lines < 131072) {
      lines++;
      fprintf(stderr, "[apu_port] write $%04X=%02X master=%llu\n", off, value, (unsigned long long)cpu->master_clock);
    }
    interp_apu_catch_up(cpu);
    snes_bus_write8(cpu, bank, off, value);
    sync_port_locked();
  } else {
    snes_bus_write8(cpu, bank, off, value);
  }
  if (diag) fprintf(stderr, "[regwrite]    $%04X done\n", off);
}

bool interp_bus_write_word(void *bus, uint32_t lo, uint32_t hi, uint16_t value, bool high_first) {
  CpuState *cpu = (CpuState *)bus;
  lo &= 0xFFFFFF;
  hi &= 0xFFFFFF;
  if (high_first || !interp_word_fits(lo, hi)) return false;
  interp_console_follow(cpu);
  uint8_t bank = (uint8_t)(lo >> 16);
  uint16_t off = (uint16_t)lo;
  price(lo);
  price(hi);
  g_interp_bus.bus_writes++;
  if (apu_port(bank, off)) {
    static uint32_t lines;
    if (apu_port_diag() && lines < 131072) {
      lines++;
      fprintf(stderr, "[apu_port] writew $%04X=%04X master=%llu\n", off, value, (unsigned long long)cpu->master_clock);
    }
    interp_apu_catch_up(cpu);
    snes_bus_write16(cpu, bank, off, value);
    sync_port_locked();
  } else {
    snes_bus_write16(cpu, bank, off, value);
  }
  return true;
}

InterpCodePage g_interp_code = {kInterpNoPage, 0, nullptr, nullptr, nullptr, 0, nullptr, 0};

void interp_code_page_set(const CpuState *cpu, uint32_t pc24) {
  InterpCodePage &p = g_interp_code;
  p.page = kInterpNoPage;
  p.cpu = cpu;
  p.fastrom = g_fastrom;
  p.sa1 = nullptr;
  Snes *snes = g_snes;
  Cart *c = snes ? snes->cart : nullptr;
  if (!c) return;
  uint32_t bank = pc24 >> 16;
  uint32_t page = pc24 >> kCartPageShift;
  if (c->page_rom[page]) {
    const uint8_t *rom = interp_plain_rom_page(c, pc24, page);
    if (!rom) return;
    p.mem = rom;
    p.price = (bank & 0x80) && g_fastrom ? 6 : 8;
  } else if (c->type == kCartSa1 && c->sa1 && sa1_scpu_rom_ptr(c->sa1, (uint8_t)bank, (uint16_t)(pc24 & ~kCartPageMask))) {
    // (The chip's pages are the cartridge's: 8 KiB each.)
    static_assert(kSa1RomPageShift == kCartPageShift, "the SA-1's ROM pages are code pages");
    p.cart = c;
    p.sa1 = c->sa1;
    p.sa1_build = c->sa1->scpu_rom_build;
    if (!interp_code_page_sa1_holds(p, cpu)) {
      p.sa1 = nullptr;
      return;
    }
    p.mem = sa1_scpu_rom_ptr(c->sa1, (uint8_t)bank, (uint16_t)(pc24 & ~kCartPageMask));
    p.price = interp_rom_price(pc24);
  } else if ((bank & 0xFE) == 0x7E) {
    p.mem = cpu->wram + ((pc24 - 0x7E0000) & ~kCartPageMask);
    p.price = 8;
  } else {
    return;
  }
  p.cart = c;
  p.page = page;
}

InterpDataPage g_interp_data = {kInterpNoPage, nullptr};

void interp_cpu_bus_init(Cpu *c, CpuState *cpu) {
  c->bus = cpu;
  c->read = interp_bus_read;
  c->write = interp_bus_write;
  c->read_word = interp_bus_read_word;
  c->write_word = interp_bus_write_word;
  g_interp_code.page = kInterpNoPage;
  g_interp_data.page = kInterpNoPage;
}

namespace {
// After a read that interp_bus_read_mapped served outside work RAM: its
// page becomes the data page when it is plain ROM.
void data_page_note(uint32_t addr) {
  Cart *c = g_snes->cart;
  uint32_t page = addr >> kCartPageShift;
  if (!c->page_rom[page]) return;
  if (const uint8_t *rom = interp_plain_rom_page(c, addr, page)) {
    g_interp_data.page = page;
    g_interp_data.mem = rom;
  }
}
}  // namespace

uint8_t interp_bus_read_outside(CpuState *cpu, uint32_t addr) {
  uint8_t v;
  if (interp_bus_read_mapped(cpu, addr, &v)) {
    data_page_note(addr);
    return v;
  }
  return interp_bus_read_decoded(cpu, addr);
}

uint16_t interp_bus_read_pair_outside(CpuState *cpu, uint32_t lo, uint32_t hi, bool word_hook) {
  uint16_t v;
  // (Pairs within work RAM never come here: BridgeBus reads them itself.)
  if (word_hook && interp_word_fits(lo, hi)) {
    interp_bus_read_word(cpu, lo, hi, &v);
    return v;
  }
  if (interp_bus_read_pair_mapped(cpu, lo, hi, &v)) {
    data_page_note(lo);
    return v;
  }
  uint8_t l = interp_bus_read_outside(cpu, lo);
  return (uint16_t)(l | interp_bus_read_outside(cpu, hi) << 8);
}

void interp_bus_write_any(CpuState *cpu, uint32_t addr, uint8_t value) {
  addr &= 0xFFFFFF;
  if (interp_bus_write_wram(cpu, addr, value)) return;
  g_interp_code.page = kInterpNoPage;
  interp_bus_write(cpu, addr, value);
}

namespace {
// The opcode bodies, a quarter of the map per unit (exec/bridge_ops_*.cpp).
const InterpRunOp *const g_run_plain[4] = {interp_run_ops_plain_0.data(), interp_run_ops_plain_1.data(),
                                           interp_run_ops_plain_2.data(), interp_run_ops_plain_3.data()};
const InterpRunOp *const g_run_watching[4] = {interp_run_ops_watching_0.data(), interp_run_ops_watching_1.data(),
                                              interp_run_ops_watching_2.data(), interp_run_ops_watching_3.data()};
}  // namespace

unsigned interp_cpu_run_fetched(Cpu *c, uint8_t opcode, uint32_t pc24) {
  return g_run_plain[opcode >> 6][opcode & 63](c, pc24);
}

unsigned interp_cpu_step(Cpu *c) {
  unsigned cycles;
  if (CpuExec<BridgeBus>::step_intake(c, &cycles)) return cycles;
  uint32_t pc24 = (uint32_t)c->pb << 16 | c->pc;
  interp_code_page_follow((const CpuState *)c->bus, pc24);
  uint8_t op = BridgeBus::fetch8(c, pc24);
  return interp_cpu_run_fetched(c, op, pc24);
}

namespace {
using WatchingBus = BridgeBusOf<true>;
// The opcode body on the watching bus.
unsigned run_watched(Cpu *c, uint8_t opcode) {
  return g_run_watching[opcode >> 6][opcode & 63](c, (uint32_t)c->pb << 16 | c->pc);
}

// A watching step's start: how far past it the CPU stops for HDMA (a
// wrapped, unreachable offset when the stop lies behind it). In a step
// that is recorded every access goes to interp_bus_stop_found, which notes
// it in the step's record.
void watch_begin(const CpuState *cpu) {
  g_interp_bus.step_clock = cpu->master_clock;
  const uint64_t offset = g_snes_refresh.hdma_due - cpu->master_clock;
  g_interp_bus.recording = g_interp_step_total <= g_interp_bus.record_until;
  if (!g_interp_bus.recording) {
    g_interp_bus.stop_offset = offset;
    return;
  }
  g_interp_bus.watch_offset = offset;
  g_interp_bus.stop_offset = 0;
  InterpWatchedStep &w = g_interp_watched[(g_interp_step_total - 1) % kInterpWatched];
  w.step = ~0ull;
  w.first_cost = (uint32_t)g_interp_bus.access_cost;
  w.first_count = g_interp_bus.access_count;
  w.groups = 0;
}

// The end of a watching step of `cycles`. One that reached the stop point
// without an access starting past its HDMA stop: the stop falls before one
// of its idle cycles (6 master cycles each, after its accesses) when one
// starts there, else at its end. The offset goes back to never: no access
// outside a watching step looks for the stop.
void watch_end(const CpuState *cpu, uint32_t cycles) {
  const bool recorded = g_interp_bus.recording;
  const uint64_t offset = recorded ? g_interp_bus.watch_offset : g_interp_bus.stop_offset;
  g_interp_bus.stop_offset = ~0ull;
  g_interp_bus.watch_offset = ~0ull;
  g_interp_bus.recording = 0;
  const uint64_t accesses = g_interp_bus.access_cost;
  const uint32_t count = g_interp_bus.access_count;
  if (recorded) {
    InterpWatchedStep &w = g_interp_watched[(g_interp_step_total - 1) % kInterpWatched];
    w.step = g_interp_step_total - 1;
    w.pc24 = g_interp.interp_pc;
    w.cycles = cycles;
    w.master = (uint32_t)(accesses + (cycles > count ? 6ull * (cycles - count) : 0));
  }
  interp_bus_stop_idle(cpu->master_clock, offset, accesses, count, cycles);
}
}  // namespace

unsigned interp_cpu_run_fetched_watching(Cpu *c, uint8_t opcode) {
  const CpuState *cpu = (const CpuState *)c->bus;
  watch_begin(cpu);
  const unsigned cycles = run_watched(c, opcode);
  watch_end(cpu, cycles);
  return cycles;
}

unsigned interp_cpu_step_watching(Cpu *c) {
  const CpuState *cpu = (const CpuState *)c->bus;
  watch_begin(cpu);
  unsigned result;
  if (!CpuExec<WatchingBus>::step_intake(c, &result)) {
    uint32_t pc24 = (uint32_t)c->pb << 16 | c->pc;
    interp_code_page_follow(cpu, pc24);
    uint8_t op = WatchingBus::fetch8(c, pc24);
    result = run_watched(c, op);
  }
  watch_end(cpu, result > 0 ? result : 1);
  return result;
}

bool interp_apu_discarded() { return no_apu(); }

void interp_apu_catch_up(CpuState *cpu) {
  const uint64_t pending = g_interp_bus.apu_pending;
  if (!pending) return;
  if (no_apu()) {
    g_interp_bus.apu_pending = 0;
    return;
  }
  Cart *c = cart();
  interp_apu_grant_or_catch_up(cpu, pending, c && c->type == kCartSa1 && c->sa1);
}

void interp_apu_catch_up_locked(CpuState *cpu, uint64_t pending, bool sa1) {
  emu_lock_enter();
  snes_apu_interp_catch_up(pending, cpu->master_clock, sa1);
  emu_lock_leave();
  g_interp_bus.apu_pending = 0;
}

uint64_t interp_apu_flush_threshold() {
  static bool read;
  static uint64_t value = 1024;
  if (!read) {
    read = true;
    const char *v = getenv("TOLVANE_LLE_APU_FLUSH_THRESH");
    if (v && v[0]) {
      long long n = strtoll(v, nullptr, 0);
      value = n < 0 ? 0 : (uint64_t)n;
    }
  }
  return value;
}

void interp_load_target_file() {
  static bool loaded;
  if (loaded) return;
  loaded = true;
  const char *path = getenv("TOLVANE_LLE_INTERP_TARGET_FILE");
  if (!path || !path[0]) return;
  FILE *f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "[interp_bridge] cannot read target file '%s'; no addresses listed\n", path);
    return;
  }
  size_t cap = 256, n = 0;
  uint32_t *list = (uint32_t *)malloc(cap * sizeof(uint32_t));
  char line[64];
  while (list && fgets(line, sizeof line, f)) {
    size_t len = strlen(line);
    // A line longer than the buffer continues in the next read; skip its rest.
    if (len == sizeof line - 1 && line[len - 1] != '\n') {
      int ch;
      while ((ch = fgetc(f)) != EOF && ch != '\n') {
      }
    }
    char *end;
    unsigned long v = strtoul(line, &end, 16);
    if (end == line || !((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f') ||
                         (line[0] >= 'A' && line[0] <= 'F')))
      continue;
    if (n == cap) {
      // A bounded list: the file is the developer's own, but a runaway file
      // must not exhaust memory.
      if (cap >= kTargetListCap) break;
      uint32_t *grown = (uint32_t *)realloc(list, cap * 2 * sizeof(uint32_t));
      if (!grown) break;
      list = grown;
      cap *= 2;
    }
    list[n++] = (uint32_t)(v & 0xFFFFFF);
  }
  fclose(f);
  if (!list || n == 0) {
    free(list);
    return;
  }
  qsort(list, n, sizeof(uint32_t), interp_cmp_u32);
  g_targets = list;
  g_target_count = n;
}

bool interp_target_listed(uint32_t addr) {
  interp_load_target_file();
  if (!g_targets) return false;
  // 23-bit compare: a bank-$80 mirror matches its counterpart. The list is
  // sorted on 24 bits, so both halves are searched.
  uint32_t keys[2] = {addr & 0x7FFFFF, (addr & 0x7FFFFF) | 0x800000};
  for (uint32_t key : keys) {
    if (bsearch(&key, g_targets, g_target_count, sizeof(uint32_t), interp_cmp_u32)) return true;
  }
  return false;
}

bool interp_peek(CpuState *cpu, uint32_t addr, uint8_t *out) {
  uint8_t bank = (uint8_t)(addr >> 16);
  uint16_t off = (uint16_t)addr;
  if (cpu->wram && (bank == 0x7E || bank == 0x7F || (system_bank(bank) && off < 0x2000))) {
    uint32_t base = bank == 0x7F ? 0x10000 : 0;
    *out = cpu->wram[base + off];
    return true;
  }
  if (bank == 0x7E || bank == 0x7F) return false;
  Cart *c = cart();
  if (!c || (c->type == kCartSdd1 && bank >= 0xC0) || (system_bank(bank) && off < 0x8000)) return false;
  uint8_t *p = cart_rom_ptr(c, bank, off);
  if (!p) return false;
  *out = *p;
  return true;
}
