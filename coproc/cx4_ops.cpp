// Cx4 instruction set: the register file seen by instructions, the flags and
// the opcode map, executed one word at a time by the cycle loop.
//
// Where this model deliberately differs from the chip and its usual reading:
// - Subtract and compare set V by the signed-overflow rule of a subtraction,
//   ((x ^ y) & (x ^ r)) bit 23; the addition rule would flag 0 - 1.
// - Moves into A (groups 24 and 25) leave the flags; of the load-style
//   results only the sign extensions set N and Z.
#include <cstdio>

#include "coproc/cx4.h"

// Runs one 16-bit instruction word per call: the top six bits pick a case, bits 8 and 9 a variant,
// and the low byte serves as immediate, register code or jump target. Operands pass through one
// register read and one register write function, where two of the codes start a bus operation
// instead of moving a value. Registers sit in wider fields, so results are masked back to 24 bits.
// Cases that cost more than the fetch spend the extra cycles through cx4_tick, after changing PC
// and PB.
static const uint32_t kM24 = 0xFFFFFF;

static const uint32_t kConstants[15] = {0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00,
                                        0x800000, 0x7FFFFF, 0x008000, 0x007FFF, 0xFF7FFF,
                                        0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};

// Only records the request; no byte moves here. The address is copied from MAR now, so a later
// change of MAR does not redirect the pending operation. A wait of 3 gives a countdown of 4.
static void start_bus(Cx4 *c, bool read, uint8_t wait) {
  c->bus_pending = 1;
  c->bus_read = read ? 1 : 0;
  c->bus_write = read ? 0 : 1;
  c->bus_countdown = (uint8_t)(wait + 1);
  c->bus_address = c->mar & kM24;
}

// Reading has side effects: codes 0x2E and 0x2F start a bus read and yield 0, not the byte. An
// instruction must therefore read its operand exactly once.
uint32_t cx4_read_register(Cx4 *c, uint8_t code) {
  code &= 0x7F;
  // The low four bits choose the register, so 0x60 and 0x70 name the same one.
  if (code >= 0x60) return c->gpr[code & 0xF] & kM24;
  if (code >= 0x51 && code <= 0x5F) return kConstants[code - 0x51];
  switch (code) {
    case 0x01: return (uint32_t)(c->mul >> 24) & kM24;
    case 0x02: return (uint32_t)c->mul & kM24;
    case 0x03: return c->mdr & kM24;
    case 0x08: return c->rom_data & kM24;
    case 0x0C: return c->ram_data & kM24;
    case 0x13: return c->mar & kM24;
    case 0x1C: return c->dpr & kM24;
    case 0x20: return c->pc;
    case 0x28: return c->p & 0x7FFF;
    case 0x2E: start_bus(c, true, c->rom_wait); return 0;
    case 0x2F: start_bus(c, true, c->ram_wait); return 0;
    default: return 0;
  }
}

void cx4_write_register(Cx4 *c, uint8_t code, uint32_t v) {
  code &= 0x7F;
  v &= kM24;
  if (code >= 0x60) {
    c->gpr[code & 0xF] = v;
    return;
  }
  switch (code) {
    // Each half is replaced without touching the other, so the two can be written in either order.
    case 0x01: c->mul = (c->mul & 0xFFFFFFull) | (uint64_t)v << 24; break;
    case 0x02: c->mul = (c->mul & 0xFFFFFF000000ull) | v; break;
    case 0x03: c->mdr = v; break;
    case 0x08: c->rom_data = v; break;
    case 0x0C: c->ram_data = v; break;
    case 0x13: c->mar = v; break;
    case 0x1C: c->dpr = v; break;
    case 0x20: c->pc = (uint8_t)v; break;
    case 0x28: c->p = (uint16_t)(v & 0x7FFF); break;
    // The value is dropped here: start_bus takes just the address and the wait.
    case 0x2E: start_bus(c, false, c->rom_wait); break;
    case 0x2F: start_bus(c, false, c->ram_wait); break;
    default: break;
  }
}

// Accepts an unmasked result: 0x800000 + 0x800000 gives 0x1000000, which sets Z and clears N.
static void set_nz(Cx4 *c, uint32_t r) {
  c->n = (r >> 23) & 1;
  c->z = (r & kM24) == 0;
}

// Both operands must already be 24-bit, so that the carry shows as a sum above 0xFFFFFF. 0x7FFFFF
// + 1 gives 0x800000 with N and V set and C clear.
static uint32_t do_add(Cx4 *c, uint32_t x, uint32_t y) {
  uint32_t r = x + y;
  set_nz(c, r);
  c->c = r > kM24;
  c->v = ((~(x ^ y) & (x ^ r)) >> 23) & 1;
  return r & kM24;
}

// C means no borrow: it is set when x >= y. 0x800000 - 1 gives 0x7FFFFF with C and V set and N
// clear.
static uint32_t do_sub(Cx4 *c, uint32_t x, uint32_t y) {
  uint32_t r = x - y;
  set_nz(c, r);
  c->c = x >= y;
  c->v = (((x ^ y) & (x ^ r)) >> 23) & 1;
  return r & kM24;
}

