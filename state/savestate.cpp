// Save-state images: the stream forms, the header, writing and the
// two-pass loader.
//
// Deliberate divergences from writing a state file in place:
// - The images the process keeps in memory for the live cartridge (rewind,
//   run-ahead) are bare even when the title names an identity: they never
//   leave the machine they were made on (g_savestate_held).
// - A state file is built whole in memory and put in place through a fresh
//   temporary file, a flush and a rename, guarded image or not, so a full
//   disk or a crash leaves the previous file loadable; a failure prints the
//   same messages on either road.
// - The loader's dry pass is framed by a byte copy of the chip records it
//   reaches and their return, so a refused image leaves every chip as it was
//   (the chips' own after-load steps run only in the real pass).
#include "state/savestate.h"

#include <cstdlib>
#include <cstring>

#include "core/apu/apu.h"
#include "core/apu/audio_pull.h"
#include "core/cart/cart.h"
#include "core/file/file_io.h"
#include "core/snes/cpu_state.h"
#include "core/dma/dma.h"
#include "core/apu/dsp.h"
#include "core/snes/emu_lock.h"
#include "core/snes/machine.h"
#include "exec/game_hooks.h"
#include "core/ppu/ppu.h"
#include "core/snes/snes.h"
#include "core/snes/snes_state.h"
#include "core/apu/voices.h"
#include "exec/title.h"
#include "coproc/cx4.h"
#include "coproc/dsp1.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "coproc/superfx.h"
#include "core/apu/spc700.h"
#include "core/cpu/cpu.h"
#include "state/battery.h"
#include "state/cpu_block.h"
#include "state/guard.h"

uint8_t g_savestate_rollback;
uint8_t g_savestate_held;
static bool g_loaded_processor;

bool savestate_loaded_processor() { return g_loaded_processor; }
bool savestate_allowed() {
  const GameInfo *game = snes_game_hooks();
  return !game || !game->allow_save_load || game->allow_save_load();
}

static const GameInfo *title() { return snes_game_hooks(); }

// ---- stream forms

void savestate_io_file(StateStream *s, void *data, size_t len) {
  if (s->error) return;
  size_t n = s->loading ? std::fread(data, 1, len, s->file) : std::fwrite(data, 1, len, s->file);
  if (n != len) s->error = 1;
}

void savestate_io_mem(StateStream *s, void *data, size_t len) {
  if (s->error || len > UINT64_MAX - s->position) {
    s->error = 1;
    return;
  }
  if (s->buffer) {
    if (s->position + len > s->capacity) {
      s->error = 1;
      return;
    }
    if (s->loading) std::memcpy(data, s->buffer + s->position, len);
    else std::memcpy(s->buffer + s->position, data, len);
  } else if (s->loading) {
    s->error = 1;
    return;
  }
  s->position += len;
}

void savestate_io_skip(StateStream *s, void *, size_t len) {
  if (!s->error && s->position <= s->capacity && len <= s->capacity - s->position) s->position += len;
  else s->error = 1;
}

bool savestate_peek_mem(StateStream *s, size_t offset, void *dst, size_t len) {
  if (!s->loading || s->error || !s->buffer || s->position > s->capacity) return false;
  uint64_t left = s->capacity - s->position;
  if (offset > left || len > left - offset) return false;
  std::memcpy(dst, s->buffer + s->position + offset, len);
  return true;
}

void savestate_stream_file(StateStream *s, FILE *file, bool saving) {
  *s = StateStream{};
  s->transfer = savestate_io_file;
  s->ctx = s;
  s->loading = !saving;
  s->file = file;
}

void savestate_stream_mem(StateStream *s, uint8_t *buffer, uint64_t capacity, uint64_t position, bool saving) {
  *s = StateStream{};
  s->transfer = savestate_io_mem;
  s->peek = saving ? nullptr : savestate_peek_mem;
  s->ctx = s;
  s->loading = !saving;
  s->buffer = buffer;
  s->capacity = capacity;
  s->position = position;
}

void savestate_stream_dry(StateStream *s, const uint8_t *buffer, uint64_t capacity, uint64_t position) {
  savestate_stream_mem(s, const_cast<uint8_t *>(buffer), capacity, position, false);
  s->transfer = savestate_io_skip;
}

// ---- header

