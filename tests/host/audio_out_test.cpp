// The audio callback and back-pressure against a fake S-DSP ring.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/snes/emu_lock.h"
#include "host/platform/audio_out.h"
#include "host/settings/config.h"

namespace {

// Atomic because the back-pressure test changes the queue and the read index on a second thread
// while the test's own thread reads them.
std::atomic<uint32_t> g_queued{0};
std::atomic<uint32_t> g_read_index{0};
std::atomic<int> g_queue_reads{0};
int g_pulls;
int16_t g_pull_value = 1000;

bool fake_available() { return true; }
// Counts each look at the queue, which lets a test tell an immediate return from a wait.
uint32_t fake_queued() {
  g_queue_reads++;
  return g_queued.load();
}
uint32_t fake_read_index() { return g_read_index.load(); }
// Fills every channel with one constant, so a sample that reaches the output shows directly which
// gain was applied, and zero means silence.
void fake_pull(int16_t *out, int frames, int channels) {
  g_pulls++;
  for (int i = 0; i < frames * channels; i++) out[i] = g_pull_value;
}
const AudioRingOps kFakeRing = {fake_available, fake_queued, fake_read_index, fake_pull};

class AudioOut : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_set_ring(&kFakeRing);
    ASSERT_TRUE(audio_lock_create());
    ASSERT_TRUE(audio_alloc_block(32040));  // 534 frames, 2136 bytes a block
    // 128 is full gain: the fake's 1000 comes out as 1000.
    g_audio_out.gain = 128;
    g_queued = 0;
    g_read_index = 0;
    g_queue_reads = 0;
    g_pulls = 0;
    g_pull_value = 1000;
    // The per-thread state outlives a test, so a stall or a paced frame left by an earlier one is
    // cleared here.
    EmuThreadState *t = emu_thread_state();
    t->stalled = 0;
    t->in_paced_frame = 0;
  }
  void TearDown() override {
    emu_thread_state()->in_paced_frame = 0;
    audio_close();
    audio_set_ring(nullptr);
  }
  // Runs the callback without a stream; returns the bytes it produced.
  std::vector<int16_t> request(int bytes) {
    // Calls the callback directly on the test's thread, so the pull count is settled when it
    // returns.
    audio_stream_callback(nullptr, nullptr, bytes, bytes);
    // A zero or negative size must return before the vector is built, because s + bytes / 2 would
    // then give an empty or reversed range.
    if (bytes <= 0) return {};
    const int16_t *s = reinterpret_cast<const int16_t *>(g_audio_out.scratch);
    return std::vector<int16_t>(s, s + bytes / 2);
  }
};

TEST_F(AudioOut, FramesPerBlockRoundsToOneSixtieth) {
  // 32000 / 60 is 533.3 and gives 533; 32040 / 60 is exactly 534, the rate the fixture uses.
  struct Case {
    int freq, frames;
  } cases[] = {{48000, 800}, {44100, 735}, {32000, 533}, {32040, 534}};
  for (const Case &c : cases) EXPECT_EQ(audio_frames_per_block(c.freq), c.frames) << c.freq;
}

TEST_F(AudioOut, PrimesOnlyOnceTheRingHoldsEnough) {
  // One below the threshold: the callback must give silence and leave the ring alone.
  g_queued = 2135;
  std::vector<int16_t> out = request(2136);
  EXPECT_EQ(g_pulls, 0);
  for (int16_t v : out) ASSERT_EQ(v, 0);
  EXPECT_EQ(g_audio_out.primed, 0);
  g_queued = 2136;
  out = request(2136);
  EXPECT_EQ(g_pulls, 1);
  EXPECT_EQ(out.front(), 1000);
  EXPECT_EQ(g_audio_out.primed, 1);
  // Once primed, blocks are pulled even from an emptier ring.
  g_queued = 10;
  request(2136);
  EXPECT_EQ(g_pulls, 2);
}

