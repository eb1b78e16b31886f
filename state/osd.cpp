// Toasts, the FPS/TURBO status line and the volume bar.
#include "state/osd.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "state/canvas.h"
#include "state/overlay_loop.h"

namespace {

constexpr int kTextMax = 63;
constexpr int kFpsRing = 64;
// The width holds 64 characters of 16 pixels plus an 8-pixel margin: 64 * 16 + 8 = 1032. The
// height holds two lines of text.
constexpr int kToastMaxW = 1032, kToastMaxH = 42;
constexpr int kVolumeW = 60, kVolumeH = 160;
constexpr uint32_t kVolumeShowMs = 1500;

// The toast and the status line share one canvas, so a change to either sets `dirty` and both are
// redrawn together at the next request.
struct OsdToast {
  char toast[kTextMax + 1];
  uint32_t toast_expiry;
  bool toast_active;
  char status[kTextMax + 1];
  bool status_shown;
  bool fps_shown, turbo_shown;
  float ring[kFpsRing];
  int ring_index;
  bool ring_full;
  // The sum of the ring divided by 64, with unfilled slots counting as zero; osd_update_status
  // corrects for them while the ring fills.
  double mean;
  uint64_t last_counter;
  bool dirty;
  uint32_t canvas[kToastMaxW * kToastMaxH];
  int width, height;
};

struct VolumeBar {
  int value;  // -1 until the first call
  bool visible;
  uint32_t hide_at;
  bool dirty;
  uint32_t canvas[kVolumeW * kVolumeH];
};

OsdToast s_osd;
VolumeBar s_volume;
bool s_changed;  // an overlay appeared or went since the last present

void osd_init() {
  std::memset(&s_osd, 0, sizeof s_osd);
  s_osd.dirty = true;
  std::memset(&s_volume, 0, sizeof s_volume);
  s_volume.value = -1;
  s_changed = false;
}

// Static storage starts zeroed: the start sets only what osd_init sets to
// something else, leaving the canvases' pages untouched until drawn on.
struct OsdStart {
  OsdStart() {
    s_osd.dirty = true;
    s_volume.value = -1;
  }
} s_osd_start;

uint32_t now_ms() { return static_cast<uint32_t>(overlay_ticks_ms()); }

// Ticks wrap after 49 days; deadlines compare by signed difference.
bool reached(uint32_t now, uint32_t when) { return static_cast<int32_t>(now - when) >= 0; }

void copy_text(char *dst, const char *src) {
  std::snprintf(dst, kTextMax + 1, "%s", src);
}

// With last_counter at zero the next tick just records a starting point, so the time spent with
// the display off does not become a very low sample.
void clear_fps_ring() {
  std::memset(s_osd.ring, 0, sizeof s_osd.ring);
  s_osd.ring_index = 0;
  s_osd.ring_full = false;
  s_osd.mean = 0;
  s_osd.last_counter = 0;
}

void drop_expired_toast() {
  if (s_osd.toast_active && reached(now_ms(), s_osd.toast_expiry)) {
    s_osd.toast_active = false;
    s_osd.toast[0] = 0;
    s_osd.dirty = true;
    s_changed = true;
  }
}

}  // namespace

void osd_toast(const char *text, int duration_ms) {
  if (!text || !*text) return;
  copy_text(s_osd.toast, text);
  // The sum may wrap past 32 bits; reached() allows for that.
  s_osd.toast_expiry = now_ms() + static_cast<uint32_t>(duration_ms < 1 ? 2000 : duration_ms);
  s_osd.toast_active = true;
  s_osd.dirty = true;
  s_changed = true;
}

// `format` must hold exactly one %d, which takes the slot number.
static void slot_toast(const char *format, int number) {
  char text[kTextMax + 1];
  std::snprintf(text, sizeof text, format, number);
  osd_toast(text, 2000);
}

