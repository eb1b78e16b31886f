// DSP-1 instruction set: the four instruction forms (OP, RT, JP, LD), register
// moves, the ALU with its per-accumulator flags, jumps, the stack and the
// multiplier, one instruction per cycle.
//
// Where this model deliberately differs from the chip:
// - The serial port is not connected: SIACK and SOACK read 0 in conditions.
// - Every table index is masked to its width, so no register value, loaded
//   or computed, can reach outside the program, data ROM, data RAM or stack.
#include "coproc/dsp1.h"

static Dsp1Flags &acc_flags(Dsp1 *d, int which) { return which ? d->fb : d->fa; }

// Source 8 changes state as well as reading, so an instruction must call this once and reuse the
// value, as exec_op does.
static uint16_t read_src(Dsp1 *d, unsigned src) {
  switch (src & 15) {
    case 0: return d->trb;
    case 1: return d->a;
    case 2: return d->b;
    case 3: return d->tr;
    case 4: return d->dp;
    case 5: return d->rp;
    case 6: return d->data_rom[d->rp & 0x3FF];
    // The saturation constant comes from A's S1 even when the instruction's ALU half works on B.
    case 7: return d->fa.s1 ? 0x7FFF : 0x8000;
    // Source 8 reads DR and raises RQM; source 9 returns the same DR and leaves RQM alone.
    case 8: d->status[kDsp1RQM] = 1; return d->dr;
    case 9: return d->dr;
    case 10: return dsp1_status_word(d);
    case 11:
    case 12: return d->si;
    case 13: return (uint16_t)d->k;
    case 14: return (uint16_t)d->l;
    default: return d->data_ram[d->dp & 0xFF];
  }
}

// The bits of a status word the program may set; DRS and RQM stay the chip's.
static void write_sr(Dsp1 *d, uint16_t v) {
  // With v = 0xFFFF, RQM set and DRS clear, w is 0x6F83 | 0x8000 = 0xEF83.
  uint16_t w = (uint16_t)((v & 0x6F83) | (dsp1_status_word(d) & 0x9000));
  uint8_t *s = d->status;
  s[kDsp1P0] = w & 1;
  s[kDsp1P1] = (w >> 1) & 1;
  s[kDsp1EI] = (w >> 7) & 1;
  s[kDsp1SIC] = (w >> 8) & 1;
  s[kDsp1SOC] = (w >> 9) & 1;
  s[kDsp1DRC] = (w >> 10) & 1;
  s[kDsp1DMA] = (w >> 11) & 1;
  s[kDsp1DRS] = (w >> 12) & 1;
  s[kDsp1USF0] = (w >> 13) & 1;
  s[kDsp1USF1] = (w >> 14) & 1;
  s[kDsp1RQM] = (w >> 15) & 1;
}

static void write_dst(Dsp1 *d, unsigned dst, uint16_t v) {
  switch (dst & 15) {
    case 0: break;
    case 1: d->a = v; break;
    case 2: d->b = v; break;
    case 3: d->tr = v; break;
    case 4: d->dp = v & 0xFF; break;
    case 5: d->rp = v & 0x3FF; break;
    case 6: d->dr = v; d->status[kDsp1RQM] = 1; break;
    case 7: write_sr(d, v); break;
    case 8:
    case 9: d->so = v; break;
    case 10: d->k = (int16_t)v; break;
    // Destinations 11 and 12 load both multiplier inputs at once. They index with RP and DP as
    // they stand before exec_op steps the pointers; 12 forces bit 6 of the address, so DP 0x05
    // reads RAM 0x45.
    case 11: d->k = (int16_t)v; d->l = (int16_t)d->data_rom[d->rp & 0x3FF]; break;
    case 12: d->l = (int16_t)v; d->k = (int16_t)d->data_ram[(d->dp | 0x40) & 0xFF]; break;
    case 13: d->l = (int16_t)v; break;
    case 14: d->trb = v; break;
    default: d->data_ram[d->dp & 0xFF] = v; break;
  }
}

