// Run-ahead: the real frame, a snapshot, the look-ahead frames, the kept
// picture and the rollback. Main thread only; the frames take the emulation
// lock themselves, the host block is filled and applied under it.
//
// The video records go with the snapshot too (between the title's block and
// the length, which counts them): the image leaves out the PPU's port
// latches and the register journal the next picture is replayed from, so a
// rollback without them lets a look-ahead frame steer the next real one.
//
// Beside the snapshot's image (whose processor block already carries the
// registers, the clocks, the port queue and the pacing), the host block puts
// back the exact values the image loader derives or resets: the caught-up
// clock, the PPU's sprite tracking and OAM latches, the HDMA-init mask and
// the bus latches.
#include "state/runahead.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/apu/apu.h"
#include "core/apu/apu_sync.h"
#include "core/dma/dma.h"
#include "core/ppu/ppu.h"
#include "core/ppu/widescreen.h"
#include "core/snes/bus.h"
#include "core/snes/cpu_state.h"
#include "core/snes/emu_lock.h"
#include "core/snes/io_dispatch.h"
#include "core/snes/machine.h"
#include "core/snes/snes.h"
#include "exec/bridge.h"
#include "exec/game_hooks.h"
#include "exec/title.h"
#include "state/savestate.h"

extern const uint64_t kRunaheadVideoSize = sizeof(PpuJournal) + sizeof(Ppu) + sizeof(Dma) + sizeof(WsBgMap);

namespace {

constexpr size_t kCpuAt = 8, kCpuBytes = 56;
constexpr size_t kQueueAt = 64;
constexpr size_t kClockAt = 16504;
constexpr size_t kCountersAt = 16512;  // five u64: touch, baseline, grant clock, frame base, I/O touch
constexpr size_t kFrameAt = 16552, kInFrameAt = 16556;
constexpr size_t kBridgeAt = 16560, kBridgeRoom = 1024;
constexpr size_t kLatchesAt = 17584;  // FastROM, HDMAEN, bridge active
constexpr size_t kRefreshAt = 17592;
constexpr size_t kHdmaInitAt = 17608;
constexpr size_t kPpuAt = 17616;
constexpr size_t kPacingAt = 18536;  // four u64
static_assert(sizeof(ApuPortQueueSnapshot) == kClockAt - kQueueAt, "the port queue fills its field");
static_assert(kBridgeBlockSize <= kBridgeRoom, "the bridge block fits its field");
static_assert(kPpuAt + kPpuExtraBlockSize == kPacingAt, "the PPU block fills its field");
static_assert(kPacingAt + 32 == kRbrsBlockSize, "the pacing pairs end the block");
static_assert(offsetof(CpuState, block_clock) + 8 == kCpuBytes, "56 bytes of CpuState");

void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
  put32(p, (uint32_t)v);
  put32(p + 4, (uint32_t)(v >> 32));
}
uint32_t get32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint64_t get64(const uint8_t *p) { return (uint64_t)get32(p) | (uint64_t)get32(p + 4) << 32; }

struct Runahead {
  int frames;
  uint8_t *buffer;
  uint64_t capacity;
  void (*capture)(void *data, bool kept);
  void *capture_data;
  bool (*run_frame)(uint32_t input);
  int refusals;
  bool noticed;  // the "disabling" / "running normally" notice was printed
};
Runahead g_ra;

const GameInfo *title() { return snes_game_hooks(); }

