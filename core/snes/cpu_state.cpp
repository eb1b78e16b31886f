#include "core/snes/cpu_state.h"

#include <algorithm>
#include <cstdlib>

#include "core/cart/cart.h"
#include "core/dma/dma.h"
#include "core/snes/io_dispatch.h"
#include "core/snes/snes.h"
#include "core/snes/diag_hooks.h"

CpuState g_cpu;
uint8_t *g_rom;
uint8_t *g_sram;
int32_t g_sram_size;
uint64_t g_cpu_touch;
uint64_t g_apu_touch;

SnesRefresh g_snes_refresh = {0, 0, 0, ~0ull, ~0ull};
uint64_t g_snes_watch_window = kCpuStepMostMaster;
// The CPU stops at three kinds of point: the DRAM refresh (40 master cycles
// at the DMA clock's first tick from kRefreshDot on in every line), each
// visible line's HDMA step with a channel running (its cost worked out at
// the frame's start) and the HDMA set-up at the start of the frame. `due`
// is the next one; its kind and cost are kept here.
enum { kStopRefresh, kStopHdmaLine, kStopHdmaInit };
static uint16_t g_hdma_line_cost[225];
static uint32_t g_hdma_init_cost;
// The line costs hold for this frame: worked out at its start, or (after a
// state load or a clock set by hand) when first needed.
static bool g_hdma_plan_valid;
static void hdma_plan() {
  g_hdma_init_cost = dma_hdma_frame_costs(g_snes->dma, dma_hdma_enabled(g_snes->dma), g_hdma_line_cost);
  g_hdma_plan_valid = true;
}
static uint8_t g_stop_kind;
static uint16_t g_stop_cost;
// Where the CPU stopped for an HDMA line inside the instruction (0: not
// noted, the stop falls at the instruction's end) and the length of the bus
// cycle it stopped before.
static uint64_t g_stop_at;
static uint32_t g_stop_length;
// The first bus cycle at or after the HDMA stop point has been met: `due`
// (and hdma_due) now stand at the start of the cycle after it, the one the
// CPU stops before.
static bool g_stop_passed;
// The frame's HDMA set-up is at `due` with a channel enabled when the point
// was worked out: the CPU stops for it as for a line.
static bool g_stop_init_watched;
// The stop at `due` is the one g_stop_kind names: the HDMA line's is taken
// where the CPU reaches it inside its instruction.
[[gnu::always_inline]] static inline void due_set(uint64_t due) {
  SnesRefresh &r = g_snes_refresh;
  r.due = due;
  g_stop_at = 0;
  g_stop_passed = false;
  // (A step that watches with no stop within its reach finds nothing.)
  r.hdma_due = ~0ull;
  r.hdma_watch = ~0ull - std::min<uint64_t>(~0ull, g_snes_watch_window);
  if ((g_stop_kind == kStopHdmaLine || (g_stop_kind == kStopHdmaInit && g_stop_init_watched)) && due) [[unlikely]] {
    r.hdma_due = due;
    r.hdma_watch = due - std::min(due, g_snes_watch_window);
  }
}

bool snes_stop_reach(uint64_t at, uint32_t length) {
  SnesRefresh &r = g_snes_refresh;
  if (at < r.hdma_due || g_stop_at) return g_stop_at != 0;
  if (!g_stop_passed) {
    // This cycle runs; the CPU stops before the next one.
    g_stop_passed = true;
    const uint64_t held = at + length;
    r.due = r.hdma_due = held;
    r.hdma_watch = held - std::min(held, g_snes_watch_window);
    return false;
  }
  g_stop_at = at;
  g_stop_length = length;
  return true;
}

// The CPU's stop for an HDMA line's `work` when it stops at `at` before a
// bus cycle of `length`: the DMA unit starts on its clock's first tick
// after `at` (dma_clock_wait), and the CPU resumes on the first boundary of
// that cycle, counted from `at`, at or past the work's end and
// kHdmaEndCycles more.
static uint32_t hdma_line_stop(uint64_t at, uint32_t length, uint32_t work) {
  const uint32_t elapsed = dma_clock_wait(at) + work + kHdmaEndCycles;
  return (elapsed + length - 1) / length * length;
}
// The stop for `work` where the CPU stopped inside its instruction, else at
// `now`, its end, before an 8-cycle access.
static uint32_t hdma_stop_here(uint64_t now, uint32_t work) {
  return g_stop_at ? hdma_line_stop(g_stop_at, g_stop_length, work) : hdma_line_stop(now, 8, work);
}
static uint32_t hdma_init_stop_here(uint64_t now) {
  return g_hdma_init_cost ? hdma_stop_here(now, g_hdma_init_cost) : 0;
}

