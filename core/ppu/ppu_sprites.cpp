// Sprite evaluation into the object line buffer, and per-frame tracking of
// which sprites move.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/ppu/ppu.h"

// Eight pixels of a tile row and eight buffer words, as vectors.
typedef uint8_t Bytes8 __attribute__((vector_size(8)));
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint16_t Words8 __attribute__((vector_size(16)));
typedef uint64_t Quads2 __attribute__((vector_size(16)));

constexpr int kMaxSpritesPerLine = 32;
constexpr int kMaxTilesPerLine = 34;

// OAM and its high table, and their copy, each lie in one piece.
constexpr size_t kObjLinesOamBytes = sizeof(Ppu::oam) + sizeof(Ppu::oam_hi);
static_assert(offsetof(Ppu, oam_hi) == offsetof(Ppu, oam) + sizeof(Ppu::oam) &&
                  offsetof(Ppu, obj_lines_oam_hi) == offsetof(Ppu, obj_lines_oam) + sizeof(Ppu::obj_lines_oam),
              "the high table follows OAM");

// The object line buffer's word for a sprite pixel, less the pixel, by the
// sprite's attribute bits 9-13 (palette, priority): the priority in bits
// 14-15, the colour-math layer in bits 8-11 (palettes 0-3 take none) and the
// CGRAM index 128 + palette x 16.
struct SpriteBases {
  uint16_t w[32];
};
static constexpr SpriteBases sprite_bases() {
  SpriteBases t{};
  for (int i = 0; i < 32; i++) {
    int pal = i & 7, prio = i >> 3;
    t.w[i] = static_cast<uint16_t>(0x2480 + prio * 0x4000 + (pal < 4 ? 0x0200 : 0) + pal * 16);
  }
  return t;
}
static constexpr SpriteBases kSpriteBase = sprite_bases();

static int sprite_x(const Ppu *ppu, int n) {
  int x = (ppu->oam[n * 2] & 0xFF) | (((ppu->oam_hi[n >> 2] >> ((n & 3) * 2)) & 1) << 8);
  if (x >= 256 + ppu->extra_right) x -= 512;
  return x;
}

// The masks are rebuilt from the sprite Y bytes and the high table when
// those, the size selection or the object interlace bit changed; when only
// X, tiles or attributes moved the masks stand.
static __attribute__((noinline)) void sprite_lines_rebuild(Ppu *ppu, uint8_t sizes, uint8_t interlace) {
  bool same_regs = ppu->obj_lines_valid && ppu->obj_lines_sizes == sizes && ppu->obj_lines_interlace == interlace;
  std::memcpy(ppu->obj_lines_oam, ppu->oam, kObjLinesOamBytes);
  const PpuSpriteSize *size = kPpuSpriteSizes[sizes];
  for (int n = 0; n < 128; n++) {
    unsigned hi_bits = (ppu->oam_hi[n >> 2] >> ((n & 3) * 2)) & 3;
    uint16_t pos = ppu->oam[n * 2], attr = ppu->oam[n * 2 + 1];
    PpuObjRec &e = ppu->obj_recs[n];
    e.x9 = static_cast<int16_t>((pos & 0xFF) | ((hi_bits & 1) << 8));
    e.y = static_cast<uint8_t>(pos >> 8);
    e.width = size[hi_bits >> 1].width;
    e.height = size[hi_bits >> 1].height;
    e.attr = attr;
    e.base = kSpriteBase.w[(attr >> 9) & 31];
  }
  uint8_t key[160];
  for (int n = 0; n < 128; n++) key[n] = static_cast<uint8_t>(ppu->oam[n * 2] >> 8);
  std::memcpy(key + 128, ppu->oam_hi, 32);
  if (same_regs && std::memcmp(key, ppu->obj_lines_key, sizeof key) == 0) return;
  std::memcpy(ppu->obj_lines_key, key, sizeof key);
  ppu->obj_lines_valid = 1;
  ppu->obj_lines_sizes = sizes;
  ppu->obj_lines_interlace = interlace;
  std::memset(ppu->obj_lines, 0, sizeof ppu->obj_lines);
  for (int n = 0; n < 128; n++) {
    int large = (ppu->oam_hi[n >> 2] >> ((n & 3) * 2 + 1)) & 1;
    int height = size[large].height >> interlace;
    uint64_t bit = uint64_t(1) << (n & 63);
    for (int row = 0; row < height; row++) ppu->obj_lines[(key[n] + row) & 255][n >> 6] |= bit;
  }
}

