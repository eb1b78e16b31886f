/*
 * Carries sound from the emulated machine's sample ring to SDL. The stream's callback fills a
 * scratch buffer from fixed-size blocks at the current gain and pulls a new block from the ring
 * when the last one is used up. The callback and the emulation side share g_audio_out under one
 * mutex, which is also installed as the emulation lock. In the other direction, the back-pressure
 * hook delays the emulation thread while the ring is too full, so the device sets the pace.
 * Shutdown destroys the stream before the mutex and buffers its callback uses.
 */
#include "host/platform/audio_out.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/snes/emu_lock.h"
#include "core/snes/snes.h"
#include "diag/audiostats.h"
#include "diag/host_log.h"
#include "host/platform/host_settings.h"
#include "state/state.h"

#include "core/apu/apu.h"
#include "core/apu/audio_pull.h"
#include "core/apu/dsp.h"

AudioOutputState g_audio_out = {nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, {0}, 128, nullptr};

// The whole chain is tested because the queries below can run before a machine exists; they then
// report 0.
static bool machine_available() { return g_snes && g_snes->apu && g_snes->apu->dsp; }
static uint32_t machine_queued() { return machine_available() ? dsp_queued_frames(g_snes->apu->dsp) : 0; }
static uint32_t machine_read_index() { return machine_available() ? g_snes->apu->dsp->ring_read : 0; }
static void machine_pull(int16_t *out, int frames, int channels) { snes_audio_pull(out, frames, channels); }

static const AudioRingOps kMachineRing = {machine_available, machine_queued, machine_read_index, machine_pull};
static const AudioRingOps *s_ring = &kMachineRing;

void audio_set_ring(const AudioRingOps *ops) { s_ring = ops ? ops : &kMachineRing; }

// Adding half the divisor rounds to the nearest frame: 48000 gives 800, 44100 gives 735, and 22050
// (367.5) gives 368. The 64-bit product cannot overflow for any 32-bit rate.
int32_t audio_frames_per_block(int32_t freq) { return (int32_t)(((int64_t)freq * 534 + 16020) / 32040); }

// Refills the block and rewinds the cursor. Silence is produced until the ring has once held
// kAudioOutPrimeFrames; after that blocks are pulled whatever the fill level, until audio_flush
// clears primed.
static void produce_block() {
  AudioOutputState &a = g_audio_out;
  uint32_t q = s_ring->queued_frames();
  if (a.primed || q >= kAudioOutPrimeFrames) {
    a.primed = 1;
    s_ring->pull(a.block, a.frames_per_block, a.channels);
  } else {
    memset(a.block, 0, (size_t)a.frames_per_block * a.channels * 2);
    audiostats_underflow(q, (uint32_t)a.frames_per_block);
  }
  a.cursor = reinterpret_cast<uint8_t *>(a.block);
  a.block_end = a.cursor + (size_t)a.channels * a.frames_per_block * 2;
}

// Requests need not match the block size, so the cursor keeps its place between calls. With
// 800-frame stereo blocks (3200 bytes), a request for 4000 bytes takes one whole block and 800
// bytes of the next, leaving 2400 for the next call.
void audio_stream_callback(void *, SDL_AudioStream *stream, int additional, int) {
  AudioOutputState &a = g_audio_out;
  if (additional <= 0 || !a.block || a.frames_per_block <= 0) return;
  uint64_t n = (uint64_t)additional;
  // The scratch buffer only grows. If realloc fails, the old buffer stays valid and this request
  // goes unanswered.
  if (a.scratch_size < n) {
    uint8_t *p = static_cast<uint8_t *>(realloc(a.scratch, n));
    if (!p) return;
    a.scratch = p;
    a.scratch_size = n;
  }
  if (SDL_CompareAndSwapAtomicInt(&a.first_callback_logged, 0, 1))
    host_log("first audio callback (len=%d)", additional);
  if (a.mutex) SDL_LockMutex(a.mutex);
  const int32_t gain = a.gain;  // set under the same lock (audio_set_gain)
  uint64_t done = 0;
  while (done < n) {
    if (a.cursor == a.block_end) produce_block();
    uint64_t len = (uint64_t)(a.block_end - a.cursor);
    if (len > n - done) len = n - done;
    if (gain == 128) {
      memcpy(a.scratch + done, a.cursor, len);
    } else {
      // SDL_MixAudio adds to what the destination holds, so it must start as silence. The factor
      // is 1/128, which makes gain 64 half amplitude.
      memset(a.scratch + done, 0, len);
      SDL_MixAudio(a.scratch + done, a.cursor, SDL_AUDIO_S16LE, (Uint32)len, (float)gain * 0.0078125f);
    }
    a.cursor += len;
    done += len;
  }
  if (a.mutex) SDL_UnlockMutex(a.mutex);
  if (stream) SDL_PutAudioStreamData(stream, a.scratch, additional);
}

