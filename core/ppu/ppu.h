// Picture unit: registers, video memory ports, the register journal and the
// two line renderers.
//
// Nothing is drawn while the guest runs. Register writes land in the record at
// once and are journalled with their line; after the frame the render hook
// restores the frame-start snapshot and replays the journal line by line while
// ppu_run_line draws each visible line into the host framebuffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/snes/state_stream.h"

// The 64-byte register block: the first field of Ppu and the second block of
// the saved state, little-endian, in exactly this order.
struct PpuRegs {
  uint8_t inidisp;     // $2100
  uint8_t obsel;       // $2101
  uint8_t oamaddl;     // $2102
  uint8_t oamaddh;     // $2103
  uint8_t bgmode;      // $2105
  uint8_t mosaic;      // $2106
  uint8_t bgsc[4];     // $2107-$210A
  uint16_t nba;        // BG12NBA low byte, BG34NBA high byte
  uint8_t m7sel;       // $211A
  uint8_t setini;      // $2133
  uint16_t hofs[4];    // 10 bits
  uint16_t vofs[4];    // 10 bits
  int16_t m7[4];       // M7A-M7D
  uint16_t m7x, m7y;   // 13 bits
  uint16_t m7hofs, m7vofs;  // 13 bits
  uint16_t fixed_color;     // BGR555
  uint32_t wsel;       // W12SEL, W34SEL, WOBJSEL; byte 3 zero
  uint8_t wh[4];       // WH0-WH3
  uint16_t wlog;       // WBGLOG low, WOBJLOG high
  uint8_t tm, ts, tmw, tsw;
  uint8_t cgadsub;     // $2131 (stands before CGWSEL)
  uint8_t cgwsel;      // $2130
};
static_assert(sizeof(PpuRegs) == 64, "the register block is 64 bytes");
static_assert(offsetof(PpuRegs, nba) == 10 && offsetof(PpuRegs, hofs) == 14 &&
                  offsetof(PpuRegs, m7) == 30 && offsetof(PpuRegs, fixed_color) == 46 &&
                  offsetof(PpuRegs, wsel) == 48 && offsetof(PpuRegs, wlog) == 56 &&
                  offsetof(PpuRegs, cgadsub) == 62,
              "register block offsets");

constexpr int kPpuLineBuf = 800;     // depth words per line buffer
constexpr int kPpuLineOrigin = 272;  // buffer index of picture column 0
constexpr int kPpuExtraMax = 272;    // widest side column count
constexpr size_t kPpuExtraBlockSize = 920;
constexpr uint32_t kPpuStateTag = 0x30555050;  // "PPU0"
constexpr uint32_t kPpuStateBodySize = 66656;

// Render flags handed in by the host's frame geometry step.
constexpr uint32_t kPpuRenderLayered = 1u << 0;
constexpr uint32_t kPpuRenderNoSpriteLimits = 1u << 3;
// Colour math one column at a time only: the plain rule the eight-column
// rounds are checked against.
constexpr uint32_t kPpuRenderScalarMath = 1u << 4;
// Mode 7 pixels one column at a time only (the plain rule for the
// eight-column rounds).
constexpr uint32_t kPpuRenderScalarMode7 = 1u << 5;
// Sprites tile by tile with every test made per tile (the plain rule for
// the tile ranges).
constexpr uint32_t kPpuRenderPlainSprites = 1u << 6;
// Every colour change inside a line converts the whole palette and draws the
// whole line again (the plain rule for the entry-by-entry conversion and the
// per-pixel renderer's redrawing of the columns a colour change reaches).
constexpr uint32_t kPpuRenderPlainRecolor = 1u << 7;

struct PpuSpan {
  int16_t begin, end;  // picture columns [begin, end)
  bool inside;         // inside the window layer's window
};

// ppu_window_spans' last answer for one window layer, with everything it
// read packed into the key (0: none yet).
struct PpuWindowMemo {
  uint64_t key;
  int n;
  PpuSpan spans[5];
};

