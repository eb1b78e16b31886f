// What hotkeys and gamepads reach of the frame loop, the presentation and the
// machine. The window flags, the render options and the title's launcher flag
// (host_util.h), the volume step (audio_out.h) and the video backend's
// operations (video.h) are the platform level's, included here for them.
#pragma once
#include <cstdint>

#include "host/platform/audio_out.h"
#include "host/platform/host_util.h"
#include "host/platform/video.h"

// Process-wide flags the frame loop reads at its next pass (turbo is the
// host context's, host_context.h).
extern bool g_host_paused;           // no frames run; the audio device is paused
extern bool g_host_browser_open;     // the save-state browser owns the loop
extern bool g_host_menu_request;     // open the save-state browser
extern bool g_host_rewind_request;   // open the rewind filmstrip
extern bool g_host_launcher_request; // open the in-game launcher
extern bool g_host_pacer_resync;     // re-arm the pacer before the next decision

// Presentation: the after-load refresh, the screenshot command and the
// frame-blend set-up from FrameBlend.
void present_reset_after_load(void);
void hotkey_screenshot(void);
void frame_blend_configure(void);

// Machine: console reset; bit 0 set keeps battery RAM.
void snes_console_reset(uint32_t flags);