static int64_t sext24(uint32_t v) { return (int64_t)((int32_t)(v << 8) >> 8); }

static void rdrom(Cx4 *c, uint32_t address) {
  if (!c->data_rom_loaded && !c->rdrom_warned) {
    c->rdrom_warned = 1;
    std::fprintf(stderr, "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \xE2\x80\x94\n"
                         "[cx4] every result derived from it will be wrong (reading zeros).\n"
                         "[cx4] Call cx4_load_firmware() during cartridge initialization.\n");
  }
  c->rom_data = c->data_rom[address & 0x3FF] & kM24;
}

// Folds a 12-bit address onto the 3072 bytes of data RAM: 0xC05 becomes 0x805. Without the fold
// the top quarter would index past the array.
static uint32_t ram_address(uint32_t a) {
  a &= 0xFFF;
  return a >= 0xC00 ? a - 0x400 : a;
}

static void jump(Cx4 *c, uint16_t w) {
  if (w & 0x200) c->pb = c->p & 0x7FFF;
  c->pc = (uint8_t)w;
}

// Entry 0 is the newest; a ninth nested call drops the oldest. The return address must be saved
// before jump() overwrites PC and possibly PB.
static void call(Cx4 *c, uint16_t w) {
  for (int k = 7; k > 0; k--) c->stack[k] = c->stack[k - 1];
  c->stack[0] = ((uint32_t)c->pb << 8 | c->pc) & 0x7FFFFF;
  jump(c, w);
}

// The order Z, C, N, V follows the group numbers, once the caller has subtracted its first group
// (3 for jumps, 11 for calls).
static bool condition(const Cx4 *c, int which) {
  switch (which) {
    case 0: return c->z;
    case 1: return c->c;
    case 2: return c->n;
    default: return c->v;
  }
}

