// SDL renderer backend: one streaming texture the size of the frame, drawn
// into a pixel-aspect-correct rectangle of the output.
#include "host/platform/video.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/host_log.h"
#include "exec/title.h"
#include "host/platform/host_settings.h"
#include "host/platform/host_util.h"
#include "host/platform/text.h"

// Turns each finished frame into a picture in the window through SDL's renderer, and keeps the
// list of renderers the user can choose from. A frame runs in two halves: video_sdl_begin_frame
// picks the destination rectangle and hands out a pixel buffer, the caller fills it, and
// video_sdl_end_frame uploads, draws and presents it. The halves share the static texture,
// rectangles and scale factors, so they belong in pairs. The buffer is the locked texture itself
// or, under whole-factor software scaling, a private frame that the second half enlarges. A
// renderer choice takes effect only if choose_renderer runs before video_sdl_init.
FrameGeometry g_frame_geometry = {256, 224, 0, false, 0, 0, 0};

VideoOps g_video_ops;
SDL_Renderer *g_video_renderer;

static bool video_sdl_output_hidden();
const VideoOps kVideoSdlOps = {video_sdl_init,        video_sdl_destroy,   video_sdl_output_size,
                               video_sdl_begin_frame, video_sdl_end_frame, video_sdl_settings_changed,
                               video_sdl_output_hidden};

static SDL_Texture *s_texture;
static int s_texture_w, s_texture_h;
// Set by video_sdl_begin_frame and read again by video_sdl_end_frame and
// video_sdl_redraw_last_frame, so a redraw lands exactly where the frame did.
static SDL_Rect s_src, s_dst;
// The software renderer's frame: drawn here at its own size, then scaled by
// whole factors into a texture as large as the picture on the output, which
// the renderer copies without a stretch of its own.
static bool s_soft_scale;
// A factor above 1 also tells video_sdl_end_frame that the caller drew into s_soft_frame and the
// texture is still unlocked.
static int s_soft_w, s_soft_h, s_soft_kx, s_soft_ky;
static uint32_t *s_soft_frame;
// Counted in pixels, not bytes; the buffer only grows until video_sdl_destroy frees it.
static size_t s_soft_capacity;
// SDL's dummy video driver shows nothing: frames are made (for the dumps,
// screenshots and menus that read them) but never drawn to the output.
static bool s_output_hidden;
static bool video_sdl_output_hidden() { return s_output_hidden; }

// Pixel aspect by display mode: the SNES pixel is 8:7 wide on a 4:3 screen;
// the wide modes get their width from extra columns instead.
static const int kPixelAspect[4][2] = {{7, 6}, {1, 1}, {1, 1}, {7, 8}};

// "auto" (or no Renderer line) leaves the choice to OutputMethod: every
// rewrite of config.ini writes "auto" back, and reading it as the SDL
// renderer would drop OutputMethod = OpenGL after the first one.
static bool renderer_is_automatic(const char *id) { return !id[0] || text_iequal(id, "auto"); }

static bool software() { return g_host_settings.OutputMethod == 1; }

static void apply_vsync() {
  if (!g_video_renderer || software()) return;
  int mode = video_vsync_mode();
  // Adaptive sync (-1) is refused by some drivers; plain vsync is then asked for instead.
  if (!SDL_SetRenderVSync(g_video_renderer, mode) && mode < 0) SDL_SetRenderVSync(g_video_renderer, 1);
}

