// Line driver and the layered line renderer (modes 0-3).
//
// Each layer is drawn across the line into a buffer of 16-bit depth words
// (colour index in bits 0-7, colour-math layer in bits 8-11, the rest orders
// layers: a larger word is nearer the viewer), then the buffers are composed.
#include <algorithm>
#include <cstring>

#include "core/ppu/ppu.h"
#include "core/snes/snes.h"
#include "core/ppu/widescreen.h"

// Master brightness b scales a channel's 8-bit value e = (i << 3) | (i >> 2)
// by (b + 1) / 16, as e x (b + 1) x 257 >> 12 (e itself at 15). Brightness 0
// is not black: it gives e >> 6 (0 to 3), a quarter of what (b + 1) / 16
// would. Checked against the accuracy reference on every channel value at
// every brightness.
void ppu_build_bright_tables(Ppu *ppu) {
  int b = ppu->r.inidisp & 15;
  auto v = [b](int i) {
    int e = (i << 3) | (i >> 2);
    return static_cast<uint8_t>(b ? (e * (b + 1) * 257) >> 12 : e >> 6);
  };
  for (int i = 0; i < 63; i++) ppu->bright_table[i] = v(i < 32 ? i : 31);
  for (int s = 0; s < 64; s++) ppu->bright_table[63 + s] = v(s >> 1);
  ppu->bright_cached = static_cast<uint8_t>(b + 1);
  ppu->palette_dirty = 1;
}

static inline uint32_t ppu_palette_entry(const Ppu *ppu, int i) {
  const uint8_t *v = ppu->bright_table;
  uint16_t c = ppu->cgram[i];
  return (static_cast<uint32_t>(v[c & 31]) << 16) | (v[(c >> 5) & 31] << 8) | v[(c >> 10) & 31];
}

static void ppu_build_palette(Ppu *ppu) {
  for (int i = 0; i < 256; i++) ppu->palette_out[i] = ppu_palette_entry(ppu, i);
  ppu->palette_dirty = 0;
  std::memset(ppu->palette_stale, 0, sizeof ppu->palette_stale);
}

static bool ppu_palette_stale(const Ppu *ppu) {
  return (ppu->palette_stale[0] | ppu->palette_stale[1] | ppu->palette_stale[2] | ppu->palette_stale[3]) != 0;
}

// Only the entries CGRAM writes changed since the last conversion.
static void ppu_update_palette(Ppu *ppu) {
  for (int k = 0; k < 4; k++) {
    for (uint64_t bits = ppu->palette_stale[k]; bits; bits &= bits - 1) {
      int i = k * 64 + __builtin_ctzll(bits);
      ppu->palette_out[i] = ppu_palette_entry(ppu, i);
    }
    ppu->palette_stale[k] = 0;
  }
}

void ppu_build_mosaic_table(Ppu *ppu) {
  int size = (ppu->r.mosaic >> 4) + 1;
  for (int c = 0; c < 256; c++) ppu->mosaic_table[c] = static_cast<uint8_t>(c - c % size);
  ppu->mosaic_cached = static_cast<uint8_t>(size);
}

static_assert(kPpuLineEndCycle == kHdmaDot, "the visible part of a line ends at the HDMA point");

// The tables the renderers read, brought up to the registers and CGRAM.
static void line_caches(Ppu *ppu) {
  if (ppu->bright_cached != (ppu->r.inidisp & 15) + 1) ppu_build_bright_tables(ppu);
  if (ppu->mosaic_cached != (ppu->r.mosaic >> 4) + 1) ppu_build_mosaic_table(ppu);
  if (ppu->palette_dirty || (ppu_palette_stale(ppu) && (ppu->render_flags & kPpuRenderPlainRecolor)))
    ppu_build_palette(ppu);
  else if (ppu_palette_stale(ppu))
    ppu_update_palette(ppu);
}

static bool draws_layered(const Ppu *ppu) {
  return (ppu->render_flags & kPpuRenderLayered) && (ppu->r.bgmode & 7) <= 3;
}

static void draw_line(Ppu *ppu, int line) {
  if (draws_layered(ppu)) {
    ppu_recolor_forget();
    ppu_draw_line_layered(ppu, line);
  } else {
    ppu_draw_line_per_pixel(ppu, line);
  }
}

