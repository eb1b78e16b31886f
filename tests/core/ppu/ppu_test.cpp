// PPU register ports, video memory ports and the saved state.
#include "core/ppu/ppu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/snes/snes.h"
#include "core/ppu/widescreen.h"

namespace {

// Owns one PPU for the length of a test. The block is released with std::free, so ppu_new must
// allocate from the C heap, and a copied holder would free it twice; pass the raw pointer on
// instead.
struct PpuHolder {
  Ppu *p = ppu_new();
  ~PpuHolder() { std::free(p); }
};

// Sends a word to two neighbouring ports, low byte first: 0x100 at 0x16 becomes 0x00 to 0x16, then
// 0x01 to 0x17.
void write_word(Ppu *p, uint8_t reg_lo, uint16_t w) {
  ppu_write(p, reg_lo, static_cast<uint8_t>(w));
  ppu_write(p, reg_lo + 1, static_cast<uint8_t>(w >> 8));
}

TEST(PpuPorts, NewAndResetKeepOutputTargetAndPal) {
  PpuHolder h;
  ASSERT_NE(h.p, nullptr);
  EXPECT_EQ(h.p->tracking_enabled, 1);
  EXPECT_EQ(h.p->tracking_line, -1);
  uint32_t fb[4];
  ppu_begin_drawing(h.p, fb, 1024, kPpuRenderLayered);
  ppu_set_pal(h.p, 7);
  // A request of 300 columns is cut to 272. Unlike the output target and the PAL flag, this
  // setting does not survive the reset below.
  ppu_set_extra_columns(h.p, 300);
  EXPECT_EQ(h.p->extra_max, 272);
  ppu_write(h.p, 0x2C, 0x1F);
  h.p->vram[5] = 9;
  ppu_reset(h.p);
  EXPECT_EQ(h.p->framebuffer, fb);
  EXPECT_EQ(h.p->pitch, 1024u);
  EXPECT_EQ(h.p->render_flags, kPpuRenderLayered);
  EXPECT_EQ(h.p->pal, 1);
  EXPECT_EQ(h.p->vram_step, 1);
  EXPECT_EQ(h.p->extra_max, 0);
  EXPECT_EQ(h.p->r.tm, 0);
  EXPECT_EQ(h.p->vram[5], 0);
}

// Two byte writes make one word in the low table. After word 255 the address wraps to 0 and
// oam_high turns to 1, so the next write goes to the high table.
TEST(PpuPorts, OamWordAt255WrapsIntoHighTable) {
  PpuHolder h;
  ppu_write(h.p, 0x02, 0xFF);
  ppu_write(h.p, 0x03, 0x00);
  ppu_write(h.p, 0x04, 0x34);
  ppu_write(h.p, 0x04, 0x12);
  EXPECT_EQ(h.p->oam[255], 0x1234);
  EXPECT_EQ(h.p->oam_high, 1);
  EXPECT_EQ(h.p->oam_addr, 0);
  // In the high table a single byte is stored at once, without waiting for a second one to
  // complete a word.
  ppu_write(h.p, 0x04, 0xAB);
  EXPECT_EQ(h.p->oam_hi[0], 0xAB);
  // Read back through $2138 from the start of the high table.
  ppu_write(h.p, 0x02, 0x00);
  ppu_write(h.p, 0x03, 0x01);
  EXPECT_EQ(ppu_read(h.p, 0x38), 0xAB);
}

TEST(PpuPorts, OamReadsLowThenHighByte) {
  PpuHolder h;
  h.p->oam[3] = 0xBEEF;
  ppu_write(h.p, 0x02, 3);
  ppu_write(h.p, 0x03, 0);
  EXPECT_EQ(ppu_read(h.p, 0x38), 0xEF);
  EXPECT_EQ(ppu_read(h.p, 0x38), 0xBE);
  EXPECT_EQ(h.p->oam_addr, 4);
}

TEST(PpuPorts, CgramKeepsBit15ButReadsWithoutIt) {
  PpuHolder h;
  ppu_write(h.p, 0x21, 0x10);
  ppu_write(h.p, 0x22, 0x55);
  ppu_write(h.p, 0x22, 0xFA);
  EXPECT_EQ(h.p->cgram[0x10], 0xFA55);
  ppu_write(h.p, 0x21, 0x10);
  EXPECT_EQ(ppu_read(h.p, 0x3B), 0x55);
  // The stored word keeps 0xFA, but the read drops its top bit: 0xFA & 0x7F = 0x7A. The address
  // moves on only after this second byte.
  EXPECT_EQ(ppu_read(h.p, 0x3B), 0x7A);
  EXPECT_EQ(h.p->cgram_addr, 0x11);
}

TEST(PpuPorts, VramReadPrefetchReturnsSameWordTwice) {
  PpuHolder h;
  h.p->vram[0x100] = 0x1122;
  h.p->vram[0x101] = 0x3344;
  ppu_write(h.p, 0x15, 0x00);
  // Memory must be filled before this, because setting the address already loads the read latch,
  // here with 0x1122.
  write_word(h.p, 0x16, 0x100);
  // Each read returns the latch, refills it from the current address and only then increments. The
  // refills come from 0x100, 0x101 and 0x102, so the first word appears twice and the address ends
  // at 0x103.
  EXPECT_EQ(ppu_read(h.p, 0x39), 0x22);
  EXPECT_EQ(ppu_read(h.p, 0x39), 0x22);
  EXPECT_EQ(ppu_read(h.p, 0x39), 0x44);
  EXPECT_EQ(h.p->vram_addr, 0x103);
}

TEST(PpuPorts, VramWritesIncrementAndStayInsideMemory) {
  PpuHolder h;
  ppu_write(h.p, 0x15, 0x81);  // increment by 32 after the high byte
  write_word(h.p, 0x16, 0xFFFF);
  uint32_t before = h.p->vram_changes;
  ppu_write(h.p, 0x18, 0xCD);
  ppu_write(h.p, 0x19, 0xAB);
  // Memory has 0x8000 words, so address 0xFFFF lands on 0x7FFF while the address register keeps
  // its full 16 bits. Each of the two bytes changed counts once in vram_changes, and the register
  // then wraps to 0x001F.
  EXPECT_EQ(h.p->vram[0x7FFF], 0xABCD);
  EXPECT_EQ(h.p->vram_changes, before + 2);
  EXPECT_EQ(h.p->vram_addr, static_cast<uint16_t>(0xFFFF + 32));
  EXPECT_EQ(ppu_vram_hook_state()->dirty, 1);
  EXPECT_EQ(ppu_vram_hook_state()->enabled, 0);
}

// The modes rotate the low 8, 9 or 10 address bits left by three and leave the bits above alone.
// With 0x0C, 0x0081 is 001 0000001 in ten bits; the top three drop to the bottom and give 0000001
// 001, or 0x0009. The result is not cut to the memory size, as 0xFFF8 shows.
TEST(PpuPorts, VramRemapModes) {
  struct Case {
    uint8_t vmain;
    uint16_t addr, expect;
  } cases[] = {
      {0x00, 0x1234, 0x1234},
      {0x04, 0x0021, 0x0009},  // bits 0-4 up by three, bits 5-7 to 0-2
      {0x04, 0xFF1F, 0xFFF8},
      {0x08, 0x0041, 0x0009},
      {0x08, 0xFE00, 0xFE00},
      {0x0C, 0x0081, 0x0009},
      {0x0C, 0x007F, 0x03F8},
  };
  for (const Case &c : cases) {
    PpuHolder h;
    ppu_write(h.p, 0x15, c.vmain);
    h.p->vram_addr = c.addr;
    EXPECT_EQ(ppu_vram_remap(h.p), c.expect) << "vmain " << int(c.vmain) << " addr " << c.addr;
  }
}

TEST(PpuPorts, MatrixProductAndFixedColour) {
  PpuHolder h;
  ppu_write(h.p, 0x1B, 0xFF);  // M7A = -1, low byte then high byte
  ppu_write(h.p, 0x1B, 0xFF);
  ppu_write(h.p, 0x1C, 0x00);
  ppu_write(h.p, 0x1C, 0x80);     // M7B high byte -128
  // The product is signed: -1 x -128 = 128, read as 0x80, 0x00, 0x00 from the low byte up. Taking
  // M7B as unsigned would give -128 and 0xFF in the upper two bytes.
  EXPECT_EQ(ppu_read(h.p, 0x34), 0x80);
  EXPECT_EQ(ppu_read(h.p, 0x35), 0x00);
  EXPECT_EQ(ppu_read(h.p, 0x36), 0x00);
  ppu_write(h.p, 0x32, 0xE0 | 21);
  EXPECT_EQ(h.p->r.fixed_color, 21 | (21 << 5) | (21 << 10));
  // The top three bits select which channels take the five-bit value. 0x20 selects red alone, so
  // green and blue stay at 21.
  ppu_write(h.p, 0x32, 0x20 | 3);
  EXPECT_EQ(h.p->r.fixed_color, 3 | (21 << 5) | (21 << 10));
}

TEST(PpuPorts, ScrollLatches) {
  PpuHolder h;
  // BG1HOFS: the previous byte's upper bits and the second latch's low three.
  ppu_write(h.p, 0x0D, 0xFD);
  ppu_write(h.p, 0x0D, 0x01);
  EXPECT_EQ(h.p->r.hofs[0], ((0x01 << 8) | (0xFD & 0xF8) | (0xFD & 7)) & 0x3FF);
  // The same two writes also set the mode 7 scroll, which keeps more bits than the 10 of the
  // background scroll.
  EXPECT_EQ(h.p->r.m7hofs, 0x01FD);
  ppu_write(h.p, 0x12, 0x34);
  ppu_write(h.p, 0x12, 0x03);
  EXPECT_EQ(h.p->r.vofs[2], 0x334) << "$2112 is BG3VOFS";
  ppu_write(h.p, 0x99, 0x12);  // out of range: ignored
  EXPECT_EQ(ppu_read(h.p, 0x21), 0);
}

TEST(PpuPorts, CounterLatchAndStatus) {
  PpuHolder h;
  // The counters are read through the global g_snes, so a zeroed stand-alone machine takes its
  // place. The old pointer goes back before the free, or later tests would follow a dangling one.
  Snes *saved = g_snes;
  Snes *s = static_cast<Snes *>(std::calloc(1, sizeof(Snes)));
  s->hpos = 400;
  s->vpos = 300;
  g_snes = s;
  // This read latches both counters. The horizontal one is in dots of four clocks, 400 / 4 = 100;
  // the vertical 300 is 0x12C, read as 0x2C and then 1.
  EXPECT_EQ(ppu_read(h.p, 0x37), 0);
  EXPECT_EQ(ppu_read(h.p, 0x3C), 100);
  EXPECT_EQ(ppu_read(h.p, 0x3C), 0);
  EXPECT_EQ(ppu_read(h.p, 0x3D), 300 & 0xFF);
  EXPECT_EQ(ppu_read(h.p, 0x3D), 1);
  h.p->time_over = 1;
  EXPECT_EQ(ppu_read(h.p, 0x3E), 0x81);
  ppu_set_pal(h.p, 1);
  EXPECT_EQ(ppu_read(h.p, 0x3F), 0x40 | 0x10 | 3);
  // Reading the status clears the latch flag 0x40, so the second read shows only the PAL bit and
  // the version.
  EXPECT_EQ(ppu_read(h.p, 0x3F), 0x10 | 3);
  g_snes = saved;
  std::free(s);
}

// The buffer is larger than the 66664 byte image, then trimmed to the stream position so that its
// size can be checked.
std::vector<uint8_t> save(Ppu *p) {
  std::vector<uint8_t> buf(70000);
  MemStateStream m;
  mem_state_stream_init_save(&m, buf.data(), buf.size());
  ppu_serialize(p, &m.base);
  EXPECT_FALSE(m.overflow);
  buf.resize(m.pos);
  return buf;
}

// ppu_serialize serves both directions; the loading flag makes it read from the buffer here.
void load(Ppu *p, const std::vector<uint8_t> &buf) {
  MemStateStream m;
  mem_state_stream_init_load(&m, buf.data(), buf.size());
  m.base.loading = true;
  ppu_serialize(p, &m.base);
  EXPECT_FALSE(m.overflow);
}

TEST(PpuState, BlockLayoutAndRoundTrip) {
  PpuHolder a, b;
  ppu_write(a.p, 0x05, 0x09);
  ppu_write(a.p, 0x31, 0x42);
  ppu_write(a.p, 0x30, 0x13);
  a.p->cgram[1] = 0x7FFF;
  a.p->oam_hi[31] = 0x55;
  a.p->vram[0x7FFF] = 0xA5A5;
  std::vector<uint8_t> img = save(a.p);
  // 8 header bytes, 64 of registers, 512 of CGRAM, 512 + 32 of OAM and 65536 of VRAM. The size in
  // the header leaves out the header itself, and words are stored low byte first.
  ASSERT_EQ(img.size(), 66664u);
  EXPECT_EQ(std::memcmp(img.data(), "PPU0", 4), 0);
  EXPECT_EQ(img[4] | (img[5] << 8) | (img[6] << 16), 66656);
  EXPECT_EQ(img[8 + 4], 0x09);    // BGMODE
  EXPECT_EQ(img[8 + 62], 0x42);   // CGADSUB before CGWSEL
  EXPECT_EQ(img[8 + 63], 0x13);
  EXPECT_EQ(img[72 + 2], 0xFF);   // CGRAM[1]
  EXPECT_EQ(img[72 + 512 + 512 + 31], 0x55);
  EXPECT_EQ(img[66663], 0xA5);
  uint32_t vc = a.p->vram_changes, oc = a.p->oam_changes;
  save(a.p);
  EXPECT_EQ(a.p->vram_changes, vc) << "a save changes nothing";
  EXPECT_EQ(a.p->oam_changes, oc);
  load(b.p, img);
  EXPECT_EQ(b.p->r.bgmode, 0x09);
  EXPECT_EQ(b.p->vram[0x7FFF], 0xA5A5);
  // The counter rises once for a whole load that differs from memory, not once per byte as with
  // port writes.
  EXPECT_EQ(b.p->vram_changes, 1u);
  EXPECT_EQ(b.p->oam_changes, 1u);
  load(b.p, img);
  EXPECT_EQ(b.p->vram_changes, 1u) << "a load that changes no VRAM byte counts nothing";
  EXPECT_EQ(b.p->oam_changes, 1u);
}

TEST(PpuState, LoadedRegistersAreCutToTheirWidths) {
  PpuHolder a;
  std::vector<uint8_t> img = save(a.p);
  // Forge every scroll and matrix offset with all bits set.
  for (int i = 14; i < 30; i++) img[8 + i] = 0xFF;
  for (int i = 38; i < 46; i++) img[8 + i] = 0xFF;
  load(a.p, img);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(a.p->r.hofs[i], 0x3FF);
    EXPECT_EQ(a.p->r.vofs[i], 0x3FF);
  }
  EXPECT_EQ(a.p->r.m7x, 0x1FFF);
  EXPECT_EQ(a.p->r.m7vofs, 0x1FFF);
}

