// SuperFX instruction set: one opcode under the prefix state (ALT1, ALT2, B
// and the SREG/DREG register numbers), plotting through the two pixel caches,
// and the step and catch-up loop that runs them (all in one place, so the
// hot loop is one piece).
//
// Where this model deliberately differs from the chip and its usual reading:
// - LMULT writes R4 before the destination, so LMULT with R4 as destination
//   keeps the high word.
#include "coproc/superfx.h"

#include <cstring>

// ---- plotting

int superfx_bpp(const SuperFx *fx) {
  static const int kBpp[4] = {2, 4, 4, 8};
  return kBpp[fx->scmr & 3];
}

uint32_t superfx_char_row(const SuperFx *fx, uint8_t x, uint8_t y) {
  static const uint32_t kColumns[3] = {16, 20, 24};
  unsigned height = (unsigned)((fx->scmr >> 5) & 1) << 1 | ((fx->scmr >> 2) & 1);
  uint32_t ch;
  if ((fx->por & 0x10) || height == 3)
    ch = (uint32_t)((y & 0x80) << 2) | (uint32_t)(((x & 0x80) | (y & 0x78)) << 1) | (uint32_t)((x >> 3) & 0xF);
  else
    ch = (uint32_t)(y >> 3) + (uint32_t)(x >> 3) * kColumns[height];
  return 0x700000u + (uint32_t)fx->scbr * 1024 + (uint32_t)(y & 7) * 2 + ch * (uint32_t)superfx_bpp(fx) * 8;
}

