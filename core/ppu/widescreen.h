// Widescreen background map cache and the VRAM write hook.
//
// Both sit on the VRAM write path. Nothing in the machine configures a cache
// slot or enables the hook, so every lookup falls back to the caller's default
// and the picture never depends on them.
#pragma once
#include <cstdint>
#include <map>
#include <string>

constexpr int kWsWorldCols = 4096;
constexpr int kWsWorldRows = 512;

struct WsPeriodEntry {
  uint8_t valid;
  int32_t key;     // column group the period was found for
  uint8_t period;  // 0: none
};

// One background layer (BG1 or BG2).
struct WsBgSlot {
  uint8_t enabled;
  uint8_t wide;           // 64-column map: two screens 1024 words apart
  uint8_t guess_enabled;  // repeat-period guessing allowed
  int8_t scroll_dir;      // sign of the horizontal scroll direction
  uint8_t shift;          // log2 of the tile width; 0 means 3
  int32_t x_scroll, y_scroll;
  int32_t origin;
  int32_t anchor;
  uint8_t anchor_for_v;   // vertical lookups use the anchor
  uint16_t map_base;      // map word address in VRAM
  uint16_t fill_tile;     // tile word + 1; 0 = none
  uint16_t *world;        // kWsWorldCols x kWsWorldRows map words, or null
  uint8_t *valid;         // one bit per world cell
  uint8_t *stale;         // optional
  uint8_t *stamps;        // optional per-cell frame stamp
  uint8_t stamps_enabled;
  const uint16_t *vram;   // for guessing
  WsPeriodEntry periods[32];
};

struct WsBgStats {
  uint32_t hits[2], misses[2], guesses[2], fills[2];  // [0] left, [1] right
};

struct WsBgMap {
  WsBgSlot slot[2];
  WsBgStats stats[2];
};

extern WsBgMap g_ws_bgmap;

bool ws_bgmap_active(int layer);
// The cache side of every VRAM word write.
void ws_bgmap_record_vram_write(uint16_t word_addr, uint16_t word);
// Whether ws_bgmap_record_vram_write records anything (a slot with its world).
bool ws_bgmap_recording();
// Map word for a background column: `def` unless the column lies outside the
// 256-pixel view and the slot can supply one.
uint16_t ws_bgmap_tile(int layer, int x, int line, int hpos, uint16_t map_addr, uint16_t def);
int32_t ws_bgmap_x_scroll(int layer);
int32_t ws_bgmap_anchor(int layer);
int32_t ws_bgmap_v_reference(int layer);

// The VRAM write hook record: built once per process on first use.
struct PpuVramHookState {
  std::string name;
  std::string language;
  std::string mode;
  std::map<std::string, int> entries;
  std::string extra;
  uint8_t enabled;
  uint8_t dirty;
};

PpuVramHookState *ppu_vram_hook_state();
void ppu_vram_hook_mark_dirty();
// Process-wide observer of VRAM byte writes (byte address, byte); none installed.
extern void (*g_ppu_vram_write_hook)(uint32_t byte_addr, uint8_t value);
inline void ppu_vram_hook_write(uint32_t byte_addr, uint8_t value) {
  if (g_ppu_vram_write_hook) g_ppu_vram_write_hook(byte_addr, value);
}
