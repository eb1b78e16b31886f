/*
 * Interprets SPC700 machine code one instruction at a time for the audio unit. spc_run_opcode
 * fetches the opcode, loads its base cycle count and hands it to Core::step, whose branch helper
 * may add to that count. Core has no state of its own: it works on the Spc record and on the Apu
 * that record points to. Flags live in separate bytes and are packed into a status byte when the
 * stack needs one. spc_new leaves pc at 0, and spc_reset loads it from the vector. An optional
 * ring records executed opcodes and is printed when SLEEP or STOP halts the processor.
 */
#include "core/apu/spc700.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "core/apu/apu.h"

// ---- trace ring ------------------------------------------------------------

struct SpcTraceEntry {
  uint16_t addr;
  uint8_t opcode;
};

// The 65536 slots match the range of a uint16_t index, so g_trace_pos wraps by itself and cannot
// run past the end.
static SpcTraceEntry g_trace[65536];
// Slot for the next instruction; the newest entry is the one just before it.
static uint16_t g_trace_pos;
// Stops growing at 65536 while g_trace_pos keeps going round.
static uint32_t g_trace_count;
static int g_trace_on = -1;  // -1 until looked up
static int g_trace_forced = -1;
static int g_trace_active = -1;  // the answer of trace_enabled, -1 until worked out

// Settles the answer once and caches it, since spc_run_opcode asks for each instruction it runs. A
// forced value wins; without one the environment decides.
static bool trace_enabled() {
  if (g_trace_active >= 0) return g_trace_active != 0;
  if (g_trace_forced >= 0) {
    g_trace_active = g_trace_forced != 0;
  } else {
    // Only the presence of the variable counts, so a value of 0 turns the trace on as well.
    if (g_trace_on < 0) g_trace_on = std::getenv("TOLVANE_SPC_TRACE") != nullptr;
    g_trace_active = g_trace_on != 0;
  }
  return g_trace_active != 0;
}

void spc_trace_force(int on) {
  g_trace_forced = on;
  // Dropping the cached answer makes the new setting take effect. g_trace_on stays, so going back
  // to the environment needs no second lookup.
  g_trace_active = -1;
}
uint32_t spc_trace_count() { return g_trace_count; }
bool spc_trace_on() { return trace_enabled(); }

// Prints the ring from oldest to newest. spc_run_opcode gets here once per halt, because later
// calls return before step.
static void trace_halt(uint16_t addr, uint8_t opcode) {
  std::fprintf(stderr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", addr, opcode,
               opcode == 0xEF ? "SLEEP" : "STOP", g_trace_count);
  // Steps back from the write position modulo 65536. With position 3 and count 5 the start is
  // 65534, and the loop reads 65534, 65535, 0, 1, 2. A full ring gives the write position itself,
  // which holds the oldest entry.
  uint16_t start = (uint16_t)(g_trace_pos - g_trace_count);
  for (uint32_t i = 0; i < g_trace_count; i++) {
    const SpcTraceEntry &e = g_trace[(uint16_t)(start + i)];
    std::fprintf(stderr, "[spc] %04x: %02x\n", e.addr, e.opcode);
  }
  // The position may stay where it is, because the next dump again starts at position minus count.
  g_trace_count = 0;
}

// ---- record ----------------------------------------------------------------

static_assert(offsetof(Spc, cycles) + 1 - offsetof(Spc, a) == kSpcRegsSize, "the register block is a through cycles");

// Aborts when memory runs out, so callers never see null.
Spc *spc_new(Apu *apu) {
  Spc *spc = static_cast<Spc *>(std::calloc(1, sizeof(Spc)));
  if (!spc) std::abort();
  spc->apu = apu;
  return spc;
}

void spc_reset(Spc *spc) {
  spc->a = spc->x = spc->y = spc->sp = 0;
  spc_set_psw(spc, 0);
  spc->stopped = 0;
  spc->cycles = 0;
  // The vector is little-endian: $C0 at $FFFE and $FF at $FFFF give pc $FFC0.
  spc->pc = (uint16_t)(apu_read(spc->apu, 0xFFFE) | (apu_read(spc->apu, 0xFFFF) << 8));
}

