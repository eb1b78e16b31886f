// What hotkeys and gamepads reach of the desktop main, the frame loop, the
// video backends, the presentation and the audio output, and of the machine's
// frame entry and the title descriptor.
#pragma once
#include <cstdint>

struct SDL_Renderer;

// Process-wide flags the frame loop reads at its next pass.
extern bool g_host_paused;           // no frames run; the audio device is paused
extern bool g_host_turbo;            // no pacing, every 16th frame presented
extern bool g_host_browser_open;     // the save-state browser owns the loop
extern bool g_host_menu_request;     // open the save-state browser
extern bool g_host_rewind_request;   // open the rewind filmstrip
extern bool g_host_launcher_request; // open the in-game launcher
extern bool g_host_pacer_resync;     // re-arm the pacer before the next decision

// Desktop main: the SDL window flags the window was created with, and the
// render option word (bit 0 NewRenderer, bit 3 NoSpriteLimits).
extern uint32_t g_host_window_flags;
extern uint32_t g_host_render_options;

// Audio output: Volume += 5 * direction (0..100), dirty, gain and volume bar.
void audio_volume_step(int direction);

// Video: the live backend's settings-changed operation with the vsync mode;
// nothing when no backend is installed.
void video_settings_changed(int vsync_mode);
// The SDL renderer backend's renderer, or null when that backend is not live.
SDL_Renderer *video_sdl_renderer(void);
// Draws the last presented frame into the renderer's target again (SDL's back
// buffer is undefined after a present), without presenting.
void video_sdl_redraw_last_frame(void);

// Presentation: the after-load refresh, the screenshot command and the
// frame-blend set-up from FrameBlend.
void present_reset_after_load(void);
void hotkey_screenshot(void);
void frame_blend_configure(void);

// Machine: console reset; bit 0 set keeps battery RAM.
void snes_console_reset(uint32_t flags);
// The title descriptor's ingame_launcher flag.
bool host_title_ingame_launcher(void);