void ppu_run_line(Ppu *ppu, int line) {
  ppu_trace_set_line(line + 1, g_frame);
  ppu_update_sprite_tracking(ppu, line);
  if (line == 0) {
    ppu->palette_dirty = 1;
    if (ppu->mosaic_cached != (ppu->r.mosaic >> 4) + 1) ppu_build_mosaic_table(ppu);
    ppu->mosaic_start_line = 1;
    ppu->time_over = 0;
    ppu->range_over = 0;
    ppu->interlace_field ^= 1;
    return;
  }
  if (line < 1 || line > 224) return;
  // The line's own writes made before its first pixel hold for all of it.
  if (ppu_exact_line_writes()) ppu_journal_replay_line(ppu, line, kPpuFirstPixelCycle + 1);
  line_caches(ppu);
  int m = ppu->extra_max;
  uint16_t *obj = ppu->obj_buf + kPpuLineOrigin;
  if (ppu->obj_clear_max != m + 1) {
    ppu_fill_words(obj - m, 256 + 2 * m, 0x0500);
    ppu->obj_clear_max = static_cast<uint16_t>(m + 1);
  } else {
    // Only the columns sprites were drawn into since the last clear.
    int a = std::max<int>(ppu->obj_dirty_first, -m), b = std::min<int>(ppu->obj_dirty_last, 255 + m);
    if (a <= b) ppu_fill_words(obj + a, b - a + 1, 0x0500);
  }
  ppu->obj_dirty_first = 1;
  ppu->obj_dirty_last = 0;
  ppu->sprites_on_line = 0;
  if (!(ppu->r.inidisp & 0x80)) ppu->sprites_on_line = ppu_evaluate_sprites(ppu, line - 1) ? 1 : 0;
  if (!ppu->framebuffer) return;  // no output yet: only the sprite flags
  draw_line(ppu, line);
  // Writes the line met while it was being drawn: each reaches the columns
  // from where the beam was on. The line is drawn again after each, and the
  // columns left of it keep what the earlier drawing gave them (the sprites
  // found for the line stand). Writes that change neither a register nor a
  // colour (the CGRAM address, a colour's first byte) need no drawing; past
  // kMaxRedraws drawings the rest of the line's writes land together.
  // Where only colours changed, the per-pixel renderer's words stand: the
  // columns from the write on are drawn again from them, and only up to the
  // next write (`owed`: the first column drawn with colours since replaced
  // or still to draw; -1 none), as the drawing after that one replaces the
  // rest.
  constexpr int kMaxRedraws = 32;
  int h = ppu_exact_line_writes() ? ppu_journal_line_next(line, kPpuLineEndCycle) : -1;
  if (h < 0) return;
  static uint32_t kept[kPpuLineBuf];
  int width = 256 + 2 * m;
  uint32_t *row = ppu_row(ppu, line);
  int owed = -1;
  for (int n = 1; h >= 0; h = ppu_journal_line_next(line, kPpuLineEndCycle)) {
    uint32_t x = (static_cast<uint32_t>(h) - kPpuFirstPixelCycle + 3) / 4;  // the first column it reaches
    if (owed >= 0) {
      line_caches(ppu);
      ppu_recolor_line_per_pixel(ppu, line, owed, static_cast<int>(x));
      owed = static_cast<int>(x);
    }
    PpuRegs before = ppu->r;
    ppu->palette_dirty = 0;
    ppu_journal_replay_line(ppu, line, n < kMaxRedraws ? kPpuFirstPixelCycle + 4 * x + 1 : kPpuLineEndCycle);
    const bool same_regs = std::memcmp(&before, &ppu->r, sizeof before) == 0;
    if (!ppu->palette_dirty && !ppu_palette_stale(ppu) && same_regs) continue;
    n++;
    // (With the registers as they were, the last drawing was this renderer's.)
    if (same_regs && !draws_layered(ppu) && !(ppu->render_flags & kPpuRenderPlainRecolor)) {
      owed = static_cast<int>(x);
      continue;
    }
    owed = -1;
    std::memcpy(kept, row, width * sizeof(uint32_t));
    line_caches(ppu);
    draw_line(ppu, line);
    std::memcpy(row, kept, (m + x) * sizeof(uint32_t));
  }
  if (owed >= 0) {
    line_caches(ppu);
    ppu_recolor_line_per_pixel(ppu, line, owed, 256 + m);
  }
}

