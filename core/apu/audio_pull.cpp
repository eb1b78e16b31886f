/*
 * Produces the host's stereo output by resampling the S-DSP ring, then mixing in the other sources
 * and applying the de-click ramp. g_audio_pull carries the read fraction, smoothed fill level and
 * fade positions from one call to the next, so sound continues across buffers of any size. The
 * resampler moves between two states: priming, which plays only a fade-out until enough frames are
 * queued, and playing, which falls back to priming on underrun. snes_audio_pull and the reset
 * change this state under the emulation lock.
 */
#include "core/apu/audio_pull.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/apu/apu.h"
#include "core/apu/dsp.h"
#include "core/snes/emu_lock.h"
#include "core/msu1/msu1.h"
#include "core/snes/snes.h"
#include "core/apu/voices.h"
#include "core/snes/diag_hooks.h"

AudioPullState g_audio_pull = {kDspOutputRate, 1, -1.0, 0.0, 0, 0, 0, 0, 0, 0, 0, 0};

void snes_set_audio_rate(int32_t rate) {
  if (rate >= 8000 && rate <= 192000) g_audio_pull.output_rate = rate;
}

double snes_audio_rate() { return g_audio_pull.output_rate; }

// The count drops before use, so a full fade runs from 63/64 down to 0: a last sample of 6400
// gives 6300, 6200 and so on. A fade may span several calls, and frames after its end are silent.
void snes_audio_fade_out(int16_t *out, int frames) {
  AudioPullState &a = g_audio_pull;
  for (int i = 0; i < frames; i++) {
    int k = 0;
    if (a.fade_out_left > 0) k = --a.fade_out_left;
    out[2 * i] = (int16_t)(a.last_left * k / kAudioFadeFrames);
    out[2 * i + 1] = (int16_t)(a.last_right * k / kAudioFadeFrames);
  }
  if (a.fade_out_left == 0) a.last_left = a.last_right = 0;
}

namespace {

constexpr uint32_t kRingMask = kDspRingFrames - 1;

// One output frame of the interpolation (no fade).
inline void resample_one(const int16_t *ring, uint32_t read, double r, double frac, int i, int16_t *out) {
  // The position comes from i rather than a running sum, so rounding errors do not build up. With
  // i = 3, r = 1.5 and frac = 0.25, x is 4.75: three quarters of the way from ring frame read + 4
  // to read + 5.
  const double x = i * r + frac;
  const uint32_t m = (uint32_t)x;
  const double t = x - m;
  const int16_t *f0 = ring + 2 * ((read + m) & kRingMask);
  const int16_t *f1 = ring + 2 * ((read + m + 1) & kRingMask);
  const int16_t l0 = f0[0], r0 = f0[1], l1 = f1[0], r1 = f1[1];
  out[2 * i] = (int16_t)(int32_t)(l0 + (l1 - l0) * t);
  out[2 * i + 1] = (int16_t)(int32_t)(r0 + (r1 - r0) * t);
}

#if defined(__SSE2__)
// Ring frame `slot` and the one after it as four 32-bit lanes: left,
// right, next left, next right.
inline __m128i frame_pair(const int16_t *ring, uint32_t slot) {
  // The frame after the last slot is slot 0, and an eight-byte load here would run past the ring's
  // end.
  if (slot == kRingMask) return _mm_set_epi32(ring[1], ring[0], ring[2 * kRingMask + 1], ring[2 * kRingMask]);
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(ring + 2 * slot));
  // Pairing each sample with itself puts it in the upper half of its lane, and the arithmetic
  // shift brings it down sign-extended.
  return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}
#endif

