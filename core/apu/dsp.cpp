// S-DSP: voices, envelopes, echo and the output ring.
//
// Deliberate divergences from the chip:
// - Whole samples: every register is taken as it stands when the frame is
//   produced; BRR blocks decode 16 samples at once when the pitch counter
//   wraps; each voice counts its own envelope period and the noise its own.
// - A processed key-on restarts the voice at once (no start-up delay),
//   with its first block decoded.
// - The voice-subset re-mix engine is never attached.
// Idle voices and a silent echo take shorter paths that produce exactly what
// the full step would.
#include "core/apu/dsp.h"

#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/apu/shadow_mixer.h"
#include "core/snes/diag_hooks.h"

static inline int32_t clamp16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

Dsp *dsp_new(uint8_t *ram) {
  Dsp *dsp = static_cast<Dsp *>(std::calloc(1, sizeof(Dsp)));
  if (!dsp) std::abort();
  dsp->ram = ram;
  dsp->shadow = dsp_shadow_new();
  return dsp;
}

static void decode_all_regs(Dsp *d);

void dsp_reset(Dsp *d) {
  d->suppress_output = 0;
  std::memset(d->regs, 0, sizeof d->regs);
  d->regs[0x7C] = 0xFF;
  std::memset(d->voices, 0, sizeof d->voices);
  d->dir_page = 0;
  d->even_sample = 0;
  d->mute = 1;
  d->soft_reset = 1;
  d->main_vol_l = d->main_vol_r = 0;
  d->noise_sample = -16384;
  d->noise_rate = 0;
  d->noise_counter = 0;
  d->echo_writes = 0;
  d->echo_vol_l = d->echo_vol_r = d->echo_feedback = 0;
  d->echo_start = 0;
  d->echo_delay = 1;
  d->echo_remain = 1;
  d->echo_index = 0;
  d->fir_index = 0;
  std::memset(d->fir_coef, 0, sizeof d->fir_coef);
  std::memset(d->fir_left, 0, sizeof d->fir_left);
  std::memset(d->fir_right, 0, sizeof d->fir_right);
  std::memset(d->ring, 0, sizeof d->ring);
  d->ring_write = d->ring_read = 0;
  // FLG comes out of reset at $E0 (soft reset, mute, no echo writes), the
  // state set above; every other field follows the cleared image (ADSR1 0
  // is GAIN mode, GAIN 0 a direct envelope of 0).
  d->regs[0x6C] = 0xE0;
  decode_all_regs(d);
}

uint8_t dsp_read(Dsp *d, uint8_t reg) {
  reg &= 0x7F;
  return reg == 0x4C ? 0 : d->regs[reg];
}

