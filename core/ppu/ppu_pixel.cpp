// Per-pixel line renderer (every mode) and the mode-7 transform.
//
// Each column shows the first entry of the mode's front-to-back list of
// layer/priority entries that yields an opaque pixel there; the sub screen
// likewise when colour math needs it. The line is composed layer by layer
// instead of column by column: every entry shown on a screen gets a rank
// (larger is nearer the viewer) and each layer writes its opaque pixels over
// the columns its window leaves open where the word already there has a lower
// rank, which picks the same entry for every column as the column walk.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/ppu/ppu.h"

namespace {

constexpr uint8_t OBJ = kPpuLayerObj;

// One decoded tile row per screen and layer: neighbouring columns mostly
// share it.
struct RowCache {
  int tx, my;  // key: tile column and map row
  uint16_t word;
  uint8_t pix[16];
};

// One BG layer's pixels across the whole line: the raw pixel value (0:
// transparent) and its map word per buffer column. Main and sub screen share
// one unless the mode is high resolution.
struct LayerLine {
  uint8_t pix[kPpuLineBuf];
  uint16_t word[kPpuLineBuf];
};

// Column ranges [b, e) in picture columns.
struct Spans {
  int n;
  int16_t b[8], e[8];
};

// Composed word of a column: bits 12-15 the rank of the entry that drew it
// (0: the backdrop), bit 11 direct colour, bits 8-10 the tile palette (direct
// colour only), bits 0-7 the CGRAM index or, with direct colour, the pixel.
constexpr uint16_t kDirect = 0x0800;

// Eight pixels of a tile row and eight composed words, as vectors.
typedef uint8_t Bytes8 __attribute__((vector_size(8)));
typedef uint16_t Words8 __attribute__((vector_size(16)));

struct LineCtx {
  Ppu *ppu;
  RowCache rows[2][4];
  bool ready[2][4];
  LayerLine bg[2][4];
  bool m7_ready[2];
  int16_t m7[2][kPpuLineBuf];  // mode-7 pixel per column, -1 outside the map
  int first, last;  // columns drawn
  // Per screen (0 main, 1 sub): the rank of each layer's entries by priority
  // (kPpuPriorityAny at 2; 0 not shown), the layers with an entry shown, and
  // those whose window is on.
  uint8_t rank[2][5][4];
  uint8_t shown[2];
  uint8_t windowed[2];
  Spans open_all;      // every drawn column
  Spans open_win[5];   // the drawn columns outside a layer's window
  uint8_t open_ready;  // bit per window layer
  int line;
  int mode;       // BGMODE & 7
  int mi;         // mode index
  bool hires;     // modes 5 and 6
  bool direct;    // direct colour can reach this line's words
  int opt_b;      // offset-per-tile column whose entries are below (0: none)
  uint16_t opt_he, opt_ve;
  int mosaic;     // S + 1
};

inline int sext13(int v) { return (v & 0x1000) ? (v | ~0x1FFF) : (v & 0x1FFF); }

// Difference reduced to -1024..1023 by its low ten bits and bit 13 as sign.
inline int clip10(int v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); }

void mode7_line_start(Ppu *ppu, int v) {
  const PpuRegs &r = ppu->r;
  int x0 = sext13(r.m7x), y0 = sext13(r.m7y);
  int dx = clip10(sext13(r.m7hofs) - x0);
  int dy = clip10(sext13(r.m7vofs) - y0);
  if (r.m7sel & 2) v = 255 - v;
  v &= 255;
  auto f = [](int a, int b) { return (a * b) & ~63; };
  ppu->m7_start_x = f(r.m7[0], dx) + f(r.m7[1], v) + f(r.m7[1], dy) + x0 * 256;
  ppu->m7_start_y = f(r.m7[2], dx) + f(r.m7[3], v) + f(r.m7[3], dy) + y0 * 256;
}

// Word indices of the map cell and the tile pixel at map position (X, Y), the
// plane repeating every 1024 pixels each way: bits 11-17 of Y and X pick
// the cell, bits 8-10 the pixel row and column.
inline int mode7_cell(int32_t X, int32_t Y) { return ((Y >> 4) & 0x3F80) | ((X >> 11) & 127); }
inline int mode7_texel(int tile, int32_t X, int32_t Y) { return (tile << 6) | ((Y >> 5) & 0x38) | ((X >> 8) & 7); }

// What lies outside the 1024x1024 map (M7SEL bits 6-7): the plane repeats,
// tile 0 fills it, or it is transparent.
enum class Mode7Outside { wrap, tile0, transparent };

inline Mode7Outside mode7_outside(uint8_t m7sel) {
  if (!(m7sel & 0x80)) return Mode7Outside::wrap;
  return (m7sel & 0x40) ? Mode7Outside::tile0 : Mode7Outside::transparent;
}

// Raw mode-7 pixel byte at map position (X, Y); -1 when transparent outside
// the map.
template <Mode7Outside kOut>
inline int mode7_fetch(const uint16_t *vram, int32_t X, int32_t Y) {
  // Both coordinates within 0-0x3FFFF: no bit above 17 set, nor the sign.
  bool inside = kOut == Mode7Outside::wrap || ((X | Y) & ~0x3FFFF) == 0;
  int tile = vram[mode7_cell(X, Y)] & 0xFF;
  if (kOut == Mode7Outside::tile0 && !inside) tile = 0;
  int p = vram[mode7_texel(tile, X, Y)] >> 8;
  if (kOut == Mode7Outside::transparent && !inside) p = -1;
  return p;
}

inline int mode7_at(const Ppu *ppu, int32_t X, int32_t Y) {
  switch (mode7_outside(ppu->r.m7sel)) {
    case Mode7Outside::wrap: return mode7_fetch<Mode7Outside::wrap>(ppu->vram, X, Y);
    case Mode7Outside::tile0: return mode7_fetch<Mode7Outside::tile0>(ppu->vram, X, Y);
    default: return mode7_fetch<Mode7Outside::transparent>(ppu->vram, X, Y);
  }
}

// Raw mode-7 pixel byte at column x; -1 when transparent outside the map.
int mode7_pixel(const Ppu *ppu, int x) {
  const PpuRegs &r = ppu->r;
  if (r.m7sel & 1) x = 255 - x;
  return mode7_at(ppu, r.m7[0] * x + ppu->m7_start_x, r.m7[2] * x + ppu->m7_start_y);
}