TEST_F(AudioOut, BlocksSpanCallbacks) {
  // A block is 2136 bytes. 1000 + 1136 uses up the first one exactly; 5000 then needs two whole
  // blocks and 728 bytes of a third, which makes four pulls in all.
  g_queued = 3000;
  request(1000);  // part of the first block
  EXPECT_EQ(g_pulls, 1);
  request(1136);  // the rest of it
  EXPECT_EQ(g_pulls, 1);
  request(5000);  // more than two further blocks
  EXPECT_EQ(g_pulls, 4);
  request(0);
  request(-4);
  EXPECT_EQ(g_pulls, 4);
}

TEST_F(AudioOut, GainScalesThroughTheMixer) {
  g_queued = 3000;
  g_audio_out.gain = 64;
  std::vector<int16_t> out = request(400);
  // 1000 * 64 / 128 = 500. The second request still reads from the first block, so the new gain
  // has to take effect on samples that were already pulled.
  EXPECT_EQ(out[0], 500);
  g_audio_out.gain = 0;
  out = request(400);
  EXPECT_EQ(out[0], 0);
}

TEST_F(AudioOut, FlushDropsTheBlockAndPrimesAgain) {
  g_queued = 3000;
  request(1000);
  audio_flush();
  EXPECT_EQ(g_audio_out.primed, 0);
  // Too little to prime again, so sound here could only come from the 1136 bytes the flush
  // dropped.
  g_queued = 100;
  std::vector<int16_t> out = request(1000);
  EXPECT_EQ(g_pulls, 1);  // the rest of the old block is gone; silence until primed
  EXPECT_EQ(out[0], 0);
}

TEST_F(AudioOut, VolumeToGain) {
  // The gain is volume * 128 / 100 rounded to the nearest: 95 gives 121.6, so 122, and 37 gives
  // 47.36, so 47. Volumes outside 0 to 100 are clamped, and the clamped value is stored back.
  struct Case {
    int volume, stored, gain;
  } cases[] = {{100, 100, 128}, {95, 95, 122}, {50, 50, 64}, {37, 37, 47}, {5, 5, 6}, {0, 0, 0}, {150, 100, 128},
               {-5, 0, 0}};
  for (const Case &c : cases) {
    g_host_settings.Volume = c.volume;
    audio_update_gain();
    EXPECT_EQ(g_host_settings.Volume, c.stored) << c.volume;
    EXPECT_EQ(g_audio_out.gain, c.gain) << c.volume;
  }
  // A step is 5 and stops at the ends: 98 goes to 100, not 103, and 3 goes to 0. Each step also
  // marks the settings as changed.
  struct Step {
    int volume, direction, after;
  } steps[] = {{98, 1, 100}, {3, -1, 0}, {50, 1, 55}};
  for (const Step &s : steps) {
    g_host_settings.Volume = s.volume;
    g_host_settings.config_dirty = 0;
    audio_volume_step(s.direction);
    EXPECT_EQ(g_host_settings.Volume, s.after) << s.volume;
    EXPECT_EQ(g_host_settings.config_dirty, 1) << s.volume;
  }
  // The settings are global, so full volume is put back for the tests that follow.
  g_host_settings.Volume = 100;
  audio_update_gain();
}