TEST(PpuState, ExtraBlockRoundTrip) {
  PpuHolder a, b;
  a.p->oam_addr = 77;
  // Only one bit is kept of this field: 5 is exported as 1.
  a.p->oam_high = 5;
  a.p->oam_low = 0x99;
  a.p->tracking_line = 123;
  a.p->last_x[127] = -300;
  a.p->last_key[3] = 0x01ABCDEF;
  a.p->seen[15] = 0x80;
  a.p->countdown[127] = 4;
  uint8_t block[kPpuExtraBlockSize];
  uint8_t other[kPpuExtraBlockSize];
  // Two different fills reveal a byte the export fails to write, since it would differ between the
  // blocks.
  std::memset(block, 0xEE, sizeof block);
  std::memset(other, 0x11, sizeof other);
  ppu_export_extra(a.p, block);
  ppu_export_extra(a.p, other);
  EXPECT_EQ(block[1], 1);
  EXPECT_EQ(block[262], 0) << "the unused bytes 262-263 are zero";
  EXPECT_EQ(block[263], 0);
  EXPECT_EQ(std::memcmp(block, other, sizeof block), 0) << "nothing of the destination's old bytes is left";
  ppu_import_extra(b.p, block);
  EXPECT_EQ(b.p->oam_addr, 77);
  EXPECT_EQ(b.p->oam_high, 1);
  EXPECT_EQ(b.p->oam_low, 0x99);
  EXPECT_EQ(b.p->tracking_line, 123);
  EXPECT_EQ(b.p->last_x[127], -300);
  EXPECT_EQ(b.p->last_key[3], 0x01ABCDEFu);
  EXPECT_EQ(b.p->seen[15], 0x80);
  EXPECT_EQ(b.p->countdown[127], 4);
  ppu_export_extra(nullptr, block);
  ppu_import_extra(b.p, nullptr);
  ppu_reset_sprite_tracking(b.p);
  EXPECT_EQ(b.p->tracking_line, -1);
  EXPECT_EQ(b.p->countdown[127], 0);
}