// One sprite's OAM entry as the line's sprite drawing reads it, with its
// size by the size selection and its object buffer word less the pixel.
struct PpuObjRec {
  int16_t x9;  // X with the high table's bit 8
  uint8_t y, width, height;
  uint16_t attr;
  uint16_t base;
};

struct Ppu {
  PpuRegs r;
  // Port latches.
  uint16_t vram_addr;
  uint8_t vram_inc_high;   // VMAIN bit 7
  uint8_t vram_remap_mode; // VMAIN bits 2-3
  uint8_t vram_step;       // 1, 32 or 128
  uint16_t vram_read_buf;
  uint8_t cgram_addr;
  uint8_t cgram_second;
  uint8_t cgram_low;
  uint8_t oam_addr;        // word address, wraps at 256
  uint8_t oam_high;        // port is in the high table
  uint8_t oam_second;
  uint8_t oam_low;
  // STAT77.
  uint8_t time_over, range_over;
  // Scroll and matrix write latches.
  uint8_t scroll_prev;
  uint8_t scroll_second;
  uint8_t mosaic_start_line;
  uint8_t m7_latch;
  int32_t m7_start_x, m7_start_y;  // of the line being drawn
  // Frame state.
  uint8_t interlace_field;
  uint8_t pal;
  uint8_t overscan;        // SETINI bit 2 as latched at the frame start
  // H/V counter latch.
  uint16_t hcount, vcount;
  uint8_t hcount_second, vcount_second, counters_latched;
  // Widescreen columns.
  uint16_t extra_left, extra_right, extra_max;
  // Sprite tracking (feeds only the sprite hide list, which nothing enables).
  uint8_t tracking_enabled;
  uint8_t hide_enabled;
  uint8_t hide_mask[16];
  uint8_t hide2_enabled;
  uint8_t hide2_mask[16];
  int16_t tracking_line;
  int16_t last_x[128];
  uint32_t last_key[128];
  uint8_t seen[16];
  uint8_t countdown[128];
  // OAM with its high table and the extra right columns as the last full
  // tracking update saw them (tracking_copy 0: none). While they stand, with
  // every sprite seen and no countdown running, an update changes nothing.
  // Whatever writes the tracking fields above clears tracking_copy.
  uint8_t tracking_copy;
  uint16_t tracking_extra_right;
  uint8_t tracking_oam[512 + 32];
  // Render caches.
  uint8_t mosaic_cached;   // mosaic size + 1 the column table is built for; 0 none
  uint8_t bright_cached;   // brightness + 1 the tables are built for; 0 none
  uint8_t sprites_on_line;
  // Picture columns from the first to the last sprite tile column the last
  // evaluation wrote pixels into (its ends may be transparent; first above
  // last: none).
  int16_t obj_first, obj_last;
  // Object buffer columns written since the line driver last cleared them
  // (first above last: none); the rest of its 256 + 2 x (obj_clear_max - 1)
  // columns hold the backdrop word. obj_clear_max 0: nothing known.
  int16_t obj_dirty_first, obj_dirty_last;
  uint16_t obj_clear_max;
  // Which sprites cover each line (bit n of line & 255), kept with the OAM,
  // size selection and object interlace bit it was worked out from; rebuilt
  // when they no longer match.
  uint8_t obj_lines_valid;
  uint8_t obj_lines_sizes;      // OBSEL bits 5-7
  uint8_t obj_lines_interlace;  // SETINI bit 1
  uint8_t obj_lines_key[160];   // sprite Y bytes, then the OAM high table
  uint16_t obj_lines_oam[256];  // OAM as last compared
  uint8_t obj_lines_oam_hi[32];
  uint32_t obj_lines_oam_changes;  // oam_changes when OAM was last compared
  uint64_t obj_lines[256][2];
  // Each sprite's record, from OAM as last compared and the size selection.
  PpuObjRec obj_recs[128];
  uint32_t render_flags;
  // Line buffers, picture column x at index kPpuLineOrigin + x.
  alignas(16) uint16_t main_buf[kPpuLineBuf];
  alignas(16) uint16_t sub_buf[kPpuLineBuf];
  alignas(16) uint16_t obj_buf[kPpuLineBuf];
  // Output target.
  uint32_t pitch;          // bytes
  uint32_t *framebuffer;
  // Tables.
  uint8_t bright_table[127];  // 63 clamped sums, then 64 halved sums
  uint8_t mosaic_table[256];
  // CGRAM converted to output pixels at the cached brightness; rebuilt whole
  // at the frame start and after a brightness change (palette_dirty), and
  // entry by entry after CGRAM writes (a bit each in palette_stale).
  uint32_t palette_out[256];
  uint8_t palette_dirty;
  uint64_t palette_stale[4];
  // Window spans per window layer: the window registers mostly hold still
  // across a frame while every line asks for the spans again.
  PpuWindowMemo window_memo[6];
  // Change counters. Every change of OAM or its high table moves
  // oam_changes (the port, DMA through it, a state load); a line compares OAM
  // with the copy its sprite masks were made from only when it moved.
  uint32_t vram_changes;
  uint32_t oam_changes;
  // Video memory.
  uint16_t cgram[256];
  uint16_t oam[256];
  uint8_t oam_hi[32];
  uint16_t vram[32768];
};

