// The two behaviours the host adds to the SDL window: resize borders with
// Ctrl-drag through a hit-test callback, and stepping the window size by whole
// multiples of the base size.
#pragma once
#include <SDL3/SDL.h>

#include "host/platform/host_util.h"

// Hit-test callback for SDL_SetWindowHitTest.
SDL_HitTestResult host_window_hit_test(SDL_Window *window, const SDL_Point *point, void *data);
// The same decision on plain values: window size, point, full screen, Ctrl held.
SDL_HitTestResult host_hit_test_classify(int w, int h, int x, int y, bool fullscreen, bool ctrl);

// Window borders as SDL reports them (top, left, bottom, right).
struct HostBorders {
  int top, left, bottom, right;
};
// Largest scale that fits the usable area (a quarter of the base size may
// overhang it).
int host_window_scale_bound(int base_w, int base_h, const SDL_Rect &usable, const HostBorders &b);
// A window about to open, held to what the display shows: a scaled size
// (scale > 0, width and height a multiple of it) takes the largest scale that
// fits the usable area less the borders, an explicit size (scale 0) is cut to
// it. True when the size changed.
struct HostWindowFit {
  int width, height, scale;
};
bool host_window_fit(HostWindowFit *fit, const SDL_Rect &usable, const HostBorders &b);
// Window position that centres a w x h window on the mouse within the usable area.
void host_window_scale_position(int mouse_x, int mouse_y, int w, int h, const SDL_Rect &usable,
                                const HostBorders &b, int *x, int *y);
// Steps the window scale by +1 or -1 and resizes the window.
void host_window_scale_step(int step);
// The scale the window's size is taken at, 1..10 (values beyond are
// clamped); the window itself is not resized.
void host_window_set_scale(int scale);

// The game window: created under the window title with the given flags, which
// the window's flags become (null on failure, with SDL's error); destroyed
// before SDL_Quit.
SDL_Window *host_window_create(int width, int height, uint32_t flags);
void host_window_destroy(void);
// Full screen on or off: the flag, and the window when there is one.
void host_window_set_fullscreen(bool full);
// Borders off or back on (the window must exist).
void host_window_toggle_borderless(void);