void cx4_execute(Cx4 *c, uint16_t w) {
  if (w < 0x0800) return;
  const unsigned group = w >> 10;
  const unsigned sub = (w >> 8) & 3;
  const uint32_t imm = w & 0xFF;
  const uint8_t reg = w & 0x7F;
  static const unsigned kShift[4] = {0, 1, 8, 16};
  // A shifted left by 0, 1, 8 or 16, the operand of the compare, arithmetic and logic groups.
  // Variant 2 turns 0x123456 into 0x345600; A itself is unchanged.
  const uint32_t x = (c->a << kShift[sub]) & kM24;
  switch (group) {
    case 2:
      jump(c, w);
      cx4_tick(c, 2);
      break;
    case 3: case 4: case 5: case 6:
      if (condition(c, (int)group - 3)) {
        jump(c, w);
        cx4_tick(c, 2);
      }
      break;
    case 7:
      // Spends exactly what is left of the countdown, and nothing extra when no operation is
      // pending.
      if (c->bus_pending) cx4_tick(c, c->bus_countdown);
      break;
    case 9: {
      uint8_t flag;
      switch (w >> 8) {
        case 0x24: flag = c->v; break;
        case 0x25: flag = c->c; break;
        case 0x26: flag = c->z; break;
        default: flag = c->n; break;
      }
      // Bit 0 of the word is the flag value that skips: 0x2501 skips when C is set, 0x2500 when it
      // is clear.
      if ((flag & 1) == (imm & 1)) {
        cx4_advance_pc(c);
        cx4_tick(c, 1);
      }
      break;
    }
    case 10:
      call(c, w);
      cx4_tick(c, 2);
      break;
    case 11: case 12: case 13: case 14:
      if (condition(c, (int)group - 11)) {
        call(c, w);
        cx4_tick(c, 2);
      }
      break;
    case 15: {
      uint32_t top = c->stack[0];
      for (int k = 0; k < 7; k++) c->stack[k] = c->stack[k + 1];
      // Zeros enter at the bottom, so after eight returns without a call the next one goes to page
      // 0, word 0.
      c->stack[7] = 0;
      c->pc = (uint8_t)top;
      c->pb = (uint16_t)((top >> 8) & 0x7FFF);
      cx4_tick(c, 2);
      break;
    }
    case 16: c->mar = (c->mar + 1) & kM24; break;
    case 18: do_sub(c, cx4_read_register(c, reg), x); break;
    case 19: do_sub(c, imm, x); break;
    case 20: do_sub(c, x, cx4_read_register(c, reg)); break;
    case 21: do_sub(c, x, imm); break;
    case 22:
      if (sub == 1) c->a = (uint32_t)(int32_t)(int8_t)c->a & kM24;
      else if (sub == 2) c->a = (uint32_t)(int32_t)(int16_t)c->a & kM24;
      else break;
      set_nz(c, c->a);
      break;
    case 24:
      switch (sub) {
        case 0: c->a = cx4_read_register(c, reg); break;
        case 1: c->mdr = cx4_read_register(c, reg); break;
        case 2: c->mar = cx4_read_register(c, reg); break;
        default: c->p = (uint16_t)(c->gpr[w & 0xF] & 0x7FFF); break;
      }
      break;
    case 25:
      switch (sub) {
        case 0: c->a = imm; break;
        case 1: c->mdr = imm; break;
        case 2: c->mar = imm; break;
        default: c->p = (uint16_t)imm; break;
      }
      break;
    case 26: case 27:
      if (sub < 3) {
        uint32_t at = group == 26 ? c->a : c->dpr + imm;
        uint8_t b = c->data_ram[ram_address(at)];
        // Replaces one byte and keeps the other two, so three loads build a 24-bit value. With
        // 0x112233, variant 1 and byte 0xAB the result is 0x11AB33.
        c->ram_data = (c->ram_data & ~(0xFFu << (8 * sub)) & kM24) | (uint32_t)b << (8 * sub);
      }
      break;
    case 28: rdrom(c, c->a & 0x3FF); break;
    case 29: rdrom(c, w & 0x3FF); break;
    case 31:
      if (sub == 0) c->p = (uint16_t)((c->p & 0x7F00) | imm);
      else if (sub == 1) c->p = (uint16_t)((c->p & 0x00FF) | (imm & 0x7F) << 8);
      break;
    case 32: c->a = do_add(c, x, cx4_read_register(c, reg)); break;
    case 33: c->a = do_add(c, x, imm); break;
    case 34: c->a = do_sub(c, cx4_read_register(c, reg), x); break;
    case 35: c->a = do_sub(c, imm, x); break;
    case 36: c->a = do_sub(c, x, cx4_read_register(c, reg)); break;
    case 37: c->a = do_sub(c, x, imm); break;
    case 38: c->mul = (uint64_t)(sext24(c->a) * sext24(cx4_read_register(c, reg))) & 0xFFFFFFFFFFFFull; break;
    // The immediate is unsigned, 0 to 255, while A is signed.
    case 39: c->mul = (uint64_t)((int64_t)imm * sext24(c->a)) & 0xFFFFFFFFFFFFull; break;
    case 40: case 41: {
      uint32_t y = group == 40 ? cx4_read_register(c, reg) : imm;
      // The complement covers all 24 bits, so an 8-bit immediate also inverts the upper 16 bits of
      // x: x = 0 with 0xFF gives 0xFFFF00.
      c->a = (~y ^ x) & kM24;
      set_nz(c, c->a);
      break;
    }
    case 42: case 43: {
      uint32_t y = group == 42 ? cx4_read_register(c, reg) : imm;
      c->a = (y ^ x) & kM24;
      set_nz(c, c->a);
      break;
    }
    case 44:
      c->a = cx4_read_register(c, reg) & x;
      set_nz(c, c->a);
      break;
    case 45:
      c->a = x & imm & 0xFF;
      c->n = 0;
      c->z = c->a == 0;
      break;
    case 46: case 47: {
      uint32_t y = group == 46 ? cx4_read_register(c, reg) : imm;
      c->a = (y | x) & kM24;
      set_nz(c, c->a);
      break;
    }
    case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 55: {
      // Odd groups take the count from the word, even ones from a register. Counts of 25 to 31
      // leave A as it is, though N and Z are still set from it.
      uint32_t k = (group & 1) ? (uint32_t)(w & 0x1F) : cx4_read_register(c, reg) & 0x1F;
      uint32_t a = c->a & kM24;
      switch ((group - 48) / 2) {
        case 0: a = k > 24 ? a : a >> k; break;
        case 1: a = k > 24 ? a : (uint32_t)(sext24(a) >> k) & kM24; break;
        // The guard keeps 24 - k from going negative. Rotating 0x000001 by 4 gives 0x100000.
        case 2: a = k >= 24 || k == 0 ? a : ((a >> k) | (a << (24 - k))) & kM24; break;
        default: a = k > 24 ? a : (a << k) & kM24; break;
      }
      c->a = a;
      set_nz(c, a);
      break;
    }
    case 56:
      if (sub == 0) cx4_write_register(c, reg, c->a);
      else if (sub == 1) cx4_write_register(c, reg, c->mdr);
      break;
    case 58: case 59:
      if (sub < 3) {
        uint32_t at = group == 58 ? c->a : c->dpr + imm;
        c->data_ram[ram_address(at)] = (uint8_t)(c->ram_data >> (8 * sub));
      }
      break;
    case 60: {
      uint32_t t = c->a;
      c->a = c->gpr[w & 0xF] & kM24;
      c->gpr[w & 0xF] = t & kM24;
      break;
    }
    // The flags, MDR, MAR, the product and the return stack keep their values.
    case 62: c->a = 0, c->p = 0, c->ram_data = 0, c->dpr = 0; break;
    case 63: cx4_halt(c); break;
    default: break;  // 8, 17, 23, 30, 57, 61: nothing
  }
}
