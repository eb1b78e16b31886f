// SuperFX extensions: native hooks that replace GSU routines, a run context
// that runs a copy of the chip on a copy of its RAM from a chosen GO to its
// STOP, and the widescreen replay, which reruns a frame's GSU program on a
// wider picture. Nothing in this build switches them on; a caller does so with
// superfx_add_hook, superfx_set_run_context or superfx_enable_replay.
//
// Where this model deliberately differs from a plain reading of the design:
// - A replay is armed only when width x lines fits the 153600-byte buffers
//   (width alone may reach 800, which with 255 lines would not fit).
// - The copies a run context or a replay runs on share the live chip's
//   buffers but never its hooks, run context or replay requests, and are
//   never freed on their own.
// - A replayed PLOT marks coverage 1 for a non-zero colour, 0 for colour 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coproc/superfx.h"

namespace {

constexpr uint32_t kCopyStepLimit = 20000000;

uint16_t ram_word(const uint8_t *ram, uint32_t mask, uint16_t offset) {
  return (uint16_t)(ram[offset & mask] | ram[(uint32_t)(offset + 1) & mask] << 8);
}

void put_ram_word(uint8_t *ram, uint32_t mask, uint16_t offset, uint16_t v) {
  ram[offset & mask] = (uint8_t)v;
  ram[(uint32_t)(offset + 1) & mask] = (uint8_t)(v >> 8);
}

// Makes `copy` a detached image of `live` running on `ram`.
void detach_copy(SuperFx *copy, const SuperFx *live, uint8_t *ram) {
  *copy = *live;
  copy->ram = ram;
  copy->run_context = nullptr;
  copy->mode = kSuperFxModeNone;
  copy->hook_count = 0;
  copy->replay_armed = copy->replay_requested = copy->replay_running = 0;
}

// Steps a copy until it stops; true when it did within the bound.
bool run_copy(SuperFx *copy) {
  for (uint32_t i = 0; i < kCopyStepLimit && (copy->sfr & kSfrGo); i++) superfx_step(copy);
  return !(copy->sfr & kSfrGo);
}

void run_replay(SuperFx *fx) {
  std::memset(fx->replay_colour, 0, kSuperFxReplayBytes);
  std::memset(fx->replay_coverage, 0, kSuperFxReplayBytes);
  SuperFx *work = fx->replay_work;
  detach_copy(work, fx->replay_snapshot, fx->replay_work_ram);
  if (fx->ram_size) std::memcpy(fx->replay_work_ram, fx->replay_ram, fx->ram_size);
  const SuperFxReplayParams &p = fx->replay;
  if (work->ram_size) {
    for (uint16_t i = 0; i < p.clear_count && i < 16; i++) put_ram_word(work->ram, work->ram_mask, p.clear[i], 0);
  }
  superfx_flush_pixels(work);
  const uint32_t width = fx->replay_width;
  for (uint32_t line = 0; line < fx->replay_lines; line++)
    for (uint32_t col = 0; col <= p.right_bound; col++)
      fx->replay_colour[line * width + col + fx->extra_columns] = superfx_read_pixel(work, (uint8_t)col, (uint8_t)line);
  if (work->ram_size) {
    put_ram_word(work->ram, work->ram_mask, p.patch_left, (uint16_t)(fx->extra_columns + p.left_bound));
    put_ram_word(work->ram, work->ram_mask, p.patch_right, (uint16_t)(fx->extra_columns * 2 + p.right_bound));
  }
  work->replay_running = 1;
  bool stopped = run_copy(work);
  work->replay_running = 0;
  if (!stopped) std::fprintf(stderr, "[superfx] widescreen replay exceeded guard\n");
  fx->replay_result = stopped ? 1 : 0;
}

}  // namespace

// ---- native hooks

