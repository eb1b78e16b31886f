// Sound output: the SDL audio stream fed in one-sixtieth-of-a-second blocks
// from the S-DSP ring, the master volume, the flush after discontinuities,
// the back-pressure that ties emulation speed to the device, and the SDL
// mutex that serves as the emulation lock.
#pragma once
#include <SDL3/SDL_atomic.h>

#include <cstdint>

struct SDL_AudioStream;
struct SDL_Mutex;

struct AudioOutputState {
  SDL_AudioStream *stream;
  uint32_t device;  // 0: audio not open
  uint8_t channels;
  int32_t frames_per_block;
  int16_t *block;
  uint8_t *cursor, *block_end;
  uint8_t primed;
  uint8_t *scratch;
  uint64_t scratch_size;
  SDL_AtomicInt first_callback_logged;
  int32_t gain;               // 0..128
  SDL_Mutex *mutex;
};
extern AudioOutputState g_audio_out;

// Where blocks come from: the machine's S-DSP ring and the audio pull.
// Tests install a fake ring.
struct AudioRingOps {
  bool (*available)();                  // the machine and its APU exist
  uint32_t (*queued_frames)();
  uint32_t (*read_index)();
  void (*pull)(int16_t *out, int frames, int channels);
};
void audio_set_ring(const AudioRingOps *ops);  // null restores the machine's ring

constexpr uint32_t kAudioOutPrimeFrames = 2136;
constexpr uint32_t kAudioOutBackpressureFrames = 4096;

// (freq x 534 + 16020) / 32040: one 60 Hz frame of samples, rounded.
int32_t audio_frames_per_block(int32_t freq);

void audio_stream_callback(void *userdata, SDL_AudioStream *stream, int additional, int total);
void audio_update_gain();
void audio_volume_step(int direction);
void audio_backpressure();
void audio_flush();

// The emulation lock: creates the SDL mutex and installs it into the core's
// lock; false when the mutex cannot be created.
bool audio_lock_create();
void audio_lock_destroy();
// Allocates the block for rate (frames_per_block, zeroed block); false when
// the allocation failed.
bool audio_alloc_block(int32_t rate);
// Opens the stream on the default playback device (start-up); false on failure
// with the messages printed.
bool audio_open(int32_t freq, int32_t samples_setting);
// Pauses, destroys the stream, the mutex and the block (shutdown).
void audio_close();

// A title's music-player object, made by the descriptor's spc_player_factory
// once the emulation lock exists. Its first member points at its operation
// table; the host calls only the third entry, reset, with the object and a
// fade level (-1.0: start again from silence).
struct SpcPlayerOps {
  void (*unused0)(void *self);
  void (*unused1)(void *self);
  void (*reset)(void *self, double level);
};
struct SpcPlayer {
  const SpcPlayerOps *ops;
};
// The object kept for console resets; null when the title has none.
extern SpcPlayer *g_spc_player;
// Start-up: calls the factory when there is one; an object it returns is
// kept, reset and logged as "SPC player initialized".
void audio_start_title_player(void *(*factory)());
// After a console reset: the kept object's reset with -1.0, under the lock.
void audio_reset_title_player();
