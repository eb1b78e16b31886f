/*
 * Gives the StateStream calls a memory buffer to work on, for saving, loading or only measuring a
 * state. One of the init functions must run first: it clears the record and picks the transfer
 * function, which then moves pos forward block by block. The first failed transfer sticks, so the
 * caller can check once at the end.
 */
#include "core/snes/state_stream.h"

#include <cstring>

static void mem_save(StateStream *s, void *data, size_t len) {
  // The cast holds because base is the first member of MemStateStream.
  MemStateStream *m = reinterpret_cast<MemStateStream *>(s);
  if (!m->data) {  // counting pass
    m->pos += len;
    return;
  }
  // pos stays at or below cap, so cap - pos cannot wrap, where pos + len could.
  if (m->overflow || m->base.error || len > m->cap - m->pos) {
    m->overflow = true;
    m->base.error = 1;
    return;
  }
  std::memcpy(m->data + m->pos, data, len);
  m->pos += len;
}

static void mem_load(StateStream *s, void *data, size_t len) {
  MemStateStream *m = reinterpret_cast<MemStateStream *>(s);
  if (m->overflow || m->base.error || len > m->cap - m->pos) {
    m->overflow = true;
    m->base.error = 1;
    // Blocks after the first failure are zeroed too, so the target never keeps stale bytes.
    std::memset(data, 0, len);
    return;
  }
  std::memcpy(data, m->data + m->pos, len);
  m->pos += len;
}

static bool mem_peek(StateStream *s, size_t offset, void *dst, size_t len) {
  MemStateStream *m = reinterpret_cast<MemStateStream *>(s);
  size_t left = m->cap - m->pos;
  // offset is tested first so that left - offset cannot wrap.
  if (m->overflow || m->base.error || offset > left || len > left - offset) return false;
  std::memcpy(dst, m->data + m->pos + offset, len);
  return true;
}

void mem_state_stream_init_save(MemStateStream *m, uint8_t *buf, size_t cap) {
  *m = MemStateStream{};
  m->base.transfer = mem_save;
  m->base.ctx = m;
  m->data = buf;
  m->cap = cap;
}

void mem_state_stream_init_load(MemStateStream *m, const uint8_t *buf, size_t size) {
  *m = MemStateStream{};
  m->base.transfer = mem_load;
  m->base.peek = mem_peek;
  m->base.ctx = m;
  m->base.loading = true;
  m->data = const_cast<uint8_t *>(buf);
  m->cap = size;
}

void mem_state_stream_init_count(MemStateStream *m) {
  *m = MemStateStream{};
  m->base.transfer = mem_save;
  m->base.ctx = m;
}
