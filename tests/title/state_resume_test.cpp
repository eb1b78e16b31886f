// Save states of the title's own run: a state saved in the middle of it,
// loaded into a machine that has not run a frame yet or is still booting,
// continues exactly as the run that saved it (the guest processor's block
// carries the registers, the clocks and the points where the guest resumes).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/apu/apu_sync.h"
#include "core/hash/hashes.h"
#include "core/ppu/ppu.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes.h"
#include "exec/game_hooks.h"
#include "exec/title.h"
#include "machine/machine.h"
#include "state/savestate.h"
#include "state_image.h"
#include "test_program.h"

namespace {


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
  std::vector<uint8_t> img = state_image();
  return {crc32(img.data(), img.size()), crc32(g_picture, sizeof g_picture)};
}

class StateResume : public ::testing::Test {
 protected:
  void SetUp() override {
    rom_ = read_whole_file(TOLVANE_STANDIN_ROM_PATH);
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

TEST_F(StateResume, StateLoadedBeforeTheFirstFrameOrDuringBootRunsOnAsTheSaver) {
  constexpr int kSavedAt = 180, kAfter = 120;
  boot();
  for (int i = 0; i < kSavedAt; i++) snes_run_frame(0);
  const std::vector<uint8_t> saved = state_image();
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
    EXPECT_EQ(state_image(), saved) << c.name << ": the loaded machine saves as the image it came from";
    for (int i = 0; i < kAfter; i++) {
      FrameMark got = run_frame();
      ASSERT_EQ(got.image_crc, expected[(size_t)i].image_crc) << c.name << ": machine differs " << i + 1
                                                              << " frames after the load";
      ASSERT_EQ(got.picture_crc, expected[(size_t)i].picture_crc) << c.name << ": picture differs " << i + 1
                                                                  << " frames after the load";
    }
  }
}

}  // namespace

namespace {

// The title's states name the cartridge they were made on: an image of the
// title's ROM loads on it again, and a machine on another dump (one byte of
// the ROM changed, its checksum left as it was) refuses it and keeps running
// unchanged.
TEST_F(StateResume, TitleStatesNameTheirCartridge) {
  boot();
  for (int i = 0; i < 30; i++) snes_run_frame(0);
  const std::vector<uint8_t> own = state_image();
  ASSERT_FALSE(own.empty());
  const char *id = g_game_info.state_identity ? g_game_info.state_identity() : nullptr;
  ASSERT_NE(id, nullptr) << "the title binds its states";
  const std::string own_id = id;
  EXPECT_EQ(savestate_image_cart(own.data(), own.size()), kStateCartSame);
  EXPECT_TRUE(savestate_load_mem(own.data(), own.size()));
  EXPECT_EQ(std::string(own.begin(), own.begin() + 7), "RSGUARD") << "a saved image carries the envelope";
  // What the rewind ring and run-ahead keep in memory stays bare, and loads
  // as such on the machine that made it.
  g_savestate_held = 1;
  const std::vector<uint8_t> held = state_image();
  EXPECT_EQ(std::string(held.begin(), held.begin() + 4), "SLTR");
  EXPECT_TRUE(savestate_load_mem(held.data(), held.size()));
  g_savestate_held = 0;
  EXPECT_FALSE(savestate_load_mem(held.data(), held.size())) << "a bare image outside the ring";

  rom_[rom_.size() / 2] ^= 0x5A;
  boot();
  for (int i = 0; i < 30; i++) snes_run_frame(0);
  const std::vector<uint8_t> before = state_image();
  EXPECT_NE(std::string(g_game_info.state_identity()), own_id);
  EXPECT_EQ(savestate_image_cart(own.data(), own.size()), kStateCartOther);
  EXPECT_FALSE(savestate_load_mem(own.data(), own.size()));
  EXPECT_EQ(state_image(), before) << "a refused image changed the machine";
}

}  // namespace