uint8_t spc_get_psw(const Spc *s) {
  return (uint8_t)((s->flag_n << 7) | (s->flag_v << 6) | (s->flag_p << 5) | (s->flag_b << 4) | (s->flag_h << 3) |
                   (s->flag_i << 2) | (s->flag_z << 1) | s->flag_c);
}

// Inverse of spc_get_psw. Each flag is cut to one bit because spc_get_psw ORs the flag bytes
// together without masking: a 2 in flag_c would show up as Z.
void spc_set_psw(Spc *s, uint8_t p) {
  s->flag_n = (p >> 7) & 1;
  s->flag_v = (p >> 6) & 1;
  s->flag_p = (p >> 5) & 1;
  s->flag_b = (p >> 4) & 1;
  s->flag_h = (p >> 3) & 1;
  s->flag_i = (p >> 2) & 1;
  s->flag_z = (p >> 1) & 1;
  s->flag_c = p & 1;
}

// Saving and loading share one layout: the buffer is filled from the record, passed through
// state_transfer, and copied back only when loading. The byte positions are the stored format and
// must not move. cycles is left out because spc_run_opcode sets it anew on each call.
void spc_serialize(Spc *spc, StateStream *s) {
  uint8_t b[kSpcStateSize];
  b[0] = spc->a;
  b[1] = spc->x;
  b[2] = spc->y;
  b[3] = spc->sp;
  b[4] = (uint8_t)spc->pc;
  b[5] = (uint8_t)(spc->pc >> 8);
  b[6] = spc->flag_c;
  b[7] = spc->flag_z;
  b[8] = spc->flag_v;
  b[9] = spc->flag_n;
  b[10] = spc->flag_i;
  b[11] = spc->flag_h;
  b[12] = spc->flag_p;
  b[13] = spc->flag_b;
  b[14] = spc->stopped;
  state_transfer(s, b, sizeof b);
  if (!s->loading) return;
  spc->a = b[0];
  spc->x = b[1];
  spc->y = b[2];
  spc->sp = b[3];
  spc->pc = (uint16_t)(b[4] | (b[5] << 8));
  // Flags are single bits; a stored byte other than 0 counts as set.
  spc->flag_c = b[6] != 0;
  spc->flag_z = b[7] != 0;
  spc->flag_v = b[8] != 0;
  spc->flag_n = b[9] != 0;
  spc->flag_i = b[10] != 0;
  spc->flag_h = b[11] != 0;
  spc->flag_p = b[12] != 0;
  spc->flag_b = b[13] != 0;
  spc->stopped = b[14] != 0;
}

// ---- execution -------------------------------------------------------------

namespace {

// A short-lived view built for one instruction; both pointers are borrowed. Operand helpers
// advance pc, so the order of their calls is the order in which instruction bytes are consumed.
struct Core {
  Spc *s;
  Apu *m;

  // Above page 0 and below the boot ROM every address is plain RAM.
  [[gnu::always_inline]] uint8_t rd(uint16_t a) {
    // The boot ROM covers the top 64 bytes only while rom_readable is set; otherwise the RAM
    // beneath shows. The next test sends everything except $F0-$FF straight to RAM.
    if (a >= 0xFFC0) return m->rom_readable ? apu_ipl_rom[a - 0xFFC0] : m->ram[a];
    if (a >= 0x0100 || (a & 0xFFF0) != 0x00F0) return m->ram[a];
    return apu_read_io(m, a);
  }
  void wr(uint16_t a, uint8_t v) {
    // Writes to $FFC0-$FFFF land in RAM even while the boot ROM is readable there. All of page 0
    // goes through apu_write, not just $F0-$FF.
    if (a >= 0x0100) m->ram[a] = v;
    else apu_write(m, a, v);
  }
  // pc is 16 bits wide, so a fetch at $FFFF continues at $0000.
  [[gnu::always_inline]] uint8_t imm() { return rd(s->pc++); }
  uint16_t abs16() {
    // The low byte gets its own statement because C++ does not fix which operand of | runs first,
    // and each imm moves pc.
    uint16_t lo = imm();
    return (uint16_t)(lo | (imm() << 8));
  }
  // Flag P picks the page: offset $20 is $0020 with P clear and $0120 with P set.
  uint16_t dp(uint8_t off) { return (uint16_t)((s->flag_p << 8) | off); }
  // The index is added in 8 bits and wraps inside the page: $F0 plus X = $20 gives offset $10.
  uint16_t dpx() { return dp((uint8_t)(imm() + s->x)); }
  uint16_t dpy() { return dp((uint8_t)(imm() + s->y)); }
  uint16_t absx() { return (uint16_t)(abs16() + s->x); }
  uint16_t absy() { return (uint16_t)(abs16() + s->y); }
  // The high byte of the pointer comes from the same page: a pointer at $01FF takes it from $0100,
  // not $0200.
  uint16_t word_in_page(uint16_t a) { return (uint16_t)(rd(a) | (rd((uint16_t)((a & 0xFF00) | ((a + 1) & 0xFF))) << 8)); }
  uint16_t idx_x() {  // [dp+X]
    return word_in_page(dp((uint8_t)(imm() + s->x)));
  }
  uint16_t idx_y() {  // [dp]+Y
    // Y is added to the finished 16-bit pointer, so here the index can carry into the next page.
    return (uint16_t)(word_in_page(dp(imm())) + s->y);
  }
  uint16_t rd16(uint16_t a) { return (uint16_t)(rd(a) | (rd((uint16_t)(a + 1)) << 8)); }