// Maps 0..100 to 0..128 with rounding: 50 gives 64, and 100 gives exactly 128, the value that
// selects the plain copy in the callback.
static int32_t gain_for(int32_t volume) { return (volume * 128 + 50) / 100; }

// The audio thread reads the gain in its callback under the mutex, so it is
// set under the mutex too (locked directly, as the callback does: no count
// in lock_depth, so no back-pressure wait from here).
static void audio_set_gain(int32_t volume) {
  AudioOutputState &a = g_audio_out;
  if (a.mutex) SDL_LockMutex(a.mutex);
  a.gain = gain_for(volume);
  if (a.mutex) SDL_UnlockMutex(a.mutex);
}

void audio_update_gain() {
  // A reference, so an out-of-range setting is corrected in the settings record as well.
  int32_t &v = g_host_settings.Volume;
  if (v < 0) v = 0;
  if (v > 100) v = 100;
  audio_set_gain(v);
}

void audio_volume_step(int direction) {
  int32_t v = g_host_settings.Volume + 5 * direction;
  g_host_settings.Volume = v < 0 ? 0 : v > 100 ? 100 : v;
  g_host_settings.config_dirty = 1;
  audio_set_gain(g_host_settings.Volume);
  osd_volume(g_host_settings.Volume);
}

static void leave_hook_check() {
  EmuThreadState *t = emu_thread_state();
  if (t->lock_depth == 0 && t->in_paced_frame) snes_run_host_hook();
}

// Waits in 1 ms steps until the ring holds at most kAudioOutBackpressureFrames. Does nothing
// outside a paced frame or without a machine.
void audio_backpressure() {
  EmuThreadState *t = emu_thread_state();
  if (!t->in_paced_frame || !s_ring->available()) return;
  uint64_t t0 = SDL_GetTicks();
  for (;;) {
    if (g_audio_out.mutex) SDL_LockMutex(g_audio_out.mutex);
    // Counted as held so that lock_depth is nonzero during the ring queries; it is back to its old
    // value before leave_hook_check tests it.
    t->lock_depth++;
    uint32_t q = s_ring->queued_frames();
    uint32_t r = s_ring->read_index();
    t->lock_depth--;
    if (g_audio_out.mutex) SDL_UnlockMutex(g_audio_out.mutex);
    leave_hook_check();
    if (q <= kAudioOutBackpressureFrames) {
      t->stalled = 0;
      return;
    }
    // After a timeout, later calls return at once while the read index has not moved; otherwise a
    // device that stopped pulling would cost 250 ms on each call. Once the index moves, waiting
    // resumes.
    if (t->stalled && r == t->stall_read_index) return;
    t->stalled = 0;
    if (SDL_GetTicks() - t0 >= 250) {
      t->stalled = 1;
      t->stall_read_index = r;
      return;
    }
    SDL_Delay(1);
  }
}

void audio_flush() {
  AudioOutputState &a = g_audio_out;
  if (a.mutex) SDL_LockMutex(a.mutex);
  a.primed = 0;
  // An empty remainder makes the next callback produce a fresh block instead of playing the rest
  // of the old one.
  a.block_end = a.cursor;
  if (a.mutex) SDL_UnlockMutex(a.mutex);
  leave_hook_check();
  // SDL runs the callback with the stream locked, and the callback then takes the mutex. Clearing
  // the stream after the mutex is released avoids taking the two locks in the opposite order.
  if (a.stream) SDL_ClearAudioStream(a.stream);
}

static void lock_mutex(void *ctx) { SDL_LockMutex(static_cast<SDL_Mutex *>(ctx)); }
static void unlock_mutex(void *ctx) { SDL_UnlockMutex(static_cast<SDL_Mutex *>(ctx)); }

bool audio_lock_create() {
  g_audio_out.mutex = SDL_CreateMutex();
  if (!g_audio_out.mutex) return false;
  emu_lock_install(lock_mutex, unlock_mutex, g_audio_out.mutex);
  return true;
}

