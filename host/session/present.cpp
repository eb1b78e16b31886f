#include "host/session/present.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hash/hashes.h"
#include "core/ppu/ppu.h"
#include "core/snes/snes.h"
#include "diag/framedump.h"
#include "diag/host_log.h"
#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/platform/video.h"
#include "host/session/host_seams.h"
#include "host/session/overlay_host.h"
#include "host/session/pacer.h"
#include "host/session/session_hooks.h"
#include "host/settings/config.h"
#include "state/state.h"
#include "core/file/file_io.h"

uint32_t g_host_framebuffer[kHostFramebufferWidth * kHostFramebufferHeight];
uint32_t g_last_frame[kPresentBufferBytes / 4];
int g_last_frame_width, g_last_frame_height;
uint32_t g_present_frame_number;
double g_present_alpha = 1.0;
FrameBlender *g_frame_blender;
uint32_t g_last_blended_frame;

static uint32_t s_staging[kPresentBufferBytes / 4];
static uint32_t s_ppu_pitch = 1024;  // bytes between framebuffer rows
// The last present's frame, still to be made into g_last_frame when a menu
// asks for it: its size and the blend alpha it was drawn with.
static bool s_last_frame_pending;
static int s_pending_width, s_pending_height;
static double s_pending_alpha = 1.0;

void update_frame_geometry() {
  FrameGeometry &g = g_frame_geometry;
  int ow = 0, oh = 0;
  if (g_video_ops.output_size) g_video_ops.output_size(&ow, &oh);
  if ((ow <= 0 || oh <= 0) && g_host_window) SDL_GetWindowSize(g_host_window, &ow, &oh);
  if (ow > 0 && oh > 0) {
    g.output_width = ow;
    g.output_height = oh;
  }
  const GameDescriptor *d = g_host_descriptor;
  int w = d && d->frame_width > 0 ? d->frame_width : 256;
  int h = d && d->frame_height > 0 ? d->frame_height : 224;
  if (d && d->output_size) d->output_size(g.output_width, g.output_height, &w, &h);
  bool wide = d && d->widescreen;
  if (w < 1 || w > (wide ? 800 : 1024)) w = 256;
  if (h < 1 || h > 240) h = 224;
  g.frame_width = w;
  g.frame_height = h;
  host_set_frame_width(w);
  g.extra_columns = wide ? (w - 256) / 2 : 0;
  g.widescreen_active = g.extra_columns != 0;
  // Bit 0 is the render option word's, which the ToggleRenderer command
  // flips between frames.
  g.render_flags = (g_host_render_options & 1u) | (g_host_settings.NoSpriteLimits ? 8u : 0u);
  s_ppu_pitch = wide ? (uint32_t)w * 4 : 1024;
  if (g_snes && g_snes->ppu) {
    ppu_begin_drawing(g_snes->ppu, g_host_framebuffer, s_ppu_pitch,
                      g.render_flags | (g.widescreen_active ? 1u : 0u));
    ppu_set_extra_columns(g_snes->ppu, g.extra_columns);
  }
}

// The framebuffer holds rows of s_ppu_pitch bytes; a frame wider than a row
// (a title without widescreen asking for more than 256 columns) gets black
// columns past the row instead of pixels read from the next row.
static void copy_framebuffer(uint32_t *dst, int stride, int w, int h) {
  int row_pixels = (int)(s_ppu_pitch / 4);
  int cols = w < row_pixels ? w : row_pixels;
  int rows = h;
  if ((int64_t)(rows - 1) * row_pixels + cols > kHostFramebufferWidth * kHostFramebufferHeight)
    rows = (kHostFramebufferWidth * kHostFramebufferHeight - cols) / row_pixels + 1;
  for (int y = 0; y < h; y++) {
    uint32_t *out = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(dst) + (size_t)y * stride);
    if (y < rows) {
      memcpy(out, g_host_framebuffer + (size_t)y * row_pixels, (size_t)cols * 4);
      if (cols < w) memset(out + cols, 0, (size_t)(w - cols) * 4);
    } else {
      memset(out, 0, (size_t)w * 4);
    }
  }
}