// Brings the line masks up to date with OAM, the size selection and the
// object interlace bit. Once OAM's change counter has moved, OAM and its high
// table, which follows it in the record, are compared whole with their copy.
static inline void sprite_lines_update(Ppu *ppu) {
  const PpuRegs &r = ppu->r;
  uint8_t sizes = static_cast<uint8_t>(r.obsel >> 5), interlace = static_cast<uint8_t>((r.setini >> 1) & 1);
  const bool same_regs = ppu->obj_lines_valid && ppu->obj_lines_sizes == sizes && ppu->obj_lines_interlace == interlace;
  if (same_regs && ppu->obj_lines_oam_changes == ppu->oam_changes) return;
  ppu->obj_lines_oam_changes = ppu->oam_changes;
  if (same_regs && std::memcmp(ppu->obj_lines_oam, ppu->oam, kObjLinesOamBytes) == 0) return;
  sprite_lines_rebuild(ppu, sizes, interlace);
}

static void note_written(Ppu *ppu, int lo, int hi) {
  ppu->obj_first = static_cast<int16_t>(lo);
  ppu->obj_last = static_cast<int16_t>(hi);
  if (lo > hi) return;
  if (ppu->obj_dirty_first > ppu->obj_dirty_last) {
    ppu->obj_dirty_first = static_cast<int16_t>(lo);
    ppu->obj_dirty_last = static_cast<int16_t>(hi);
  } else {
    ppu->obj_dirty_first = static_cast<int16_t>(std::min<int>(ppu->obj_dirty_first, lo));
    ppu->obj_dirty_last = static_cast<int16_t>(std::max<int>(ppu->obj_dirty_last, hi));
  }
}