// Mode-7 pixels of columns first to last, the map position stepped by the
// matrix from one column to the next: into row (kRow), and (kMerge) as words
// into out over a line nothing was drawn on yet, base (the rank and direct
// colour bits) plus the pixel or 0 where it is transparent.
template <Mode7Outside kOut, bool kRow, bool kMerge>
__attribute__((noinline)) void mode7_columns(const Ppu *ppu, int first, int last, int16_t *__restrict row,
                                             uint16_t *__restrict out, uint16_t base) {
  const PpuRegs &r = ppu->r;
  bool flip = r.m7sel & 1;
  int x0 = flip ? 255 - first : first;
  int32_t X = r.m7[0] * x0 + ppu->m7_start_x, Y = r.m7[2] * x0 + ppu->m7_start_y;
  int32_t dx = flip ? -r.m7[0] : r.m7[0], dy = flip ? -r.m7[2] : r.m7[2];
  const uint16_t *vram = ppu->vram;
  auto put = [&](int x, int p) {
    if (kRow) row[x] = static_cast<int16_t>(p);
    if (kMerge) out[x] = p > 0 ? static_cast<uint16_t>(base | p) : 0;
  };
  int x = first;
  // Eight columns a round. Bits 8-17 of each map position (the pixel's
  // column and row in the 1024-pixel plane) go into 16-bit lanes, columns
  // 0-3 in the even lanes and 4-7 in the odd ones; the cells' word indices
  // and the pixels' places within their tiles follow as vectors. Each fetch
  // takes one lane out and puts the word it reads into another: the cells'
  // words (tile number in the low byte) in the same lanes, so the texels'
  // word indices come as one vector too, and the texel words (pixel in the
  // high byte) in column order.
  typedef int32_t Ints4 __attribute__((vector_size(16)));
  typedef uint32_t Uints4 __attribute__((vector_size(16)));
  typedef uint16_t Ushorts8 __attribute__((vector_size(16)));
  typedef int16_t Shorts8 __attribute__((vector_size(16)));
  const Ints4 steps = {0, 1, 2, 3};
  Ints4 xa = X + steps * dx, ya = Y + steps * dy;
  Ints4 xb = xa + 4 * dx, yb = ya + 4 * dy;
  const int32_t dx8 = 8 * dx, dy8 = 8 * dy;
  // Bits 8-17 of a's lanes in the low halves, of b's in the high halves.
  auto place = [](Ints4 a, Ints4 b) {
    Uints4 lo = reinterpret_cast<Uints4>(a << 14) >> 22;
    Uints4 hi = (reinterpret_cast<Uints4>(b << 14) >> 6) & 0x03FF0000u;
    return reinterpret_cast<Ushorts8>(lo | hi);
  };
  // The plain rule alone, column by column, when asked for.
  const int rounds_end = (ppu->render_flags & kPpuRenderScalarMode7) ? first : last + 1;
  // With no change of the row along the line (M7C 0, as perspective floors
  // have it), everything worked out from the row stays out of the loop.
  auto rounds = [&](auto flat) __attribute__((always_inline)) {
    constexpr bool kFlat = decltype(flat)::value;
    for (; x + 8 <= rounds_end; x += 8) {
      Ushorts8 u = place(xa, xb), v = place(ya, yb);
      Ushorts8 cell = ((v & 0x3F8) << 4) | (u >> 3);
      Ushorts8 low = ((v & 7) << 3) | (u & 7);
      Ushorts8 outside = {};
      if (kOut != Mode7Outside::wrap) {
        // All ones where a coordinate has a bit above 17 or the sign set.
        Ints4 o0 = ((xa | ya) & ~0x3FFFF) != 0, o1 = ((xb | yb) & ~0x3FFFF) != 0;
        outside = reinterpret_cast<Ushorts8>((reinterpret_cast<Uints4>(o0) & 0xFFFFu) |
                                             (reinterpret_cast<Uints4>(o1) << 16));
      }
      Ushorts8 tiles;
#pragma GCC unroll 8
      for (int k = 0; k < 8; k++) tiles[k] = vram[cell[k]];
      // The tile number (the low byte) times 64.
      Ushorts8 tile64 = (tiles << 8) >> 2;
      if (kOut == Mode7Outside::tile0) tile64 &= ~outside;
      Ushorts8 texel = tile64 | low;
      Ushorts8 words;
#pragma GCC unroll 8
      for (int k = 0; k < 8; k++) words[(k >> 1) + 4 * (k & 1)] = vram[texel[k]];
      Shorts8 pv = reinterpret_cast<Shorts8>(words >> 8);
      if (kOut == Mode7Outside::transparent) {
        Ushorts8 o = __builtin_shufflevector(outside, outside, 0, 2, 4, 6, 1, 3, 5, 7);
        pv |= reinterpret_cast<Shorts8>(o);
      }
      if (kRow) std::memcpy(row + x, &pv, sizeof pv);
      if (kMerge) {
        Shorts8 w = (pv > 0) & (pv | static_cast<int16_t>(base));
        std::memcpy(out + x, &w, sizeof w);
      }
      xa += dx8;
      xb += dx8;
      if (!kFlat) {
        ya += dy8;
        yb += dy8;
      }
    }
  };
  if (dy == 0)
    rounds(std::true_type{});
  else
    rounds(std::false_type{});
  X = xa[0];
  Y = ya[0];
  for (; x <= last; x++, X += dx, Y += dy) put(x, mode7_fetch<kOut>(vram, X, Y));
}

template <bool kRow, bool kMerge>
void mode7_line(const Ppu *ppu, int first, int last, int16_t *row, uint16_t *out, uint16_t base) {
  switch (mode7_outside(ppu->r.m7sel)) {
    case Mode7Outside::wrap: mode7_columns<Mode7Outside::wrap, kRow, kMerge>(ppu, first, last, row, out, base); break;
    case Mode7Outside::tile0: mode7_columns<Mode7Outside::tile0, kRow, kMerge>(ppu, first, last, row, out, base); break;
    default: mode7_columns<Mode7Outside::transparent, kRow, kMerge>(ppu, first, last, row, out, base); break;
  }
}

inline uint16_t direct_color(int p, int pal) {
  int red = ((p & 7) << 2) | ((pal & 1) << 1);
  int green = (((p >> 3) & 7) << 2) | (((pal >> 1) & 1) << 1);
  int blue = (((p >> 6) & 3) << 3) | (((pal >> 2) & 1) << 2);
  return static_cast<uint16_t>(red | (green << 5) | (blue << 10));
}

// Map position of a BG pixel at column x (after mosaic), with offset-per-tile.
void bg_position(LineCtx &c, int layer, int x, int row, bool main_screen, int *mx, int *my) {
  const PpuRegs &r = c.ppu->r;
  bool mos = (r.mosaic >> layer) & 1;
  int hofs = r.hofs[layer], vofs = r.vofs[layer];
  int m = x + hofs;
  int y = row + vofs;
  if (c.hires) {
    m = 2 * m + ((main_screen && !mos) ? 1 : 0);
    if (r.setini & 1) y = 2 * y + ((!mos && c.ppu->interlace_field == 0) ? 1 : 0);
  }
  if (c.mode == 2 || c.mode == 4 || c.mode == 6) {
    int b = c.mode == 6 ? (m - ((2 * hofs) & ~15) - (m & 15)) >> 4 : (m - (hofs & ~7)) >> 3;
    if (b > 0) {
      bool big3 = (r.bgmode >> 6) & 1;
      int sh = big3 ? 4 : 3;
      // The entries of one tile column serve all its pixels and layers.
      if (b != c.opt_b) {
        int col = (r.hofs[2] + (b - 1) * 8) >> sh;
        c.opt_b = b;
        c.opt_he = ppu_map_word(c.ppu, 2, col, r.vofs[2] >> sh);
        c.opt_ve = c.mode == 4 ? 0 : ppu_map_word(c.ppu, 2, col, (r.vofs[2] + 8) >> sh);
      }
      uint16_t he = c.opt_he, ve = c.opt_ve;
      if (c.mode == 4 && (he & 0x8000)) {
        ve = he;
        he = 0;
      }
      uint16_t bit = layer == 0 ? 0x2000 : 0x4000;
      if (he & bit) {
        if (c.mode == 6)
          m = 2 * (b * 8 + (he & 0x3F8)) + (m & 15);
        else
          m = (b * 8 + (he & 0x3F8)) + (m & 7);
      }
      if (ve & bit) y = row + (ve & 0x3FF);
    }
  }
  *mx = m;
  *my = y;
}

void fill_row(const Ppu *ppu, int layer, int bpp, bool wide, bool tall, int tx, int my, RowCache *rc) {
  uint16_t w = ppu_map_word(ppu, layer, tx, my >> (tall ? 4 : 3));
  rc->tx = tx;
  rc->my = my;
  rc->word = w;
  int fy = my & (tall ? 15 : 7);
  if (w & 0x8000) fy = (tall ? 15 : 7) - fy;
  int tile = w & 0x3FF;
  if (fy >= 8) tile += 16;
  bool hflip = w & 0x4000;
  uint32_t base = static_cast<uint32_t>((ppu->r.nba >> (layer * 4)) & 15) << 12;
  for (int h = 0; h < (wide ? 2 : 1); h++) {
    int t = tile + (wide ? (hflip ? 1 - h : h) : 0);
    uint64_t row = ppu_tile_row(ppu->vram, base + static_cast<uint32_t>(t & 0x3FF) * (bpp * 4) + (fy & 7), bpp, hflip);
    for (int i = 0; i < 8; i++) rc->pix[h * 8 + i] = static_cast<uint8_t>(row >> (8 * i));
  }
}

