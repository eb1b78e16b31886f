// Whole programs through the title's hook record: the self-checking test
// program runs from power-on for a number of frames and its verdicts are
// read from work RAM (see tests/title/selftest/selftest.s for the codes).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/apu/apu_sync.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes.h"
#include "exec/title.h"
#include "machine/machine.h"
#include "test_program.h"

namespace {

void expect_checks_pass(int frames, const char *when) {

  struct Check {
    const char *name;
    uint16_t address;
  } checks[] = {{"interpreter", 0x0F01}, {"DMA", 0x0F02}, {"APU upload", 0x0F03},
                {"IRQ flag", 0x0F04},    {"NMI flag", 0x0F05}};
  EXPECT_EQ(g_ram[0x0F00], 0xA5) << when << ": the boot checks did not finish";
  for (const Check &c : checks)
    EXPECT_EQ(g_ram[c.address], 0x01) << when << ", " << c.name << " check: code $" << std::hex
                                      << (int)g_ram[c.address];

  int nmis = g_ram[0x0F10], irqs = g_ram[0x0F11], wakes = g_ram[0x0F12];
  EXPECT_GE(nmis, frames - 3) << when << ": one NMI a frame once enabled";
  EXPECT_LE(nmis, frames - 1) << when << ": no NMI on the first frame";
  EXPECT_LE(irqs - nmis, 1) << when << ": one V-IRQ a frame";
  EXPECT_GE(irqs - nmis, -1) << when;
  EXPECT_GE(wakes, nmis + irqs - 2) << when << ": every interrupt wakes the WAI loop";
}

TEST(SelfTestProgram, BootChecksAndInterruptsPassAgainAfterReset) {
  std::vector<uint8_t> rom = read_test_program("selftest.sfc");
  ASSERT_FALSE(rom.empty()) << "selftest.sfc was not built";
  snes_set_game_hooks(&g_game_info);
  ASSERT_NE(SnesInit(rom.data(), rom.size()), nullptr);
  const int frames = 30;
  for (int i = 0; i < frames; i++) snes_run_frame(0);
  expect_checks_pass(frames, "from power-on");
  // A console reset clears work RAM: the verdicts come back only when the
  // program starts over at its reset vector.
  snes_console_reset(1);
  ASSERT_EQ(g_ram[0x0F00], 0);
  for (int i = 0; i < frames; i++) snes_run_frame(0);
  expect_checks_pass(frames, "after a soft reset");
  snes_set_game_hooks(nullptr);
}

// The host runs the APU on the guest clock. The program polls the ports for
// the boot signature before it ever writes one, so until a write anchors the
// APU the interpreted CPU's own time has to drive it.
TEST(SelfTestProgram, BootHandshakeCompletesOnTheGuestClock) {
  std::vector<uint8_t> rom = read_test_program("selftest.sfc");
  ASSERT_FALSE(rom.empty()) << "selftest.sfc was not built";
  snes_set_game_hooks(&g_game_info);
  ASSERT_NE(SnesInit(rom.data(), rom.size()), nullptr);
  snes_enable_guest_clock();
  const int frames = 30;
  for (int i = 0; i < frames; i++) snes_run_frame(0);
  expect_checks_pass(frames, "on the guest clock");
  snes_apu_pacing_forget();
  snes_set_game_hooks(nullptr);
}

}  // namespace