  void zn(uint8_t v) {
    s->flag_z = v == 0;
    s->flag_n = v >> 7;
  }
  // sp names the next free byte, so a push writes first and then moves down. From $00 it wraps to
  // $FF and stays in page 1.
  void push(uint8_t v) {
    wr((uint16_t)(0x100 | s->sp), v);
    s->sp--;
  }
  uint8_t pull() {
    s->sp++;
    return rd((uint16_t)(0x100 | s->sp));
  }
  // High byte first, so the word lies in memory low byte first and pull16 gets the low byte back
  // first.
  void push16(uint16_t v) {
    push((uint8_t)(v >> 8));
    push((uint8_t)v);
  }
  uint16_t pull16() {
    uint16_t lo = pull();
    return (uint16_t)(lo | (pull() << 8));
  }
  // A store first reads its destination once and drops the value.
  void store(uint16_t a, uint8_t v) {
    // The dropped read can have an effect of its own: on the SPC700, reading a timer counter at
    // $FD-$FF clears it.
    rd(a);
    wr(a, v);
  }
  [[gnu::always_inline]] void branch(bool taken) {
    // The offset is fetched even when the branch is not taken, and it counts from the following
    // instruction.
    int8_t rel = (int8_t)imm();
    if (taken) {
      s->pc = (uint16_t)(s->pc + rel);
      s->cycles += 2;
    }
  }

  uint8_t op_or(uint8_t a, uint8_t b) {
    uint8_t r = a | b;
    zn(r);
    return r;
  }
  uint8_t op_and(uint8_t a, uint8_t b) {
    uint8_t r = a & b;
    zn(r);
    return r;
  }
  uint8_t op_eor(uint8_t a, uint8_t b) {
    uint8_t r = a ^ b;
    zn(r);
    return r;
  }
  // Returns a unchanged, so the accumulator forms can assign the result of alu for CMP too. Carry
  // set means no borrow.
  uint8_t op_cmp(uint8_t a, uint8_t b) {
    s->flag_c = a >= b;
    zn((uint8_t)(a - b));
    return a;
  }
  uint8_t op_adc(uint8_t a, uint8_t b) {
    unsigned r = a + b + s->flag_c;
    // Overflow means both inputs share a sign and the result has the other one: $7F + $01 gives
    // $80 and sets V. H must be worked out before C is overwritten, as it needs the incoming
    // carry.
    s->flag_v = (~(a ^ b) & (a ^ r) & 0x80) != 0;
    s->flag_h = ((a & 0xF) + (b & 0xF) + s->flag_c) > 0xF;
    s->flag_c = r > 0xFF;
    zn((uint8_t)r);
    return (uint8_t)r;
  }
  // With C set, $10 - $01 becomes $10 + $FE + 1 = $10F: the result is $0F, C is set for no borrow,
  // and H is clear for a borrow out of the low digit.
  uint8_t op_sbc(uint8_t a, uint8_t b) { return op_adc(a, (uint8_t)(b ^ 0xFF)); }
  [[gnu::always_inline]] uint8_t alu(int k, uint8_t a, uint8_t b) {
    switch (k) {
      case 0: return op_or(a, b);
      case 1: return op_and(a, b);
      case 2: return op_eor(a, b);
      case 3: return op_cmp(a, b);
      case 4: return op_adc(a, b);
      default: return op_sbc(a, b);
    }
  }