static bool has_dsp1() { return g_snes && g_snes->cart && g_snes->cart->dsp1; }

static void header_bytes(uint8_t out[8]) {
  uint32_t magic = has_dsp1() ? kStateMagicDsp1 : kStateMagicPlain;
  uint32_t version = kStateVersion;
  for (int i = 0; i < 4; i++) {
    out[i] = (uint8_t)(magic >> (8 * i));
    out[4 + i] = (uint8_t)(version >> (8 * i));
  }
}

static uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static bool allowed() { return savestate_allowed(); }
static const char *identity() {
  if (g_savestate_held) return nullptr;
  return title() && title()->state_identity ? title()->state_identity() : nullptr;
}
static void title_write(StateStream *s) {
  if (title() && title()->state_write) title()->state_write(s);
}

// ---- writing

static void write_body(StateStream *s) {
  emu_lock_enter();
  snes_set_state_version(kStateVersion);
  snes_serialize(g_snes, s);
  savestate_cpu_block(s, false);
  title_write(s);
  emu_lock_leave();
}

uint64_t savestate_save_mem(uint8_t *buffer, uint64_t capacity) {
  if (!g_snes || !allowed()) return 0;
  const char *id = identity();
  uint64_t reserve = 0;
  if (id) {
    if (!savestate_guard_id_ok(id)) return 0;
    reserve = kStateGuardHead;
  }
  if (buffer && capacity < reserve) return 0;
  StateStream s;
  savestate_stream_mem(&s, buffer, capacity, reserve, true);
  uint8_t head[8];
  header_bytes(head);
  savestate_io_mem(&s, head, sizeof head);
  write_body(&s);
  if (s.error) return 0;
  if (id) return savestate_guard_wrap(buffer, capacity, s.position - reserve, id);
  return s.position;
}

namespace {

// A memory stream writing over an image: only the bytes that differ.
struct OverStream {
  StateStream s;
  uint64_t block;
  uint64_t open;  // the block reported last (changing no more to call for it); ~0 none
  void (*changing)(void *ctx, uint64_t block);
  void *ctx;
};

void io_over(StateStream *s, void *data, size_t len) {
  if (s->error || s->position > s->capacity || len > s->capacity - s->position) {
    s->error = 1;
    return;
  }
  OverStream &o = *static_cast<OverStream *>(s->ctx);
  const uint8_t *from = static_cast<const uint8_t *>(data);
  uint8_t *to = s->buffer + s->position;
  uint64_t at = s->position;
  s->position += len;
  if (std::memcmp(to, from, len) == 0) return;
  while (len > 0) {
    const uint64_t k = at / o.block, room = (k + 1) * o.block - at;
    const size_t n = room < len ? (size_t)room : len;
    if (k != o.open && std::memcmp(to, from, n) != 0) {
      o.changing(o.ctx, k);
      o.open = k;
    }
    if (k == o.open) std::memcpy(to, from, n);
    at += n;
    to += n;
    from += n;
    len -= n;
  }
}

}  // namespace

uint64_t savestate_save_over(uint8_t *buffer, uint64_t capacity, uint64_t block,
                             void (*changing)(void *ctx, uint64_t block), void *ctx) {
  if (!g_snes || !buffer || block == 0 || !changing || !allowed() || identity()) return 0;
  OverStream o;
  savestate_stream_mem(&o.s, buffer, capacity, 0, true);
  o.s.transfer = io_over;
  o.s.ctx = &o;
  o.block = block;
  o.open = ~uint64_t(0);
  o.changing = changing;
  o.ctx = ctx;
  uint8_t head[8];
  header_bytes(head);
  io_over(&o.s, head, sizeof head);
  write_body(&o.s);
  if (o.s.error) return 0;
  return o.s.position;
}

bool savestate_save_file(const char *path) {
  if (!g_snes || !allowed()) return false;
  sram_flush();
  uint64_t size = savestate_save_mem(nullptr, 0);
  uint8_t *buf = size > 0 && size <= kStateMaxImage ? static_cast<uint8_t *>(std::malloc((size_t)size)) : nullptr;
  bool ok = buf && savestate_save_mem(buf, size) == size;
  if (ok && !state_file_publish(path, buf, (size_t)size, false)) {
    ok = false;
    if (state_file_last_failure() == kPublishCreate) {
      std::printf("Failed fopen for save: %s\n", path);
      std::fflush(stdout);
      std::free(buf);
      return false;
    }
  }
  std::free(buf);
  if (!ok) {
    std::printf("Save write error: %s\n", path);
    std::fflush(stdout);
  }
  return ok;
}

