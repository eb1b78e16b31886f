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

// A DSP-1 board's image: LoROM map $20 with chipset $03 (the large board has
// more than 1 MiB of ROM), HiROM map $31 with $05.
enum class Dsp1Board { kLoRom, kLoRomLarge, kHiRom };
std::vector<uint8_t> dsp1_image(Dsp1Board board) {
  HeaderSpec h;
  h.chipset = board == Dsp1Board::kHiRom ? 0x05 : 0x03;
  h.ram_byte = 1;
  if (board == Dsp1Board::kHiRom) {
    h.place = 0xFFC0;
    h.map = 0x31;
    h.title = "SUPER MARIO KART";
  }
  size_t size = board == Dsp1Board::kHiRom ? 0x20000 : board == Dsp1Board::kLoRomLarge ? 0x200000 : 0x8000;
  return make_image(size, h);
}

bool load(Snes *snes, const std::vector<uint8_t> &img) {
  testing::internal::CaptureStdout();
  bool ok = snes_load(snes, img.data(), img.size());
  testing::internal::GetCapturedStdout();
  return ok;
}

// One multiply through the chip at `dr`/`sr`, bytes written on the machine bus
// and the answer read on the compiled-code path, or the other way round.
int16_t multiply(CoprocMachine &m, uint32_t dr, uint32_t sr, bool machine_writes, int16_t a, int16_t b) {
  const uint8_t dr_bank = (uint8_t)(dr >> 16), sr_bank = (uint8_t)(sr >> 16);
  auto write = [&](uint8_t v) {
    m.advance(12);
    if (machine_writes) snes_write(m.snes, dr, v);
    else snes_bus_write8(&g_cpu, dr_bank, (uint16_t)dr, v);
  };
  auto wait = [&] {
    for (int i = 0; i < 1000; i++) {
      m.advance(12);
      uint8_t status = machine_writes ? snes_bus_read8(&g_cpu, sr_bank, (uint16_t)sr) : snes_read(m.snes, sr);
      if (status & 0x80) return true;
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
  if (machine_writes) return (int16_t)snes_bus_read16(&g_cpu, dr_bank, (uint16_t)dr);
  uint8_t lo = snes_read(m.snes, dr);
  uint8_t hi = snes_read(m.snes, dr);
  return (int16_t)(lo | hi << 8);
}

// Each board's chip where the board puts it: the data register, the status
// register, the far end of the window (status, mirrored), and addresses that
// must not reach the chip (the other boards' windows, SRAM, work RAM).
TEST(CoprocCart, Dsp1AnswersOnBothBusesWhereEachBoardPutsIt) {
  struct Case {
    const char *name;
    Dsp1Board board;
    uint8_t type;
    uint32_t dr, sr, window_end;
    std::vector<uint32_t> outside;
  } cases[] = {
      {"LoROM board", Dsp1Board::kLoRom, kCartDsp1, 0x308000, 0x30C000, 0xBFFFFF,
       {0x006000, 0x007000, 0x2FFFFF, 0x408000, 0x600000, 0x604000, 0x206000, 0x700000, 0x7E0000}},
      {"large LoROM board", Dsp1Board::kLoRomLarge, kCartDsp1, 0x600000, 0x604000, 0x6F7FFF,
       {0x006000, 0x308000, 0x30C000, 0x608000, 0x5F0000, 0x700000, 0xE00000, 0x206000}},
      {"HiROM board", Dsp1Board::kHiRom, kCartDsp1HiRom, 0x006000, 0x007000, 0x9F7FFF,
       {0x308000, 0x30C000, 0x600000, 0x206000, 0x008000, 0x7E0000}},
  };
  for (const Case &k : cases) {
    Dsp1TempDir dir;  // no firmware: the command engine answers
    CoprocMachine m;
    ASSERT_TRUE(load(m.snes, dsp1_image(k.board))) << k.name;
    ASSERT_EQ(m.snes->cart->type, k.type) << k.name;
    ASSERT_NE(m.snes->cart->dsp1, nullptr) << k.name;
    snes_reset(m.snes, true);
    Cart *c = m.snes->cart;
    EXPECT_EQ(cart_dsp1_register(c, (uint8_t)(k.dr >> 16), (uint16_t)k.dr), 0) << k.name;
    EXPECT_EQ(cart_dsp1_register(c, (uint8_t)(k.sr >> 16), (uint16_t)k.sr), 1) << k.name;
    EXPECT_EQ(cart_rom_ptr(c, (uint8_t)(k.dr >> 16), (uint16_t)k.dr), nullptr) << k.name << ": no ROM under the chip";
    EXPECT_EQ(snes_read(m.snes, k.sr), 0x84) << k.name << ": idle, 8-bit mode, ready";
    EXPECT_EQ(snes_bus_read8(&g_cpu, (uint8_t)(k.window_end >> 16), (uint16_t)k.window_end), 0x84)
        << k.name << ": the window's last byte is the status register";
    EXPECT_EQ(multiply(m, k.dr, k.sr, true, 0x4000, 0x3000), 0x1800) << k.name;
    EXPECT_EQ(multiply(m, k.dr, k.sr, false, -0x2000, 0x4000), -0x1000) << k.name;
    for (uint32_t a : k.outside) {
      EXPECT_EQ(cart_dsp1_register(c, (uint8_t)(a >> 16), (uint16_t)a), -1) << k.name << std::hex << " $" << a;
      snes_write(m.snes, a, 0x00);  // a command byte, were it the chip
      snes_bus_write8(&g_cpu, (uint8_t)(a >> 16), (uint16_t)a, 0x00);
      EXPECT_EQ(c->dsp1->hle.phase, 0) << k.name << std::hex << ": $" << a << " reached the chip";
    }
  }
}

// The LoROM DSP-1 headers, SlowROM ($20) and FastROM ($30) maps, without RAM
// ($03), with RAM ($04) and with battery RAM ($05), at three ROM sizes: the
// LoROM board, the chip's status register where the board puts it (the
// larger board above 1 MiB), and the header's RAM at $70-$7D:$0000-$7FFF.
TEST(CoprocCart, LoRomDsp1HeadersLoadWithTheChipAndTheirRam) {
  for (uint8_t map : {0x20, 0x30}) {
    for (uint8_t chipset : {0x03, 0x04, 0x05}) {
      for (size_t size : {(size_t)0x80000, (size_t)0x100000, (size_t)0x200000}) {
        std::string name = "map " + std::to_string(map) + " chipset " + std::to_string(chipset) + " size " +
                           std::to_string(size >> 10) + " KiB";
        Dsp1TempDir dir;  // no firmware: the command engine answers
        CoprocMachine m;
        HeaderSpec h;
        h.map = map;
        h.chipset = chipset;
        h.ram_byte = chipset == 0x03 ? 0 : 3;  // 8 KiB with RAM
        ASSERT_TRUE(load(m.snes, make_image(size, h))) << name;
        Cart *c = m.snes->cart;
        ASSERT_EQ(c->type, kCartDsp1) << name;
        ASSERT_NE(c->dsp1, nullptr) << name;
        snes_reset(m.snes, true);
        const uint32_t sr = size > 0x100000 ? 0x604000 : 0x30C000;
        const uint32_t other = size > 0x100000 ? 0x30C000 : 0x604000;
        EXPECT_EQ(cart_dsp1_register(c, (uint8_t)(sr >> 16), (uint16_t)sr), 1) << name;
        EXPECT_EQ(snes_read(m.snes, sr), 0x84) << name << ": idle, 8-bit mode, ready";
        EXPECT_EQ(snes_bus_read8(&g_cpu, (uint8_t)(sr >> 16), (uint16_t)sr), 0x84) << name << ": compiled-code path";
        EXPECT_EQ(cart_dsp1_register(c, (uint8_t)(other >> 16), (uint16_t)other), -1) << name;
        if (chipset == 0x03) {
          EXPECT_EQ(c->sram_size, 0) << name;
          continue;
        }
        ASSERT_EQ(c->sram_size, 8192) << name;
        snes_write(m.snes, 0x700000, 0x5A);
        snes_bus_write8(&g_cpu, 0x7D, 0x7FFF, 0xA5);
        EXPECT_EQ(c->sram[0], 0x5A) << name;
        EXPECT_EQ(c->sram[0x1FFF], 0xA5) << name << ": $7D:7FFF, the 8 KiB mirrored";
        EXPECT_EQ(snes_bus_read8(&g_cpu, 0x70, 0x0000), 0x5A) << name;
        EXPECT_EQ(snes_read(m.snes, 0x7D7FFF), 0xA5) << name;
        EXPECT_EQ(cart_rom_ptr(c, 0x70, 0x0000), nullptr) << name << ": no ROM under the battery RAM";
      }
    }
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
  ASSERT_TRUE(load(m.snes, dsp1_image(Dsp1Board::kLoRom)));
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
