// The record through which the machine, every chip and the title move their
// save-state blocks: out to a file or memory on a save, in on a load, or only
// counted on a sizing pass.
//
// Serializers use only `transfer`, `peek` and `loading`. The fields after them
// belong to the stream's form (file, memory or dry walk), which the image
// module builds (state/savestate.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct StateStream {
  // Copies `len` bytes out of (save) or into (load) `data`, or only counts them.
  void (*transfer)(StateStream *s, void *data, size_t len);
  // Copies `len` bytes lying `offset` bytes ahead of the current position into
  // `dst` without moving; false (or absent) when the stream cannot look ahead.
  bool (*peek)(StateStream *s, size_t offset, void *dst, size_t len);
  void *ctx;      // owner's context
  bool loading;   // the direction: true (0) copies into the machine, false (1) out of it
  // Sticky: once set, every later transfer does nothing. Serializers never
  // test it; the caller reads it when the body is done. A loader sets it too
  // when a stored field is out of range (state_refuse).
  uint8_t error;
  // File form.
  FILE *file;
  // Memory and dry forms: buffer null counts only.
  uint8_t *buffer;
  uint64_t capacity;
  uint64_t position;  // offset of the next byte
};

// Moves one block through the stream.
inline void state_transfer(StateStream *s, void *data, size_t len) { s->transfer(s, data, len); }

// Looks ahead without moving; false when the stream cannot.
inline bool state_peek(StateStream *s, size_t offset, void *dst, size_t len) {
  return s->peek && s->peek(s, offset, dst, len);
}

// Marks a loaded image as unusable: the stored value checked last is out of range.
inline void state_refuse(StateStream *s) { s->error = 1; }

// A stream over a memory buffer. Saving past `cap` sets `overflow` and stops
// copying; loading past `size` sets `overflow` and zero-fills, so a short image
// is detected rather than read out of bounds. With `data` null it only counts.
// (`overflow` and the stream's error byte are kept together.)
struct MemStateStream {
  StateStream base;
  uint8_t *data;
  size_t cap;     // bytes available (save) or held (load)
  size_t pos;
  bool overflow;
};

void mem_state_stream_init_save(MemStateStream *m, uint8_t *buf, size_t cap);
void mem_state_stream_init_load(MemStateStream *m, const uint8_t *buf, size_t size);
void mem_state_stream_init_count(MemStateStream *m);