// The state a register value stands for: voice and global fields, kept
// from the register image by every write, by reset and by a state load.
// Key-on ($4C) and the end-flag clear ($7C) are events of a write and are
// left to dsp_write.
static void decode_reg(Dsp *d, uint8_t reg, uint8_t v) {
  const uint8_t lo = reg & 0x0F;
  if (lo <= 9) {
    DspVoice &vc = d->voices[reg >> 4];
    switch (lo) {
      case 0: vc.vol_l = (int8_t)v; break;
      case 1: vc.vol_r = (int8_t)v; break;
      case 2: vc.pitch = (uint16_t)((vc.pitch & 0x3F00) | v); break;
      case 3: vc.pitch = (uint16_t)((vc.pitch & 0xFF) | ((v & 0x3F) << 8)); break;
      case 4: vc.srcn = v; break;
      case 5:
        vc.rates[0] = dsp_rate_table[(v & 0xF) * 2 + 1];
        vc.rates[1] = dsp_rate_table[((v >> 4) & 7) * 2 + 16];
        vc.use_gain = !(v & 0x80);
        break;
      case 6:
        vc.rates[2] = dsp_rate_table[v & 0x1F];
        vc.sustain_level = (uint16_t)((((v >> 5) & 7) + 1) * 256);
        break;
      case 7:
        vc.direct_gain = !(v & 0x80);
        if (v & 0x80) {
          vc.gain_mode = (v >> 5) & 3;
          vc.rates[3] = dsp_rate_table[v & 0x1F];
        } else {
          vc.gain_value = (uint16_t)((v & 0x7F) * 16);
        }
        break;
      default: break;  // ENVX, OUTX: image only
    }
    return;
  }
  if (lo == 0x0F) {
    d->fir_coef[reg >> 4] = (int8_t)v;
    return;
  }
  switch (reg) {
    case 0x0C: d->main_vol_l = (int8_t)v; break;
    case 0x1C: d->main_vol_r = (int8_t)v; break;
    case 0x2C: d->echo_vol_l = (int8_t)v; break;
    case 0x3C: d->echo_vol_r = (int8_t)v; break;
    case 0x0D: d->echo_feedback = (int8_t)v; break;
    case 0x2D: for (int i = 0; i < 8; i++) d->voices[i].pitch_mod = (v >> i) & 1; break;
    case 0x3D: for (int i = 0; i < 8; i++) d->voices[i].use_noise = (v >> i) & 1; break;
    case 0x4D: for (int i = 0; i < 8; i++) d->voices[i].echo_enable = (v >> i) & 1; break;
    case 0x5C: for (int i = 0; i < 8; i++) d->voices[i].key_off = (v >> i) & 1; break;
    case 0x5D: d->dir_page = (uint16_t)(v << 8); break;
    case 0x6C:
      d->soft_reset = (v >> 7) & 1;
      d->mute = (v >> 6) & 1;
      d->echo_writes = !(v & 0x20);
      d->noise_rate = dsp_rate_table[v & 0x1F];
      break;
    case 0x6D: d->echo_start = (uint16_t)(v << 8); break;
    case 0x7D: d->echo_delay = (v & 0xF) ? (uint16_t)((v & 0xF) * 512) : 1; break;
    default: break;
  }
}

// Every field the register image decides, brought into line with it.
static void decode_all_regs(Dsp *d) {
  for (int reg = 0; reg < 128; reg++)
    if (reg != 0x4C && reg != 0x7C) decode_reg(d, (uint8_t)reg, d->regs[reg]);
}

void dsp_write(Dsp *d, uint8_t reg, uint8_t v) {
  stats_dsp_event(reg, v);
  reg &= 0x7F;
  d->regs[reg] = v;
  if (reg == 0x4C) {
    for (int i = 0; i < 8; i++)
      if ((v >> i) & 1) d->voices[i].key_on = 1;
  } else if (reg == 0x7C) {
    d->regs[0x7C] = 0;  // any write clears every end flag
  } else {
    decode_reg(d, reg, v);
  }
}

// ---- voices ----------------------------------------------------------------

static inline uint16_t ram_word(const uint8_t *ram, uint16_t a) {
  return (uint16_t)(ram[a] | (ram[(uint16_t)(a + 1)] << 8));
}