void osd_toast_slot_saved(int number) { slot_toast("Slot %d saved", number); }
void osd_toast_slot_loaded(int number) { slot_toast("Slot %d loaded", number); }
void osd_toast_slot_empty(int number) { slot_toast("Slot %d empty", number); }

// Call once per frame. The time since the last call becomes a frames-per-second sample, which
// replaces the oldest one in the ring, and the mean moves by their difference over 64. Nothing has
// to be summed again. Sampling goes on while the display is off.
void osd_fps_tick() {
  const OverlayHooks &h = overlay_hooks();
  uint64_t c = h.perf_counter(), f = h.perf_frequency(), p = s_osd.last_counter;
  // Skips the first tick, which has nothing to measure from, and an unchanged counter, which would
  // divide by zero.
  if (p != 0 && f != 0 && c != p) {
    auto sample = static_cast<float>(static_cast<double>(f) / static_cast<double>(c - p));
    s_osd.mean += (sample - s_osd.ring[s_osd.ring_index]) / kFpsRing;
    s_osd.ring[s_osd.ring_index] = sample;
    s_osd.ring_index = (s_osd.ring_index + 1) % kFpsRing;
    if (s_osd.ring_index == 0) s_osd.ring_full = true;
    if (s_osd.fps_shown) osd_update_status();
  }
  s_osd.last_counter = c;
}

void osd_show_fps(bool on) {
  if (on == s_osd.fps_shown) return;
  s_osd.fps_shown = on;
  if (on) clear_fps_ring();
  osd_update_status();
}

void osd_toggle_fps() {
  s_osd.fps_shown = !s_osd.fps_shown;
  if (s_osd.fps_shown) clear_fps_ring();
  osd_update_status();
}

void osd_turbo(bool on) {
  if (on == s_osd.turbo_shown) return;
  s_osd.turbo_shown = on;
  osd_update_status();
}

void osd_update_status() {
  // Until the ring is full the mean is scaled up to the samples taken. One sample of 60 leaves a
  // mean of 0.9375, and 0.9375 * 64 / 1 gives 60 again. With no samples the result is 0.
  double v = s_osd.ring_full ? s_osd.mean : s_osd.ring_index > 0 ? s_osd.mean * kFpsRing / s_osd.ring_index : 0;
  int fps = static_cast<int>(v + 0.5);
  char text[kTextMax + 1];
  if (s_osd.fps_shown && s_osd.turbo_shown) std::snprintf(text, sizeof text, "%d FPS  TURBO", fps);
  else if (s_osd.fps_shown) std::snprintf(text, sizeof text, "%d FPS", fps);
  else if (s_osd.turbo_shown) std::snprintf(text, sizeof text, "TURBO");
  else text[0] = 0;
  // The text is rebuilt on each tick, but the canvas is redrawn just when the rounded number or
  // the TURBO mark changes.
  if (std::strcmp(text, s_osd.status) == 0) return;
  copy_text(s_osd.status, text);
  s_osd.status_shown = text[0] != 0;
  s_osd.dirty = true;
  s_changed = true;
}

void osd_render_toast() {
  drop_expired_toast();
  size_t status_len = s_osd.status_shown ? std::strlen(s_osd.status) : 0;
  size_t toast_len = s_osd.toast_active ? std::strlen(s_osd.toast) : 0;
  size_t len = status_len > toast_len ? status_len : toast_len;
  if (len > 64) len = 64;
  // The canvas is as wide as the longer line. "60 FPS" over "Slot 3 saved" has 12 characters at
  // most, so it measures 12 * 16 + 8 = 200 by 42 pixels. Rows are packed at this width, not at
  // kToastMaxW, so readers must use the width handed out with the picture.
  int w = static_cast<int>(len) * 16 + 8;
  if (w < 1) w = 1;
  if (w > kToastMaxW) w = kToastMaxW;
  int h = s_osd.status_shown && s_osd.toast_active ? 42 : 24;
  s_osd.width = w;
  s_osd.height = h;
  osd_fill_rect(s_osd.canvas, w, h, 0, 0, w, h, 0xFF202020);
  if (s_osd.status_shown) osd_draw_text2x(s_osd.canvas, w, h, 2, 2, s_osd.status, 0xFFFFFFFF);
  // Positions are doubled by the text call: 11 puts the toast at pixel row 22, below the status
  // line, and 2 puts it at row 4 when it stands alone.
  if (s_osd.toast_active)
    osd_draw_text2x(s_osd.canvas, w, h, 2, s_osd.status_shown ? 11 : 2, s_osd.toast, 0xFFFFFFFF);
  s_osd.dirty = false;
}