// The machine's PPU (machine bring-up caches g_snes->ppu here).
extern Ppu *g_ppu;

// Zero-filled record with sprite tracking armed; null when allocation fails.
Ppu *ppu_new();
// Clears everything except the output target, render flags and PAL flag.
void ppu_reset(Ppu *ppu);
// Register write, reg = low byte of $21xx ($00-$33; others ignored). Traced,
// and journalled when ppu is the machine's PPU (g_snes->ppu).
void ppu_write(Ppu *ppu, uint8_t reg, uint8_t value);
// OAM or its high table written straight into the record, not through the
// port: counted as a change, so the next line sees it.
inline void ppu_oam_poked(Ppu *ppu) { ppu->oam_changes++; }
// Register read, $34-$3F; everything else reads 0.
uint8_t ppu_read(Ppu *ppu, uint8_t reg);
// VRAM address translated by the VMAIN mode (not yet masked to 15 bits).
uint16_t ppu_vram_remap(const Ppu *ppu);
// Saves or loads the "PPU0" block (66664 bytes) through the stream.
void ppu_serialize(Ppu *ppu, StateStream *s);
// Run-ahead extra block (kPpuExtraBlockSize bytes); null pointers: nothing.
void ppu_export_extra(const Ppu *ppu, uint8_t *block);
void ppu_import_extra(Ppu *ppu, const uint8_t *block);
// After a state load: tracking armed, history forgotten.
void ppu_reset_sprite_tracking(Ppu *ppu);
// Output target: rows of 256 + 2 * extra_max pixels (B, G, R, 0), row r =
// visible line r + 1; plus the render flags (kPpuRender*).
void ppu_begin_drawing(Ppu *ppu, uint32_t *framebuffer, uint32_t pitch_bytes, uint32_t render_flags);
// Layer mask from TOLVANE_LAYER_MASK (bit n keeps BG n+1, bit 4 OBJ), read
// by the first ppu_begin_drawing; every layer until then.
extern uint8_t g_ppu_layer_mask;
inline uint8_t ppu_layer_mask() { return g_ppu_layer_mask; }
void ppu_set_extra_columns(Ppu *ppu, int n);
void ppu_set_extra_max(Ppu *ppu, int n);
void ppu_set_pal(Ppu *ppu, uint8_t flag);
// The VRAM port as the compiled-code 16-bit $2118 fast path works on it.
uint16_t *ppu_vram_words(Ppu *ppu);     // 32768 words
uint16_t *ppu_vram_address(Ppu *ppu);   // VMADD
uint8_t ppu_vram_step(Ppu *ppu);        // 1, 32 or 128
void ppu_count_vram_change(Ppu *ppu);
// General DMA into the ports as a block. The ports it takes ($2104, $2118,
// $2119, $2122: ppu_dma_port_fast) are neither traced nor journalled but for
// $2122, whose writes the caller must know to be quiet
// (ppu_journal_cgram_quiet) or send through ppu_journal_cgram_block. With nothing watching VRAM writes
// (ppu_dma_ports_plain), byte i of `bytes` goes where ppu_write(ppu,
// ports[(phase + i) & 3], byte) would put it, in order, with every latch,
// address step and change count as there.
bool ppu_dma_ports_plain();
bool ppu_dma_port_fast(uint8_t reg);
void ppu_dma_port_block(Ppu *ppu, const uint8_t *ports, uint32_t phase, const uint8_t *bytes, uint32_t n);
// Frame start: OAM port reload (unless forced blank).
void ppu_frame_start_latch(Ppu *ppu);
// Frame start: the overscan bit is taken for the frame. The picture stays 224
// lines; the latched bit is only reported.
void ppu_latch_overscan(Ppu *ppu);