static void brr_decode(Dsp *d, int v) {
  DspVoice &vc = d->voices[v];
  int16_t *b = vc.decode_buffer;
  b[0] = b[16];
  b[1] = b[17];
  b[2] = b[18];
  if (vc.block_flags == 1 || vc.block_flags == 3) {  // the previous block ended: go to the loop point
    vc.decode_offset = ram_word(d->ram, (uint16_t)(vc.srcn * 4 + d->dir_page + 2));
    if (vc.block_flags == 1) {
      vc.env_state = kEnvRelease;
      vc.envelope = 0;
    }
    d->regs[0x7C] |= (uint8_t)(1u << v);
  }
  const uint8_t *ram = d->ram;
  uint8_t h = ram[vc.decode_offset++];
  vc.block_flags = h & 3;
  const int shift = h >> 4;
  const int filter = (h >> 2) & 3;
  int32_t old_s = vc.old_s, older_s = vc.older_s;
  uint8_t byte = 0;
  for (int k = 0; k < 16; k++) {
    int n;
    if (!(k & 1)) {
      byte = ram[vc.decode_offset++];
      n = byte >> 4;
    } else {
      n = byte & 0xF;
    }
    n = (n ^ 8) - 8;  // signed 4-bit
    int32_t s = shift < 13 ? (n * (1 << shift)) >> 1 : (n < 0 ? -2048 : 0);
    switch (filter) {
      case 1: s += old_s + ((-old_s) >> 4); break;
      case 2: s += old_s * 2 + ((-old_s * 3) >> 5) - older_s + (older_s >> 4); break;
      case 3: s += old_s * 2 + ((-old_s * 13) >> 6) - older_s + ((older_s * 3) >> 4); break;
      default: break;
    }
    s = clamp16(s);
    s = (int16_t)(s * 2) >> 1;  // the decoder keeps 15 bits
    b[3 + k] = (int16_t)s;
    older_s = old_s;
    old_s = s;
  }
  vc.old_s = (int16_t)old_s;
  vc.older_s = (int16_t)older_s;
}

static inline void exp_decrease(DspVoice &vc) {
  if (vc.envelope) vc.envelope = (uint16_t)(vc.envelope - (((vc.envelope - 1) >> 8) + 1));
}

static void envelope_step(DspVoice &vc, bool g) {
  int32_t e = vc.envelope;
  if (vc.env_state == kEnvRelease) {
    e -= 8;
    vc.envelope = (uint16_t)(e < 0 ? 0 : e);
    return;
  }
  if (g) {
    switch (vc.gain_mode) {
      case 0: e -= 32; if (e < 0) e = 0; vc.envelope = (uint16_t)e; break;
      case 1: exp_decrease(vc); break;
      case 2: e += 32; vc.envelope = (uint16_t)(e > 2047 ? 2047 : e); break;
      default: e += e < 0x600 ? 32 : 8; vc.envelope = (uint16_t)(e > 2047 ? 2047 : e); break;
    }
  } else if (vc.env_state == kEnvAttack) {
    e += vc.rates[0] == 1 ? 1024 : 32;
    vc.envelope = (uint16_t)(e > 2047 ? 2047 : e);
  } else {
    exp_decrease(vc);
  }
  if (vc.env_state == kEnvAttack && vc.envelope > 0x7DF) vc.env_state = kEnvDecay;
  else if (vc.env_state == kEnvDecay && vc.envelope < vc.sustain_level) vc.env_state = kEnvSustain;
}

// The voice's input sample: noise, or the gaussian interpolation of four
// decoded samples at the pitch counter.
static inline int32_t voice_sample(const Dsp *d, const DspVoice &vc) {
  if (vc.use_noise) return d->noise_sample;
  const int16_t *b = vc.decode_buffer + (vc.pitch_counter >> 12);
  const int f = (vc.pitch_counter >> 4) & 0xFF;
  const uint16_t *G = dsp_gauss_table;
  int32_t t = ((G[255 - f] * b[0]) >> 10) + ((G[511 - f] * b[1]) >> 10) + ((G[256 + f] * b[2]) >> 10);
  t = (int16_t)t;
  t += (G[f] * b[3]) >> 10;
  return clamp16(t) >> 1;
}

// A voice's pitch step this sample, modulated by the voice before it when
// its modulation bit is set.
static inline int32_t voice_pitch(const Dsp *d, int v) {
  const DspVoice &vc = d->voices[v];
  int32_t p = vc.pitch;
  if (v > 0 && vc.pitch_mod) {
    p = (p * ((d->voices[v - 1].sample_out >> 4) + 1024)) >> 10;
    if (p > 0x3FFF) p = 0x3FFF;
    if (p < 0) p = 0;
  }
  return p;
}

