// The chips as the cartridge sees them: routing on the machine bus and on the
// compiled-code path, the start-up refusal of chips not built, and the
// cartridge's clock anchoring.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "coproc/coproc.h"
#include "coproc/dsp1.h"
#include "core/cart/coproc_hooks.h"
#include "tests/coproc/dsp1_test_util.h"
#include "tests/core/test_machine.h"

namespace {

struct CoprocMachine {
  Snes *snes;
  CoprocMachine() {
    coproc_install_hooks();
    snes = test_machine();
    cart_set_clock_ref(snes->cart, &g_cpu.block_clock);
  }
  ~CoprocMachine() {
    cart_load(snes->cart, kCartUnknown, nullptr, 0, 0);
    cart_set_clock_ref(snes->cart, &snes->chip_clock);
    cart_set_coproc_hooks(nullptr);
  }
  void advance(uint64_t master) { g_cpu.master_clock = g_cpu.block_clock += master; }
};

// A DSP-1 board's image: LoROM map $20 with chipset $03, HiROM map $31 with $05.
std::vector<uint8_t> dsp1_image(bool hirom) {
  HeaderSpec h;
  h.chipset = hirom ? 0x05 : 0x03;
  h.ram_byte = 1;
  if (hirom) {
    h.place = 0xFFC0;
    h.map = 0x31;
    h.title = "SUPER MARIO KART";
  }
  return make_image(hirom ? 0x20000 : 0x8000, h);
}

bool load(Snes *snes, const std::vector<uint8_t> &img) {
  testing::internal::CaptureStdout();
  bool ok = snes_load(snes, img.data(), img.size());
  testing::internal::GetCapturedStdout();
  return ok;
}

// One multiply through the chip, bytes written on the machine bus and the
// answer read on the compiled-code path, or the other way round.
int16_t multiply(CoprocMachine &m, bool machine_writes, int16_t a, int16_t b) {
  auto write = [&](uint8_t v) {
    m.advance(12);
    if (machine_writes) snes_write(m.snes, 0x006000, v);
    else snes_bus_write8(&g_cpu, 0x00, 0x6000, v);
  };
  auto wait = [&] {
    for (int i = 0; i < 1000; i++) {
      m.advance(12);
      uint8_t sr = machine_writes ? snes_bus_read8(&g_cpu, 0x00, 0x7000) : snes_read(m.snes, 0x007000);
      if (sr & 0x80) return true;
    }
    return false;
  };
  EXPECT_TRUE(wait());
  write(0x00);
  for (int16_t w : {a, b}) {
    EXPECT_TRUE(wait());
    write((uint8_t)w);
    write((uint8_t)((uint16_t)w >> 8));
  }
  EXPECT_TRUE(wait());
  if (machine_writes) return (int16_t)snes_bus_read16(&g_cpu, 0x00, 0x6000);
  uint8_t lo = snes_read(m.snes, 0x006000);
  uint8_t hi = snes_read(m.snes, 0x006000);
  return (int16_t)(lo | hi << 8);
}

TEST(CoprocCart, Dsp1AnswersOnBothBuses) {
  struct Case {
    const char *name;
    bool hirom;
    uint8_t board;
  } cases[] = {{"LoROM board", false, kCartDsp1}, {"HiROM board", true, kCartDsp1HiRom}};
  for (const Case &k : cases) {
    Dsp1TempDir dir;  // no firmware: the command engine answers
    CoprocMachine m;
    ASSERT_TRUE(load(m.snes, dsp1_image(k.hirom))) << k.name;
    ASSERT_EQ(m.snes->cart->type, k.board) << k.name;
    ASSERT_NE(m.snes->cart->dsp1, nullptr) << k.name;
    snes_reset(m.snes, true);
    EXPECT_EQ(snes_read(m.snes, 0x007000), 0x84) << k.name << ": idle, 8-bit mode, ready";
    EXPECT_EQ(snes_bus_read8(&g_cpu, 0x80, 0x7FFF), 0x84) << k.name << ": mirrored in $80-$9F";
    EXPECT_EQ(multiply(m, true, 0x4000, 0x3000), 0x1800) << k.name;
    EXPECT_EQ(multiply(m, false, -0x2000, 0x4000), -0x1000) << k.name;
    // Outside the window nothing reaches the chip.
    snes_write(m.snes, 0x206000, 0x55);
    snes_write(m.snes, 0x7E0000, 0x55);
    EXPECT_EQ(m.snes->cart->dsp1->hle.phase, 0) << k.name;
  }
}

TEST(CoprocCart, PlainBoardNeverTouchesTheChip) {
  CoprocMachine m;
  ASSERT_TRUE(load(m.snes, make_image(0x8000, HeaderSpec{})));
  EXPECT_EQ(m.snes->cart->dsp1, nullptr);
  snes_write(m.snes, 0x006000, 0x12);
  EXPECT_EQ(snes_bus_read8(&g_cpu, 0x00, 0x7000), g_cpu.open_bus);
}

TEST(CoprocCart, EveryCoprocessorBoardLoadsWithItsChip) {
  struct Case {
    const char *name;
    HeaderSpec h;
    bool (*has_chip)(const Cart *);
  } cases[] = {
      {"SuperFX", [] { HeaderSpec h; h.chipset = 0x13; return h; }(), [](const Cart *c) { return c->superfx != nullptr; }},
      {"Cx4", [] { HeaderSpec h; h.chipset = 0xF3; h.sub_type = 0x10; h.maker = 0x33; return h; }(),
       [](const Cart *c) { return c->cx4 != nullptr; }},
      {"SA-1", [] { HeaderSpec h; h.chipset = 0x34; h.ram_byte = 2; return h; }(), [](const Cart *c) { return c->sa1 != nullptr; }},
      {"S-DD1", [] { HeaderSpec h; h.title = "STAR OCEAN"; return h; }(), [](const Cart *c) { return c->sdd1 != nullptr; }},
  };
  for (const Case &k : cases) {
    CoprocMachine m;
    std::vector<uint8_t> img = make_image(0x8000, k.h);
    testing::internal::CaptureStderr();
    bool ok = load(m.snes, img);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << k.name << ": " << err;
    EXPECT_EQ(err.find("which is not built"), std::string::npos) << k.name << ": " << err;
    EXPECT_TRUE(k.has_chip(m.snes->cart)) << k.name;
  }
}

TEST(CoprocCart, ResetAndLoadAnchorTheChipClock) {
  Dsp1TempDir dir;
  // A firmware that spins: JP always to 0, everywhere.
  std::vector<uint8_t> fw(kDsp1FirmwareSize, 0);
  for (int i = 0; i < 2048; i++) {
    uint32_t w = dsp1asm::jp(0x100, 0);
    fw[3 * i] = (uint8_t)w, fw[3 * i + 1] = (uint8_t)(w >> 8), fw[3 * i + 2] = (uint8_t)(w >> 16);
  }
  FILE *f = std::fopen(dir.file("dsp1.rom").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(fw.data(), 1, fw.size(), f);
  std::fclose(f);
  CoprocMachine m;
  ASSERT_TRUE(load(m.snes, dsp1_image(false)));
  Dsp1 *d = m.snes->cart->dsp1;
  ASSERT_EQ(d->hle_mode, 0u);
  m.advance(100000000000ull);
  cart_reset(m.snes->cart);
  EXPECT_EQ(d->cycles, 0u) << "the reset took the live clock as the chip's start";
  m.advance(2684659);
  cart_sync(m.snes->cart, g_cpu.master_clock);
  EXPECT_EQ(d->cycles, 950000u);

  // A block saved here and loaded after the clock moved back a long way.
  std::vector<uint8_t> block = dsp1_save_block(d);
  g_cpu.master_clock = g_cpu.block_clock = 5000;
  dsp1_load_block(d, block);
  cart_anchor_clocks(m.snes->cart, g_cpu.master_clock);
  m.advance(2684659);
  cart_sync(m.snes->cart, g_cpu.master_clock);
  EXPECT_EQ(d->cycles, 1900000u) << "runs from the load's time on, not from the saved one";
}

}  // namespace
