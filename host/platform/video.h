// The video backend table every presented frame goes through, the SDL
// renderer backend that fills it, and the renderer choice offered to the user.
#pragma once
#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;

struct VideoOps {
  bool (*init)(SDL_Window *window);
  void (*destroy)();
  void (*output_size)(int *width, int *height);
  // A buffer of width x height pixels (bytes B, G, R, X); null pixels when none.
  void (*begin_frame)(int width, int height, uint32_t **pixels, int *pitch);
  void (*end_frame)();
  void (*settings_changed)();
  // True while nothing the frames hold is shown (SDL's dummy driver); null:
  // always shown.
  bool (*output_hidden)();
};
// The live table (all null until start-up installs a backend).
extern VideoOps g_video_ops;
// The SDL renderer backend's table.
extern const VideoOps kVideoSdlOps;
// The SDL renderer while the SDL backend is live, else null.
extern SDL_Renderer *g_video_renderer;

bool video_sdl_init(SDL_Window *window);
void video_sdl_destroy();
void video_sdl_output_size(int *width, int *height);
void video_sdl_begin_frame(int width, int height, uint32_t **pixels, int *pitch);
// A frame w x h scaled by whole factors kx and ky into `out` (rows of `pitch`
// bytes), the software renderer's picture: each row widened once, then copied down.
void video_scale_rows(const uint32_t *frame, int w, int h, int kx, int ky, uint32_t *out, int pitch);
void video_sdl_end_frame();
void video_sdl_settings_changed();
// The live backend's settings-changed operation with the vsync mode; nothing
// when no backend is installed.
void video_settings_changed(int vsync_mode);
// The SDL renderer backend's renderer, or null when that backend is not live.
SDL_Renderer *video_sdl_renderer(void);
// Draws the last presented frame into the renderer's target again (SDL's back
// buffer is undefined after a present), without presenting.
void video_sdl_redraw_last_frame(void);
// The vsync mode the settings and the title ask for: 0 off, 1 on, -1 adaptive
// (off when the title paces its own display rate or frame delay is disabled).
int video_vsync_mode(void);

// The frame's geometry, which presentation keeps and the backends read.
struct FrameGeometry {
  int32_t frame_width, frame_height;  // 256 x 224 by default
  int32_t extra_columns;              // widescreen columns on each side
  bool widescreen_active;
  int32_t output_width, output_height;  // last positive output size
  uint32_t render_flags;                // bit 0 NewRenderer, bit 3 NoSpriteLimits
};
extern FrameGeometry g_frame_geometry;

// Destination rectangle of a w x h frame in an e x d output: pixel-aspect fit
// by DisplayAspect, snapped to the edges within one source pixel, centred; the
// whole output when the aspect is ignored.
struct VideoRect {
  int x, y, width, height;
};
VideoRect video_fit_rect(int w, int h, int e, int d, int display_aspect, bool ignore_aspect);
// A wide frame (side columns left and right of its middle w - 2 x side) is
// never shown with that middle narrower than the 4:3 picture of it in the
// same output: the rectangle then grows, centred, to that picture's height,
// past the output's edges where it must (the side columns are cut there).
// No side columns: r unchanged.
VideoRect video_keep_classic_width(VideoRect r, int w, int h, int side, int e, int d);
// The side columns of a w x h frame shown as the game's picture: the
// geometry's, for the game's own frame with the aspect kept; else 0 (an
// overlay's frame, a stretched picture).
int video_frame_side_columns(int w, int h);

// Renderer choice.
struct VideoRendererRow {
  char id[32];
  char name[32];
};
constexpr int kVideoRendererMax = 12;
void list_renderers();
int video_renderer_count();
const VideoRendererRow *video_renderer_row(int index);
// Display names for list widgets (video_renderer_count() entries).
const char *const *video_renderer_names();
// Row of a renderer id, -1 when the list has none.
int video_renderer_find(const char *id);
// The row Renderer names; "auto" or an empty Renderer means what
// OutputMethod says (OpenGL, software or SDL's choice).
int find_configured_renderer();
void choose_renderer(int index);