int osd_toast_canvas(const uint32_t **image, int *width, int *height) {
  drop_expired_toast();
  if (!s_osd.toast_active && !s_osd.status_shown) {
    *image = nullptr;
    *width = *height = 0;
    return 0;
  }
  if (s_osd.dirty) osd_render_toast();
  *image = s_osd.canvas;
  *width = s_osd.width;
  *height = s_osd.height;
  return 1;
}

void osd_volume(int value) {
  if (value < 0) value = 0;
  if (value > 100) value = 100;
  // The start value of -1 differs from every clamped value, so the first call draws the bar even
  // at 0. Repeating a value just extends the display time.
  if (value != s_volume.value) s_volume.dirty = true;
  s_volume.value = value;
  if (!s_volume.visible) s_changed = true;
  s_volume.visible = true;
  s_volume.hide_at = now_ms() + kVolumeShowMs;
}

int osd_volume_canvas(const uint32_t **image, int *width, int *height) {
  if (s_volume.visible && !reached(now_ms(), s_volume.hide_at)) {
    if (s_volume.dirty) osd_render_volume();
    *image = s_volume.canvas;
    *width = kVolumeW;
    *height = kVolumeH;
    return 1;
  }
  if (s_volume.visible) s_changed = true;
  s_volume.visible = false;
  *image = nullptr;
  *width = *height = 0;
  return 0;
}

void osd_render_volume() {
  uint32_t *c = s_volume.canvas;
  int value = s_volume.value < 0 ? 0 : s_volume.value;
  osd_fill_rect(c, kVolumeW, kVolumeH, 0, 0, kVolumeW, kVolumeH, 0xC0202020);
  osd_fill_rect(c, kVolumeW, kVolumeH, 22, 4, 16, 128, 0xFF505050);
  // The level in 64 steps of two pixels, rounded. A value of 50 gives 32, a bar 64 pixels high
  // from row 68 down to the foot of the track at 132; 100 gives 64 and fills all 128 pixels.
  int n = (value * 64 + 50) / 100;
  osd_fill_rect(c, kVolumeW, kVolumeH, 22, 132 - 2 * n, 16, 2 * n, 0xFFFFFFFF);
  // Marks on both sides of the track at three quarters, half and one quarter.
  for (int row : {36, 68, 100}) {
    osd_fill_rect(c, kVolumeW, kVolumeH, 20, row, 2, 2, 0xFFC0C0C0);
    osd_fill_rect(c, kVolumeW, kVolumeH, 38, row, 2, 2, 0xFFC0C0C0);
  }
  char text[8];
  int len = std::snprintf(text, sizeof text, "%d%%", value);
  // Centred in doubled units, where the canvas is 30 wide and a character 8. "50%" starts at 3,
  // pixel 6. "100%" starts at -1, so it loses two pixels on each side to clipping.
  osd_draw_text2x(c, kVolumeW, kVolumeH, (30 - 8 * len) / 2, 69, text, 0xFFFFFFFF);
  s_volume.dirty = false;
}

void osd_presented() { s_changed = false; }

const char *osd_status_text() { return s_osd.status; }
// Looks at the flag alone: an expired toast is still reported until a canvas request or a render
// drops it.
const char *osd_toast_text() { return s_osd.toast_active ? s_osd.toast : ""; }
void osd_reset() { osd_init(); }