static inline __attribute__((always_inline)) void voice_step(Dsp *d, int v) {
  DspVoice &vc = d->voices[v];
  int32_t p = voice_pitch(d, v);
  int32_t c = vc.pitch_counter + p;
  if (c > 0xFFFF) brr_decode(d, v);
  vc.pitch_counter = (uint16_t)c;

  // The sample is only needed when the envelope ends above 0; it is taken
  // first only when a key-on is about to clear the buffer it reads.
  int32_t s = 0;
  bool sampled = d->even_sample && !vc.key_off && vc.key_on;
  if (sampled) s = voice_sample(d, vc);

  if (d->even_sample) {
    if (vc.key_off) {
      vc.env_state = kEnvRelease;
    } else if (vc.key_on) {
      // The first block is decoded at once and the interpolation starts on
      // its first four samples: the voice sounds at the block's level as
      // soon as its envelope rises, whatever its pitch.
      vc.key_on = 0;
      vc.block_flags = 0;
      vc.decode_offset = ram_word(d->ram, (uint16_t)(vc.srcn * 4 + d->dir_page));
      std::memset(vc.decode_buffer, 0, sizeof vc.decode_buffer);
      vc.pitch_counter = 0x3000;
      brr_decode(d, v);
      vc.envelope = 0;
      vc.env_state = kEnvAttack;
    }
  }
  if (d->soft_reset) {
    vc.env_state = kEnvRelease;
    vc.envelope = 0;
  }

  const bool g = vc.env_state != kEnvRelease && vc.use_gain;
  if (g && vc.direct_gain) {
    vc.envelope = vc.gain_value;
  } else if (vc.env_state == kEnvRelease) {
    if (vc.envelope) envelope_step(vc, g);  // a released voice at 0 stays at 0
  } else {
    uint16_t rate = g ? vc.rates[3] : vc.rates[vc.env_state < 2 ? vc.env_state : 2];
    if (rate != 0 && ++vc.rate_counter >= rate) {
      vc.rate_counter = 0;
      envelope_step(vc, g);
    }
  }

  d->regs[v * 16 + 8] = (uint8_t)(vc.envelope >> 4);
  int16_t o = 0;
  if (vc.envelope) {
    if (!sampled) s = voice_sample(d, vc);
    o = (int16_t)((vc.envelope * s) >> 11);
  }
  d->regs[v * 16 + 9] = (uint8_t)(o >> 7);
  vc.sample_out = o;
}