bool superfx_add_hook(SuperFx *fx, uint32_t address, SuperFxHookFn callback, void *user) {
  if (!fx || !callback) return false;
  if (fx->hook_count == fx->hook_capacity) {
    if (fx->hook_capacity >= 0x8000) return false;
    uint16_t cap = fx->hook_capacity ? (uint16_t)(fx->hook_capacity * 2) : 8;
    void *grown = std::realloc(fx->hooks, cap * sizeof(SuperFxHook));
    if (!grown) return false;
    fx->hooks = static_cast<SuperFxHook *>(grown);
    fx->hook_capacity = cap;
  }
  fx->hooks[fx->hook_count++] = SuperFxHook{address, 0, callback, user};
  return true;
}

bool superfx_run_hook(SuperFx *fx) {
  for (uint16_t i = 0; i < fx->hook_count; i++) {
    const SuperFxHook &h = fx->hooks[i];
    if (h.address != fx->current_pc) continue;
    fx->hook_handled = 0;
    h.callback(fx, h.address, h.user);
    if (!fx->hook_handled) return false;
    fx->hook_handled = 0;
    uint16_t ret = fx->hook_return;
    fx->current_pc = (uint32_t)fx->pbr << 16 | ret;
    fx->pipeline = superfx_fetch(fx, ret);
    fx->r[15].value = (uint16_t)(ret + 1);
    fx->r[15].written = 0;
    return true;
  }
  return false;
}

// ---- run context

bool superfx_set_run_context(SuperFx *fx, uint8_t match_pbr, uint16_t match_r15, SuperFxPrepareFn prepare,
                             SuperFxCompleteFn complete, void *arg) {
  if (!fx) return false;
  if (!fx->run_context) {
    SuperFxRunContext *ctx = static_cast<SuperFxRunContext *>(std::calloc(1, sizeof(SuperFxRunContext)));
    if (!ctx) return false;
    if (fx->ram_size) {
      ctx->ram_copy = static_cast<uint8_t *>(std::calloc(1, fx->ram_size));
      if (!ctx->ram_copy) {
        std::free(ctx);
        return false;
      }
    }
    fx->run_context = ctx;
  }
  SuperFxRunContext *ctx = fx->run_context;
  ctx->match_pbr = match_pbr;
  ctx->match_r15 = match_r15;
  ctx->prepare = prepare;
  ctx->complete = complete;
  ctx->arg = arg;
  ctx->active = ctx->run_requested = 0;
  fx->mode = kSuperFxModeRunContext;
  return true;
}

// ---- widescreen replay

bool superfx_enable_replay(SuperFx *fx, uint16_t extra_columns, uint8_t lines, const SuperFxReplayParams &params) {
  if (!fx) return false;
  if (!fx->replay_colour) {
    size_t ram = fx->ram_size ? fx->ram_size : 1;
    fx->replay_colour = static_cast<uint8_t *>(std::calloc(1, kSuperFxReplayBytes));
    fx->replay_coverage = static_cast<uint8_t *>(std::calloc(1, kSuperFxReplayBytes));
    fx->replay_snapshot = static_cast<SuperFx *>(std::calloc(1, sizeof(SuperFx)));
    fx->replay_work = static_cast<SuperFx *>(std::calloc(1, sizeof(SuperFx)));
    fx->replay_ram = static_cast<uint8_t *>(std::calloc(1, ram));
    fx->replay_work_ram = static_cast<uint8_t *>(std::calloc(1, ram));
    if (!fx->replay_colour || !fx->replay_coverage || !fx->replay_snapshot || !fx->replay_work || !fx->replay_ram ||
        !fx->replay_work_ram) {
      superfx_ext_free(fx);
      return false;
    }
  }
  fx->extra_columns = extra_columns;
  fx->replay_lines = lines;
  fx->replay = params;
  fx->replay_armed = fx->replay_requested = fx->replay_running = 0;
  fx->mode = kSuperFxModeReplay;
  return true;
}

void superfx_replay_plot(SuperFx *fx, uint8_t colour) {
  uint32_t x = fx->r[1].value, y = fx->r[2].value;
  if (x >= fx->replay_width || y >= fx->replay_lines) return;
  uint32_t i = y * fx->replay_width + x;
  fx->replay_colour[i] = colour;
  fx->replay_coverage[i] = colour ? 1 : 0;
}

