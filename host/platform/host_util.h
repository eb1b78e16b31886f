// Small services the whole host shares: environment switches, the fatal-error
// exit, host clocks and the display's refresh rate. The window behaviours are
// in host/host_window.h; this header needs no SDL.
#pragma once
#include <cstdint>

struct GameDescriptor;
struct SDL_Window;

// Process-wide host state shared by these services (set by start-up). This
// file writes the window's state, the render options and the frame width:
// the others go through the functions below and host_window.h.
extern const GameDescriptor *g_host_descriptor;  // the title; may be null in tools
extern SDL_Window *g_host_window;                // the game window, or null
extern char g_host_window_title[128];            // also the fatal-error caption
extern uint8_t g_host_window_scale;              // 1..10
extern int32_t g_host_frame_width;               // current frame width (256 default)
// The SDL window flags the window was created with (start-up, then the
// full-screen hotkey), and the render option word (bit 0 NewRenderer, bit 3
// NoSpriteLimits).
extern uint32_t g_host_window_flags;
extern uint32_t g_host_render_options;
// The title descriptor's ingame_launcher flag.
bool host_title_ingame_launcher(void);
// A new render option word (start-up, the ToggleRenderer command).
void host_set_render_options(uint32_t options);
// The frame width the window's base size follows.
void host_set_frame_width(int32_t width);

// "TOLVANE_<name>", then "<env_prefix>_<name>"; an empty value counts as unset.
const char *env_lookup(const char *name);
// Latches the message for crash reports, shows an error box, prints
// "Error: %s\n" on stderr and exits with code 1.
[[noreturn]] void fatal_error(const char *message);
// The crash notice (where the report and dump are) as an error box under the
// window title; the crash handler calls it once both files are on disk.
void host_crash_notice(const char *message);

constexpr double kDefaultSimHz = 60.098811862;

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

