// The interpreter-floor frame runner over small hand-assembled programs in a
// 32 KiB LoROM image: where the guest starts, NMI and IRQ delivery, WAI
// idling, the frame's length and the interrupt frame in either mode.
#include "exec/frame_runner.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "exec/bridge.h"
#include "exec/callstack.h"
#include "exec/dispatch.h"
#include "core/dma/dma.h"
#include "core/ppu/ppu.h"
#include "tests/core/ppu/ppu_scenes.h"
#include "tests/core/test_machine.h"

namespace {

// Program image: NOPs, native NMI at $9000 and IRQ at $9100 (the emulation
// vectors point there too).
struct Program {
  std::vector<uint8_t> img;
  Program() {
    HeaderSpec h;
    h.rom_byte = 0x05;
    img = make_image(0x8000, h);
    for (size_t i = 0; i < 0x7FC0; i++) img[i] = 0xEA;
    put_word(0xFFEA, 0x9000);
    put_word(0xFFEE, 0x9100);
    put_word(0xFFFA, 0x9000);
    put_word(0xFFFE, 0x9100);
  }
  void put(uint16_t addr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) img[(addr++) & 0x7FFF] = b;
  }
  void put_word(uint16_t addr, uint16_t v) { put(addr, {(uint8_t)v, (uint8_t)(v >> 8)}); }
};

// NMI counts in $0010, IRQ in $0011 (and acknowledges TIMEUP at $4211).
void put_counting_handlers(Program &p) {
  p.put(0x9000, {0xE2, 0x20, 0x48, 0xEE, 0x10, 0x00, 0x68, 0x40});  // SEP #$20 PHA INC $0010 PLA RTI
  p.put(0x9100, {0xE2, 0x20, 0x48, 0xAD, 0x11, 0x42, 0xEE, 0x11, 0x00, 0x68, 0x40});
}

// SEI CLC XCE REP #$30 LDX #$1FFF TXS SEP #$30: native, 8-bit, 11 bytes at $8000.
const std::initializer_list<uint8_t> kToNative = {0x78, 0x18, 0xFB, 0xC2, 0x30, 0xA2, 0xFF, 0x1F, 0x9A, 0xE2, 0x30};

class FrameRunner : public ::testing::Test {
 protected:
  void load(const Program &p) {
    Snes *m = test_machine();
    interp_bridge_reset_nesting();
    g_interp.last_resume_pc = 0;
    g_interp.wai_flag = 0;
    dispatch_set_override(nullptr, 0, nullptr, 0);
    callstack_watchdog_arm();
    ASSERT_TRUE(test_load(m, p.img));
    interp_frame_reset();
  }
  uint8_t ram(uint16_t a) const { return g_test_wram[a]; }
};

TEST_F(FrameRunner, FirstFrameStartsAtResetVectorWithoutNmi) {
  Program p;
  put_counting_handlers(p);
  p.put(0x8000, kToNative);
  // LDA #$80 STA $4200 (NMI on); loop: INC $0020 BRA loop
  p.put(0x800B, {0xA9, 0x80, 0x8D, 0x00, 0x42, 0xEE, 0x20, 0x00, 0x80, 0xFB});
  load(p);
  interp_frame_run();
  EXPECT_NE(ram(0x20), 0) << "the program ran from the reset vector";
  EXPECT_EQ(ram(0x10), 0) << "no NMI on the first frame";
  EXPECT_GE(interp_frame_resume_pc(), 0x8010u) << "the bridge's resume PC was adopted";
  EXPECT_LE(interp_frame_resume_pc(), 0x8013u);
  EXPECT_EQ(g_snes->vpos, 225);
  interp_frame_run();
  EXPECT_EQ(ram(0x10), 1) << "the second frame starts with the NMI";
}

