// Toasts, the status line (FPS and TURBO) and the volume bar: their state and
// their two ARGB canvases, which the host blends into each presented frame.
#pragma once
#include <cstdint>

// A short message shown for duration_ms (2000 when below 1); null or empty
// text is ignored; at most 63 characters are kept.
void osd_toast(const char *text, int duration_ms);
void osd_toast_slot_saved(int number);
void osd_toast_slot_loaded(int number);
void osd_toast_slot_empty(int number);

void osd_fps_tick();
void osd_show_fps(bool on);
void osd_toggle_fps();
void osd_turbo(bool on);
void osd_update_status();
// The toast and status canvas: 1 with the picture, or 0 with null and 0 x 0
// when nothing is shown (an expired toast is dropped first).
int osd_toast_canvas(const uint32_t **image, int *width, int *height);
void osd_render_toast();

// Shows the volume bar for 1500 ms with value clamped to 0..100.
void osd_volume(int value);
// The 60 x 160 volume canvas while it is shown, else 0 with null and 0 x 0.
int osd_volume_canvas(const uint32_t **image, int *width, int *height);
void osd_render_volume();
// The host drew the overlays into a frame.
void osd_presented();

// For tests: the status text and the stored toast text ("" when none).
const char *osd_status_text();
const char *osd_toast_text();
// Test seam: back to the start-up state.
void osd_reset();