// exec_op skips operation 0, so the default case of the first switch is operation 15, the byte
// swap.
static void alu(Dsp1 *d, unsigned op, int which, uint16_t p) {
  uint16_t q = which ? d->b : d->a;
  Dsp1Flags &f = acc_flags(d, which);
  // Carry comes from the other accumulator, so a 32-bit sum can add its low words in one and its
  // high words, with operation 7, in the other.
  const uint16_t c = acc_flags(d, !which).c;
  uint16_t r;
  switch (op) {
    case 1: r = q | p; break;
    case 2: r = q & p; break;
    case 3: r = q ^ p; break;
    case 4: r = (uint16_t)(q - p); break;
    case 5: r = (uint16_t)(q + p); break;
    case 6: r = (uint16_t)(q - p - c); break;
    case 7: r = (uint16_t)(q + p + c); break;
    // p is set to 1 because the overflow and carry formulas below read it.
    case 8: p = 1; r = (uint16_t)(q - 1); break;
    case 9: p = 1; r = (uint16_t)(q + 1); break;
    case 10: r = (uint16_t)~q; break;
    case 11: r = (uint16_t)((int16_t)q >> 1); break;
    case 12: r = (uint16_t)(q << 1 | c); break;
    case 13: r = (uint16_t)(q << 2 | 3); break;
    case 14: r = (uint16_t)(q << 4 | 15); break;
    default: r = (uint16_t)(q << 8 | q >> 8); break;
  }
  const uint8_t prev_ov1 = f.ov1, prev_s1 = f.s1;
  f.z = r == 0;
  f.s0 = r >> 15;
  // S1 freezes while OV1 is set, keeping the sign of the result that first overflowed.
  f.s1 = prev_ov1 ? prev_s1 : f.s0;
  switch (op) {
    case 4: case 6: case 8:
    case 5: case 7: case 9: {
      const bool sub = op == 4 || op == 6 || op == 8;
      // 0x7FFF + 1 gives r = 0x8000 and OV0 = 1. Bit 15 of q ^ p ^ r is the carry into that bit,
      // here 1; XOR with OV0 makes the carry out 0.
      f.ov0 = sub ? (((q ^ p) & (q ^ r)) >> 15) & 1 : (((p ^ r) & (q ^ r)) >> 15) & 1;
      f.c = (((q ^ p ^ r) >> 15) & 1) ^ f.ov0;
      // A second overflow in the opposite direction cancels the first: after 0x7FFF + 1,
      // subtracting 1 overflows back to 0x7FFF with S0 = 0 against S1 = 1, and OV1 clears.
      if (f.ov0 && prev_ov1) f.ov1 = f.s0 == f.s1;
      else f.ov1 = prev_ov1 | f.ov0;
      break;
    }
    case 11: f.c = q & 1; f.ov0 = f.ov1 = 0; break;
    case 12: f.c = q >> 15; f.ov0 = f.ov1 = 0; break;
    default: f.c = f.ov0 = f.ov1 = 0; break;
  }
  if (which) d->b = r;
  else d->a = r;
}

// The source is read before the ALU runs and written after it. A move from the accumulator being
// changed carries its old value, and a move into it replaces the result but leaves the new flags.
static void exec_op(Dsp1 *d, uint32_t w) {
  const unsigned dst = w & 15, src = (w >> 4) & 15;
  const unsigned alu_op = (w >> 16) & 15, psel = (w >> 20) & 3;
  const int which = (w >> 15) & 1;
  uint16_t v = read_src(d, src);
  if (alu_op) {
    uint16_t p;
    switch (psel) {
      case 0: p = d->data_ram[d->dp & 0xFF]; break;
      case 1: p = v; break;
      case 2: p = (uint16_t)d->m; break;
      default: p = (uint16_t)d->n; break;
    }
    alu(d, alu_op, which, p);
  }
  write_dst(d, dst, v);
  // A value just loaded into DP is not modified. Otherwise the low nibble steps without carrying
  // into the high one, which is XORed with a mask: DP 0x2F, step +1 and mask 3 give 0x10.
  if (dst != 4) {
    unsigned lo = d->dp & 15;
    switch ((w >> 13) & 3) {
      case 1: lo = (lo + 1) & 15; break;
      case 2: lo = (lo - 1) & 15; break;
      case 3: lo = 0; break;
      default: break;
    }
    unsigned hi = ((d->dp >> 4) ^ ((w >> 9) & 15)) & 15;
    d->dp = (uint16_t)(hi << 4 | lo);
  }
  if (dst != 5 && (w >> 8) & 1) d->rp = (d->rp - 1) & 0x3FF;
}

