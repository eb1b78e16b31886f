// The loop skip over whole frames: the stand-in title (compiled and
// interpreted), the speed comparison's programs and the coprocessor boards'
// programs run frame by frame with
// the skip and with every iteration stepped, from the same image; after every
// frame the machine's whole save-state image (work RAM, audio RAM, PPU,
// registers, clocks) and the picture must be the same. On the boards the
// skip does not take (SA-1, DSP-1, Cx4) the spin detector ends the waits, in
// both runs alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "core/apu/apu_sync.h"
#include "core/hash/hashes.h"
#include "core/ppu/ppu.h"
#include "core/snes/machine.h"
#include "core/snes/snes.h"
#include "exec/bridge.h"
#include "exec/dispatch.h"
#include "exec/game_hooks.h"
#include "exec/title.h"
#include "machine/machine.h"
#include "state/savestate.h"
#include "state_image.h"
#include "test_program.h"

namespace {

uint32_t g_picture[256 * 224];

struct FrameMark {
  uint32_t image, picture;
};

class LoopSkipFrames : public ::testing::Test {
 protected:
  void TearDown() override {
    g_interp_loop_skip = true;
    dispatch_set_override(nullptr, 0, nullptr, 0);
    snes_apu_pacing_forget();
    snes_set_game_hooks(nullptr);
  }
  // A new machine on `rom` (as a run-ahead test boots one before each run).
  void boot(std::vector<uint8_t> &rom) {
    snes_set_game_hooks(&g_game_info);
    ::testing::internal::CaptureStderr();
    Snes *m = SnesInit(rom.data(), rom.size());
    ::testing::internal::GetCapturedStderr();
    ASSERT_NE(m, nullptr);
    static std::vector<Snes *> &machines = *new std::vector<Snes *>;
    machines.push_back(m);
  }
  // The frames of `rom` from its start image, with the skip on or off.
  std::vector<FrameMark> run(std::vector<uint8_t> &rom, const std::vector<uint8_t> &start, int frames, bool skip) {
    boot(rom);
    EXPECT_TRUE(savestate_load_mem(start.data(), start.size()));
    g_interp_loop_skip = skip;
    std::vector<FrameMark> marks;
    for (int k = 0; k < frames; k++) {
      snes_run_frame(0);
      ppu_begin_drawing(g_snes->ppu, g_picture, 256 * 4, 0);
      if (g_game_info.render) g_game_info.render();
      std::vector<uint8_t> image = state_image();
      marks.push_back({crc32(image.data(), image.size()), crc32(g_picture, sizeof g_picture)});
    }
    g_interp_loop_skip = true;
    return marks;
  }
};

struct LoopSkipCase {
  const char *name;
  std::string path;
  bool compiled;
  bool skips;  // the skip carries out some of its waits
  bool spins = false;  // the spin detector ends some of its waits
  bool crosses = false;  // the skip carries iterations across stops for HDMA
};
const LoopSkipCase kLoopSkipCases[] = {
    {"the title, compiled", TOLVANE_STANDIN_ROM_PATH, true, false},
    {"the title, interpreted", TOLVANE_STANDIN_ROM_PATH, false, false},
    {"the CPU workload", std::string(TOLVANE_TEST_PROGRAM_DIR) + "/cputest.sfc", false, true},
    {"a CPU test ending in jmp *", std::string(TOLVANE_TEST_PROGRAM_DIR) + "/jmploop.sfc", false, true},
    {"WAI and a $4210 poll", std::string(TOLVANE_TEST_PROGRAM_DIR) + "/waitnmi.sfc", false, true},
    {"mode 7 with per-line HDMA", std::string(TOLVANE_TEST_PROGRAM_DIR) + "/mode7.sfc", false, false},
    {"128 moving sprites", std::string(TOLVANE_TEST_PROGRAM_DIR) + "/sprites.sfc", false, false},
    {"mode 7 with four HDMA channels under 128 sprites", std::string(TOLVANE_TEST_PROGRAM_DIR) + "/m7hdma.sfc",
     false, false},
    {"sprites over mode 7 with colour math and windows", std::string(TOLVANE_TEST_PROGRAM_DIR) + "/m7math.sfc",
     false, false},
    {"an H-IRQ on every line copying colours to CGRAM by DMA", std::string(TOLVANE_TEST_PROGRAM_DIR) + "/hirqcg.sfc",
     false, false},
    {"the SuperFX filling polygons, GO polled", std::string(TOLVANE_TEST_PROGRAM_DIR) + "/polyfill.sfc", false, true},
    // (Its GSU routines are a few instructions long; the loop it ends in runs
    // from ROM, read as plain memory once the chip has stopped.)
    {"the SuperFX started twice", std::string(TOLVANE_TEST_PROGRAM_DIR) + "/sfxrounds.sfc", false, true},
    // (Both wait under HDMA on every line: polls of GO and of $4212 are
    // carried across the lines' stops.)
    {"the SuperFX frame shown by DMA each vertical blank", std::string(TOLVANE_TEST_PROGRAM_DIR) + "/sfxshow.sfc",
     false, true, false, true},
    {"the SuperFX drawing while the CPU polls the beam counters", std::string(TOLVANE_TEST_PROGRAM_DIR) + "/sfxbeam.sfc",
     false, true, false, true},
    {"the SA-1 test program", std::string(TOLVANE_TEST_PROGRAM_DIR) + "/sa1test.sfc", false, false, true},
    {"the DSP-1 test program", std::string(TOLVANE_TEST_PROGRAM_DIR) + "/dsp1test.sfc", false, false, true},
    {"the Cx4 DMA and NMI waits", std::string(TOLVANE_TEST_PROGRAM_DIR) + "/cx4wait.sfc", false, false, true},
};

// One program per run, so that ctest runs the programs side by side.
class LoopSkipProgram : public LoopSkipFrames, public ::testing::WithParamInterface<int> {};

TEST_P(LoopSkipProgram, EveryFrameEqualsTheOneWithEveryIterationStepped) {
  const LoopSkipCase &c = kLoopSkipCases[GetParam()];
  static const CompiledEntry none[1] = {};
  static const RamGuard guard[1] = {{kRamGuardSentinel, 0, 0}};
  constexpr int kFrames = 240;
  std::vector<uint8_t> rom = read_whole_file(c.path);
  ASSERT_FALSE(rom.empty()) << c.path;
  if (c.compiled) dispatch_set_override(nullptr, 0, nullptr, 0);
  else dispatch_set_override(none, 0, guard, 1);
  boot(rom);
  const std::vector<uint8_t> start = state_image();
  const uint64_t quiescent0 = interp_reason_count(kResumeQuiescent);
  std::vector<FrameMark> stepped = run(rom, start, kFrames, false);
  // (With the skip off, only the spin detector counts under quiescent.)
  const uint64_t spin_ends = interp_reason_count(kResumeQuiescent) - quiescent0;
  const uint64_t skipped = g_interp_loop_skipped;
  const uint64_t crossed = g_interp_loop_crossed;
  std::vector<FrameMark> skipping = run(rom, start, kFrames, true);
  for (int k = 0; k < kFrames; k++) {
    ASSERT_EQ(skipping[k].image, stepped[k].image) << c.name << ": the machine differs after frame " << k;
    ASSERT_EQ(skipping[k].picture, stepped[k].picture) << c.name << ": the picture differs after frame " << k;
  }
  if (c.skips) {
    EXPECT_GT(g_interp_loop_skipped, skipped) << c.name << ": the skip never applied";
  }
  if (c.crosses) {
    EXPECT_GT(g_interp_loop_crossed, crossed) << c.name << ": no iteration was carried across a stop";
  }
  if (c.spins) EXPECT_GT(spin_ends, 0u) << c.name << ": the spin detector ended no wait";
  else EXPECT_EQ(spin_ends, 0u) << c.name << ": the spin detector ran on a board the loop skip takes";
}

INSTANTIATE_TEST_SUITE_P(Programs, LoopSkipProgram, ::testing::Range(0, (int)std::size(kLoopSkipCases)));

}  // namespace