// el, er: the echo input of the voices (their clamped sum, voice 0 first),
// which the voice loop gathers only when the echo unit writes: otherwise
// nothing reads it.
static void echo_step(Dsp *d, int32_t *L, int32_t *R, int32_t el, int32_t er) {
  uint8_t *ram = d->ram;
  const uint16_t a = (uint16_t)(d->echo_start + d->echo_index * 4);
  const unsigned fi = d->fir_index & 7;  // a loaded state could hold any byte here
  if (a <= 0xFFFC) {  // the four bytes do not wrap (always so for a buffer start set by ESA)
    uint32_t w;       // left sample in the low half
    std::memcpy(&w, ram + a, 4);
    d->fir_left[fi] = (int16_t)(uint16_t)w >> 1;
    d->fir_right[fi] = (int16_t)(uint16_t)(w >> 16) >> 1;
  } else {
    d->fir_left[fi] = (int16_t)ram_word(ram, a) >> 1;
    d->fir_right[fi] = (int16_t)ram_word(ram, (uint16_t)(a + 2)) >> 1;
  }

  // The filter's output reaches only the echo volumes and the feedback:
  // with all three at 0 it adds nothing and is not computed.
  int32_t fl = 0, fr = 0;
  if (d->echo_vol_l | d->echo_vol_r | d->echo_feedback) {
    for (unsigned k = 0; k < 7; k++) {
      unsigned h = (fi + k + 1) & 7;
      fl += (d->fir_coef[k] * d->fir_left[h]) >> 6;
      fr += (d->fir_coef[k] * d->fir_right[h]) >> 6;
    }
    fl = (int16_t)fl;
    fr = (int16_t)fr;
    fl = clamp16(fl + ((d->fir_coef[7] * d->fir_left[fi]) >> 6)) & ~1;
    fr = clamp16(fr + ((d->fir_coef[7] * d->fir_right[fi]) >> 6)) & ~1;

    *L = clamp16(*L + ((d->echo_vol_l * fl) >> 7));
    *R = clamp16(*R + ((d->echo_vol_r * fr) >> 7));
  }

  if (d->echo_writes) {
    el = clamp16(el + ((fl * d->echo_feedback) >> 7));
    er = clamp16(er + ((fr * d->echo_feedback) >> 7));
    ram[a] = (uint8_t)(el & 0xFE);
    ram[(uint16_t)(a + 1)] = (uint8_t)(el >> 8);
    ram[(uint16_t)(a + 2)] = (uint8_t)(er & 0xFE);
    ram[(uint16_t)(a + 3)] = (uint8_t)(er >> 8);
  }
  d->echo_index++;
  d->fir_index = (uint8_t)((fi + 1) & 7);
  if (--d->echo_remain == 0) {
    d->echo_remain = d->echo_delay;
    d->echo_index = 0;
  }
}

// A released voice at envelope 0 that no key-on restarts this sample stays
// silent: of its step only the pitch counter (and the BRR decoding and ENDX
// it drives) and the zero outputs are left.
static inline bool voice_quiet(const Dsp *d, const DspVoice &vc) {
  return vc.env_state == kEnvRelease && vc.envelope == 0 && !(d->even_sample && vc.key_on && !vc.key_off);
}

static inline __attribute__((always_inline)) void quiet_voice_step(Dsp *d, int v) {
  DspVoice &vc = d->voices[v];
  int32_t p = voice_pitch(d, v);
  if (p != 0) {
    int32_t c = vc.pitch_counter + p;
    if (c > 0xFFFF) brr_decode(d, v);
    vc.pitch_counter = (uint16_t)c;
  }
  d->regs[v * 16 + 8] = 0;
  d->regs[v * 16 + 9] = 0;
  vc.sample_out = 0;
}

// A voice that is quiet (above) with pitch 0 and output 0 does nothing at
// all this sample but write its zero outputs: the pitch counter stands
// still, whatever the modulation.
static_assert(offsetof(DspVoice, envelope) == 2 && offsetof(DspVoice, sample_out) == 4 &&
                  offsetof(DspVoice, env_state) == 6 && offsetof(DspVoice, key_on) == 7,
              "pitch, envelope, sample_out, env_state and key_on make one word");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the idle word and the echo reads take a little-endian host");
static inline uint64_t voice_word(const DspVoice &vc) {
  uint64_t w;
  std::memcpy(&w, &vc.pitch, 8);
  return w;
}
constexpr uint64_t kIdleVoiceWord = (uint64_t)kEnvRelease << 48;

// The end of every frame: noise, the ring and the statistics, even_sample.
static inline void finish_frame(Dsp *d, int32_t L, int32_t R) {
  if (d->noise_rate != 0 && ++d->noise_counter >= d->noise_rate) {
    int32_t t = d->noise_sample >> 1;
    int32_t n = (((d->noise_sample ^ t) & 1) << 14) | (t & 0x3FFF);
    d->noise_sample = (int16_t)((n ^ 0x4000) - 0x4000);  // sign-extend from bit 14
    d->noise_counter = 0;
  }

  if (!d->suppress_output) {
    uint32_t q = d->ring_write - d->ring_read;
    bool stored = q < kDspRingFrames;
    if (stored) {
      int16_t *slot = d->ring[d->ring_write & (kDspRingFrames - 1)];
      slot[0] = (int16_t)L;
      slot[1] = (int16_t)R;
      d->ring_write++;
    }
    stats_sample((int16_t)L, (int16_t)R, !stored, stored ? q + 1 : q);
  }
  d->even_sample ^= 1;
}