// Decodes a BG layer with mosaic, offset-per-tile or high resolution for
// every drawn column of the line at once; the tile row cache makes each map
// word and tile row a single fetch per tile.
void fill_layer_line(LineCtx &c, int layer, bool main_screen, LayerLine *ll) {
  const Ppu *ppu = c.ppu;
  const PpuRegs &r = ppu->r;
  int bpp = kPpuModeBpp[c.mi][layer];
  bool tall = (r.bgmode >> (4 + layer)) & 1;
  bool wide = tall || c.hires;
  int tsh = wide ? 4 : 3, fmask = wide ? 15 : 7;
  RowCache &rc = c.rows[main_screen ? 0 : 1][layer];
  bool mos = c.mosaic > 1 && ((r.mosaic >> layer) & 1);
  int row = mos ? c.line - ((c.line - ppu->mosaic_start_line) % c.mosaic) : c.line;
  int prev_bx = -0x7FFFFFFF;
  for (int x = c.first; x <= c.last; x++) {
    // The line driver keeps the column table for the current mosaic size.
    int bx = !mos ? x : (x >= 0 && x < 256) ? ppu->mosaic_table[x] : x - (x % c.mosaic);
    if (mos && bx == prev_bx) {
      // The rest of a mosaic block repeats its first column.
      ll->pix[kPpuLineOrigin + x] = ll->pix[kPpuLineOrigin + x - 1];
      ll->word[kPpuLineOrigin + x] = ll->word[kPpuLineOrigin + x - 1];
      continue;
    }
    prev_bx = bx;
    int mx, my;
    bg_position(c, layer, bx, row, main_screen, &mx, &my);
    int tx = mx >> tsh;
    if (rc.tx != tx || rc.my != my) fill_row(ppu, layer, bpp, wide, tall, tx, my, &rc);
    ll->pix[kPpuLineOrigin + x] = rc.pix[mx & fmask];
    ll->word[kPpuLineOrigin + x] = rc.word;
  }
}

void add_span(Spans *s, int b, int e) {
  if (e <= b) return;
  if (s->n > 0 && s->e[s->n - 1] == b) {
    s->e[s->n - 1] = static_cast<int16_t>(e);
    return;
  }
  s->b[s->n] = static_cast<int16_t>(b);
  s->e[s->n] = static_cast<int16_t>(e);
  s->n++;
}

// The drawn columns a layer shows on when its window is on: a window covers
// picture columns 0-255 only.
const Spans &open_spans(LineCtx &c, int wl) {
  Spans &s = c.open_win[wl];
  if (c.open_ready & (1 << wl)) return s;
  c.open_ready |= static_cast<uint8_t>(1 << wl);
  s.n = 0;
  add_span(&s, c.first, 0);
  PpuSpan w[6];
  int n = ppu_window_spans_reused(c.ppu, wl, 0, 256, false, w);
  for (int i = 0; i < n; i++)
    if (!w[i].inside) add_span(&s, w[i].begin, w[i].end);
  add_span(&s, 256, c.last + 1);
  return s;
}

inline uint16_t color_base(int bpp, int pal, int pal_base, bool direct) {
  if (direct) return static_cast<uint16_t>(kDirect | (pal << 8));
  return static_cast<uint16_t>(bpp == 2 ? (pal + pal_base) * 4 : bpp == 4 ? pal * 16 : 0);
}

void draw_obj(const LineCtx &c, int list, const Spans &sp, uint16_t *buf) {
  const Ppu *ppu = c.ppu;
  if (!ppu->sprites_on_line) return;
  const uint8_t *rk = c.rank[list][OBJ];
  // The rank threshold of each sprite priority (bits 14-15 of its word),
  // as lanes.
  const Words8 thr0 = Words8{} + static_cast<uint16_t>(rk[0] << 12);
  const Words8 thr1 = Words8{} + static_cast<uint16_t>(rk[1] << 12);
  const Words8 thr2 = Words8{} + static_cast<uint16_t>(rk[2] << 12);
  const Words8 thr3 = Words8{} + static_cast<uint16_t>(rk[3] << 12);
  const uint16_t *obj = ppu->obj_buf + kPpuLineOrigin;
  uint16_t *out = buf + kPpuLineOrigin;
  for (int i = 0; i < sp.n; i++) {
    int a = std::max<int>(sp.b[i], ppu->obj_first), z = std::min<int>(sp.e[i], ppu->obj_last + 1);
    int x = a;
    // Eight columns a round: those no sprite drew into (the line's clear
    // value) are passed over, the rest merged as vectors.
    for (; x + 8 <= z; x += 8) {
      uint64_t lo, hi;
      std::memcpy(&lo, obj + x, sizeof lo);
      std::memcpy(&hi, obj + x + 4, sizeof hi);
      if ((lo & hi) == 0x0500050005000500ull && (lo | hi) == 0x0500050005000500ull) continue;
      Words8 w, o;
      std::memcpy(&w, obj + x, sizeof w);
      std::memcpy(&o, out + x, sizeof o);
      Words8 prio = w >> 14;
      Words8 thr = (reinterpret_cast<Words8>(prio == 0) & thr0) | (reinterpret_cast<Words8>(prio == 1) & thr1) |
                   (reinterpret_cast<Words8>(prio == 2) & thr2) | (reinterpret_cast<Words8>(prio == 3) & thr3);
      Words8 put = reinterpret_cast<Words8>(((w >> 8) & 15) != 5) & reinterpret_cast<Words8>(o < thr);
      Words8 res = (put & (thr | (w & 255))) | (~put & o);
      std::memcpy(out + x, &res, sizeof res);
    }
    for (; x < z; x++) {
      uint16_t w = obj[x];
      if (((w >> 8) & 15) == 5) continue;
      uint16_t thr = static_cast<uint16_t>(rk[w >> 14] << 12);
      if (out[x] < thr) out[x] = static_cast<uint16_t>(thr | (w & 255));
    }
  }
}

// Up to eight pixels (bytes of pix, 0 transparent) of one tile over the words
// at out whose rank is below thr's, each written as word (thr's rank and the
// colour base) plus the pixel.
inline void put_pixels(uint16_t *out, uint64_t pix, int n, uint16_t thr, uint16_t word) {
  if (n == 8) {
    Bytes8 pb;
    std::memcpy(&pb, &pix, sizeof pb);
    Words8 pw = __builtin_convertvector(pb, Words8);
    Words8 o;
    std::memcpy(&o, out, sizeof o);
    Words8 res = ((pw != 0) & (o < thr)) ? pw + word : o;
    std::memcpy(out, &res, sizeof res);
    return;
  }
  for (int j = 0; j < n; j++, pix >>= 8) {
    uint16_t p = static_cast<uint16_t>(pix & 0xFF);
    if (p && out[j] < thr) out[j] = static_cast<uint16_t>(word + p);
  }
}

// The eight pixels of one tile row at each of `tiles` tile columns from out,
// as put_pixels puts them at one.
inline void put_run(uint16_t *out, uint64_t pix, int tiles, uint16_t thr, uint16_t word) {
  Bytes8 pb;
  std::memcpy(&pb, &pix, sizeof pb);
  Words8 pw = __builtin_convertvector(pb, Words8);
  Words8 value = pw + word;
  Words8 opaque = pw != 0;
  for (int t = 0; t < tiles; t++, out += 8) {
    Words8 o;
    std::memcpy(&o, out, sizeof o);
    Words8 res = (opaque & (o < thr)) ? value : o;
    std::memcpy(out, &res, sizeof res);
  }
}

// How many of the `limit` tile columns from map column t on hold map word w
// (map_base: the line's map row in the left and the right screen), four
// words a step within each screen's 32 (the first that differs is the lowest
// differing lane of the 64-bit load).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "map words lie in a 64-bit load lowest first");
inline int same_words(const uint16_t *vram, const uint32_t *map_base, int t, int limit, uint16_t w) {
  const uint64_t w4 = w * 0x0001000100010001ull;
  int n = 0;
  while (n < limit) {
    int at = t + n;
    const uint16_t *row = vram + ((map_base[(at >> 5) & 1] + (at & 31)) & 0x7FFF);
    int m = std::min(32 - (at & 31), limit - n);
    int i = 0;
    for (; i + 4 <= m; i += 4) {
      uint64_t v;
      std::memcpy(&v, row + i, sizeof v);
      if (uint64_t d = v ^ w4) return n + i + (__builtin_ctzll(d) >> 4);
    }
    for (; i < m; i++)
      if (row[i] != w) return n + i;
    n += m;
  }
  return n;
}