void cpu_state_init(CpuState *cpu, uint8_t *wram) {
  *cpu = CpuState{};
  g_hdma_plan_valid = false;
  cpu->S = 0x01FF;
  cpu->P = 0x34;
  cpu->flag_m = cpu->flag_x = cpu->flag_e = 1;
  cpu->flag_i = 1;
  cpu->wram = wram;
}

static bool is_system_bank(uint8_t bank) { return (bank & 0x40) == 0; }

int32_t snes_wram_offset(uint8_t bank, uint16_t offset) {
  if (bank == 0x7E) return offset;
  if (bank == 0x7F) return 0x10000 + offset;
  if (is_system_bank(bank) && offset < 0x2000) return offset;
  return -1;
}

// Battery RAM is the cartridge's map, so compiled code, DMA and the machine
// bus see the same bytes on every board.
int32_t snes_sram_offset(uint8_t bank, uint16_t offset) { return cart_sram_index(g_snes->cart, bank, offset); }

static bool is_io(uint8_t bank, uint16_t offset) { return is_system_bank(bank) && offset >= 0x2000 && offset < 0x6000; }
static bool is_apu_port(uint16_t offset) { return offset >= 0x2140 && offset < 0x2180; }

// The coprocessor windows are the cartridge's map (cart_coproc_window), so
// compiled code reaches each chip where the machine bus does.
// LoROM boards leave $6000-$7FFF of the system banks unanswered (open bus).
static bool lorom_open_bus(uint8_t type) { return type == kCartLoRom || type == kCartDsp1; }

static int coproc_window(const Cart *cart, uint8_t bank, uint16_t offset) { return cart_coproc_window(cart, bank, offset); }

static uint8_t memory_read8(CpuState *cpu, Cart *cart, uint8_t bank, uint16_t offset) {
  if (coproc_window(cart, bank, offset)) return cart_read_bus(cart, bank, offset, cpu->open_bus);
  int32_t s = snes_sram_offset(bank, offset);
  if (s >= 0) return cart->sram[s];
  if (lorom_open_bus(cart->type) && is_system_bank(bank) && offset >= 0x6000 && offset < 0x8000) return cpu->open_bus;
  return *snes_rom_ptr((uint32_t)bank << 16 | offset);
}

uint8_t snes_bus_read8(CpuState *cpu, uint8_t bank, uint16_t offset) {
  Cart *cart = g_snes->cart;
  cart_note_address(cart, bank, offset);
  uint8_t v;
  if (bank == 0x7E || bank == 0x7F) {
    v = cpu->wram[(uint32_t)(bank & 1) << 16 | offset];
  } else if (is_system_bank(bank) && offset < 0x2000) {
    v = cpu->wram[offset];
  } else if (is_io(bank, offset)) {
    g_cpu_touch += 256;
    if (is_apu_port(offset)) g_apu_touch += 256;
    v = snes_io_read(offset, cpu->open_bus);
  } else if (const uint8_t *p = cart_page_mem(cart, bank, offset)) {
    v = *p;
  } else {
    v = memory_read8(cpu, cart, bank, offset);
  }
  cpu->open_bus = v;
  return v;
}

// The ROM byte after `p`: the image's next byte, wrapping to its start at the
// end, as the mapping's modulo does. Pointers outside the image (coprocessor
// RAM, the off-rails base) take the next address's pointer instead.
static uint8_t rom_next_byte(Cart *cart, const uint8_t *p, uint8_t bank, uint16_t offset) {
  if (cart->rom && p >= cart->rom && p < cart->rom + cart->rom_size)
    return p + 1 < cart->rom + cart->rom_size ? p[1] : cart->rom[0];
  return *snes_rom_ptr((uint32_t)bank << 16 | (uint16_t)(offset + 1));
}

