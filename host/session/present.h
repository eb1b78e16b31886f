// Frame presentation: the frame geometry, the copy of the PPU's framebuffer
// into the video backend's buffer, frame blending, the copy kept for the
// in-game menus, the on-screen overlays and the screenshot switches.
#pragma once
#include <cstdint>

#include "host/platform/video.h"  // FrameGeometry, g_frame_geometry

// The PPU's output: rows of up to 800 pixels, 240 rows.
constexpr int kHostFramebufferWidth = 800;
constexpr int kHostFramebufferHeight = 240;
extern uint32_t g_host_framebuffer[kHostFramebufferWidth * kHostFramebufferHeight];
constexpr uint32_t kPresentBufferBytes = 983040;  // 1024 x 240 pixels

// The last presented frame (with the blend, without overlays), for the menus.
// It is made only when asked for: present_last_frame fills it from the
// framebuffer the first time a menu asks after a present (a blended frame,
// which cannot be made again, is kept at the present itself).
extern uint32_t g_last_frame[kPresentBufferBytes / 4];
extern int g_last_frame_width, g_last_frame_height;
// The kept frame, made now when the last present left it to be made; false
// when no frame was presented (or it was too large to keep).
bool present_last_frame(const uint32_t **pixels, int *width, int *height);

// Read by the presentation: the frame loop's emulated-frame number and the
// pacer's blend alpha for this present.
extern uint32_t g_present_frame_number;
extern double g_present_alpha;

// The frame's geometry (g_frame_geometry) is written here only: each frame
// from the title and the output, and at start-up from the title's frame size
// and the render option word.
void update_frame_geometry();
void present_set_frame_size(int32_t width, int32_t height);
void present_set_render_flags(uint32_t flags);
void present_frame();
// The machine's framebuffer as the renderer draws it: pixels, pitch in
// bytes, widescreen columns on each side, height. Always true.
bool present_framebuffer(const uint32_t **pixels, int *pitch, int *side, int *height);
void present_draw_osd_overlays(uint32_t *frame, int stride, int width, int height, int divisor);
// Save-state thumbnail source: 1 when the title's raster hook drew the frame
// into buffer (capacity in pixels), else 0.
int present_capture_frame(uint32_t *buffer, int capacity, int *width, int *height);
// The same for the save-state module's callback, which hands no capacity: its
// buffers hold a whole framebuffer.
bool present_capture_thumbnail(uint32_t *buffer, int *width, int *height);
void present_reset_after_load();
void hotkey_screenshot();
// Writes a binary PPM of the picture to a file of that name (never through a
// link, nor into a FIFO or a device); a write that fails removes what it
// wrote and logs the fault, and only a whole file is logged as written (with
// `log`).
void present_write_ppm(const char *path, const uint32_t *pixels, int stride, int width, int height, uint32_t frame,
                       bool log);

struct FrameBlender {
  uint32_t *pixels;
  int64_t capacity;
  int32_t width, height;
  int32_t valid;
};
extern FrameBlender *g_frame_blender;
extern uint32_t g_last_blended_frame;
FrameBlender *frame_blend_new();
void frame_blend_free(FrameBlender *blender);
bool frame_blend_push(FrameBlender *blender, uint32_t *frame, int width, int height, int stride);
bool frame_blend_repeat(FrameBlender *blender, uint32_t *frame, int width, int height, int stride);
void frame_blend_invalidate(FrameBlender *blender);
void frame_blend_configure();
// Shutdown: frees the blender frame_blend_configure made.
void frame_blend_shutdown();

// Test seam: forget the screenshot and present-log switches read so far.
void present_reset_switches();
