// Host utilities and window services.
#include "host/platform/host_settings.h"
#include "host/platform/host_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/crash.h"
#include "exec/title.h"
#include "host/platform/platform.h"

HostSettings g_host_settings;
uint32_t g_host_window_flags;
uint32_t g_host_render_options;

const GameDescriptor *g_host_descriptor;
SDL_Window *g_host_window;
char g_host_window_title[128];
// Starts at 1 so that stepping works from a valid scale before start-up sets one.
uint8_t g_host_window_scale = 1;
int32_t g_host_frame_width = 256;

static const int kHitBorder = 20;

const char *env_lookup(const char *name) {
  // Holds each variable name in turn; snprintf cuts a name longer than 95 characters, and the
  // lookup then uses the shortened name.
  char var[96];
  snprintf(var, sizeof var, "TOLVANE_%s", name);
  const char *v = getenv(var);
  if (v && *v) return v;
  const char *prefix = g_host_descriptor ? g_host_descriptor->env_prefix : nullptr;
  if (prefix && *prefix) {
    snprintf(var, sizeof var, "%s_%s", prefix, name);
    v = getenv(var);
    if (v && *v) return v;
  }
  return nullptr;
}

void fatal_error(const char *message) {
  // The report and its copy are on disk before the box waits on the player,
  // and the box names the copy.
  const char *report = crash_report_fatal(message);
  static char text[2048];
  snprintf(text, sizeof text, "%s\n\nCrash report: %s", message ? message : "(null)",
           report && report[0] ? report : "(not written)");
  platform_message_box(0, g_host_window_title, text);
  fprintf(stderr, "Error: %s\n", message);
  exit(1);
}

void host_crash_notice(const char *message) {
  // Without a display the paths are on stderr already; no box can show them.
  const char *x11 = getenv("DISPLAY"), *wayland = getenv("WAYLAND_DISPLAY");
  if ((!x11 || !x11[0]) && (!wayland || !wayland[0])) return;
  // The game ends at once, with its exit code; the notice stays up alone.
  platform_notice_box(0, g_host_window_title, message);
}

double host_seconds(void) { return platform_seconds(); }

double host_process_cpu_seconds(void) { return platform_process_cpu_seconds(); }

double host_display_refresh_hz(void) {
  if (!g_host_window) return 60;
  SDL_DisplayID display = SDL_GetDisplayForWindow(g_host_window);
  if (!display) return 60;
  const SDL_DisplayMode *mode = SDL_GetCurrentDisplayMode(display);
  if (!mode) return 60;
  // Virtual displays report 0 for an unknown rate; pacing on 0 Hz makes no sense.
  double hz = (double)mode->refresh_rate;
  return hz > 0 ? hz : 60;
}

int host_mkdir(const char *path) { return platform_mkdir(path); }

int host_window_base_width(void) {
  const GameDescriptor *d = g_host_descriptor;
  if (d && d->window_base_width) return d->window_base_width(g_host_frame_width);
  // Five quarters of the frame width, rounded to nearest: 256 gives 320, which is 4:3 against the
  // default height of 240, and 342 (427.5) gives 428.
  return (g_host_frame_width * 5 + 2) / 4;
}

int host_window_base_height(void) {
  const GameDescriptor *d = g_host_descriptor;
  if (d && d->window_base_height) return d->window_base_height();
  return 240;
}

// Full screen wins over Ctrl, and Ctrl over the borders, so a Ctrl-drag moves the window even from
// its edge. Corners are tested before plain edges: in a 640 x 480 window the right border starts
// at x = 620, so (630, 10) is the top right corner and (630, 200) the right edge.
SDL_HitTestResult host_hit_test_classify(int w, int h, int x, int y, bool fullscreen, bool ctrl) {
  if (fullscreen) return SDL_HITTEST_NORMAL;
  if (ctrl) return SDL_HITTEST_DRAGGABLE;
  if (y < kHitBorder) {
    if (x < kHitBorder) return SDL_HITTEST_RESIZE_TOPLEFT;
    if (x >= w - kHitBorder) return SDL_HITTEST_RESIZE_TOPRIGHT;
    return SDL_HITTEST_RESIZE_TOP;
  }
  if (y >= h - kHitBorder) {
    if (x < kHitBorder) return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    if (x < w - kHitBorder) return SDL_HITTEST_RESIZE_BOTTOM;
    return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
  }
  if (x < kHitBorder) return SDL_HITTEST_RESIZE_LEFT;
  if (x >= w - kHitBorder) return SDL_HITTEST_RESIZE_RIGHT;
  return SDL_HITTEST_NORMAL;
}

SDL_HitTestResult host_window_hit_test(SDL_Window *window, const SDL_Point *point, void *) {
  bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  bool ctrl = (SDL_GetModState() & SDL_KMOD_CTRL) != 0;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  return host_hit_test_classify(w, h, point->x, point->y, fullscreen, ctrl);
}

// The added quarter of the base size lets a scale through that overhangs slightly. For a 320 x 240
// base, a 1280 x 960 area and borders of 31, 1, 1, 1, the width gives 1358 / 320 = 4 and the
// height 988 / 240 = 4, although 4x plus borders is larger than the area. A small area can give 0,
// so callers must apply their own minimum.
int host_window_scale_bound(int base_w, int base_h, const SDL_Rect &usable, const HostBorders &b) {
  if (base_w <= 0 || base_h <= 0) return 10;
  int bw = (base_w / 4 + usable.w - b.left - b.right) / base_w;
  int bh = (base_h / 4 + usable.h - b.top - b.bottom) / base_h;
  return bw < bh ? bw : bh;
}