TEST(PpuPorts, FrameStartLatchReloadsOamPortUnlessBlanked) {
  PpuHolder h;
  ppu_write(h.p, 0x02, 0x10);
  ppu_write(h.p, 0x03, 0x01);
  // One byte leaves the port halfway through a word. The latch must clear that state and reload
  // the address, but under forced blank, set below, it must leave both alone.
  ppu_write(h.p, 0x04, 0x00);
  ppu_frame_start_latch(h.p);
  EXPECT_EQ(h.p->oam_addr, 0x10);
  EXPECT_EQ(h.p->oam_high, 1);
  EXPECT_EQ(h.p->oam_second, 0);
  ppu_write(h.p, 0x00, 0x80);
  ppu_write(h.p, 0x04, 0x00);
  ppu_frame_start_latch(h.p);
  EXPECT_EQ(h.p->oam_second, 1);
}

TEST(Widescreen, InertWithoutConfiguration) {
  // Layer 5 has no slot and must be answered like an unconfigured one, with the default tile
  // handed back.
  for (int layer : {0, 1, 2, 5}) {
    EXPECT_FALSE(ws_bgmap_active(layer)) << layer;
    EXPECT_EQ(ws_bgmap_tile(layer, -8, 10, 0, 0x400, 0x1234), 0x1234) << layer;
  }
  ws_bgmap_record_vram_write(0x400, 0xFFFF);
  EXPECT_EQ(ws_bgmap_x_scroll(2), 0);
  EXPECT_EQ(ws_bgmap_anchor(3), 0);
  EXPECT_EQ(ws_bgmap_v_reference(9), 0);
}

