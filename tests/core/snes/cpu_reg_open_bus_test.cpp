// The CPU's own registers through the memory layer compiled code and the
// interpreter share: the bits a register leaves undriven read the byte last
// on the data bus; the machine bus (DMA) keeps them 0.
#include <gtest/gtest.h>

#include "core/snes/bus.h"
#include "core/snes/cpu_state.h"
#include "tests/core/test_machine.h"

namespace {

TEST(CpuRegOpenBus, UndrivenBitsKeepTheLastByteOnTheBus) {
  struct Case {
    uint16_t reg;
    uint8_t open;  // the bits that come from the bus
  } cases[] = {{0x4016, 0xFC}, {0x4017, 0xE0}, {0x4200, 0xFF}, {0x4207, 0xFF}, {0x420B, 0xFF}, {0x420F, 0xFF},
               {0x4210, 0x70}, {0x4211, 0x7F}, {0x4212, 0x3E}, {0x4213, 0x00}, {0x4214, 0x00}, {0x4218, 0x00},
               {0x421F, 0x00}};
  for (const Case &c : cases) {
    EXPECT_EQ(snes_cpu_reg_open_bits(c.reg), c.open) << std::hex << c.reg;
    uint8_t got[2];
    const uint8_t bus[2] = {0xA5, 0x5A};
    for (int k = 0; k < 2; k++) {
      Snes *m = test_machine();
      m->rdnmi = 1;
      m->irq_line = 1;
      g_cpu.open_bus = bus[k];
      got[k] = snes_bus_read8(&g_cpu, 0x80, c.reg);
      EXPECT_EQ(got[k] & c.open, bus[k] & c.open) << std::hex << c.reg;
      EXPECT_EQ(g_cpu.open_bus, got[k]) << "the byte read is the bus's next";
      test_machine()->rdnmi = 1;
      EXPECT_EQ(snes_read(test_machine(), c.reg) & c.open, 0) << std::hex << c.reg << ": machine bus";
    }
    EXPECT_EQ(got[0] & ~c.open & 0xFF, got[1] & ~c.open & 0xFF) << std::hex << c.reg << ": the driven bits";
  }
  // The flags themselves: the NMI flag of $4210 with the version, TIMEUP of $4211.
  Snes *m = test_machine();
  m->rdnmi = 1;
  g_cpu.open_bus = 0x42;
  EXPECT_EQ(snes_bus_read8(&g_cpu, 0x00, 0x4210), 0xC2);
  EXPECT_EQ(snes_bus_read8(&g_cpu, 0x00, 0x4210), 0x42) << "read clears the flag; the bus held $C2, bit 6 stays";
  m->irq_line = 1;
  g_cpu.open_bus = 0x00;
  EXPECT_EQ(snes_bus_read8(&g_cpu, 0x00, 0x4211), 0x80);
  // A 16-bit read: the second byte's bus holds the first byte read.
  m->rdnmi = 1;
  m->irq_line = 0;
  g_cpu.open_bus = 0x42;
  EXPECT_EQ(snes_bus_read16(&g_cpu, 0x00, 0x4210), 0x42C2);
}

}  // namespace