// Bytes 0, 2, 4 and 6 of v in the low four bytes.
inline uint64_t even_bytes(uint64_t v) {
  v &= 0x00FF00FF00FF00FFull;
  v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
  return (v | (v >> 16)) & 0xFFFFFFFFull;
}

// One line's row of a layer's tile map: where its words lie and how its
// tiles are addressed.
struct MapRow {
  uint32_t row_base, right_screen, name_base, wpt;
};
inline MapRow map_row(const PpuRegs &r, int layer, int ty, int bpp) {
  uint8_t sc = r.bgsc[layer];
  MapRow m;
  m.row_base = (static_cast<uint32_t>(sc >> 2) << 10) + ((ty & 31) << 5);
  if ((ty & 32) && (sc & 2)) m.row_base += (sc & 1) ? 2048 : 1024;
  m.right_screen = (sc & 1) ? 1024 : 0;
  m.name_base = static_cast<uint32_t>((r.nba >> (layer * 4)) & 15) << 12;
  m.wpt = static_cast<uint32_t>(bpp) * 4;
  return m;
}
inline uint16_t map_word(const uint16_t *vram, const MapRow &m, int tx) {
  return vram[(m.row_base + (tx & 31) + ((tx & 32) ? m.right_screen : 0)) & 0x7FFF];
}

// A high-resolution layer without mosaic or offset-per-tile (mode 5): each
// column shows one of the two pixels of its half of a 16-pixel-wide tile,
// the odd one on the main screen and the even one on the sub screen.
void draw_bg_hires(const LineCtx &c, int list, int layer, const Spans &sp, uint16_t *buf) {
  const Ppu *ppu = c.ppu;
  const PpuRegs &r = ppu->r;
  int bpp = kPpuModeBpp[c.mi][layer];
  bool tall = (r.bgmode >> (4 + layer)) & 1;
  int tmask = tall ? 15 : 7;
  int odd = list == 0 ? 1 : 0;
  int hofs = r.hofs[layer];
  int y = c.line + r.vofs[layer];
  if (r.setini & 1) y = 2 * y + (ppu->interlace_field == 0 ? 1 : 0);
  int ty = y >> (tall ? 4 : 3), fine_y = y & tmask;
  const MapRow m = map_row(r, layer, ty, bpp);
  uint16_t thr_lo = static_cast<uint16_t>(c.rank[list][layer][0] << 12);
  uint16_t thr_hi = static_cast<uint16_t>(c.rank[list][layer][1] << 12);
  const uint16_t *vram = ppu->vram;
  uint32_t last_key = 0xFFFFFFFFu;
  uint64_t last_pix = 0;
  for (int i = 0; i < sp.n; i++) {
    int x = sp.b[i], e = sp.e[i];
    while (x < e) {
      int u = x + hofs;
      int tx = u >> 3;
      uint16_t w = map_word(vram, m, tx);
      int fx = u & 7;
      int n = std::min(8 - fx, e - x);
      int tile = w & 0x3FF;
      int ry = (w & 0x8000) ? tmask - fine_y : fine_y;
      bool hflip = w & 0x4000;
      if (ry >= 8) tile += 16;
      uint32_t addr = m.name_base + static_cast<uint32_t>(tile & 0x3FF) * m.wpt + (ry & 7);
      uint32_t key = addr | (hflip ? 0x80000000u : 0);
      if (key != last_key) {
        last_key = key;
        uint32_t a0 = m.name_base + static_cast<uint32_t>((tile + (hflip ? 1 : 0)) & 0x3FF) * m.wpt + (ry & 7);
        uint32_t a1 = m.name_base + static_cast<uint32_t>((tile + (hflip ? 0 : 1)) & 0x3FF) * m.wpt + (ry & 7);
        uint64_t left = ppu_tile_row(vram, a0, bpp, hflip) >> (8 * odd);
        uint64_t right = ppu_tile_row(vram, a1, bpp, hflip) >> (8 * odd);
        last_pix = even_bytes(left) | (even_bytes(right) << 32);
      }
      uint64_t pix = last_pix >> (8 * fx);
      if (pix) {
        uint16_t thr = (w & 0x2000) ? thr_hi : thr_lo;
        uint16_t word = static_cast<uint16_t>(thr | color_base(bpp, (w >> 10) & 7, 0, false));
        put_pixels(buf + kPpuLineOrigin + x, pix, n, thr, word);
      }
      x += n;
    }
  }
}

// A tile layer without mosaic, offset-per-tile or high resolution, straight
// from the map a tile at a time: a span's first and last tile columns may be
// partial, the ones between start on a tile edge and take all eight pixels.
void draw_bg_plain(const LineCtx &c, int list, int layer, const Spans &sp, uint16_t *buf) {
  const Ppu *ppu = c.ppu;
  const PpuRegs &r = ppu->r;
  int bpp = kPpuModeBpp[c.mi][layer];
  bool big = (r.bgmode >> (4 + layer)) & 1;
  int tsh = big ? 4 : 3, tmask = big ? 15 : 7;
  int hofs = r.hofs[layer];
  int y = c.line + r.vofs[layer];
  int ty = y >> tsh, fine_y = y & tmask;
  const MapRow m = map_row(r, layer, ty, bpp);
  bool direct = bpp == 8 && (r.cgwsel & 1);
  int pal_base = bpp == 2 && c.mode == 0 ? 8 * layer : 0;
  // Rank threshold by tile priority; the colour base is palette x mul + add.
  const uint16_t thr[2] = {static_cast<uint16_t>(c.rank[list][layer][0] << 12),
                           static_cast<uint16_t>(c.rank[list][layer][1] << 12)};
  const uint32_t mul = direct ? 256 : bpp == 2 ? 4 : bpp == 4 ? 16 : 0;
  const uint32_t add = direct ? kDirect : static_cast<uint32_t>(pal_base * 4);
  auto word_of = [&](uint16_t w) {
    return static_cast<uint16_t>(thr[(w >> 13) & 1] | (((w >> 10) & 7) * mul + add));
  };
  // The line's map row: left screen's words, then the right screen's.
  const uint32_t map_base[2] = {m.row_base, m.row_base + m.right_screen};
  const uint16_t *vram = ppu->vram;
  uint32_t last_key = 0xFFFFFFFFu, last_word = 0xFFFFFFFFu;
  uint64_t last_pix = 0;
  // Pixels of the tile column under map column mx, shifted to its fine
  // column; *w gets the map word.
  const int wsh = bpp == 2 ? 3 : bpp == 4 ? 4 : 5;  // words per tile: 8, 16, 32
  auto tile_pixels = [&](int mx, int fine, uint16_t *w_out) __attribute__((always_inline)) {
    int tx = mx >> tsh;
    uint16_t w = vram[(map_base[(tx >> 5) & 1] + (tx & 31)) & 0x7FFF];
    *w_out = w;
    // Neighbouring tile columns often repeat a map word (and, with 16-pixel
    // tiles, its half): the same tile row.
    uint32_t wkey = w | (big ? static_cast<uint32_t>(mx & 8) << 13 : 0);
    if (wkey == last_word) return last_pix >> (8 * fine);
    last_word = wkey;
    int tile = w & 0x3FF;
    int ry = (w & 0x8000) ? tmask - fine_y : fine_y;
    bool hflip = w & 0x4000;
    if (big) {
      if (ry >= 8) tile += 16;
      if (((mx & 8) != 0) != hflip) tile += 1;
    }
    uint32_t addr = m.name_base + (static_cast<uint32_t>(tile & 0x3FF) << wsh) + (ry & 7);
    uint32_t key = addr | (hflip ? 0x80000000u : 0);
    if (key != last_key) {
      last_key = key;
      last_pix = ppu_tile_row(vram, addr, bpp, hflip);
    }
    return last_pix >> (8 * fine);
  };
  for (int i = 0; i < sp.n; i++) {
    int x = sp.b[i], e = sp.e[i];
    uint16_t *out = buf + kPpuLineOrigin;
    // The first tile column, up to the next tile edge (or the span's end).
    if (x < e && ((x + hofs) & 7) != 0) {
      int n = std::min(8 - ((x + hofs) & 7), e - x);
      uint16_t w;
      uint64_t pix = tile_pixels(x + hofs, (x + hofs) & 7, &w);
      if (pix) put_pixels(out + x, pix, n, thr[(w >> 13) & 1], word_of(w));
      x += n;
    }
    if (!big) {
      // Whole 8x8 tiles. Runs of one map word are common (a plain area, a
      // transparent one): the tile row is decoded once, and the run's tiles
      // share its pixels, so a transparent run costs only its map words.
      while (x + 8 <= e) {
        uint16_t w;
        uint64_t pix = tile_pixels(x + hofs, 0, &w);
        int run = 1 + same_words(vram, map_base, ((x + hofs) >> 3) + 1, (e - x) / 8 - 1, w);
        if (pix) put_run(out + x, pix, run, thr[(w >> 13) & 1], word_of(w));
        x += 8 * run;
      }
    }
    for (; x + 8 <= e; x += 8) {
      uint16_t w;
      uint64_t pix = tile_pixels(x + hofs, 0, &w);
      if (pix) put_pixels(out + x, pix, 8, thr[(w >> 13) & 1], word_of(w));
    }
    if (x < e) {
      uint16_t w;
      uint64_t pix = tile_pixels(x + hofs, 0, &w);
      if (pix) put_pixels(out + x, pix, e - x, thr[(w >> 13) & 1], word_of(w));
    }
  }
}

