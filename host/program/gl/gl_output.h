// OpenGL output backend: each frame as a textured quad in an OpenGL 3.3 core
// context on the SDL window, optionally through a shader preset; the only
// backend that saves screenshots.
#pragma once
#include <cstdint>

struct SDL_Window;
struct VideoOps;
struct GameRect;

// Sets the core-profile 3.3 context attributes and copies the backend's
// operations into ops. Called before the window is created.
void gl_output_install(VideoOps *ops);
// Stores the vsync mode (0 off, 1 on, -1 adaptive) for init and the next
// settings change.
void gl_output_set_vsync(int mode);
// The title's presentation-rect hook (may be null).
void gl_output_set_present_hook(void (*hook)(int frame_width, int frame_height, int output_width,
                                             int output_height, GameRect *rect));
// The next present saves the drawable as a BMP under "screenshots/".
void gl_output_request_screenshot(void);
// The dimmed pause: the last frame drawn again under a black veil (alpha
// 0x9F) and shown; false when this backend is not live.
bool gl_output_redraw_dimmed(void);
// Loads the preset named by Shader when it changed since the last load.
void gl_output_reload_shader(void);
// Whether a preset is loaded (for tests and the log).
bool gl_output_has_preset(void);

struct GlRect {
  int x, y, width, height;
};
// Fit of a frame into an output by the pixel-aspect table; the whole output
// when the aspect is ignored; whole-number scales with integer_scale.
GlRect gl_output_fit_rect(int frame_w, int frame_h, int output_w, int output_h, int aspect, bool ignore_aspect,
                          bool integer_scale);

// The six operations.
bool gl_output_init(SDL_Window *window);
void gl_output_size(int *width, int *height);
void gl_output_begin_frame(int width, int height, uint32_t **pixels, int *pitch);
void gl_output_present(void);
void gl_output_settings_changed(void);
// Releases the context's objects and the context (at shutdown and in tests).
void gl_output_shutdown(void);

// Reads back the w x h drawable and writes it under "screenshots/"; the path
// written, or null. A name already taken gets "_2", "_3", ... before ".bmp".
const char *save_screenshot_bmp(int width, int height);
// The BMP bytes of a bottom-first w x h image of 4-byte pixels into out
// (54 + w * h * 4 bytes); for tests.
void gl_output_bmp_header(uint8_t *out, int width, int height);