void ppu_fill_words(uint16_t *p, int n, uint16_t w) {
  // Four words per store.
  uint64_t four = w * 0x0001000100010001ull;
  int i = 0;
  for (; i + 4 <= n; i += 4) std::memcpy(p + i, &four, sizeof four);
  for (; i < n; i++) p[i] = w;
}

int ppu_window_spans(const Ppu *ppu, int wl, int a, int b, bool move_edges, PpuSpan *out) {
  const PpuRegs &r = ppu->r;
  unsigned g = (r.wsel >> (wl * 4)) & 15;
  bool en1 = g & 2, inv1 = g & 1, en2 = g & 8, inv2 = g & 4;
  int l1 = r.wh[0], r1 = r.wh[1], l2 = r.wh[2], r2 = r.wh[3];
  if (move_edges) {
    if (a < 0) {
      if (l1 == 0) l1 = a;
      if (l2 == 0) l2 = a;
    }
    if (b > 256) {
      if (r1 == 255) r1 = b - 1;
      if (r2 == 255) r2 = b - 1;
    }
  }
  int cuts[6];
  int nc = 0;
  cuts[nc++] = a;
  auto cut = [&](int c) {
    if (c > a && c < b) cuts[nc++] = c;
  };
  if (en1 && r1 >= l1) {
    cut(l1);
    cut(r1 + 1);
  }
  if (en2 && r2 >= l2) {
    cut(l2);
    cut(r2 + 1);
  }
  for (int i = 1; i < nc; i++)
    for (int k = i; k > 0 && cuts[k - 1] > cuts[k]; k--) std::swap(cuts[k - 1], cuts[k]);
  int kept = 0;
  for (int i = 0; i < nc; i++)
    if (kept == 0 || cuts[i] != cuts[kept - 1]) cuts[kept++] = cuts[i];
  nc = kept;
  int logic = (r.wlog >> (wl * 2)) & 3;
  for (int i = 0; i < nc; i++) {
    int s = cuts[i];
    int e = i + 1 < nc ? cuts[i + 1] : b;
    bool in1 = ((s >= l1 && s <= r1) != inv1);
    bool in2 = ((s >= l2 && s <= r2) != inv2);
    bool inside;
    if (en1 && en2) {
      switch (logic) {
        case 0: inside = in1 || in2; break;
        case 1: inside = in1 && in2; break;
        case 2: inside = in1 != in2; break;
        default: inside = in1 == in2; break;
      }
    } else if (en1) {
      inside = in1;
    } else if (en2) {
      inside = in2;
    } else {
      inside = false;
    }
    out[i].begin = static_cast<int16_t>(s);
    out[i].end = static_cast<int16_t>(e);
    out[i].inside = inside;
  }
  return nc;
}

int ppu_window_spans_reused(Ppu *ppu, int wl, int a, int b, bool move_edges, PpuSpan *out) {
  const PpuRegs &r = ppu->r;
  // Window layer wl reads its WSEL nibble, its WLOG pair and the four edges;
  // a lies in -272..0 and b in 256..528, so ten bits each.
  uint64_t key = (1ull << 63) | (static_cast<uint64_t>((r.wsel >> (wl * 4)) & 15) << 56) |
                 (static_cast<uint64_t>((r.wlog >> (wl * 2)) & 3) << 54) | (static_cast<uint64_t>(move_edges) << 53) |
                 (static_cast<uint64_t>(a & 1023) << 42) | (static_cast<uint64_t>(b & 1023) << 32) |
                 (static_cast<uint64_t>(r.wh[0]) << 24) | (static_cast<uint64_t>(r.wh[1]) << 16) |
                 (static_cast<uint64_t>(r.wh[2]) << 8) | r.wh[3];
  PpuWindowMemo &m = ppu->window_memo[wl];
  if (m.key != key) {
    m.n = ppu_window_spans(ppu, wl, a, b, move_edges, m.spans);
    m.key = key;
  }
  std::memcpy(out, m.spans, sizeof m.spans);  // all five: one fixed-size copy
  return m.n;
}