uint16_t snes_bus_read16(CpuState *cpu, uint8_t bank, uint16_t offset) {
  Cart *cart = g_snes->cart;
  cart_note_address(cart, bank, offset);
  uint16_t next = (uint16_t)(offset + 1);
  uint8_t lo, hi;
  if (bank == 0x7E || bank == 0x7F) {
    uint32_t base = (uint32_t)(bank & 1) << 16;
    lo = cpu->wram[base | offset];
    hi = cpu->wram[base | next];
  } else if (is_system_bank(bank) && offset < 0x2000) {
    lo = cpu->wram[offset];
    cpu->open_bus = lo;
    hi = next < 0x2000 ? cpu->wram[next] : snes_bus_read8(cpu, bank, next);
  } else if (is_io(bank, offset)) {
    g_cpu_touch += 256;
    if (is_apu_port(offset)) g_apu_touch += 256;
    uint16_t w = snes_io_read16(offset);
    cpu->open_bus = (uint8_t)(w >> 8);
    return w;
  } else if (const uint8_t *p = (offset & kCartPageMask) != kCartPageMask ? cart_page_mem(cart, bank, offset) : nullptr) {
    lo = p[0];  // both bytes in one page of ROM or battery RAM
    hi = p[1];
  } else if (int window = coproc_window(cart, bank, offset)) {
    lo = cart_read_bus(cart, bank, offset, cpu->open_bus);
    cpu->open_bus = lo;
    if (window == 1 || coproc_window(cart, bank, next) == window) hi = cart_read_bus(cart, bank, next, lo);
    else hi = snes_bus_read8(cpu, bank, next);
  } else if (int32_t s = snes_sram_offset(bank, offset); s >= 0) {
    lo = cart->sram[s];
    cpu->open_bus = lo;
    int32_t s2 = snes_sram_offset(bank, next);
    hi = s2 >= 0 ? cart->sram[s2] : snes_bus_read8(cpu, bank, next);
  } else if (lorom_open_bus(cart->type) && is_system_bank(bank) && offset >= 0x6000 && offset < 0x8000) {
    lo = snes_bus_read8(cpu, bank, offset);
    hi = snes_bus_read8(cpu, bank, next);
  } else {
    const uint8_t *p = snes_rom_ptr((uint32_t)bank << 16 | offset);
    lo = p[0];
    hi = rom_next_byte(cart, p, bank, offset);
  }
  cpu->open_bus = hi;
  return (uint16_t)(lo | hi << 8);
}

// The write logs are diagnostics switched on from the environment: the call
// trace records only with TOLVANE_WLOG naming a file, the address log only
// with TOLVANE_WLOG_ADDR set. Both switches are read once, at the first
// write, together with the address log's own set-up; without either, nothing
// can ever be logged and later writes leave the logs alone.
int g_snes_write_logs = -1;

static void write_logs_first(uint8_t bank, uint16_t offset, uint16_t value, int width) {
  snes_wlog_write(bank, offset, value, width);
  snes_wlog_addr_init();
  const char *trace = std::getenv("TOLVANE_WLOG");
  g_snes_write_logs = (trace && trace[0]) || std::getenv("TOLVANE_WLOG_ADDR") ? 1 : 0;
  snes_wlog_addr_log(bank, offset, value, width, nullptr);
}

void snes_bus_write_logs_reset() { g_snes_write_logs = -1; }

static inline void write_logs(uint8_t bank, uint16_t offset, uint16_t value, int width) {
  if (g_snes_write_logs > 0) {
    snes_wlog_write(bank, offset, value, width);
    snes_wlog_addr_log(bank, offset, value, width, nullptr);
  } else if (g_snes_write_logs < 0) {
    write_logs_first(bank, offset, value, width);
  }
}

static void memory_write8(Cart *cart, uint8_t bank, uint16_t offset, uint8_t value) {
  if (coproc_window(cart, bank, offset)) {
    cart_write(cart, bank, offset, value);
    return;
  }
  int32_t s = snes_sram_offset(bank, offset);
  if (s >= 0) {
    cart->sram[s] = value;
    cart->sram_written = 1;
  }
}

