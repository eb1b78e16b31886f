// SuperFX instruction set: one opcode under the prefix state (ALT1, ALT2, B
// and the SREG/DREG register numbers), plotting through the two pixel caches,
// and the step and catch-up loop that runs them (all in one place, so the
// hot loop is one piece).
//
// Speed: within a catch-up what changes at every step (the owed count, SFR,
// R15 and its written-flag, the pipeline byte, the current PC) lives in a
// working copy (`Clock`) the compiler keeps in registers; the out-of-line
// paths return the cycles they spent rather than touch the record's count,
// and the record is brought up to date before every call that reads it (STOP,
// a buffer's tick, the extensions) and once at the end. With no hook, run
// context or replay on, and both buses given to the chip, the catch-up takes
// a plain loop that never tests for them; in it a line of pixels (LOOP
// branching to itself, PLOT in its delay slot) runs as pairs of steps and a
// loop of word stores (STW, INC, LOOP, INC) as runs of four, both out of
// line (from the record and back, so that the plain loop keeps its working
// copy in registers) and without the general dispatch. Every path gives each
// step the same costs, buffers, caches, ring entry and STOP moment
// (tests/coproc/superfx_run_test.cpp holds a recorded trace of where every
// catch-up slice ends, and compares the lines of pixels and the loops of
// stores slice by slice with the general loop).
//
// Where this model deliberately differs from the chip and its usual reading:
// - LMULT writes R4 before the destination, so LMULT with R4 as destination
//   keeps the high word.
// - A dithered PLOT is transparent by the nibble it plots (chosen by the
//   pixel's position first), as the chip does: COLR $F0 draws colour 15 on
//   the pixels that take the high nibble and leaves the others, COLR $0F the
//   other way round.
#include "coproc/superfx.h"

#include <cstring>

