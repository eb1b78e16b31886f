// Run-ahead on the stand-in title's own frames, over a scripted input: after
// every host frame the machine (the whole save-state image, work RAM, PPU,
// APU and processor included) and the sound ring equal a run without
// run-ahead, and the picture shown is the one that run draws `count` frames
// later when the input stays the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/apu/apu_sync.h"
#include "core/hash/hashes.h"
#include "core/ppu/ppu.h"
#include "core/snes/machine.h"
#include "core/snes/snes.h"
#include "exec/game_hooks.h"
#include "exec/title.h"
#include "machine/machine.h"
#include "state/runahead.h"
#include "state/savestate.h"
#include "state_image.h"
#include "test_program.h"

namespace {

uint32_t image_crc() {
  std::vector<uint8_t> out = state_image();
  return crc32(out.data(), out.size());
}

uint32_t g_picture[256 * 224];
uint32_t render() {
  ppu_begin_drawing(g_snes->ppu, g_picture, 256 * 4, 0);
  if (g_game_info.render) g_game_info.render();
  return crc32(g_picture, sizeof g_picture);
}

uint32_t g_kept_picture;
int g_kept_calls;
void capture(void *, bool kept) {
  uint32_t crc = render();
  if (kept) {
    g_kept_picture = crc;
    g_kept_calls++;
  }
}

// Held for a few frames each, changing at different rates, so most frames
// are followed by the same input and some by a change.
uint32_t script(int k) {
  static const uint32_t held[] = {0, 0x80, 0x80 | 0x100, 0x8, 0, 0x40 | 0x1, 0x10, 0x200, 0};
  return held[(k / 7 + k / 23) % (sizeof held / sizeof held[0])];
}

struct Mark {
  uint32_t image, picture, ring;
};

class RunaheadTitle : public ::testing::Test {
 protected:
  void SetUp() override {
    rom_ = read_whole_file(TOLVANE_STANDIN_ROM_PATH);
    ASSERT_FALSE(rom_.empty()) << TOLVANE_STANDIN_ROM_PATH;
  }
  void TearDown() override {
    ::testing::internal::CaptureStderr();
    runahead_set_frames(0);
    ::testing::internal::GetCapturedStderr();
    runahead_set_capture(nullptr, nullptr);
    runahead_free();
    snes_apu_pacing_forget();
    snes_set_game_hooks(nullptr);
  }
  void boot() {
    snes_set_game_hooks(&g_game_info);
    Snes *m = SnesInit(rom_.data(), rom_.size());
    ASSERT_NE(m, nullptr);
    static std::vector<Snes *> &machines = *new std::vector<Snes *>;
    machines.push_back(m);
    snes_enable_guest_clock();
  }
  std::vector<uint8_t> rom_;
};

TEST_F(RunaheadTitle, MachineAndSoundEqualARunWithoutItAndThePictureIsCountFramesAhead) {
  constexpr int kFrames = 300;
  constexpr int kMaxCount = 2;
  // Every run starts from the same image: the bridge's bus statistics, for
  // one, live for the process and are not restarted by a new machine.
  boot();
  const std::vector<uint8_t> start = state_image();
  std::vector<Mark> reference;
  ASSERT_TRUE(savestate_load_mem(start.data(), start.size()));
  for (int k = 0; k < kFrames + kMaxCount; k++) {
    snes_run_frame(script(k));
    uint32_t picture = render();
    reference.push_back({image_crc(), picture, snes_dsp_write_index()});
  }

  for (int count = 1; count <= kMaxCount; count++) {
    boot();
    ASSERT_TRUE(savestate_load_mem(start.data(), start.size()));
    ::testing::internal::CaptureStderr();
    runahead_set_frames(count);
    ::testing::internal::GetCapturedStderr();
    runahead_set_capture(capture, nullptr);
    const uint64_t loads = snes_state_load_count();
    int compared_pictures = 0;
    for (int k = 0; k < kFrames; k++) {
      g_kept_calls = 0;
      ::testing::internal::CaptureStderr();
      int ran = runahead_frame(script(k));
      ::testing::internal::GetCapturedStderr();
      ASSERT_EQ(ran, 1) << "count " << count << " frame " << k;
      ASSERT_EQ(g_kept_calls, 1) << "count " << count << " frame " << k;
      const Mark &want = reference[(size_t)k];
      ASSERT_EQ(image_crc(), want.image) << "count " << count << ": machine differs after frame " << k;
      ASSERT_EQ(snes_dsp_write_index(), want.ring) << "count " << count << ": sound ring differs after frame " << k;
      ASSERT_EQ(g_frame, (uint32_t)k + 1) << "count " << count << " frame " << k;
      bool same_input = true;
      for (int j = 1; j <= count; j++) same_input = same_input && script(k + j) == script(k);
      if (same_input) {
        ASSERT_EQ(g_kept_picture, reference[(size_t)(k + count)].picture)
            << "count " << count << ": the picture after frame " << k << " is not that of frame " << k + count;
        compared_pictures++;
      }
    }
    EXPECT_EQ(snes_state_load_count(), loads) << "count " << count << ": rollbacks counted as loads";
    EXPECT_GT(compared_pictures, kFrames / 2) << "count " << count;
  }
}

}  // namespace