  uint8_t asl(uint8_t v) {
    s->flag_c = v >> 7;
    v = (uint8_t)(v << 1);
    zn(v);
    return v;
  }
  uint8_t rol(uint8_t v) {
    // The old carry is kept because the next line replaces it with the bit shifted out.
    uint8_t c = s->flag_c;
    s->flag_c = v >> 7;
    v = (uint8_t)((v << 1) | c);
    zn(v);
    return v;
  }
  uint8_t lsr(uint8_t v) {
    s->flag_c = v & 1;
    v >>= 1;
    zn(v);
    return v;
  }
  uint8_t ror(uint8_t v) {
    uint8_t c = s->flag_c;
    s->flag_c = v & 1;
    v = (uint8_t)((v >> 1) | (c << 7));
    zn(v);
    return v;
  }
  // k is the opcode's row divided by two: $8B is in row 8, so k = 4, a decrement. The last two
  // kinds leave carry alone.
  uint8_t shift(int k, uint8_t v) {
    switch (k) {
      case 0: return asl(v);
      case 1: return rol(v);
      case 2: return lsr(v);
      case 3: return ror(v);
      case 4: v--; zn(v); return v;
      default: v++; zn(v); return v;
    }
  }
  void rmw(uint16_t a, int k) { wr(a, shift(k, rd(a))); }

  uint16_t ya() const { return (uint16_t)((s->y << 8) | s->a); }
  void set_ya(uint16_t v) {
    s->a = (uint8_t)v;
    s->y = (uint8_t)(v >> 8);
  }
  void zn16(uint16_t v) {
    s->flag_z = v == 0;
    s->flag_n = v >> 15;
  }
  // The high byte's offset wraps in 8 bits: a word at offset $FF takes it from offset $00 of the
  // same page.
  uint16_t dp_word(uint8_t off) {
    uint16_t lo = rd(dp(off));
    return (uint16_t)(lo | (rd(dp((uint8_t)(off + 1))) << 8));
  }

  // mem.bit operand: 13-bit address and 3-bit bit number.
  void membit(uint16_t *addr, unsigned *bit) {
    // Operand $6123 means address $0123, bit 3.
    uint16_t w = abs16();
    *addr = w & 0x1FFF;
    *bit = w >> 13;
  }

