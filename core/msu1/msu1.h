// MSU-1: a streamed data file and 44.1 kHz audio tracks behind eight
// registers at $2000-$2007, read from the host file system beside the ROM
// (or from a pack folder named by TOLVANE_MSU1).
//
// Files: "<base>.msu" is the data file; "<base>-<n>.pcm" is track n, an
// optional 8-byte header ("MSU1" and a little-endian 32-bit loop point in
// sample frames) then stereo frames of two signed 16-bit little-endian
// samples. Register access comes from the emulation thread and the mix from
// the audio thread; every field below is touched only under the emulation
// lock.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int kMsu1PathSize = 1024;      // base path, terminator included
constexpr int kMsu1TrackPathSize = 1056;  // a formed track path
constexpr int kMsu1CarryFrames = 8;
constexpr double kMsu1TrackRate = 44100.0;

struct Msu1 {
  // ---- cleared by msu1_init
  uint8_t enabled;     // TOLVANE_MSU1 set and not empty
  uint8_t auto_base;   // the base comes from the ROM path
  uint8_t base_known;  // base_path is valid
  char base_path[kMsu1PathSize];
  FILE *track_file;
  uint32_t loop_frame;   // loop point in sample frames, from the header
  uint32_t data_offset;  // byte offset of the first sample frame (8 with a header)
  uint8_t playing, repeat, track_missing;
  uint8_t volume;
  uint8_t track_low;  // last value written to $2004
  FILE *data_file;
  uint8_t data_open_tried;
  uint8_t seek_bytes[4];
  // ---- resampling state, kept across msu1_init
  int16_t (*mix_buffer)[2];
  uint32_t mix_capacity;  // frames
  int16_t carry[kMsu1CarryFrames][2];
  uint32_t carry_count;
  double mix_frac;  // fractional read position, in track frames
  // Maps (context, base, track, out, size) to a track path; none is installed
  // by the runtime, so paths are formed by name.
  bool (*track_resolver)(void *ctx, const char *base, uint32_t track, char *out, int size);
  void *track_resolver_ctx;
};
extern Msu1 g_msu1;

// Start-up with the title's hooks: closes any open track and data file,
// clears the record (volume 255) and reads TOLVANE_MSU1. "1", "on", "auto"
// and "true" (any case) wait for the ROM path; anything else is the base
// path, or a pack folder to detect the base in.
void msu1_init();
// The ROM path, before the machine is created: with an automatic base, the
// base becomes the path without its extension.
void msu1_set_rom_path(const char *path);
// Enabled and its base path known: only then are $2000-$2007 routed here.
bool msu1_is_active();
// Register byte for address bits 0-2; 0 when not active. Takes the lock.
uint8_t msu1_read(uint16_t address);
// Stores or acts on the register for address bits 0-2. Takes the lock.
void msu1_write(uint16_t address, uint8_t value);
// Adds the playing track, resampled from 44100 Hz to the output rate, into
// `frames` interleaved stereo frames with clamping. Caller holds the lock.
void msu1_mix(int16_t *out, int frames);
// When base_path names a folder: picks the track prefix found most often in
// it ("<prefix>-<n>.pcm") and makes folder/prefix the base.
void msu1_autodetect_pack();
// The current base path (empty while unknown).
const char *msu1_base_path();