// Everything but a work-RAM store with the write logs off.
static __attribute__((noinline)) void bus_write8_slow(CpuState *cpu, Cart *cart, uint8_t bank, uint16_t offset,
                                                      uint8_t value) {
  write_logs(bank, offset, value, 1);
  int32_t w = snes_wram_offset(bank, offset);
  if (w >= 0) {
    cpu->wram[w] = value;
  } else if (is_io(bank, offset)) {
    g_cpu_touch += 256;
    if (is_apu_port(offset)) g_apu_touch += 256;
    snes_io_write(offset, value);
  } else {
    memory_write8(cart, bank, offset, value);
  }
}

void snes_bus_write8(CpuState *cpu, uint8_t bank, uint16_t offset, uint8_t value) {
  Cart *cart = g_snes->cart;
  cart_note_address(cart, bank, offset);
  cpu->open_bus = value;
  if (g_snes_write_logs == 0) {
    if ((bank & 0xFE) == 0x7E) {
      cpu->wram[(uint32_t)(bank & 1) << 16 | offset] = value;
      return;
    }
    if (is_system_bank(bank) && offset < 0x2000) {
      cpu->wram[offset] = value;
      return;
    }
  }
  bus_write8_slow(cpu, cart, bank, offset, value);
}

void snes_bus_write16(CpuState *cpu, uint8_t bank, uint16_t offset, uint16_t value) {
  Cart *cart = g_snes->cart;
  cart_note_address(cart, bank, offset);
  uint8_t lo = (uint8_t)value, hi = (uint8_t)(value >> 8);
  uint16_t next = (uint16_t)(offset + 1);
  cpu->open_bus = lo;
  write_logs(bank, offset, value, 2);
  int32_t w = snes_wram_offset(bank, offset);
  if (w >= 0) {
    if (snes_wram_offset(bank, next) == w + 1) {
      cpu->wram[w] = lo;
      cpu->wram[w + 1] = hi;
    } else {
      snes_bus_write8(cpu, bank, offset, lo);
      snes_bus_write8(cpu, bank, next, hi);
    }
  } else if (is_io(bank, offset)) {
    g_cpu_touch += 256;
    if (is_apu_port(offset)) g_apu_touch += 256;
    snes_io_write16(offset, value);
  } else if (int window = coproc_window(cart, bank, offset)) {
    cart_write(cart, bank, offset, lo);
    if (window == 1 || coproc_window(cart, bank, next) == window) cart_write(cart, bank, next, hi);
    else snes_bus_write8(cpu, bank, next, hi);
  } else if (int32_t s = snes_sram_offset(bank, offset); s >= 0) {
    cart->sram[s] = lo;
    cart->sram_written = 1;
    int32_t s2 = snes_sram_offset(bank, next);
    if (s2 >= 0) cart->sram[s2] = hi;
    else snes_bus_write8(cpu, bank, next, hi);
  }
  cpu->open_bus = hi;
}

// Cycles since the last stop point as of the reference: a line less the
// wait to the next one.
static uint64_t refresh_accumulated() {
  SnesRefresh &r = g_snes_refresh;
  return r.due ? kMasterPerLine - (r.due - r.reference) : r.accumulator;
}

