// Audio pull: the host audio callback's way into the S-DSP output ring.
//
// The ring fills at 32040 frames per emulated second, only while the
// emulation thread runs the APU; the host plays at its own rate on its own
// thread. An adaptive linear resampler, nudged by the ring's fill level,
// keeps about 2136 frames queued, fades in after priming and out on
// underrun. The MSU-1 track and the sample voices are mixed in after it.
#pragma once
#include <cstdint>

struct Dsp;

constexpr double kDspOutputRate = 32040.0;
constexpr uint32_t kAudioPrimeFrames = 2136;
constexpr int kAudioFadeFrames = 64;

struct AudioPullState {
  double output_rate;          // Hz; 32040 until the host sets its rate
  uint8_t waiting_to_prime;    // output only the fade-out until the ring fills
  double smoothed_level;       // negative: no level seen yet
  double read_frac;            // fraction of the read position, in ring frames
  int32_t fade_in_active;
  int32_t fade_in_step;        // frames faded in so far
  int32_t fade_out_left;       // fade-out frames still to produce (0..64)
  int16_t last_left, last_right;  // last resampled frame; the fade-out starts from it
  int32_t declick_count;
  int16_t declick_from_left, declick_from_right;
};
extern AudioPullState g_audio_pull;

// Fills `frames` interleaved stereo frames under the emulation lock: the
// resampled S-DSP sound, then the MSU-1 track, the sample voices and the
// de-click ramp. Only stereo is produced: any other channel count gets
// silence (frames x channels samples), never a stereo write into a smaller
// buffer.
void snes_audio_pull(int16_t *out, int frames, int channels);
// Takes 8000..192000 Hz; anything else is ignored.
void snes_set_audio_rate(int32_t rate);
double snes_audio_rate();
// The resampler: writes exactly `frames` stereo frames.
void snes_audio_resample(Dsp *ring, int16_t *out, int frames);
// Writes `frames` frames of the fade-out from the last frame played.
void snes_audio_fade_out(int16_t *out, int frames);
// The console reset's part: back to priming, with a fade-out from the last
// frame played, and every sample voice stopped.
void snes_audio_pull_reset();