// The frame as presentation draws it before blending: the title's raster
// hook, else the framebuffer's rows.
static void raster_frame(uint32_t *dst, int stride, int w, int h, double alpha) {
  const GameDescriptor *d = g_host_descriptor;
  if (!(d && d->thumbnail_raster && d->thumbnail_raster(dst, stride, g_host_framebuffer, w, h, alpha)))
    copy_framebuffer(dst, stride, w, h);
}

static bool s_switches_read;
static const char *s_shot_path;
static uint32_t s_shot_frame = 1;
static bool s_shot_taken;
static const char *s_dump_dir, *s_log_path;
static long long s_from, s_to = 2147483647;
static FILE *s_present_log;
static uint32_t s_present_index;

void present_reset_switches() {
  s_switches_read = false;
  s_shot_taken = false;
  if (s_present_log) fclose(s_present_log);
  s_present_log = nullptr;
  s_present_index = 0;
}

static void read_switches() {
  if (s_switches_read) return;
  s_switches_read = true;
  const char *f = env_lookup("SCREENSHOT_FRAME");
  s_shot_frame = f ? (uint32_t)strtoul(f, nullptr, 10) : 1;
  s_shot_path = env_lookup("SCREENSHOT");
  s_dump_dir = env_lookup("SCREENSHOT_DIR");
  s_log_path = env_lookup("PRESENT_LOG");
  const char *from = env_lookup("SCREENSHOT_FROM");
  const char *to = env_lookup("SCREENSHOT_TO");
  s_from = from ? strtoll(from, nullptr, 10) : 0;
  s_to = to ? strtoll(to, nullptr, 10) : 2147483647;
}

static void present_log_and_dumps(const uint32_t *target, int stride, int w, int h) {
  uint32_t frame = g_present_frame_number;
  if (!(s_dump_dir || s_log_path) || (long long)frame < s_from || (long long)frame > s_to) return;
  if (!s_present_log) {
    char path[1100];
    if (s_log_path) snprintf(path, sizeof path, "%s", s_log_path);
    else snprintf(path, sizeof path, "%s/presents.csv", s_dump_dir);
    s_present_log = file_fopen_write(path, false, nullptr);
    if (s_present_log) fputs("present,frame,alpha,crc32,luma\n", s_present_log);
  }
  if (s_present_log) {
    uint32_t crc = 0;
    uint64_t sum = 0;
    for (int y = 0; y < h; y++) {
      const uint8_t *row = reinterpret_cast<const uint8_t *>(target) + (size_t)y * stride;
      crc = crc32_update(crc, row, (size_t)w * 4);
      for (int x = 0; x < w; x++) sum += row[x * 4] + row[x * 4 + 1] + row[x * 4 + 2];
    }
    double luma = w > 0 && h > 0 ? (double)sum / ((double)w * 3 * h) : 0.0;
    fprintf(s_present_log, "%u,%u,%.4f,%08x,%.3f\n", s_present_index, frame, g_present_alpha, crc, luma);
    fflush(s_present_log);
  }
  if (s_dump_dir) {
    char path[1100];
    snprintf(path, sizeof path, "%s/present_%06u.ppm", s_dump_dir, s_present_index);
    present_write_ppm(path, target, stride, w, h, frame, false);
  }
  s_present_index++;
}

// The toast and the volume bar over a frame; with draw false only the
// messages' own bookkeeping (expiry, their canvases) runs.
static void draw_osd_overlays(uint32_t *frame, int stride, int w, int h, int dv, bool draw) {
  if (dv < 1) dv = 1;
  const uint32_t *img = nullptr;
  int cw = 0, ch = 0;
  if (osd_toast_canvas(&img, &cw, &ch) && img && draw)
    osd_blit_scaled(frame, stride, w, h, img, cw, ch, 4 / dv, 4 / dv, cw / dv, ch / dv);
  img = nullptr;
  if (osd_volume_canvas(&img, &cw, &ch) && img && draw)
    osd_blit_scaled(frame, stride, w, h, img, cw, ch, w - 4 / dv - cw / dv, (h - ch / dv) / 2, cw / dv, ch / dv);
  osd_presented();
}

