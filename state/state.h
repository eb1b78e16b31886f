// What the host and the machine may call of the save-state, rewind and
// overlay subsystem. Run-ahead's calls are in state/runahead.h.
#pragma once
#include <cstdint>

#include "state/autosave.h"
#include "state/battery.h"
#include "state/canvas.h"
#include "state/osd.h"
#include "state/overlay_loop.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "state/slots.h"
#include "state/statemenu.h"

// Battery RAM and the crash-safe file replacement: state/battery.h.
// Save-state slots: state/slots.h. The autosave: state/autosave.h. State files and images: state/savestate.h.

// Save-state menu.
uint32_t statemenu_take_buttons(uint32_t buttons);
int statemenu_open_gesture(uint32_t buttons);
int statemenu_active();
void statemenu_close();
void statemenu_pad(uint32_t buttons, uint64_t ticks_ms);
void statemenu_key(int key, int repeat);
void statemenu_capture_thumb(const uint32_t *framebuffer, int width, int height);
void statemenu_set_screenshot(bool (*copy_frame)(uint32_t *out, int *width, int *height));

// Modal overlay loops and the hooks the host installs for them:
// state/overlay_loop.h. The menu's own calls: state/statemenu.h.

// Rewind ring and filmstrip: state/rewind.h.

// Toasts, FPS counter and volume bar: state/osd.h. The drawing kit
// (osd_blit_scaled and the rest): state/canvas.h.