  [[gnu::always_inline]] inline void step(uint8_t op);
};

inline void Core::step(uint8_t op) {
  const unsigned lo = op & 0x0F;
  const unsigned hi = op >> 4;

  // The ALU block: OR, AND, EOR, CMP, ADC, SBC in rows 0-B, columns 4-9.
  if (hi < 0xC && lo >= 4 && lo <= 9) {
    // The pair of rows selects the operation, the odd row of the pair the second set of operand
    // forms. $94 is in row 9, so k = 4 (ADC) with the operand at dp+X.
    const int k = (int)(hi >> 1);
    if (!(hi & 1)) {
      switch (lo) {
        case 4: s->a = alu(k, s->a, rd(dp(imm()))); return;
        case 5: s->a = alu(k, s->a, rd(abs16())); return;
        case 6: s->a = alu(k, s->a, rd(dp(s->x))); return;
        case 7: s->a = alu(k, s->a, rd(idx_x())); return;
        case 8: s->a = alu(k, s->a, imm()); return;
        case 9: {  // dp(d), dp(s): source byte first in the code
          uint8_t src = rd(dp(imm()));
          uint16_t d = dp(imm());
          uint8_t r = alu(k, rd(d), src);
          // CMP only sets flags, so its destination must not be written, which matters when it is
          // an I/O register.
          if (k != 3) wr(d, r);
          return;
        }
      }
    } else {
      switch (lo) {
        case 4: s->a = alu(k, s->a, rd(dpx())); return;
        case 5: s->a = alu(k, s->a, rd(absx())); return;
        case 6: s->a = alu(k, s->a, rd(absy())); return;
        case 7: s->a = alu(k, s->a, rd(idx_y())); return;
        case 8: {  // dp, #imm
          uint8_t src = imm();
          uint16_t d = dp(imm());
          uint8_t r = alu(k, rd(d), src);
          if (k != 3) wr(d, r);
          return;
        }
        case 9: {  // (X), (Y)
          uint8_t src = rd(dp(s->y));
          uint16_t d = dp(s->x);
          uint8_t r = alu(k, rd(d), src);
          if (k != 3) wr(d, r);
          return;
        }
      }
    }
  }

  if (lo == 1) {  // TCALL n
    push16(s->pc);
    // The vectors run downward: TCALL 0 uses $FFDE and TCALL 15 uses $FFC0.
    s->pc = rd16((uint16_t)(0xFFDE - 2 * hi));
    return;
  }
  if (lo == 2) {  // SET1 / CLR1 dp.n
    uint16_t a = dp(imm());
    uint8_t v = rd(a);
    // The top three opcode bits are the bit number and bit 4 selects clearing: $F2 is CLR1 of bit
    // 7.
    uint8_t mask = (uint8_t)(1u << (op >> 5));
    wr(a, (hi & 1) ? (uint8_t)(v & ~mask) : (uint8_t)(v | mask));
    return;
  }
  if (lo == 3) {  // BBS / BBC dp.n, rel
    // The dp byte precedes the offset in the code, so memory is read before branch fetches its
    // operand.
    uint8_t v = rd(dp(imm()));
    bool set = (v >> (op >> 5)) & 1;
    branch((hi & 1) ? !set : set);
    return;
  }

  switch (op) {
    // ---- column 0: flags and conditional branches
    case 0x00: return;
    case 0x10: branch(!s->flag_n); return;
    case 0x20: s->flag_p = 0; return;
    case 0x30: branch(s->flag_n); return;
    case 0x40: s->flag_p = 1; return;
    case 0x50: branch(!s->flag_v); return;
    case 0x60: s->flag_c = 0; return;
    case 0x70: branch(s->flag_v); return;
    case 0x80: s->flag_c = 1; return;
    case 0x90: branch(!s->flag_c); return;
    case 0xA0: s->flag_i = 1; return;
    case 0xB0: branch(s->flag_c); return;
    case 0xC0: s->flag_i = 0; return;
    case 0xD0: branch(!s->flag_z); return;
    // CLRV clears the half-carry along with V.
    case 0xE0: s->flag_v = 0; s->flag_h = 0; return;
    case 0xF0: branch(s->flag_z); return;

    // ---- column 4-9, rows C-F: moves
    case 0xC4: store(dp(imm()), s->a); return;
    case 0xC5: store(abs16(), s->a); return;
    case 0xC6: store(dp(s->x), s->a); return;
    case 0xC7: store(idx_x(), s->a); return;
    case 0xC8: op_cmp(s->x, imm()); return;
    case 0xC9: store(abs16(), s->x); return;
    case 0xD4: store(dpx(), s->a); return;
    case 0xD5: store(absx(), s->a); return;
    case 0xD6: store(absy(), s->a); return;
    case 0xD7: store(idx_y(), s->a); return;
    case 0xD8: store(dp(imm()), s->x); return;
    case 0xD9: store(dpy(), s->x); return;
    case 0xE4: s->a = rd(dp(imm())); zn(s->a); return;
    case 0xE5: s->a = rd(abs16()); zn(s->a); return;
    case 0xE6: s->a = rd(dp(s->x)); zn(s->a); return;
    case 0xE7: s->a = rd(idx_x()); zn(s->a); return;
    case 0xE8: s->a = imm(); zn(s->a); return;
    case 0xE9: s->x = rd(abs16()); zn(s->x); return;
    case 0xF4: s->a = rd(dpx()); zn(s->a); return;
    case 0xF5: s->a = rd(absx()); zn(s->a); return;
    case 0xF6: s->a = rd(absy()); zn(s->a); return;
    case 0xF7: s->a = rd(idx_y()); zn(s->a); return;
    case 0xF8: s->x = rd(dp(imm())); zn(s->x); return;
    case 0xF9: s->x = rd(dpy()); zn(s->x); return;

    // ---- column A: bit operations and word operations
    case 0x0A: case 0x2A: case 0x4A: case 0x6A: case 0x8A: case 0xAA: {
      uint16_t a;
      unsigned bit;
      membit(&a, &bit);
      // b is 0 or 1, so b ^ 1 is the inverted memory bit and carry stays a single bit.
      uint8_t b = (rd(a) >> bit) & 1;
      switch (op) {
        case 0x0A: s->flag_c |= b; break;
        case 0x2A: s->flag_c |= b ^ 1; break;
        case 0x4A: s->flag_c &= b; break;
        case 0x6A: s->flag_c &= b ^ 1; break;
        case 0x8A: s->flag_c ^= b; break;
        default: s->flag_c = b; break;
      }
      return;
    }
    case 0xCA: {  // MOV1 mem.bit, C
      uint16_t a;
      unsigned bit;
      membit(&a, &bit);
      uint8_t v = rd(a);
      v = (uint8_t)((v & ~(1u << bit)) | (s->flag_c << bit));
      wr(a, v);
      return;
    }
    case 0xEA: {  // NOT1 mem.bit
      uint16_t a;
      unsigned bit;
      membit(&a, &bit);
      wr(a, (uint8_t)(rd(a) ^ (1u << bit)));
      return;
    }
    case 0x1A: case 0x3A: {  // DECW / INCW dp
      uint8_t off = imm();
      uint16_t w = dp_word(off);
      // Stepping the whole word lets the low byte carry into the high one: $00FF + 1 stores $00
      // and $01. Only N and Z change.
      w = (uint16_t)(op == 0x3A ? w + 1 : w - 1);
      wr(dp(off), (uint8_t)w);
      wr(dp((uint8_t)(off + 1)), (uint8_t)(w >> 8));
      zn16(w);
      return;
    }
    case 0x5A: {  // CMPW YA, dp
      uint16_t w = dp_word(imm());
      uint16_t y = ya();
      // Only C, Z and N change; YA, V and H stay as they were.
      s->flag_c = y >= w;
      zn16((uint16_t)(y - w));
      return;
    }
    case 0x7A: {  // ADDW YA, dp
      uint16_t w = dp_word(imm());
      uint16_t y = ya();
      uint32_t r = (uint32_t)y + w;
      // Half-carry is the carry out of bit 11: $0FFF + $0001 sets H. The incoming carry takes no
      // part.
      s->flag_h = ((y & 0xFFF) + (w & 0xFFF)) > 0xFFF;
      s->flag_v = (~(y ^ w) & (y ^ r) & 0x8000) != 0;
      s->flag_c = r > 0xFFFF;
      set_ya((uint16_t)r);
      zn16((uint16_t)r);
      return;
    }
    case 0x9A: {  // SUBW YA, dp
      uint16_t w = dp_word(imm());
      uint16_t y = ya();
      // Adds the complement plus 1, whatever the incoming carry. YA = $1000 minus $0001 is $1000 +
      // $FFFE + 1 = $10FFF: the result is $0FFF with C set and H clear.
      uint16_t nw = (uint16_t)~w;
      uint32_t r = (uint32_t)y + nw + 1;
      s->flag_h = ((y & 0xFFF) + (nw & 0xFFF) + 1) > 0xFFF;
      s->flag_v = (~(y ^ nw) & (y ^ r) & 0x8000) != 0;
      s->flag_c = r > 0xFFFF;
      set_ya((uint16_t)r);
      zn16((uint16_t)r);
      return;
    }
    case 0xBA: {  // MOVW YA, dp
      uint16_t w = dp_word(imm());
      set_ya(w);
      zn16(w);
      return;
    }
    case 0xDA: {  // MOVW dp, YA
      uint8_t off = imm();
      // Only the low byte's address gets a dropped read before the write.
      rd(dp(off));
      wr(dp(off), s->a);
      wr(dp((uint8_t)(off + 1)), s->y);
      return;
    }
    case 0xFA: {  // MOV dp, dp: no read of the destination
      // The first operand byte is the source, the second the destination.
      uint8_t v = rd(dp(imm()));
      wr(dp(imm()), v);
      return;
    }

    // ---- column B: shifts of dp / dp+X, moves of Y
    case 0x0B: case 0x2B: case 0x4B: case 0x6B: case 0x8B: case 0xAB: rmw(dp(imm()), (int)(hi >> 1)); return;
    case 0x1B: case 0x3B: case 0x5B: case 0x7B: case 0x9B: case 0xBB: rmw(dpx(), (int)(hi >> 1)); return;
    case 0xCB: store(dp(imm()), s->y); return;
    case 0xDB: store(dpx(), s->y); return;
    case 0xEB: s->y = rd(dp(imm())); zn(s->y); return;
    case 0xFB: s->y = rd(dpx()); zn(s->y); return;

    // ---- column C: shifts of abs and A, moves and steps of Y
    case 0x0C: case 0x2C: case 0x4C: case 0x6C: case 0x8C: case 0xAC: rmw(abs16(), (int)(hi >> 1)); return;
    case 0x1C: case 0x3C: case 0x5C: case 0x7C: case 0x9C: case 0xBC: s->a = shift((int)(hi >> 1), s->a); return;
    case 0xCC: store(abs16(), s->y); return;
    case 0xDC: s->y--; zn(s->y); return;
    case 0xEC: s->y = rd(abs16()); zn(s->y); return;
    case 0xFC: s->y++; zn(s->y); return;

    // ---- column D: stack, immediates, register transfers
    case 0x0D: push(spc_get_psw(s)); return;
    case 0x2D: push(s->a); return;
    case 0x4D: push(s->x); return;
    case 0x6D: push(s->y); return;
    case 0x8D: s->y = imm(); zn(s->y); return;
    case 0xAD: op_cmp(s->y, imm()); return;
    case 0xCD: s->x = imm(); zn(s->x); return;
    case 0xED: s->flag_c ^= 1; return;
    case 0x1D: s->x--; zn(s->x); return;
    case 0x3D: s->x++; zn(s->x); return;
    case 0x5D: s->x = s->a; zn(s->x); return;
    case 0x7D: s->a = s->x; zn(s->a); return;
    case 0x9D: s->x = s->sp; zn(s->x); return;
    // Unlike the other register transfers, this one sets no flags.
    case 0xBD: s->sp = s->x; return;
    case 0xDD: s->a = s->y; zn(s->a); return;
    case 0xFD: s->y = s->a; zn(s->y); return;

    // ---- column E
    case 0x0E: case 0x4E: {  // TSET1 / TCLR1 abs
      uint16_t a = abs16();
      uint8_t m = rd(a);
      // N and Z come from comparing A with the old memory value, not from the value written. Carry
      // is not touched.
      zn((uint8_t)(s->a - m));
      wr(a, op == 0x0E ? (uint8_t)(m | s->a) : (uint8_t)(m & ~s->a));
      return;
    }
    case 0x2E: {  // CBNE dp, rel
      uint8_t v = rd(dp(imm()));
      branch(s->a != v);
      return;
    }
    case 0xDE: {  // CBNE dp+X, rel
      uint8_t v = rd(dpx());
      branch(s->a != v);
      return;
    }
    case 0x6E: {  // DBNZ dp, rel
      uint16_t a = dp(imm());
      uint8_t v = (uint8_t)(rd(a) - 1);
      // The counter is written back whether or not the branch is taken, and no flags change.
      wr(a, v);
      branch(v != 0);
      return;
    }
    case 0xFE: s->y--; branch(s->y != 0); return;
    case 0x8E: spc_set_psw(s, pull()); return;
    case 0xAE: s->a = pull(); return;
    case 0xCE: s->x = pull(); return;
    case 0xEE: s->y = pull(); return;
    case 0x1E: op_cmp(s->x, rd(abs16())); return;
    case 0x3E: op_cmp(s->x, rd(dp(imm()))); return;
    case 0x5E: op_cmp(s->y, rd(abs16())); return;
    case 0x7E: op_cmp(s->y, rd(dp(imm()))); return;
    case 0x9E: {  // DIV YA, X
      uint16_t y_a = ya();
      uint8_t old_y = s->y;
      uint32_t q, r;
      if (s->x) {
        q = y_a / s->x;
        r = y_a % s->x;
      } else {
        // A zero divisor leaves $FF in A, the old A in Y, and V set.
        q = 0xFFFF;
        r = s->a;
      }
      s->flag_h = (s->x & 0xF) <= (old_y & 0xF);
      s->a = (uint8_t)q;
      s->y = (uint8_t)r;
      // V reports a quotient too large for A: $0400 / 2 = $0200 leaves A = $00 with V set.
      s->flag_v = q > 255;
      zn(s->a);
      return;
    }
    case 0xBE: {  // DAS
      // $10 - $01 leaves $0F with C set and H clear: the $60 step is skipped, then $0F - 6 = $09.
      // The $99 test must see A before the low digit is corrected.
      if (s->a > 0x99 || !s->flag_c) {
        s->a = (uint8_t)(s->a - 0x60);
        s->flag_c = 0;
      }
      if ((s->a & 0xF) > 9 || !s->flag_h) s->a = (uint8_t)(s->a - 6);
      zn(s->a);
      return;
    }
    case 0xDF: {  // DAA
      // $19 + $28 leaves $41 with H set, and adding 6 gives $47. $9A with both flags clear takes
      // both steps: $FA with C set, then $00.
      if (s->a > 0x99 || s->flag_c) {
        s->a = (uint8_t)(s->a + 0x60);
        s->flag_c = 1;
      }
      if ((s->a & 0xF) > 9 || s->flag_h) s->a = (uint8_t)(s->a + 6);
      zn(s->a);
      return;
    }

    // ---- column F: control flow and the rest
    case 0x0F:  // BRK
      push16(s->pc);
      push(spc_get_psw(s));
      s->flag_b = 1;
      s->flag_i = 0;
      s->pc = rd16(0xFFDE);
      return;
    case 0x2F: {  // BRA: its 4 cycles already count the jump
      int8_t rel = (int8_t)imm();
      s->pc = (uint16_t)(s->pc + rel);
      return;
    }
    case 0x4F: {  // PCALL n
      uint8_t n = imm();
      // Pushed after the operand fetch, so the return address is the following instruction. CALL
      // at opcode $3F keeps the same order.
      push16(s->pc);
      s->pc = (uint16_t)(0xFF00 | n);
      return;
    }
    case 0x6F: s->pc = pull16(); return;
    // Pulls in the reverse order of BRK: status first, then pc.
    case 0x7F: spc_set_psw(s, pull()); s->pc = pull16(); return;
    case 0x8F: {  // MOV dp, #imm
      uint8_t v = imm();
      store(dp(imm()), v);
      return;
    }
    case 0xAF: wr(dp(s->x), s->a); s->x++; return;  // MOV (X)+, A: no read of the destination
    case 0xBF: s->a = rd(dp(s->x)); s->x++; zn(s->a); return;
    case 0xCF: {  // MUL YA
      uint16_t r = (uint16_t)(s->y * s->a);
      set_ya(r);
      // Z looks at the high byte alone: $10 x $08 = $0080 sets Z although A holds $80.
      s->flag_z = s->y == 0;
      s->flag_n = r >> 15;
      return;
    }
    case 0xEF: case 0xFF: s->stopped = 1; return;
    case 0x1F: s->pc = rd16(absx()); return;
    case 0x3F: {
      uint16_t t = abs16();
      push16(s->pc);
      s->pc = t;
      return;
    }
    case 0x5F: s->pc = abs16(); return;
    case 0x9F: s->a = (uint8_t)((s->a >> 4) | (s->a << 4)); zn(s->a); return;
    default: return;
  }
}

}  // namespace

uint8_t spc_run_opcode(Spc *spc) {
  spc->cycles = 0;
  // Returning 1 rather than 0 lets a caller that adds up cycles keep moving forward while the
  // processor is halted.
  if (spc->stopped) return 1;
  Core c{spc, spc->apu};
  // Kept for the trace, because the fetch moves pc and step may jump.
  uint16_t at = spc->pc;
  uint8_t op = c.imm();
  const bool tracing = trace_enabled();
  if (tracing) {
    g_trace[g_trace_pos] = {at, op};
    g_trace_pos++;
    if (g_trace_count < 65536) g_trace_count++;
  }
  // Must come before step, because a taken branch adds its 2 cycles to this value.
  spc->cycles = spc_cycle_table[op];
  c.step(op);
  if (spc->stopped && tracing) trace_halt(at, op);
  return spc->cycles;
}