uint16_t ppu_map_word(const Ppu *ppu, int layer, int tx, int ty) {
  uint8_t sc = ppu->r.bgsc[layer];
  uint32_t addr = (static_cast<uint32_t>(sc >> 2) << 10) + ((ty & 31) << 5) + (tx & 31);
  if ((tx & 32) && (sc & 1)) addr += 1024;
  if ((ty & 32) && (sc & 2)) addr += (sc & 1) ? 2048 : 1024;
  return ppu->vram[addr & 0x7FFF];
}

int ppu_bg_pixel(const Ppu *ppu, int layer, int bpp, bool wide_tiles, bool tall_tiles, int mx, int my, uint16_t *word_out) {
  int tx = mx >> (wide_tiles ? 4 : 3);
  int ty = my >> (tall_tiles ? 4 : 3);
  uint16_t w = ppu_map_word(ppu, layer, tx, ty);
  *word_out = w;
  int fx = mx & (wide_tiles ? 15 : 7);
  int fy = my & (tall_tiles ? 15 : 7);
  if (w & 0x4000) fx = (wide_tiles ? 15 : 7) - fx;
  if (w & 0x8000) fy = (tall_tiles ? 15 : 7) - fy;
  int tile = w & 0x3FF;
  if (fx >= 8) tile += 1;
  if (fy >= 8) tile += 16;
  fx &= 7;
  fy &= 7;
  uint32_t base = static_cast<uint32_t>((ppu->r.nba >> (layer * 4)) & 15) << 12;
  uint32_t addr = base + static_cast<uint32_t>(tile & 0x3FF) * (bpp * 4) + fy;
  int bit = 7 - fx;
  int p = 0;
  for (int plane = 0; plane < bpp; plane += 2) {
    uint16_t d = ppu->vram[(addr + plane * 4) & 0x7FFF];
    p |= ((d >> bit) & 1) << plane;
    p |= ((d >> (bit + 8)) & 1) << (plane + 1);
  }
  return p;
}