void note(const char *text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void run_frame(uint32_t input) {
  if (g_ra.run_frame) g_ra.run_frame(input);
}

void capture(bool kept) {
  if (g_ra.capture) g_ra.capture(g_ra.capture_data, kept);
}

// The video records whole: the save-state image keeps only the PPU's
// registers and memories, not its port latches (VRAM address and step, CGRAM
// and scroll latches), line state and caches, nor the register journal the
// next picture is replayed from, nor the widescreen map cache. Main thread,
// in-process only; the live records' pointers stay their own.
void save_video(uint8_t *p) {
  std::memcpy(p, &g_ppu_journal, sizeof(PpuJournal));
  p += sizeof(PpuJournal);
  std::memcpy(p, g_snes->ppu, sizeof(Ppu));
  p += sizeof(Ppu);
  std::memcpy(p, g_snes->dma, sizeof(Dma));
  p += sizeof(Dma);
  std::memcpy(p, &g_ws_bgmap, sizeof(WsBgMap));
}
void load_video(const uint8_t *p) {
  std::memcpy(&g_ppu_journal, p, sizeof(PpuJournal));
  p += sizeof(PpuJournal);
  Ppu *ppu = g_snes->ppu;
  uint32_t *const framebuffer = ppu->framebuffer;
  const uint32_t pitch = ppu->pitch;
  std::memcpy(ppu, p, sizeof(Ppu));
  ppu->framebuffer = framebuffer;
  ppu->pitch = pitch;
  p += sizeof(Ppu);
  Dma *dma = g_snes->dma;
  Snes *const owner = dma->snes;
  std::memcpy(dma, p, sizeof(Dma));
  dma->snes = owner;
  p += sizeof(Dma);
  std::memcpy(&g_ws_bgmap, p, sizeof(WsBgMap));
}

// The two pacing pairs at the end of the block, in their order.
void pacing_fields(ApuPacing &p, uint64_t **out) {
  out[0] = &p.frame_start_clock;
  out[1] = &p.apu_frame_base_target;
  out[2] = &p.apu_target;
  out[3] = &p.last_frame_apu_cycles;
}

}  // namespace

// ---- settings

bool runahead_active() { return g_ra.frames >= 1 && g_snes != nullptr; }
int runahead_frames() { return g_ra.frames; }

void runahead_set_frames(int frames) {
  if (frames < 0) frames = 0;
  if (frames > kRunaheadMaxFrames) frames = kRunaheadMaxFrames;
  if (frames == g_ra.frames) return;
  g_ra.frames = frames;
  g_ra.refusals = 0;
  std::fprintf(stderr, "[runahead] %d frame(s)%s\n", frames, frames == 0 ? " (off)" : "");
  std::fflush(stderr);
}

void runahead_from_env() {
  const char *v = std::getenv("TOLVANE_RUNAHEAD");
  if (v && *v) runahead_set_frames(std::atoi(v));
}

void runahead_set_capture(void (*callback)(void *, bool), void *data) {
  g_ra.capture = callback;
  g_ra.capture_data = data;
}

void runahead_set_frame_runner(bool (*run)(uint32_t)) { g_ra.run_frame = run; }

void runahead_free() {
  std::free(g_ra.buffer);
  g_ra.buffer = nullptr;
  g_ra.capacity = 0;
}

// ---- the host block

void savestate_rbrs_capture(uint8_t *b) {
  std::memset(b, 0, kRbrsBlockSize);
  put32(b, kRbrsMagic);
  put32(b + 4, kRbrsVersion);
  if (!g_snes) return;
  std::memcpy(b + kCpuAt, &g_cpu, kCpuBytes);
  ApuPortQueueSnapshot queue;
  std::memset(&queue, 0, sizeof queue);
  apu_save_port_queue(g_snes->apu, &queue);
  std::memcpy(b + kQueueAt, &queue, sizeof queue);
  put64(b + kClockAt, g_snes->chip_clock);
  const ApuPacing &p = g_apu_pacing;
  const uint64_t counters[5] = {g_apu_touch, p.touch_baseline, p.apu_ref_clock, p.apu_frame_base, g_cpu_touch};
  for (int i = 0; i < 5; i++) put64(b + kCountersAt + 8 * i, counters[i]);
  put32(b + kFrameAt, g_frame);
  b[kInFrameAt] = p.in_frame ? 1 : 0;
  interp_bridge_state_save(b + kBridgeAt);
  b[kLatchesAt] = g_fastrom & 1;
  b[kLatchesAt + 1] = g_hdmaen_last;
  b[kLatchesAt + 2] = g_interp.in_bridge ? 1 : 0;
  uint64_t accumulator = 0, reference = 0;
  snes_refresh_get(&accumulator, &reference);
  put64(b + kRefreshAt, accumulator);
  put64(b + kRefreshAt + 8, reference);
  b[kHdmaInitAt] = dma_get_hdma_init_mask(g_snes->dma);
  ppu_export_extra(g_snes->ppu, b + kPpuAt);
  uint64_t *pacing[4];
  pacing_fields(g_apu_pacing, pacing);
  for (int i = 0; i < 4; i++) put64(b + kPacingAt + 8 * i, *pacing[i]);
}