// --- Register journal and write trace ---

struct PpuJournalEntry {
  uint16_t line;   // journal line (0 = first line of vertical blank)
  uint16_t hpos;   // master cycle of the line the write landed on (0-1363)
  uint8_t reg;     // low byte of $2100-$2133, or kPpuJournalHdmaen
  uint8_t value;
};
constexpr uint8_t kPpuJournalHdmaen = 0xFF;  // an HDMAEN ($420C) write
// A run of general DMA bytes to CGRAM ($2122) on one line, `value` bytes
// (1-255) of the slot's run bytes, the first landing at the entry's cycle and
// each next one 8 cycles later (kPpuJournalCgramRun) or at the same cycle
// (kPpuJournalCgramRunHere: no transfer clock ran). The replay takes it as
// that many $2122 entries, and each byte counts against the slot's room as
// one.
constexpr uint8_t kPpuJournalCgramRun = 0xFE;
constexpr uint8_t kPpuJournalCgramRunHere = 0xFD;

// Room for a general DMA into CGRAM on every visible line (33 entries a
// line) with the frame's other writes beside it.
constexpr int kPpuJournalEntries = 8192;

// Where a write lands in a drawn line: picture column x leaves the chip at
// master cycle kPpuFirstPixelCycle + 4x of its line, so a write made at or
// before that cycle reaches column x on; one made at kPpuLineEndCycle or
// later reaches only the lines after it. The visible part ends where the
// machine's horizontal blank begins and HDMA runs (kHdmaDot), so a write
// made once $4212 shows the blank never reaches the line it is made on.
// A write is stamped where its instruction starts, a few fetches before it
// reaches the chip: measured so, column 0 leaves at cycle 32 (a write at or
// before it holds for the whole line), and the last seven columns are past
// the blank's start, where no write of the line reaches them.
constexpr uint32_t kPpuLineEndCycle = 1024;
constexpr uint32_t kPpuFirstPixelCycle = 32;
// Off: every write of a line lands at its end, as if made in its
// horizontal blank. For a cartridge whose code runs as compiled entries,
// which charge their time a block at a time: where inside a line one of
// their writes falls depends on which ran, the picture must not (on
// unless the machine's bring-up says otherwise).
void ppu_set_exact_line_writes(bool exact);
bool ppu_exact_line_writes();

