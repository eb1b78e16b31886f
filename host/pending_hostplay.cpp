// Stand-ins for the desktop main, frame loop, video, presentation and audio
// services until they land.
#include <cstdio>

#include "host/config.h"
#include "host/host_seams.h"
#include "state/state.h"

bool g_host_paused;
bool g_host_turbo;
bool g_host_browser_open;
bool g_host_menu_request;
bool g_host_rewind_request;
bool g_host_launcher_request;
bool g_host_pacer_resync;

uint32_t g_host_window_flags;
uint32_t g_host_render_options;

// Moves the volume five points per step and holds it to 0..100, so 98 plus one step up gives 100.
// The dirty mark gets the new value written to config.ini at shutdown.
void audio_volume_step(int direction) {
  int v = g_host_settings.Volume + 5 * direction;
  g_host_settings.Volume = v < 0 ? 0 : v > 100 ? 100 : v;
  g_host_settings.config_dirty = 1;
  osd_volume(g_host_settings.Volume);
}

void video_settings_changed(int) {}

SDL_Renderer *video_sdl_renderer(void) { return nullptr; }

void video_sdl_redraw_last_frame(void) {}

// Only raises the resync request; nothing is reset at this point.
void present_reset_after_load(void) { g_host_pacer_resync = true; }

void hotkey_screenshot(void) {
  if (g_host_settings.OutputMethod != 2)
    fprintf(stderr, "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n");
}

void frame_blend_configure(void) {}
