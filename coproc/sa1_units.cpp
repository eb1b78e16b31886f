// SA-1 auxiliary units: normal DMA, character conversion (types 1 and 2),
// the bitmap view of BW-RAM, the multiply/divide/sum unit and the
// variable-length bit reader. Each acts at once, inside the register access
// that starts it; DMA charges its cost to the SA-1 as wait cycles.
//
// Where this model deliberately differs from the chip and its usual reading:
// - Every unit works in one go: a DMA, a character conversion or a division
//   is finished when the register write that starts it returns.
// - The DMA priority bit is kept and saved but changes nothing.
// - The bit reader's $6000-$7FFF is the SA-1's own BW-RAM window (BMAP, or
//   its bitmap view), not the main CPU's (BMAPS): the reader is the SA-1's.
// - A DMA's BW-RAM writes pass the protection with the SA-1's enable (CBWE).
// - The wait tally is held to one instruction's most (kSa1WaitMax): DMAs the
//   main CPU starts while the SA-1 waits count toward no instruction.
#include <cstdint>

#include "coproc/sa1.h"

static unsigned bits_per_pixel(const Sa1 *s) { return 8u >> s->r.color_depth; }  // 8, 4, 2

// ---------------------------------------------------------------------------
// Normal DMA.

void sa1_dma_run(Sa1 *s) {
  Sa1Regs &r = s->r;
  uint32_t count = r.dma_count ? r.dma_count : 65536;
  const bool from_rom = r.dma_source == 0, to_bwram = r.dest_bwram != 0;
  for (uint32_t i = 0; i < count; i++) {
    uint8_t v;
    switch (r.dma_source) {
      case 0: v = sa1_rom_read(s, (uint8_t)(r.dma_src >> 16), (uint16_t)r.dma_src, true); break;
      case 1: v = s->bwram_size ? s->bwram[r.dma_src % s->bwram_size] : s->open_bus; break;
      case 2: v = s->iram[r.dma_src & 0x7FF]; break;
      default: v = s->open_bus; break;
    }
    r.dma_src = (r.dma_src + 1) & 0xFFFFFF;
    if (!to_bwram) {
      s->iram[r.dma_dst & 0x7FF] = v;
    } else if (s->bwram_size) {
      uint32_t o = r.dma_dst % s->bwram_size;
      if (sa1_bwram_writable(s, o)) s->bwram[o] = v;
    }
    r.dma_dst = (r.dma_dst + 1) & 0xFFFFFF;
    s->wait += from_rom && !to_bwram ? 1 : 2;
  }
  // DMAs the main CPU starts between two SA-1 instructions count toward none
  // of them: the tally stays within one instruction's most.
  if (s->wait > kSa1WaitMax) s->wait = kSa1WaitMax;
  r.dma_count = 0;
  r.flag_dma = 1;
}

// ---------------------------------------------------------------------------
// Character conversion.

// Writes the bitplanes of one 8-pixel row into I-RAM at `at`: plane k holds
// bit k of pixels 0-7 in bits 7-0, planes paired by 16-byte halves.
static void store_planes(Sa1 *s, uint32_t at, const uint8_t *pixels, unsigned bpp) {
  for (unsigned k = 0; k < bpp; k++) {
    uint8_t plane = 0;
    for (unsigned p = 0; p < 8; p++) plane |= (uint8_t)(((pixels[p] >> k) & 1) << (7 - p));
    s->iram[(at + (k >> 1) * 16 + (k & 1)) & 0x7FF] = plane;
  }
}

uint8_t sa1_type1_read(Sa1 *s, uint32_t offset) {
  Sa1Regs &r = s->r;
  const unsigned bpp = bits_per_pixel(s);
  const uint32_t char_size = 8 * bpp;
  const uint32_t size = s->bwram_size;
  uint32_t within = offset & (char_size - 1);
  if (within == 0) {
    int64_t d = ((int64_t)offset - (int64_t)r.dma_src) % (int64_t)size;
    if (d < 0) d += size;
    uint32_t n = (uint32_t)d / char_size;
    uint32_t per_row = 1u << r.virtual_width;
    uint32_t column = n & (per_row - 1), row = n >> r.virtual_width;
    uint32_t line_len = bpp << r.virtual_width;
    uint64_t line = (uint64_t)r.dma_src + (uint64_t)row * line_len * 8 + (uint64_t)column * bpp;
    for (unsigned i = 0; i < 8; i++, line += line_len) {
      uint64_t packed = 0;
      for (unsigned j = 0; j < bpp; j++) packed |= (uint64_t)s->bwram[(line + j) % size] << (8 * j);
      uint8_t pixels[8];
      for (unsigned p = 0; p < 8; p++) pixels[p] = (uint8_t)((packed >> (p * bpp)) & ((1u << bpp) - 1));
      store_planes(s, r.dma_dst + i * 2, pixels, bpp);
    }
  }
  return s->iram[(r.dma_dst + within) & 0x7FF];
}