// CGRAM port writes ($2121, $2122) made on lines 0-223 are journalled too,
// so a palette changed between lines reaches the lines after it. The slot
// keeps CGRAM and its port as they were just before the first such write;
// the replay starts from that copy (nothing else changes CGRAM between the
// end of vertical blank and that write).
struct PpuJournalSlot {
  PpuRegs regs;
  uint8_t scroll_prev, scroll_second, m7_latch, hdmaen;
  int32_t count;
  int32_t overflow;
  int32_t used;      // writes held: the entries, a run counting its bytes
  int32_t run_fill;  // run bytes held
  uint8_t cgram_copied;  // a mid-frame CGRAM write was journalled
  uint8_t cgram_addr, cgram_second, cgram_low;
  uint16_t cgram[256];
  PpuJournalEntry entries[kPpuJournalEntries];
  uint8_t run_bytes[kPpuJournalEntries];
};

struct PpuJournal {
  uint8_t enabled;
  uint8_t current;
  uint8_t switched;
  uint8_t replaying;
  PpuJournalSlot *replay_slot;
  uint32_t cursor;
  uint32_t run_pos;   // run bytes of the entries before the cursor
  uint32_t run_byte;  // bytes of the run at the cursor already applied
  uint8_t hdmaen_pending;
  uint8_t hdmaen_value;
  uint8_t saved_oam_addr, saved_oam_high, saved_oam_second, saved_oam_low;
  // The registers as the guest left them when the replay began; put back
  // after it when a slot dropped writes, which the replay cannot rebuild.
  PpuRegs saved_regs;
  uint8_t saved_scroll_prev, saved_scroll_second, saved_m7_latch;
  // CGRAM as the guest left it, while the replay runs from a slot's copy;
  // put back after it except the entries HDMA wrote during the replay.
  uint8_t cgram_replayed;
  uint8_t saved_cgram_addr, saved_cgram_second, saved_cgram_low;
  uint16_t saved_cgram[256];
  uint8_t hdma_cgram_written[32];  // one bit per entry
  PpuJournalSlot slots[2];
};

extern PpuJournal g_ppu_journal;

// Machine line (0-261) to journal line: the frame boundary is line 225.
inline int ppu_journal_line(int machine_line) {
  return machine_line < 225 ? machine_line + 37 : machine_line - 225;
}

void ppu_journal_begin(Ppu *ppu);
// End of machine line 224: flips slots and snapshots the machine's PPU.
void ppu_journal_snapshot();
// HDMAEN ($420C) writes made by the bus, at the machine line.
void ppu_journal_record(uint16_t reg, uint16_t line, uint8_t value);
// Appends a register write made at the current machine line (ppu_write does it).
void ppu_journal_append(uint16_t reg, uint8_t value);
// A CGRAM port write ($21 or $22) of the machine's PPU, before its effect.
void ppu_journal_cgram_port(Ppu *ppu, uint8_t reg, uint8_t value);
// General DMA bytes to $2122 moved as a block: each goes where
// ppu_write(ppu, 0x22, byte) puts it and is journalled as it would journal
// it, byte i landing `first` + 8i master cycles past the stamp; the bytes of
// a line go into the journal as runs.
void ppu_journal_cgram_block(Ppu *ppu, const uint8_t *bytes, uint32_t n, uint32_t first);
// The writes a slot holds, one entry each (a run's bytes as $2122 entries),
// oldest first; at most `capacity` of them into out. Returns how many.
int ppu_journal_slot_writes(const PpuJournalSlot *slot, PpuJournalEntry *out, int capacity);
// CGRAM entry written by the second $2122 byte (the replay's HDMA ones are kept).
void ppu_journal_cgram_stored(uint8_t index);
void ppu_journal_start_replay(Ppu *ppu);
void ppu_journal_replay_to(Ppu *ppu, int machine_line);
// Inside the drawing of machine line `machine_line` (entries of earlier
// lines already applied): the master cycle of the next entry of that line
// made before cycle `before`, or -1 when there is none (or no replay).
int ppu_journal_line_next(int machine_line, uint32_t before);
// Applies the entries of machine line `machine_line` made before cycle
// `before`, as ppu_journal_replay_to does.
void ppu_journal_replay_line(Ppu *ppu, int machine_line, uint32_t before);
// While a general DMA runs all at once, its writes are journalled where
// each byte would land: from the beam position (line, master cycle) at its
// start, advanced by every byte moved.
void ppu_journal_stamp_begin(int machine_line, uint32_t hpos);
void ppu_journal_stamp_advance(uint32_t cycles);
void ppu_journal_stamp_end();
// Whether $2122 writes to `ppu`, made now and on to `span` master cycles past
// the stamp (or the beam, with no transfer running), are all kept out of
// the journal: it is off or replaying, or they land after line 223 and
// before the next frame's line 0.
bool ppu_journal_cgram_quiet(const Ppu *ppu, uint32_t span);
// The HDMAEN value met by the last replay step, once.
bool ppu_journal_take_hdmaen(uint8_t *out);
void ppu_journal_finish_replay(Ppu *ppu);
// Machine reset: journal off.
void ppu_journal_clear();