namespace {

struct LayerInfo {
  int bpp;
  uint16_t lo, hi;
};

// Base words (low, high priority) per mode 0-3 and layer.
LayerInfo layer_info(const Ppu *ppu, int mode, int layer) {
  switch (mode) {
    case 0: {
      static const uint16_t hi[4] = {0xC000, 0xB120, 0x3240, 0x3160};
      static const uint16_t lo[4] = {0x8000, 0x7120, 0x1240, 0x1160};
      return {2, lo[layer], hi[layer]};
    }
    case 1:
      if (layer == 0) return {4, 0x8000, 0xC000};
      if (layer == 1) return {4, 0x7100, 0xB100};
      if (layer == 2) return {2, 0x1200, static_cast<uint16_t>((ppu->r.bgmode & 8) ? 0xF200 : 0x3200)};
      return {0, 0, 0};
    // Modes 2 and 3 interleave the sprites with the two layers: OBJ 3, BG1
    // high, OBJ 2, BG2 high, OBJ 1, BG1 low, OBJ 0, BG2 low. Mode 1's words
    // would put both BG2 priorities and BG1's low tiles in front of sprites
    // that belong over them.
    case 2:
      if (layer == 0) return {4, 0x4000, 0xC000};
      if (layer == 1) return {4, 0x1100, 0x8100};
      return {0, 0, 0};
    default:
      if (layer == 0) return {8, 0x4000, 0xC000};
      if (layer == 1) return {4, 0x1100, 0x8100};
      return {0, 0, 0};
  }
}

inline uint16_t palette_bits(int bpp, uint16_t word) {
  int pal = (word >> 10) & 7;
  return static_cast<uint16_t>(bpp == 2 ? pal * 4 : bpp == 4 ? pal * 16 : 0);
}

// One span of a tile layer without mosaic or offset-per-tile: tile by tile.
void draw_bg_span_fast(const Ppu *ppu, uint16_t *buf, int layer, const LayerInfo &li, int s, int e, int line) {
  const PpuRegs &r = ppu->r;
  bool big = (r.bgmode >> (4 + layer)) & 1;
  int tsh = big ? 4 : 3;
  int tmask = big ? 15 : 7;
  int hofs = r.hofs[layer], vofs = r.vofs[layer];
  int y = line + vofs;
  int ty = y >> tsh;
  int fine_y = y & tmask;
  uint8_t sc = r.bgsc[layer];
  // Map row base: the screen below the first one when the map is tall.
  uint32_t row_base = (static_cast<uint32_t>(sc >> 2) << 10) + ((ty & 31) << 5);
  if ((ty & 32) && (sc & 2)) row_base += (sc & 1) ? 2048 : 1024;
  uint32_t right_screen = (sc & 1) ? 1024 : 0;
  uint32_t name_base = static_cast<uint32_t>((r.nba >> (layer * 4)) & 15) << 12;
  uint32_t wpt = static_cast<uint32_t>(li.bpp) * 4;
  bool ws = layer < 2 && ws_bgmap_active(layer);
  const uint16_t *vram = ppu->vram;
  uint32_t last_key = 0xFFFFFFFFu;
  uint64_t last_pix = 0;
  int x = s;
  while (x < e) {
    int mx = x + hofs;
    int tx = mx >> tsh;
    uint32_t maddr = (row_base + (tx & 31) + ((tx & 32) ? right_screen : 0)) & 0x7FFF;
    uint16_t w = vram[maddr];
    if (ws && (x < 0 || x + (1 << tsh) > 256))
      w = ws_bgmap_tile(layer, x, line, mx, static_cast<uint16_t>(maddr), w);
    int fx = mx & 7;
    int n = std::min(8 - fx, e - x);
    int tile = w & 0x3FF;
    int ry = (w & 0x8000) ? tmask - fine_y : fine_y;
    bool hflip = w & 0x4000;
    if (big) {
      if (ry >= 8) tile += 16;
      bool right = (mx & 8) != 0;
      if (right != hflip) tile += 1;
    }
    uint32_t addr = name_base + static_cast<uint32_t>(tile & 0x3FF) * wpt + (ry & 7);
    // Runs of one tile (blank or filled areas) decode once.
    uint32_t key = addr | (hflip ? 0x80000000u : 0);
    if (key != last_key) {
      last_key = key;
      last_pix = ppu_tile_row(vram, addr, li.bpp, hflip);
    }
    uint64_t pix = last_pix >> (8 * fx);
    if (pix) {
      uint16_t thr = static_cast<uint16_t>(((w & 0x2000) ? li.hi : li.lo) + palette_bits(li.bpp, w));
      uint16_t *out = buf + x;
      if (n == 8) {
        for (int i = 0; i < 8; i++) {
          uint16_t p = static_cast<uint16_t>((pix >> (8 * i)) & 0xFF);
          uint16_t o = out[i];
          out[i] = (p != 0 && o < thr) ? static_cast<uint16_t>(thr + p) : o;
        }
      } else {
        for (int i = 0; i < n; i++, pix >>= 8) {
          uint16_t p = static_cast<uint16_t>(pix & 0xFF);
          uint16_t o = out[i];
          out[i] = (p != 0 && o < thr) ? static_cast<uint16_t>(thr + p) : o;
        }
      }
    }
    x += n;
  }
}

// Map position of screen column x for a mode-2 layer with offset-per-tile.
// Tile column b (b > 0, counted from the one the layer's fine scroll starts)
// takes its entries from BG3's map column BG3HOFS + (b - 1) x 8: the
// horizontal one in the map row at BG3VOFS, the vertical one 8 pixels below.
// A vertical entry replaces VOFS as it stands. The per-pixel renderer reads
// the same entries.
void opt_offsets(const Ppu *ppu, int layer, int x, int *h, int *v) {
  const PpuRegs &r = ppu->r;
  *h = r.hofs[layer];
  *v = r.vofs[layer];
  int b = (x + (r.hofs[layer] & 7)) >> 3;
  if (b <= 0) return;
  int sh = ((r.bgmode >> 6) & 1) ? 4 : 3;
  int col = (r.hofs[2] + (b - 1) * 8) >> sh;
  uint16_t he = ppu_map_word(ppu, 2, col, r.vofs[2] >> sh);
  uint16_t ve = ppu_map_word(ppu, 2, col, (r.vofs[2] + 8) >> sh);
  uint16_t bit = layer == 0 ? 0x2000 : 0x4000;
  if (he & bit) *h = (he & 0x3F8) | (r.hofs[layer] & 7);
  if (ve & bit) *v = ve & 0x3FF;
}

// Column by column: mosaic blocks and offset-per-tile.
void draw_bg_span_slow(const Ppu *ppu, uint16_t *buf, int layer, const LayerInfo &li, int s, int e, int line,
                       bool mosaic, bool opt) {
  const PpuRegs &r = ppu->r;
  bool big = (r.bgmode >> (4 + layer)) & 1;
  int size = (r.mosaic >> 4) + 1;
  // Vertical blocks count from the mosaic start line (line 1 of the frame),
  // as the per-pixel renderer does; the column table counts from 0.
  int row = mosaic ? line - (line - ppu->mosaic_start_line) % size : line;
  int x = s;
  while (x < e) {
    int block = 1, sx = x;
    if (mosaic) {
      int t = std::clamp(x, 0, 255);
      block = x == s ? size - (t - ppu->mosaic_table[t]) : size;
      if (block < 1) block = 1;
      // A span that starts inside a block (a window edge) still shows the
      // pixel of the block's first column: mosaic comes before the windows.
      if (x == t) sx = ppu->mosaic_table[t];
    }
    int h = r.hofs[layer], v = r.vofs[layer];
    if (opt) opt_offsets(ppu, layer, sx, &h, &v);
    uint16_t w;
    int p = ppu_bg_pixel(ppu, layer, li.bpp, big, big, sx + h, row + v, &w);
    int end = std::min(e, x + block);
    if (p) {
      uint16_t thr = static_cast<uint16_t>(((w & 0x2000) ? li.hi : li.lo) + palette_bits(li.bpp, w));
      for (int c = x; c < end; c++)
        if (buf[c] < thr) buf[c] = static_cast<uint16_t>(thr + p);
    }
    x = end;
  }
}

void draw_screen(Ppu *ppu, uint16_t *buf, int line, uint8_t enable, uint8_t wmask) {
  const PpuRegs &r = ppu->r;
  int mode = r.bgmode & 7;
  uint8_t lmask = ppu_layer_mask();
  int left = ppu->extra_left, right = ppu->extra_right;
  PpuSpan spans[6] = {};
  if (ppu->sprites_on_line && (enable & 0x10) && (lmask & 0x10)) {
    int n = 1;
    spans[0] = {static_cast<int16_t>(-left), static_cast<int16_t>(256 + right), false};
    if (wmask & 0x10) n = ppu_window_spans_reused(ppu, 4, -left, 256 + right, true, spans);
    const uint16_t *obj = ppu->obj_buf + kPpuLineOrigin;
    for (int i = 0; i < n; i++)
      if (!spans[i].inside)
        std::memcpy(buf + spans[i].begin, obj + spans[i].begin, (spans[i].end - spans[i].begin) * sizeof(uint16_t));
  }
  int layers = mode == 0 ? 4 : mode == 1 ? 3 : 2;
  int size = (r.mosaic >> 4) + 1;
  for (int layer = 0; layer < layers; layer++) {
    if (!(enable & lmask & (1 << layer))) continue;
    LayerInfo li = layer_info(ppu, mode, layer);
    int a = layer == 2 ? 0 : -left;
    int b = layer == 2 ? 256 : 256 + right;
    int n = 1;
    spans[0] = {static_cast<int16_t>(a), static_cast<int16_t>(b), false};
    if (wmask & (1 << layer)) n = ppu_window_spans_reused(ppu, layer, a, b, true, spans);
    bool mosaic = size > 1 && (r.mosaic & (1 << layer));
    bool opt = mode == 2;
    for (int i = 0; i < n; i++) {
      if (spans[i].inside) continue;
      if (mosaic || opt)
        draw_bg_span_slow(ppu, buf, layer, li, spans[i].begin, spans[i].end, line, mosaic, opt);
      else
        draw_bg_span_fast(ppu, buf, layer, li, spans[i].begin, spans[i].end, line);
    }
  }
}

}  // namespace