// Where `after` falls on the beam's lines, counted from where the beam was
// last caught up (its position at chip_clock; the beam may be many lines
// behind, or ahead). Every line but line 240 is kMasterPerLine long, so two
// frames make a fixed period and the line follows from the time directly,
// however far away it is, without walking the lines between.
static inline __attribute__((always_inline)) StopLine stop_line_at(const Snes *snes, uint64_t after) {
  constexpr int64_t kLine = kMasterPerLine, kFrame = kMasterPerFrame;
  constexpr int64_t kShortStart = 240 * kLine;  // line 240's start in its frame
  const bool field = snes->field;
  const uint32_t v = snes->vpos;
  int64_t t = (int64_t)snes->hpos + (int64_t)(after - snes->chip_clock);  // from the beam's line start
  if (v < 240) {
    // Lines 0-239 of the beam's frame, where the stops mostly are: all
    // whole lines.
    if (const int64_t in_frame = t + v * kLine; (uint64_t)in_frame < (uint64_t)kShortStart) {
      const uint32_t at = (uint32_t)in_frame;
      return {at / kMasterPerLine, at % kMasterPerLine, kMasterPerLine, field};
    }
  } else if (v >= kLinesPerFrame) [[unlikely]] {
    // No such line (a state set by hand): line by line.
    uint32_t line = v;
    bool f = field;
    while (t < 0) {
      if (line == 0) line = kLinesPerFrame, f = !f;
      line--;
      t += line == 240 ? snes_line_cycles_in(snes, line, f) : kMasterPerLine;
    }
    uint32_t len;
    while (t >= (int64_t)(len = line == 240 ? snes_line_cycles_in(snes, line, f) : kMasterPerLine)) {
      t -= len;
      if (++line == kLinesPerFrame) line = 0, f = !f;
    }
    return {line, (uint32_t)t, len, f};
  }
  // Line 240's length in either field.
  const uint32_t short_len[2] = {snes_line_cycles_in(snes, 240, false), snes_line_cycles_in(snes, 240, true)};
  // From the start of the beam's frame, then within two frames (the field
  // is the same two frames on or back).
  t += v * kLine - (v > 240 ? kLine - short_len[field] : 0);
  const int64_t pair = 2 * kFrame - 2 * kLine + short_len[0] + short_len[1];
  if (t < 0) t += ((-t + pair - 1) / pair) * pair;
  else if (t >= pair) t = (int64_t)((uint64_t)t % (uint64_t)pair);
  bool f = field;
  if (const int64_t first = kFrame - kLine + short_len[field]; t >= first) t -= first, f = !f;
  if (t < kShortStart) return {(uint32_t)t / kMasterPerLine, (uint32_t)t % kMasterPerLine, kMasterPerLine, f};
  const int64_t next = kShortStart + short_len[f];  // line 241's start
  if (t < next) return {240, (uint32_t)(t - kShortStart), short_len[f], f};
  const uint32_t u = (uint32_t)(t - next);
  return {241 + u / kMasterPerLine, u % kMasterPerLine, kMasterPerLine, f};
}

StopLine snes_stop_line_at(const Snes *snes, uint64_t after) { return stop_line_at(snes, after); }

// The refresh point of the line that starts at master cycle `start`, from
// the line's start: the DMA clock's first tick at or after kRefreshDot.
// (dma_clock_wait counts to the next tick after a time, a whole period on
// a tick itself.)
static inline uint32_t refresh_dot_of(uint64_t start) {
  return kRefreshDot + dma_clock_wait(start + kRefreshDot) % kDmaClockCycles;
}

// The frame's HDMA set-up point in line 0, which starts at master cycle
// `start`: kHdmaInitAfterTick past the DMA clock's first tick at or after
// kHdmaInitDot. The CPU stops for the set-up as for a line's HDMA (the
// first bus cycle at or after the point runs; it stops before the next).
static inline uint32_t hdma_init_dot_of(uint64_t start) {
  return kHdmaInitDot + dma_clock_wait(start + kHdmaInitDot) % kDmaClockCycles + kHdmaInitAfterTick;
}

// The first stop point after `after`.
static uint64_t stop_point_after(uint64_t after) {
  const StopLine at = stop_line_at(g_snes, after);
  const uint32_t line = at.line, len = at.len;
  const uint32_t d = at.dot;
  const uint64_t start = after - d;
  const uint32_t here = refresh_dot_of(start);
  uint64_t wait = d <= here ? here - d : len - d + refresh_dot_of(start + len);
  g_stop_kind = kStopRefresh;
  g_stop_cost = 40;
  if (line == 0 && d <= hdma_init_dot_of(start)) {
    wait = hdma_init_dot_of(start) - d;
    g_stop_kind = kStopHdmaInit;
  } else if (line == kLinesPerFrame - 1 && len - d + hdma_init_dot_of(start + len) < wait) {
    wait = len - d + hdma_init_dot_of(start + len);
    g_stop_kind = kStopHdmaInit;
  } else if (line <= 224 && d > here && d <= kHdmaStopDot && (g_hdma_plan_valid || (hdma_plan(), true)) &&
             g_hdma_line_cost[line]) {
    wait = kHdmaStopDot - d;
    g_stop_kind = kStopHdmaLine;
    g_stop_cost = g_hdma_line_cost[line];
  }
  if (g_stop_kind == kStopHdmaInit) {
    g_stop_cost = 0;  // worked out when reached
    g_stop_init_watched = g_snes && dma_hdma_enabled(g_snes->dma);
  }
  return after + wait;
}

