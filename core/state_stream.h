// The record through which the machine, every chip and the title move their
// save-state blocks: out to a file or memory on a save, in on a load, or only
// counted on a sizing pass.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream {
  // Copies `len` bytes out of (save) or into (load) `data`, or only counts them.
  void (*transfer)(StateStream *s, void *data, size_t len);
  // Copies `len` bytes lying `offset` bytes ahead of the current position into
  // `dst` without moving; false (or absent) when the stream cannot look ahead.
  bool (*peek)(StateStream *s, size_t offset, void *dst, size_t len);
  void *ctx;      // owner's context
  bool loading;   // true when transfer copies into the machine
};

// Moves one block through the stream.
inline void state_transfer(StateStream *s, void *data, size_t len) { s->transfer(s, data, len); }

// Looks ahead without moving; false when the stream cannot.
inline bool state_peek(StateStream *s, size_t offset, void *dst, size_t len) {
  return s->peek && s->peek(s, offset, dst, len);
}

// A stream over a memory buffer. Saving past `cap` sets `overflow` and stops
// copying; loading past `size` sets `overflow` and zero-fills, so a short image
// is detected rather than read out of bounds. With `data` null it only counts.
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