static void flush_pixels(SuperFx *fx, SuperFxPixelCache *c) {
  if (!c->mask) return;
  uint8_t x = (uint8_t)((c->key & 0x1F) << 3);
  uint8_t y = (uint8_t)(c->key >> 5);
  uint32_t row = superfx_char_row(fx, x, y);
  int bpp = superfx_bpp(fx);
  uint32_t cost = superfx_access_cycles(fx);
  uint64_t slots;  // byte k: the colour in slot k
  std::memcpy(&slots, c->colour, 8);
  for (int i = 0; i < bpp; i++) {
    uint32_t address = row + (uint32_t)(i & 1) + (uint32_t)(i >> 1) * 16;
    // Gathers bit i of every slot: slot k's bit lands on bit k.
    uint8_t byte = (uint8_t)((((slots >> i) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
    if (c->mask != 0xFF) {
      superfx_tick(fx, cost);
      byte = (uint8_t)((byte & c->mask) | (superfx_bus_read(fx, address) & ~c->mask));
    }
    superfx_tick(fx, cost);
    if (address >= 0x700000 && address <= 0x71FFFF) superfx_ram_poke(fx, address, byte);
  }
  c->mask = 0;
}

static bool transparent(const SuperFx *fx) {
  if (fx->por & 0x01) return false;
  if ((fx->scmr & 3) == 3) return fx->colr == 0 || ((fx->colr & 0x0F) == 0 && (fx->por & 0x08));
  return (fx->colr & 0x0F) == 0;
}

static uint8_t plot_colour(const SuperFx *fx, uint8_t x, uint8_t y) {
  if ((fx->por & 0x02) && (fx->scmr & 3) != 3) return ((x ^ y) & 1) ? fx->colr >> 4 : fx->colr & 0x0F;
  return fx->colr;
}

[[gnu::always_inline]] static inline void plot(SuperFx *fx) {
  uint8_t x = (uint8_t)fx->r[1].value, y = (uint8_t)fx->r[2].value;
  if (!transparent(fx)) {
    if (fx->replay_running) {
      superfx_replay_plot(fx, plot_colour(fx, (uint8_t)(x + fx->extra_columns), y));
    } else {
      uint8_t colour = plot_colour(fx, x, y);
      SuperFxPixelCache *p = &fx->pixel[0], *s = &fx->pixel[1];
      uint16_t key = (uint16_t)(((y << 5) & 0x1FFF) | ((x >> 3) & 0x1F));
      if (key != p->key) {
        flush_pixels(fx, s);
        *s = *p;
        p->mask = 0;
        p->key = key;
      }
      unsigned slot = 7 - (x & 7);
      p->colour[slot] = colour;
      p->mask |= (uint8_t)(1u << slot);
      if (p->mask == 0xFF) {
        flush_pixels(fx, s);
        *s = *p;
        p->mask = 0;
      }
    }
  }
  superfx_set_reg(fx, 1, (uint16_t)(fx->r[1].value + 1));
}

void superfx_flush_pixels(SuperFx *fx) {
  flush_pixels(fx, &fx->pixel[1]);
  flush_pixels(fx, &fx->pixel[0]);
}

static uint8_t read_pixel(SuperFx *fx, uint8_t x, uint8_t y, bool timed) {
  uint32_t row = superfx_char_row(fx, x, y);
  uint8_t v = 0;
  for (int i = 0; i < superfx_bpp(fx); i++) {
    if (timed) superfx_tick(fx, superfx_access_cycles(fx));
    uint8_t b = superfx_bus_read(fx, row + (uint32_t)(i & 1) + (uint32_t)(i >> 1) * 16);
    v |= (uint8_t)(((b >> (7 - (x & 7))) & 1) << i);
  }
  return v;
}

uint8_t superfx_read_pixel(SuperFx *fx, uint8_t x, uint8_t y) { return read_pixel(fx, x, y, false); }

uint8_t superfx_rpix(SuperFx *fx) {
  if (fx->replay_running) return superfx_replay_rpix(fx);
  superfx_flush_pixels(fx);
  return read_pixel(fx, (uint8_t)fx->r[1].value, (uint8_t)fx->r[2].value, true);
}

void superfx_plot(SuperFx *fx) { plot(fx); }

namespace {

inline uint16_t sreg(const SuperFx *fx) { return fx->r[fx->sreg].value; }
inline void to_dreg(SuperFx *fx, uint16_t v) { superfx_set_reg(fx, fx->dreg, v); }

inline void finish(SuperFx *fx) {
  fx->sfr &= (uint16_t)~(kSfrAlt1 | kSfrAlt2 | kSfrB);
  fx->sreg = fx->dreg = 0;
}

inline void set_flag(SuperFx *fx, uint16_t bit, bool on) {
  if (on) fx->sfr |= bit;
  else fx->sfr &= (uint16_t)~bit;
}

inline void sz(SuperFx *fx, uint16_t v) {
  set_flag(fx, kSfrS, v & 0x8000);
  set_flag(fx, kSfrZ, v == 0);
}

inline bool flag(const SuperFx *fx, uint16_t bit) { return (fx->sfr & bit) != 0; }

void colour_rule(SuperFx *fx, uint8_t v) {
  if (fx->por & 0x04) fx->colr = (uint8_t)((fx->colr & 0xF0) | (v >> 4));
  else if (fx->por & 0x08) fx->colr = (uint8_t)((fx->colr & 0xF0) | (v & 0x0F));
  else fx->colr = v;
}

void store_word(SuperFx *fx, uint16_t a, uint16_t v) {
  fx->ram_address = a;
  superfx_ram_store(fx, a, (uint8_t)v);
  superfx_ram_store(fx, a ^ 1, (uint8_t)(v >> 8));
}

uint16_t load_word(SuperFx *fx, uint16_t a) {
  fx->ram_address = a;
  uint8_t lo = superfx_ram_load(fx, a);
  return (uint16_t)(lo | superfx_ram_load(fx, a ^ 1) << 8);
}

bool branch_taken(const SuperFx *fx, uint8_t op) {
  bool s = flag(fx, kSfrS), ov = flag(fx, kSfrOv);
  switch (op) {
    case 0x05: return true;
    case 0x06: return s == ov;
    case 0x07: return s != ov;
    case 0x08: return !flag(fx, kSfrZ);
    case 0x09: return flag(fx, kSfrZ);
    case 0x0A: return !s;
    case 0x0B: return s;
    case 0x0C: return !flag(fx, kSfrCy);
    case 0x0D: return flag(fx, kSfrCy);
    case 0x0E: return !ov;
    default: return ov;
  }
}

}  // namespace

[[gnu::always_inline]] static inline void execute(SuperFx *fx, uint8_t op) {
  const unsigned alt = (fx->sfr >> 8) & 3;  // 1 ALT1, 2 ALT2, 3 both
  const unsigned n = op & 0xF;
  const uint16_t s = sreg(fx);
  switch (op >> 4) {
    case 0x0:
      switch (op) {
        case 0x00: superfx_stop(fx); return;
        case 0x01: finish(fx); return;
        case 0x02:
          if ((fx->r[15].value & 0xFFF0) != fx->cbr) {
            fx->cbr = fx->r[15].value & 0xFFF0;
            superfx_invalidate_cache(fx);
          }
          finish(fx);
          return;
        case 0x03: {
          uint16_t r = s >> 1;
          set_flag(fx, kSfrCy, s & 1);
          set_flag(fx, kSfrS, false);
          set_flag(fx, kSfrZ, r == 0);
          to_dreg(fx, r);
          finish(fx);
          return;
        }
        case 0x04: {
          uint16_t r = (uint16_t)(s << 1 | (flag(fx, kSfrCy) ? 1 : 0));
          set_flag(fx, kSfrCy, s & 0x8000);
          sz(fx, r);
          to_dreg(fx, r);
          finish(fx);
          return;
        }
        default: {
          int8_t d = (int8_t)superfx_operand(fx);
          if (branch_taken(fx, op)) superfx_set_reg(fx, 15, (uint16_t)(fx->r[15].value + d));
          return;
        }
      }
    case 0x1:  // TO / MOVE
      if (fx->sfr & kSfrB) {
        superfx_set_reg(fx, (int)n, s);
        finish(fx);
      } else {
        fx->dreg = (uint8_t)n;
      }
      return;
    case 0x2:  // WITH
      fx->sreg = fx->dreg = (uint8_t)n;
      fx->sfr |= kSfrB;
      return;
    case 0x3:
      if (n < 12) {
        uint16_t a = fx->r[n].value;
        if (alt & 1) {
          fx->ram_address = a;
          superfx_ram_store(fx, a, (uint8_t)s);
        } else {
          store_word(fx, a, s);
        }
        finish(fx);
        return;
      }
      switch (op) {
        case 0x3C: {
          uint16_t r = (uint16_t)(fx->r[12].value - 1);
          superfx_set_reg(fx, 12, r);
          set_flag(fx, kSfrS, r & 0x8000);
          set_flag(fx, kSfrZ, r == 0);
          if (r) superfx_set_reg(fx, 15, fx->r[13].value);
          finish(fx);
          return;
        }
        case 0x3D: fx->sfr = (uint16_t)((fx->sfr & ~kSfrB) | kSfrAlt1); return;
        case 0x3E: fx->sfr = (uint16_t)((fx->sfr & ~kSfrB) | kSfrAlt2); return;
        default: fx->sfr = (uint16_t)((fx->sfr & ~kSfrB) | kSfrAlt1 | kSfrAlt2); return;
      }
    case 0x4:
      if (n < 12) {
        uint16_t a = fx->r[n].value;
        uint16_t v;
        if (alt & 1) {
          fx->ram_address = a;
          v = superfx_ram_load(fx, a);
        } else {
          v = load_word(fx, a);
        }
        to_dreg(fx, v);
        finish(fx);
        return;
      }
      switch (op) {
        case 0x4C:
          if (alt & 1) {
            uint8_t v = superfx_rpix(fx);
            to_dreg(fx, v);
            set_flag(fx, kSfrS, false);
            set_flag(fx, kSfrZ, v == 0);
          } else {
            plot(fx);
          }
          finish(fx);
          return;
        case 0x4D: {
          uint16_t r = (uint16_t)(s >> 8 | s << 8);
          sz(fx, r);
          to_dreg(fx, r);
          finish(fx);
          return;
        }
        case 0x4E:
          if (alt & 1) fx->por = s & 0x1F;
          else colour_rule(fx, (uint8_t)s);
          finish(fx);
          return;
        default: {
          uint16_t r = (uint16_t)~s;
          sz(fx, r);
          to_dreg(fx, r);
          finish(fx);
          return;
        }
      }
    case 0x5: {  // ADD, ADC, ADD #n, ADC #n
      uint32_t operand = (alt & 2) ? n : fx->r[n].value;
      uint32_t r = s + operand + ((alt & 1) && flag(fx, kSfrCy) ? 1 : 0);
      set_flag(fx, kSfrOv, (~(operand ^ s) & (operand ^ r)) & 0x8000);
      set_flag(fx, kSfrCy, r >= 0x10000);
      sz(fx, (uint16_t)r);
      to_dreg(fx, (uint16_t)r);
      finish(fx);
      return;
    }
    case 0x6: {  // SUB, SBC, SUB #n, CMP
      int32_t operand = alt == 2 ? (int32_t)n : (int32_t)fx->r[n].value;
      int32_t r = (int32_t)s - operand - (alt == 1 && !flag(fx, kSfrCy) ? 1 : 0);
      set_flag(fx, kSfrOv, ((s ^ r) & (operand ^ s)) & 0x8000);
      set_flag(fx, kSfrCy, r >= 0);
      sz(fx, (uint16_t)r);
      if (alt != 3) to_dreg(fx, (uint16_t)r);
      finish(fx);
      return;
    }
    case 0x7: {
      if (n == 0) {  // MERGE
        uint16_t r = (uint16_t)((fx->r[7].value & 0xFF00) | fx->r[8].value >> 8);
        set_flag(fx, kSfrOv, r & 0xC0C0);
        set_flag(fx, kSfrS, r & 0x8080);
        set_flag(fx, kSfrCy, r & 0xE0E0);
        set_flag(fx, kSfrZ, r & 0xF0F0);
        to_dreg(fx, r);
        finish(fx);
        return;
      }
      uint16_t operand = (alt & 2) ? (uint16_t)n : fx->r[n].value;
      uint16_t r = (alt & 1) ? (uint16_t)(s & ~operand) : (uint16_t)(s & operand);
      sz(fx, r);
      to_dreg(fx, r);
      finish(fx);
      return;
    }
    case 0x8: {  // MULT, UMULT
      uint16_t operand = (alt & 2) ? (uint16_t)n : fx->r[n].value;
      uint16_t r = (alt & 1) ? (uint16_t)((uint8_t)s * (uint8_t)operand)
                             : (uint16_t)((int8_t)(uint8_t)s * (int8_t)(uint8_t)operand);
      if (!(fx->cfgr & 0x20)) superfx_tick(fx, fx->clsr ? 1 : 2);
      sz(fx, r);
      to_dreg(fx, r);
      finish(fx);
      return;
    }
    case 0x9:
      switch (op) {
        case 0x90:
          store_word(fx, fx->ram_address, s);
          finish(fx);
          return;
        case 0x91: case 0x92: case 0x93: case 0x94:
          superfx_set_reg(fx, 11, (uint16_t)(fx->r[15].value + n));
          finish(fx);
          return;
        case 0x95: {
          uint16_t r = (uint16_t)(int16_t)(int8_t)(uint8_t)s;
          sz(fx, r);
          to_dreg(fx, r);
          finish(fx);
          return;
        }
        case 0x96: {
          uint16_t r = (uint16_t)((int16_t)s >> 1);
          if ((alt & 1) && s == 0xFFFF) r = 0;
          set_flag(fx, kSfrCy, s & 1);
          sz(fx, r);
          to_dreg(fx, r);
          finish(fx);
          return;
        }
        case 0x97: {
          uint16_t r = (uint16_t)((flag(fx, kSfrCy) ? 0x8000 : 0) | s >> 1);
          set_flag(fx, kSfrCy, s & 1);
          sz(fx, r);
          to_dreg(fx, r);
          finish(fx);
          return;
        }
        case 0x9E: {
          uint16_t r = s & 0xFF;
          set_flag(fx, kSfrS, r & 0x80);
          set_flag(fx, kSfrZ, r == 0);
          to_dreg(fx, r);
          finish(fx);
          return;
        }
        case 0x9F: {  // FMULT, LMULT
          int32_t p = (int32_t)(int16_t)s * (int32_t)(int16_t)fx->r[6].value;
          uint32_t cycles = (fx->cfgr & 0x20) ? 3 : 7;
          superfx_tick(fx, fx->clsr ? cycles : cycles * 2);
          if (alt & 1) superfx_set_reg(fx, 4, (uint16_t)p);
          uint16_t hi = (uint16_t)((uint32_t)p >> 16);
          to_dreg(fx, hi);
          set_flag(fx, kSfrS, (uint32_t)p & 0x80000000u);
          set_flag(fx, kSfrZ, hi == 0);
          set_flag(fx, kSfrCy, p & 0x8000);
          finish(fx);
          return;
        }
        default:  // JMP, LJMP
          if (alt & 1) {
            fx->pbr = fx->r[n].value & 0x7F;
            superfx_set_reg(fx, 15, s);
            fx->cbr = s & 0xFFF0;
            superfx_invalidate_cache(fx);
          } else {
            superfx_set_reg(fx, 15, fx->r[n].value);
          }
          finish(fx);
          return;
      }
    case 0xA: {  // IBT, LMS, SMS
      uint8_t imm = superfx_operand(fx);
      uint16_t a = (uint16_t)(imm << 1);
      if (alt == 0) superfx_set_reg(fx, (int)n, (uint16_t)(int16_t)(int8_t)imm);
      else if (alt == 2) store_word(fx, a, fx->r[n].value);
      else superfx_set_reg(fx, (int)n, load_word(fx, a));
      finish(fx);
      return;
    }
    case 0xB:  // FROM / MOVES
      if (fx->sfr & kSfrB) {
        uint16_t v = fx->r[n].value;
        superfx_set_reg(fx, fx->dreg, v);
        set_flag(fx, kSfrOv, v & 0x80);
        sz(fx, v);
        finish(fx);
      } else {
        fx->sreg = (uint8_t)n;
      }
      return;
    case 0xC: {
      if (n == 0) {  // HIB
        uint16_t r = s >> 8;
        set_flag(fx, kSfrS, r & 0x80);
        set_flag(fx, kSfrZ, r == 0);
        to_dreg(fx, r);
        finish(fx);
        return;
      }
      uint16_t operand = (alt & 2) ? (uint16_t)n : fx->r[n].value;
      uint16_t r = (alt & 1) ? (uint16_t)(s ^ operand) : (uint16_t)(s | operand);
      sz(fx, r);
      to_dreg(fx, r);
      finish(fx);
      return;
    }
    case 0xD:
      if (n < 15) {
        uint16_t r = (uint16_t)(fx->r[n].value + 1);
        superfx_set_reg(fx, (int)n, r);
        sz(fx, r);
      } else if (alt == 2) {
        superfx_ram_wait(fx);
        fx->rambr = s & 1;
      } else if (alt == 3) {
        superfx_rom_wait(fx);
        fx->rombr = s & 0x7F;
      } else {
        superfx_rom_wait(fx);
        colour_rule(fx, fx->rom_byte);
      }
      finish(fx);
      return;
    case 0xE:
      if (n < 15) {
        uint16_t r = (uint16_t)(fx->r[n].value - 1);
        superfx_set_reg(fx, (int)n, r);
        sz(fx, r);
      } else {
        superfx_rom_wait(fx);
        uint8_t b = fx->rom_byte;
        uint16_t r;
        switch (alt) {
          case 0: r = b; break;
          case 1: r = (uint16_t)(b << 8 | (s & 0xFF)); break;
          case 2: r = (uint16_t)((s & 0xFF00) | b); break;
          default: r = (uint16_t)(int16_t)(int8_t)b; break;
        }
        to_dreg(fx, r);
      }
      finish(fx);
      return;
    default: {  // IWT, LM, SM
      uint8_t lo = superfx_operand(fx);
      uint8_t hi = superfx_operand(fx);
      uint16_t imm = (uint16_t)(lo | hi << 8);
      if (alt == 0) superfx_set_reg(fx, (int)n, imm);
      else if (alt == 2) store_word(fx, imm, fx->r[n].value);
      else superfx_set_reg(fx, (int)n, load_word(fx, imm));
      finish(fx);
      return;
    }
  }
}

void superfx_execute(SuperFx *fx, uint8_t op) { execute(fx, op); }

// ---- the step and the catch-up

[[gnu::always_inline]] static inline void step(SuperFx *fx) {
  if (!(fx->sfr & kSfrGo)) {
    superfx_tick(fx, 6);
    return;
  }
  if (fx->hook_count && fx->current_pc != kSuperFxNoPc && superfx_run_hook(fx)) return;
  // The ring entry: step counter, then R15, SFR, PBR and the opcode
  // (little-endian, as two words).
  uint8_t *ring = fx->step_ring[fx->steps & 0xFF];
  uint64_t head = fx->steps++;
  uint64_t tail = (uint64_t)fx->r[15].value | (uint64_t)fx->sfr << 16 | (uint64_t)fx->pbr << 32 |
                  (uint64_t)fx->pipeline << 40;
  std::memcpy(ring, &head, 8);
  std::memcpy(ring + 8, &tail, 8);
  uint8_t opcode = fx->pipeline;
  fx->current_pc = (uint32_t)fx->pbr << 16 | fx->r[15].value;
  fx->pipeline = superfx_fetch(fx, fx->r[15].value);
  fx->r[15].written = 0;
  execute(fx, opcode);
  if (fx->r[14].written) {
    superfx_start_rom_fetch(fx);
    fx->r[14].written = 0;
  }
  if (!fx->r[15].written) fx->r[15].value++;
  fx->r[15].written = 0;
}

void superfx_step(SuperFx *fx) { step(fx); }

void superfx_run_to(SuperFx *fx, uint64_t master) {
  if (!fx) return;
  if (!fx->clock_anchored) {
    fx->clock_anchored = 1;
    fx->last_master = master;
    return;
  }
  uint64_t previous = fx->last_master;
  fx->last_master = master;
  if (master < previous) {
    fx->owed = 0;
    return;
  }
  fx->owed += (int64_t)(master - previous);
  uint32_t steps = 0;
  while (fx->owed >= 6 && steps < kSuperFxStepLimit) {
    if (!(fx->sfr & kSfrGo)) {
      // Idle: every step is a 6-cycle tick, paid here at once.
      uint64_t k = (uint64_t)fx->owed / 6;
      if (k > kSuperFxStepLimit - steps) k = kSuperFxStepLimit - steps;
      superfx_tick(fx, (uint32_t)(k * 6));
      steps += (uint32_t)k;
      continue;
    }
    step(fx);
    steps++;
    if (fx->mode) superfx_ext_after_step(fx);
  }
}