// Output frames i to h - 1 of the interpolation (no fade). Two frames at a
// time where the vector unit is there: every lane does exactly the scalar
// arithmetic (x = i x r + frac, m = trunc(x), t = x - m, a0 + (a1 - a0) x t
// in double precision), so the result is the same to the bit; an
// interpolated value lies between its two samples, so packing it to 16 bits
// never saturates.
void resample_frames(const int16_t *ring, uint32_t read, double r, double frac, int i, int h, int16_t *out) {
#if defined(__SSE2__)
  const __m128d rv = _mm_set1_pd(r), fv = _mm_set1_pd(frac), two = _mm_set1_pd(2.0);
  __m128d iv = _mm_set_pd(i + 1, i);
  for (; i + 2 <= h; i += 2, iv = _mm_add_pd(iv, two)) {
    const __m128d x = _mm_add_pd(_mm_mul_pd(iv, rv), fv);
    const __m128i m = _mm_cvttpd_epi32(x);  // x lies in 0 .. frames x 24
    const __m128d t = _mm_sub_pd(x, _mm_cvtepi32_pd(m));
    const __m128i a = frame_pair(ring, (read + (uint32_t)_mm_cvtsi128_si32(m)) & kRingMask);
    const __m128i b = frame_pair(ring, (read + (uint32_t)_mm_cvtsi128_si32(_mm_shuffle_epi32(m, 1))) & kRingMask);
    // Only the two low lanes matter, next minus current for left and right; the conversion to
    // double ignores the upper two.
    const __m128i da = _mm_sub_epi32(_mm_unpackhi_epi64(a, a), a);
    const __m128i db = _mm_sub_epi32(_mm_unpackhi_epi64(b, b), b);
    const __m128d va = _mm_add_pd(_mm_cvtepi32_pd(a), _mm_mul_pd(_mm_cvtepi32_pd(da), _mm_unpacklo_pd(t, t)));
    const __m128d vb = _mm_add_pd(_mm_cvtepi32_pd(b), _mm_mul_pd(_mm_cvtepi32_pd(db), _mm_unpackhi_pd(t, t)));
    const __m128i o = _mm_unpacklo_epi64(_mm_cvttpd_epi32(va), _mm_cvttpd_epi32(vb));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 2 * i), _mm_packs_epi32(o, o));
  }
#endif
  for (; i < h; i++) resample_one(ring, read, r, frac, i, out);
}

}  // namespace