TEST_F(FrameRunner, WaitingGuestIdlesToLine225AndAFrameLastsOneFrame) {
  Program p;
  put_counting_handlers(p);
  p.put(0x8000, kToNative);
  // LDA #$80 STA $4200 CLI; loop: WAI INC $0021 BRA loop
  p.put(0x800B, {0xA9, 0x80, 0x8D, 0x00, 0x42, 0x58, 0xCB, 0xEE, 0x21, 0x00, 0x80, 0xFA});
  load(p);
  interp_frame_run();
  ASSERT_EQ(g_snes->vpos, 225);
  ASSERT_EQ(g_snes->hpos, 0);
  EXPECT_TRUE(interp_frame_waiting());
  EXPECT_EQ(ram(0x21), 0);
  uint64_t before = g_cpu.master_clock;
  interp_frame_run();
  EXPECT_EQ(g_cpu.master_clock - before, (uint64_t)kMasterPerFrame);
  EXPECT_EQ(g_snes->chip_clock, g_cpu.master_clock);
  EXPECT_EQ(ram(0x10), 1);
  EXPECT_EQ(ram(0x21), 1) << "the NMI woke the guest once, then it waits again";
  EXPECT_TRUE(interp_frame_waiting());
}

TEST_F(FrameRunner, IrqSourceWakesWaiWithOrWithoutEntry) {
  struct Case {
    const char *name;
    uint8_t flag_op;  // SEI or CLI before WAI
    int irq_entries;
  } cases[] = {{"I set: the slice runs on", 0x78, 0}, {"I clear: the handler is entered", 0x58, 1}};
  for (const Case &c : cases) {
    Program p;
    put_counting_handlers(p);
    p.put(0x8000, kToNative);
    // LDA #100 STA $4209 STZ $420A LDA #$20 STA $4200 (V-IRQ only); SEI/CLI;
    // WAI LDA $4211 INC $0022 STP
    p.put(0x800B, {0xA9, 100, 0x8D, 0x09, 0x42, 0x9C, 0x0A, 0x42, 0xA9, 0x20, 0x8D, 0x00, 0x42, c.flag_op, 0xCB,
                   0xAD, 0x11, 0x42, 0xEE, 0x22, 0x00, 0xDB});
    load(p);
    interp_frame_run();
    EXPECT_EQ(ram(0x22), 1) << c.name;
    EXPECT_EQ(ram(0x11), c.irq_entries) << c.name;
  }
}

TEST_F(FrameRunner, EmulationModeInterruptPushesThreeBytes) {
  Program p;
  // IRQ: TSX STX $0030 LDA $4211 RTI
  p.put(0x9100, {0xBA, 0x8E, 0x30, 0x00, 0xAD, 0x11, 0x42, 0x40});
  // Emulation mode: LDX #$FF TXS; V-IRQ at line 50; CLI; loop: TSX STX $0031 BRA loop
  p.put(0x8000, {0xA2, 0xFF, 0x9A, 0xA9, 50, 0x8D, 0x09, 0x42, 0x9C, 0x0A, 0x42, 0xA9, 0x20, 0x8D, 0x00, 0x42,
                 0x58, 0xBA, 0x8E, 0x31, 0x00, 0x80, 0xFA});
  load(p);
  interp_frame_run();
  EXPECT_EQ(ram(0x30), 0xFC) << "PC and P only: S went down by 3";
  EXPECT_EQ(ram(0x31), 0xFF) << "RTI restored S";
  EXPECT_TRUE(g_cpu.flag_e);
}