bool savestate_rbrs_restore(const uint8_t *b) {
  if (!g_snes || get32(b) != kRbrsMagic || get32(b + 4) != kRbrsVersion) return false;
  uint8_t *const wram = g_cpu.wram;
  std::memcpy(&g_cpu, b + kCpuAt, kCpuBytes);
  g_cpu.wram = wram;
  ApuPortQueueSnapshot queue;
  std::memcpy(&queue, b + kQueueAt, sizeof queue);
  apu_restore_port_queue(g_snes->apu, &queue);
  g_snes->chip_clock = get64(b + kClockAt);
  ApuPacing &p = g_apu_pacing;
  uint64_t *counters[5] = {&g_apu_touch, &p.touch_baseline, &p.apu_ref_clock, &p.apu_frame_base, &g_cpu_touch};
  for (int i = 0; i < 5; i++) *counters[i] = get64(b + kCountersAt + 8 * i);
  g_frame = get32(b + kFrameAt);
  p.in_frame = b[kInFrameAt] ? 1 : 0;
  interp_bridge_state_load(b + kBridgeAt);
  g_fastrom = b[kLatchesAt] & 1;
  g_hdmaen_last = b[kLatchesAt + 1];
  g_interp.in_bridge = b[kLatchesAt + 2] ? 1 : 0;
  snes_refresh_set(get64(b + kRefreshAt), get64(b + kRefreshAt + 8));
  dma_set_hdma_init_mask(g_snes->dma, b[kHdmaInitAt]);
  ppu_import_extra(g_snes->ppu, b + kPpuAt);
  uint64_t *pacing[4];
  pacing_fields(p, pacing);
  for (int i = 0; i < 4; i++) *pacing[i] = get64(b + kPacingAt + 8 * i);
  return true;
}

// ---- snapshot and rollback

uint64_t savestate_snapshot_budget() {
  const GameInfo *game = title();
  uint64_t extra = game && game->runahead_extra_size ? game->runahead_extra_size() : 0;
  return kRunaheadImageBudget + kRunaheadVideoSize + kRbrsTail + extra;
}

uint64_t savestate_snapshot(uint8_t *buffer, uint64_t capacity) {
  if (!buffer || !g_snes) return 0;
  const uint64_t kFixed = kRunaheadVideoSize + kRbrsTail;
  // The snapshot never leaves this machine: written and read bare.
  const uint8_t held = g_savestate_held;
  g_savestate_held = 1;
  uint64_t image = savestate_save_mem(buffer, capacity);
  g_savestate_held = held;
  if (image == 0 || capacity - image < kFixed) return 0;
  uint64_t extra = 0;
  const GameInfo *game = title();
  if (game && game->runahead_write) {
    extra = game->runahead_write(buffer + image, (size_t)(capacity - image - kFixed));
    if (extra == 0 || extra > capacity - image - kFixed || extra > UINT32_MAX - kRunaheadVideoSize) return 0;
  }
  uint8_t *tail = buffer + image + extra;
  put32(tail + kRunaheadVideoSize, (uint32_t)(extra + kRunaheadVideoSize));
  emu_lock_enter();
  save_video(tail);
  savestate_rbrs_capture(tail + kRunaheadVideoSize + 4);
  emu_lock_leave();
  return image + extra + kFixed;
}

