// Save-state image: an 8-byte header ("SLP1" with a DSP-1 cartridge, else
// "SLTR", then the layout version), the console body, the guest processor's
// block, then the title's own block when it has one. No length and no checksum inside: a load proves the
// image complete with a dry first pass before the live machine changes. A
// title that gives a state identity gets the guarded envelope around it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/snes/state_stream.h"

constexpr uint32_t kStateMagicPlain = 0x52544C53;  // "SLTR"
constexpr uint32_t kStateMagicDsp1 = 0x31504C53;   // "SLP1"
constexpr uint32_t kStateOldestVersion = 6;
constexpr uint64_t kStateMaxImage = 16777216;      // 16 MiB, file or memory

struct SaveStateHeader {
  uint32_t magic;
  uint32_t version;
};

// Transfer and peek of the three forms.
void savestate_io_file(StateStream *s, void *data, size_t len);
void savestate_io_mem(StateStream *s, void *data, size_t len);
void savestate_io_skip(StateStream *s, void *data, size_t len);
bool savestate_peek_mem(StateStream *s, size_t offset, void *dst, size_t len);

// Builds a form. saving false loads. Memory with a null buffer counts (saving only).
void savestate_stream_file(StateStream *s, FILE *file, bool saving);
void savestate_stream_mem(StateStream *s, uint8_t *buffer, uint64_t capacity, uint64_t position, bool saving);
void savestate_stream_dry(StateStream *s, const uint8_t *buffer, uint64_t capacity, uint64_t position);

// Writes an image to the file: built whole in memory, then put in place
// through a fresh temporary file, a flush and a rename (state_file_publish,
// no backup), so a failed or interrupted save leaves the previous file
// whole. The battery RAM is written first when it changed (sram_flush).
// True when the new file is in place; on failure "Failed fopen for save: %s"
// or "Save write error: %s" on standard output.
bool savestate_save_file(const char *path);
// Writes an image into buffer and returns its length; with a null buffer,
// the length it would need. 0 on any failure, a too small buffer included.
uint64_t savestate_save_mem(uint8_t *buffer, uint64_t capacity);
// Writes a bare image over the one `buffer` holds and returns its length (0
// on any failure, a too small buffer included, and for a title that binds its
// states to an identity). Bytes equal to those already there are not
// written: before the first byte of block k (`block` bytes from the start of
// the buffer, k from 0) changes, changing(ctx, k) is called while the block
// still holds what it held, once per block, in increasing k. After a failure
// only the blocks so reported may have changed.
uint64_t savestate_save_over(uint8_t *buffer, uint64_t capacity, uint64_t block,
                             void (*changing)(void *ctx, uint64_t block), void *ctx);
// Reads a file of 1 byte to 16 MiB whole and loads it (the battery RAM is
// written first when it changed).
bool savestate_load_file(const char *path);
// Loads an image (bare or in the guard envelope). Prints nothing. On false the
// machine is as it was, chips included, unless the title's own reader failed
// after the body.
bool savestate_load_mem(const uint8_t *buffer, uint64_t length);

// Which cartridge an image says it was made on, next to the one loaded: what
// a refusal tells the player. kStateCartUnnamed is a bare image (as images
// were written before they named their cartridge) while the title binds its
// states to one: its cartridge cannot be told, so it is refused.
enum SaveStateCart : uint8_t {
  kStateCartSame = 0,   // this cartridge's, or no cartridge is asked for
  kStateCartOther = 1,  // names another cartridge
  kStateCartUnnamed = 2,
};
SaveStateCart savestate_image_cart(const uint8_t *buffer, uint64_t length);

// Whether the last successful load carried the guest processor's block
// (state/cpu_block.h). An older image without it leaves the processor, and so
// the point where the guest resumes, as it was.
bool savestate_loaded_processor();
// The title's save/load permission at this moment (true without a hook).
bool savestate_allowed();

// The title's hooks are those of its hook record (snes_set_game_hooks):
// permission, state identity, minimum version, validation, its own block's
// writer and reader, and the loaded notification; each may be null.

// Run-ahead's rollback load: keeps the S-DSP output ring and leaves the
// resampler and the sample voices alone.
extern uint8_t g_savestate_rollback;
// Set around the saves and loads of images this process keeps in memory for
// the live cartridge alone (the rewind ring, run-ahead's snapshot): they are
// written and read bare, without the title's identity envelope, whose CRC
// over the whole image would cost more than the image itself each frame.
extern uint8_t g_savestate_held;