// Records the new size only on success and does not free an earlier texture: the caller destroys
// that one first.
static SDL_Texture *make_texture(int w, int h) {
  // XRGB8888: the frame's bytes B, G, R, X in memory, with no alpha to
  // carry, so the software renderer's blit to the window surface (itself
  // XRGB) is a same-format copy or nearest stretch instead of a converting one.
  SDL_Texture *t = SDL_CreateTexture(g_video_renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!t) return nullptr;
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(t, g_host_settings.LinearFiltering ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
  s_texture_w = w;
  s_texture_h = h;
  return t;
}

bool video_sdl_init(SDL_Window *window) {
  const HostSettings &cfg = g_host_settings;
  if (cfg.Shader && cfg.Shader[0]) {
    if (!renderer_is_automatic(cfg.Renderer))
      fprintf(stderr,
              "Warning: Shader = %s is not used: shader presets need the OpenGL renderer, and [Graphics] Renderer = %s "
              "chooses another (Renderer = opengl, or Renderer = auto with OutputMethod = OpenGL, draws with it)\n",
              cfg.Shader, cfg.Renderer);
    else
      fprintf(stderr,
              "Warning: Shader = %s is not used: shader presets need the OpenGL renderer ([Graphics] OutputMethod = "
              "OpenGL)\n",
              cfg.Shader);
  }
  // With a null name SDL picks the driver itself, following the render driver hint that
  // choose_renderer may have set.
  g_video_renderer = SDL_CreateRenderer(window, software() ? "software" : nullptr);
  if (!g_video_renderer) {
    fprintf(stderr, "Failed to create renderer: %s\n", SDL_GetError());
    return false;
  }
  apply_vsync();
  const char *driver = SDL_GetCurrentVideoDriver();
  s_output_hidden = driver && !strcmp(driver, "dummy");
  const char *renderer = SDL_GetRendererName(g_video_renderer);
  // The live renderer's name is tested rather than the setting, because SDL can also settle on its
  // software renderer when left to choose.
  s_soft_scale = renderer && !strcmp(renderer, SDL_SOFTWARE_RENDERER);
  if (env_lookup("HOST_PROFILE") || env_lookup("FRAME_TIMING")) {
    const char *name = SDL_GetRendererName(g_video_renderer);
    // -2 stands for "could not be read" in the line printed below, since -1 already means
    // adaptive.
    int vsync = -2;
    if (!SDL_GetRenderVSync(g_video_renderer, &vsync)) vsync = -2;
    double hz = 60.0;
    const SDL_DisplayMode *mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window));
    if (mode && mode->refresh_rate > 0) hz = mode->refresh_rate;
    const GameDescriptor *d = g_host_descriptor;
    double sim = d && d->simulation_hz > 0 ? d->simulation_hz : kDefaultSimHz;
    fprintf(stderr, "Renderer: %s (vsync=%d display_hz=%.3f simulation_hz=%.6f)\n", name ? name : "(unknown)", vsync,
            hz, sim);
  }
  // Only a first guess at the size: video_sdl_begin_frame replaces the texture as soon as a frame
  // needs another one.
  int w = g_frame_geometry.frame_width > 0 ? g_frame_geometry.frame_width : 256;
  int h = g_frame_geometry.frame_height > 0 ? g_frame_geometry.frame_height : 224;
  s_texture = make_texture(w, h);
  if (!s_texture) {
    fprintf(stderr, "Failed to create texture: %s\n", SDL_GetError());
    return false;
  }
  return true;
}

// Scales by the tighter of the two directions, with the width first stretched by the pixel aspect.
// A 256x224 frame in 1920x1080 with aspect 0 is 298.67 units wide, so the scale is min(6.43, 4.82)
// and the result is 1440x1080 at x = 240. Empty sizes give the whole output, at least 1x1, and an
// unknown aspect counts as 0.
VideoRect video_fit_rect(int w, int h, int e, int d, int display_aspect, bool ignore_aspect) {
  VideoRect r = {0, 0, e > 1 ? e : 1, d > 1 ? d : 1};
  if (ignore_aspect || w <= 0 || h <= 0 || e <= 0 || d <= 0) return r;
  const int *pa = kPixelAspect[display_aspect >= 0 && display_aspect < 4 ? display_aspect : 0];
  double g = (double)pa[0] * w / pa[1];
  double s = std::fmin((double)e / g, (double)d / h);
  int height = (int)(s * h + 0.5);
  int width = (int)(s * g + 0.5);
  // The output size of one source pixel, rounded up: 1920 / 256 gives 8. A gap no wider than that
  // is closed, so rounding leaves no thin bar at the edge.
  int snap_w = (e + w - 1) / w, snap_h = (d + h - 1) / h;
  if (e - width > 0 && e - width <= snap_w) width = e;
  if (d - height > 0 && d - height <= snap_h) height = d;
  r = {(e - width) / 2, (d - height) / 2, width, height};
  return r;
}

// A 352x224 frame with 48 side columns, fitted to 1920 wide in a 1920x1080 output, shows its
// 256-column middle about 1396 wide, less than the classic 1440. The width becomes 1440 * 352 /
// 256 = 1980 and x becomes -30, so 30 pixels are cut on each side.
VideoRect video_keep_classic_width(VideoRect r, int w, int h, int side, int e, int d) {
  int middle = w - 2 * side;
  if (side <= 0 || middle <= 0 || r.width <= 0 || e <= 0 || d <= 0) return r;
  VideoRect classic = video_fit_rect(middle, h, e, d, 0, false);
  // Compares r.width / w with classic.width / middle by cross-multiplying, which avoids rounding;
  // 64 bits keep the products from overflowing.
  if ((int64_t)r.width * middle >= (int64_t)classic.width * w) return r;
  int width = (int)(((int64_t)classic.width * w + middle / 2) / middle);
  return {(e - width) / 2, classic.y, width, classic.height};
}