uint8_t superfx_replay_rpix(SuperFx *fx) {
  uint32_t x = fx->r[1].value, y = fx->r[2].value;
  if (x >= fx->replay_width || y >= fx->replay_lines) return 0;
  return fx->replay_colour[y * fx->replay_width + x];
}

// ---- the chip's calls

void superfx_ext_on_go(SuperFx *fx) {
  if (fx->mode == kSuperFxModeRunContext) {
    SuperFxRunContext *ctx = fx->run_context;
    if (!ctx || !ctx->prepare || fx->pbr != ctx->match_pbr || fx->r[15].value != ctx->match_r15) return;
    detach_copy(&ctx->copy, fx, ctx->ram_copy);
    if (fx->ram_size) std::memcpy(ctx->ram_copy, fx->ram, fx->ram_size);
    ctx->active = ctx->prepare(ctx->arg, fx, ctx->ram_copy) ? 1 : 0;
    ctx->run_requested = 0;
    return;
  }
  if (fx->mode != kSuperFxModeReplay || !fx->extra_columns || !fx->replay_colour) return;
  SuperFxReplayParams &p = fx->replay;
  if (fx->pbr != p.match_pbr || fx->r[15].value != p.match_r15 || !fx->ram_size) return;
  uint16_t left = ram_word(fx->ram, fx->ram_mask, p.left_offset);
  uint16_t right = ram_word(fx->ram, fx->ram_mask, p.right_offset);
  uint32_t width = (uint32_t)fx->extra_columns * 2 + right + 1;
  if (width > 800 || right < left || width * fx->replay_lines > kSuperFxReplayBytes) return;
  p.left_bound = left;
  p.right_bound = right;
  p.go_r15 = fx->r[15].value;
  fx->replay_width = (uint16_t)width;
  *fx->replay_snapshot = *fx;
  std::memcpy(fx->replay_ram, fx->ram, fx->ram_size);
  fx->replay_armed = 1;
}

void superfx_ext_on_stop(SuperFx *fx) {
  if (fx->replay_armed) {
    fx->replay_armed = 0;
    if (fx->mode == kSuperFxModeReplay) fx->replay_requested = 1;
  }
  SuperFxRunContext *ctx = fx->run_context;
  if (fx->mode == kSuperFxModeRunContext && ctx && ctx->active) {
    ctx->active = 0;
    ctx->run_requested = 1;
  }
}

void superfx_ext_after_step(SuperFx *fx) {
  SuperFxRunContext *ctx = fx->run_context;
  if (fx->mode == kSuperFxModeRunContext && ctx && ctx->run_requested) {
    ctx->run_requested = 0;
    bool stopped = run_copy(&ctx->copy);
    if (ctx->complete) ctx->complete(ctx->arg, stopped ? &ctx->copy : nullptr);
  }
  if (fx->mode == kSuperFxModeReplay && fx->replay_requested) {
    fx->replay_requested = 0;
    run_replay(fx);
  }
}

void superfx_ext_reset(SuperFx *fx) {
  if (fx->run_context) fx->run_context->active = 0;
}

void superfx_ext_free(SuperFx *fx) {
  std::free(fx->hooks);
  fx->hooks = nullptr;
  fx->hook_count = fx->hook_capacity = 0;
  std::free(fx->replay_colour);
  std::free(fx->replay_coverage);
  std::free(fx->replay_snapshot);
  std::free(fx->replay_work);
  std::free(fx->replay_ram);
  std::free(fx->replay_work_ram);
  fx->replay_colour = fx->replay_coverage = fx->replay_ram = fx->replay_work_ram = nullptr;
  fx->replay_snapshot = fx->replay_work = nullptr;
  if (fx->run_context) {
    std::free(fx->run_context->ram_copy);
    std::free(fx->run_context);
    fx->run_context = nullptr;
  }
  if (fx->mode == kSuperFxModeReplay) fx->mode = kSuperFxModeNone;
}
