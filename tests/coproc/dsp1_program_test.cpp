// The DSP-1 test program (tests/coproc/rom) run on the core's interpreter,
// once over the machine bus and once over the compiled-code memory layer:
// both must reach the chip and leave the same answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "coproc/coproc.h"
#include "core/cart/coproc_hooks.h"
#include "core/cpu/cpu.h"
#include "tests/coproc/dsp1_test_util.h"
#include "tests/core/test_machine.h"
#include "tests/support/read_file.h"

namespace {

std::vector<uint8_t> read_program() {
  return read_whole_file(std::string(TOLVANE_COPROC_PROGRAM_DIR) + "/dsp1test.sfc");
}

uint8_t bus_read_machine(void *, uint32_t a) { return snes_read(g_snes, a & 0xFFFFFF); }
void bus_write_machine(void *, uint32_t a, uint8_t v) { snes_write(g_snes, a & 0xFFFFFF, v); }
uint8_t bus_read_compiled(void *, uint32_t a) { return snes_bus_read8(&g_cpu, (uint8_t)(a >> 16), (uint16_t)a); }
void bus_write_compiled(void *, uint32_t a, uint8_t v) { snes_bus_write8(&g_cpu, (uint8_t)(a >> 16), (uint16_t)a, v); }

struct Answers {
  uint8_t done;
  std::vector<int16_t> words;
};

Answers run_program(const std::vector<uint8_t> &rom, bool compiled_path) {
  coproc_install_hooks();
  Snes *snes = test_machine();
  cart_set_clock_ref(snes->cart, &g_cpu.block_clock);
  testing::internal::CaptureStdout();
  bool loaded = snes_load(snes, rom.data(), rom.size());
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(loaded);
  EXPECT_EQ(snes->cart->type, kCartDsp1);
  snes_reset(snes, true);
  Cpu *cpu = compiled_path ? cpu_init(nullptr, bus_read_compiled, bus_write_compiled)
                           : cpu_init(nullptr, bus_read_machine, bus_write_machine);
  cpu_reset(cpu);
  for (int i = 0; i < 200000 && g_test_wram[0x0F00] == 0; i++) {
    unsigned cycles = runOpcode(cpu);
    g_cpu.master_clock = g_cpu.block_clock += 8ull * cycles;
    cart_sync(snes->cart, g_cpu.master_clock);
  }
  Answers a;
  a.done = g_test_wram[0x0F00];
  for (int i = 0; i < 7; i++) a.words.push_back((int16_t)(g_test_wram[0x0F10 + 2 * i] | g_test_wram[0x0F11 + 2 * i] << 8));
  std::free(cpu);
  cart_load(snes->cart, kCartUnknown, nullptr, 0, 0);
  cart_set_clock_ref(snes->cart, &snes->chip_clock);
  cart_set_coproc_hooks(nullptr);
  return a;
}

TEST(Dsp1Program, AnswersThroughTheRegistersOnBothPaths) {
  std::vector<uint8_t> rom = read_program();
  ASSERT_EQ(rom.size(), 0x8000u) << "the test program was not built";
  Dsp1TempDir dir;  // no firmware here: the command engine answers
  Answers machine = run_program(rom, false);
  Answers compiled = run_program(rom, true);
  ASSERT_EQ(machine.done, 0xA5) << "machine bus: the program did not finish";
  ASSERT_EQ(compiled.done, 0xA5) << "compiled path: the program did not finish";
  EXPECT_EQ(machine.words, compiled.words);

  const std::vector<int16_t> &w = machine.words;
  EXPECT_EQ(w[0], (int16_t)(0x4000 * 0x3000 >> 15)) << "multiply";
  const double inverse = w[1] / 32768.0 * std::ldexp(1.0, w[2]);
  EXPECT_NEAR(inverse, 1.0 / 0.5, 1e-3) << "inverse of one half";
  EXPECT_NEAR(w[3], 5000, 10) << "distance of (3000, 4000, 0)";
  EXPECT_NEAR(w[4], std::sin(M_PI / 4) * 32767, 12) << "sine of 45 degrees";
  EXPECT_NEAR(w[5], std::cos(M_PI / 4) * 32767, 12) << "cosine of 45 degrees";
  EXPECT_EQ(w[6], (int16_t)((0x0123 * 0x7FFF >> 15) | 1)) << "multiply with the low bit set";
}

}  // namespace
