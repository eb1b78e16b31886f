// What hotkeys and gamepads reach of the frame loop, the presentation and the
// machine. The window flags, the render options and the title's launcher flag
// (host_util.h), the volume step (audio_out.h) and the video backend's
// operations (video.h) are the platform level's, included here for them.
#pragma once
#include <cstdint>

#include "host/platform/audio_out.h"
#include "host/platform/host_util.h"
#include "host/platform/video.h"

// Turbo, the pause and the modal requests are the host context's
// (host_context.h), the open save-state browser the loop's (frame_loop.h),
// the pacer's re-arming after a load the pacer's (pacer.h).

// Presentation: the after-load refresh, the screenshot command and the
// frame-blend set-up from FrameBlend.
void present_reset_after_load(void);
void hotkey_screenshot(void);
void frame_blend_configure(void);

// Machine: console reset; bit 0 set keeps battery RAM.
void snes_console_reset(uint32_t flags);