TEST_F(FrameRunner, NativeInterruptFrameHoldsBankPcAndFlags) {
  Program p;
  put_counting_handlers(p);
  p.put(0x8000, kToNative);
  // LDA #$80 STA $4200 CLI; loop: WAI BRA loop
  p.put(0x800B, {0xA9, 0x80, 0x8D, 0x00, 0x42, 0x58, 0xCB, 0x80, 0xFD});
  load(p);
  interp_frame_run();
  uint16_t s = g_cpu.S;
  uint32_t resume = interp_frame_resume_pc();
  interp_enter_interrupt(0x9000, g_cpu.master_clock + kMasterPerLine);
  EXPECT_EQ(g_cpu.S, s) << "RTI took the whole native frame back";
  EXPECT_EQ(ram(s), resume >> 16) << "bank byte";
  EXPECT_EQ((uint32_t)(ram((uint16_t)(s - 1)) << 8 | ram((uint16_t)(s - 2))), resume & 0xFFFF);
  EXPECT_EQ(ram((uint16_t)(s - 3)) & 0x34, 0x30) << "P: M and X set, I clear";
  EXPECT_EQ(ram(0x10), 1);
}

TEST_F(FrameRunner, InterruptEntryMasksIrqAndLeavesDecimalMode) {
  Program p;
  put_counting_handlers(p);
  p.put(0x8000, kToNative);
  p.put(0x800B, {0xA9, 0x80, 0x8D, 0x00, 0x42, 0x58, 0xCB, 0x80, 0xFD});
  // Handler: PHP SEP #$20 PLA STA $0040 RTI
  p.put(0x9200, {0x08, 0xE2, 0x20, 0x68, 0x8D, 0x40, 0x00, 0x40});
  load(p);
  interp_frame_run();
  g_cpu.flag_d = 1;  // the interrupted code was in decimal mode with IRQs open
  g_cpu.flag_i = 0;
  interp_enter_interrupt(0x9200, g_cpu.master_clock + kMasterPerLine);
  EXPECT_EQ(ram(0x40) & 0x0C, 0x04) << "inside the handler: I set, D clear";
  EXPECT_TRUE(g_cpu.flag_d) << "RTI gave the interrupted code its D back";
  EXPECT_FALSE(g_cpu.flag_i);
}

// The render hook over a scene set up directly in the machine: the backdrop
// plus the fixed colour (colour math on the backdrop), with HDMA tables in
// work RAM that change the fixed colour; every drawn line is checked against
// the colour the chip shows there. HDMA transfers in the horizontal blank
// before a line is drawn, so visible line 1 already shows the first transfer.
class RenderHook : public ::testing::Test {
 protected:
  Snes *m = nullptr;
  std::vector<uint32_t> fb = std::vector<uint32_t>(256 * 224);
  void SetUp() override {
    m = test_machine();
    interp_frame_reset();
    ppu_scene::reg(m->ppu, 0x00, 0x0F);
    ppu_scene::reg(m->ppu, 0x30, 0x00);  // colour math always, fixed colour operand
    ppu_scene::reg(m->ppu, 0x31, 0x20);  // add on the backdrop
    m->ppu->cgram[0] = 0;
  }
  void TearDown() override {
    ppu_journal_clear();
    for (int ch = 0; ch < 8; ch++) dma_write(m->dma, (uint16_t)(0x4300 + ch * 16), 0xFF);
    dma_start(m->dma, 0, true);
  }
  // A direct HDMA table at $7E:addr for channel ch, one register in mode 0.
  void hdma_channel(int ch, uint8_t b_adr, uint16_t addr, std::initializer_list<uint8_t> table) {
    uint16_t a = addr;
    for (uint8_t b : table) g_test_wram[a++] = b;
    uint16_t base = (uint16_t)(0x4300 + ch * 16);
    dma_write(m->dma, base + 0, 0x00);
    dma_write(m->dma, base + 1, b_adr);
    dma_write(m->dma, base + 2, (uint8_t)addr);
    dma_write(m->dma, base + 3, (uint8_t)(addr >> 8));
    dma_write(m->dma, base + 4, 0x7E);
  }
  // The frame boundary: HDMAEN as the guest left it, the journal's snapshot.
  void begin(uint32_t flags, uint8_t hdmaen) {
    dma_start(m->dma, hdmaen, true);
    ppu_begin_drawing(m->ppu, fb.data(), 256 * 4, flags);
    ppu_journal_begin(m->ppu);
  }
  uint32_t at(int x, int line) const { return fb[(size_t)(line - 1) * 256 + x]; }
};

