// Sample voices: the mixer over small samples registered by the test.
#include "core/apu/voices.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

// The mixer works on the global tables g_voice_samples and g_voices. They are zeroed before and
// after each test, so no voice carries over and no slot keeps a pointer into a vector that the
// finished test has destroyed.
class Voices : public testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    std::memset(g_voice_samples, 0, sizeof g_voice_samples);
    std::memset(g_voices, 0, sizeof g_voices);
  }
  static void sample(int slot, const std::vector<int16_t> &pcm, uint32_t rate, uint32_t channels) {
    // Only the pointer is stored, so the caller's vector must stay alive and unresized while the
    // slot is in use. The length is in frames: four values in two channels make two frames.
    g_voice_samples[slot] = {pcm.data(), (uint32_t)(pcm.size() / channels), rate, channels};
  }
  static Voice &voice(int v, int slot, uint64_t frame, int32_t volume = 100, int32_t pitch = 1024) {
    // The position is fixed point with the whole frame in the upper 32 bits. Volume 100 and pitch
    // 1024 mean unchanged level and speed, and sample slot 0 marks a free voice. Looping starts
    // off, so a test that needs it sets the loop fields through the returned reference.
    g_voices[v] = Voice{slot, frame << 32, volume, pitch, 0, 0, 0};
    return g_voices[v];
  }
};

const std::vector<int16_t> kRamp = {0, 1000, 2000, 3000};  // mono, 4 frames

}  // namespace

TEST_F(Voices, RefusedRequestsAndNoVoicesLeaveTheOutputAlone) {
  sample(1, kRamp, 8000, 1);
  struct Case {
    const char *what;
    bool buffer;
    int frames, rate, channels;
  } cases[] = {{"three channels", true, 4, 16000, 3}, {"rate 7999", true, 4, 7999, 2},
               {"rate 192001", true, 4, 192001, 2},   {"no buffer", false, 4, 16000, 2},
               {"no frames", true, 0, 16000, 2}};
  for (const Case &c : cases) {
    // The voice is set up again for each case at frame 1, whose value 1000 would visibly change
    // the 7s if anything were mixed. Twelve values are enough even for four frames of three
    // channels.
    voice(0, 1, 1);
    std::vector<int16_t> out(12, 7);
    snes_voice_mix(c.buffer ? out.data() : nullptr, c.frames, c.rate, c.channels);
    EXPECT_EQ(out, std::vector<int16_t>(12, 7)) << c.what;
    EXPECT_EQ(g_voices[0].position, 1ull << 32) << c.what << ": the voice did not move";
  }
  // The refused calls left voice 0 playing, so it has to go before the case without voices.
  clear();
  std::vector<int16_t> out = {5, -5, 32767, -32768};
  snes_voice_mix(out.data(), 2, 48000, 2);
  EXPECT_EQ(out, (std::vector<int16_t>{5, -5, 32767, -32768})) << "no voice playing";
}

TEST_F(Voices, InterpolatesAndFreesAtTheEnd) {
  // Half speed: steps of half a frame; the last frame blends with itself.
  sample(1, kRamp, 8000, 1);
  voice(0, 1, 0);
  std::vector<int16_t> out(2 * 10, 100);
  snes_voice_mix(out.data(), 10, 16000, 2);
  // The voice reaches position 3.5 at the eighth output and 4.0, the end, after it, so the last
  // two outputs add nothing. The buffer starts at 100 to show that the mixer adds to what is
  // there.
  const int16_t want[] = {0, 500, 1000, 1500, 2000, 2500, 3000, 3000, 0, 0};
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(out[2 * i], 100 + want[i]) << "frame " << i;
    EXPECT_EQ(out[2 * i + 1], 100 + want[i]) << "frame " << i << ", right";
  }
  EXPECT_EQ(g_voices[0].sample, 0) << "freed at the sample's end";

  // Volume, mono output from a stereo sample, and clamping.
  const std::vector<int16_t> stereo = {1000, 3000, 30000, 30000};
  sample(2, stereo, 16000, 2);
  // Frame 0 averages to (1000 + 3000) / 2 = 2000 and is halved by volume 50. Frame 1 gives 15000
  // on top of 32000, which exceeds the 16-bit range and clamps to 32767.
  voice(0, 2, 0, 50);
  std::vector<int16_t> mono = {10, 32000};
  snes_voice_mix(mono.data(), 2, 16000, 1);
  EXPECT_EQ(mono[0], 10 + 2000 / 2);
  EXPECT_EQ(mono[1], 32767);
}

