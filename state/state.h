// What the host and the machine may call of the save-state, rewind and
// overlay subsystem. Run-ahead's calls are in state/runahead.h.
#pragma once
#include <cstdint>

#include "state/battery.h"
#include "state/canvas.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "state/slots.h"

// Battery RAM and the crash-safe file replacement: state/battery.h.
// Save-state slots: state/slots.h. State files and images: state/savestate.h.

// Save-state menu.
uint32_t statemenu_take_buttons(uint32_t buttons);
int statemenu_open_gesture(uint32_t buttons);
int statemenu_active();
void statemenu_close();
void statemenu_pad(uint32_t buttons, uint64_t ticks_ms);
void statemenu_key(int key, int repeat);
void statemenu_capture_thumb(const uint32_t *framebuffer, int width, int height);
void statemenu_set_screenshot(bool (*copy_frame)(uint32_t *out, int *width, int *height));

// Modal overlay loops.
void overlay_pump_events(bool *running, void (*key_callback)(int key, int repeat));
void overlay_present();
void overlay_selftest_pad_step(uint32_t pump_count);
void overlay_selftest_pad_release();

// Rewind ring and filmstrip: state/rewind.h.

// On-screen messages, FPS counter and volume bar (ARGB canvases).
void osd_fps_tick();
void osd_show_fps(bool on);
void osd_toggle_fps();
void osd_turbo(bool on);
void osd_volume(int value);
int osd_toast_canvas(const uint32_t **image, int *width, int *height);
int osd_volume_canvas(const uint32_t **image, int *width, int *height);
// osd_blit_scaled and the rest of the drawing kit: state/canvas.h.
void osd_presented();
