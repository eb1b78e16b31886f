// The guest processor's block: a state saved in the middle of the title's
// run, loaded into a machine that has not run a frame yet or is still
// booting, continues exactly as the run that saved it; an image without the
// block still loads; damaged blocks are refused with the machine kept.
#include "state/cpu_block.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/apu/apu_sync.h"
#include "core/hash/hashes.h"
#include "core/ppu/ppu.h"
#include "core/snes/cpu_state.h"
#include "core/snes/machine.h"
#include "core/snes/snes.h"
#include "exec/bridge.h"
#include "exec/frame_runner.h"
#include "exec/title.h"
#include "state/savestate.h"

namespace {

std::vector<uint8_t> read_rom() {
  std::vector<uint8_t> data;
  if (FILE *f = std::fopen(TOLVANE_STANDIN_ROM_PATH, "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  return data;
}

std::vector<uint8_t> image() {
  uint64_t n = savestate_save_mem(nullptr, 0);
  std::vector<uint8_t> out(n);
  if (n) out.resize(savestate_save_mem(out.data(), n));
  return out;
}

// What one frame left behind: the whole image (work RAM, PPU, APU, the
// processor and its clocks) and the picture the render hook drew.
struct FrameMark {
  uint32_t image_crc;
  uint32_t picture_crc;
};

uint32_t g_picture[256 * 224];

FrameMark run_frame() {
  snes_run_frame(0);
  ppu_begin_drawing(g_snes->ppu, g_picture, 256 * 4, 0);
  if (g_game_info.render) g_game_info.render();
  std::vector<uint8_t> img = image();
  return {crc32(img.data(), img.size()), crc32(g_picture, sizeof g_picture)};
}

class CpuBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    rom_ = read_rom();
    ASSERT_FALSE(rom_.empty()) << TOLVANE_STANDIN_ROM_PATH;
  }
  void TearDown() override {
    snes_apu_pacing_forget();
    snes_set_game_hooks(nullptr);
  }
  // A fresh machine as the host makes one at start-up.
  void boot() {
    snes_set_game_hooks(&g_game_info);
    Snes *m = SnesInit(rom_.data(), rom_.size());
    ASSERT_NE(m, nullptr);
    // Machines live for the process; keep each one reachable for the leak checker.
    static std::vector<Snes *> &machines = *new std::vector<Snes *>;
    machines.push_back(m);
    snes_enable_guest_clock();
  }
  std::vector<uint8_t> rom_;
};

TEST_F(CpuBlock, StateLoadedBeforeTheFirstFrameOrDuringBootRunsOnAsTheSaver) {
  constexpr int kSavedAt = 180, kAfter = 120;
  boot();
  for (int i = 0; i < kSavedAt; i++) snes_run_frame(0);
  const std::vector<uint8_t> saved = image();
  ASSERT_FALSE(saved.empty());
  std::vector<FrameMark> expected;
  for (int i = 0; i < kAfter; i++) expected.push_back(run_frame());

  struct Case {
    const char *name;
    int frames_before_load;
  } cases[] = {{"before the first frame", 0}, {"during boot", 30}};
  for (const Case &c : cases) {
    boot();
    for (int i = 0; i < c.frames_before_load; i++) snes_run_frame(0);
    ASSERT_TRUE(savestate_load_mem(saved.data(), saved.size())) << c.name;
    EXPECT_TRUE(savestate_loaded_processor()) << c.name;
    EXPECT_EQ(image(), saved) << c.name << ": the loaded machine saves as the image it came from";
    for (int i = 0; i < kAfter; i++) {
      FrameMark got = run_frame();
      ASSERT_EQ(got.image_crc, expected[(size_t)i].image_crc) << c.name << ": machine differs " << i + 1
                                                              << " frames after the load";
      ASSERT_EQ(got.picture_crc, expected[(size_t)i].picture_crc) << c.name << ": picture differs " << i + 1
                                                                  << " frames after the load";
    }
  }
}

// Where the body ends and the processor block begins.
size_t block_at(const std::vector<uint8_t> &img) { return img.size() - kCpuBlockHead - kCpuBlockFields; }

TEST_F(CpuBlock, ImageWithoutTheBlockLoadsAndLeavesTheProcessor) {
  boot();
  for (int i = 0; i < 40; i++) snes_run_frame(0);
  std::vector<uint8_t> img = image();
  std::vector<uint8_t> old(img.begin(), img.begin() + (long)block_at(img));
  for (int i = 0; i < 5; i++) snes_run_frame(0);
  const uint64_t clock = g_cpu.master_clock;
  const uint32_t resume = interp_frame_resume_pc();
  ASSERT_TRUE(savestate_load_mem(old.data(), old.size()));
  EXPECT_FALSE(savestate_loaded_processor());
  EXPECT_EQ(g_cpu.master_clock, clock);
  EXPECT_EQ(interp_frame_resume_pc(), resume);
  EXPECT_EQ(g_snes->chip_clock, clock);
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}
void put64(std::vector<uint8_t> &b, size_t at, uint64_t v) {
  put32(b, at, (uint32_t)v);
  put32(b, at + 4, (uint32_t)(v >> 32));
}

TEST_F(CpuBlock, DamagedBlocksAreRefusedAndTheMachineKept) {
  boot();
  for (int i = 0; i < 40; i++) snes_run_frame(0);
  const std::vector<uint8_t> good = image();
  const size_t at = block_at(good), f = at + kCpuBlockHead;
  struct Case {
    const char *name;
    void (*spoil)(std::vector<uint8_t> &img, size_t at, size_t fields);
    bool loads;
  } cases[] = {
      {"as written", [](std::vector<uint8_t> &, size_t, size_t) {}, true},
      {"a later version with more fields",
       [](std::vector<uint8_t> &b, size_t a, size_t) {
         put32(b, a + 4, 2);
         put32(b, a + 8, (uint32_t)kCpuBlockFields + 16);
         b.insert(b.end(), 16, 0xAB);
       },
       true},
      {"version 0", [](std::vector<uint8_t> &b, size_t a, size_t) { put32(b, a + 4, 0); }, false},
      {"length short of the fields", [](std::vector<uint8_t> &b, size_t a, size_t) { put32(b, a + 8, 100); }, false},
      {"length past the image", [](std::vector<uint8_t> &b, size_t a, size_t) { put32(b, a + 8, 0xFFFFFFF0u); },
       false},
      {"return-frame size 1", [](std::vector<uint8_t> &b, size_t, size_t g) { b[g + 12] = 1; }, false},
      {"flag byte 2", [](std::vector<uint8_t> &b, size_t, size_t g) { b[g + 16] = 2; }, false},
      {"master clock out of range", [](std::vector<uint8_t> &b, size_t, size_t g) { put64(b, g + 32, ~0ull); },
       false},
      {"block clock out of range",
       [](std::vector<uint8_t> &b, size_t, size_t g) { put64(b, g + 40, (1ull << 62) + 1); }, false},
      {"port write pending past the queue",
       [](std::vector<uint8_t> &b, size_t, size_t g) { put32(b, g + 736 + 44, 2000); put32(b, g + 736 + 40, 0); },
       false},
      {"port number 4", [](std::vector<uint8_t> &b, size_t, size_t g) { b[g + 792 + 16 * 5 + 8] = 4; }, false},
      {"resume PC above 24 bits", [](std::vector<uint8_t> &b, size_t, size_t g) { put32(b, g + 64, 0x1000000); },
       false},
      {"wait flag 7", [](std::vector<uint8_t> &b, size_t, size_t g) { b[g + 68] = 7; }, false},
      {"bridge block without its tag", [](std::vector<uint8_t> &b, size_t, size_t g) { b[g + 72] = 'X'; }, false},
      {"head cut after the tag", [](std::vector<uint8_t> &b, size_t a, size_t) { b.resize(a + 6); }, false},
      {"two bytes of the tag", [](std::vector<uint8_t> &b, size_t a, size_t) { b.resize(a + 2); }, false},
      {"fields cut short", [](std::vector<uint8_t> &b, size_t, size_t) { b.pop_back(); }, false},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> img = good;
    c.spoil(img, at, f);
    snes_run_frame(0);
    const std::vector<uint8_t> before = image();
    const uint64_t loads = snes_state_load_count();
    EXPECT_EQ(savestate_load_mem(img.data(), img.size()), c.loads) << c.name;
    if (c.loads) {
      EXPECT_EQ(image(), good) << c.name;
    } else {
      EXPECT_EQ(image(), before) << c.name << ": a refused image changed the machine";
      EXPECT_EQ(snes_state_load_count(), loads) << c.name;
    }
  }
}

}  // namespace