// Every voice idle, no shadow mixer, echo volumes and feedback 0: the frame
// is silent and of the echo unit only the filter history (read from the
// buffer), the zeroes written back and the buffer position move.
static __attribute__((noinline)) void silent_frame(Dsp *d) {
  for (int v = 0; v < 8; v++) {
    d->regs[v * 16 + 8] = 0;
    d->regs[v * 16 + 9] = 0;
  }
  uint8_t *ram = d->ram;
  const uint16_t a = (uint16_t)(d->echo_start + d->echo_index * 4);
  const unsigned fi = d->fir_index & 7;
  if (a <= 0xFFFC) {  // the four bytes do not wrap (always so for a buffer start set by ESA)
    uint32_t w;  // left sample in the low half
    std::memcpy(&w, ram + a, 4);
    d->fir_left[fi] = (int16_t)(uint16_t)w >> 1;
    d->fir_right[fi] = (int16_t)(uint16_t)(w >> 16) >> 1;
    if (d->echo_writes) std::memset(ram + a, 0, 4);
  } else {
    d->fir_left[fi] = (int16_t)ram_word(ram, a) >> 1;
    d->fir_right[fi] = (int16_t)ram_word(ram, (uint16_t)(a + 2)) >> 1;
    if (d->echo_writes)
      for (int i = 0; i < 4; i++) ram[(uint16_t)(a + i)] = 0;
  }
  d->echo_index++;
  d->fir_index = (uint8_t)((fi + 1) & 7);
  if (--d->echo_remain == 0) {
    d->echo_remain = d->echo_delay;
    d->echo_index = 0;
  }
  finish_frame(d, 0, 0);
}

// The full frame; busy: some voice is not idle.
static __attribute__((noinline)) void mixed_frame(Dsp *d, bool busy) {
  int32_t L = 0, R = 0, el = 0, er = 0;
  const bool echo_in = d->echo_writes;
  if (!busy) {
    for (int v = 0; v < 8; v++) d->regs[v * 16 + 8] = d->regs[v * 16 + 9] = 0;
  } else {
    // Unrolled: each voice's register offsets, and whether it has a voice
    // before it to modulate its pitch, become constants.
#pragma GCC unroll 8
    for (int v = 0; v < 8; v++) {
      if (voice_quiet(d, d->voices[v])) {
        quiet_voice_step(d, v);
        continue;
      }
      voice_step(d, v);
      const DspVoice &vc = d->voices[v];
      if (vc.sample_out == 0) continue;  // adds nothing to an already clamped sum
      L = clamp16(L + ((vc.sample_out * vc.vol_l) >> 6));
      R = clamp16(R + ((vc.sample_out * vc.vol_r) >> 6));
      // The echo input, in the same voice order (its sum is clamped at
      // every step too).
      if (echo_in && vc.echo_enable) {
        el = clamp16(el + ((vc.vol_l * vc.sample_out) >> 6));
        er = clamp16(er + ((vc.vol_r * vc.sample_out) >> 6));
      }
    }
  }
  L = clamp16((L * d->main_vol_l) >> 7);
  R = clamp16((R * d->main_vol_r) >> 7);
  if (d->shadow) {
    int16_t l2, r2;
    dsp_shadow_sample(d->shadow, d, (int16_t)L, (int16_t)R, &l2, &r2);
    L = l2;
    R = r2;
  }
  echo_step(d, &L, &R, el, er);
  if (d->mute) L = R = 0;
  finish_frame(d, L, R);
}