struct PpuTraceEntry {
  uint32_t frame;
  int16_t line;
  uint16_t reg;
  uint8_t value;
  uint8_t source;  // 0 cpu, 1 dma, 2 hdma, 3 replay
};

constexpr uint32_t kPpuTraceEntries = 131072;

// Source of the PPU write being made: 0 cpu, 1 dma, 2 hdma, 3 replay.
extern uint8_t g_ppu_write_source;

void ppu_trace_record(uint16_t reg, uint8_t value);
// Start of a drawn line: entries get this line while the frame is current.
void ppu_trace_set_line(int line, uint32_t frame);
// Copies the writes of frame F (oldest first); the tail of frame F-1's
// vertical blank counts as F with line -1.
uint32_t ppu_trace_extract_frame(uint32_t frame, PpuTraceEntry *out, uint32_t capacity, bool *truncated);
// Forgets every trace entry and the trace line.
void ppu_trace_clear();

// --- Line driver and renderers ---

// Line 0: frame-start step; lines 1-224: draw.
void ppu_run_line(Ppu *ppu, int line);
void ppu_draw_line_layered(Ppu *ppu, int line);
void ppu_draw_line_per_pixel(Ppu *ppu, int line);
// Picture columns [from, to) of the line the per-pixel renderer drew last,
// drawn again from its words with the colours as they stand (the registers
// must be those it was drawn with); false when that line was not `line` of
// `ppu` (nothing drawn). ppu_recolor_forget: the line drawn since is
// another renderer's.
bool ppu_recolor_line_per_pixel(Ppu *ppu, int line, int from, int to);
void ppu_recolor_forget();
// Sprites of `line` into the object buffer; true when any tile was drawn.
bool ppu_evaluate_sprites(Ppu *ppu, int line);
// Sprite tracking: called at the start of every line; the first call whose
// line is below the previous one (or the first after a reset) updates every
// sprite's record for the new frame.
void ppu_track_sprites_frame(Ppu *ppu);
inline void ppu_update_sprite_tracking(Ppu *ppu, int line) {
  if (!ppu->tracking_enabled) return;
  bool frame_start = ppu->tracking_line == -1 || line < ppu->tracking_line;
  ppu->tracking_line = static_cast<int16_t>(line);
  if (frame_start) ppu_track_sprites_frame(ppu);
}

// Shared between the renderers.
void ppu_build_bright_tables(Ppu *ppu);
void ppu_build_mosaic_table(Ppu *ppu);
// Pixel of the framebuffer row for line (1-224) at picture column 0.
inline uint32_t *ppu_row(Ppu *ppu, int line) {
  return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(ppu->framebuffer) +
                                      static_cast<size_t>(line - 1) * ppu->pitch);
}

// --- Shared by the renderers (not for other subsystems) ---