// A tile layer decoded column by column (mosaic, offset-per-tile, high
// resolution), merged over the open columns.
void draw_bg_columns(LineCtx &c, int list, int layer, const Spans &sp, uint16_t *buf) {
  const PpuRegs &r = c.ppu->r;
  int screen = (c.hires && list == 1) ? 1 : 0;
  if (!c.ready[screen][layer]) {
    fill_layer_line(c, layer, list == 0, &c.bg[screen][layer]);
    c.ready[screen][layer] = true;
  }
  const LayerLine &ll = c.bg[screen][layer];
  int bpp = kPpuModeBpp[c.mi][layer];
  bool direct = bpp == 8 && (r.cgwsel & 1);
  int pal_base = bpp == 2 && c.mode == 0 ? 8 * layer : 0;
  const uint8_t *rk = c.rank[list][layer];
  for (int i = 0; i < sp.n; i++)
    for (int k = kPpuLineOrigin + sp.b[i]; k < kPpuLineOrigin + sp.e[i]; k++) {
      int p = ll.pix[k];
      if (p == 0) continue;
      uint16_t w = ll.word[k];
      uint16_t thr = static_cast<uint16_t>(rk[(w >> 13) & 1] << 12);
      if (buf[k] >= thr) continue;
      buf[k] = static_cast<uint16_t>(thr | color_base(bpp, (w >> 10) & 7, pal_base, direct)) + static_cast<uint16_t>(p);
    }
}

// Whether BG1's mode-7 row is taken again after this screen draws it: by
// the sub screen, or by EXTBG's BG2.
inline bool m7_taken_again(const LineCtx &c, int list) {
  return (list == 0 && (c.shown[1] & 1)) || (c.mi == 9 && ((c.shown[0] | c.shown[1]) & 2));
}

void draw_mode7(LineCtx &c, int list, int layer, const Spans &sp, uint16_t *buf) {
  const Ppu *ppu = c.ppu;
  const PpuRegs &r = ppu->r;
  uint16_t direct = (r.cgwsel & 1) && kPpuModeBpp[c.mi][layer] == 8 ? kDirect : 0;
  const uint8_t *rk = c.rank[list][layer];
  bool mos = c.mosaic > 1 && ((r.mosaic >> layer) & 1);
  if (!c.m7_ready[layer]) {
    c.m7_ready[layer] = true;
    if (mos) {
      for (int x = c.first; x <= c.last; x++)
        c.m7[layer][kPpuLineOrigin + x] = static_cast<int16_t>(mode7_pixel(ppu, x - (x % c.mosaic)));
    } else if (layer == 1 && c.m7_ready[0] && !(c.mosaic > 1 && (r.mosaic & 1))) {
      std::memcpy(c.m7[1], c.m7[0], sizeof c.m7[0]);
    } else if (layer == 0 && ((sp.n == 1 && sp.b[0] == c.first && sp.e[0] == c.last + 1) ||
                              !m7_taken_again(c, list))) {
      // BG1 is the first layer drawn, into a cleared line, and takes one
      // rank: the pixels of the columns its window leaves open go straight
      // into the words as the row is worked out. The row itself is kept
      // only for the sub screen and EXTBG's BG2, which take it again (with
      // a window, they work it out whole below).
      uint16_t base = static_cast<uint16_t>((rk[kPpuPriorityAny] << 12) | direct);
      bool again = m7_taken_again(c, list);
      int16_t *row = c.m7[0] + kPpuLineOrigin;
      if (again) {
        mode7_line<true, true>(ppu, c.first, c.last, row, buf + kPpuLineOrigin, base);
      } else {
        for (int i = 0; i < sp.n; i++)
          mode7_line<false, true>(ppu, sp.b[i], sp.e[i] - 1, row, buf + kPpuLineOrigin, base);
      }
      c.m7_ready[0] = again;
      return;
    } else {
      mode7_line<true, false>(ppu, c.first, c.last, c.m7[layer] + kPpuLineOrigin, nullptr, 0);
    }
  }
  bool extbg = c.mi == 9 && layer == 1;
  for (int i = 0; i < sp.n; i++)
    for (int k = kPpuLineOrigin + sp.b[i]; k < kPpuLineOrigin + sp.e[i]; k++) {
      int p = c.m7[layer][k];
      if (p <= 0) continue;
      int rank = rk[kPpuPriorityAny];
      if (extbg) {
        rank = rk[p >> 7];
        p &= 0x7F;
        if (p == 0) continue;
      }
      uint16_t thr = static_cast<uint16_t>(rank << 12);
      if (buf[k] < thr) buf[k] = static_cast<uint16_t>(thr | direct | p);
    }
}

// One screen's words across the line (0 where the backdrop shows).
void compose_screen(LineCtx &c, int list, uint16_t *buf) {
  std::memset(buf + kPpuLineOrigin + c.first, 0, static_cast<size_t>(c.last - c.first + 1) * sizeof(uint16_t));
  const PpuRegs &r = c.ppu->r;
  bool plain = c.mode != 7 && !c.hires && c.mode != 2 && c.mode != 4;
  for (int layer = 0; layer <= OBJ; layer++) {
    if (!((c.shown[list] >> layer) & 1)) continue;
    const Spans &sp = ((c.windowed[list] >> layer) & 1) ? open_spans(c, layer) : c.open_all;
    if (layer == OBJ)
      draw_obj(c, list, sp, buf);
    else if (c.mode == 7)
      draw_mode7(c, list, layer, sp, buf);
    else if (plain && !(c.mosaic > 1 && ((r.mosaic >> layer) & 1)))
      draw_bg_plain(c, list, layer, sp, buf);
    else if (c.mode == 5 && !((r.mosaic >> layer) & 1))
      draw_bg_hires(c, list, layer, sp, buf);
    else
      draw_bg_columns(c, list, layer, sp, buf);
  }
}