void dsp_cycle(Dsp *d) {
  // Any bit set: some voice is not idle (a sounding voice 0 answers at once).
  const DspVoice *vs = d->voices;
  uint64_t busy = voice_word(vs[0]) ^ kIdleVoiceWord;
  if (busy) {
    mixed_frame(d, true);
    return;
  }
  busy = (voice_word(vs[1]) ^ kIdleVoiceWord) | (voice_word(vs[2]) ^ kIdleVoiceWord) |
         (voice_word(vs[3]) ^ kIdleVoiceWord) | (voice_word(vs[4]) ^ kIdleVoiceWord) |
         (voice_word(vs[5]) ^ kIdleVoiceWord) | (voice_word(vs[6]) ^ kIdleVoiceWord) |
         (voice_word(vs[7]) ^ kIdleVoiceWord);
  if (busy || d->shadow || (d->echo_vol_l | d->echo_vol_r | d->echo_feedback))
    mixed_frame(d, busy != 0);
  else
    silent_frame(d);
}

// ---- ring ------------------------------------------------------------------

uint32_t dsp_queued_frames(const Dsp *d) { return d->ring_write - d->ring_read; }

void dsp_peek_frame(const Dsp *d, uint32_t n, int16_t *left, int16_t *right) {
  const int16_t *slot = d->ring[(d->ring_read + n) & (kDspRingFrames - 1)];
  *left = slot[0];
  *right = slot[1];
}

void dsp_consume_frames(Dsp *d, uint32_t n) {
  uint32_t q = d->ring_write - d->ring_read;
  uint32_t k = n < q ? n : q;
  if (k == 0) return;
  uint32_t old = d->ring_read;
  d->ring_read += k;
  stats_consume(old, k, q - k);
}

uint32_t dsp_get_write_index(const Dsp *d) { return d ? d->ring_write : 0; }

void dsp_set_write_index(Dsp *d, uint32_t w) {
  if (!d) return;
  d->ring_write = (int32_t)(w - d->ring_read) < 0 ? d->ring_read : w;
}

void dsp_ring_save(const Dsp *d, DspRingCopy *out) {
  if (!d || !out) return;
  std::memcpy(out->ring, d->ring, sizeof out->ring);
  out->ring_write = d->ring_write;
  out->ring_read = d->ring_read;
}

void dsp_ring_restore(Dsp *d, const DspRingCopy *in) {
  if (!d || !in) return;
  std::memcpy(d->ring, in->ring, sizeof d->ring);
  d->ring_write = in->ring_write;
  d->ring_read = in->ring_read;
}

// ---- state block -----------------------------------------------------------