namespace {

// One catch-up's working copy of what changes at every step: the owed count
// and SFR (prefixes and flags), with the two costs the clock select fixes
// (only the main CPU changes CLSR, never while a catch-up runs). The record
// is brought up to date (`sync`) before any call that reads or changes them.
// Free of arrays and handed only to functions that are inlined (the helpers
// taking it are always_inline), so that the compiler keeps its fields in
// registers: one out-of-line call taking it puts the whole copy in memory.
struct Clock {
  int64_t owed;
  uint8_t hit;     // an instruction-cache hit
  uint8_t access;  // a memory access
  uint16_t sfr;
  // R15, written through to the record at every change (other registers'
  // reads see it there), and its written-flag within a step.
  uint16_t r15;
  bool r15_written;
  uint8_t pipeline;
  uint32_t pc;  // current PC
  uint8_t pbr;  // a copy; the record's is written with it
  bool busy;    // a buffer's countdown runs
  // What PLOT writes at a pixel with (x ^ y) & 1 == i, in bits 16 * i up:
  // the colour, and bit 8 set when it is not transparent; bit 31 set (0:
  // not worked out yet). It follows from COLR, POR and SCMR, which only
  // COLOR, CMODE and GETC change within a run.
  uint32_t plot;
};

inline bool buffers_busy(const SuperFx *fx) { return (fx->rom_countdown | fx->ram_countdown) != 0; }

// The colour PLOT writes at (x, y): with dither (not in 8-bit mode) COLR's
// high nibble where (x ^ y) & 1, else its low nibble.
inline uint8_t plot_colour(const SuperFx *fx, uint8_t x, uint8_t y) {
  if ((fx->por & 0x02) && (fx->scmr & 3) != 3) return ((x ^ y) & 1) ? fx->colr >> 4 : fx->colr & 0x0F;
  return fx->colr;
}

// Whether that colour is skipped: tested on the colour chosen for the
// pixel, so a dithered pixel is transparent by its own nibble.
inline bool transparent(const SuperFx *fx, uint8_t colour) {
  if (fx->por & 0x01) return false;
  if ((fx->scmr & 3) == 3) return colour == 0 || ((colour & 0x0F) == 0 && (fx->por & 0x08));
  return (colour & 0x0F) == 0;
}

// The working copy's PLOT colours (`Clock::plot`): plot_colour and
// transparent for the two kinds of pixel.
[[gnu::noinline]] uint32_t plot_word(const SuperFx *fx) {
  const uint8_t colr = fx->colr, por = fx->por;
  const bool wide = (fx->scmr & 3) == 3;
  const bool dither = (por & 0x02) && !wide;
  const uint32_t even = dither ? colr & 0x0F : colr, odd = dither ? colr >> 4 : colr;
  const auto opaque = [&](uint32_t v) -> uint32_t {
    if (por & 0x01) return 1;
    if (wide) return v != 0 && ((v & 0x0F) != 0 || !(por & 0x08));
    return (v & 0x0F) != 0;
  };
  return 1u << 31 | even | opaque(even) << 8 | odd << 16 | opaque(odd) << 24;
}

inline Clock clock_of(const SuperFx *fx) {
  Clock c{fx->owed,
          (uint8_t)(fx->clsr ? 1 : 2),
          (uint8_t)superfx_access_cycles(fx),
          fx->sfr,
          fx->r[15].value,
          false,
          fx->pipeline,
          fx->current_pc,
          fx->pbr,
          buffers_busy(fx),
          0};
  return c;
}

[[gnu::always_inline]] inline void sync(SuperFx *fx, const Clock &c) {
  fx->owed = c.owed;
  fx->sfr = c.sfr;
  fx->pipeline = c.pipeline;
  fx->current_pc = c.pc;
}

// A register store: sets the written-flag (R15's in the working copy).
[[gnu::always_inline]] inline void set_reg(SuperFx *fx, Clock &c, unsigned n, uint16_t v) {
  fx->r[n].value = v;
  if (n == 15) {
    c.r15 = v;
    c.r15_written = true;
  } else {
    fx->r[n].written = 1;
  }
}

[[gnu::always_inline]] inline void tick(SuperFx *fx, Clock &c, uint32_t n) {
  if (c.busy) {
    // A store on its way to RAM with no ROM fetch: its countdown moves, and
    // the byte lands when it runs out (while the main CPU holds RAM it waits).
    if (!fx->rom_countdown) {
      if (!(c.sfr & kSfrGo) || (fx->scmr & kScmrRan)) {
        if (n < fx->ram_countdown) {
          fx->ram_countdown -= n;
        } else {
          fx->ram_countdown = 0;
          c.busy = false;
          // superfx_ram_poke, which the compiler would not always inline here.
          if (fx->ram_size)
            fx->ram[((uint32_t)(fx->rambr + 0x70) << 16 | fx->ram_buffer_address) & fx->ram_mask] = fx->ram_buffer_byte;
        }
      }
      c.owed -= n;
      return;
    }
    fx->sfr = c.sfr;  // a finished ROM fetch clears SFR.R
    superfx_tick_buffers(fx, n);
    c.sfr = fx->sfr;
    c.busy = buffers_busy(fx);
  }
  c.owed -= n;
}

// A charge on an out-of-line path, which returns the sum to its caller.
[[gnu::always_inline]] inline void charge(SuperFx *fx, uint32_t &spent, uint32_t n) {
  if (fx->rom_countdown | fx->ram_countdown) superfx_tick_buffers(fx, n);
  spent += n;
}

[[gnu::always_inline]] inline uint8_t fetch(SuperFx *fx, Clock &c, uint16_t a) {
  const uint32_t off = (uint16_t)(a - fx->cbr);
  if (off < 512 && fx->line_valid[off >> 4]) {
    tick(fx, c, c.hit);
    return fx->cache[off];
  }
  fx->sfr = c.sfr;
  uint32_t v = superfx_fetch_slow(fx, a);
  c.sfr = fx->sfr;
  c.busy = buffers_busy(fx);
  c.owed -= v >> 8;
  return (uint8_t)v;
}

// One operand byte from the instruction stream.
[[gnu::always_inline]] inline uint8_t operand(SuperFx *fx, Clock &c) {
  uint8_t v = c.pipeline;
  fx->r[15].value = ++c.r15;
  c.pipeline = fetch(fx, c, c.r15);
  c.r15_written = false;
  return v;
}

[[gnu::always_inline]] inline void rom_wait(SuperFx *fx, Clock &c) {
  if (fx->rom_countdown) tick(fx, c, fx->rom_countdown);
}

[[gnu::always_inline]] inline void ram_wait(SuperFx *fx, Clock &c) {
  if (fx->ram_countdown) tick(fx, c, fx->ram_countdown);
}

[[gnu::always_inline]] inline uint8_t ram_load(SuperFx *fx, Clock &c, uint16_t address) {
  ram_wait(fx, c);
  return fx->ram_size ? fx->ram[((uint32_t)fx->rambr << 16 | address) & fx->ram_mask] : 0;
}

[[gnu::always_inline]] inline void ram_store(SuperFx *fx, Clock &c, uint16_t address, uint8_t value) {
  ram_wait(fx, c);
  fx->ram_buffer_address = address;
  fx->ram_buffer_byte = value;
  fx->ram_countdown = c.access;
  c.busy = true;
}

// ---- plotting

constexpr int kBpp[4] = {2, 4, 4, 8};

[[gnu::always_inline]] inline uint32_t char_row(const SuperFx *fx, uint8_t x, uint8_t y) {
  static const uint32_t kColumns[3] = {16, 20, 24};
  unsigned height = (unsigned)((fx->scmr >> 5) & 1) << 1 | ((fx->scmr >> 2) & 1);
  uint32_t ch;
  if ((fx->por & 0x10) || height == 3)
    ch = (uint32_t)((y & 0x80) << 2) | (uint32_t)(((x & 0x80) | (y & 0x78)) << 1) | (uint32_t)((x >> 3) & 0xF);
  else
    ch = (uint32_t)(y >> 3) + (uint32_t)(x >> 3) * kColumns[height];
  return 0x700000u + (uint32_t)fx->scbr * 1024 + (uint32_t)(y & 7) * 2 + ch * (uint32_t)kBpp[fx->scmr & 3] * 8;
}

// Bitplane i of eight 8-bit colours (byte k of `slots` is slot k): bit k of
// the result is bit i of slot k.
inline uint8_t plane_byte(uint64_t slots, int i) {
  return (uint8_t)((((slots >> i) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

// A whole row of Bpp bitplanes straight into RAM (planes past the end of
// the RAM's bus range are dropped).
template <int Bpp>
[[gnu::always_inline]] inline void write_row(SuperFx *fx, uint32_t row, uint64_t slots) {
  uint8_t *const ram = fx->ram;
  const uint32_t mask = fx->ram_mask;
  constexpr uint32_t kLast = (Bpp / 2 - 1) * 16 + 1;  // the last plane's offset
  if (row + kLast <= 0x71FFFF) {
#pragma GCC unroll 8
    for (int i = 0; i < Bpp; i++)
      ram[(row + (uint32_t)(i & 1) + (uint32_t)(i >> 1) * 16) & mask] = plane_byte(slots, i);
    return;
  }
  for (int i = 0; i < Bpp; i++) {
    uint32_t address = row + (uint32_t)(i & 1) + (uint32_t)(i >> 1) * 16;
    if (address <= 0x71FFFF) ram[address & mask] = plane_byte(slots, i);
  }
}

// A partial row of Bpp bitplanes merged into RAM under `mask` (each plane
// read, merged and written back), all of it inside the RAM's bus range.
template <int Bpp>
[[gnu::always_inline]] inline void merge_row(SuperFx *fx, uint32_t row, uint8_t mask, uint64_t slots) {
  uint8_t *const ram = fx->ram;
  const uint32_t ram_mask = fx->ram_mask;
#pragma GCC unroll 8
  for (int i = 0; i < Bpp; i++) {
    uint8_t &b = ram[(row + (uint32_t)(i & 1) + (uint32_t)(i >> 1) * 16) & ram_mask];
    b = (uint8_t)((plane_byte(slots, i) & mask) | (b & ~mask));
  }
}

// The general flush: a partial row (read, merge, write) or buffers that
// advance with each access.
[[gnu::noinline]] uint32_t flush_pixels_slow(SuperFx *fx, uint32_t row, uint8_t mask, uint64_t slots) {
  const int bpp = kBpp[fx->scmr & 3];
  const uint32_t cost = superfx_access_cycles(fx);
  uint32_t spent = 0;
  for (int i = 0; i < bpp; i++) {
    uint32_t address = row + (uint32_t)(i & 1) + (uint32_t)(i >> 1) * 16;
    uint8_t byte = plane_byte(slots, i);
    if (mask != 0xFF) {
      charge(fx, spent, cost);
      byte = (uint8_t)((byte & mask) | (superfx_bus_read(fx, address) & ~mask));
    }
    charge(fx, spent, cost);
    if (address >= 0x700000 && address <= 0x71FFFF) superfx_ram_poke(fx, address, byte);
  }
  return spent;
}

// Writes one pixel cache out; returns the cycles it cost. A whole row with
// both buffers idle (nothing here starts one) goes straight to RAM.
[[gnu::noinline]] uint32_t flush_pixels(SuperFx *fx, SuperFxPixelCache *c) {
  const uint8_t mask = c->mask;
  if (!mask) return 0;
  c->mask = 0;
  const uint32_t row = char_row(fx, (uint8_t)((c->key & 0x1F) << 3), (uint8_t)(c->key >> 5));
  uint64_t slots;
  std::memcpy(&slots, c->colour, 8);
  if ((fx->rom_countdown | fx->ram_countdown) || !fx->ram_size) return flush_pixels_slow(fx, row, mask, slots);
  const uint32_t cost = superfx_access_cycles(fx);
  if (mask != 0xFF) {
    // With both buffers idle each plane's read and write cost one access
    // each; a row reaching past the RAM's bus range takes the general path.
    const int bpp = kBpp[fx->scmr & 3];
    if (row + (uint32_t)(bpp / 2 - 1) * 16 + 1 > 0x71FFFF) return flush_pixels_slow(fx, row, mask, slots);
    switch (bpp) {
      case 2: merge_row<2>(fx, row, mask, slots); return cost * 4;
      case 8: merge_row<8>(fx, row, mask, slots); return cost * 16;
      default: merge_row<4>(fx, row, mask, slots); return cost * 8;
    }
  }
  switch (fx->scmr & 3) {
    case 0: write_row<2>(fx, row, slots); return cost * 2;
    case 3: write_row<8>(fx, row, slots); return cost * 8;
    default: write_row<4>(fx, row, slots); return cost * 4;
  }
}

// The primary cache moves into the secondary, whose pixels go out first;
// returns the cycles that cost.
[[gnu::noinline]] uint32_t push_pixels(SuperFx *fx) {
  uint32_t spent = flush_pixels(fx, &fx->pixel[1]);
  fx->pixel[1] = fx->pixel[0];
  fx->pixel[0].mask = 0;
  return spent;
}

// The primary pixel cache into the secondary; an empty secondary (every
// other push in a run of whole rows) needs no write.
[[gnu::always_inline]] inline void push(SuperFx *fx, Clock &c) {
  if (!fx->pixel[1].mask) {
    fx->pixel[1] = fx->pixel[0];
    fx->pixel[0].mask = 0;
    return;
  }
  fx->sfr = c.sfr;
  c.owed -= push_pixels(fx);
  c.sfr = fx->sfr;
  c.busy = buffers_busy(fx);
}

// `Extended`: the chip may be replaying a frame (never in the plain loop).
template <bool Extended>
[[gnu::always_inline]] inline void plot(SuperFx *fx, Clock &c) {
  uint8_t x = (uint8_t)fx->r[1].value, y = (uint8_t)fx->r[2].value;
  if (Extended && fx->replay_running) {
    uint8_t colour = plot_colour(fx, (uint8_t)(x + fx->extra_columns), y);
    if (!transparent(fx, colour)) superfx_replay_plot(fx, colour);
  } else {
    if (!c.plot) c.plot = plot_word(fx);
    const uint32_t pick = c.plot >> (((x ^ y) & 1) * 16);
    if (pick & 0x100) {
      const uint8_t colour = (uint8_t)pick;
      SuperFxPixelCache *p = &fx->pixel[0];
      uint16_t key = (uint16_t)(((y << 5) & 0x1FFF) | ((x >> 3) & 0x1F));
      if (key != p->key) {
        push(fx, c);
        p->key = key;
      }
      unsigned slot = 7 - (x & 7);
      p->colour[slot] = colour;
      p->mask |= (uint8_t)(1u << slot);
      if (p->mask == 0xFF) push(fx, c);
    }
  }
  set_reg(fx, c, 1, (uint16_t)(fx->r[1].value + 1));
}

uint8_t read_pixel(SuperFx *fx, uint8_t x, uint8_t y, uint32_t *spent) {
  uint32_t row = char_row(fx, x, y);
  uint8_t v = 0;
  for (int i = 0; i < kBpp[fx->scmr & 3]; i++) {
    if (spent) charge(fx, *spent, superfx_access_cycles(fx));
    uint8_t b = superfx_bus_read(fx, row + (uint32_t)(i & 1) + (uint32_t)(i >> 1) * 16);
    v |= (uint8_t)(((b >> (7 - (x & 7))) & 1) << i);
  }
  return v;
}

// Returns the cycles spent << 8 | the pixel.
[[gnu::noinline]] uint32_t rpix(SuperFx *fx) {
  if (fx->replay_running) return superfx_replay_rpix(fx);
  uint32_t spent = flush_pixels(fx, &fx->pixel[1]);
  spent += flush_pixels(fx, &fx->pixel[0]);
  uint8_t v = read_pixel(fx, (uint8_t)fx->r[1].value, (uint8_t)fx->r[2].value, &spent);
  return spent << 8 | v;
}

}  // namespace

int superfx_bpp(const SuperFx *fx) { return kBpp[fx->scmr & 3]; }

uint32_t superfx_char_row(const SuperFx *fx, uint8_t x, uint8_t y) { return char_row(fx, x, y); }

void superfx_flush_pixels(SuperFx *fx) {
  fx->owed -= flush_pixels(fx, &fx->pixel[1]);
  fx->owed -= flush_pixels(fx, &fx->pixel[0]);
}

uint8_t superfx_read_pixel(SuperFx *fx, uint8_t x, uint8_t y) { return read_pixel(fx, x, y, nullptr); }

namespace {

[[gnu::always_inline]] inline uint16_t sreg(const SuperFx *fx) { return fx->r[fx->sreg].value; }
[[gnu::always_inline]] inline void to_dreg(SuperFx *fx, Clock &c, uint16_t v) { set_reg(fx, c, fx->dreg, v); }

[[gnu::always_inline]] inline void finish(SuperFx *fx, Clock &c) {
  c.sfr &= (uint16_t)~(kSfrAlt1 | kSfrAlt2 | kSfrB);
  fx->sreg = fx->dreg = 0;
}

[[gnu::always_inline]] inline void set_flag(Clock &c, uint16_t bit, bool on) {
  c.sfr = (uint16_t)((c.sfr & ~bit) | (on ? bit : 0));
}

// S from bit 15 (SFR bit 3), Z when zero.
[[gnu::always_inline]] inline void sz(Clock &c, uint16_t v) {
  static_assert(kSfrS == 0x8000 >> 12, "S sits 12 bits below a value's sign");
  c.sfr = (uint16_t)((c.sfr & ~(kSfrS | kSfrZ)) | (v >> 12 & kSfrS) | (v == 0 ? kSfrZ : 0));
}

[[gnu::always_inline]] inline bool flag(const Clock &c, uint16_t bit) { return (c.sfr & bit) != 0; }

void colour_rule(SuperFx *fx, uint8_t v) {
  if (fx->por & 0x04) fx->colr = (uint8_t)((fx->colr & 0xF0) | (v >> 4));
  else if (fx->por & 0x08) fx->colr = (uint8_t)((fx->colr & 0xF0) | (v & 0x0F));
  else fx->colr = v;
}

[[gnu::always_inline]] inline void store_word(SuperFx *fx, Clock &c, uint16_t a, uint16_t v) {
  fx->ram_address = a;
  ram_store(fx, c, a, (uint8_t)v);
  ram_store(fx, c, a ^ 1, (uint8_t)(v >> 8));
}

[[gnu::always_inline]] inline uint16_t load_word(SuperFx *fx, Clock &c, uint16_t a) {
  fx->ram_address = a;
  uint8_t lo = ram_load(fx, c, a);
  return (uint16_t)(lo | ram_load(fx, c, a ^ 1) << 8);
}

[[gnu::always_inline]] inline bool branch_taken(const Clock &c, uint8_t op) {
  bool s = flag(c, kSfrS), ov = flag(c, kSfrOv);
  switch (op) {
    case 0x05: return true;
    case 0x06: return s == ov;
    case 0x07: return s != ov;
    case 0x08: return !flag(c, kSfrZ);
    case 0x09: return flag(c, kSfrZ);
    case 0x0A: return !s;
    case 0x0B: return s;
    case 0x0C: return !flag(c, kSfrCy);
    case 0x0D: return flag(c, kSfrCy);
    case 0x0E: return !ov;
    default: return ov;
  }
}

// One opcode, dispatched on the whole byte; the prefixes are SFR's bits.
template <bool Extended>
[[gnu::always_inline]] inline void execute(SuperFx *fx, Clock &c, uint8_t op) {
  // The prefix: 1 ALT1, 2 ALT2, 3 both (no flag update touches these bits).
  const auto alt = [&c] { return (c.sfr >> 8) & 3u; };
  const auto reg = [op] { return op & 0xFu; };  // the register or #n field
  switch (op) {
    case 0x00:
      sync(fx, c);
      superfx_stop(fx);
      c.sfr = fx->sfr;
      c.pipeline = fx->pipeline;
      c.pc = fx->current_pc;
      return;
    case 0x01: finish(fx, c); return;
    case 0x02:
      if ((c.r15 & 0xFFF0) != fx->cbr) {
        fx->cbr = c.r15 & 0xFFF0;
        superfx_invalidate_cache(fx);
      }
      finish(fx, c);
      return;
    case 0x03: {  // LSR
      const uint16_t s = sreg(fx);
      uint16_t r = s >> 1;
      set_flag(c, kSfrCy, s & 1);
      set_flag(c, kSfrS, false);
      set_flag(c, kSfrZ, r == 0);
      to_dreg(fx, c, r);
      finish(fx, c);
      return;
    }
    case 0x04: {  // ROL
      const uint16_t s = sreg(fx);
      uint16_t r = (uint16_t)(s << 1 | (flag(c, kSfrCy) ? 1 : 0));
      set_flag(c, kSfrCy, s & 0x8000);
      sz(c, r);
      to_dreg(fx, c, r);
      finish(fx, c);
      return;
    }
    case 0x05 ... 0x0F: {  // branches
      int8_t d = (int8_t)operand(fx, c);
      if (branch_taken(c, op)) set_reg(fx, c, 15, (uint16_t)(c.r15 + d));
      return;
    }
    case 0x10 ... 0x1F: {  // TO / MOVE
      const uint16_t s = sreg(fx);
      if (c.sfr & kSfrB) {
        set_reg(fx, c, reg(), s);
        finish(fx, c);
      } else {
        fx->dreg = (uint8_t)reg();
      }
      return;
    }
    case 0x20 ... 0x2F:  // WITH
      fx->sreg = fx->dreg = (uint8_t)reg();
      c.sfr |= kSfrB;
      return;
    case 0x30 ... 0x3B: {  // STW, STB
      const uint16_t s = sreg(fx);
      uint16_t a = fx->r[reg()].value;
      if (alt() & 1) {
        fx->ram_address = a;
        ram_store(fx, c, a, (uint8_t)s);
      } else {
        store_word(fx, c, a, s);
      }
      finish(fx, c);
      return;
    }
    case 0x3C: {  // LOOP
      uint16_t r = (uint16_t)(fx->r[12].value - 1);
      set_reg(fx, c, 12, r);
      set_flag(c, kSfrS, r & 0x8000);
      set_flag(c, kSfrZ, r == 0);
      if (r) set_reg(fx, c, 15, fx->r[13].value);
      finish(fx, c);
      return;
    }
    case 0x3D: c.sfr = (uint16_t)((c.sfr & ~kSfrB) | kSfrAlt1); return;
    case 0x3E: c.sfr = (uint16_t)((c.sfr & ~kSfrB) | kSfrAlt2); return;
    case 0x3F: c.sfr = (uint16_t)((c.sfr & ~kSfrB) | kSfrAlt1 | kSfrAlt2); return;
    case 0x40 ... 0x4B: {  // LDW, LDB
      uint16_t a = fx->r[reg()].value;
      uint16_t v;
      if (alt() & 1) {
        fx->ram_address = a;
        v = ram_load(fx, c, a);
      } else {
        v = load_word(fx, c, a);
      }
      to_dreg(fx, c, v);
      finish(fx, c);
      return;
    }
    case 0x4C:  // PLOT, RPIX
      if (alt() & 1) {
        fx->sfr = c.sfr;
        uint32_t got = rpix(fx);
        c.sfr = fx->sfr;
        c.busy = buffers_busy(fx);
        c.owed -= got >> 8;
        uint8_t v = (uint8_t)got;
        to_dreg(fx, c, v);
        set_flag(c, kSfrS, false);
        set_flag(c, kSfrZ, v == 0);
      } else {
        plot<Extended>(fx, c);
      }
      finish(fx, c);
      return;
    case 0x4D: {  // SWAP
      const uint16_t s = sreg(fx);
      uint16_t r = (uint16_t)(s >> 8 | s << 8);
      sz(c, r);
      to_dreg(fx, c, r);
      finish(fx, c);
      return;
    }
    case 0x4E: {  // COLOR, CMODE
      const uint16_t s = sreg(fx);
      if (alt() & 1) fx->por = s & 0x1F;
      else colour_rule(fx, (uint8_t)s);
      c.plot = 0;
      finish(fx, c);
      return;
    }
    case 0x4F: {  // NOT
      const uint16_t s = sreg(fx);
      uint16_t r = (uint16_t)~s;
      sz(c, r);
      to_dreg(fx, c, r);
      finish(fx, c);
      return;
    }
    case 0x50 ... 0x5F: {  // ADD, ADC, ADD #n, ADC #n
      const uint16_t s = sreg(fx);
      uint32_t v = (alt() & 2) ? reg() : fx->r[reg()].value;
      uint32_t r = s + v + ((alt() & 1) && flag(c, kSfrCy) ? 1 : 0);
      set_flag(c, kSfrOv, (~(v ^ s) & (v ^ r)) & 0x8000);
      set_flag(c, kSfrCy, r >= 0x10000);
      sz(c, (uint16_t)r);
      to_dreg(fx, c, (uint16_t)r);
      finish(fx, c);
      return;
    }
    case 0x60 ... 0x6F: {  // SUB, SBC, SUB #n, CMP
      const uint16_t s = sreg(fx);
      int32_t v = alt() == 2 ? (int32_t)reg() : (int32_t)fx->r[reg()].value;
      int32_t r = (int32_t)s - v - (alt() == 1 && !flag(c, kSfrCy) ? 1 : 0);
      set_flag(c, kSfrOv, ((s ^ r) & (v ^ s)) & 0x8000);
      set_flag(c, kSfrCy, r >= 0);
      sz(c, (uint16_t)r);
      if (alt() != 3) to_dreg(fx, c, (uint16_t)r);
      finish(fx, c);
      return;
    }
    case 0x70: {  // MERGE
      uint16_t r = (uint16_t)((fx->r[7].value & 0xFF00) | fx->r[8].value >> 8);
      set_flag(c, kSfrOv, r & 0xC0C0);
      set_flag(c, kSfrS, r & 0x8080);
      set_flag(c, kSfrCy, r & 0xE0E0);
      set_flag(c, kSfrZ, r & 0xF0F0);
      to_dreg(fx, c, r);
      finish(fx, c);
      return;
    }
    case 0x71 ... 0x7F: {  // AND, BIC
      const uint16_t s = sreg(fx);
      uint16_t v = (alt() & 2) ? (uint16_t)reg() : fx->r[reg()].value;
      uint16_t r = (alt() & 1) ? (uint16_t)(s & ~v) : (uint16_t)(s & v);
      sz(c, r);
      to_dreg(fx, c, r);
      finish(fx, c);
      return;
    }
    case 0x80 ... 0x8F: {  // MULT, UMULT
      const uint16_t s = sreg(fx);
      uint16_t v = (alt() & 2) ? (uint16_t)reg() : fx->r[reg()].value;
      uint16_t r = (alt() & 1) ? (uint16_t)((uint8_t)s * (uint8_t)v)
                             : (uint16_t)((int8_t)(uint8_t)s * (int8_t)(uint8_t)v);
      if (!(fx->cfgr & 0x20)) tick(fx, c, c.hit);
      sz(c, r);
      to_dreg(fx, c, r);
      finish(fx, c);
      return;
    }
    case 0x90: {  // SBK
      const uint16_t s = sreg(fx);
      store_word(fx, c, fx->ram_address, s);
      finish(fx, c);
      return;
    }
    case 0x91 ... 0x94:  // LINK
      set_reg(fx, c, 11, (uint16_t)(c.r15 + reg()));
      finish(fx, c);
      return;
    case 0x95: {  // SEX
      const uint16_t s = sreg(fx);
      uint16_t r = (uint16_t)(int16_t)(int8_t)(uint8_t)s;
      sz(c, r);
      to_dreg(fx, c, r);
      finish(fx, c);
      return;
    }
    case 0x96: {  // ASR, DIV2
      const uint16_t s = sreg(fx);
      uint16_t r = (uint16_t)((int16_t)s >> 1);
      if ((alt() & 1) && s == 0xFFFF) r = 0;
      set_flag(c, kSfrCy, s & 1);
      sz(c, r);
      to_dreg(fx, c, r);
      finish(fx, c);
      return;
    }
    case 0x97: {  // ROR
      const uint16_t s = sreg(fx);
      uint16_t r = (uint16_t)((flag(c, kSfrCy) ? 0x8000 : 0) | s >> 1);
      set_flag(c, kSfrCy, s & 1);
      sz(c, r);
      to_dreg(fx, c, r);
      finish(fx, c);
      return;
    }
    case 0x98 ... 0x9D: {  // JMP, LJMP
      const uint16_t s = sreg(fx);
      if (alt() & 1) {
        fx->pbr = c.pbr = fx->r[reg()].value & 0x7F;
        set_reg(fx, c, 15, s);
        fx->cbr = s & 0xFFF0;
        superfx_invalidate_cache(fx);
      } else {
        set_reg(fx, c, 15, fx->r[reg()].value);
      }
      finish(fx, c);
      return;
    }
    case 0x9E: {  // LOB
      const uint16_t s = sreg(fx);
      uint16_t r = s & 0xFF;
      set_flag(c, kSfrS, r & 0x80);
      set_flag(c, kSfrZ, r == 0);
      to_dreg(fx, c, r);
      finish(fx, c);
      return;
    }
    case 0x9F: {  // FMULT, LMULT
      const uint16_t s = sreg(fx);
      int32_t p = (int32_t)(int16_t)s * (int32_t)(int16_t)fx->r[6].value;
      uint32_t cycles = (fx->cfgr & 0x20) ? 3 : 7;
      tick(fx, c, c.hit * cycles);
      if (alt() & 1) set_reg(fx, c, 4, (uint16_t)p);
      uint16_t hi = (uint16_t)((uint32_t)p >> 16);
      to_dreg(fx, c, hi);
      set_flag(c, kSfrS, (uint32_t)p & 0x80000000u);
      set_flag(c, kSfrZ, hi == 0);
      set_flag(c, kSfrCy, p & 0x8000);
      finish(fx, c);
      return;
    }
    case 0xA0 ... 0xAF: {  // IBT, LMS, SMS
      uint8_t imm = operand(fx, c);
      uint16_t a = (uint16_t)(imm << 1);
      if (alt() == 0) set_reg(fx, c, reg(), (uint16_t)(int16_t)(int8_t)imm);
      else if (alt() == 2) store_word(fx, c, a, fx->r[reg()].value);
      else set_reg(fx, c, reg(), load_word(fx, c, a));
      finish(fx, c);
      return;
    }
    case 0xB0 ... 0xBF:  // FROM / MOVES
      if (c.sfr & kSfrB) {
        uint16_t v = fx->r[reg()].value;
        set_reg(fx, c, fx->dreg, v);
        set_flag(c, kSfrOv, v & 0x80);
        sz(c, v);
        finish(fx, c);
      } else {
        fx->sreg = (uint8_t)reg();
      }
      return;
    case 0xC0: {  // HIB
      const uint16_t s = sreg(fx);
      uint16_t r = s >> 8;
      set_flag(c, kSfrS, r & 0x80);
      set_flag(c, kSfrZ, r == 0);
      to_dreg(fx, c, r);
      finish(fx, c);
      return;
    }
    case 0xC1 ... 0xCF: {  // OR, XOR
      const uint16_t s = sreg(fx);
      uint16_t v = (alt() & 2) ? (uint16_t)reg() : fx->r[reg()].value;
      uint16_t r = (alt() & 1) ? (uint16_t)(s ^ v) : (uint16_t)(s | v);
      sz(c, r);
      to_dreg(fx, c, r);
      finish(fx, c);
      return;
    }
    case 0xD0 ... 0xDE: {  // INC
      uint16_t r = (uint16_t)(fx->r[reg()].value + 1);
      set_reg(fx, c, reg(), r);
      sz(c, r);
      finish(fx, c);
      return;
    }
    case 0xDF: {  // GETC, RAMB, ROMB
      const uint16_t s = sreg(fx);
      if (alt() == 2) {
        ram_wait(fx, c);
        fx->rambr = s & 1;
      } else if (alt() == 3) {
        rom_wait(fx, c);
        fx->rombr = s & 0x7F;
      } else {
        rom_wait(fx, c);
        colour_rule(fx, fx->rom_byte);
        c.plot = 0;
      }
      finish(fx, c);
      return;
    }
    case 0xE0 ... 0xEE: {  // DEC
      uint16_t r = (uint16_t)(fx->r[reg()].value - 1);
      set_reg(fx, c, reg(), r);
      sz(c, r);
      finish(fx, c);
      return;
    }
    case 0xEF: {  // GETB, GETBH, GETBL, GETBS
      const uint16_t s = sreg(fx);
      rom_wait(fx, c);
      uint8_t b = fx->rom_byte;
      uint16_t r;
      switch (alt()) {
        case 0: r = b; break;
        case 1: r = (uint16_t)(b << 8 | (s & 0xFF)); break;
        case 2: r = (uint16_t)((s & 0xFF00) | b); break;
        default: r = (uint16_t)(int16_t)(int8_t)b; break;
      }
      to_dreg(fx, c, r);
      finish(fx, c);
      return;
    }
    case 0xF0 ... 0xFF: {  // IWT, LM, SM
      uint8_t lo = operand(fx, c);
      uint8_t hi = operand(fx, c);
      uint16_t imm = (uint16_t)(lo | hi << 8);
      if (alt() == 0) set_reg(fx, c, reg(), imm);
      else if (alt() == 2) store_word(fx, c, imm, fx->r[reg()].value);
      else set_reg(fx, c, reg(), load_word(fx, c, imm));
      finish(fx, c);
      return;
    }
  }
}

// ---- waiting for the buses

// Whether SCMR gives the chip both ROM and RAM; only the main CPU changes it,
// never during a catch-up, and a catch-up without both takes the general
// loop.
inline bool buses_given(const SuperFx *fx) {
  return (fx->scmr & (kScmrRon | kScmrRan)) == (kScmrRon | kScmrRan);
}

// Whether an access in `bank` needs a bus the main CPU holds.
inline bool bank_withheld(const SuperFx *fx, uint32_t bank) {
  if (bank < 0x60) return !(fx->scmr & kScmrRon);
  return (bank == 0x70 || bank == 0x71) && !(fx->scmr & kScmrRan);
}

// Whether the opcode fetch at PBR:a needs a withheld bus: a cache hit needs
// none; a line fill or a fetch outside the cache reads the program bank (and
// one outside the cache from bank $60 up first waits for a pending store).
inline bool fetch_withheld(const SuperFx *fx, uint16_t a) {
  const uint16_t off = (uint16_t)(a - fx->cbr);
  if (off < 512 && fx->line_valid[off >> 4]) return false;
  if (bank_withheld(fx, fx->pbr)) return true;
  return off >= 512 && fx->pbr >= 0x60 && fx->ram_countdown && !(fx->scmr & kScmrRan);
}

// Whether a PLOT at (R1, R2) writes a cached row out to RAM.
bool plot_writes_out(const SuperFx *fx) {
  const uint8_t x = (uint8_t)fx->r[1].value, y = (uint8_t)fx->r[2].value;
  if (transparent(fx, plot_colour(fx, x, y)) || !fx->pixel[1].mask) return false;
  const uint16_t key = (uint16_t)(((y << 5) & 0x1FFF) | ((x >> 3) & 0x1F));
  if (key != fx->pixel[0].key) return true;
  return (fx->pixel[0].mask | 1u << (7 - (x & 7))) == 0xFF;
}

// Whether the next step needs ROM or RAM while SCMR gives it to the main
// CPU: the fetch into the pipeline and the operand bytes, the opcode's own
// loads and stores, a plot that writes a row out, RPIX, and the waits for a
// pending ROM fetch or RAM store. Such a step waits, whole, until the bus is
// given back.
[[gnu::noinline]] bool step_waits(const SuperFx *fx, uint8_t op, uint16_t r15, uint16_t sfr) {
  const unsigned alt = (sfr >> 8) & 3u;
  const int operands = (op >= 0x05 && op <= 0x0F) || (op >= 0xA0 && op <= 0xAF) ? 1 : op >= 0xF0 ? 2 : 0;
  for (int i = 0; i <= operands; i++)
    if (fetch_withheld(fx, (uint16_t)(r15 + i))) return true;
  bool ram = false, rom = false;
  if ((op >= 0x30 && op <= 0x3B) || (op >= 0x40 && op <= 0x4B) || op == 0x90) ram = true;
  else if ((op >= 0xA0 && op <= 0xAF) || op >= 0xF0) ram = alt != 0;
  else if (op == 0x4C) ram = (alt & 1) || plot_writes_out(fx);
  else if (op == 0xDF && alt == 2) ram = fx->ram_countdown != 0;
  else if (op == 0xDF || op == 0xEF) rom = fx->rom_countdown != 0;
  return (ram && !(fx->scmr & kScmrRan)) || (rom && !(fx->scmr & kScmrRon));
}

// ---- the step and the catch-up

// The ring of recent steps: the step about to run, where and in what state.
// The spans that keep R15 and SFR in locals hand them over themselves.
[[gnu::always_inline]] inline void note_step_at(SuperFx *fx, uint64_t &steps, uint16_t r15, uint16_t sfr, uint8_t pbr,
                                                uint8_t opcode) {
  SuperFxStepRecord &ring = fx->step_ring[steps & 0xFF];
  ring.step = steps++;
  ring.r15 = r15;
  ring.sfr = sfr;
  ring.pbr = pbr;
  ring.opcode = opcode;
}
[[gnu::always_inline]] inline void note_step(SuperFx *fx, const Clock &c, uint64_t &steps, uint8_t opcode) {
  note_step_at(fx, steps, c.r15, c.sfr, c.pbr, opcode);
}

// One step. `Extended`: the native hooks are looked up (and the record's
// counts brought up to date around them) and a step that needs a bus SCMR
// withholds waits; the plain loop runs without.
template <bool Extended>
[[gnu::always_inline]] inline void step(SuperFx *fx, Clock &c, uint64_t &steps) {
  if (!(c.sfr & kSfrGo)) {
    tick(fx, c, 6);
    return;
  }
  if (Extended && fx->hook_count && c.pc != kSuperFxNoPc) {
    sync(fx, c);
    fx->steps = steps;
    bool replaced = superfx_run_hook(fx);
    c = clock_of(fx);
    steps = fx->steps;
    if (replaced) return;
  }
  if (Extended && !buses_given(fx) && step_waits(fx, c.pipeline, c.r15, c.sfr)) {
    // The chip waits for the main CPU to give the bus back (a write of
    // SCMR, which catches the chip up first): the time owed passes idle.
    c.owed = 0;
    return;
  }
  note_step(fx, c, steps, c.pipeline);
  uint8_t opcode = c.pipeline;
  // The plain loop takes the current PC from the last ring entry at its end.
  if (Extended) c.pc = (uint32_t)c.pbr << 16 | c.r15;
  c.pipeline = fetch(fx, c, c.r15);
  // The record's flag is only ever set from outside a run (the main CPU's
  // write): the plain loop clears it once, after its last step.
  if (Extended) fx->r[15].written = 0;
  c.r15_written = false;
  execute<Extended>(fx, c, opcode);
  if (fx->r[14].written) {
    c.sfr |= kSfrR;
    fx->rom_countdown = c.access;
    c.busy = true;
    fx->r[14].written = 0;
  }
  if (!c.r15_written) fx->r[15].value = ++c.r15;
}

// Whether the instruction cache holds `byte` at a (a hit, so a fetch there
// costs the hit and reads it).
inline bool cached_as(const SuperFx *fx, uint16_t a, uint8_t byte) {
  const uint32_t off = (uint16_t)(a - fx->cbr);
  return off < 512 && fx->line_valid[off >> 4] && fx->cache[off] == byte;
}

// The span's push of the primary pixel cache: the cycles it cost. With both
// buffers idle it reads neither SFR nor the owed count, which the span keeps
// in locals.
[[gnu::always_inline]] inline uint32_t span_push(SuperFx *fx) {
  if (fx->pixel[1].mask) return push_pixels(fx);
  fx->pixel[1] = fx->pixel[0];
  fx->pixel[0].mask = 0;
  return 0;
}

// The pairs of a span (see plot_span) with `plot` its PLOT colours: out of
// line, from the record (brought up to date by the caller, the step count
// too) and back into it, so that the general loop keeps its working copy in
// registers. What the steps change (the owed count, SFR, R1, R12, R15, the
// primary pixel cache's key and mask) is kept in locals and written back at
// the end; a push, which reads the cache, gets its key and mask first.
//
// With both colours opaque, the seven pairs that follow a row's first pixel
// (x & 7 == 1, the cache holding that pixel alone) fill the rest of the row
// and end with its push: when R12 and
// the owed cycles let all fourteen steps run (no step before that push costs
// more than its hit), they run at once, their ring entries as one by one and
// the row's colours in one store.
[[gnu::noinline]] void span_pairs(SuperFx *fx, uint32_t plot) {
  Clock c = clock_of(fx);
  uint64_t steps = fx->steps;
  const uint16_t a = (uint16_t)(c.r15 - 1);
  const uint32_t even = plot & 0xFFFF, odd = plot >> 16;  // by (x ^ y) & 1
  const bool opaque = (even & odd & 0x100) != 0;
  const uint8_t y = (uint8_t)fx->r[2].value;
  const uint16_t row_key = (uint16_t)((y << 5) & 0x1FFF);
  SuperFxPixelCache *const p = &fx->pixel[0];
  uint16_t key = p->key;
  uint8_t mask = p->mask;
  const uint16_t count = fx->r[12].value;
  uint16_t x = fx->r[1].value, r = count, sfr = c.sfr, r15 = c.r15;
  int64_t owed = c.owed;
  const uint32_t hit = c.hit;
  const auto note = [&](uint8_t opcode) { note_step_at(fx, steps, r15, sfr, c.pbr, opcode); };
  const auto loop_step = [&] {
    note(0x3C);
    owed -= hit;
    r--;
    sfr = (uint16_t)((sfr & ~(kSfrS | kSfrZ | kSfrAlt1 | kSfrAlt2 | kSfrB)) | (r >> 12 & kSfrS));
    r15 = a;
  };
  bool mid = false;  // ended after a LOOP, its PLOT next
  while (owed >= 6 && r != 1) {
    if (opaque && (x & 7) == 1 && mask == 0x80 && key == (uint16_t)(row_key | ((uint8_t)x >> 3)) &&
        (uint16_t)(r - 1) >= 7 && owed - 13 * (int64_t)hit >= 6) {
      // Pixels x to x + 6 in slots 6 to 0: colour[0] is slot 0.
      uint64_t row = 0;
      for (unsigned k = 0; k < 7; k++) {
        loop_step();
        note(0x4C);
        owed -= hit;
        r15 = (uint16_t)(a + 1);
        const uint32_t pick = (((x + k) ^ y) & 1) ? odd : even;
        row |= (uint64_t)(uint8_t)pick << (8 * (6 - k));
      }
      std::memcpy(p->colour, &row, 7);
      x = (uint16_t)(x + 7);
      p->mask = 0xFF;
      owed -= span_push(fx);
      mask = 0;
      continue;
    }
    // LOOP, fetching the PLOT after it.
    loop_step();
    if (owed < 6) {
      mid = true;
      break;
    }
    // PLOT, fetching the LOOP before it (no prefix is left to make it RPIX).
    note(0x4C);
    owed -= hit;
    const uint32_t pick = ((x ^ y) & 1) ? odd : even;
    if (pick & 0x100) {
      const uint16_t at = (uint16_t)(row_key | ((uint8_t)x >> 3));
      if (at != key) {
        p->mask = mask;
        owed -= span_push(fx);
        mask = 0;
        p->key = key = at;
      }
      const unsigned slot = 7 - (x & 7);
      p->colour[slot] = (uint8_t)pick;
      mask |= (uint8_t)(1u << slot);
      if (mask == 0xFF) {
        p->mask = mask;
        owed -= span_push(fx);
        mask = 0;
      }
    }
    x++;
    r15 = (uint16_t)(a + 1);
  }
  p->mask = mask;
  c.owed = owed;
  c.sfr = sfr;
  fx->r[12].value = r;
  fx->r[12].written = 1;
  fx->sreg = fx->dreg = 0;
  if ((uint16_t)(count - r) != (mid ? 1 : 0)) {  // a PLOT ran
    fx->r[1].value = x;
    fx->r[1].written = 1;
  }
  c.pipeline = mid ? 0x4C : 0x3C;
  fx->r[15].value = c.r15 = r15;
  sync(fx, c);
  fx->steps = steps;
}

// A span of pixels: LOOP at A with R13 = A (so it branches back to itself)
// and PLOT at A + 1 in its delay slot, both cached, as a loop drawing a line
// of pixels runs them. With both buffers idle (nothing here starts one) and
// R14 not written, each pair of steps costs two cache hits and the plot, so
// the pairs run out of line, without the general step's dispatch, until R12
// would reach 0 (that LOOP falls through: the general step takes it) or the
// owed cycles run out, each step leaving its ring entry, cycles, registers
// and flags as the general one does. Returns whether it ran any step.
[[gnu::always_inline]] inline bool plot_span(SuperFx *fx, Clock &c, uint64_t &steps) {
  const uint16_t a = (uint16_t)(c.r15 - 1);
  if (c.busy || fx->r[13].value != a || fx->r[14].written || fx->r[12].value == 1 || !cached_as(fx, a, 0x3C) ||
      !cached_as(fx, c.r15, 0x4C))
    return false;
  if (!c.plot) c.plot = plot_word(fx);
  sync(fx, c);
  fx->steps = steps;
  span_pairs(fx, c.plot);
  const uint32_t plot = c.plot;
  c = clock_of(fx);
  c.plot = plot;
  steps = fx->steps;
  return true;
}

// A loop of word stores, as a buffer is cleared or filled: STW (Rm) at
// T = R13, INC Rm, LOOP, INC Rm in its delay slot, all four cached (m is 0
// to 11: neither R12, R13, R14 nor R15). Entered at its LOOP (the delay
// slot fetched) with no prefix or FROM/TO left over, no ROM fetch pending
// and R14 not written (nothing here starts one), the steps run here without
// the general step's dispatch and cache look-ups, each with its ring entry,
// fetch tick, registers, flags and stores as there, until a LOOP would fall
// through (the general step takes it) or the owed cycles run out. Out of
// line, from the record (brought up to date by the caller, the step count
// too) and back into it, so that the general loop keeps its working copy in
// registers. Returns whether it ran any step.
[[gnu::noinline]] bool store_loop(SuperFx *fx) {
  Clock c = clock_of(fx);
  uint64_t steps = fx->steps;
  const uint64_t first = steps;
  const uint16_t top = fx->r[13].value;    // the STW
  const uint16_t a = (uint16_t)(top + 2);  // the LOOP
  const uint16_t off = (uint16_t)(top - fx->cbr);
  if (off > 508 || !fx->line_valid[off >> 4] || !fx->line_valid[(off + 3) >> 4]) return false;
  const unsigned m = fx->cache[off] - 0x30u;
  const uint8_t stw = (uint8_t)(0x30 + m), inc = (uint8_t)(0xD0 + m);
  if (m > 11 || fx->cache[off + 1] != inc || fx->cache[off + 2] != 0x3C || fx->cache[off + 3] != inc ||
      fx->rom_countdown || fx->r[14].written || (c.sfr & (kSfrAlt1 | kSfrAlt2 | kSfrB)) || fx->sreg || fx->dreg)
    return false;
  // What the steps change, in locals and written back at the end: the owed
  // count, SFR, R12, Rm, the RAM buffer (a tick with no ROM fetch pending,
  // GO set and the RAM given counts its store down and lands it) and the
  // SBK address. R0 is the word stored, unless it is Rm.
  int64_t owed = c.owed;
  uint16_t sfr = c.sfr, r12 = fx->r[12].value, rm = fx->r[m].value, sbk = fx->ram_address;
  const uint16_t r0 = fx->r[0].value;
  uint32_t rc = fx->ram_countdown;
  uint16_t ba = fx->ram_buffer_address;
  uint8_t bb = fx->ram_buffer_byte;
  uint8_t *const ram = fx->ram_size ? fx->ram : nullptr;
  const uint32_t ram_mask = fx->ram_mask, bank = (uint32_t)(fx->rambr + 0x70) << 16;
  const uint32_t hit = c.hit, access = c.access;
  uint16_t r15 = c.r15;
  bool looped = false, incremented = false, stored = false;
  const auto tick_here = [&](uint32_t n) {
    if (rc) {
      if (n < rc) {
        rc -= n;
      } else {
        rc = 0;
        if (ram) ram[(bank | ba) & ram_mask] = bb;
      }
    }
    owed -= n;
  };
  const auto store = [&](uint16_t address, uint8_t v) {
    if (rc) tick_here(rc);
    ba = address;
    bb = v;
    rc = access;
  };
  const auto note = [&](uint8_t opcode) { note_step_at(fx, steps, r15, sfr, c.pbr, opcode); };
  const auto increment = [&] {
    rm++;
    incremented = true;
    sfr = (uint16_t)((sfr & ~(kSfrS | kSfrZ | kSfrAlt1 | kSfrAlt2 | kSfrB)) | (rm >> 12 & kSfrS) | (rm ? 0 : kSfrZ));
  };
  for (;;) {
    // LOOP, fetching the INC in its delay slot.
    const uint16_t r = (uint16_t)(r12 - 1);
    if (owed < 6 || !r) break;
    note(0x3C);
    tick_here(hit);
    c.pipeline = inc;
    r12 = r;
    looped = true;
    sfr = (uint16_t)((sfr & ~(kSfrS | kSfrZ | kSfrAlt1 | kSfrAlt2 | kSfrB)) | (r >> 12 & kSfrS));
    r15 = top;
    // INC, fetching the STW at R13.
    if (owed < 6) break;
    note(inc);
    tick_here(hit);
    c.pipeline = stw;
    increment();
    r15 = (uint16_t)(top + 1);
    // STW, fetching the INC after it.
    if (owed < 6) break;
    note(stw);
    tick_here(hit);
    c.pipeline = inc;
    {
      const uint16_t v = m ? r0 : rm;
      sbk = rm;
      stored = true;
      store(rm, (uint8_t)v);
      store(rm ^ 1, (uint8_t)(v >> 8));
    }
    r15 = a;
    // INC, fetching the LOOP.
    if (owed < 6) break;
    note(inc);
    tick_here(hit);
    c.pipeline = 0x3C;
    increment();
    r15 = (uint16_t)(a + 1);
  }
  c.owed = owed;
  c.sfr = sfr;
  c.r15 = r15;
  if (looped) {
    fx->r[12].value = r12;
    fx->r[12].written = 1;
  }
  if (incremented) {
    fx->r[m].value = rm;
    fx->r[m].written = 1;
  }
  if (stored) fx->ram_address = sbk;
  fx->ram_countdown = rc;
  fx->ram_buffer_address = ba;
  fx->ram_buffer_byte = bb;
  fx->r[15].value = c.r15;
  sync(fx, c);
  fx->steps = steps;
  return steps != first;
}

// The store loop from the general loop: the record brought up to date
// around it (the PLOT colours, which it leaves alone, kept).
[[gnu::always_inline]] inline bool run_store_loop(SuperFx *fx, Clock &c, uint64_t &steps) {
  sync(fx, c);
  fx->steps = steps;
  if (!store_loop(fx)) return false;
  const uint32_t plot = c.plot;
  c = clock_of(fx);
  c.plot = plot;
  steps = fx->steps;
  return true;
}

// `Counted`: the steps are counted against the step limit. Every step costs
// at least a cycle, so a run owing fewer cycles than the limit ends before
// the limit could end it, and need not count.
template <bool Extended, bool Counted>
void run_steps(SuperFx *fx) {
  Clock c = clock_of(fx);
  const uint64_t first = fx->steps;
  uint64_t steps = first;
  uint32_t n = 0;
  while (c.owed >= 6 && (!Counted || n < kSuperFxStepLimit)) {
    if (!(c.sfr & kSfrGo)) {
      // Idle: every step is a 6-cycle tick, paid here at once.
      uint64_t k = (uint64_t)c.owed / 6;
      if (Counted && k > kSuperFxStepLimit - n) k = kSuperFxStepLimit - n;
      tick(fx, c, (uint32_t)(k * 6));
      if (Counted) n += (uint32_t)k;
      continue;
    }
    if (!Extended && !Counted && c.pipeline == 0x3C) {
      if (plot_span(fx, c, steps)) continue;
      if (fx->r[13].value == (uint16_t)(c.r15 - 3) && run_store_loop(fx, c, steps)) continue;
    }
    step<Extended>(fx, c, steps);
    if (Counted) n++;
    if (Extended && fx->mode) {
      sync(fx, c);
      fx->steps = steps;
      superfx_ext_after_step(fx);
      c = clock_of(fx);
      steps = fx->steps;
    }
  }
  if (!Extended && steps != first) {
    fx->r[15].written = 0;
    // Nothing but STOP (which sets its own) ends a run's GO.
    const SuperFxStepRecord &last = fx->step_ring[(steps - 1) & 0xFF];
    if (c.sfr & kSfrGo) c.pc = (uint32_t)last.pbr << 16 | last.r15;
  }
  sync(fx, c);
  fx->steps = steps;
}

}  // namespace

void superfx_step(SuperFx *fx) {
  Clock c = clock_of(fx);
  uint64_t steps = fx->steps;
  step<true>(fx, c, steps);
  sync(fx, c);
  fx->steps = steps;
}

void superfx_run_to(SuperFx *fx, uint64_t master) {
  if (!fx) return;
  if (!fx->clock_anchored) {
    fx->clock_anchored = 1;
    fx->last_master = master;
    return;
  }
  uint64_t previous = fx->last_master;
  // No time since the last catch-up and too little owed for a step or an
  // idle tick: nothing would move.
  if (master == previous && fx->owed < 6) return;
  fx->last_master = master;
  if (master < previous) {
    fx->owed = 0;
    return;
  }
  fx->owed += (int64_t)(master - previous);
  if (!(fx->sfr & kSfrGo)) {
    // Idle (as the main CPU holds the chip's buses between its GOs): the
    // 6-cycle ticks of either loop at once, without their working copy.
    if (fx->owed >= 6) {
      const uint64_t k = (uint64_t)fx->owed / 6;
      superfx_tick(fx, (uint32_t)((k < kSuperFxStepLimit ? k : kSuperFxStepLimit) * 6));
    }
    return;
  }
  // Nothing outside the chip runs during a plain catch-up, so neither hooks
  // nor a mode nor a replay can appear in it, nor can SCMR take a bus away.
  if (fx->hook_count || fx->mode || fx->replay_running || !buses_given(fx)) run_steps<true, true>(fx);
  else if (fx->owed < (int64_t)kSuperFxStepLimit) run_steps<false, false>(fx);
  else run_steps<false, true>(fx);
}
