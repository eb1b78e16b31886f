/*
 * Passes the whole console through a StateStream in one fixed order of blocks, with the same code
 * for saving and loading. On a load, the stream's peek lets the check functions refuse bad indices
 * and positions just before the block that holds them is read, and mask_loaded bounds the record
 * once everything is in. The layout version decides which blocks are present and what a missing
 * one leaves behind. Multi-byte fields packed here are little-endian, whatever the host.
 */
#include "core/snes/snes_state.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/apu/apu.h"
#include "core/cart/cart.h"
#include "core/dma/dma.h"
#include "core/apu/dsp.h"
#include "core/input/input.h"
#include "core/ppu/ppu.h"
#include "core/apu/spc700.h"

static int g_state_version = kStateVersion;

int snes_get_state_version() { return g_state_version; }
// The version governs saving as well as loading, so one set for an old file has to be put back
// with 0 before the next save, or that save uses the old layout.
void snes_set_state_version(int version) { g_state_version = version ? version : kStateVersion; }

static void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static uint32_t get32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static double get_double(const uint8_t *p) {
  uint64_t bits = (uint64_t)get32(p) | (uint64_t)get32(p + 4) << 32;
  double d;
  // Copying the bits through an integer keeps the double exact and its stored byte order fixed.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
static void put_double(uint8_t *p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  put32(p, (uint32_t)bits);
  put32(p + 4, (uint32_t)(bits >> 32));
}

bool snes_state_is_ppu_tag(const uint8_t tag[8]) {
  return get32(tag) == kStatePpuTag && get32(tag + 4) == kStatePpuBodySize;
}

// ---- checks of stored fields, made by peeking before the block is read.
// A state is outside input (users trade them): a value that would be used as
// an index, a position or a count out of its range refuses the whole image.
// Streams that cannot peek are not checked here; the blocks mask on load.

// Offsets inside the S-DSP block of the fields used as indices.
constexpr size_t kDspFirIndexAt = 842;
constexpr size_t kDspRingWriteAt = 33652;
constexpr size_t kDspRingReadAt = 33656;

static void check_apu(StateStream *s) {
  uint8_t b[4];
  // Peek offsets count from the stream's position, which must be the start of the APU block; the
  // S-DSP block follows it.
  const size_t dsp = kApuStateSize;
  if (state_peek(s, dsp + kDspFirIndexAt, b, 1) && b[0] > 7) state_refuse(s);
  uint8_t w[4], r[4];
  // The counters run freely, so the unsigned difference is the fill level even across a wrap:
  // write 5 and read 0xFFFFFFFB give 10. A write index behind the read index gives a huge value
  // and is refused.
  if (state_peek(s, dsp + kDspRingWriteAt, w, 4) && state_peek(s, dsp + kDspRingReadAt, r, 4) &&
      get32(w) - get32(r) > kDspRingFrames)
    state_refuse(s);
}

static void check_dma(StateStream *s, size_t size) {
  // The buffer fits the larger layout. The eight 26-byte channel records take the first 208 bytes,
  // so the same offsets serve the 216-byte block too.
  uint8_t b[kDmaBlockSize];
  if (!state_peek(s, 0, b, size)) return;
  for (int ch = 0; ch < 8; ch++) {
    const uint8_t *c = b + ch * 26;
    if (c[16] > 7 || c[24] > 3) state_refuse(s);  // transfer mode, offset index
  }
}

static bool timing_fields_ok(uint16_t hpos, uint16_t vpos, double apu_pending) {
  // NaN and infinity are refused along with negative or oversized backlogs.
  return hpos < kMasterPerLine && vpos < kLinesPerFrame && std::isfinite(apu_pending) && apu_pending >= 0 &&
         apu_pending <= kStateApuPendingMax;
}

static void check_timing(StateStream *s, size_t size) {
  uint8_t b[kStateTimingSize];
  if (!state_peek(s, 0, b, size)) return;
  // Both timing layouts keep hpos, vpos and apu_pending at offsets 0, 2 and 8, so one check serves
  // the 96-byte and the 40-byte block.
  if (!timing_fields_ok(get16(b), get16(b + 2), get_double(b + 8))) state_refuse(s);
}

static void check_wram_port(StateStream *s) {
  uint8_t b[4];
  if (state_peek(s, 0, b, 4) && get32(b) > 0x1FFFF) state_refuse(s);
}

// The same bounds on the record itself, for streams that cannot peek.
static void mask_loaded(Snes *snes) {
  // Values that passed the peek checks come through unchanged; otherwise hpos 1400 becomes 36, for
  // example.
  snes->hpos = (uint16_t)(snes->hpos % kMasterPerLine);
  snes->vpos = (uint16_t)(snes->vpos % kLinesPerFrame);
  if (!timing_fields_ok(0, 0, snes->apu_pending)) {
    // A finite backlog above the limit is cut to the limit; a negative, infinite or NaN one
    // becomes 0.
    snes->apu_pending = std::isfinite(snes->apu_pending) && snes->apu_pending > 0 ? kStateApuPendingMax : 0;
  }
  snes->wram_port &= 0x1FFFF;
  // Flags are flags: a stored byte other than 0 counts as set.
  for (uint8_t *flag : {&snes->hirq_enabled, &snes->virq_enabled, &snes->nmi_enabled, &snes->in_nmi, &snes->irq_line,
                        &snes->irq_this_frame, &snes->in_vblank, &snes->hdma_off, &snes->auto_joy_enabled,
                        &snes->ppu_latch, &snes->joy_latch, &snes->rdnmi})
    *flag = *flag != 0;
}

// ---- timing block: the record's tail from hpos, packed at fixed offsets.

static void timing_block(Snes *n, StateStream *s) {
  // Zeroing gives the gaps between fields, such as bytes 4-7 and 94-95, a fixed value in every
  // saved image.
  uint8_t b[kStateTimingSize] = {};
  put16(b + 0, n->hpos);
  put16(b + 2, n->vpos);
  put_double(b + 8, n->apu_pending);
  b[16] = n->hirq_enabled;
  b[17] = n->virq_enabled;
  b[18] = n->nmi_enabled;
  put16(b + 20, n->htime);
  put16(b + 22, n->vtime);
  b[24] = n->in_nmi;
  b[25] = n->irq_line;
  // Signed fields travel as their unsigned bit pattern and are cast back on load, so -1 survives.
  put32(b + 28, (uint32_t)n->irq_raised_count);
  put32(b + 32, (uint32_t)n->irq_idle_frames);
  put16(b + 36, (uint16_t)n->irq_idle_vtime);
  b[38] = n->irq_this_frame;
  put32(b + 40, (uint32_t)n->irq_missed_count);
  put32(b + 44, n->irq_missed_pos);
  put16(b + 48, (uint16_t)n->irq_missed_line);
  put16(b + 50, (uint16_t)n->irq_missed_late);
  put32(b + 52, (uint32_t)n->vtime_late_count);
  put16(b + 56, n->vtime_late_value);
  put16(b + 58, n->vtime_late_line);
  b[60] = n->field;
  std::memcpy(b + 61, n->reserved, 19);
  b[80] = n->in_vblank;
  b[81] = n->hdma_off;
  b[82] = n->auto_joy_enabled;
  put16(b + 84, n->auto_joy_busy);
  b[86] = n->ppu_latch;
  b[87] = n->mul_a;
  put16(b + 88, n->mul_result);
  put16(b + 90, n->div_a);
  put16(b + 92, n->div_result);
  state_transfer(s, b, sizeof b);
  // When saving or measuring, the packed bytes have gone out and the record stays as it was.
  if (!s->loading) return;
  n->hpos = get16(b + 0);
  n->vpos = get16(b + 2);
  n->apu_pending = get_double(b + 8);
  n->hirq_enabled = b[16];
  n->virq_enabled = b[17];
  n->nmi_enabled = b[18];
  n->htime = get16(b + 20);
  n->vtime = get16(b + 22);
  n->in_nmi = b[24];
  n->irq_line = b[25];
  n->irq_raised_count = (int32_t)get32(b + 28);
  n->irq_idle_frames = (int32_t)get32(b + 32);
  n->irq_idle_vtime = (int16_t)get16(b + 36);
  n->irq_this_frame = b[38];
  n->irq_missed_count = (int32_t)get32(b + 40);
  n->irq_missed_pos = get32(b + 44);
  n->irq_missed_line = (int16_t)get16(b + 48);
  n->irq_missed_late = (int16_t)get16(b + 50);
  n->vtime_late_count = (int32_t)get32(b + 52);
  n->vtime_late_value = get16(b + 56);
  n->vtime_late_line = get16(b + 58);
  n->field = b[60] != 0;
  std::memcpy(n->reserved, b + 61, 19);
  n->in_vblank = b[80];
  n->hdma_off = b[81];
  n->auto_joy_enabled = b[82];
  n->auto_joy_busy = get16(b + 84);
  n->ppu_latch = b[86];
  n->mul_a = b[87];
  n->mul_result = get16(b + 88);
  n->div_a = get16(b + 90);
  n->div_result = get16(b + 92);
}

// The 40-byte timing block that follows a 216-byte DMA block (load only).
static void old_timing_block(Snes *n, StateStream *s) {
  uint8_t b[kStateOldTimingSize] = {};
  state_transfer(s, b, sizeof b);
  // The old block lacks the IRQ counters, field, hdma_off, ppu_latch and mul_a. Clearing the lot
  // first keeps values of the running machine out of the loaded state, and hdma_off 0 leaves HDMA
  // on.
  n->hirq_enabled = n->virq_enabled = n->nmi_enabled = 0;
  n->htime = n->vtime = 0;
  n->in_nmi = n->irq_line = 0;
  n->irq_raised_count = n->irq_idle_frames = 0;
  n->irq_idle_vtime = 0;
  n->irq_this_frame = 0;
  n->irq_missed_count = 0;
  n->irq_missed_pos = 0;
  n->irq_missed_line = n->irq_missed_late = 0;
  n->vtime_late_count = 0;
  n->vtime_late_value = n->vtime_late_line = 0;
  n->field = 0;
  std::memset(n->reserved, 0, sizeof n->reserved);
  n->in_vblank = n->hdma_off = n->auto_joy_enabled = 0;
  n->auto_joy_busy = 0;
  n->ppu_latch = n->mul_a = 0;
  n->mul_result = n->div_a = n->div_result = 0;
  n->hpos = get16(b + 0);
  n->vpos = get16(b + 2);
  n->apu_pending = get_double(b + 8);
  n->hirq_enabled = b[16];
  n->virq_enabled = b[17];
  n->nmi_enabled = b[18];
  n->htime = get16(b + 20);
  n->vtime = get16(b + 22);
  n->in_nmi = b[24];
  n->irq_line = b[25];
  // Up to byte 25 the offsets match the 96-byte block; from here on they differ, so the two
  // layouts cannot share their unpacking.
  n->in_vblank = b[26] != 0;
  n->auto_joy_enabled = b[27] != 0;
  n->auto_joy_busy = get16(b + 28);
  n->mul_result = get16(b + 32);
  n->div_a = get16(b + 34);
  n->div_result = get16(b + 36);
}

static void u8_field(StateStream *s, uint8_t *v) { state_transfer(s, v, 1); }
static void u16_field(StateStream *s, uint16_t *v) {
  uint8_t b[2];
  put16(b, *v);
  state_transfer(s, b, 2);
  if (s->loading) *v = get16(b);
}

void snes_serialize(Snes *snes, StateStream *s) {
  // Read once, so every block of this pass follows the same layout.
  const int version = snes_get_state_version();
  const bool peeks = s->loading && s->peek;

  cpu_regs_serialize(snes->cpu_regs, s);
  // Each check has to run right before its block is read, since it peeks from the current
  // position.
  if (peeks) check_apu(s);
  apu_serialize(snes->apu, s);

  bool old_dma = false;
  if (s->loading && version <= 7) {
    uint8_t tag[kStatePpuTagSize];
    // Version 7 and below may have either DMA size. After a 216-byte block the PPU tag stands
    // exactly 216 bytes ahead; if it is not found there, or the peek fails, the 222-byte layout is
    // assumed.
    old_dma = state_peek(s, kDmaOldBlockSize, tag, sizeof tag) && snes_state_is_ppu_tag(tag);
  }
  if (peeks) check_dma(s, old_dma ? kDmaOldBlockSize : kDmaBlockSize);
  dma_serialize(snes->dma, s);

  ppu_serialize(snes->ppu, s);
  cart_serialize(snes->cart, s);

  // For layouts up to 5 there is no timing block, and a load leaves the beam and timer fields as
  // they were, apart from the masking at the end.
  if (version > 5) {
    if (peeks) check_timing(s, old_dma ? kStateOldTimingSize : kStateTimingSize);
    if (old_dma) old_timing_block(snes, s);
    else timing_block(snes, s);
  }

  state_transfer(s, snes->wram, 0x20000);
  if (peeks) check_wram_port(s);
  uint8_t port[4];
  put32(port, snes->wram_port);
  state_transfer(s, port, 4);
  if (s->loading) snes->wram_port = get32(port);

  // These five fields make up the 7-byte joypad block. A load of an older layout clears them, so a
  // half-finished serial read of the running machine does not carry over.
  if (version >= 7) {
    u8_field(s, &snes->joy_latch);
    u8_field(s, &snes->joy_count1);
    u8_field(s, &snes->joy_count2);
    u16_field(s, &snes->joy_shift1);
    u16_field(s, &snes->joy_shift2);
  } else if (s->loading) {
    snes->joy_latch = snes->joy_count1 = snes->joy_count2 = 0;
    snes->joy_shift1 = snes->joy_shift2 = 0;
  }
  if (version > 7) input_serialize(s);
  // Layouts before 10 do not store the NMI flag; it starts clear after such a load, even when the
  // beam is in vertical blank.
  if (version >= 10) u8_field(s, &snes->rdnmi);
  else if (s->loading) snes->rdnmi = 0;

  if (s->loading) {
    // Runs last, when every field it bounds has been loaded or cleared.
    mask_loaded(snes);
    // The register file is kept in native mode after a load, as snes_boot_cpu_regs sets it,
    // whatever the image holds.
    snes->cpu_regs->e = 0;
  }
}