bool savestate_rollback(const uint8_t *buffer, uint64_t size) {
  if (!buffer || !g_snes || size <= kRbrsTail) return false;
  static uint8_t block[kRbrsBlockSize];  // main thread only
  std::memcpy(block, buffer + size - kRbrsBlockSize, kRbrsBlockSize);
  if (get32(block) != kRbrsMagic || get32(block + 4) != kRbrsVersion) return false;
  const uint64_t blocks = get32(buffer + size - kRbrsTail);  // the title's block, then the video records
  if (blocks < kRunaheadVideoSize || blocks > size - kRbrsTail) return false;
  const uint64_t extra = blocks - kRunaheadVideoSize;
  const uint64_t image = size - kRbrsTail - blocks;

  const uint8_t mode = g_savestate_rollback;
  const uint64_t loads = snes_state_load_count();
  const uint8_t held = g_savestate_held;
  g_savestate_rollback = 1;
  g_savestate_held = 1;
  bool ok = savestate_load_mem(buffer, image);
  g_savestate_held = held;
  g_savestate_rollback = mode;
  snes_set_state_load_count(loads);
  if (ok && extra > 0) {
    const GameInfo *game = title();
    if (!game || !game->runahead_read || !game->runahead_read(buffer + image, (size_t)extra)) return false;
  }
  if (ok) {
    emu_lock_enter();
    ok = savestate_rbrs_restore(block);
    load_video(buffer + image + extra);
    emu_lock_leave();
  }
  return ok;
}

// ---- the frame

int runahead_frame(uint32_t input) {
  if (g_ra.frames == 0 || !g_snes) return 0;
  if (!g_ra.capture || !g_ra.run_frame) {
    if (!g_ra.noticed) note("[runahead] host provided no frame capture; disabling run-ahead\n");
    g_ra.noticed = true;
    g_ra.frames = 0;
    return 0;
  }
  run_frame(input);

  const GameInfo *game = title();
  if (game && game->runahead_extra_size && game->runahead_extra_size() == 0) {
    if (++g_ra.refusals >= kRunaheadRefusalLimit) {
      note("[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
      g_ra.frames = 0;
      g_ra.refusals = 0;
    }
    capture(true);
    return 1;
  }
  g_ra.refusals = 0;

  const uint64_t budget = savestate_snapshot_budget();
  if (!g_ra.buffer || g_ra.capacity < budget) {
    uint8_t *grown = static_cast<uint8_t *>(std::realloc(g_ra.buffer, (size_t)budget));
    if (!grown) {
      if (!g_ra.noticed) note("[runahead] no snapshot buffer; running normally\n");
      g_ra.noticed = true;
      capture(true);
      return 1;
    }
    g_ra.buffer = grown;
    g_ra.capacity = budget;
    std::fprintf(stderr, "[runahead] snapshot buffer is %zu bytes\n", (size_t)budget);
    std::fflush(stderr);
  }

  capture(false);
  const uint64_t size = savestate_snapshot(g_ra.buffer, g_ra.capacity);
  if (size == 0) {
    capture(true);
    return 1;
  }

  const int count = g_ra.frames;
  const uint32_t frame = g_frame;
  const uint32_t write_index = snes_dsp_write_index();
  const uint8_t present_skip = g_snes->present_skip;
  snes_set_audio_suppress(true);
  g_snes->present_skip = 1;
  for (int i = 0; i < count; i++) run_frame(input);
  g_snes->present_skip = present_skip;
  capture(true);
  snes_dsp_set_write_index(write_index);

  if (!savestate_rollback(g_ra.buffer, size)) {
    std::fprintf(stderr,
                 "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra frame(s))\n",
                 count);
    std::fflush(stderr);
    g_ra.frames = 0;
    // The machine stands count frames on: its frame counter says so too.
    snes_set_audio_suppress(false);
    return 1;
  }
  g_frame = frame;
  snes_set_audio_suppress(false);
  return 1;
}