void ppu_draw_line_layered(Ppu *ppu, int line) {
  const PpuRegs &r = ppu->r;
  int m = ppu->extra_max;
  int width = 256 + 2 * m;
  uint32_t *row = ppu_row(ppu, line);
  if (r.inidisp & 0x80) {
    std::memset(row, 0, width * sizeof(uint32_t));
    return;
  }
  int left = ppu->extra_left, right = ppu->extra_right;
  uint16_t *main = ppu->main_buf + kPpuLineOrigin;
  uint16_t *sub = ppu->sub_buf + kPpuLineOrigin;
  ppu_fill_words(main - m, width, 0x0500);
  draw_screen(ppu, main, line, r.tm, r.tmw);
  bool sub_drawn = false;
  bool sub_usable = ((r.cgwsel >> 4) & 3) != 3 && (r.cgwsel & 2) && (r.cgadsub & 0x3F);
  if (sub_usable) {
    ppu_fill_words(sub - m, width, 0x0500);
    if (r.ts) {
      draw_screen(ppu, sub, line, r.ts, r.tsw);
      sub_drawn = true;
    }
  }
  PpuSpan spans[6] = {};
  int n = ppu_window_spans_reused(ppu, 5, -left, 256 + right, true, spans);
  uint32_t *out = row + m;
  for (int x = -m; x < -left; x++) out[x] = 0;
  for (int x = 256 + right; x < 256 + m; x++) out[x] = 0;
  const uint8_t *sum = ppu->bright_table;
  const uint8_t *half = ppu->bright_table + 63;
  const uint16_t *cg = ppu->cgram;
  uint16_t fixed = r.fixed_color;
  bool sub_on = r.cgwsel & 2;
  bool subtract = r.cgadsub & 0x80;
  bool halve = r.cgadsub & 0x40;
  bool math_possible = fixed != 0 || halve || sub_drawn;
  int clip_mode = r.cgwsel >> 6, math_mode = (r.cgwsel >> 4) & 3;
  for (int i = 0; i < n; i++) {
    bool in = spans[i].inside;
    bool clip = clip_mode == 3 || (clip_mode == 1 && !in) || (clip_mode == 2 && in);
    bool allowed = math_mode == 0 || (math_mode == 1 && in) || (math_mode == 2 && !in);
    // Palette 0-3 sprites (layer 6) never take colour math, whatever bit 6
    // (the halve flag) of CGADSUB says.
    uint8_t math_layers = (allowed && math_possible) ? (r.cgadsub & 0x3F) : 0;
    const uint32_t *pal = ppu->palette_out;
    if (clip)
      for (int x = spans[i].begin; x < spans[i].end; x++) out[x] = 0;
    else
      for (int x = spans[i].begin; x < spans[i].end; x++) out[x] = pal[main[x] & 255];
    if (!math_layers) continue;
    // Second pass over the pixels that take colour math.
    for (int x = spans[i].begin; x < spans[i].end; x++) {
      uint16_t w = main[x];
      unsigned layer = (w >> 8) & 15;
      if (!((math_layers >> layer) & 1) || layer >= 6) continue;
      uint16_t c = clip ? 0 : cg[w & 255];
      int cr = c & 31, cgn = (c >> 5) & 31, cb = (c >> 10) & 31;
      {
        uint16_t s = sub[x];
        uint16_t o;
        bool h = halve;
        if (sub_on && (s & 255) != 0) {
          o = cg[s & 255];
        } else {
          o = fixed;
          if (sub_on) h = false;
        }
        int orr = o & 31, og = (o >> 5) & 31, ob = (o >> 10) & 31;
        if (subtract) {
          cr = std::max(cr - orr, 0);
          cgn = std::max(cgn - og, 0);
          cb = std::max(cb - ob, 0);
        } else {
          cr += orr;
          cgn += og;
          cb += ob;
        }
        const uint8_t *t = h ? half : sum;
        out[x] = (static_cast<uint32_t>(t[cr]) << 16) | (t[cgn] << 8) | t[cb];
      }
    }
  }
}