// ---- loading

SaveStateCart savestate_image_cart(const uint8_t *buffer, uint64_t length) {
  const char *id = identity();
  if (!buffer || !id) return kStateCartSame;
  uint64_t magic = 0;
  for (int i = 7; i >= 0 && length >= 8; i--) magic = magic << 8 | buffer[i];
  if (length < kStateGuardHead || magic != kStateGuardMagic) return kStateCartUnnamed;
  char named[33] = {};
  std::memcpy(named, buffer + 16, 32);
  return std::strcmp(named, id) == 0 ? kStateCartSame : kStateCartOther;
}

bool savestate_load_file(const char *path) {
  if (!allowed()) return false;
  sram_flush();
  const char *found = nullptr;
  FILE *f = file_fopen_regular(path, &found);
  if (!f) {
    if (found) std::fprintf(stderr, "[saves] %s is %s, not a save state; not loaded\n", path, found);
    return false;
  }
  long len = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) len = std::ftell(f);
  if (len <= 0 || (uint64_t)len > kStateMaxImage || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return false;
  }
  uint8_t *buf = static_cast<uint8_t *>(std::malloc((size_t)len));
  bool ok = buf && std::fread(buf, 1, (size_t)len, f) == (size_t)len;
  std::fclose(f);
  ok = ok && savestate_load_mem(buf, (uint64_t)len);
  std::free(buf);
  return ok;
}

// What the dry pass reaches of the live machine. Its transfer moves no
// bytes, so every chip loads its own values back, but the steps a chip takes
// after a load (its clock anchor dropped, an S-DD1 decompression buffer let
// go, the sound unit's polling-loop replay forgotten) would still run on the
// live record. The pass is therefore framed by a byte copy of each record it
// reaches and the copy's return, so a refused image leaves the machine
// exactly as it was and an accepted one is changed by the real pass alone.
struct DryPassKeep {
  Apu apu;
  Dsp dsp;
  Spc spc;
  uint32_t last_address;
  SuperFx superfx;
  Cx4 cx4;
  Dsp1 dsp1;
  Sa1 sa1;
  Cpu sa1_cpu;
  Sdd1 sdd1;
};
static DryPassKeep s_keep;  // main thread, under the emulation lock

template <typename T>
static void copy_record(T *to, const T *from) {
  std::memcpy(static_cast<void *>(to), static_cast<const void *>(from), sizeof(T));
}

static void keep_live(Snes *m) {
  // What the sound unit owes is run now, as the real pass would: the walk
  // then has nothing of its own to run.
  apu_settle(m->apu);
  copy_record(&s_keep.apu, m->apu);
  copy_record(&s_keep.dsp, m->apu->dsp);
  copy_record(&s_keep.spc, m->apu->spc);
  Cart *c = m->cart;
  s_keep.last_address = c->last_address;
  if (c->superfx) copy_record(&s_keep.superfx, c->superfx);
  if (c->cx4) copy_record(&s_keep.cx4, c->cx4);
  if (c->dsp1) copy_record(&s_keep.dsp1, c->dsp1);
  if (c->sa1) {
    copy_record(&s_keep.sa1, c->sa1);
    if (c->sa1->cpu) copy_record(&s_keep.sa1_cpu, c->sa1->cpu);
  }
  if (Sdd1 *d = c->sdd1) {
    copy_record(&s_keep.sdd1, d);
    // The walk's load step frees these; it finds none, and they come back
    // with the record.
    for (Sdd1Channel &ch : d->channel) ch.buffer = nullptr;
    for (Sdd1Stream &st : d->stream) st.buffer = nullptr;
  }
}