// n output pixels of composed words with neither clipping nor colour math:
// the colour index through the converted palette, sixteen columns a round.
__attribute__((noinline)) void palette_pixels(uint32_t *out, const uint16_t *words, const uint32_t *pal, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    out[i] = pal[words[i] & 255];
    out[i + 1] = pal[words[i + 1] & 255];
    out[i + 2] = pal[words[i + 2] & 255];
    out[i + 3] = pal[words[i + 3] & 255];
    out[i + 4] = pal[words[i + 4] & 255];
    out[i + 5] = pal[words[i + 5] & 255];
    out[i + 6] = pal[words[i + 6] & 255];
    out[i + 7] = pal[words[i + 7] & 255];
    out[i + 8] = pal[words[i + 8] & 255];
    out[i + 9] = pal[words[i + 9] & 255];
    out[i + 10] = pal[words[i + 10] & 255];
    out[i + 11] = pal[words[i + 11] & 255];
    out[i + 12] = pal[words[i + 12] & 255];
    out[i + 13] = pal[words[i + 13] & 255];
    out[i + 14] = pal[words[i + 14] & 255];
    out[i + 15] = pal[words[i + 15] & 255];
  }
  for (; i < n; i++) out[i] = pal[words[i] & 255];
}

// Ranks of one screen's entries, worked out once per mode index and set of
// enabled layers (bits 0-4 of TM or TS with the layer mask) instead of per
// line: rank by layer and priority (0 not shown), the ranks of each
// colour-math layer (a bit each; the backdrop, 5, has rank 0) and the layers
// with an entry shown.
struct ScreenRanks {
  uint8_t rank[5][4];
  uint16_t layer_ranks[6];
  uint8_t shown;
};

struct RankTables {
  ScreenRanks t[10][32];
};

RankTables build_rank_tables() {
  RankTables all{};
  for (int mi = 0; mi < 10; mi++)
    for (int en = 0; en < 32; en++) {
      ScreenRanks &s = all.t[mi][en];
      const PpuLayerOrder &t = kPpuLayerOrder[mi];
      int n = 0;
      for (int i = 0; i < t.count; i++)
        if (en & (1 << t.e[i].layer)) n++;
      s.layer_ranks[5] = 1;
      for (int i = 0; i < t.count; i++) {
        const PpuLayerEntry &e = t.e[i];
        if (!(en & (1 << e.layer))) continue;
        s.rank[e.layer][e.prio] = static_cast<uint8_t>(n);
        s.layer_ranks[e.layer] |= static_cast<uint16_t>(1 << n);
        s.shown |= static_cast<uint8_t>(1 << e.layer);
        n--;
      }
    }
  return all;
}

const RankTables kRanks = build_rank_tables();

// n pixels of one value, four per store.
inline void fill_pixels(uint32_t *p, int n, uint32_t value) {
  typedef uint32_t Pixels4 __attribute__((vector_size(16)));
  Pixels4 four = {value, value, value, value};
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    std::memcpy(p + i, &four, sizeof four);
    std::memcpy(p + i + 4, &four, sizeof four);
    std::memcpy(p + i + 8, &four, sizeof four);
    std::memcpy(p + i + 12, &four, sizeof four);
    std::memcpy(p + i + 16, &four, sizeof four);
    std::memcpy(p + i + 20, &four, sizeof four);
    std::memcpy(p + i + 24, &four, sizeof four);
    std::memcpy(p + i + 28, &four, sizeof four);
  }
  for (; i + 4 <= n; i += 4) std::memcpy(p + i, &four, sizeof four);
  for (; i < n; i++) p[i] = value;
}

inline uint32_t out_pixel(const uint8_t *v, uint16_t col) {
  return (static_cast<uint32_t>(v[col & 31]) << 16) | (v[(col >> 5) & 31] << 8) | v[(col >> 10) & 31];
}

}  // namespace

