// MSU-1 track mix: the open track, resampled linearly from 44100 Hz to the
// output rate, added into each audio pull.
//
// Deliberate divergences from the add-on:
// - The track advances with the audio device's pulls, so it keeps playing
//   (and stays in step with the device) while emulation is paused or slow.
// - A repeating track loops back to its loop point as often as one pull
//   needs, so a loop region shorter than a pull keeps playing; a loop pass
//   that reads nothing (loop point at or past the end) ends playback.
#include <cstdlib>
#include <cstring>

#include "core/apu/audio_pull.h"
#include "core/msu1/msu1.h"

namespace {

bool seek_frame(FILE *f, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, (long long)offset, SEEK_SET) == 0;
#else
  return fseeko(f, (off_t)offset, SEEK_SET) == 0;
#endif
}

bool grow_buffer(uint32_t frames) {
  Msu1 &m = g_msu1;
  if (m.mix_capacity >= frames) return true;
  void *p = std::realloc(m.mix_buffer, sizeof(int16_t[2]) * frames);
  if (!p) return false;
  m.mix_buffer = static_cast<int16_t(*)[2]>(p);
  m.mix_capacity = frames;
  return true;
}

// Reads up to `want` whole frames into buf; a trailing partial frame of a
// damaged file is never returned.
uint32_t read_frames(FILE *f, int16_t (*buf)[2], uint32_t want) {
  size_t got = std::fread(buf, 4, want, f);
  for (size_t i = 0; i < got; i++) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(buf[i]);
    const int16_t l = (int16_t)(b[0] | b[1] << 8), r = (int16_t)(b[2] | b[3] << 8);
    buf[i][0] = l;
    buf[i][1] = r;
  }
  return (uint32_t)got;
}

// Fills frames [have, n) of the buffer from the track, looping when it
// repeats; on the end of playback the rest is silence.
void fill_from_track(uint32_t have, uint32_t n) {
  Msu1 &m = g_msu1;
  bool looped = false;
  uint32_t since_loop = 0;
  while (have < n) {
    const uint32_t got = read_frames(m.track_file, m.mix_buffer + have, n - have);
    have += got;
    since_loop += got;
    if (have == n) break;
    const bool can_loop = m.repeat && (!looped || since_loop > 0);
    if (!can_loop || !seek_frame(m.track_file, (uint64_t)m.data_offset + 4 * (uint64_t)m.loop_frame)) {
      m.playing = 0;
      std::memset(m.mix_buffer + have, 0, sizeof(int16_t[2]) * (n - have));
      break;
    }
    std::clearerr(m.track_file);
    looped = true;
    since_loop = 0;
  }
}

inline int16_t clamp16(int64_t v) { return (int16_t)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

}  // namespace

void msu1_mix(int16_t *out, int frames) {
  Msu1 &m = g_msu1;
  if (!msu1_is_active() || !m.playing || !m.track_file || !out || frames <= 0) return;
  const double rate = snes_audio_rate();
  const double step = rate < 1 ? 1.0 : kMsu1TrackRate / rate;
  const int64_t c = (int64_t)((frames - 1) * step + m.mix_frac);
  const int64_t need = c + 2 > 2 ? c + 2 : 2;
  if (need > 0x10000000) return;  // far beyond any device block
  const uint32_t n = (uint32_t)need;
  if (!grow_buffer(n)) return;  // no MSU-1 sound this pull; the next one tries again

  const uint32_t carried = m.carry_count < n ? m.carry_count : n;
  std::memcpy(m.mix_buffer, m.carry, sizeof(int16_t[2]) * carried);
  fill_from_track(carried, n);

  if (m.volume != 0) {
    for (int i = 0; i < frames; i++) {
      const double x = i * step + m.mix_frac;
      const uint32_t g = (uint32_t)x;
      const double t = x - g;
      const int16_t *a = m.mix_buffer[g < n - 1 ? g : n - 1];
      const int16_t *b = m.mix_buffer[g + 1 < n - 1 ? g + 1 : n - 1];
      for (int ch = 0; ch < 2; ch++) {
        const int32_t s = (int32_t)(a[ch] + (b[ch] - a[ch]) * t);
        out[2 * i + ch] = clamp16(out[2 * i + ch] + (int64_t)m.volume * s / 255);
      }
    }
  }

  const double end = frames * step + m.mix_frac;
  const uint32_t whole = (uint32_t)end;
  const uint32_t consumed = whole < n ? whole : n;
  uint32_t keep = n - consumed;
  if (keep > kMsu1CarryFrames) keep = kMsu1CarryFrames;
  std::memcpy(m.carry, m.mix_buffer + consumed, sizeof(int16_t[2]) * keep);
  m.carry_count = keep;
  m.mix_frac = end - consumed;
}