namespace {

// Moves fields between the record and the little-endian block image, in
// block order; reserved bytes are written as 0 and skipped on load.
template <bool kLoad>
struct Packer {
  uint8_t *p;
  void u8(uint8_t &v) {
    if (kLoad) v = *p; else *p = v;
    p++;
  }
  void s8(int8_t &v) {
    uint8_t u = (uint8_t)v;
    u8(u);
    v = (int8_t)u;
  }
  void u16(uint16_t &v) {
    if (kLoad) v = (uint16_t)(p[0] | (p[1] << 8));
    else { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
    p += 2;
  }
  void s16(int16_t &v) {
    uint16_t u = (uint16_t)v;
    u16(u);
    v = (int16_t)u;
  }
  void u32(uint32_t &v) {
    if (kLoad) v = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    else for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
    p += 4;
  }
  // A run of signed 16-bit fields: one copy where the host's own byte order
  // is the block's.
  void s16_run(int16_t *v, size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
      if (kLoad) std::memcpy(v, p, n * 2);
      else std::memcpy(p, v, n * 2);
      p += n * 2;
    } else {
      for (size_t i = 0; i < n; i++) s16(v[i]);
    }
  }
  void skip(int n) {
    if (!kLoad) std::memset(p, 0, (size_t)n);
    p += n;
  }
};

template <bool kLoad>
void walk_state(Dsp *d, uint8_t *block) {
  Packer<kLoad> k{block};
  for (uint8_t &r : d->regs) k.u8(r);
  for (DspVoice &v : d->voices) {
    k.u16(v.pitch);
    k.u16(v.pitch_counter);
    k.u8(v.pitch_mod);
    k.skip(1);
    for (int16_t &b : v.decode_buffer) k.s16(b);
    k.u8(v.srcn);
    k.skip(1);
    k.u16(v.decode_offset);
    k.u8(v.block_flags);
    k.skip(1);
    k.s16(v.old_s);
    k.s16(v.older_s);
    k.u8(v.use_noise);
    k.skip(1);
    for (uint16_t &r : v.rates) k.u16(r);
    k.u16(v.rate_counter);
    k.u8(v.env_state);
    k.skip(1);
    k.u16(v.sustain_level);
    k.u8(v.use_gain);
    k.u8(v.gain_mode);
    k.u8(v.direct_gain);
    k.skip(1);
    k.u16(v.gain_value);
    k.u16(v.envelope);
    k.u8(v.key_on);
    k.u8(v.key_off);
    k.s16(v.sample_out);
    k.s8(v.vol_l);
    k.s8(v.vol_r);
    k.u8(v.echo_enable);
    k.skip(1);
  }
  k.u16(d->dir_page);
  k.u8(d->even_sample);
  k.u8(d->mute);
  k.u8(d->soft_reset);
  k.s8(d->main_vol_l);
  k.s8(d->main_vol_r);
  k.skip(1);
  k.s16(d->noise_sample);
  k.u16(d->noise_rate);
  k.u16(d->noise_counter);
  k.u8(d->echo_writes);
  k.s8(d->echo_vol_l);
  k.s8(d->echo_vol_r);
  k.s8(d->echo_feedback);
  k.u16(d->echo_start);
  k.u16(d->echo_delay);
  k.u16(d->echo_remain);
  k.u16(d->echo_index);
  k.u8(d->fir_index);
  for (int8_t &c : d->fir_coef) k.s8(c);
  k.skip(1);
  k.s16_run(d->fir_left, sizeof d->fir_left / 2);
  k.s16_run(d->fir_right, sizeof d->fir_right / 2);
  k.s16_run(&d->ring[0][0], sizeof d->ring / 2);
  k.u32(d->ring_write);
  k.u32(d->ring_read);
  k.skip(4);
}

}  // namespace

void dsp_serialize(Dsp *d, StateStream *s) {
  // Packed in both directions: a load pass that moves no bytes (the state
  // loader's dry walk) must leave the record as it was.
  uint8_t block[kDspStateSize];
  walk_state<false>(d, block);
  state_transfer(s, block, sizeof block);
  if (!s->loading) return;
  walk_state<true>(d, block);
  // A stored block is outside input. The FIR slot is brought back into range
  // (it is also masked on every use), and a ring claiming more than 8192
  // queued frames keeps only the newest 8192: otherwise every new frame would
  // be dropped and the consumer would wait on frames that do not exist.
  d->fir_index &= 7;
  if (d->ring_write - d->ring_read > kDspRingFrames) d->ring_read = d->ring_write - kDspRingFrames;
  // Flags are flags: a stored byte other than 0 counts as set.
  for (DspVoice &v : d->voices)
    for (uint8_t *flag : {&v.pitch_mod, &v.use_noise, &v.use_gain, &v.direct_gain, &v.key_on, &v.key_off,
                          &v.echo_enable})
      *flag = *flag != 0;
  for (uint8_t *flag : {&d->even_sample, &d->mute, &d->soft_reset, &d->echo_writes}) *flag = *flag != 0;
  // The fields the register image decides are taken from it, not from the
  // block (a block saved after a reset by an earlier build holds voices in
  // ADSR mode at rate 0 under an image that says GAIN).
  decode_all_regs(d);
}
