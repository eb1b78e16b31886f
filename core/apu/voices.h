// Sample voices: the host's own PCM sounds played over the game's audio, up
// to 8 at a time, mixed into every audio pull after the S-DSP sound and the
// MSU-1 track. The tables are touched only under the emulation lock; the
// runtime itself registers no sample and starts no voice, so the mixer
// passes the sound through until a host feature fills them.
#pragma once
#include <cstdint>

constexpr int kVoiceSampleSlots = 65;  // 1..64 usable; 0 is never a sample
constexpr int kVoiceCount = 8;

struct VoiceSample {
  const int16_t *pcm;  // interleaved by channel; null = empty entry
  uint32_t frames;
  uint32_t rate;      // Hz
  uint32_t channels;  // 1 mono, 2 stereo
};

struct Voice {
  int32_t sample;     // 0 free, 1..64 playing
  uint64_t position;  // sample frames, 32.32 fixed point
  int32_t volume;     // percent, 100 = unity
  int32_t pitch;      // speed in 1/1024; 0 or less plays at the sample's own rate
  int32_t loop;
  uint32_t loop_start, loop_end;  // frames
};

extern VoiceSample g_voice_samples[kVoiceSampleSlots];
extern Voice g_voices[kVoiceCount];

// Adds the playing voices into `frames` frames of `channels` (1 or 2)
// interleaved samples at `rate` Hz (8000..192000), with clamping. Caller
// holds the emulation lock.
void snes_voice_mix(int16_t *out, int frames, int rate, int channels);
// Stops every voice (takes the emulation lock).
void snes_voice_stop_all();