void present_frame() {
  update_frame_geometry();
  int w = g_frame_geometry.frame_width, h = g_frame_geometry.frame_height;
  if (!g_video_ops.begin_frame || !g_video_ops.end_frame) return;
  uint32_t *pixels = nullptr;
  int pitch = 0;
  g_video_ops.begin_frame(w, h, &pixels, &pitch);
  if (!pixels) {
    g_video_ops.end_frame();
    return;
  }
  uint64_t n = (uint64_t)w * h * 4;
  bool blend = g_host_settings.FrameBlend && g_frame_blender && n <= 768000;
  // The picture is made in place unless blending, which reads back what it
  // wrote, needs it in memory of ours first.
  bool staged = blend;
  uint32_t *target = staged ? s_staging : pixels;
  int stride = staged ? w * 4 : pitch;

  // An output that shows nothing (SDL's dummy driver) gets the picture only
  // when something reads it: the blend, a dump, the screenshot or the
  // present log of this frame. The menus make theirs from the framebuffer.
  read_switches();
  const uint32_t frame = g_present_frame_number;
  const bool shot_due = !s_shot_taken && s_shot_path && frame >= s_shot_frame;
  const bool log_due = (s_dump_dir || s_log_path) && (long long)frame >= s_from && (long long)frame <= s_to;
  const bool hidden = g_video_ops.output_hidden && g_video_ops.output_hidden();
  const bool pictured = !hidden || blend || shot_due || log_due || framedump_reads_pictures();
  if (pictured) raster_frame(target, stride, w, h, g_present_alpha);

  if (blend) {
    if (g_present_frame_number == g_last_blended_frame) {
      frame_blend_repeat(g_frame_blender, target, w, h, stride);
    } else {
      frame_blend_push(g_frame_blender, target, w, h, stride);
      g_last_blended_frame = g_present_frame_number;
    }
  }
  // The frame kept for the menus: a blended one now, as it cannot be made
  // again; any other is made from the framebuffer when a menu asks for it
  // (the guest is frozen from the last present until then).
  s_last_frame_pending = false;
  if (h > 0 && w > 0 && n <= kPresentBufferBytes) {
    if (blend) {
      memcpy(g_last_frame, target, (size_t)n);
      g_last_frame_width = w;
      g_last_frame_height = h;
    } else {
      s_last_frame_pending = true;
      s_pending_width = w;
      s_pending_height = h;
      s_pending_alpha = g_present_alpha;
    }
  }
  // The dumps take the picture before the on-screen messages are drawn on it.
  uint32_t dumped_frame = g_frame - 1;
  framedump_bmp(dumped_frame, target, stride, w, h);
  if (g_snes) framedump_video(dumped_frame, g_snes->ppu);
  framedump_present_bmp(target, stride, w, h);
  // The messages sit on the middle picture, which every output shows whole.
  int side = video_frame_side_columns(w, h);
  overlay_host_next_note();
  // A picture nobody reads gets no messages either; they come and go as if drawn.
  draw_osd_overlays(target + side, stride, w - 2 * side, h, 2, pictured);

  read_switches();
  if (!s_shot_taken && s_shot_path && g_present_frame_number >= s_shot_frame) {
    present_write_ppm(s_shot_path, target, stride, w, h, g_present_frame_number, true);
    s_shot_taken = true;
  }
  present_log_and_dumps(target, stride, w, h);

  if (staged)
    for (int y = 0; y < h; y++)
      memcpy(reinterpret_cast<uint8_t *>(pixels) + (size_t)y * pitch, s_staging + (size_t)y * w, (size_t)w * 4);
  g_video_ops.end_frame();
}