TEST_F(RenderHook, HdmaChangesTheFixedColourFromTheLineAfterItsTransfer) {
  // Channel 1: red 1 to 10, eight lines each, then the table ends (red 10
  // stays). Channel 2: green 0 for 20 lines, a repeat entry giving green 1-12
  // on the next twelve lines, then green 31 for the rest of the frame.
  hdma_channel(1, 0x32, 0x1000,
               {8, 0x21, 8, 0x22, 8, 0x23, 8, 0x24, 8, 0x25, 8, 0x26, 8, 0x27, 8, 0x28, 8, 0x29, 8, 0x2A, 0});
  hdma_channel(2, 0x32, 0x1100,
               {20, 0x40, 0x80 | 12, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 1, 0x5F, 0});
  struct Case {
    const char *renderer;
    uint32_t flags;
  } cases[] = {{"per-pixel", 0}, {"layered", kPpuRenderLayered}};
  for (const Case &c : cases) {
    begin(c.flags, 0x06);
    interp_frame_render();
    int wrong = 0;
    for (int line = 1; line <= 224 && wrong < 5; line++) {
      int red = line <= 80 ? (line - 1) / 8 + 1 : 10;
      int green = line <= 20 ? 0 : line <= 32 ? line - 20 : 31;
      uint32_t want = ppu_scene::out_pixel(red, green, 0);
      for (int x : {0, 128, 255}) {
        if (at(x, line) == want) continue;
        ADD_FAILURE() << c.renderer << ": line " << line << " column " << x << " shows " << std::hex << at(x, line)
                      << ", want " << want << " (red " << std::dec << red << ", green " << green << ")";
        wrong++;
        break;
      }
    }
  }
}

TEST_F(RenderHook, HdmaEnabledMidFrameLoadsOnItsLineAndTransfersOnTheNext) {
  // HDMAEN journalled on machine line 50: the channel loads its table in that
  // line's horizontal blank and transfers in line 51's, so line 52 is the
  // first to show it.
  hdma_channel(3, 0x32, 0x1200, {0x7F, 0x9F, 0});
  begin(0, 0x00);
  ppu_journal_record(0x420C, 50, 0x08);
  interp_frame_render();
  EXPECT_EQ(at(10, 51), ppu_scene::out_pixel(0, 0, 0));
  EXPECT_EQ(at(10, 52), ppu_scene::out_pixel(0, 0, 31));
}

TEST_F(RenderHook, HdmaCgramWritesStayBesideReplayedGuestWrites) {
  // Channel 4 in mode 3 ($2121 twice, $2122 twice) sets the backdrop from
  // line 1, then again from line 101; the guest rewrote entry 7 on line 100.
  hdma_channel(4, 0x21, 0x1300, {100, 0x00, 0x00, 0x1F, 0x00, 1, 0x00, 0x00, 0x00, 0x7C, 0});
  dma_write(m->dma, 0x4340, 0x03);
  begin(0, 0x10);
  m->vpos = 100;
  ppu_scene::reg(m->ppu, 0x21, 0x07);
  ppu_scene::reg(m->ppu, 0x22, 0xE0);
  ppu_scene::reg(m->ppu, 0x22, 0x03);
  interp_frame_render();
  EXPECT_EQ(at(0, 1), ppu_scene::out_pixel(31, 0, 0));
  EXPECT_EQ(at(0, 100), ppu_scene::out_pixel(31, 0, 0));
  EXPECT_EQ(at(0, 101), ppu_scene::out_pixel(0, 0, 31));
  EXPECT_EQ(m->ppu->cgram[0], 0x7C00) << "HDMA's last backdrop stays";
  EXPECT_EQ(m->ppu->cgram[7], 0x03E0) << "the guest's write stays";
  EXPECT_EQ(m->ppu->cgram_addr, 8) << "the port as the guest left it";
}

}  // namespace