int video_frame_side_columns(int w, int h) {
  const FrameGeometry &g = g_frame_geometry;
  if (g_host_settings.IgnoreAspectRatio || w != g.frame_width || h != g.frame_height) return 0;
  // Side columns that would leave no middle count as none.
  return g.extra_columns > 0 && 2 * g.extra_columns < w ? g.extra_columns : 0;
}

// Reports 0x0 when there is no renderer or the query fails, which video_fit_rect turns into a 1x1
// rectangle. Either pointer may be null.
void video_sdl_output_size(int *width, int *height) {
  int w = 0, h = 0;
  if (!g_video_renderer || !SDL_GetRenderOutputSize(g_video_renderer, &w, &h)) w = h = 0;
  if (width) *width = w;
  if (height) *height = h;
}

// With kx = 3 a row A B becomes A A A B B B, and that widened row is then copied to the ky - 1
// rows below it. The pitch is in bytes and must hold at least w * kx pixels; padding beyond them
// is left untouched.
void video_scale_rows(const uint32_t *frame, int w, int h, int kx, int ky, uint32_t *out, int pitch) {
  for (int y = 0; y < h; y++) {
    const uint32_t *src = frame + (size_t)y * w;
    uint32_t *first = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(out) + (size_t)y * ky * pitch);
    if (kx == 1) {
      memcpy(first, src, (size_t)w * 4);
    } else {
      uint32_t *d = first;
      for (int x = 0; x < w; x++)
        for (int k = 0; k < kx; k++) *d++ = src[x];
    }
    for (int r = 1; r < ky; r++)
      memcpy(reinterpret_cast<uint8_t *>(first) + (size_t)r * pitch, first, (size_t)w * kx * 4);
  }
}

void video_sdl_begin_frame(int w, int h, uint32_t **pixels, int *pitch) {
  *pixels = nullptr;
  *pitch = 0;
  if (!g_video_renderer) return;
  int e = 0, d = 0;
  video_sdl_output_size(&e, &d);
  VideoRect r = video_fit_rect(w, h, e, d, g_host_settings.DisplayAspect, g_host_settings.IgnoreAspectRatio);
  const GameDescriptor *desc = g_host_descriptor;
  // The title may move or resize the fitted rectangle. The classic-width rule runs after it, so
  // that rule has the last word for frames with side columns.
  if (desc && desc->present_rect) {
    GameRect gr = {r.x, r.y, r.width, r.height};
    desc->present_rect(w, h, e, d, &gr);
    r = {gr.x, gr.y, gr.width, gr.height};
  }
  if (int side = video_frame_side_columns(w, h)) r = video_keep_classic_width(r, w, h, side, e, d);
  // The software renderer gets the picture at whole factors of the frame,
  // centred in the rectangle (where the output is shown at all, and without
  // linear filtering, which only the renderer's own stretch makes).
  int kx = 1, ky = 1;
  const bool soft = s_soft_scale && !s_output_hidden && !g_host_settings.LinearFiltering;
  if (soft) {
    // A 256x224 frame in a 1440x1080 rectangle at x = 240 gets factors 5 and 4: a 1280x896 picture
    // at 320, 92. A rectangle smaller than the frame keeps factor 1, and the picture then
    // overhangs it evenly.
    kx = r.width >= w ? r.width / w : 1;
    ky = r.height >= h ? r.height / h : 1;
    r = {r.x + (r.width - w * kx) / 2, r.y + (r.height - h * ky) / 2, w * kx, h * ky};
  }
  const int tw = w * kx, th = h * ky;
  // In software scaling the texture size follows the factors, so resizing the window can replace
  // the texture even though the frame size stays the same.
  if (!s_texture || s_texture_w != tw || s_texture_h != th) {
    if (s_texture) SDL_DestroyTexture(s_texture);
    s_texture = make_texture(tw, th);
    if (!s_texture) fatal_error("SDL texture allocation failed");
  }
  s_src = {0, 0, tw, th};
  s_dst = {r.x, r.y, r.width, r.height};
  s_soft_w = w, s_soft_h = h, s_soft_kx = kx, s_soft_ky = ky;
  if (kx > 1 || ky > 1) {
    size_t need = (size_t)w * h;
    if (need > s_soft_capacity) {
      uint32_t *p = static_cast<uint32_t *>(realloc(s_soft_frame, need * 4));
      if (!p) fatal_error("out of memory for the software frame");
      s_soft_frame = p;
      s_soft_capacity = need;
    }
    *pixels = s_soft_frame;
    *pitch = w * 4;
    // The texture stays unlocked here; video_sdl_end_frame locks it once the frame is complete.
    return;
  }
  void *p = nullptr;
  int p_pitch = 0;
  if (!SDL_LockTexture(s_texture, &s_src, &p, &p_pitch)) {
    fprintf(stderr, "Failed to lock texture: %s\n", SDL_GetError());
    return;
  }
  *pixels = static_cast<uint32_t *>(p);
  *pitch = p_pitch;
}