namespace {

// What one line's colour math reads, for math_span.
struct MathLine {
  const Ppu *ppu;
  uint32_t *out;
  const uint16_t *mw, *sw;  // main and sub screen words by picture column (sw: with the sub screen on)
  const uint32_t *pal;      // the converted palette
  const uint8_t *v;         // the brightness table: clamped sums, then halved ones
  uint16_t fixed;
  bool halve_on;
  uint16_t obj_ranks;   // ranks of sprite entries
  uint16_t math_ranks;  // ranks whose layer takes colour math in the span
  bool clip;            // the span is clipped to black
};

// A colour's channels spread eleven bits apart (red in bits 0-4, green from
// bit 11, blue from bit 22): the three add or subtract as one word with room
// for each channel's carry or borrow.
inline uint32_t spread_color(uint16_t c) {
  return (c & 31u) | ((c & 0x3E0u) << 6) | ((c & 0x7C00u) << 12);
}
constexpr uint32_t kSpreadOnes = 1u | (1u << 11) | (1u << 22);

// Columns b to e of a colour-window span where some layer takes colour math
// (or which is clipped): each word its own colour, math or not. Palette 0-3
// sprites (CGRAM 128-191) never take colour math. Sums and differences go as
// spread colours: a sum's channel (0-62) indexes the brightness table's
// clamped sums or halved ones; a difference is taken from the channel plus
// 32, whose bit 5 then says it did not go below 0 (else it is 0).
typedef int16_t Shorts8 __attribute__((vector_size(16)));
inline Shorts8 select8(Shorts8 mask, Shorts8 a, Shorts8 b) { return (a & mask) | (b & ~mask); }

// What the eight-column rounds of one span share.
struct MathRound {
  Shorts8 plain_ranks;  // ranks that always take colour math
  Shorts8 obj_ranks;    // sprite ranks that take it with palettes 4-7
  Shorts8 fixed;  // the fixed colour
  Shorts8 halve;  // all ones with halving on
  int bright;     // the master brightness the brightness table was built for
};

// Eight columns of math_span's rule as 16-bit lanes, one channel a vector:
// the colours are fetched a column at a time, the rank tests, sums, clamps,
// halving and brightness run eight at once. Baseline SSE2 takes each vector
// operation as one instruction; elsewhere the compiler splits them.
template <bool Subtract, bool Direct, bool SubOn>
inline void math_round(const MathLine &ml, const MathRound &mr, int x) {
  const uint16_t *cgram = ml.ppu->cgram;
  auto color = [&](uint16_t w) -> uint16_t {
    if (Direct && (w & kDirect)) return direct_color(w & 255, (w >> 8) & 7);
    return cgram[w & 255];
  };
  Words8 w;
  std::memcpy(&w, ml.mw + x, sizeof w);
  Shorts8 col = {};
  if (!ml.clip)
    for (int i = 0; i < 8; i++) col[i] = static_cast<int16_t>(color(ml.mw[x + i]));
  // 1 << rank as the product of one factor per rank bit (2, 4, 16, 256 with
  // the bit set, else 1): SSE2 has no per-lane shift count.
  Shorts8 sw16 = reinterpret_cast<Shorts8>(w);
  Shorts8 pow = (1 + ((sw16 << 3 >> 15) & 1)) * (1 + ((sw16 << 2 >> 15) & 3)) * (1 + ((sw16 << 1 >> 15) & 15)) *
                (1 + ((sw16 >> 15) & 255));
  // A sprite word's index is 128 + its pixel: palettes 4-7 have both bits 6
  // and 7 set.
  Shorts8 math = ((pow & mr.plain_ranks) != 0) | (((pow & mr.obj_ranks) != 0) & ((sw16 & 0xC0) == 0xC0));
  Shorts8 other = mr.fixed, halve = mr.halve;
  if (SubOn) {
    Shorts8 s, sc;
    std::memcpy(&s, ml.sw + x, sizeof s);
    for (int i = 0; i < 8; i++) sc[i] = static_cast<int16_t>(color(ml.sw[x + i]));
    // Over the sub screen's backdrop: the fixed colour, never halved.
    Shorts8 shown = (s & static_cast<int16_t>(0xF000)) != 0;
    other = select8(shown, sc, other);
    halve &= shown;
  }
  // A column without colour math adds or takes away black, unhalved: its
  // own colour.
  other &= math;
  halve &= math;
  // Halved or not as one multiply: the sum, clamped to 31 (62 when halved,
  // which it never exceeds), times 2 (1 when halved), over 2.
  Shorts8 times = 2 + halve, limit = 31 + (halve & 31);
  auto mix = [&](Shorts8 m, Shorts8 o) -> Shorts8 {
    Shorts8 f;
    if (Subtract) {
      f = m - o;
      f = f < 0 ? Shorts8{} : f;
    } else {
      f = m + o;
      f = f > limit ? limit : f;
    }
    return (f * times) >> 1;
  };
  Shorts8 r = mix(col & 31, other & 31), g = mix((col >> 5) & 31, (other >> 5) & 31);
  Shorts8 b = mix((col >> 10) & 31, (other >> 10) & 31);
  // The brightness table's rule, e x (b + 1) x 257 >> 12 for the 8-bit
  // channel value e, in 16 bits: x x 257 >> 12 is (x >> 4) plus
  // ((x & 15) x 256 + x) >> 12.
  auto bright = [&](Shorts8 c) -> Shorts8 {
    Shorts8 e = (c << 3) | (c >> 2);
    if (mr.bright == 15) return e;
    if (mr.bright == 0) return e >> 6;
    Shorts8 t = e * static_cast<int16_t>(mr.bright + 1);
    return (t >> 4) + ((((t & 15) << 8) + t) >> 12);
  };
  Words8 gb = reinterpret_cast<Words8>(bright(b) | (bright(g) << 8));
  Words8 red = reinterpret_cast<Words8>(bright(r));
  // Each pixel is its green-blue half and its red half side by side, in the
  // machine's byte order.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  Words8 lo = __builtin_shufflevector(gb, red, 0, 8, 1, 9, 2, 10, 3, 11);
  Words8 hi = __builtin_shufflevector(gb, red, 4, 12, 5, 13, 6, 14, 7, 15);
#else
  Words8 lo = __builtin_shufflevector(red, gb, 0, 8, 1, 9, 2, 10, 3, 11);
  Words8 hi = __builtin_shufflevector(red, gb, 4, 12, 5, 13, 6, 14, 7, 15);
#endif
  std::memcpy(ml.out + x, &lo, sizeof lo);
  std::memcpy(ml.out + x + 4, &hi, sizeof hi);
}

template <bool Subtract, bool Direct, bool SubOn>
__attribute__((noinline)) void math_span(const MathLine &ml, int b, int e) {
  const uint16_t *mw = ml.mw, *sw = ml.sw, *cgram = ml.ppu->cgram;
  const uint32_t *pal = ml.pal;
  uint32_t *out = ml.out;
  const uint8_t *v = ml.v;
  const uint8_t *first_t = ml.halve_on ? v + 63 : v;
  const bool clip = ml.clip;
  const uint32_t math_ranks = ml.math_ranks, obj_ranks = ml.obj_ranks;
  // Without the sub screen every math pixel takes the fixed colour.
  const uint32_t fixed = spread_color(ml.fixed);
  auto color = [&](uint16_t w) -> uint16_t {
    if (Direct && (w & kDirect)) return direct_color(w & 255, (w >> 8) & 7);
    return cgram[w & 255];
  };
  int x = b;
  if (!(ml.ppu->render_flags & kPpuRenderScalarMath) && e - b >= 8) {
    MathRound mr;
    mr.plain_ranks = Shorts8{} + static_cast<int16_t>(math_ranks & ~obj_ranks);
    mr.obj_ranks = Shorts8{} + static_cast<int16_t>(math_ranks & obj_ranks);
    mr.fixed = Shorts8{} + static_cast<int16_t>(ml.fixed & 0x7FFF);
    mr.halve = Shorts8{} - static_cast<int16_t>(ml.halve_on);
    mr.bright = ml.ppu->bright_cached - 1;
    // A copy the stores cannot alias, so its pointers stay in registers.
    const MathLine line = ml;
    for (; x + 8 <= e; x += 8) math_round<Subtract, Direct, SubOn>(line, mr, x);
  }
  for (; x < e; x++) {
    uint16_t w = mw[x];
    uint32_t rank = w >> 12;
    bool math = (math_ranks >> rank) & 1;
    // A sprite word's index is 128 + its pixel: palettes 0-3 lie below 192.
    if (((obj_ranks >> rank) & 1) && (w & 255) < 192) math = false;
    if (!math) {
      if (clip)
        out[x] = 0;
      else
        out[x] = (Direct && (w & kDirect)) ? out_pixel(v, color(w)) : pal[w & 255];
      continue;
    }
    uint32_t col = clip ? 0 : spread_color(color(w));
    uint32_t o = fixed;
    const uint8_t *t = first_t;
    if (SubOn) {
      uint16_t s = sw[x];
      if ((s >> 12) != 0)
        o = spread_color(color(s));
      else
        t = v;
    }
    uint32_t f;
    if (Subtract) {
      uint32_t d = (col | (kSpreadOnes << 5)) - o;
      f = d & (((d >> 5) & kSpreadOnes) * 31);
    } else {
      f = col + o;
    }
    out[x] = (static_cast<uint32_t>(t[f & 63]) << 16) | (t[(f >> 11) & 63] << 8) | t[f >> 22];
  }
}

}  // namespace

// How the last line drawn turns its composed words into pixels, kept so
// that a colour change inside the line (the registers as they were) draws
// again only the columns it reaches, from the same words.
namespace {

enum LineOutKind { kOutNone, kOutBlank, kOutBackdrop, kOutPlain, kOutSpans };

// A colour-window span: clipping and the colour-math allowance hold across it.
struct ColorSpan {
  int b, e;
  bool clip;
  uint16_t ranks;  // ranks whose words take colour math in the span (0: none)
};

struct LineOut {
  const Ppu *ppu;
  int line;
  LineOutKind kind;
  int first, last;  // columns drawn
  bool direct;
  int ncs;
  ColorSpan cs[8];
  MathLine ml;   // out, ranks and clip set per span
  int math_fn;   // index of the span routine: subtract, direct, sub screen
};

LineOut g_out;
alignas(16) uint16_t g_main_line[kPpuLineBuf], g_sub_line[kPpuLineBuf];

void (*const kMathSpans[8])(const MathLine &, int, int) = {
    math_span<false, false, false>, math_span<false, false, true>, math_span<false, true, false>,
    math_span<false, true, true>,   math_span<true, false, false>,  math_span<true, false, true>,
    math_span<true, true, false>,   math_span<true, true, true>};

// Columns [b, e) of the drawn ones, as the line's words and the palette,
// CGRAM and brightness table as they stand make them.
void line_out_columns(Ppu *ppu, uint32_t *row, int b, int e) {
  const LineOut &o = g_out;
  b = std::max(b, o.first);
  e = std::min(e, o.last + 1);
  if (b >= e) return;
  uint32_t *out = row + ppu->extra_max;
  const uint32_t *pal = ppu->palette_out;
  const uint16_t *mw = g_main_line + kPpuLineOrigin;
  const uint8_t *v = ppu->bright_table;
  switch (o.kind) {
    case kOutBackdrop: fill_pixels(out + b, e - b, pal[0]); return;
    case kOutPlain:
      // Neither clipping nor colour math anywhere on the line: the palette as
      // converted for the brightness serves every CGRAM colour.
      if (!o.direct) {
        palette_pixels(out + b, mw + b, pal, e - b);
      } else {
        for (int x = b; x < e; x++) {
          uint16_t w = mw[x];
          out[x] = (w & kDirect) ? out_pixel(v, direct_color(w & 255, (w >> 8) & 7)) : pal[w & 255];
        }
      }
      return;
    case kOutSpans: {
      MathLine ml = o.ml;
      ml.out = out;
      for (int i = 0; i < o.ncs; i++) {
        const ColorSpan &span = o.cs[i];
        int sb = std::max(b, span.b), se = std::min(e, span.e);
        if (sb >= se) continue;
        if (!span.ranks && !span.clip && !o.direct) {
          palette_pixels(out + sb, mw + sb, pal, se - sb);
          continue;
        }
        if (!span.ranks && span.clip) {
          fill_pixels(out + sb, se - sb, 0);
          continue;
        }
        ml.math_ranks = span.ranks;
        ml.clip = span.clip;
        kMathSpans[o.math_fn](ml, sb, se);
      }
      return;
    }
    default: return;
  }
}

}  // namespace

