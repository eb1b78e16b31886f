// The beam where the processor is for the picture registers, the counter
// latch and DMA: their catch-up goes on past an H/V-IRQ point it raises,
// where other registers' catch-up stops one cycle past it.
#include <gtest/gtest.h>

#include "core/ppu/ppu.h"
#include "core/snes/cpu_state.h"
#include "core/snes/io_dispatch.h"
#include "tests/core/test_machine.h"

namespace {

TEST(BeamAtWrite, PictureRegistersAndTheLatchSeeTheProcessorsTime) {
  struct Case {
    const char *what;
    uint16_t reg;
    bool write;
    uint32_t hpos;  // where the beam ends
  } cases[] = {
      {"CGRAM address", 0x2121, true, 600},
      {"HDMAEN", 0x420C, true, 600},
      {"counter latch", 0x2137, false, 600},
      {"multiplicand (stops at the IRQ)", 0x4202, true, 401},
  };
  for (const Case &c : cases) {
    Snes *m = test_machine();
    m->htime = 100;  // the H-IRQ point at master cycle 400 of every line
    m->hirq_enabled = 1;
    g_cpu.master_clock = 600;
    if (c.write) snes_io_write(c.reg, 0);
    else snes_io_read(c.reg, 0);
    EXPECT_EQ(m->irq_line, 1) << c.what;
    EXPECT_EQ(m->hpos, c.hpos) << c.what;
    EXPECT_EQ(m->vpos, 0) << c.what;
    if (!c.write) {
      EXPECT_EQ(m->ppu->hcount, 150) << c.what;
    }
  }
}

}  // namespace