// Both paths meet at the unlock, which hands the pixels to the renderer. A hidden output stops
// right after it, so the texture is still up to date although nothing is drawn or presented.
void video_sdl_end_frame() {
  if (!g_video_renderer) return;
  if (s_texture && (s_soft_kx > 1 || s_soft_ky > 1)) {
    void *p = nullptr;
    int p_pitch = 0;
    if (!SDL_LockTexture(s_texture, &s_src, &p, &p_pitch)) {
      fprintf(stderr, "Failed to lock texture: %s\n", SDL_GetError());
      return;
    }
    video_scale_rows(s_soft_frame, s_soft_w, s_soft_h, s_soft_kx, s_soft_ky, static_cast<uint32_t *>(p), p_pitch);
  }
  if (s_texture) SDL_UnlockTexture(s_texture);
  if (s_output_hidden) return;
  // The frame covers the whole output when there are no bars: nothing is
  // left to clear.
  int e = 0, d = 0;
  video_sdl_output_size(&e, &d);
  if (!s_texture || s_dst.x > 0 || s_dst.y > 0 || s_dst.w < e || s_dst.h < d) SDL_RenderClear(g_video_renderer);
  SDL_FRect src = {(float)s_src.x, (float)s_src.y, (float)s_src.w, (float)s_src.h};
  SDL_FRect dst = {(float)s_dst.x, (float)s_dst.y, (float)s_dst.w, (float)s_dst.h};
  if (s_texture) SDL_RenderTexture(g_video_renderer, s_texture, &src, &dst);
  SDL_RenderPresent(g_video_renderer);
}

