// Per-pixel line renderer (every mode) and the mode-7 transform.
//
// For each column the mode's front-to-back list of layer/priority entries is
// walked until one yields an opaque pixel; the sub screen likewise when colour
// math needs it. The walk runs entry by entry over the line's columns still
// open, and each BG layer is decoded once per line, which draws the same
// picture as a column-by-column walk at a fraction of the cost.
#include <algorithm>
#include <cstring>

#include "core/ppu/ppu.h"

namespace {

constexpr uint8_t OBJ = kPpuLayerObj;

struct Pixel {
  uint16_t color;  // BGR555
  uint8_t layer;   // colour-math layer: 0-3 BG, 4/6 OBJ, 5 backdrop
};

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

struct LineCtx {
  Ppu *ppu;
  RowCache rows[2][4];
  bool ready[2][4];
  LayerLine bg[2][4];
  bool m7_ready[2];
  int16_t m7[2][kPpuLineBuf];  // mode-7 pixel per column, -1 outside the map
  // Buffer columns holding the line's opaque sprite pixels of each priority:
  // the first and the last (empty when the first is past the last).
  int obj_lo[4], obj_hi[4];
  int first, last;  // columns drawn
  // Per screen (0 main, 1 sub): the mode's entries whose layer the screen
  // shows, front to back, each with its window row when its window is on.
  PpuLayerEntry act[2][12];
  const bool *act_win[2][12];
  int act_count[2];
  int line;
  int mode;       // BGMODE & 7
  int mi;         // mode index
  bool hires;     // modes 5 and 6
  int mosaic;     // S + 1
  uint8_t lmask;
  bool win[6][256];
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

// Raw mode-7 pixel byte at column x; -1 when transparent outside the map.
int mode7_pixel(const Ppu *ppu, int x) {
  const PpuRegs &r = ppu->r;
  if (r.m7sel & 1) x = 255 - x;
  int32_t X = r.m7[0] * x + ppu->m7_start_x;
  int32_t Y = r.m7[2] * x + ppu->m7_start_y;
  int tile;
  if (!(r.m7sel & 0x80) || (X >= 0 && X <= 0x3FFFF && Y >= 0 && Y <= 0x3FFFF)) {
    tile = ppu->vram[(((Y >> 11) & 127) << 7) + ((X >> 11) & 127)] & 0xFF;
  } else if (r.m7sel & 0x40) {
    tile = 0;
  } else {
    return -1;
  }
  return ppu->vram[(tile << 6) + (((Y >> 8) & 7) << 3) + ((X >> 8) & 7)] >> 8;
}

inline uint16_t direct_color(int p, int pal) {
  int red = ((p & 7) << 2) | ((pal & 1) << 1);
  int green = (((p >> 3) & 7) << 2) | (((pal >> 1) & 1) << 1);
  int blue = (((p >> 6) & 3) << 3) | (((pal >> 2) & 1) << 2);
  return static_cast<uint16_t>(red | (green << 5) | (blue << 10));
}

// Map position of a BG pixel at column x (after mosaic), with offset-per-tile.
void bg_position(const LineCtx &c, int layer, int x, int row, bool main_screen, int *mx, int *my) {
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
      int col = (r.hofs[2] + (b - 1) * 8) >> sh;
      uint16_t he = ppu_map_word(c.ppu, 2, col, r.vofs[2] >> sh);
      uint16_t ve = c.mode == 4 ? 0 : ppu_map_word(c.ppu, 2, col, (r.vofs[2] + 8) >> sh);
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

// Decodes a BG layer for every drawn column of the line at once; the tile row
// cache makes each map word and tile row a single fetch per tile.
void fill_layer_line(LineCtx &c, int layer, bool main_screen, LayerLine *ll) {
  const Ppu *ppu = c.ppu;
  const PpuRegs &r = ppu->r;
  int bpp = kPpuModeBpp[c.mi][layer];
  bool tall = (r.bgmode >> (4 + layer)) & 1;
  bool wide = tall || c.hires;
  int tsh = wide ? 4 : 3, fmask = wide ? 15 : 7;
  RowCache &rc = c.rows[main_screen ? 0 : 1][layer];
  bool mos = c.mosaic > 1 && ((r.mosaic >> layer) & 1);
  bool opt = c.mode == 2 || c.mode == 4 || c.mode == 6;
  if (!mos && !opt && !c.hires) {
    // Plain scrolling: consecutive columns walk the map row in order.
    int my = c.line + r.vofs[layer];
    int x = c.first;
    while (x <= c.last) {
      int mx = x + r.hofs[layer];
      int tx = mx >> tsh;
      if (rc.tx != tx || rc.my != my) fill_row(ppu, layer, bpp, wide, tall, tx, my, &rc);
      int f = mx & fmask;
      int n = std::min(fmask + 1 - f, c.last + 1 - x);
      uint8_t *dp = ll->pix + kPpuLineOrigin + x;
      uint16_t *dw = ll->word + kPpuLineOrigin + x;
      std::memcpy(dp, rc.pix + f, static_cast<size_t>(n));
      for (int i = 0; i < n; i++) dw[i] = rc.word;
      x += n;
    }
    return;
  }
  for (int x = c.first; x <= c.last; x++) {
    int bx = x, row = c.line;
    if (mos) {
      bx = x - (x % c.mosaic);
      row = c.line - ((c.line - ppu->mosaic_start_line) % c.mosaic);
    }
    int mx, my;
    bg_position(c, layer, bx, row, main_screen, &mx, &my);
    int tx = mx >> tsh;
    if (rc.tx != tx || rc.my != my) fill_row(ppu, layer, bpp, wide, tall, tx, my, &rc);
    ll->pix[kPpuLineOrigin + x] = rc.pix[mx & fmask];
    ll->word[kPpuLineOrigin + x] = rc.word;
  }
}

// One screen's pixels across the line: for every column the first entry,
// front to back, that yields an opaque pixel there, else the backdrop. The
// entries are walked one at a time over the columns still open, which gives
// each column the pixel a column-by-column walk would.
struct ScreenLine {
  uint16_t color[kPpuLineBuf];  // BGR555
  uint8_t layer[kPpuLineBuf];   // colour-math layer: 0-3 BG, 4/6 OBJ, 5 backdrop
  uint8_t open[kPpuLineBuf];    // still backdrop
};

void compose_screen(LineCtx &c, bool main_screen, ScreenLine *out) {
  Ppu *ppu = c.ppu;
  const PpuRegs &r = ppu->r;
  int list = main_screen ? 0 : 1;
  int screen = (c.hires && !main_screen) ? 1 : 0;
  const int lo = kPpuLineOrigin + c.first, hi = kPpuLineOrigin + c.last;
  std::memset(out->open + lo, 1, static_cast<size_t>(hi - lo + 1));
  int left = hi - lo + 1;
  // A window row covers picture columns 0-255 only.
  auto hidden = [](const bool *win, int x) { return win && x >= 0 && x < 256 && win[x]; };
  for (int i = 0; i < c.act_count[list] && left > 0; i++) {
    const PpuLayerEntry &e = c.act[list][i];
    const bool *win = c.act_win[list][i];
    if (e.layer == OBJ) {
      for (int k = c.obj_lo[e.prio & 3]; k <= c.obj_hi[e.prio & 3]; k++) {
        if (!out->open[k] || hidden(win, k - kPpuLineOrigin)) continue;
        uint16_t w = ppu->obj_buf[k];
        if (((w >> 8) & 15) == 5 || (w >> 14) != e.prio) continue;
        uint8_t idx = w & 255;
        out->color[k] = ppu->cgram[idx];
        out->layer[k] = idx < 192 ? 6 : 4;
        out->open[k] = 0;
        left--;
      }
      continue;
    }
    int layer = e.layer;
    int bpp = kPpuModeBpp[c.mi][layer];
    if (c.mode == 7) {
      if (!c.m7_ready[layer]) {
        bool mos = c.mosaic > 1 && ((r.mosaic >> layer) & 1);
        for (int x = c.first; x <= c.last; x++)
          c.m7[layer][kPpuLineOrigin + x] = static_cast<int16_t>(mode7_pixel(ppu, mos ? x - (x % c.mosaic) : x));
        c.m7_ready[layer] = true;
      }
      bool direct = (r.cgwsel & 1) && bpp == 8;
      for (int k = lo; k <= hi; k++) {
        if (!out->open[k] || hidden(win, k - kPpuLineOrigin)) continue;
        int p = c.m7[layer][k];
        if (p < 0) continue;
        if (c.mi == 9 && layer == 1) {
          if ((p >> 7) != e.prio) continue;
          p &= 0x7F;
        }
        if (p == 0) continue;
        out->color[k] = direct ? direct_color(p, 0) : ppu->cgram[p];
        out->layer[k] = static_cast<uint8_t>(layer);
        out->open[k] = 0;
        left--;
      }
      continue;
    }
    if (!c.ready[screen][layer]) {
      fill_layer_line(c, layer, main_screen, &c.bg[screen][layer]);
      c.ready[screen][layer] = true;
    }
    const LayerLine &ll = c.bg[screen][layer];
    bool direct = bpp == 8 && (r.cgwsel & 1);
    int pal_base = bpp == 2 && c.mode == 0 ? 8 * layer : 0;
    for (int k = lo; k <= hi; k++) {
      int p = ll.pix[k];
      if (p == 0 || !out->open[k]) continue;
      uint16_t w = ll.word[k];
      if (((w >> 13) & 1) != e.prio || hidden(win, k - kPpuLineOrigin)) continue;
      int pal = (w >> 10) & 7;
      if (direct) {
        out->color[k] = direct_color(p, pal);
      } else {
        int value = bpp == 2 ? (pal + pal_base) * 4 + p : bpp == 4 ? pal * 16 + p : p;
        out->color[k] = ppu->cgram[value & 255];
      }
      out->layer[k] = static_cast<uint8_t>(layer);
      out->open[k] = 0;
      left--;
    }
  }
  for (int k = lo; k <= hi; k++)
    if (out->open[k]) {
      out->color[k] = ppu->cgram[0];
      out->layer[k] = 5;
    }
}

}  // namespace
void ppu_draw_line_per_pixel(Ppu *ppu, int line) {
  const PpuRegs &r = ppu->r;
  int m = ppu->extra_max;
  uint32_t *row = ppu_row(ppu, line);
  std::memset(row, 0, (256 + 2 * m) * sizeof(uint32_t));
  if (r.inidisp & 0x80) return;
  LineCtx c;
  c.ppu = ppu;
  for (auto &screen : c.rows)
    for (RowCache &rc : screen) rc.tx = rc.my = -0x7FFFFFFF;
  std::memset(c.ready, 0, sizeof c.ready);
  c.m7_ready[0] = c.m7_ready[1] = false;
  c.line = line;
  c.mode = r.bgmode & 7;
  c.mi = c.mode;
  if (c.mode == 1 && (r.bgmode & 8)) c.mi = 8;
  if (c.mode == 7 && (r.setini & 0x40)) c.mi = 9;
  c.hires = c.mode == 5 || c.mode == 6;
  c.mosaic = (r.mosaic >> 4) + 1;
  c.lmask = ppu_layer_mask() | 0xE0;
  for (int list = 0; list < 2; list++) {
    uint8_t en = (list == 0 ? r.tm : r.ts) & c.lmask;
    uint8_t wm = list == 0 ? r.tmw : r.tsw;
    const PpuLayerOrder &t = kPpuLayerOrder[c.mi];
    int n = 0;
    for (int i = 0; i < t.count; i++) {
      const PpuLayerEntry &e = t.e[i];
      if (!(en & (1 << e.layer))) continue;
      c.act[list][n] = e;
      c.act_win[list][n] = (wm & (1 << e.layer)) ? c.win[e.layer] : nullptr;
      n++;
    }
    c.act_count[list] = n;
  }
  for (int wl = 0; wl < 6; wl++) {
    PpuSpan spans[6];
    int n = ppu_window_spans(ppu, wl, 0, 256, false, spans);
    for (int i = 0; i < n; i++)
      if (spans[i].end > spans[i].begin)
        std::memset(c.win[wl] + spans[i].begin, spans[i].inside ? 1 : 0, static_cast<size_t>(spans[i].end - spans[i].begin));
  }
  int first = -ppu->extra_left, last = 255 + ppu->extra_right;
  if (c.mode == 7) {
    int v = line;
    if (c.mosaic > 1 && (r.mosaic & 1)) v = line - ((line - ppu->mosaic_start_line) % c.mosaic);
    mode7_line_start(ppu, v);
  }
  if (c.hires) {
    first = 0;
    last = 255;
  }
  c.first = first;
  c.last = last;
  for (int prio = 0; prio < 4; prio++) {
    c.obj_lo[prio] = kPpuLineBuf;
    c.obj_hi[prio] = -1;
  }
  // The line driver evaluates the line's sprites just before drawing it: no
  // sprite tile there leaves the buffer transparent.
  for (int k = kPpuLineOrigin + first; ppu->sprites_on_line && k <= kPpuLineOrigin + last; k++) {
    uint16_t w = ppu->obj_buf[k];
    if (((w >> 8) & 15) == 5) continue;
    int prio = w >> 14;
    if (c.obj_lo[prio] > k) c.obj_lo[prio] = k;
    c.obj_hi[prio] = k;
  }
  const uint8_t *v = ppu->bright_table;
  int clip_mode = r.cgwsel >> 6, math_mode = (r.cgwsel >> 4) & 3;
  bool sub_on = r.cgwsel & 2;
  uint16_t fixed = r.fixed_color;
  uint32_t *out = row + m;
  ScreenLine main_line, sub_line;
  compose_screen(c, true, &main_line);
  if (clip_mode == 0 && (math_mode == 3 || (r.cgadsub & 0x3F) == 0)) {
    // Neither clipping nor colour math anywhere on the line.
    for (int x = first; x <= last; x++) {
      uint16_t col = main_line.color[kPpuLineOrigin + x];
      out[x] = (static_cast<uint32_t>(v[col & 31]) << 16) | (v[(col >> 5) & 31] << 8) | v[(col >> 10) & 31];
    }
    return;
  }
  // The sub screen only shows through colour math with it on.
  if (sub_on) compose_screen(c, false, &sub_line);
  for (int x = first; x <= last; x++) {
    int k = kPpuLineOrigin + x;
    Pixel mp{main_line.color[k], main_line.layer[k]};
    bool in = x >= 0 && x < 256 && c.win[5][x];
    bool clip = clip_mode == 3 || (clip_mode == 1 && !in) || (clip_mode == 2 && in);
    bool allowed = math_mode == 0 || (math_mode == 1 && in) || (math_mode == 2 && !in);
    bool math = allowed && mp.layer < 6 && ((r.cgadsub >> mp.layer) & 1);
    uint16_t col = clip ? 0 : mp.color;
    int cr = col & 31, cg = (col >> 5) & 31, cb = (col >> 10) & 31;
    Pixel sp{0, 5};
    bool sub_opaque = false;
    if (math && sub_on) {
      sp = Pixel{sub_line.color[k], sub_line.layer[k]};
      sub_opaque = !sub_line.open[k];
    }
    if (math) {
      uint16_t o = fixed;
      bool halve = r.cgadsub & 0x40;
      if (sub_on && sub_opaque)
        o = sp.color;
      else if (sub_on)
        halve = false;
      int orr = o & 31, og = (o >> 5) & 31, ob = (o >> 10) & 31;
      if (r.cgadsub & 0x80) {
        cr -= orr;
        cg -= og;
        cb -= ob;
      } else {
        cr += orr;
        cg += og;
        cb += ob;
      }
      if (halve) {
        cr >>= 1;
        cg >>= 1;
        cb >>= 1;
      }
      cr = std::clamp(cr, 0, 31);
      cg = std::clamp(cg, 0, 31);
      cb = std::clamp(cb, 0, 31);
    }
    // The line driver keeps v(c) = ((c << 3) | (c >> 2)) x brightness / 15 in
    // the first 32 entries of the brightness table.
    out[x] = (static_cast<uint32_t>(v[cr]) << 16) | (v[cg] << 8) | v[cb];
  }
}
