/*
 * Saves and restores the processor, frame runner, bridge and sound timing state as one tagged,
 * fixed-layout block in a save-state stream. Saving packs the live globals into a byte buffer and
 * sends it out after a 12-byte head. Loading peeks at the head and the fields, moves the stream
 * past them, checks the values, and copies them into the live globals as the last step, and then
 * only if the caller asked to apply them. That order matters: a refused image leaves the running
 * guest as it was. The packing, checking and unpacking steps share one set of offsets and must
 * change together.
 */
#include "state/cpu_block.h"

#include <cstring>

#include "core/apu/apu.h"
#include "core/apu/apu_sync.h"
#include "core/cart/cart.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes.h"
#include "exec/bridge.h"
#include "exec/frame_runner.h"

namespace {

void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
// Writes the low byte first whatever the host's byte order, so images move between machines. The
// tag 0x55504353 comes out as 53 43 50 55, which reads "SCPU".
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
  put32(p, (uint32_t)v);
  put32(p + 4, (uint32_t)(v >> 32));
}
uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint64_t get64(const uint8_t *p) { return (uint64_t)get32(p) | (uint64_t)get32(p + 4) << 32; }

// These offsets count from the start of the fields, not from the tag; the 12-byte head lies before
// them. Each is built on the one before, so a change of size moves everything behind it and trips
// the assertion below: 792 + 1024 * 16 = 17176.
constexpr size_t kFlagsAt = 14;
constexpr size_t kClocksAt = 24;
constexpr size_t kRefreshAt = 48;
constexpr size_t kRunnerAt = 64;
constexpr size_t kBridgeAt = 72;
constexpr size_t kPacingAt = kBridgeAt + kBridgeBlockSize;
constexpr size_t kQueueAt = kPacingAt + 80;
constexpr size_t kEntriesAt = kQueueAt + 56;
static_assert(kEntriesAt + kApuQueueSize * 16 == kCpuBlockFields, "the version-1 fields end with the port queue");

// Offsets inside 'SRBI' of the two fields the bridge resumes from.
constexpr size_t kBridgeResumeAt = 56;
constexpr size_t kBridgeWaiAt = 60;

// Fills all kCpuBlockFields bytes from the live state. Clearing first matters because the caller's
// buffer is static: without it the gaps between fields would carry bytes from an earlier save or
// load.
void pack(uint8_t *b) {
  const CpuState &c = g_cpu;
  std::memset(b, 0, kCpuBlockFields);
  put16(b + 0, c.A);
  put16(b + 2, c.X);
  put16(b + 4, c.Y);
  put16(b + 6, c.S);
  put16(b + 8, c.D);
  b[10] = c.DB;
  b[11] = c.PB;
  b[12] = c.host_return_valid;
  b[13] = c.P;
  // The order here is the stored order, and the pointer table in unpack must list the flags the
  // same way. P is stored apart from them, as its own byte.
  const uint8_t flags[9] = {c.flag_m, c.flag_x, c.flag_e, c.flag_n, c.flag_v, c.flag_z, c.flag_c, c.flag_i, c.flag_d};
  std::memcpy(b + kFlagsAt, flags, sizeof flags);
  b[23] = c.open_bus;
  put64(b + kClocksAt, c.cpu_cycles);
  put64(b + kClocksAt + 8, c.master_clock);
  put64(b + kClocksAt + 16, c.block_clock);
  uint64_t accumulator, reference;
  snes_refresh_get(&accumulator, &reference);
  put64(b + kRefreshAt, accumulator);
  put64(b + kRefreshAt + 8, reference);
  put32(b + kRunnerAt, interp_frame_resume_pc());
  b[kRunnerAt + 4] = interp_frame_waiting() ? 1 : 0;
  interp_bridge_state_save(b + kBridgeAt);

  const ApuPacing &p = g_apu_pacing;
  uint8_t *t = b + kPacingAt;
  // Nine 64-bit values take 72 bytes, which puts the frame counter at 72 and the in-frame flag at
  // 76. The order must match the pointer table in unpack.
  const uint64_t pacing[9] = {p.frame_start_clock, p.apu_frame_base, p.apu_frame_base_target,
                              p.apu_target,        p.last_frame_apu_cycles, p.touch_baseline,
                              p.apu_ref_clock,     g_cpu_touch,           g_apu_touch};
  for (int i = 0; i < 9; i++) put64(t + 8 * i, pacing[i]);
  put32(t + 72, g_frame);
  t[76] = p.in_frame;

  const Apu *apu = g_snes->apu;
  uint8_t *q = b + kQueueAt;
  const uint64_t times[5] = {apu->total_cycles, apu->anchor_guest, apu->anchor_apu, apu->last_guest,
                             apu->last_queued};
  for (int i = 0; i < 5; i++) put64(q + 8 * i, times[i]);
  put32(q + 40, apu->queue_read);
  put32(q + 44, apu->queue_write);
  q[48] = apu->anchored;
  // Every slot is stored at its own index, pending or not, so the block keeps a fixed length and
  // the read and write counters still point at the right entries after a load.
  for (uint32_t i = 0; i < kApuQueueSize; i++) {
    uint8_t *e = b + kEntriesAt + 16 * i;
    put64(e, apu->port_queue[i].time);
    e[8] = apu->port_queue[i].port;
    e[9] = apu->port_queue[i].value;
  }
}

