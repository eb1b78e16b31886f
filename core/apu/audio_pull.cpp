#include "core/apu/audio_pull.h"

#include <cstring>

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

void snes_audio_resample(Dsp *ring, int16_t *out, int frames) {
  AudioPullState &a = g_audio_pull;
  if (frames < 1) return;
  const uint32_t q = dsp_queued_frames(ring);
  double prev;
  if (a.waiting_to_prime) {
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
  const double level = prev < 0 ? (double)q : prev + 0.05 * ((double)q - prev);
  a.smoothed_level = level;

  double r = 1.0 + 0.05 * (level - kAudioPrimeFrames) / kAudioPrimeFrames;
  if (r < 0.995) r = 0.995;
  if (r > 1.005) r = 1.005;
  r *= kDspOutputRate / a.output_rate;

  int h;
  const double need = (double)(int64_t)((frames - 1) * r + a.read_frac) + 2;
  if ((double)q >= need) {
    h = frames;
  } else if (q < 2) {
    h = 0;
  } else {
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
  for (int i = 0; i < h; i++) {
    const double x = i * r + a.read_frac;
    const uint32_t m = (uint32_t)x;
    const double t = x - m;
    const int16_t *f0 = ring->ring[(read + m) & (kDspRingFrames - 1)];
    const int16_t *f1 = ring->ring[(read + m + 1) & (kDspRingFrames - 1)];
    const int16_t l0 = f0[0], r0 = f0[1], l1 = f1[0], r1 = f1[1];
    int32_t left = (int32_t)(l0 + (l1 - l0) * t);
    int32_t right = (int32_t)(r0 + (r1 - r0) * t);
    if (a.fade_in_active) {
      int32_t k = a.fade_in_step < kAudioFadeFrames ? a.fade_in_step : kAudioFadeFrames;
      if (++a.fade_in_step >= kAudioFadeFrames) a.fade_in_active = 0;
      left = left * k / kAudioFadeFrames;
      right = right * k / kAudioFadeFrames;
    }
    out[2 * i] = (int16_t)left;
    out[2 * i + 1] = (int16_t)right;
  }

  if (h > 0) {
    a.last_left = out[2 * (h - 1)];
    a.last_right = out[2 * (h - 1) + 1];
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
  a.fade_out_left = kAudioFadeFrames;
  a.declick_count = 0;
  a.declick_from_left = a.declick_from_right = 0;
  emu_lock_leave();
  snes_voice_stop_all();
}