// The sprites of a line that has some (on_line: its mask), straight from OAM
// with every test made per tile: the plain rule draw_sprites is held to
// (kPpuRenderPlainSprites).
static __attribute__((noinline)) bool draw_sprites_plain(Ppu *ppu, int line, const uint64_t *on_line) {
  const PpuRegs &r = ppu->r;
  bool limits = !(ppu->render_flags & kPpuRenderNoSpriteLimits);
  int left = ppu->extra_left, right = ppu->extra_right;
  bool interlace = r.setini & 2;
  int start = (r.oamaddh & 0x80) ? (r.oamaddl >> 1) & 127 : 0;
  const PpuSpriteSize *sizes = kPpuSpriteSizes[r.obsel >> 5];
  const int x_wrap = 256 + right;  // X from here on is left of the picture
  // The sprites covering the line come from the line mask, visited in scan
  // order: from the start sprite up, then from sprite 0 to it.
  uint8_t list[128];
  int16_t list_x[128];
  PpuSpriteSize list_size[128];
  int count = 0;
  bool full = false;
  for (int pass = 0; pass < 2 && !full; pass++) {
    int a = pass == 0 ? start : 0, b = pass == 0 ? 128 : start;
    for (int word = a >> 6; word < 2 && word * 64 < b && !full; word++) {
      uint64_t m = on_line[word];
      int lo = std::max(a - word * 64, 0), hi = std::min(b - word * 64, 64);
      if (lo > 0) m &= ~uint64_t(0) << lo;
      if (hi < 64) m &= (uint64_t(1) << hi) - 1;
      while (m) {
        int n = word * 64 + __builtin_ctzll(m);
        m &= m - 1;
        // The high table's two bits: X bit 8 and the size.
        unsigned hi_bits = (ppu->oam_hi[n >> 2] >> ((n & 3) * 2)) & 3;
        PpuSpriteSize size = sizes[hi_bits >> 1];
        int x = (ppu->oam[n * 2] & 0xFF) | ((hi_bits & 1) << 8);
        if (x >= x_wrap) x -= 512;
        if (x + size.width <= -left) continue;
        if (limits && count == kMaxSpritesPerLine) {
          ppu->range_over = 1;
          full = true;
          break;
        }
        list_x[count] = static_cast<int16_t>(x);
        list_size[count] = size;
        list[count++] = static_cast<uint8_t>(n);
      }
    }
  }
  int tiles = 0;
  uint16_t *obj = ppu->obj_buf + kPpuLineOrigin;
  int lo = kPpuLineBuf, hi = -kPpuLineBuf;
  uint32_t char_base = static_cast<uint32_t>(r.obsel & 7) << 13;
  uint32_t name_off = static_cast<uint32_t>(((r.obsel >> 3) & 3) + 1) << 12;
  // The sprite drawn last: position, size, Y and attributes, and its tiles.
  int prev_x = 0, prev_width = 0, prev_height = 0, prev_tiles = 0;
  uint32_t prev_key = 0;
  for (int k = count - 1; k >= 0; k--) {
    int n = list[k];
    int width = list_size[k].width, height = list_size[k].height;
    int y = ppu->oam[n * 2] >> 8;
    int x = list_x[k];
    uint16_t attr = ppu->oam[n * 2 + 1];
    uint32_t key = (static_cast<uint32_t>(attr) << 8) | static_cast<uint32_t>(y);
    if (x == prev_x && width == prev_width && height == prev_height && key == prev_key) {
      // The same sprite over the one just drawn (a cleared OAM stacks them
      // all at one place): its pixels are already there, only its tiles count.
      tiles += prev_tiles;
      if (tiles > kMaxTilesPerLine && limits) {
        ppu->time_over = 1;
        note_written(ppu, lo, hi);
        return true;
      }
      continue;
    }
    prev_x = x;
    prev_width = width;
    prev_height = height;
    prev_key = key;
    const int tiles_before = tiles;
    int row = (line - y) & 255;
    if (interlace) row = row * 2 + (ppu->interlace_field == 0 ? 1 : 0);
    // Vertical flip mirrors the row within each square of the sprite's width:
    // the two halves of a tall sprite flip in place (checked against the
    // accuracy reference).
    if (attr & 0x8000) row ^= width - 1;
    bool hflip = attr & 0x4000;
    uint16_t base = kSpriteBase.w[(attr >> 9) & 31];
    // Per sprite: the name's low nibble steps with the tile column, the row
    // of tiles adds 16 a step, the name table and pixel row add to the
    // address.
    const unsigned name = attr & 0xFF, tile_row = (static_cast<unsigned>(row) >> 3) << 4;
    const uint32_t row_base = char_base + ((attr & 0x100) ? name_off : 0) + (row & 7);
    for (int c = 0; c < width; c += 8) {
      int sx = x + c;
      if (sx <= -left - 8 || sx >= 256 + right) continue;
      if (++tiles > kMaxTilesPerLine && limits) {
        ppu->time_over = 1;
        note_written(ppu, lo, hi);
        return true;
      }
      unsigned col = static_cast<unsigned>(hflip ? width - 1 - c : c);
      unsigned t = (((name & 0xF0) | ((name + (col >> 3)) & 0x0F)) + tile_row) & 0xFF;
      uint32_t addr = row_base + t * 16;
      uint64_t pix = ppu_tile_row(ppu->vram, addr, 4, hflip);
      if (pix == 0) continue;
      // The written range may hold transparent columns at its ends: readers
      // test each word.
      if (sx >= -kPpuLineOrigin && sx + 7 <= kPpuLineBuf - kPpuLineOrigin - 1) {
        Bytes8 pb;
        std::memcpy(&pb, &pix, sizeof pb);
        Words8 pw = __builtin_convertvector(pb, Words8);
        Words8 o;
        std::memcpy(&o, obj + sx, sizeof o);
        Words8 res = (pw != 0) ? pw + base : o;
        std::memcpy(obj + sx, &res, sizeof res);
        lo = std::min(lo, sx);
        hi = std::max(hi, sx + 7);
        continue;
      }
      for (int i = 0; i < 8; i++, pix >>= 8) {
        int px = sx + i;
        int p = static_cast<int>(pix & 0xFF);
        if (!p || px < -kPpuLineOrigin || px > kPpuLineBuf - kPpuLineOrigin - 1) continue;
        obj[px] = static_cast<uint16_t>(base + p);
        lo = std::min(lo, px);
        hi = std::max(hi, px);
      }
    }
    prev_tiles = tiles - tiles_before;
  }
  note_written(ppu, lo, hi);
  return tiles > 0;
}

