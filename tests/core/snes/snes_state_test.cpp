/*
 * Checks the saved-state image of the whole machine: its size at each layout version, its byte
 * offsets, and how a load treats older or altered bodies. One snes_serialize walk does both
 * counting and loading, with the stream deciding which. The helpers set the layout version around
 * the walk and put it back to 0, which selects the current layout, 10. The load tests cut or edit
 * a body from state_body, often change the machine's fields, then load and look at what came from
 * the image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "tests/core/snes/state_fixture.h"
#include "core/input/input.h"

namespace {

// Start of the 96-byte timing block, 174357 bytes in; the 222 is the DMA block before it. Work RAM
// (131072), its port address (4), the joypad latch (7), the input ports (58) and RDNMI (1) follow.
constexpr size_t kTimingAt = 24 + 99255 + 222 + 66664 + 8192;

// Walks the machine with a stream that just counts, so the size comes from the same code as the
// load.
size_t count_at(Snes *m, int version) {
  MemStateStream c;
  mem_state_stream_init_count(&c);
  snes_set_state_version(version);
  snes_serialize(m, &c.base);
  snes_set_state_version(0);
  return c.pos;
}

bool load_body(Snes *m, const std::vector<uint8_t> &body, int version, bool with_peek = true) {
  MemStateStream l;
  mem_state_stream_init_load(&l, body.data(), body.size());
  if (!with_peek) l.base.peek = nullptr;
  snes_set_state_version(version);
  snes_serialize(m, &l.base);
  snes_set_state_version(0);
  // A body with bytes left over fails as well, so a layout that reads less than its image holds is
  // caught.
  return !l.base.error && l.pos == body.size();
}

uint16_t rd16(const std::vector<uint8_t> &b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }

}  // namespace

TEST(SnesState, BodySizeByVersion) {
  Snes *m = core_state_machine();
  struct Case {
    int version;
    size_t size;
  } cases[] = {
      {10, 305595},                          // 24+99255+222+66664+8192+96+131072+4+7+58+1
      {9, 305594}, {8, 305594},              // no RDNMI
      {7, 305536},                           // no input ports
      {6, 305529},                           // no joypad latch
      {5, 305433},                           // no timing block
  };
  for (const Case &c : cases) EXPECT_EQ(count_at(m, c.version), c.size) << "version " << c.version;
  EXPECT_EQ(snes_get_state_version(), 10);
}

TEST(SnesState, RoundTripIsByteIdentical) {
  Snes *m = core_state_machine(8192, kCartLoRom, 1);
  std::vector<uint8_t> first = state_body(m);
  // Refills the machine m points to, so the load has to bring back the fields compared below.
  core_state_machine(8192, kCartLoRom, 9);  // every saved field changed
  ASSERT_NE(state_body(m), first);
  ASSERT_TRUE(load_body(m, first, 10));
  EXPECT_EQ(state_body(m), first);
  EXPECT_EQ(m->hpos, 101);
  EXPECT_EQ(m->wram_port, 0x1ABCDu);
  EXPECT_EQ(m->dma->channels[3].mode, 5);
}

TEST(SnesState, TimingBlockFieldOffsets) {
  Snes *m = core_state_machine();
  m->irq_missed_pos = 0x11223344;
  m->auto_joy_busy = 0x0A0B;
  m->ppu_latch = 0x5C;
  std::vector<uint8_t> b = state_body(m);
  const size_t t = kTimingAt;
  EXPECT_EQ(rd16(b, t + 0), m->hpos);
  EXPECT_EQ(rd16(b, t + 2), 200);
  double pending;
  // Copied out because the offset, 174365, is odd and the double there is not aligned.
  std::memcpy(&pending, &b[t + 8], 8);
  EXPECT_EQ(pending, 12.5);
  EXPECT_EQ(rd16(b, t + 20), 0x44);
  EXPECT_EQ(rd16(b, t + 22), 0x1FF);
  EXPECT_EQ(b[t + 44], 0x44);
  EXPECT_EQ(b[t + 47], 0x11);
  EXPECT_EQ(b[t + 80], 1);
  EXPECT_EQ(rd16(b, t + 84), 0x0A0B);
  EXPECT_EQ(b[t + 86], 0x5C);
  EXPECT_EQ(rd16(b, t + 88), 0x1234);
  EXPECT_EQ(rd16(b, t + 92), 0x5678);
  for (size_t z : {4, 5, 6, 7, 19, 26, 27, 39, 83, 94, 95}) EXPECT_EQ(b[t + z], 0) << "padding at " << z;
}

// A layout-7 image in the older form: 216-byte DMA block, 40-byte timing block.
TEST(SnesState, OlderDmaAndTimingForms) {
  Snes *m = core_state_machine();
  std::vector<uint8_t> cur = state_body(m);
  const size_t dma_at = 24 + 99255;
  std::vector<uint8_t> old(cur.begin(), cur.begin() + dma_at);
  std::vector<uint8_t> dma(216, 0);
  // The first 208 bytes are the same in both forms. This image is (222 - 216) + (96 - 40) = 62
  // bytes shorter than a current layout-7 body, so the version number alone does not tell them
  // apart.
  std::memcpy(dma.data(), &cur[dma_at], 208);
  dma[208] = 12;  // timer
  dma[212] = 7;   // busy, any non-zero
  old.insert(old.end(), dma.begin(), dma.end());
  old.insert(old.end(), cur.begin() + dma_at + 222, cur.begin() + kTimingAt);
  std::vector<uint8_t> t(40, 0);
  t[0] = 0x21;  // hpos
  t[2] = 0x05;  // vpos
  t[16] = 1;    // hirq
  t[24] = 1;    // in_nmi
  t[26] = 9;    // in_vblank
  t[27] = 3;    // auto_joy
  t[28] = 0x10;
  t[32] = 0x77;  // mul_result
  t[36] = 0x66;  // div_result
  old.insert(old.end(), t.begin(), t.end());
  old.insert(old.end(), cur.begin() + kTimingAt + 96, cur.begin() + kTimingAt + 96 + 131072 + 4 + 7);

  core_state_machine(8192, kCartLoRom, 5);
  // Set to non-zero so that the zeros checked after the load are shown to come from it; the older
  // forms have no such fields.
  m->dma->hdma_init_pending = 0xFF;
  m->ppu_latch = 1;
  m->mul_a = 2;
  ASSERT_TRUE(load_body(m, old, 7));
  EXPECT_EQ(m->dma->dma_timer, 12u);
  EXPECT_EQ(m->dma->dma_busy, 1);
  EXPECT_EQ(m->dma->hdma_init_pending, 0);
  EXPECT_EQ(m->dma->channels[3].mode, 5);
  EXPECT_EQ(m->hpos, 0x21);
  EXPECT_EQ(m->vpos, 5);
  EXPECT_EQ(m->hirq_enabled, 1);
  EXPECT_EQ(m->in_nmi, 1);
  EXPECT_EQ(m->in_vblank, 1);
  EXPECT_EQ(m->auto_joy_enabled, 1);
  EXPECT_EQ(m->auto_joy_busy, 0x10);
  EXPECT_EQ(m->mul_result, 0x77);
  EXPECT_EQ(m->div_result, 0x66);
  EXPECT_EQ(m->ppu_latch, 0);
  EXPECT_EQ(m->mul_a, 0);
  EXPECT_EQ(m->htime, 0);
  EXPECT_EQ(m->joy_shift1, 0xBEEF);
  EXPECT_EQ(m->rdnmi, 0);
  EXPECT_EQ(m->wram[5], (uint8_t)(5 * 7 + 1));
}

TEST(SnesState, OlderVersionsZeroWhatTheyLack) {
  Snes *m = core_state_machine();
  std::vector<uint8_t> v6(state_body(m));
  // Drops the last 7 + 58 + 1 = 66 bytes: joypad latch, input ports and RDNMI.
  v6.resize(count_at(m, 6));  // the layout-6 body is the layout-10 prefix
  core_state_machine(8192, kCartLoRom, 3);
  m->cpu_regs->e = 1;
  ASSERT_TRUE(load_body(m, v6, 6));
  EXPECT_EQ(m->joy_shift1, 0);
  EXPECT_EQ(m->joy_latch, 0);
  EXPECT_EQ(m->rdnmi, 0);
  EXPECT_EQ(m->hpos, 101);  // the 96-byte timing block
  EXPECT_EQ(m->cpu_regs->e, 0);

  std::vector<uint8_t> v5(state_body(m));
  // Layout 5 also lacks a block in the middle, so the 96 bytes are cut out before the end is
  // trimmed.
  v5.erase(v5.begin() + kTimingAt, v5.begin() + kTimingAt + 96);
  v5.resize(count_at(m, 5));
  m->hpos = 999;
  m->vtime = 77;
  ASSERT_TRUE(load_body(m, v5, 5));
  EXPECT_EQ(m->hpos, 999);  // no timing block: kept
  EXPECT_EQ(m->vtime, 77);
}

// Without a dry walk (a stream that cannot peek) the loaded values are masked.
TEST(SnesState, LoadMasksIndexFields) {
  Snes *m = core_state_machine();
  std::vector<uint8_t> b = state_body(m);
  const size_t port_at = kTimingAt + 96 + 131072;
  b[kTimingAt + 0] = 0xFF, b[kTimingAt + 1] = 0xFF;  // hpos 65535
  b[kTimingAt + 2] = 0x10, b[kTimingAt + 3] = 0x01;  // vpos 272
  const double nan = std::nan("");
  std::memcpy(&b[kTimingAt + 8], &nan, 8);
  // All ones is cut to 17 bits, the 128 KB of work RAM.
  std::memset(&b[port_at], 0xFF, 4);
  ASSERT_TRUE(load_body(m, b, 10, false));
  EXPECT_LT(m->hpos, kMasterPerLine);
  EXPECT_LT(m->vpos, kLinesPerFrame);
  EXPECT_EQ(m->apu_pending, 0);
  EXPECT_EQ(m->wram_port, 0x1FFFFu);
  // The same image through a stream that can look ahead is refused.
  EXPECT_FALSE(load_body(m, b, 10, true));
}

// A crafted body whose flag bytes are neither 0 nor 1 loads as a saved one:
// the stored register record's flags and the timing block's flags count as set.
TEST(SnesState, LoadedFlagsAreSingleBits) {
  // 0x02 has bit 0 clear, so a load that masked with 1 would give 0; the flags must come from a
  // test for non-zero.
  for (uint8_t stored : {0x02, 0xFF}) {
    Snes *m = core_state_machine();
    std::vector<uint8_t> b = state_body(m);
    for (size_t i = 14; i < 23; i++) b[i] = stored;  // c z v n i d x m e of the register record
    for (size_t at : {16, 17, 18, 24, 25, 38, 80, 81, 82, 86}) b[kTimingAt + at] = stored;
    ASSERT_TRUE(load_body(m, b, 10));
    const CpuRegs &r = *m->cpu_regs;
    for (uint8_t flag : {r.c, r.z, r.v, r.n, r.i, r.d_flag, r.x_flag, r.m}) EXPECT_EQ(flag, 1) << (int)stored;
    EXPECT_EQ(r.e, 0) << "a loaded body leaves emulation mode, as before";
    for (uint8_t flag : {m->hirq_enabled, m->virq_enabled, m->nmi_enabled, m->in_nmi, m->irq_line, m->irq_this_frame,
                         m->in_vblank, m->hdma_off, m->auto_joy_enabled, m->ppu_latch})
      EXPECT_EQ(flag, 1) << (int)stored;
  }
}