void snes_audio_resample(Dsp *ring, int16_t *out, int frames) {
  AudioPullState &a = g_audio_pull;
  if (frames < 1) return;
  const uint32_t q = dsp_queued_frames(ring);
  double prev;
  if (a.waiting_to_prime) {
    // Waiting for the fade-out as well keeps a quickly refilled ring from cutting it short.
    if (q < kAudioPrimeFrames || a.fade_out_left != 0) {
      snes_audio_fade_out(out, frames);
      stats_priming(q);
      return;
    }
    a.waiting_to_prime = 0;
    a.fade_in_active = 1;
    a.fade_in_step = 0;
    prev = q;
  } else {
    prev = a.smoothed_level;
  }
  // The level moves 5% of the way to the current fill on each call: from 2136 with 2536 queued it
  // becomes 2156.
  const double level = prev < 0 ? (double)q : prev + 0.05 * ((double)q - prev);
  a.smoothed_level = level;

  // A level above 2136 reads the ring faster and one below reads it slower. The 0.5% limit is
  // reached about 214 frames from the target.
  double r = 1.0 + 0.05 * (level - kAudioPrimeFrames) / kAudioPrimeFrames;
  if (r < 0.995) r = 0.995;
  if (r > 1.005) r = 1.005;
  r *= kDspOutputRate / a.output_rate;

  int h;
  // The last output frame interpolates between ring frames m and m + 1, so m + 2 must be queued.
  // For 480 frames at r = 0.6675 and no fraction, m is 319 and 321 are needed.
  const double need = (double)(int64_t)((frames - 1) * r + a.read_frac) + 2;
  if ((double)q >= need) {
    h = frames;
  } else if (q < 2) {
    h = 0;
  } else {
    // Counts the output frames whose position is at most q - 2, so that the following ring frame
    // is still queued.
    double s = (double)(q - 2) - a.read_frac;
    if (s <= 0) {
      h = 0;
    } else {
      int64_t n = (int64_t)(s / r) + 1;
      h = n < frames ? (int)n : frames;
    }
  }

  // The ring's frames are read in place (as dsp_peek_frame reads them).
  const uint32_t read = ring->ring_read;
  int i = 0;
  // Gains run from 0 to 63/64. If h ends the loop early, the next call resumes at fade_in_step;
  // otherwise the bulk resampler continues from the same i.
  for (; i < h && a.fade_in_active; i++) {  // the first 64 frames after priming
    resample_one(ring->ring[0], read, r, a.read_frac, i, out);
    int32_t k = a.fade_in_step < kAudioFadeFrames ? a.fade_in_step : kAudioFadeFrames;
    if (++a.fade_in_step >= kAudioFadeFrames) a.fade_in_active = 0;
    out[2 * i] = (int16_t)(out[2 * i] * k / kAudioFadeFrames);
    out[2 * i + 1] = (int16_t)(out[2 * i + 1] * k / kAudioFadeFrames);
  }
  resample_frames(ring->ring[0], read, r, a.read_frac, i, h, out);

  if (h > 0) {
    a.last_left = out[2 * (h - 1)];
    a.last_right = out[2 * (h - 1) + 1];
    // This is where the next call's first frame falls: 480 frames at 0.6675 give 320.4, so 320 are
    // consumed and about 0.4 is kept.
    const double p = h * r + a.read_frac;
    const uint32_t whole = (uint32_t)p;
    dsp_consume_frames(ring, whole);
    a.read_frac = p - whole;
  }
  if (h < frames) {  // underrun: fade out from the last frame and prime again
    a.read_frac = 0;
    a.fade_in_active = 1;
    a.fade_in_step = 0;
    a.waiting_to_prime = 1;
    a.fade_out_left = kAudioFadeFrames;
    stats_underflow(q, (uint32_t)(frames - h));
    snes_audio_fade_out(out + 2 * h, frames - h);
  }
}

// The weights n - 1 and 129 - n add up to 128: a count of 128 starts at 127/128 of the old level,
// and n = 1 gives the output alone. Any remaining count carries into the next call.
static void declick(int16_t *out, int frames) {
  AudioPullState &a = g_audio_pull;
  int32_t n = a.declick_count;
  for (int i = 0; i < frames && n > 0; i++, n--) {
    out[2 * i] = (int16_t)((a.declick_from_left * (n - 1) + out[2 * i] * (129 - n)) / 128);
    out[2 * i + 1] = (int16_t)((a.declick_from_right * (n - 1) + out[2 * i + 1] * (129 - n)) / 128);
  }
  a.declick_count = n;
}

void snes_audio_pull(int16_t *out, int frames, int channels) {
  if (!out || frames < 1) return;
  if (channels != 2) {
    if (channels > 0) std::memset(out, 0, sizeof(int16_t) * (size_t)frames * (size_t)channels);
    return;
  }
  emu_lock_enter();
  if (g_snes && g_snes->apu) snes_audio_resample(g_snes->apu->dsp, out, frames);
  else std::memset(out, 0, sizeof(int16_t) * 2 * (size_t)frames);
  msu1_mix(out, frames);
  snes_voice_mix(out, frames, (int)(g_audio_pull.output_rate + 0.5), channels);
  // Runs last so that the ramp covers the whole mix, not just the S-DSP sound.
  declick(out, frames);
  emu_lock_leave();
}

void snes_audio_pull_reset() {
  emu_lock_enter();
  AudioPullState &a = g_audio_pull;
  a.waiting_to_prime = 1;
  a.smoothed_level = -1.0;
  a.read_frac = 0;
  a.fade_in_active = 1;
  a.fade_in_step = 0;
  // last_left and last_right are kept, because the fade-out starts from them.
  a.fade_out_left = kAudioFadeFrames;
  a.declick_count = 0;
  a.declick_from_left = a.declick_from_right = 0;
  emu_lock_leave();
  snes_voice_stop_all();
}
