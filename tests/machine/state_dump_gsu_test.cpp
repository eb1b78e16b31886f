// The state dump's SuperFX run log, through the hook the machine's bring-up
// installs: a SuperFX cartridge of ours (tests/coproc/superfx/sfxrounds.s)
// runs two GO/STOP rounds on the core's interpreter, a third GO is left
// running, then the bundle is written and its ".gsu.tsv" read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "coproc/superfx.h"
#include "core/cart/cart.h"
#include "core/cpu/cpu.h"
#include "diag/state_dump.h"
#include "tests/core/test_machine.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace {

uint8_t bus_read(void *, uint32_t a) { return snes_read(g_snes, a & 0xFFFFFF); }
void bus_write(void *, uint32_t a, uint8_t v) { snes_write(g_snes, a & 0xFFFFFF, v); }

// The test machine with the cartridge on the interpreter's clock, given
// back without it.
struct FxMachine {
  Snes *snes = test_machine();
  FxMachine() { cart_set_clock_ref(snes->cart, &g_cpu.block_clock); }
  ~FxMachine() {
    cart_load(snes->cart, kCartUnknown, nullptr, 0, 0);
    cart_set_clock_ref(snes->cart, &snes->chip_clock);
  }
};

struct Row {
  unsigned long long go, stop;
  long long clocks;
  unsigned pc24;
};

TEST(StateDumpGsu, EveryGoRoundIsARow) {
  std::vector<uint8_t> rom = read_whole_file(std::string(TOLVANE_MACHINE_PROGRAM_DIR) + "/sfxrounds.sfc");
  ASSERT_EQ(rom.size(), 0x10000u) << "the two-round program was not built";
  FxMachine m;
  Snes *snes = m.snes;
  testing::internal::CaptureStdout();
  bool loaded = snes_load(snes, rom.data(), rom.size());
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loaded);
  ASSERT_NE(snes->cart->superfx, nullptr);
  snes_reset(snes, true);
  Cpu *cpu = cpu_init(nullptr, bus_read, bus_write);
  cpu_reset(cpu);
  for (int i = 0; i < 200000 && g_test_wram[0x0F00] == 0; i++) {
    g_cpu.master_clock = g_cpu.block_clock += 8ull * runOpcode(cpu);
    cart_sync(snes->cart, g_cpu.master_clock);
  }
  std::free(cpu);
  ASSERT_EQ(g_test_wram[0x0F00], 0xA5) << "the program did not finish";
  EXPECT_EQ(g_test_wram[0x0F10] | g_test_wram[0x0F11] << 8, 0x1111) << "round 1 ran";
  EXPECT_EQ(g_test_wram[0x0F12] | g_test_wram[0x0F13] << 8, 0x2222) << "round 2 ran";

  // A third GO the dump catches before any catch-up has run it: its row
  // has no STOP yet.
  snes_write(snes, 0x00303A, 0x18);
  snes_write(snes, 0x00301E, 0x00);
  snes_write(snes, 0x00301F, 0x80);

  TempDir dir("gsu_dump");
  testing::internal::CaptureStderr();
  state_dump(dir.path.c_str(), "s", nullptr, 1024, 0, 0, 1);
  testing::internal::GetCapturedStderr();
  std::istringstream tsv(temp_read(dir / "s.gsu.tsv"));
  std::string line;
  ASSERT_TRUE(std::getline(tsv, line));
  EXPECT_EQ(line, "# start_master\tstop_master\tclocks\tpc24");
  std::vector<Row> rows;
  while (std::getline(tsv, line)) {
    Row r{};
    char pc[16] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%llu\t%llu\t%lld\t%15s", &r.go, &r.stop, &r.clocks, pc), 4) << line;
    ASSERT_EQ(std::strlen(pc), 6u) << line;
    r.pc24 = (unsigned)std::strtoul(pc, nullptr, 16);
    rows.push_back(r);
  }
  // One row per record the chip keeps; this program's two are the last.
  SuperFxGoRecord kept[kSuperFxGoLogSize];
  ASSERT_EQ(rows.size(), superfx_copy_go_log(kept, kSuperFxGoLogSize));
  ASSERT_GE(rows.size(), 3u);
  const Row &a = rows[rows.size() - 3], &b = rows[rows.size() - 2], &running = rows.back();
  EXPECT_EQ(a.pc24, 0x018000u);
  EXPECT_EQ(b.pc24, 0x018010u);
  for (const Row *r : {&a, &b}) {
    EXPECT_GT(r->stop, r->go);
    EXPECT_EQ(r->clocks, (long long)(r->stop - r->go));
    EXPECT_LT(r->clocks, 1000) << "a store and a stop at 21 MHz";
  }
  EXPECT_GT(b.go, a.stop) << "round 2 starts after round 1 stopped";
  EXPECT_EQ(running.pc24, 0x018000u);
  EXPECT_GE(running.go, b.stop);
  EXPECT_EQ(running.stop, 0u) << "still running";
  EXPECT_EQ(running.clocks, -1) << "still running";
}

}  // namespace
