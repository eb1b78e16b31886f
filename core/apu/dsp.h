// The S-DSP: eight BRR voices with pitch, gaussian interpolation, ADSR/GAIN
// envelopes, noise and pitch modulation, mixed to stereo with an echo unit
// (8-tap FIR, delay line in audio RAM). One stereo frame is produced every 32
// SPC700 cycles and appended to the output ring, which the host audio path
// drains on its own thread under the emulation lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/snes/state_stream.h"

struct DspShadow;

struct DspVoice {
  // These five lie together so that one word says whether the voice is
  // idle (see dsp_cycle); the state block is packed field by field.
  uint16_t pitch;          // 14 bits from P(L)/P(H)
  uint16_t envelope;       // 0..2047
  int16_t sample_out;      // output of the last sample
  uint8_t env_state;       // 0 attack, 1 decay, 2 sustain, 4 release
  uint8_t key_on;
  uint16_t pitch_counter;  // bits 12-15 pick the sample, 4-11 the interpolation point
  uint8_t pitch_mod;       // PMON bit
  int16_t decode_buffer[19];  // 0-2 tail of the previous block, 3-18 the current block
  uint8_t srcn;
  uint16_t decode_offset;  // audio RAM address of the next BRR byte
  uint8_t block_flags;     // end and loop bits of the last block header
  int16_t old_s, older_s;  // the last two decoded samples
  uint8_t use_noise;
  uint16_t rates[4];       // attack, decay, sustain, gain periods (0 = never)
  uint16_t rate_counter;
  uint16_t sustain_level;  // (SL + 1) x 256
  uint8_t use_gain;        // ADSR1 bit 7 clear
  uint8_t gain_mode;       // GAIN bits 5-6
  uint8_t direct_gain;     // GAIN bit 7 clear
  uint16_t gain_value;     // (GAIN & $7F) x 16
  uint8_t key_off;
  int8_t vol_l, vol_r;
  uint8_t echo_enable;     // EON bit
};

constexpr uint32_t kDspRingFrames = 8192;
constexpr size_t kDspStateSize = 33664;
constexpr size_t kDspVoiceStateSize = 86;

enum { kEnvAttack = 0, kEnvDecay = 1, kEnvSustain = 2, kEnvRelease = 4 };

struct Dsp {
  uint8_t *ram;             // the audio unit's 64 KiB
  uint8_t suppress_output;  // run-ahead look-ahead: frames are not put in the ring
  DspShadow *shadow;        // optional shadow mixer, usually null
  Dsp *remix;               // voice-subset re-mix engine: never attached, always null
  // ---- state block
  uint8_t regs[128];
  DspVoice voices[8];
  uint16_t dir_page;
  uint8_t even_sample;  // key-on and key-off are processed when 1
  uint8_t mute, soft_reset;
  int8_t main_vol_l, main_vol_r;
  int16_t noise_sample;
  uint16_t noise_rate, noise_counter;
  uint8_t echo_writes;
  int8_t echo_vol_l, echo_vol_r, echo_feedback;
  uint16_t echo_start;   // ESA x 256
  uint16_t echo_delay;   // frames of 4 bytes; 1 when EDL is 0
  uint16_t echo_remain;  // frames before the echo index wraps
  uint16_t echo_index;
  uint8_t fir_index;     // slot of the newest echo sample, 0-7
  int8_t fir_coef[8];
  int16_t fir_left[8], fir_right[8];
  int16_t ring[kDspRingFrames][2];
  uint32_t ring_write, ring_read;  // free-running
};

// Ring preserved across a run-ahead snapshot reload.
struct DspRingCopy {
  int16_t ring[kDspRingFrames][2];
  uint32_t ring_write, ring_read;
};

// The published tables (data in apu_tables.cpp).
extern const uint16_t dsp_gauss_table[512];
extern const uint16_t dsp_rate_table[32];

Dsp *dsp_new(uint8_t *ram);
void dsp_reset(Dsp *dsp);
// Produces one stereo frame.
void dsp_cycle(Dsp *dsp);
uint8_t dsp_read(Dsp *dsp, uint8_t reg);
void dsp_write(Dsp *dsp, uint8_t reg, uint8_t value);
// The 33664-byte block, ring included. A loaded block whose ring holds more
// than 8192 frames is trimmed to the newest 8192.
void dsp_serialize(Dsp *dsp, StateStream *s);

// Ring readers; callers hold the emulation lock.
uint32_t dsp_queued_frames(const Dsp *dsp);
// The frame n places after the read index (callers keep n below the queue).
void dsp_peek_frame(const Dsp *dsp, uint32_t n, int16_t *left, int16_t *right);
void dsp_consume_frames(Dsp *dsp, uint32_t n);
uint32_t dsp_get_write_index(const Dsp *dsp);
void dsp_set_write_index(Dsp *dsp, uint32_t w);
void dsp_ring_save(const Dsp *dsp, DspRingCopy *out);
void dsp_ring_restore(Dsp *dsp, const DspRingCopy *in);