// The sprites of a line that has some (on_line: its mask), from the
// per-sprite records kept with the OAM copy. Each sprite's visible tile
// columns are one range, counted against the tile limit at once; its tiles
// go from left to right, the tile number stepping by one (back from the
// right with a horizontal flip).
static __attribute__((noinline)) bool draw_sprites(Ppu *ppu, int line, const uint64_t *on_line) {
  const PpuRegs &r = ppu->r;
  if (ppu->render_flags & kPpuRenderPlainSprites) return draw_sprites_plain(ppu, line, on_line);
  bool limits = !(ppu->render_flags & kPpuRenderNoSpriteLimits);
  int left = ppu->extra_left, right = ppu->extra_right;
  int start = (r.oamaddh & 0x80) ? (r.oamaddl >> 1) & 127 : 0;
  const int x_wrap = 256 + right;  // X from here on is left of the picture
  const PpuObjRec *recs = ppu->obj_recs;
  // The sprites covering the line, in scan order: from the start sprite up,
  // then from sprite 0 to it.
  uint8_t list[128];
  int16_t list_x[128];
  int count = 0;
  bool full = false;
  for (int pass = 0; pass < 2 && !full; pass++) {
    int a = pass == 0 ? start : 0, b = pass == 0 ? 128 : start;
    for (int word = a >> 6; word < 2 && word * 64 < b && !full; word++) {
      uint64_t m = on_line[word];
      int lo = std::max(a - word * 64, 0), hi = std::min(b - word * 64, 64);
      if (lo > 0) m &= ~uint64_t(0) << lo;
      if (hi < 64) m &= (uint64_t(1) << hi) - 1;
      while (m) {
        int n = word * 64 + __builtin_ctzll(m);
        m &= m - 1;
        int x = recs[n].x9;
        if (x >= x_wrap) x -= 512;
        if (x + recs[n].width <= -left) continue;
        if (limits && count == kMaxSpritesPerLine) {
          ppu->range_over = 1;
          full = true;
          break;
        }
        list_x[count] = static_cast<int16_t>(x);
        list[count++] = static_cast<uint8_t>(n);
      }
    }
  }
  int tiles = 0;
  uint16_t *obj = ppu->obj_buf + kPpuLineOrigin;
  int lo = kPpuLineBuf, hi = -kPpuLineBuf;
  uint32_t char_base = static_cast<uint32_t>(r.obsel & 7) << 13;
  uint32_t name_off = static_cast<uint32_t>(((r.obsel >> 3) & 3) + 1) << 12;
  // The two name tables with the pixel row's offset to come.
  const uint32_t table[2] = {char_base, char_base + name_off};
  const int field_row = (r.setini & 2) ? (ppu->interlace_field == 0 ? 1 : 0) : -1;
  const int vis_lo = -left - 7, vis_hi = 255 + right;  // leftmost column of a visible tile
  const uint16_t *vram = ppu->vram;
  // The sprite drawn last: its record and X, and its tiles.
  const PpuObjRec *prev = nullptr;
  int prev_x = 0, prev_tiles = 0;
  bool over = false;
  for (int k = count - 1; k >= 0; k--) {
    const PpuObjRec &e = recs[list[k]];
    int x = list_x[k];
    if (prev && x == prev_x && e.width == prev->width && e.height == prev->height && e.attr == prev->attr &&
        e.y == prev->y) {
      // The same sprite over the one just drawn (a cleared OAM stacks them
      // all at one place): its pixels are already there, only its tiles count.
      tiles += prev_tiles;
      if (tiles > kMaxTilesPerLine && limits) {
        over = true;
        break;
      }
      continue;
    }
    prev = &e;
    prev_x = x;
    const int width = e.width, columns = width >> 3;
    int k0 = x >= vis_lo ? 0 : (vis_lo - x + 7) >> 3;
    int k1 = x > vis_hi ? 0 : std::min(columns, ((vis_hi - x) >> 3) + 1);
    int n = std::max(k1 - k0, 0);
    prev_tiles = n;
    if (limits && tiles + n > kMaxTilesPerLine) {
      // The tiles up to the limit are drawn, then the line is over.
      n = kMaxTilesPerLine - tiles;
      over = true;
    }
    tiles += n;
    const uint16_t attr = e.attr;
    int row = (line - e.y) & 255;
    if (field_row >= 0) row = row * 2 + field_row;
    // Vertical flip mirrors the row within each square of the sprite's width:
    // the two halves of a tall sprite flip in place (checked against the
    // accuracy reference).
    if (attr & 0x8000) row ^= width - 1;
    const bool hflip = attr & 0x4000;
    const uint64_t *planes = hflip ? kPpuPlanes.mirrored : kPpuPlanes.normal;
    const Words8 base = Words8{} + e.base;
    // The name's low nibble steps with the tile column, the row of tiles
    // adds 16 a step.
    const unsigned name = attr & 0xFF, name_high = name & 0xF0;
    const unsigned tile_row = name_high + ((static_cast<unsigned>(row) >> 3) << 4);
    const uint32_t row_base = table[(attr >> 8) & 1] + (row & 7);
    unsigned column = name + static_cast<unsigned>(hflip ? columns - 1 - k0 : k0);
    const unsigned step = hflip ? ~0u : 1u;
    int sx = x + 8 * k0;
    for (int i = 0; i < n; i++, sx += 8, column += step) {
      unsigned t = (tile_row + (column & 0x0F)) & 0xFF;
      uint32_t addr = row_base + t * 16;
      uint64_t pix = ppu_plane_pair(planes, vram, addr) | (ppu_plane_pair(planes, vram, addr + 8) << 2);
      if (pix == 0) continue;
      if (static_cast<unsigned>(sx + kPpuLineOrigin) <= kPpuLineBuf - 8) {
        // The eight bytes widened to words by interleaving them with zeros.
        // Made as a vector from the register (a 16-byte load over an
        // 8-byte store just made would wait for the store to retire).
        Bytes16 pb = reinterpret_cast<Bytes16>(Quads2{pix, 0});
        Words8 pw = reinterpret_cast<Words8>(
            __builtin_shufflevector(pb, Bytes16{}, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
        Words8 o;
        std::memcpy(&o, obj + sx, sizeof o);
        Words8 res = (pw != 0) ? pw + base : o;
        std::memcpy(obj + sx, &res, sizeof res);
        lo = std::min(lo, sx);
        hi = std::max(hi, sx + 7);
        continue;
      }
      for (int c = 0; c < 8; c++, pix >>= 8) {
        int px = sx + c;
        int p = static_cast<int>(pix & 0xFF);
        if (!p || px < -kPpuLineOrigin || px > kPpuLineBuf - kPpuLineOrigin - 1) continue;
        obj[px] = static_cast<uint16_t>(e.base + p);
        lo = std::min(lo, px);
        hi = std::max(hi, px);
      }
    }
    if (over) break;
  }
  if (over) ppu->time_over = 1;
  note_written(ppu, lo, hi);
  return tiles > 0;
}

bool ppu_evaluate_sprites(Ppu *ppu, int line) {
  sprite_lines_update(ppu);
  const uint64_t *on_line = ppu->obj_lines[line & 255];
  if ((on_line[0] | on_line[1]) == 0) {
    ppu->obj_first = 1;  // nothing drawn
    ppu->obj_last = 0;
    return false;
  }
  return draw_sprites(ppu, line, on_line);
}

static_assert(sizeof(Ppu::tracking_oam) == kObjLinesOamBytes, "the tracking copy holds OAM and its high table");

// True when a frame's tracking update would change nothing: OAM and the
// extra columns are as the last full update saw them, every sprite has been
// seen and no countdown runs (each sprite's X and key equal the stored ones).
static bool tracking_still(const Ppu *ppu) {
  if (!ppu->tracking_copy || ppu->tracking_extra_right != ppu->extra_right) return false;
  uint64_t running = 0, seen = ~uint64_t(0);
  for (int i = 0; i < 128; i += 8) {
    uint64_t w;
    std::memcpy(&w, ppu->countdown + i, 8);
    running |= w;
  }
  for (int i = 0; i < 16; i += 8) {
    uint64_t w;
    std::memcpy(&w, ppu->seen + i, 8);
    seen &= w;
  }
  return running == 0 && seen == ~uint64_t(0) && std::memcmp(ppu->tracking_oam, ppu->oam, kObjLinesOamBytes) == 0;
}

void ppu_track_sprites_frame(Ppu *ppu) {
  if (tracking_still(ppu)) return;
  std::memcpy(ppu->tracking_oam, ppu->oam, kObjLinesOamBytes);
  ppu->tracking_extra_right = ppu->extra_right;
  ppu->tracking_copy = 1;
  for (int n = 0; n < 128; n++) {
    int x = sprite_x(ppu, n);
    int large = (ppu->oam_hi[n >> 2] >> ((n & 3) * 2 + 1)) & 1;
    uint32_t key = (static_cast<uint32_t>(large) << 24) | (static_cast<uint32_t>(ppu->oam[n * 2 + 1]) << 8) |
                   (ppu->oam[n * 2] >> 8);
    uint8_t bit = static_cast<uint8_t>(1 << (n & 7));
    if ((ppu->seen[n >> 3] & bit) && ppu->last_key[n] == key) {
      int moved = std::abs(x - ppu->last_x[n]);
      if (moved >= 1 && moved <= 31)
        ppu->countdown[n] = 4;
      else if (ppu->countdown[n] > 0)
        ppu->countdown[n]--;
    } else {
      ppu->countdown[n] = 0;
      ppu->seen[n >> 3] |= bit;
    }
    ppu->last_x[n] = static_cast<int16_t>(x);
    ppu->last_key[n] = key;
  }
}