// Shrinks a planned window to the room inside the borders and returns true when it changed the
// plan. No overhang is allowed here, unlike in host_window_scale_bound. A positive scale marks a
// size that is a multiple of the base: 1600 x 1200 at 5x in a room of 1918 x 1008 becomes 1280 x
// 960 at 4x. With scale 0 each side is simply cut to the room.
bool host_window_fit(HostWindowFit *fit, const SDL_Rect &usable, const HostBorders &b) {
  int room_w = usable.w - b.left - b.right, room_h = usable.h - b.top - b.bottom;
  if (room_w < 1 || room_h < 1) return false;
  if (fit->scale > 0) {
    if (fit->width <= room_w && fit->height <= room_h) return false;
    int scale = fit->scale;
    int base_w = fit->width / scale, base_h = fit->height / scale;
    while (scale > 1 && (base_w * scale > room_w || base_h * scale > room_h)) scale--;
    fit->scale = scale;
    fit->width = base_w * scale;
    fit->height = base_h * scale;
  }
  // An explicit size, or the base size that is already too large at 1x.
  bool changed = fit->width > room_w || fit->height > room_h;
  if (fit->width > room_w) fit->width = room_w;
  if (fit->height > room_h) fit->height = room_h;
  // A positive scale gets here only if the size did not fit, so the plan has changed even when the
  // two cuts above did nothing.
  return changed || fit->scale > 0;
}

void host_window_scale_position(int mouse_x, int mouse_y, int w, int h, const SDL_Rect &usable,
                                const HostBorders &b, int *x, int *y) {
  int px = mouse_x - w / 2;
  int max_x = usable.x + usable.w - w - b.left - b.right;
  if (px > max_x) px = max_x;
  // The lower limit comes last and therefore wins: a window wider than the area keeps its left
  // edge in view and overhangs on the right. The vertical limits below follow the same order.
  if (px < usable.x + b.left) px = usable.x + b.left;
  int py = mouse_y - h / 2;
  int max_y = usable.y + usable.h - h - b.top - b.bottom;
  if (py > max_y) py = max_y;
  if (py < usable.y + b.top) py = usable.y + b.top;
  *x = px;
  *y = py;
}

void host_window_scale_step(int step) {
  SDL_Window *win = g_host_window;
  if (!win) return;
  SDL_WindowFlags flags = SDL_GetWindowFlags(win);
  // Size and position belong to the window system in these states, so the stored scale stays
  // untouched too.
  if (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED)) return;

  int base_w = host_window_base_width();
  int base_h = host_window_base_height();
  int bound = 10;
  // Assumed borders: a 31-unit title bar and 1 unit on the other sides. They are set again below
  // when the query fails, because a failed query may have overwritten them.
  HostBorders b = {31, 1, 1, 1};
  SDL_Rect usable = {0, 0, 0, 0};
  bool have_bounds = false;
  SDL_DisplayID display = SDL_GetDisplayForWindow(win);
  if (display && SDL_GetDisplayUsableBounds(display, &usable)) {
    have_bounds = true;
    if (!SDL_GetWindowBordersSize(win, &b.top, &b.left, &b.bottom, &b.right)) b = {31, 1, 1, 1};
    bound = host_window_scale_bound(base_w, base_h, usable, b);
  }
  int scale = g_host_window_scale + step;
  if (scale > bound) scale = bound;
  // Applied after the upper bound, so a bound of 0 on a small display still gives 1x.
  if (scale < 1) scale = 1;
  g_host_window_scale = (uint8_t)scale;

  int w = base_w * scale, h = base_h * scale;
  SDL_SetWindowSize(win, w, h);
  // Without usable bounds there is nothing to clamp against, so the window is centred instead of
  // following the mouse.
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
  if (have_bounds) {
    float mx = 0, my = 0;
    SDL_GetGlobalMouseState(&mx, &my);
    host_window_scale_position((int)mx, (int)my, w, h, usable, b, &x, &y);
  }
  SDL_SetWindowPosition(win, x, y);
}

void host_window_set_scale(int scale) { g_host_window_scale = (uint8_t)(scale < 1 ? 1 : scale > 10 ? 10 : scale); }

// The title is read from g_host_window_title, which must be filled before this call. On failure
// the result and g_host_window are null, while the flags stay recorded.
SDL_Window *host_window_create(int width, int height, uint32_t flags) {
  g_host_window_flags = flags;
  g_host_window = SDL_CreateWindow(g_host_window_title, width, height, flags);
  return g_host_window;
}

void host_window_destroy(void) {
  if (g_host_window) SDL_DestroyWindow(g_host_window);
  // The null marks the window as gone; the scale step, the refresh rate query and a second destroy
  // all test for it.
  g_host_window = nullptr;
}

// The flag word is updated even without a window, so it holds the requested mode either way.
void host_window_set_fullscreen(bool full) {
  if (full) g_host_window_flags |= SDL_WINDOW_FULLSCREEN;
  else g_host_window_flags &= ~(uint32_t)SDL_WINDOW_FULLSCREEN;
  if (g_host_window) SDL_SetWindowFullscreen(g_host_window, full);
}

// The stored word flips first and the window follows it: it has borders exactly when the
// borderless bit is clear.
void host_window_toggle_borderless(void) {
  g_host_window_flags ^= SDL_WINDOW_BORDERLESS;
  SDL_SetWindowBordered(g_host_window, !(g_host_window_flags & SDL_WINDOW_BORDERLESS));
}

void host_set_render_options(uint32_t options) { g_host_render_options = options; }

void host_set_frame_width(int32_t width) { g_host_frame_width = width; }

bool host_title_ingame_launcher(void) { return g_host_descriptor && g_host_descriptor->ingame_launcher; }