// A state is outside input: every field that steers the guest must be one the
// runtime itself could have written.
bool fields_ok(const uint8_t *b) {
  // The return-frame size takes the values 0, 2 or 3; 1 is refused along with anything larger.
  const uint8_t r = b[12];
  if (r != 0 && r != 2 && r != 3) return false;
  for (size_t i = 0; i < 9; i++)
    if (b[kFlagsAt + i] > 1) return false;
  // The frame end is computed from the master clock: keep it far from wrapping.
  if (get64(b + kClocksAt + 8) > kCpuBlockClockMax || get64(b + kClocksAt + 16) > kCpuBlockClockMax) return false;
  // A resume address has 24 bits, bank and offset, so anything above 0xFFFFFF is refused.
  if (get32(b + kRunnerAt) > 0xFFFFFF || b[kRunnerAt + 4] > 1) return false;
  const uint8_t *srbi = b + kBridgeAt;
  if (std::memcmp(srbi, "SRBI", 4) != 0) return false;
  if (get32(srbi + kBridgeResumeAt) > 0xFFFFFF || get32(srbi + kBridgeWaiAt) > 1) return false;
  if (b[kPacingAt + 76] > 1) return false;
  // More pending port writes than the queue holds would never drain.
  if (get32(b + kQueueAt + 44) - get32(b + kQueueAt + 40) > kApuQueueSize || b[kQueueAt + 48] > 1) return false;
  // Ports are numbered 0 to 3. All slots are checked, including those not pending.
  for (uint32_t i = 0; i < kApuQueueSize; i++)
    if (b[kEntriesAt + 16 * i + 8] > 3) return false;
  return true;
}

// The mirror of pack, offset for offset. It checks nothing itself, so the fields must have passed
// fields_ok before it runs.
void unpack(const uint8_t *b) {
  CpuState &c = g_cpu;
  c.A = get16(b + 0);
  c.X = get16(b + 2);
  c.Y = get16(b + 4);
  c.S = get16(b + 6);
  c.D = get16(b + 8);
  c.DB = b[10];
  c.PB = b[11];
  c.host_return_valid = b[12];
  c.P = b[13];
  uint8_t *flags[9] = {&c.flag_m, &c.flag_x, &c.flag_e, &c.flag_n, &c.flag_v,
                       &c.flag_z, &c.flag_c, &c.flag_i, &c.flag_d};
  for (size_t i = 0; i < 9; i++) *flags[i] = b[kFlagsAt + i];
  c.open_bus = b[23];
  c.cpu_cycles = get64(b + kClocksAt);
  c.master_clock = get64(b + kClocksAt + 8);
  c.block_clock = get64(b + kClocksAt + 16);
  snes_refresh_set(get64(b + kRefreshAt), get64(b + kRefreshAt + 8));
  interp_frame_set_resume_pc(get32(b + kRunnerAt));
  interp_frame_set_waiting(b[kRunnerAt + 4] != 0);
  interp_bridge_state_load(b + kBridgeAt);

  ApuPacing &p = g_apu_pacing;
  const uint8_t *t = b + kPacingAt;
  uint64_t *pacing[9] = {&p.frame_start_clock, &p.apu_frame_base, &p.apu_frame_base_target,
                         &p.apu_target,        &p.last_frame_apu_cycles, &p.touch_baseline,
                         &p.apu_ref_clock,     &g_cpu_touch,           &g_apu_touch};
  for (int i = 0; i < 9; i++) *pacing[i] = get64(t + 8 * i);
  g_frame = get32(t + 72);
  p.in_frame = t[76];

  Apu *apu = g_snes->apu;
  const uint8_t *q = b + kQueueAt;
  uint64_t *times[5] = {&apu->total_cycles, &apu->anchor_guest, &apu->anchor_apu, &apu->last_guest,
                        &apu->last_queued};
  for (int i = 0; i < 5; i++) *times[i] = get64(q + 8 * i);
  apu->queue_read = get32(q + 40);
  apu->queue_write = get32(q + 44);
  apu->anchored = q[48];
  for (uint32_t i = 0; i < kApuQueueSize; i++) {
    const uint8_t *e = b + kEntriesAt + 16 * i;
    apu->port_queue[i].time = get64(e);
    apu->port_queue[i].port = e[8];
    apu->port_queue[i].value = e[9];
  }
}

