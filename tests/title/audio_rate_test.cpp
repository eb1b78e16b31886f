// The sound the title makes per video frame, as the player's machine runs
// it: the frame entry on the guest clock, the sound ring drained after every
// frame as the audio pull would drain it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/apu/apu.h"
#include "core/apu/apu_sync.h"
#include "core/apu/dsp.h"
#include "core/snes/cpu_state.h"
#include "core/snes/emu_lock.h"
#include "core/snes/snes.h"
#include "exec/title.h"
#include "machine/machine.h"
#include "tests/support/read_file.h"

namespace {

class AudioRate : public ::testing::Test {
 protected:
  // The guest-clock mode is process-wide: the tests after this one find it
  // as it was.
  void SetUp() override { mode_ = g_apu_pacing.guest_clock_mode; }
  void TearDown() override {
    g_apu_pacing.guest_clock_mode = mode_;
    snes_apu_pacing_forget();
    snes_set_game_hooks(nullptr);
  }
  uint8_t mode_ = 0;
};

// Every frame from the one after the boot upload's first port write grants
// the audio unit 17088 cycles, 534 samples of 32 cycles each, whether the
// frame is 357368 master cycles or 4 shorter (the short line of every other
// frame), so the ring gains 534 samples a frame over the whole run; a frame
// that ends on a port write's stamp runs one cycle on to deliver it, and the
// next one fewer. (The accuracy reference makes 533.12 a frame, 32040 Hz at
// 60.0988 frames a second, measured over 3000 frames of this title; the
// audio pull's fill-level control takes up the 0.17 % between the two.)
// Until that first write only the interpreted CPU's own cycles drive the
// unit, so the first frames make fewer.
TEST_F(AudioRate, TheTitleMakes534SamplesEveryFrameOnTheGuestClock) {
  std::vector<uint8_t> rom = read_whole_file(TOLVANE_STANDIN_ROM_PATH);
  ASSERT_FALSE(rom.empty()) << TOLVANE_STANDIN_ROM_PATH;
  snes_set_game_hooks(&g_game_info);
  Snes *m = SnesInit(rom.data(), rom.size());
  ASSERT_NE(m, nullptr);
  snes_enable_guest_clock();
  Dsp *dsp = m->apu->dsp;
  constexpr int kFrames = 600;
  int first = -1;  // first frame that starts with the unit anchored
  uint64_t samples = 0, apu_start = 0, master = 0;
  int shorter = 0;
  for (int f = 0; f < kFrames; f++) {
    emu_lock_enter();
    dsp_consume_frames(dsp, dsp_queued_frames(dsp));
    emu_lock_leave();
    const bool anchored = m->apu->anchored != 0;
    const uint32_t w = dsp_get_write_index(dsp);
    const uint64_t c = g_cpu.master_clock;
    if (anchored && first < 0) first = f, apu_start = m->apu->total_cycles;
    snes_run_frame(0);
    if (!anchored) continue;
    const uint32_t n = dsp_get_write_index(dsp) - w;
    const uint64_t frame_master = g_cpu.master_clock - c;
    ASSERT_NEAR(n, 534, 1) << "frame " << f << " (" << frame_master << " master cycles)";
    samples += n;
    master += frame_master;
    if (frame_master < 357368) shorter++;
  }
  ASSERT_GE(first, 0) << "no port write in " << kFrames << " frames";
  EXPECT_LE(first, 5) << "the boot upload wrote its first port late";
  const double frames = kFrames - first;
  EXPECT_NEAR((double)samples, frames * 534, 1);
  EXPECT_NEAR((double)(m->apu->total_cycles - apu_start), frames * 17088, 1);
  EXPECT_GT(shorter, 0) << "no frame held the short line: the case of a shorter frame went unchecked";
  EXPECT_GE((double)master, frames * 357364);
  EXPECT_LE((double)master, frames * 357368);
}

}  // namespace
