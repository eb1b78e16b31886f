// Small services the whole host shares: environment switches, the fatal-error
// exit, host clocks, the display's refresh rate, and the two window behaviours
// added to the SDL window (resize borders with Ctrl-drag, stepped scaling).
#pragma once
#include <cstdint>

#include <SDL3/SDL.h>

struct GameDescriptor;

// Process-wide host state shared by these services (set by start-up).
extern const GameDescriptor *g_host_descriptor;  // the title; may be null in tools
extern SDL_Window *g_host_window;                // the game window, or null
extern char g_host_window_title[128];            // also the fatal-error caption
extern uint8_t g_host_window_scale;              // 1..10
extern int32_t g_host_frame_width;               // current frame width (256 default)

// "TOLVANE_<name>", then "<env_prefix>_<name>"; an empty value counts as unset.
const char *env_lookup(const char *name);
// Latches the message for crash reports, shows an error box, prints
// "Error: %s\n" on stderr and exits with code 1.
[[noreturn]] void fatal_error(const char *message);

double host_seconds(void);
// Kernel plus user time of the process, or -1.
double host_process_cpu_seconds(void);
// Refresh rate of the display holding the game window; 60 without a window,
// without a mode, or when the display reports no rate.
double host_display_refresh_hz(void);
// Creates one directory; the result of mkdir.
int host_mkdir(const char *path);

// Base window size for the current frame width (before scaling).
int host_window_base_width(void);
int host_window_base_height(void);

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
// Window position that centres a w x h window on the mouse within the usable area.
void host_window_scale_position(int mouse_x, int mouse_y, int w, int h, const SDL_Rect &usable,
                                const HostBorders &b, int *x, int *y);
// Steps the window scale by +1 or -1 and resizes the window.
void host_window_scale_step(int step);