TEST(Widescreen, ConfiguredSlotRecordsAndServesSideColumns) {
  std::vector<uint16_t> world(kWsWorldCols * kWsWorldRows);
  // One bit per world cell. The slot borrows both vectors by raw pointer, so the global slot has
  // to be cleared before they go out of scope.
  std::vector<uint8_t> valid(kWsWorldCols * kWsWorldRows / 8);
  WsBgSlot &s = g_ws_bgmap.slot[0];
  s = WsBgSlot{};
  s.enabled = 1;
  s.map_base = 0x400;
  s.world = world.data();
  s.valid = valid.data();
  s.x_scroll = 64;   // view column 0 is world column 8
  s.scroll_dir = -1;  // scrolling left: the map's last columns lie left of the view
  EXPECT_TRUE(ws_bgmap_active(0));
  ws_bgmap_record_vram_write(0x400 + 2 * 32 + 31, 0x0888);  // map row 2, column 31: world column 7
  // Screen x -8 plus scroll 64 is pixel 56, world column 7, and y 16 is row 2: the cell recorded
  // above.
  EXPECT_EQ(ws_bgmap_tile(0, -8, 16, 0, 0x400, 0x1111), 0x0888);
  EXPECT_EQ(g_ws_bgmap.stats[0].hits[0], 1u);
  EXPECT_EQ(ws_bgmap_tile(0, 8, 16, 0, 0x400, 0x1111), 0x1111) << "inside the view: default";
  ws_bgmap_record_vram_write(0x300, 0x0999);  // below the map: ignored
  // The field holds the tile plus one, so 0x0043 serves 0x0042.
  s.fill_tile = 0x0042 + 1;
  EXPECT_EQ(ws_bgmap_tile(0, 264, 16, 0, 0x400, 0x1111), 0x0042) << "miss: fill tile";
  s = WsBgSlot{};
  g_ws_bgmap.stats[0] = WsBgStats{};
}

}  // namespace