TEST_F(AudioOut, BackPressureWaitsForTheDeviceToDrain) {
  EmuThreadState *t = emu_thread_state();
  // Outside a paced frame it never waits.
  g_queued = 6000;
  audio_backpressure();
  // No look at the queue at all: the paced-frame check comes first.
  EXPECT_EQ(g_queue_reads, 0);

  t->in_paced_frame = 1;
  std::atomic<bool> stop{false};
  // Plays the device: each round drains 100 from the queue and moves the read index, so the
  // waiting side sees progress and not a stall.
  std::thread device([&] {
    while (!stop && g_queued > 0) {
      audio_stream_callback(nullptr, nullptr, 400, 400);
      g_queued = g_queued > 100 ? g_queued - 100 : 0;
      g_read_index += 100;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  audio_backpressure();
  // The queue only shrinks here, so the limit still holds although the device thread keeps running
  // after the wait has returned.
  EXPECT_LE(g_queued.load(), kAudioOutBackpressureFrames);
  EXPECT_EQ(t->stalled, 0);
  stop = true;
  device.join();
}

TEST_F(AudioOut, StalledDeviceCostsOneWait) {
  EmuThreadState *t = emu_thread_state();
  t->in_paced_frame = 1;
  g_queued = 6000;
  g_read_index = 77;
  audio_backpressure();  // gives up after its longest wait
  EXPECT_EQ(t->stalled, 1);
  // The read index at the time of the stall is kept; while it stays at 77, later calls don't wait
  // again.
  EXPECT_EQ(t->stall_read_index, 77u);
  g_queue_reads = 0;
  audio_backpressure();  // nothing consumed since: returns at the first look
  EXPECT_EQ(g_queue_reads, 1);
  // One step of the read index is enough to show that the device consumes again, which ends the
  // stalled state.
  g_read_index = 78;
  g_queued = 4096;
  audio_backpressure();
  EXPECT_EQ(t->stalled, 0);
}

int g_hook_runs;
void counting_hook() { g_hook_runs++; }

// The lock nests: the host hook runs at the outermost leave only, when the depth is back at 0.
TEST_F(AudioOut, SdlMutexServesTheEmulationLock) {
  snes_set_host_hook(counting_hook);
  g_hook_runs = 0;
  EmuThreadState *t = emu_thread_state();
  t->in_paced_frame = 1;
  emu_lock_enter();
  emu_lock_enter();
  emu_lock_leave();
  EXPECT_EQ(g_hook_runs, 0);  // inner leave
  emu_lock_leave();
  EXPECT_EQ(g_hook_runs, 1);
  EXPECT_EQ(t->lock_depth, 0);
  // The audio thread can take the lock once the emulation thread let go.
  std::thread other([] {
    emu_lock_enter();
    emu_lock_leave();
  });
  other.join();
  snes_set_host_hook(nullptr);
}

// base has to stay the first member: make_player returns the object as a void pointer, and the
// test expects g_spc_player to equal the address of base.
struct FakePlayer {
  SpcPlayer base;
  int resets;
  double level;
  int32_t lock_depth;
};
// Records the lock depth of the calling thread at the moment of the reset, which shows afterwards
// whether the lock was held.
void fake_player_reset(void *self, double level) {
  FakePlayer *p = static_cast<FakePlayer *>(self);
  p->resets++;
  p->level = level;
  p->lock_depth = emu_thread_state()->lock_depth;
}
const SpcPlayerOps kPlayerOps = {nullptr, nullptr, fake_player_reset};
FakePlayer g_player;
int g_factory_calls;
void *make_player() {
  g_factory_calls++;
  return &g_player;
}
void *make_nothing() {
  g_factory_calls++;
  return nullptr;
}

TEST(AudioTitlePlayer, StartedOnceTheLockExistsAndResetWithTheConsole) {
  struct Case {
    const char *name;
    void *(*factory)();
    int calls;
    bool kept;
  } cases[] = {{"no factory", nullptr, 0, false},
               {"a factory without an object", make_nothing, 1, false},
               {"a factory with an object", make_player, 1, true}};
  for (const Case &c : cases) {
    // Starts each case with zeroed counters and only the reset operation filled in.
    g_player = {{&kPlayerOps}, 0, 0, 0};
    g_factory_calls = 0;
    testing::internal::CaptureStderr();
    audio_start_title_player(c.factory);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_factory_calls, c.calls) << c.name;
    EXPECT_EQ(g_spc_player, c.kept ? &g_player.base : nullptr) << c.name;
    EXPECT_EQ(log.find("SPC player initialized") != std::string::npos, c.kept) << c.name << "\n" << log;
    EXPECT_EQ(g_player.resets, c.kept ? 1 : 0) << c.name;
    if (c.kept) {
      EXPECT_EQ(g_player.level, -1.0) << c.name;
      EXPECT_EQ(g_player.lock_depth, 1) << c.name << ": reset under the emulation lock";
    }
    // Without a player this must do nothing; with one it is the second reset.
    audio_reset_title_player();
    EXPECT_EQ(g_player.resets, c.kept ? 2 : 0) << c.name << ": a console reset resets it again";
  }
  // Clears the global so that later code doesn't reach the fake player.
  g_spc_player = nullptr;
}

}  // namespace