// The next stop point after the reference: from the beam, or, with no
// machine (or where the pair says otherwise), a line after the last one.
static void refresh_set_due(bool from_beam = true) {
  SnesRefresh &r = g_snes_refresh;
  if (r.reference == 0) {
    due_set(0);
    return;
  }
  // (The accumulator may be a few cycles below zero: the gap is then a
  // little over a line; a line or more since the last point gives none.)
  const uint64_t gap = kMasterPerLine - r.accumulator;
  const uint64_t by_pair = gap - 1 < kMasterPerLine + kDmaClockCycles ? r.reference + gap : 0;
  if (g_snes) {
    uint64_t due = stop_point_after(r.reference + 1);
    if (!from_beam && due != by_pair) {
      due = by_pair;
      g_stop_kind = kStopRefresh;
      g_stop_cost = 40;
    }
    due_set(due);
    r.accumulator = refresh_accumulated();
  } else {
    g_stop_kind = kStopRefresh;
    due_set(by_pair);
  }
  if (r.due != 0 && r.due <= r.reference) due_set(0);  // the clock's very end: take the slow path
}

// The CPU stops at every point it has reached: each adds its cycles, which
// may reach the next point in turn. A gap of more than 4096 lines is not
// charged.
void snes_refresh_charge(CpuState *cpu) {
  SnesRefresh &r = g_snes_refresh;
  uint64_t t = cpu->master_clock;
  if (!g_snes) r.accumulator = refresh_accumulated();
  if (r.reference != 0 && t >= r.reference) {
    if (g_snes) {
      if (!r.due) due_set(stop_point_after(r.reference + 1));
      if (t > r.due && t - r.due > 4096ull * kMasterPerLine) {
        due_set(stop_point_after(t + 1));
      } else {
        while (cpu->master_clock >= r.due) {
          uint32_t cost = g_stop_cost;
          if (g_stop_kind == kStopHdmaInit) {
            hdma_plan();
            cost = hdma_init_stop_here(cpu->master_clock);
          } else if (g_stop_kind == kStopHdmaLine) {
            cost = hdma_stop_here(cpu->master_clock, g_stop_cost);
          }
          cpu->master_clock += cost;
          due_set(stop_point_after(r.due + 1));
        }
      }
      r.reference = cpu->master_clock;
      r.accumulator = refresh_accumulated();
      return;
    }
    r.accumulator += t - r.reference;
    uint64_t n = r.accumulator < kMasterPerLine ? 0 : r.accumulator / kMasterPerLine;
    if (n > 4096) {
      r.accumulator = 0;  // a long gap is not charged
    } else if (n > 0) {
      r.accumulator %= kMasterPerLine;
      cpu->master_clock += 40 * n;
    }
  }
  r.reference = cpu->master_clock;
  refresh_set_due();
}

uint64_t snes_hdma_stop_after_due() {
  const uint64_t due = g_snes_refresh.due;
  if (!g_snes || !due || g_stop_kind != kStopRefresh) return ~0ull;
  const StopLine at = stop_line_at(g_snes, due);
  if (at.line > 224 || at.dot >= kHdmaStopDot) return ~0ull;
  if (!g_hdma_plan_valid) hdma_plan();
  return g_hdma_line_cost[at.line] ? due - at.dot + kHdmaStopDot : ~0ull;
}

uint32_t snes_refresh_due_cost() {
  if (g_stop_kind == kStopHdmaLine) return hdma_stop_here(g_snes_refresh.due, g_stop_cost);
  if (g_stop_kind != kStopHdmaInit || !g_snes) return g_stop_cost;
  hdma_plan();
  return hdma_init_stop_here(g_snes_refresh.due);
}

void snes_refresh_sync(CpuState *cpu) {
  g_snes_refresh.accumulator = refresh_accumulated();
  g_snes_refresh.reference = cpu->master_clock;
  refresh_set_due();
}

void snes_refresh_get(uint64_t *accumulator, uint64_t *reference) {
  if (accumulator) *accumulator = refresh_accumulated();
  if (reference) *reference = g_snes_refresh.reference;
}

void snes_refresh_set(uint64_t accumulator, uint64_t reference) {
  // The next point is the beam's where it agrees with the pair, else where
  // the pair puts it (a line after the last one).
  g_hdma_plan_valid = false;
  g_snes_refresh.accumulator = accumulator;
  g_snes_refresh.reference = reference;
  refresh_set_due(false);
}