void sa1_type2_row(Sa1 *s) {
  Sa1Regs &r = s->r;
  const unsigned bpp = bits_per_pixel(s);
  const uint32_t char_size = 8 * bpp;
  uint8_t row = s->type2_row & 15;
  uint32_t base = r.dma_dst & ~(2 * char_size - 1);
  if (row & 8) base += char_size;
  base += (row & 7) * 2u;
  store_planes(s, base, r.brf + (row & 1) * 8, bpp);
  s->type2_row = (uint8_t)((row + 1) & 15);
}

// ---------------------------------------------------------------------------
// Bitmap view of BW-RAM.

uint8_t sa1_bitmap_read(Sa1 *s, uint32_t pixel) {
  if (s->r.bitmap_2bpp) {
    uint8_t byte = s->bwram_size ? s->bwram[(pixel >> 2) % s->bwram_size] : s->open_bus;
    return (byte >> ((pixel & 3) * 2)) & 3;
  }
  uint8_t byte = s->bwram_size ? s->bwram[(pixel >> 1) % s->bwram_size] : s->open_bus;
  return (byte >> ((pixel & 1) * 4)) & 15;
}

void sa1_bitmap_write(Sa1 *s, uint32_t pixel, uint8_t value) {
  if (!s->bwram_size) return;
  uint32_t o, shift;
  uint8_t mask;
  if (s->r.bitmap_2bpp) {
    o = (pixel >> 2) % s->bwram_size;
    shift = (pixel & 3) * 2;
    mask = 3;
  } else {
    o = (pixel >> 1) % s->bwram_size;
    shift = (pixel & 1) * 4;
    mask = 15;
  }
  if (!sa1_bwram_writable(s, o)) return;
  s->bwram[o] = (uint8_t)((s->bwram[o] & ~(mask << shift)) | (value & mask) << shift);
}

// ---------------------------------------------------------------------------
// Arithmetic.

void sa1_math_run(Sa1 *s) {
  Sa1Regs &r = s->r;
  int32_t ma = (int16_t)r.ma, mb = (int16_t)r.mb;
  if (r.mcnt_cumulative) {
    uint64_t sum = r.mr + (uint64_t)(int64_t)(ma * mb);
    r.overflow = (sum >> 40) != 0;
    r.mr = sum & 0xFFFFFFFFFFull;
    r.mb = 0;
  } else if (r.mcnt_divide) {
    uint32_t divisor = r.mb;
    if (divisor) {
      int32_t rem = ma % (int32_t)divisor;
      if (rem < 0) rem += (int32_t)divisor;
      int32_t quot = (ma - rem) / (int32_t)divisor;
      r.mr = (uint64_t)(uint32_t)rem << 16 | ((uint32_t)quot & 0xFFFF);
    } else {
      r.mr = 0;
    }
    r.ma = r.mb = 0;
  } else {
    r.mr = (uint32_t)(ma * mb);
    r.mb = 0;
  }
}

// ---------------------------------------------------------------------------
// Variable-length bit reader.

// One byte through the SA-1's data mapping (no vector overrides): its BW-RAM
// window at $6000-$7FFF is the SA-1's own (BMAP, the bitmap view when BMAP
// selects it), not the main CPU's.
static uint8_t data_read(Sa1 *s, uint32_t address) {
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t a = (uint16_t)address;
  if (bank < 0xC0 && !(bank & 0x40)) {
    if (a < 0x0800 || (a >= 0x3000 && a < 0x3800)) return s->iram[a & 0x7FF];
    if (a >= 0x6000 && a < 0x8000) {
      if (s->r.bmap_bitmap) return sa1_bitmap_read(s, (uint32_t)s->r.bmap_bank << 13 | (a & 0x1FFF));
      uint32_t o = (uint32_t)s->r.bmap_bank * 0x2000 + (a & 0x1FFF);
      return s->bwram_size ? s->bwram[o % s->bwram_size] : s->open_bus;
    }
    if (a & 0x8000) return sa1_rom_read(s, bank, a, false);
    return 0xFF;
  }
  if (bank >= 0x40 && bank < 0x50) {
    uint32_t o = ((uint32_t)bank & 0xF) << 16 | a;
    return s->bwram_size ? s->bwram[o % s->bwram_size] : s->open_bus;
  }
  if (bank >= 0xC0) return sa1_rom_read(s, bank, a, false);
  return 0xFF;
}

uint8_t sa1_bits_read(Sa1 *s, bool high) {
  Sa1Regs &r = s->r;
  uint32_t w = (uint32_t)data_read(s, r.vda) | (uint32_t)data_read(s, (r.vda + 1) & 0xFFFFFF) << 8 |
               (uint32_t)data_read(s, (r.vda + 2) & 0xFFFFFF) << 16;
  w >>= r.bit_offset & 7;
  if (!high) return (uint8_t)w;
  if (r.vbd_auto) sa1_bits_advance(s);
  return (uint8_t)(w >> 8);
}

void sa1_bits_advance(Sa1 *s) {
  Sa1Regs &r = s->r;
  uint32_t t = (uint32_t)(r.bit_offset & 7) + r.vbd_count;
  r.vda = (r.vda + (t >> 3)) & 0xFFFFFF;
  r.bit_offset = (uint8_t)(t & 7);
}
