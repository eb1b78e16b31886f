// DMA details a frame of ordinary use can miss: HDMA indirect data comes
// from the indirect bank ($43x7), never the table's bank ($43x4); and every
// general transfer starts its unit pattern at the first B address, whatever
// the previous transfer on the channel ended on.
#include <gtest/gtest.h>

#include "core/dma/dma.h"
#include "tests/core/test_machine.h"

namespace {

void set_channel(Snes *m, int ch, uint8_t ctrl, uint8_t b_adr, uint32_t a, uint16_t size) {
  uint16_t base = (uint16_t)(0x4300 + ch * 0x10);
  snes_write(m, base + 0, ctrl);
  snes_write(m, base + 1, b_adr);
  snes_write(m, base + 2, (uint8_t)a);
  snes_write(m, base + 3, (uint8_t)(a >> 8));
  snes_write(m, base + 4, (uint8_t)(a >> 16));
  snes_write(m, base + 5, (uint8_t)size);
  snes_write(m, base + 6, (uint8_t)(size >> 8));
}

}  // namespace

TEST(DmaUnits, HdmaIndirectDataComesFromTheIndirectBank) {
  struct Case {
    const char *name;
    uint32_t table;  // 24-bit table address
    uint8_t ind_bank;
  } cases[] = {
      {"table in $7F, data in $7E", 0x7F3000, 0x7E},
      {"table in $7E, data in $7F", 0x7E3000, 0x7F},
      {"table in the $00 mirror, data in $7F", 0x001800, 0x7F},
  };
  for (const Case &k : cases) {
    Snes *m = test_machine();
    install_bbus_recorder();
    // Two entries: 2 lines repeating from $4000, then 1 line from $5000;
    // mode 1 (two registers per unit).
    const uint8_t table[] = {0x82, 0x00, 0x40, 0x01, 0x00, 0x50, 0x00};
    uint32_t t = k.table >= 0x7E0000 ? k.table - 0x7E0000 : (k.table & 0x1FFF);
    std::memcpy(&g_test_wram[t], table, sizeof table);
    // The same addresses in both banks hold different bytes: $7E's are
    // $1x, $7F's are $Ex.
    for (int i = 0; i < 4; i++) {
      g_test_wram[0x4000 + i] = (uint8_t)(0x10 + i);
      g_test_wram[0x14000 + i] = (uint8_t)(0xE0 + i);
      g_test_wram[0x5000 + i] = (uint8_t)(0x18 + i);
      g_test_wram[0x15000 + i] = (uint8_t)(0xE8 + i);
    }
    set_channel(m, 2, 0x41, 0x21, k.table, 0);
    snes_write(m, 0x4327, k.ind_bank);
    snes_write(m, 0x420C, 0x04);
    dma_init_hdma(m->dma);
    for (int line = 0; line < 4; line++) dma_do_hdma(m->dma);
    const uint8_t base = k.ind_bank == 0x7E ? 0x10 : 0xE0;
    std::vector<uint8_t> got, want = {base, (uint8_t)(base + 1), (uint8_t)(base + 2), (uint8_t)(base + 3),
                                      (uint8_t)(base + 8), (uint8_t)(base + 9)};
    for (const BbusEvent &e : g_bbus_writes) got.push_back(e.value);
    EXPECT_EQ(got, want) << k.name << ": " << describe(g_bbus_writes);
    EXPECT_EQ(m->dma->channels[2].ind_bank, k.ind_bank) << k.name;
  }
}

TEST(DmaUnits, EveryGeneralTransferStartsAtTheFirstUnitByte) {
  struct Case {
    const char *name;
    uint8_t mode;
    uint16_t first_size, second_size;
    std::vector<uint8_t> second_regs;
  } cases[] = {
      {"mode 1 after an odd count", 1, 3, 2, {0x18, 0x19}},
      {"mode 3 after 1 of 4", 3, 1, 4, {0x18, 0x18, 0x19, 0x19}},
      {"mode 4 after 2 of 4", 4, 2, 4, {0x18, 0x19, 0x1A, 0x1B}},
      {"mode 4 after 7", 4, 7, 3, {0x18, 0x19, 0x1A}},
  };
  for (const Case &k : cases) {
    Snes *m = test_machine();
    install_bbus_recorder();
    set_channel(m, 0, k.mode, 0x18, 0x7E1000, k.first_size);
    snes_write(m, 0x420B, 0x01);
    ASSERT_EQ(g_bbus_writes.size(), k.first_size) << k.name;
    g_bbus_writes.clear();
    set_channel(m, 0, k.mode, 0x18, 0x7E1000, k.second_size);
    snes_write(m, 0x420B, 0x01);
    std::vector<uint8_t> regs;
    for (const BbusEvent &e : g_bbus_writes) regs.push_back(e.reg);
    EXPECT_EQ(regs, k.second_regs) << k.name << ": " << describe(g_bbus_writes);
  }
}