void ppu_fill_words(uint16_t *p, int n, uint16_t w);
// Splits [a, b) at the edges of window layer wl (0-3 BG, 4 OBJ, 5 colour);
// with move_edges, edges at 0 and 255 move out to a and b - 1 when the range
// reaches into the side columns. At most five spans.
int ppu_window_spans(const Ppu *ppu, int wl, int a, int b, bool move_edges, PpuSpan *out);
// The same spans, taken from the window layer's memo while the window
// registers and the range are those it was made for; out has room for five
// spans (it gets all five, those past the count unused).
int ppu_window_spans_reused(Ppu *ppu, int wl, int a, int b, bool move_edges, PpuSpan *out);
// Planar decoding by table: entry b spreads the eight bits of one bit plane
// byte over eight bytes, leftmost pixel (bit 7) in byte 0; the mirrored half
// serves horizontally flipped tiles.
struct PpuPlaneTable {
  uint64_t normal[256];
  uint64_t mirrored[256];
};
constexpr PpuPlaneTable ppu_make_plane_table() {
  PpuPlaneTable t{};
  for (int b = 0; b < 256; b++)
    for (int i = 0; i < 8; i++) {
      if (b & (0x80 >> i)) t.normal[b] |= uint64_t(1) << (8 * i);
      if (b & (1 << i)) t.mirrored[b] |= uint64_t(1) << (8 * i);
    }
  return t;
}
inline constexpr PpuPlaneTable kPpuPlanes = ppu_make_plane_table();

// Eight pixels of the planar tile row at VRAM word addr (2, 4 or 8 bits per
// pixel), leftmost in the low byte; mirrored for a horizontal flip.
// The two bit planes of a word are its two bytes, read as bytes (low byte
// first in memory): one load each, no shifting out.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a VRAM word's low byte comes first");
inline uint64_t ppu_plane_pair(const uint64_t *t, const uint16_t *vram, uint32_t addr) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(vram + (addr & 0x7FFF));
  return t[b[0]] | (t[b[1]] << 1);
}
inline uint64_t ppu_tile_row(const uint16_t *vram, uint32_t addr, int bpp, bool hflip) {
  const uint64_t *t = hflip ? kPpuPlanes.mirrored : kPpuPlanes.normal;
  uint64_t pix = ppu_plane_pair(t, vram, addr);
  if (bpp >= 4) {
    pix |= ppu_plane_pair(t, vram, addr + 8) << 2;
    if (bpp == 8) pix |= (ppu_plane_pair(t, vram, addr + 16) << 4) | (ppu_plane_pair(t, vram, addr + 24) << 6);
  }
  return pix;
}
// Tile-map word of a layer at tile column tx, tile row ty (screen size bits
// applied; the address is kept inside VRAM).
uint16_t ppu_map_word(const Ppu *ppu, int layer, int tx, int ty);
// Planar pixel (0 transparent) of a layer at map position (mx, my); the map
// word that supplied it goes to *word.
int ppu_bg_pixel(const Ppu *ppu, int layer, int bpp, bool wide_tiles, bool tall_tiles, int mx, int my, uint16_t *word);

// --- Hardware tables (core/ppu/ppu_tables.cpp) ---

// Sprite sizes in pixels (small, large) by OBSEL bits 5-7.
struct PpuSpriteSize {
  uint8_t width, height;
};
extern const PpuSpriteSize kPpuSpriteSizes[8][2];

constexpr uint8_t kPpuLayerObj = 4;     // layer number of sprites in the order tables
constexpr uint8_t kPpuPriorityAny = 2;  // mode 7 BG1: no priority bit

struct PpuLayerEntry {
  uint8_t layer;  // 0-3 BG1-BG4, kPpuLayerObj
  uint8_t prio;   // tile priority, sprite priority, or kPpuPriorityAny
};

struct PpuLayerOrder {
  uint8_t count;
  PpuLayerEntry e[12];
};

// Front-to-back layer order per mode index: modes 0-7, 8 = mode 1 with the
// BG3 priority bit, 9 = mode 7 with EXTBG.
extern const PpuLayerOrder kPpuLayerOrder[10];
// Bits per pixel per mode index and layer (0: the mode has no such layer;
// 7: EXTBG's BG2).
extern const uint8_t kPpuModeBpp[10][4];
