// Sample voices mixer.
//
// Deliberate divergences from a plain fixed-point mixer:
// - A voice whose step (sample rate over output rate, times pitch) does not
//   fit 64 bits is freed rather than advanced by a wrapped step.
#include "core/apu/voices.h"

#include <cstring>

#include "core/snes/emu_lock.h"

VoiceSample g_voice_samples[kVoiceSampleSlots];
Voice g_voices[kVoiceCount];

namespace {

inline void free_voice(Voice &v) { std::memset(&v, 0, sizeof v); }

// w is a 32-bit fraction: 0 gives a and $80000000 the midpoint. For 16-bit samples the product
// stays below 2^49.
inline int64_t lerp(int64_t a, int64_t b, uint64_t w) { return a + ((b - a) * (int64_t)w) / ((int64_t)1 << 32); }

// ((rate << 32) / output rate) x pitch / 1024, exactly; false when it does
// not fit 64 bits.
bool voice_step(uint32_t sample_rate, int output_rate, int32_t pitch, uint64_t *step) {
  // Splitting base at bit 10 keeps the product within 64 bits without losing its low part. Equal
  // rates give a base of 2^32, and pitch 2048 then gives a step of 2^33, two frames.
  const uint64_t base = ((uint64_t)sample_rate << 32) / (uint64_t)output_rate;
  const uint64_t p = (uint64_t)(pitch > 0 ? pitch : 1024);
  const uint64_t low = ((base & 1023) * p) >> 10;
  const uint64_t high = base >> 10;
  if (high != 0 && high > (UINT64_MAX - low) / p) return false;
  *step = high * p + low;
  return true;
}

inline int16_t clamp16(int64_t v) { return (int16_t)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

}  // namespace

void snes_voice_mix(int16_t *out, int frames, int rate, int channels) {
  if (!out || frames <= 0 || rate < 8000 || rate > 192000 || (channels != 1 && channels != 2)) return;
  bool any = false;
  for (const Voice &v : g_voices) any |= v.sample != 0;
  if (!any) return;  // nothing plays: the frames stay as they are
  for (int u = 0; u < frames; u++) {
    int16_t *frame = out + (size_t)u * (size_t)channels;
    // The sums are 64-bit and clamped once after all voices, so loud voices that cancel each other
    // do not clip on the way.
    int64_t acc[2] = {frame[0], channels == 2 ? frame[1] : 0};
    for (Voice &v : g_voices) {
      if (v.sample == 0) continue;
      if (v.sample < 1 || v.sample >= kVoiceSampleSlots) {
        free_voice(v);
        continue;
      }
      const VoiceSample &s = g_voice_samples[v.sample];
      const uint64_t f = v.position >> 32;
      // This also ends a looping voice that runs past the sample because its loop_end lies beyond
      // it.
      if (!s.pcm || f >= s.frames || (s.channels != 1 && s.channels != 2)) {
        free_voice(v);
        continue;
      }
      const uint64_t w = v.position & 0xFFFFFFFFu;
      // The last frame is blended with itself, in a loop too.
      const uint64_t next = f + 1 >= s.frames ? f : f + 1;
      const int16_t *a = s.pcm + f * s.channels, *b = s.pcm + next * s.channels;
      for (int j = 0; j < channels; j++) {
        int64_t value;
        // A stereo sample is averaged for mono output; a mono one feeds both stereo channels.
        if (channels == 1 && s.channels == 2) value = (lerp(a[0], b[0], w) + lerp(a[1], b[1], w)) / 2;
        else {
          const int c = s.channels == 2 ? j : 0;
          value = lerp(a[c], b[c], w);
        }
        acc[j] += value * v.volume / 100;
      }

      uint64_t step;
      if (!voice_step(s.rate, rate, v.pitch, &step) || v.position > UINT64_MAX - step) {
        free_voice(v);
        continue;
      }
      v.position += step;
      const uint64_t frame_now = v.position >> 32;
      if (v.loop) {
        if (frame_now >= v.loop_end) {
          // Going back by the loop length keeps the overshoot: with loop 100..200, position 205.5
          // becomes 105.5. If that still lies outside, as with an empty loop, the voice restarts
          // at loop_start.
          v.position -= (uint64_t)(v.loop_end - v.loop_start) << 32;
          const uint64_t g = v.position >> 32;
          if (g < v.loop_start || g >= v.loop_end) v.position = (uint64_t)v.loop_start << 32;
        }
      } else if (frame_now >= s.frames) {
        free_voice(v);
      }
    }
    for (int j = 0; j < channels; j++) frame[j] = clamp16(acc[j]);
  }
}

void snes_voice_stop_all() {
  emu_lock_enter();
  for (Voice &v : g_voices) free_voice(v);
  emu_lock_leave();
}