// Only vsync and the filter need pushing to SDL; the aspect settings are read afresh by each
// video_sdl_begin_frame. Turning linear filtering on also ends whole-factor scaling from the next
// frame.
void video_sdl_settings_changed() {
  if (!g_video_renderer) return;
  apply_vsync();
  if (s_texture)
    SDL_SetTextureScaleMode(s_texture,
                            g_host_settings.LinearFiltering ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
}

// Both backends work the vsync mode out themselves from the settings.
void video_settings_changed(int) {
  if (g_video_ops.settings_changed) g_video_ops.settings_changed();
}

SDL_Renderer *video_sdl_renderer(void) { return g_video_renderer; }

// Relies on the texture and rectangles of the last frame, so call it after video_sdl_end_frame and
// before the next video_sdl_begin_frame, which may lock or replace the texture. Presenting is left
// to the caller.
void video_sdl_redraw_last_frame(void) {
  if (!g_video_renderer || !s_texture) return;
  SDL_RenderClear(g_video_renderer);
  SDL_FRect src = {(float)s_src.x, (float)s_src.y, (float)s_src.w, (float)s_src.h};
  SDL_FRect dst = {(float)s_dst.x, (float)s_dst.y, (float)s_dst.w, (float)s_dst.h};
  SDL_RenderTexture(g_video_renderer, s_texture, &src, &dst);
}

// The texture goes before the renderer, because SDL frees a renderer's textures along with it and
// the handle would dangle. The cleared pointers and capacity let a later video_sdl_init start
// afresh.
void video_sdl_destroy() {
  free(s_soft_frame);
  s_soft_frame = nullptr;
  s_soft_capacity = 0;
  s_soft_kx = s_soft_ky = 1;
  if (s_texture) SDL_DestroyTexture(s_texture);
  s_texture = nullptr;
  if (g_video_renderer) SDL_DestroyRenderer(g_video_renderer);
  g_video_renderer = nullptr;
}

// ---- renderer choice

static VideoRendererRow s_rows[kVideoRendererMax];
// Points into s_rows, whose storage never moves, so the names stay valid for the whole run.
static const char *s_names[kVideoRendererMax];
static int s_row_count;

// Does not check for a free row: list_renderers keeps the count below kVideoRendererMax. Longer
// texts are cut to fit, terminator included.
static void add_row(const char *id, const char *name) {
  snprintf(s_rows[s_row_count].id, sizeof s_rows[0].id, "%s", id);
  snprintf(s_rows[s_row_count].name, sizeof s_rows[0].name, "%s", name);
  s_names[s_row_count] = s_rows[s_row_count].name;
  s_row_count++;
}

void list_renderers() {
  // A filled list doubles as the "already built" flag, so every accessor can call this first at
  // little cost.
  if (s_row_count) return;
  static const char *const kNames[][2] = {{"direct3d", "Direct3D 9"}, {"direct3d11", "Direct3D 11"},
                                          {"direct3d12", "Direct3D 12"}, {"vulkan", "Vulkan"},
                                          {"metal", "Metal"},           {"gpu", "SDL3_GPU"},
                                          {"software", "Software"}};
  // "auto" must stay row 0: find_configured_renderer and choose_renderer both fall back to that
  // index.
  add_row("auto", "Auto");
  add_row("opengl", "OpenGL");
  int n = SDL_GetNumRenderDrivers();
  for (int i = 0; i < n && s_row_count < kVideoRendererMax; i++) {
    const char *id = SDL_GetRenderDriver(i);
    // SDL's own OpenGL drivers are left out, since the "opengl" row above selects the separate
    // OpenGL output instead. A driver missing from kNames is listed under its raw id.
    if (!id || !id[0] || !strcmp(id, "opengl") || !strcmp(id, "opengles2") || !strcmp(id, "opengles")) continue;
    const char *name = id;
    for (const auto &row : kNames)
      if (!strcmp(id, row[0])) name = row[1];
    add_row(id, name);
  }
}

int video_renderer_count() {
  list_renderers();
  return s_row_count;
}

const VideoRendererRow *video_renderer_row(int index) {
  list_renderers();
  return index >= 0 && index < s_row_count ? &s_rows[index] : nullptr;
}

const char *const *video_renderer_names() {
  list_renderers();
  return s_names;
}

// Ids must match exactly, case included; a null id gives -1.
int video_renderer_find(const char *id) {
  list_renderers();
  for (int i = 0; id && i < s_row_count; i++)
    if (!strcmp(s_rows[i].id, id)) return i;
  return -1;
}

// With Renderer = auto, OutputMethod 2 looks for "opengl" and 1 for "software". A name with no row
// is reported on stderr and yields row 0, so the result is always a valid index.
int find_configured_renderer() {
  list_renderers();
  const char *want = g_host_settings.Renderer;
  if (renderer_is_automatic(want)) {
    int m = g_host_settings.OutputMethod;
    want = m == 2 ? "opengl" : m == 1 ? "software" : "auto";
  }
  for (int i = 0; i < s_row_count; i++)
    if (!strcmp(s_rows[i].id, want)) return i;
  if (strcmp(want, "auto")) fprintf(stderr, "[video] Renderer '%s' is not available in this build; using Auto\n", want);
  return 0;
}

// Writes the choice to both settings, Renderer and OutputMethod, so they agree afterwards; an
// index out of range means Auto. Specific SDL drivers share OutputMethod 0 and are told apart by
// the hint alone, which must be set before the renderer is created. "software" needs no hint
// because video_sdl_init asks for it by name.
void choose_renderer(int index) {
  list_renderers();
  if (index < 0 || index >= s_row_count) index = 0;
  const char *id = s_rows[index].id;
  static_assert(sizeof g_host_settings.Renderer == sizeof s_rows[0].id, "renderer ids fit the setting");
  memcpy(g_host_settings.Renderer, id, sizeof s_rows[0].id);
  if (!strcmp(id, "opengl")) {
    g_host_settings.OutputMethod = 2;
  } else if (!strcmp(id, "software")) {
    g_host_settings.OutputMethod = 1;
  } else {
    g_host_settings.OutputMethod = 0;
    if (strcmp(id, "auto")) {
      SDL_SetHint(SDL_HINT_RENDER_DRIVER, id);
      host_log("renderer request: %s ([Graphics] Renderer)", id);
    }
  }
}

// The title's own display rate and DisableFrameDelay are tested first and override the VSync
// setting. There, 0 is off, 2 is adaptive and any other value is on.
int video_vsync_mode(void) {
  const GameDescriptor *d = g_host_descriptor;
  if (d && d->display_rate && d->display_rate(0) > 0) return 0;
  if (g_host_settings.DisableFrameDelay) return 0;
  switch (g_host_settings.VSync) {
    case 0: return 0;
    case 2: return -1;
    default: return 1;
  }
}
