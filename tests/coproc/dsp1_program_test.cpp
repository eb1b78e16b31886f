// The DSP-1 test programs (tests/coproc/rom) run on the core's interpreter,
// once over the machine bus and once over the compiled-code memory layer, on
// each LoROM board with the chip at that board's addresses: both paths must
// reach the chip and leave the same answers.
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

std::vector<uint8_t> read_program(const char *name) {
  return read_whole_file(std::string(TOLVANE_COPROC_PROGRAM_DIR) + "/" + name + ".sfc");
}

// Memory callbacks for the interpreter. They ignore the context pointer and use the global
// machine, which is why cpu_init is given a null one. This pair passes a 24-bit address to the
// machine bus; the compiled pair splits it into bank and offset, so 0x308001 becomes bank 0x30,
// offset 0x8001.
uint8_t bus_read_machine(void *, uint32_t a) { return snes_read(g_snes, a & 0xFFFFFF); }
void bus_write_machine(void *, uint32_t a, uint8_t v) { snes_write(g_snes, a & 0xFFFFFF, v); }
uint8_t bus_read_compiled(void *, uint32_t a) { return snes_bus_read8(&g_cpu, (uint8_t)(a >> 16), (uint16_t)a); }
void bus_write_compiled(void *, uint32_t a, uint8_t v) { snes_bus_write8(&g_cpu, (uint8_t)(a >> 16), (uint16_t)a, v); }

struct Answers {
  // The completion byte from work RAM; the test programs leave 0xA5 there when they finish.
  uint8_t done;
  std::vector<int16_t> words;
};

Answers run_program(const std::vector<uint8_t> &rom, bool compiled_path) {
  coproc_install_hooks();
  Snes *snes = test_machine();
  // The loop below advances this clock by hand, so the cart has to read its time from here.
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
  // The completion byte must be zero on entry or no opcode runs. The limit stops a program that
  // hangs; its byte then stays 0 and the caller's check for 0xA5 fails.
  for (int i = 0; i < 200000 && g_test_wram[0x0F00] == 0; i++) {
    unsigned cycles = runOpcode(cpu);
    // Charges a flat 8 master cycles per CPU cycle, so a 4-cycle opcode adds 32. Both clocks get
    // the same value, since the cart reads one and is synchronised to the other.
    g_cpu.master_clock = g_cpu.block_clock += 8ull * cycles;
    cart_sync(snes->cart, g_cpu.master_clock);
  }
  Answers a;
  a.done = g_test_wram[0x0F00];
  // Answers are little-endian words from 0x0F10 on, the tenth at 0x0F22.
  for (int i = 0; i < 10; i++) a.words.push_back((int16_t)(g_test_wram[0x0F10 + 2 * i] | g_test_wram[0x0F11 + 2 * i] << 8));
  std::free(cpu);
  // The machine and the hooks outlive this call, so the cart is emptied, its clock reference put
  // back and the hooks removed before anything else uses them.
  cart_load(snes->cart, kCartUnknown, nullptr, 0, 0);
  cart_set_clock_ref(snes->cart, &snes->chip_clock);
  cart_set_coproc_hooks(nullptr);
  return a;
}

TEST(Dsp1Program, AnswersThroughTheRegistersOnBothPaths) {
  struct Board {
    const char *program;
    size_t size;  // the image as loaded: the large board's ROM is above 1 MiB
  } boards[] = {{"dsp1test", 0x8000}, {"dsp1test_large", 0x200000}};
  for (const Board &b : boards) {
    std::vector<uint8_t> rom = read_program(b.program);
    // Has to come before the resize, which would hide a file of the wrong length.
    ASSERT_EQ(rom.size(), 0x8000u) << b.program << ": the test program was not built";
    rom.resize(b.size, 0x00);
    Dsp1TempDir dir;  // no firmware here: the command engine answers
    Answers machine = run_program(rom, false);
    Answers compiled = run_program(rom, true);
    // Both runs must have finished before their words are compared, as two unfinished runs could
    // agree on meaningless values.
    ASSERT_EQ(machine.done, 0xA5) << b.program << ", machine bus: the program did not finish";
    ASSERT_EQ(compiled.done, 0xA5) << b.program << ", compiled path: the program did not finish";
    EXPECT_EQ(machine.words, compiled.words) << b.program;

    const std::vector<int16_t> &w = machine.words;
    EXPECT_EQ(w[0], (int16_t)(0x4000 * 0x3000 >> 15)) << b.program << ": multiply";
    // The result is mantissa / 32768 x 2^exponent; 0x4000 with exponent 2, for instance, is 0.5 x
    // 4 = 2.
    const double inverse = w[1] / 32768.0 * std::ldexp(1.0, w[2]);
    EXPECT_NEAR(inverse, 1.0 / 0.5, 1e-3) << b.program << ": inverse of one half";
    EXPECT_NEAR(w[3], 5000, 10) << b.program << ": distance of (3000, 4000, 0)";
    EXPECT_NEAR(w[4], std::sin(M_PI / 4) * 32767, 12) << b.program << ": sine of 45 degrees";
    EXPECT_NEAR(w[5], std::cos(M_PI / 4) * 32767, 12) << b.program << ": cosine of 45 degrees";
    // 291 x 32767 >> 15 is 290, and setting the low bit makes it 291.
    EXPECT_EQ(w[6], (int16_t)((0x0123 * 0x7FFF >> 15) | 1)) << b.program << ": multiply with the low bit set";
    EXPECT_EQ(w[7], 0x0100) << b.program << ": memory size, 256 words of data RAM";
    // 0x6666 / 32768 is about 0.8, and exponent 1 doubles it to 1.6.
    EXPECT_EQ(w[8], 0x6666) << b.program << ": 1/0.625 = 1.6, mantissa";
    EXPECT_EQ(w[9], 1) << b.program << ": 1/0.625 = 1.6, exponent";
  }
}

}  // namespace