void audio_lock_destroy() {
  if (!g_audio_out.mutex) return;
  // The core's lock must let go of the mutex before it is destroyed, or a later lock call would
  // use a dead object.
  emu_lock_install(nullptr, nullptr, nullptr);
  SDL_DestroyMutex(g_audio_out.mutex);
  g_audio_out.mutex = nullptr;
}

// Replaces the block without taking the mutex, so the callback must not be running. A rate that
// yields no frames leaves the block null and returns false.
bool audio_alloc_block(int32_t rate) {
  AudioOutputState &a = g_audio_out;
  a.channels = 2;
  a.frames_per_block = audio_frames_per_block(rate);
  free(a.block);
  a.block = a.frames_per_block > 0
                ? static_cast<int16_t *>(calloc((size_t)a.frames_per_block * a.channels, sizeof(int16_t)))
                : nullptr;
  // Equal pointers mean "used up", so the first callback starts by producing a block.
  a.cursor = a.block_end = nullptr;
  a.primed = 0;
  return a.block != nullptr;
}

bool audio_open(int32_t freq, int32_t samples_setting) {
  AudioOutputState &a = g_audio_out;
  int count = 0;
  SDL_AudioDeviceID *ids = SDL_GetAudioPlaybackDevices(&count);
  host_log("audio outputs: %d device(s)", count);
  for (int i = 0; ids && i < count && i < 8; i++) {
    const char *name = SDL_GetAudioDeviceName(ids[i]);
    host_log("audio output[%d]: %s", i, name ? name : "(unnamed)");
  }
  SDL_free(ids);
  SDL_AudioSpec want = {SDL_AUDIO_S16LE, 2, freq};
  a.stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &want, audio_stream_callback, nullptr);
  SDL_AudioSpec got = want;
  if (a.stream) {
    a.device = SDL_GetAudioStreamDevice(a.stream);
    // The callback must supply samples at the stream's input rate, so block size and machine rate
    // follow this format rather than the requested one.
    if (!SDL_GetAudioStreamFormat(a.stream, &got, nullptr)) got = want;
  }
  if (!a.device) {
    host_log("audio device open FAILED: %s", SDL_GetError());
    printf("Failed to open audio device: %s\n", SDL_GetError());
    return false;
  }
  // The callback stays idle until the block exists: it is built before the
  // device is resumed, and the device starts paused.
  if (!audio_alloc_block(got.freq)) {
    host_log("audio device open FAILED: %s", "out of memory for the audio block");
    printf("Failed to open audio device: %s\n", "out of memory for the audio block");
    return false;
  }
  snes_set_host_hook(audio_backpressure);
  snes_set_audio_rate(got.freq);
  host_log("audio device opened: freq=%d (want %d) ch=%d samples=%d frames_per_block=%d", got.freq, freq,
           got.channels, samples_setting, a.frames_per_block);
  return true;
}

void audio_close() {
  AudioOutputState &a = g_audio_out;
  // The stream goes first: its callback uses the mutex, block and scratch buffer released below.
  if (a.stream) {
    SDL_PauseAudioStreamDevice(a.stream);
    SDL_DestroyAudioStream(a.stream);
  }
  a.stream = nullptr;
  a.device = 0;
  audio_lock_destroy();
  free(a.block);
  a.block = nullptr;
  a.cursor = a.block_end = nullptr;
  free(a.scratch);
  a.scratch = nullptr;
  a.scratch_size = 0;
}

// ---- the title's music player

SpcPlayer *g_spc_player;

static void title_player_reset(SpcPlayer *player) {
  if (player && player->ops && player->ops->reset) player->ops->reset(player, -1.0);
}

void audio_start_title_player(void *(*factory)()) {
  // Cleared first, so a missing factory or one that returns null leaves no player for later
  // console resets.
  g_spc_player = nullptr;
  if (!factory) return;
  SpcPlayer *player = static_cast<SpcPlayer *>(factory());
  if (!player) return;
  g_spc_player = player;
  // The reset runs under the emulation lock, which keeps the audio callback from pulling samples
  // in the middle of it.
  emu_lock_enter();
  title_player_reset(player);
  emu_lock_leave();
  host_log("SPC player initialized");
}

void audio_reset_title_player() {
  if (!g_spc_player) return;
  emu_lock_enter();
  title_player_reset(g_spc_player);
  emu_lock_leave();
}
