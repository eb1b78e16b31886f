#include <gtest/gtest.h>

#include "core/snes/io_dispatch.h"
#include "core/dma/dma.h"
#include "core/ppu/ppu.h"
#include "tests/core/test_machine.h"

namespace {

std::vector<std::pair<uint16_t, uint8_t>> g_writes;
int record_write(uint16_t reg, uint8_t v) {
  g_writes.push_back({reg, v});
  return 0;
}
int port_number(uint16_t reg, uint8_t *v) {
  *v = (uint8_t)(0xA0 | (reg & 3));
  return 1;
}

TEST(IoDispatch, ApuPortPairsKeepTheirOrder) {
  test_machine();
  g_writes.clear();
  snes_add_apu_port_write_hook(record_write);
  snes_add_apu_port_read_hook(port_number);
  snes_io_write16(0x2140, 0x1234);
  snes_io_write16(0x4300, 0x5678);  // DMA registers: low byte first
  std::vector<std::pair<uint16_t, uint8_t>> want = {{0x2141, 0x12}, {0x2140, 0x34}};
  EXPECT_EQ(g_writes, want);
  EXPECT_EQ(snes_io_read(0x4300, 0), 0x78);
  EXPECT_EQ(snes_io_read(0x4301, 0), 0x56);

  struct Case {
    uint16_t reg;
    uint16_t expect;
  } cases[] = {{0x2140, 0xA1A0}, {0x2142, 0xA3A2}, {0x2143, 0xA0A3}, {0x217D, 0xA2A1}};
  for (const Case &k : cases) {
    EXPECT_EQ(snes_io_read16(k.reg), k.expect) << std::hex << k.reg;
    EXPECT_EQ(g_cpu.open_bus, k.expect >> 8) << std::hex << k.reg;
  }
  // Through the memory layer the pair is one access as well.
  EXPECT_EQ(snes_bus_read16(&g_cpu, 0x80, 0x2142), 0xA3A2);
  snes_clear_apu_port_hooks();
}

TEST(IoDispatch, FastRomThroughMemsel) {
  test_machine();
  snes_bus_write8(&g_cpu, 0x00, 0x420D, 0x01);
  EXPECT_EQ(snes_access_cycles(0x808000), 6u);
  EXPECT_EQ(snes_access_cycles(0x008000), 8u);
  snes_io_write(0x420D, 0xFE);
  EXPECT_EQ(snes_access_cycles(0x808000), 8u);
}

TEST(IoDispatch, VramWordFastPath) {
  Snes *m = test_machine();
  install_bbus_recorder();
  uint16_t *vmadd = ppu_vram_address(m->ppu);
  *vmadd = 0x8001;  // the top bit is outside VRAM
  uint16_t step = ppu_vram_step(m->ppu);
  snes_bus_write16(&g_cpu, 0x00, 0x2118, 0xBEEF);
  EXPECT_EQ(ppu_vram_words(m->ppu)[0x0001], 0xBEEF);
  EXPECT_EQ(*vmadd, (uint16_t)(0x8001 + step));
  EXPECT_TRUE(g_bbus_writes.empty()) << "the fast path bypasses the register port: " << describe(g_bbus_writes);
  // Any other 16-bit register write is two byte writes, low first.
  snes_io_write16(0x2116, 0x1234);
  std::vector<BbusEvent> want = {{0, 0x16, 0x34}, {0, 0x17, 0x12}};
  EXPECT_EQ(g_bbus_writes, want) << describe(g_bbus_writes);
}

TEST(IoDispatch, OpenBusAndUnmapped) {
  Snes *m = test_machine();
  install_bbus_recorder();
  struct Case {
    uint16_t reg;
    uint8_t expect;  // with open bus $5C
  } cases[] = {
      {0x2000, 0x5C},  // MSU-1 inactive
      {0x2007, 0x5C},
      {0x2181, 0x5C},
      {0x2200, 0x5C},  // SA-1 window on a board without one
      {0x3000, 0x5C},  // SuperFX window likewise
      {0x4800, 0x5C},  // S-DD1 window likewise
      {0x4100, 0x5C},
      {0x43FF, 0x5C},
      {0x4380, 0x5C},
      {0x2134, 0x74},  // PPU register
  };
  for (const Case &k : cases) EXPECT_EQ(snes_io_read(k.reg, 0x5C), k.expect) << std::hex << k.reg;
  snes_io_write(0x2000, 0x01);  // dropped
  snes_io_write(0x4100, 0x01);
  EXPECT_TRUE(g_bbus_writes.empty());

  // The memory layer hands its last bus byte to unmapped registers.
  g_test_wram[0x10] = 0x3E;
  snes_bus_read8(&g_cpu, 0x7E, 0x0010);
  EXPECT_EQ(snes_bus_read8(&g_cpu, 0x00, 0x2200), 0x3E);
  // The WRAM port through the dispatch.
  snes_io_write(0x2181, 0x20);
  snes_io_write(0x2182, 0x00);
  snes_io_write(0x2183, 0x00);
  snes_io_write(0x2180, 0x77);
  EXPECT_EQ(g_test_wram[0x20], 0x77);
  EXPECT_EQ(m->wram_port, 0x21u);
  snes_io_write(0x2181, 0x20);
  EXPECT_EQ(snes_io_read(0x2180, 0), 0x77);
}

TEST(IoDispatch, WritesCatchTheMachineUp) {
  Snes *m = test_machine();
  g_cpu.master_clock = 5000;
  snes_io_write(0x4202, 3);
  EXPECT_EQ(m->chip_clock, 5000u);
  EXPECT_EQ(m->vpos, 3);
  EXPECT_EQ(m->hpos, 5000 - 3 * 1364);
  g_cpu.master_clock = 6000;
  snes_io_read(0x4202, 0);  // reads do not
  EXPECT_EQ(m->chip_clock, 5000u);
}

TEST(IoDispatch, CounterReadCatchesUpFirst) {
  Snes *m = test_machine();
  install_bbus_recorder();
  g_cpu.master_clock = 3000;
  snes_io_read(0x2137, 0);
  EXPECT_EQ(m->chip_clock, 3000u);
  std::vector<uint8_t> want = {0x37};
  EXPECT_EQ(g_bbus_reads, want);
  g_cpu.master_clock = 4000;
  snes_io_read(0x213F, 0);  // other PPU reads do not catch up
  EXPECT_EQ(m->chip_clock, 3000u);
}

TEST(IoDispatch, HdmaEnableRemembered) {
  test_machine();
  snes_io_write(0x420C, 0x05);
  EXPECT_EQ(g_hdmaen_last, 0x05);
  EXPECT_TRUE(g_snes->dma->channels[0].hdma_active);
  EXPECT_FALSE(g_snes->dma->channels[1].hdma_active);
  EXPECT_EQ(dma_get_hdma_init_mask(g_snes->dma), 0x05);
}

}  // namespace