// A code not listed is false, so exec_jp falls through to the next instruction.
static bool condition(const Dsp1 *d, unsigned cond) {
  const unsigned dpl = d->dp & 15;
  switch (cond) {
    case 0x080: return !d->fa.c;
    case 0x082: return d->fa.c;
    case 0x084: return !d->fb.c;
    case 0x086: return d->fb.c;
    case 0x088: return !d->fa.z;
    case 0x08A: return d->fa.z;
    case 0x08C: return !d->fb.z;
    case 0x08E: return d->fb.z;
    case 0x090: return !d->fa.ov0;
    case 0x092: return d->fa.ov0;
    case 0x094: return !d->fb.ov0;
    case 0x096: return d->fb.ov0;
    case 0x098: return !d->fa.ov1;
    case 0x09A: return d->fa.ov1;
    case 0x09C: return !d->fb.ov1;
    case 0x09E: return d->fb.ov1;
    case 0x0A0: return !d->fa.s0;
    case 0x0A2: return d->fa.s0;
    case 0x0A4: return !d->fb.s0;
    case 0x0A6: return d->fb.s0;
    case 0x0A8: return !d->fa.s1;
    case 0x0AA: return d->fa.s1;
    case 0x0AC: return !d->fb.s1;
    case 0x0AE: return d->fb.s1;
    case 0x0B0: return dpl == 0;
    case 0x0B1: return dpl != 0;
    case 0x0B2: return dpl == 15;
    case 0x0B3: return dpl != 15;
    case 0x0B4: return !d->status[kDsp1SIACK];
    case 0x0B6: return d->status[kDsp1SIACK];
    case 0x0B8: return !d->status[kDsp1SOACK];
    case 0x0BA: return d->status[kDsp1SOACK];
    case 0x0BC: return !d->status[kDsp1RQM];
    case 0x0BE: return d->status[kDsp1RQM];
    case 0x100:
    case 0x101:
    case 0x140:
    case 0x141: return true;
    default: return false;
  }
}

static void exec_jp(Dsp1 *d, uint32_t w) {
  const unsigned cond = (w >> 13) & 0x1FF;
  const uint16_t target = (w >> 2) & 0x7FF;
  // Tested ahead of condition(), which would answer false for code 0; the target field is ignored
  // here.
  if (cond == 0x000) {
    d->pc = d->so & 0x7FF;
    return;
  }
  if (!condition(d, cond)) return;
  if (cond == 0x140 || cond == 0x141) {
    // dsp1_step has already advanced PC, so this is the address after the call. SP wraps at 16,
    // and a seventeenth nested call overwrites the oldest entry.
    d->stack[d->sp & 15] = d->pc;
    d->sp = (d->sp + 1) & 15;
  }
  d->pc = target;
}

void dsp1_step(Dsp1 *d) {
  const uint32_t w = d->program[d->pc & 0x7FF];
  d->pc = (d->pc + 1) & 0x7FF;
  switch ((w >> 22) & 3) {
    case 0:
      exec_op(d, w);
      break;
    case 1:
      exec_op(d, w);
      // SP points at the next free slot, so it steps back before the read.
      d->sp = (d->sp - 1) & 15;
      d->pc = d->stack[d->sp] & 0x7FF;
      break;
    case 2:
      exec_jp(d, w);
      break;
    default:
      write_dst(d, w & 15, (uint16_t)(w >> 6));
      break;
  }
  // Recomputed after every instruction, so a new K or L shows in M and N from the next instruction
  // on.
  const int32_t product = (int32_t)d->k * (int32_t)d->l;
  // M and N together hold twice the product: K = 3, L = 0x4000 gives 0xC000, so M = 1 and N =
  // 0x8000. With both inputs at -32768, M wraps to -32768.
  d->m = (int16_t)(product >> 15);
  d->n = (int16_t)(uint16_t)((uint32_t)product << 1);
  d->cycles++;
}