static void give_back(Snes *m) {
  copy_record(m->apu, &s_keep.apu);
  copy_record(m->apu->dsp, &s_keep.dsp);
  copy_record(m->apu->spc, &s_keep.spc);
  Cart *c = m->cart;
  c->last_address = s_keep.last_address;
  if (c->superfx) copy_record(c->superfx, &s_keep.superfx);
  if (c->cx4) copy_record(c->cx4, &s_keep.cx4);
  if (c->dsp1) copy_record(c->dsp1, &s_keep.dsp1);
  if (c->sa1) {
    copy_record(c->sa1, &s_keep.sa1);
    if (c->sa1->cpu) copy_record(c->sa1->cpu, &s_keep.sa1_cpu);
  }
  if (c->sdd1) copy_record(c->sdd1, &s_keep.sdd1);
}

// The dry pass: walks the whole body over copies of the three records a
// moving-nothing transfer could still change, and over the live chips, which
// are given back as they were afterwards. It proves the image long enough
// for its version and every checked field in range.
static bool dry_walk(const uint8_t *image, uint64_t len, int version) {
  Snes copy = *g_snes;
  CpuRegs regs = *g_snes->cpu_regs;
  Dma dma = *g_snes->dma;
  copy.cpu_regs = &regs;
  copy.dma = &dma;
  const int before = snes_get_state_version();

  StateStream s;
  savestate_stream_dry(&s, image, len, 8);
  cpu_regs_serialize(copy.cpu_regs, &s);
  apu_serialize(copy.apu, &s);
  uint8_t tag[kStatePpuTagSize];
  if (version <= 7 && !s.error && len - s.position >= kDmaOldBlockSize + kStatePpuTagSize &&
      savestate_peek_mem(&s, kDmaOldBlockSize, tag, sizeof tag) && snes_state_is_ppu_tag(tag)) {
    s.position += kDmaOldBlockSize;
  } else {
    dma_serialize(copy.dma, &s);
    if (s.error) return false;
  }
  if (!savestate_peek_mem(&s, 0, tag, sizeof tag) || !snes_state_is_ppu_tag(tag)) return false;

  s.position = 8;
  snes_set_state_version(version);
  snes_serialize(&copy, &s);
  savestate_cpu_block(&s, false);
  snes_set_state_version(before);
  return !s.error;
}

static bool dry_pass(const uint8_t *image, uint64_t len, int version) {
  keep_live(g_snes);
  bool ok = dry_walk(image, len, version);
  give_back(g_snes);
  return ok;
}

bool savestate_load_mem(const uint8_t *buffer, uint64_t length) {
  if (!g_snes || !buffer || length > kStateMaxImage) return false;
  if (!allowed()) return false;
  const uint8_t *image;
  uint64_t len;
  if (!savestate_guard_unwrap(buffer, length, identity(), &image, &len)) return false;
  if (len < 8) return false;
  const uint32_t magic = le32(image), version = le32(image + 4);
  if (magic != (has_dsp1() ? kStateMagicDsp1 : kStateMagicPlain)) return false;
  if (version < kStateOldestVersion || version > (uint32_t)kStateVersion) return false;
  const GameInfo *game = title();
  if (game && version < game->min_state_version) return false;
  if (game && game->state_validate && !game->state_validate(image, (size_t)len)) return false;

  emu_lock_enter();
  const int before = snes_get_state_version();
  bool ok = dry_pass(image, len, (int)version);
  if (!ok) {
    snes_set_state_version(before);
    emu_lock_leave();
    return false;
  }

  static DspRingCopy ring;
  const bool rollback = g_savestate_rollback != 0;
  if (rollback) dsp_ring_save(g_snes->apu->dsp, &ring);

  StateStream s;
  savestate_stream_mem(&s, const_cast<uint8_t *>(image), len, 8, false);
  snes_set_state_version((int)version);
  snes_serialize(g_snes, &s);
  const bool processor = !s.error && savestate_cpu_block(&s, true);
  if (game && game->state_read && s.position < len && !s.error) game->state_read(&s, (int)version);

  if (rollback) dsp_ring_restore(g_snes->apu->dsp, &ring);
  else if (!s.error) snes_audio_pull_reset();
  emu_lock_leave();
  if (s.error) return false;

  g_loaded_processor = processor;
  g_snes->chip_clock = g_cpu.master_clock;
  cart_anchor_clocks(g_snes->cart, g_cpu.master_clock);
  if (!rollback) snes_voice_stop_all();
  ppu_reset_sprite_tracking(g_snes->ppu);
  if (game && game->state_loaded) game->state_loaded((int)version);
  snes_note_state_load();
  return true;
}
