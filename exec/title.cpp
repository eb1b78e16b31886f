/*
 * Forwards the frame calls to the frame runner and turns the aspect mode into a frame width, a
 * presentation rectangle and extra PPU columns. The settings are read through borrowed pointers on
 * each call, so a changed byte takes effect at the next call and the host's bytes must stay alive.
 */
#include "exec/title.h"

#include "core/ppu/ppu.h"
#include "core/snes/snes.h"
#include "exec/frame_runner.h"

// The host's display settings, read through the two bytes it hands over;
// both read 0 (4:3, aspect kept) until it does.
static const uint8_t kNoSetting = 0;
static const uint8_t *g_display_aspect = &kNoSetting;
static const uint8_t *g_ignore_aspect = &kNoSetting;

void game_set_display_settings(const uint8_t *display_aspect, const uint8_t *ignore_aspect_ratio) {
  g_display_aspect = display_aspect ? display_aspect : &kNoSetting;
  g_ignore_aspect = ignore_aspect_ratio ? ignore_aspect_ratio : &kNoSetting;
}

void game_run_frame() { interp_frame_run(); }
void game_render_frame() { interp_frame_render(); }
void game_reset_frame() { interp_frame_reset(); }

void game_output_size(int, int, int *frame_width, int *frame_height) {
  int width = 256;
  // The widths are 256 plus twice the 64 or 48 columns set in game_apply_widescreen; change them
  // together.
  switch (*g_display_aspect) {
    case 1: width = 384; break;
    case 2: width = 352; break;
    default: break;
  }
  if (frame_width) *frame_width = width;
  if (frame_height) *frame_height = 224;
}

GameRect game_fit_aspect(double aspect, int w, int h) {
  GameRect r = {0, 0, 0, 0};
  // Written as a negated test so that a NaN aspect is rejected too.
  if (w <= 0 || h <= 0 || !(aspect > 0)) return r;
  int width = w, height = h;
  // An area wider than the aspect keeps its height: 1920 x 1080 at 4:3 gives width 1440 and x 240.
  if ((double)w / (double)h > aspect) width = (int)((double)h * aspect + 0.5);
  else height = (int)((double)w / aspect + 0.5);
  if (width < 1) width = 1;
  // Rounding can reach 0, as with aspect 4 in a 1 x 1 area.
  if (height < 1) height = 1;
  r.width = width;
  r.height = height;
  r.x = (w - width) / 2;
  r.y = (h - height) / 2;
  return r;
}

void game_aspect_rect(int, int, int w, int h, GameRect *rect) {
  if (!rect) return;
  switch (*g_display_aspect) {
    case 0: *rect = game_fit_aspect(4.0 / 3.0, w, h); return;
    case 1: *rect = game_fit_aspect(16.0 / 9.0, w, h); return;
    case 2: *rect = game_fit_aspect(1.6, w, h); return;
    default:
      *rect = {0, 0, w < 1 ? 1 : w, h < 1 ? 1 : h};
      return;
  }
}

void game_apply_widescreen(uint32_t) {
  if (!g_snes || !g_snes->ppu) return;
  Ppu *ppu = g_snes->ppu;
  ppu_set_pal(ppu, 0);
  if (!*g_ignore_aspect && *g_display_aspect == 1) ppu_set_extra_max(ppu, 64);
  else if (!*g_ignore_aspect && *g_display_aspect == 2) ppu_set_extra_max(ppu, 48);
  else ppu_set_extra_columns(ppu, 0);
}