// A line whose main screen shows nothing, with neither clipping nor colour
// math: the backdrop across the drawn columns, black beside them.
static __attribute__((noinline)) void backdrop_line(Ppu *ppu, uint32_t *row, int first, int last) {
  int m = ppu->extra_max;
  if (m + first > 0) std::memset(row, 0, static_cast<size_t>(m + first) * sizeof(uint32_t));
  if (m - last + 255 > 0) std::memset(row + m + last + 1, 0, static_cast<size_t>(m - last + 255) * sizeof(uint32_t));
  g_out.kind = kOutBackdrop;
  g_out.first = first;
  g_out.last = last;
  line_out_columns(ppu, row, first, last + 1);
}

// Everything but forced blank and the backdrop-only line.
static __attribute__((noinline)) void draw_line(Ppu *ppu, int line, uint32_t *row) {
  const PpuRegs &r = ppu->r;
  int m = ppu->extra_max;
  int mode = r.bgmode & 7;
  int mi = mode;
  if (mode == 1 && (r.bgmode & 8)) mi = 8;
  if (mode == 7 && (r.setini & 0x40)) mi = 9;
  bool hires = mode == 5 || mode == 6;
  int mosaic = (r.mosaic >> 4) + 1;
  uint8_t lmask = ppu_layer_mask();
  const ScreenRanks &main_ranks = kRanks.t[mi][r.tm & lmask & 31];
  int first = -ppu->extra_left, last = 255 + ppu->extra_right;
  if (mode == 7) {
    int v = line;
    if (mosaic > 1 && (r.mosaic & 1)) v = line - ((line - ppu->mosaic_start_line) % mosaic);
    mode7_line_start(ppu, v);
  }
  if (hires) {
    first = 0;
    last = 255;
  }
  // Everything outside the drawn columns is black.
  if (m + first > 0) std::memset(row, 0, static_cast<size_t>(m + first) * sizeof(uint32_t));
  if (m - last + 255 > 0) std::memset(row + m + last + 1, 0, static_cast<size_t>(m - last + 255) * sizeof(uint32_t));
  int clip_mode = r.cgwsel >> 6, math_mode = (r.cgwsel >> 4) & 3;
  bool plain_out = clip_mode == 0 && (math_mode == 3 || (r.cgadsub & 0x3F) == 0);
  LineOut &o = g_out;
  o.first = first;
  o.last = last;
  if (plain_out && main_ranks.shown == 0) {
    // Nothing on the main screen: the backdrop.
    o.kind = kOutBackdrop;
    line_out_columns(ppu, row, first, last + 1);
    return;
  }
  LineCtx c;
  c.ppu = ppu;
  for (auto &screen : c.rows)
    for (RowCache &rc : screen) rc.tx = rc.my = -0x7FFFFFFF;
  std::memset(c.ready, 0, sizeof c.ready);
  c.m7_ready[0] = c.m7_ready[1] = false;
  c.open_ready = 0;
  c.opt_b = 0;
  c.line = line;
  c.mode = mode;
  c.mi = mi;
  c.hires = hires;
  c.mosaic = mosaic;
  c.direct = (r.cgwsel & 1) && kPpuModeBpp[c.mi][0] == 8;
  for (int list = 0; list < 2; list++) {
    const ScreenRanks &sr = list == 0 ? main_ranks : kRanks.t[mi][r.ts & lmask & 31];
    std::memcpy(c.rank[list], sr.rank, sizeof sr.rank);
    c.shown[list] = sr.shown;
    c.windowed[list] = static_cast<uint8_t>((list == 0 ? r.tmw : r.tsw) & sr.shown);
  }
  c.first = first;
  c.last = last;
  c.open_all.n = 0;
  add_span(&c.open_all, first, last + 1);
  bool sub_on = r.cgwsel & 2;
  uint16_t fixed = r.fixed_color;
  compose_screen(c, 0, g_main_line);
  o.direct = c.direct;
  if (plain_out) {
    o.kind = kOutPlain;
    line_out_columns(ppu, row, first, last + 1);
    return;
  }
  // The colour window's spans over the drawn columns (the side columns lie
  // outside it); clipping and the colour-math allowance hold across a span.
  int ncs = 0;
  uint8_t any_math = 0;
  auto add_color_span = [&](int b, int e, bool in) {
    if (e <= b) return;
    bool clip = clip_mode == 3 || (clip_mode == 1 && !in) || (clip_mode == 2 && in);
    bool allowed = math_mode == 0 || (math_mode == 1 && in) || (math_mode == 2 && !in);
    uint8_t layers = allowed ? static_cast<uint8_t>(r.cgadsub & 0x3F) : 0;
    any_math |= layers;
    // The ranks whose words take colour math in this span (a sprite's only
    // with palettes 4-7, tested per word).
    uint16_t ranks = 0;
    for (int layer = 0; layer < 6; layer++)
      if ((layers >> layer) & 1) ranks |= main_ranks.layer_ranks[layer];
    o.cs[ncs++] = {b, e, clip, ranks};
  };
  add_color_span(first, 0, false);
  PpuSpan spans[6];
  int n = ppu_window_spans_reused(ppu, 5, 0, 256, false, spans);
  for (int i = 0; i < n; i++) add_color_span(spans[i].begin, spans[i].end, spans[i].inside);
  add_color_span(256, last + 1, false);
  o.ncs = ncs;
  // The sub screen only shows through colour math with it on.
  if (sub_on && any_math) compose_screen(c, 1, g_sub_line);
  const uint16_t *mw = g_main_line + kPpuLineOrigin, *sw = g_sub_line + kPpuLineOrigin;
  bool halve_on = r.cgadsub & 0x40, subtract = r.cgadsub & 0x80;
  o.ml = MathLine{ppu, nullptr, mw, sw, ppu->palette_out, ppu->bright_table, fixed, halve_on,
                  main_ranks.layer_ranks[OBJ], 0, false};
  o.math_fn = (subtract ? 4 : 0) | (c.direct ? 2 : 0) | (sub_on ? 1 : 0);
  o.kind = kOutSpans;
  line_out_columns(ppu, row, first, last + 1);
}

void ppu_draw_line_per_pixel(Ppu *ppu, int line) {
  const PpuRegs &r = ppu->r;
  uint32_t *row = ppu_row(ppu, line);
  g_out.ppu = ppu;
  g_out.line = line;
  if (r.inidisp & 0x80) {
    std::memset(row, 0, (256 + 2 * ppu->extra_max) * sizeof(uint32_t));
    g_out.kind = kOutBlank;
    return;
  }
  // Nothing on the main screen and neither clipping nor colour math: the
  // backdrop (mode 7 works out its line start first, in draw_line).
  int mode = r.bgmode & 7;
  int clip_mode = r.cgwsel >> 6, math_mode = (r.cgwsel >> 4) & 3;
  if (mode != 7 && clip_mode == 0 && (math_mode == 3 || (r.cgadsub & 0x3F) == 0)) {
    int mi = mode == 1 && (r.bgmode & 8) ? 8 : mode;
    if (kRanks.t[mi][r.tm & ppu_layer_mask() & 31].shown == 0) {
      bool hires = mode == 5 || mode == 6;
      int first = hires ? 0 : -ppu->extra_left, last = hires ? 255 : 255 + ppu->extra_right;
      if (ppu->extra_max == 0 && first == 0 && last == 255) {
        fill_pixels(row, 256, ppu->palette_out[0]);  // no side columns
        g_out.kind = kOutBackdrop;
        g_out.first = 0;
        g_out.last = 255;
      } else {
        backdrop_line(ppu, row, first, last);
      }
      return;
    }
  }
  draw_line(ppu, line, row);
}

bool ppu_recolor_line_per_pixel(Ppu *ppu, int line, int from, int to) {
  if (g_out.ppu != ppu || g_out.line != line || g_out.kind == kOutNone) return false;
  if (g_out.kind != kOutBlank) line_out_columns(ppu, ppu_row(ppu, line), from, to);
  return true;
}

void ppu_recolor_forget() { g_out.kind = kOutNone; }