// Moves `n` bytes of a later version's fields past the stream.
void skip(StateStream *s, uint64_t n) {
  uint8_t scratch[256];
  while (n > 0 && !s->error) {
    size_t step = n < sizeof scratch ? (size_t)n : sizeof scratch;
    state_transfer(s, scratch, step);
    n -= step;
  }
}

}  // namespace

bool savestate_cpu_block(StateStream *s, bool apply) {
  uint8_t head[kCpuBlockHead];
  static uint8_t fields[kCpuBlockFields];  // main thread only, under the emulation lock
  if (!s->loading) {
    put32(head, kCpuBlockTag);
    put32(head + 4, kCpuBlockVersion);
    put32(head + 8, (uint32_t)kCpuBlockFields);
    pack(fields);
    state_transfer(s, head, sizeof head);
    state_transfer(s, fields, sizeof fields);
    return true;
  }
  // Fewer than four bytes remain, so no whole tag can be there. The loop below finds how many
  // there are, up to three. A remainder such as "SC" matches the start of the tag and refuses the
  // image; an empty or different remainder is left unread.
  if (!state_peek(s, 0, head, 4)) {
    // One to three bytes left that begin the tag are a block cut short.
    size_t left = 0;
    while (left < 3 && state_peek(s, 0, head, left + 1)) left++;
    if (left > 0 && std::memcmp(head, "SCPU", left) == 0) state_refuse(s);
    return left > 0 && s->error;
  }
  // Some other data stands here. Peeking has not moved the stream, so the caller can go on reading
  // from the same place.
  if (get32(head) != kCpuBlockTag) return false;
  // From here on the image says it carries the block: a cut head refuses it.
  if (!state_peek(s, 0, head, sizeof head)) {
    state_refuse(s);
    return true;
  }
  const uint32_t version = get32(head + 4), length = get32(head + 8);
  // A higher version is accepted as long as it brings at least the version-1 fields. This test
  // also keeps the subtraction passed to skip from going below zero.
  if (version < 1 || length < kCpuBlockFields) {
    state_refuse(s);
    return true;
  }
  // The dry walk moves no bytes: the fields are checked where they lie.
  if (!state_peek(s, kCpuBlockHead, fields, sizeof fields)) {
    state_refuse(s);
    return true;
  }
  // Moves the stream over what was just peeked, so that it ends up behind the block.
  state_transfer(s, head, sizeof head);
  state_transfer(s, fields, sizeof fields);
  // A later version with a length of 17276 has 100 bytes of extra fields, which are passed over
  // here.
  skip(s, length - kCpuBlockFields);
  if (s->error) return true;
  if (!fields_ok(fields)) {
    state_refuse(s);
    return true;
  }
  // A chip's stored clock position must lie near the image's own clock.
  if (g_snes && g_snes->cart && !cart_state_clock_fits(g_snes->cart, get64(fields + kClocksAt + 8))) {
    state_refuse(s);
    return true;
  }
  // Reached after every check has passed. With `apply` unset the block is still checked and
  // consumed, and the result is the same.
  if (apply) unpack(fields);
  return true;
}