bool present_last_frame(const uint32_t **pixels, int *width, int *height) {
  if (s_last_frame_pending) {
    s_last_frame_pending = false;
    raster_frame(g_last_frame, s_pending_width * 4, s_pending_width, s_pending_height, s_pending_alpha);
    g_last_frame_width = s_pending_width;
    g_last_frame_height = s_pending_height;
  }
  if (g_last_frame_width <= 0 || g_last_frame_height <= 0) return false;
  *pixels = g_last_frame;
  *width = g_last_frame_width;
  *height = g_last_frame_height;
  return true;
}

bool present_framebuffer(const uint32_t **pixels, int *pitch, int *side, int *height) {
  *pixels = g_host_framebuffer;
  *pitch = (int)s_ppu_pitch;
  *side = g_frame_geometry.extra_columns;
  *height = g_frame_geometry.frame_height;
  return true;
}

void present_draw_osd_overlays(uint32_t *frame, int stride, int w, int h, int dv) {
  draw_osd_overlays(frame, stride, w, h, dv, true);
}

int present_capture_frame(uint32_t *buffer, int capacity, int *width, int *height) {
  const GameDescriptor *d = g_host_descriptor;
  if (!d || !d->thumbnail_raster || !buffer) return 0;
  int w = g_frame_geometry.frame_width, h = g_frame_geometry.frame_height;
  if ((int64_t)capacity < (int64_t)w * h) return 0;
  if (!d->thumbnail_raster(buffer, w * 4, g_host_framebuffer, w, h, 1.0)) return 0;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

bool present_capture_thumbnail(uint32_t *buffer, int *width, int *height) {
  if (present_capture_frame(buffer, kHostFramebufferWidth * kHostFramebufferHeight, width, height)) return true;
  // A title without its own thumbnail picture: the frame as drawn.
  int w = g_frame_geometry.frame_width, h = g_frame_geometry.frame_height;
  if (!buffer || w <= 0 || h <= 0 || (int64_t)w * h > kHostFramebufferWidth * kHostFramebufferHeight) return false;
  copy_framebuffer(buffer, w * 4, w, h);
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

void present_reset_after_load() {
  const GameDescriptor *d = g_host_descriptor;
  if (d && d->console_reset) d->console_reset();
  frame_blend_invalidate(g_frame_blender);
  pacer_request_resync();
  g_last_blended_frame = 0;
}

void hotkey_screenshot() {
  if (g_host_settings.OutputMethod != 2) {
    overlay_host_notice("Screenshots need OpenGL output",
                        "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).",
                        3000);
    return;
  }
  static double last = -1.0;
  double now = host_seconds();
  if (last >= 0 && now - last < 0.5) return;
  last = now;
  if (g_session_hooks.gl_request_screenshot) g_session_hooks.gl_request_screenshot();
}

void present_write_ppm(const char *path, const uint32_t *pixels, int stride, int w, int h, uint32_t frame, bool log) {
  // Never through a link standing at the name, nor into a FIFO or a device.
  char why[96];
  FILE *f = file_fopen_write_why(path, false, why, sizeof why);
  if (!f) {
    host_log("screenshot: cannot open %s (%s)", path, why);
    return;
  }
  int err = 0;  // the first fault met, as errno told it
  if (fprintf(f, "P6\n%d %d\n255\n", w, h) < 0) err = errno ? errno : EIO;
  uint8_t *row = static_cast<uint8_t *>(malloc(w > 0 ? (size_t)w * 3 : 1));
  if (!row && !err) err = ENOMEM;
  for (int y = 0; !err && y < h; y++) {
    const uint32_t *src = reinterpret_cast<const uint32_t *>(reinterpret_cast<const uint8_t *>(pixels) + (size_t)y * stride);
    for (int x = 0; x < w; x++) {
      row[x * 3] = (uint8_t)(src[x] >> 16);
      row[x * 3 + 1] = (uint8_t)(src[x] >> 8);
      row[x * 3 + 2] = (uint8_t)src[x];
    }
    if (fwrite(row, 1, (size_t)w * 3, f) != (size_t)w * 3) err = errno ? errno : EIO;
  }
  free(row);
  if (!err && ferror(f)) err = EIO;
  if (fclose(f) != 0 && !err) err = errno ? errno : EIO;
  if (err) {
    // A picture cut short (a full disk) is not left under the name.
    remove(path);
    host_log("screenshot: could not write %s (%s)", path, strerror(err));
    return;
  }
  if (log) host_log("screenshot: wrote %s (%dx%d) at frame %u", path, w, h, frame);
}

// ---- frame blender

FrameBlender *frame_blend_new() { return static_cast<FrameBlender *>(calloc(1, sizeof(FrameBlender))); }

void frame_blend_free(FrameBlender *b) {
  if (!b) return;
  free(b->pixels);
  free(b);
}

static inline uint32_t floor_avg(uint32_t p, uint32_t c) { return (p & c) + (((p ^ c) >> 1) & 0x7F7F7F7Fu); }

static bool blend_args_ok(FrameBlender *b, uint32_t *frame, int w, int h, int stride) {
  return b && frame && w >= 1 && h >= 1 && stride >= w * 4;
}

// Makes room for a w x h frame; false when the allocation failed.
static bool blend_resize(FrameBlender *b, int w, int h) {
  int64_t need = (int64_t)w * h;
  if (b->capacity < need) {
    uint32_t *p = static_cast<uint32_t *>(realloc(b->pixels, (size_t)need * 4));
    if (!p) return false;
    b->pixels = p;
    b->capacity = need;
  }
  b->width = w;
  b->height = h;
  b->valid = 0;
  return true;
}

bool frame_blend_push(FrameBlender *b, uint32_t *frame, int w, int h, int stride) {
  if (!blend_args_ok(b, frame, w, h, stride)) return false;
  if (b->width != w || b->height != h || !b->pixels)
    if (!blend_resize(b, w, h)) return false;
  bool blended = b->valid != 0;
  for (int y = 0; y < h; y++) {
    uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(frame) + (size_t)y * stride);
    uint32_t *stored = b->pixels + (size_t)y * w;
    for (int x = 0; x < w; x++) {
      uint32_t c = row[x];
      if (blended) row[x] = floor_avg(stored[x], c);
      stored[x] = c;
    }
  }
  b->valid = 1;
  return blended;
}

bool frame_blend_repeat(FrameBlender *b, uint32_t *frame, int w, int h, int stride) {
  if (!blend_args_ok(b, frame, w, h, stride)) return false;
  if (b->width != w || b->height != h || !b->pixels) {
    blend_resize(b, w, h);
    return false;
  }
  if (!b->valid) return false;
  for (int y = 0; y < h; y++) {
    uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(frame) + (size_t)y * stride);
    const uint32_t *stored = b->pixels + (size_t)y * w;
    for (int x = 0; x < w; x++) row[x] = floor_avg(stored[x], row[x]);
  }
  return true;
}

void frame_blend_invalidate(FrameBlender *b) {
  if (b) b->valid = 0;
}

void frame_blend_configure() {
  if (g_host_settings.FrameBlend && !g_frame_blender) {
    g_frame_blender = frame_blend_new();
    if (!g_frame_blender) {
      fprintf(stderr, "[video] frame blending unavailable (out of memory)\n");
      g_host_settings.FrameBlend = 0;
    }
  }
  frame_blend_invalidate(g_frame_blender);
  g_last_blended_frame = 0;
  if (g_host_settings.FrameBlend) host_log("frame blending on ([Graphics] FrameBlend)");
}

void frame_blend_shutdown() {
  if (g_frame_blender) frame_blend_free(g_frame_blender);
  g_frame_blender = nullptr;
}

void present_set_frame_size(int32_t width, int32_t height) {
  g_frame_geometry.frame_width = width;
  g_frame_geometry.frame_height = height;
}

void present_set_render_flags(uint32_t flags) { g_frame_geometry.render_flags = flags; }