TEST_F(Voices, BadVoicesAreFreedWithoutContributing) {
  sample(1, kRamp, 8000, 1);
  struct Case {
    const char *what;
    int32_t slot;
    uint64_t frame;
  } cases[] = {{"at the end", 1, 4}, {"beyond the end", 1, 900}, {"slot 65", 65, 0},
               {"negative slot", -3, 0}, {"empty slot", 7, 0}};
  for (const Case &c : cases) {
    voice(3, c.slot, c.frame);
    std::vector<int16_t> out(4, 9);
    snes_voice_mix(out.data(), 2, 8000, 2);
    EXPECT_EQ(out, std::vector<int16_t>(4, 9)) << c.what;
    EXPECT_EQ(g_voices[3].sample, 0) << c.what;
  }
}

TEST_F(Voices, LoopsWrapIntoTheirRegion) {
  std::vector<int16_t> pcm(400);
  // Each sample value equals its frame number, so the output tells which frame was played.
  for (int i = 0; i < 400; i++) pcm[i] = (int16_t)i;
  sample(1, pcm, 8000, 1);
  struct Case {
    uint64_t frame;
    int32_t pitch;  // in 1/1024
    uint32_t start, end;
    uint64_t after;  // frame after one output frame
  } cases[] = {
      {204, 1024, 100, 200, 105},       // one step: 205 - 100
      {150, 1024 * 150, 100, 200, 100},  // past the end by more than the loop: restart
      {150, 1024, 100, 200, 151},       // inside the region: plays on
      {250, 1024, 300, 200, 300},       // an end before the start pins the voice at the start
  };
  // The second case steps 150 frames from 150 to 300; taking off the loop length of 100 leaves
  // 200, which is still not below the end, so the voice restarts at 100. The output is taken
  // before the step, so it shows the starting frame.
  for (const Case &c : cases) {
    Voice &v = voice(0, 1, c.frame, 100, c.pitch);
    v.loop = 1;
    v.loop_start = c.start;
    v.loop_end = c.end;
    std::vector<int16_t> out(2, 0);
    snes_voice_mix(out.data(), 1, 8000, 2);
    EXPECT_EQ(out[0], (int16_t)c.frame) << "frame " << c.frame;
    EXPECT_EQ(g_voices[0].sample, 1) << "frame " << c.frame << ": a looping voice plays on";
    EXPECT_EQ(g_voices[0].position >> 32, c.after) << "frame " << c.frame << ", pitch " << c.pitch;
  }
}

TEST_F(Voices, AStepBeyondSixtyFourBitsFreesTheVoice) {
  // (rate << 32) / 8000 times the pitch does not fit 64 bits: rather than
  // advance by a wrapped step, the voice ends after its first frame.
  std::vector<int16_t> pcm(64, 1000);
  // The rate shifted up is close to 2^64; divided by 8000 it is about 2^51, and a pitch near 2^31
  // brings the product to about 2^82.
  g_voice_samples[1] = {pcm.data(), 64, 0xFFFFFFFFu, 1};
  voice(0, 1, 0, 100, INT_MAX);
  std::vector<int16_t> out(4, 0);
  snes_voice_mix(out.data(), 2, 8000, 2);
  EXPECT_EQ(out[0], 1000) << "the first frame plays";
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(g_voices[0].sample, 0);
}

TEST_F(Voices, StopAllFreesEveryVoice) {
  sample(1, kRamp, 8000, 1);
  for (int v = 0; v < kVoiceCount; v++) voice(v, 1, 0);
  snes_voice_stop_all();
  for (int v = 0; v < kVoiceCount; v++) EXPECT_EQ(g_voices[v].sample, 0) << "voice " << v;
}
