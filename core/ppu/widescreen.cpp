// Widescreen background map cache and the VRAM write hook.
#include "core/ppu/widescreen.h"

#include "core/snes/snes.h"

// Keeps, for two background layers, a large grid of tile map words caught as they are written to
// VRAM, so that columns outside the 256-pixel view can be looked up later. A write is placed by
// the scroll values its slot holds at that moment, so those must be current before the write
// arrives. A lookup tries the grid first and ends at the caller's default when nothing else
// supplies a word. The hook record at the end is separate state.
WsBgMap g_ws_bgmap;
void (*g_ppu_vram_write_hook)(uint32_t, uint8_t) = nullptr;

static int ws_shift(const WsBgSlot &s) { return s.shift ? s.shift : 3; }

bool ws_bgmap_active(int layer) {
  if (layer < 0 || layer > 1) return false;
  const WsBgSlot &s = g_ws_bgmap.slot[layer];
  return s.enabled && (s.world || s.guess_enabled);
}

// The unsigned subtraction wraps, so an address below map_base becomes a large offset and fails
// the same range test as one past the map.
static void ws_record(WsBgSlot &s, uint16_t addr, uint16_t word) {
  uint16_t offset = static_cast<uint16_t>(addr - s.map_base);
  if (offset >= (s.wide ? 2048 : 1024)) return;
  int sh = ws_shift(s);
  int col;
  if (s.wide) {
    int screen = (offset & 0x400) ? 1 : 0;
    int group = s.x_scroll >> (sh + 5);
    // The write names only one of two screens, so an odd or even mismatch moves one group in the
    // scroll direction. With x_scroll 300 and 8-pixel tiles the group is 1; offset 5 is on screen
    // 0, so scrolling right gives group 2, column 69.
    if ((group & 1) != screen) group += s.scroll_dir < 0 ? -1 : 1;
    col = group * 32 + (offset & 31);
  } else {
    int f = ((offset & 31) - (s.origin >> sh)) & 31;
    col = (s.x_scroll >> sh) + f;
    if (s.scroll_dir < 0 && f > 23) col = col - 32 < 0 ? 0 : col - 32;
  }
  int r = s.y_scroll >> sh;
  // Picks the first world row from r on whose low five bits match the map row: r 30 and map row 2
  // give 34.
  int row = r + ((((offset >> 5) & 255) - r) & 31);
  if (col < 0 || col >= kWsWorldCols || row < 0 || row >= kWsWorldRows) return;
  size_t cell = static_cast<size_t>(row) * kWsWorldCols + col;
  s.world[cell] = word;
  s.valid[cell >> 3] |= static_cast<uint8_t>(1 << (cell & 7));
  if (s.stale) s.stale[cell >> 3] &= static_cast<uint8_t>(~(1 << (cell & 7)));
  if (s.stamps && s.stamps_enabled) s.stamps[cell] = static_cast<uint8_t>(g_frame);
}

void ws_bgmap_record_vram_write(uint16_t word_addr, uint16_t word) {
  for (WsBgSlot &s : g_ws_bgmap.slot)
    if (s.enabled && s.world && s.valid) ws_record(s, word_addr, word);
}

// Must keep the same test as ws_bgmap_record_vram_write.
bool ws_bgmap_recording() {
  for (const WsBgSlot &s : g_ws_bgmap.slot)
    if (s.enabled && s.world && s.valid) return true;
  return false;
}

// Smallest repeat period (4, 8 or 16 tiles) of one 32-column map row, or 0.
static int ws_row_period(const uint16_t *row) {
  for (int p : {4, 8, 16}) {
    bool same = true;
    // Shorter periods are tried first, so a uniform row gives 4.
    for (int c = 0; c + p < 32 && same; c++) same = row[c] == row[c + p];
    if (same) return p;
  }
  return 0;
}

uint16_t ws_bgmap_tile(int layer, int x, int line, int hpos, uint16_t map_addr, uint16_t def) {
  if (layer < 0 || layer > 1) return def;
  WsBgSlot &s = g_ws_bgmap.slot[layer];
  if (!s.enabled) return def;
  int sh = ws_shift(s);
  // A tile straddling the right edge goes on and counts as the right side.
  if (x >= 0 && x + (1 << sh) <= 256) return def;
  WsBgStats &st = g_ws_bgmap.stats[layer];
  int side = x < 0 ? 0 : 1;
  if (s.world && s.valid) {
    int cx = (x + s.x_scroll) >> sh;
    int cy = ((line - ws_bgmap_v_reference(layer)) & 1023) >> sh;
    if (cx >= 0 && cx < kWsWorldCols && cy < kWsWorldRows) {
      size_t cell = static_cast<size_t>(cy) * kWsWorldCols + cx;
      if (s.valid[cell >> 3] & (1 << (cell & 7))) {
        st.hits[side]++;
        return s.world[cell];
      }
    }
    st.misses[side]++;
  }
  uint16_t offset = static_cast<uint16_t>(map_addr - s.map_base);
  if (s.guess_enabled && s.vram && offset < (s.wide ? 2048 : 1024)) {
    int map_row = (offset >> 5) & 31;
    uint16_t row_base = static_cast<uint16_t>((s.map_base + (offset & ~31)) & 0x7FFF);
    int group = (hpos >> sh) & ~31;
    WsPeriodEntry &e = s.periods[map_row];
    if (!e.valid || e.key != group) {
      uint16_t row[32];
      for (int c = 0; c < 32; c++) row[c] = s.vram[(row_base + c) & 0x7FFF];
      e.valid = 1;
      e.key = group;
      e.period = static_cast<uint8_t>(ws_row_period(row));
    }
    int col_off = (hpos >> sh) - group;
    if (e.period && (col_off & 32)) {
      st.guesses[side]++;
      return s.vram[(row_base + (col_off % e.period)) & 0x7FFF];
    }
  }
  if (s.fill_tile) {
    st.fills[side]++;
    return static_cast<uint16_t>(s.fill_tile - 1);
  }
  return def;
}

int32_t ws_bgmap_x_scroll(int layer) { return layer >= 0 && layer <= 1 ? g_ws_bgmap.slot[layer].x_scroll : 0; }
int32_t ws_bgmap_anchor(int layer) { return layer >= 0 && layer <= 1 ? g_ws_bgmap.slot[layer].anchor : 0; }
int32_t ws_bgmap_v_reference(int layer) {
  if (layer < 0 || layer > 1) return 0;
  const WsBgSlot &s = g_ws_bgmap.slot[layer];
  return s.anchor_for_v ? s.anchor : s.y_scroll;
}

// Starts disabled with dirty already set; the pointer stays valid once built.
PpuVramHookState *ppu_vram_hook_state() {
  static PpuVramHookState state{"", "en", "off", {}, "", 0, 1};
  return &state;
}

void ppu_vram_hook_mark_dirty() {
  PpuVramHookState *s = ppu_vram_hook_state();
  if (s->enabled) s->dirty = 1;
}
