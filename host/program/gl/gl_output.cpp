// OpenGL output backend.
//
// Deliberate divergences:
// - a screenshot never replaces an older one: a name already taken (two
//   screenshots within one second) gets a "_2", "_3", ... suffix;
// - a frame the present pipeline could not be given a buffer for leaves the
//   texture as it was: the previous picture is shown again.
#include "host/program/gl/gl_output.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/platform/video.h"
#include "host/program/gl/gl_shader_api.h"
#include "host/program/gl/shader_preset.h"
#include "host/session/overlay_host.h"
#include "host/session/session_hooks.h"
#include "host/settings/config.h"

namespace {
// All state of the backend, kept in the single global s_gl. The CPU buffer handed out by
// begin_frame and the texture that present uploads to are separate, so a picture can be uploaded a
// second time without being drawn anew by the caller. A null context means the backend is not
// live; present, settings_changed, shutdown and the dimmed redraw then return at once.
struct GlOutput {
  SDL_Window *window;
  SDL_GLContext context;
  ShaderTexture frame;  // the texture frames are uploaded into
  uint32_t *pixels;
  // Size of the allocation behind pixels, which can exceed frame_w * frame_h because the buffer
  // only grows.
  int64_t capacity;  // pixels
  int frame_w, frame_h;
  // Set when begin_frame hands out a buffer and cleared by the upload; while false, present leaves
  // the texture's contents alone.
  bool frame_written;
  GLuint vao, vbo;
  GLuint plain, flash;
  GLint plain_sampler, flash_color;
  ShaderPreset *preset;
  char preset_path[1024];
  bool preset_path_loaded;
  bool screenshot_pending;
  bool dim_pending;  // the next present darkens its picture (the dimmed pause)
  // host_seconds() when the last screenshot was saved, or -1 while no flash is running.
  double flash_started = -1;
  int vsync_mode;
  // Once set, vsync_mode takes precedence over the DisableFrameDelay setting.
  bool vsync_given;
  void (*present_hook)(int, int, int, int, GameRect *);
};
GlOutput s_gl;
}  // namespace

// Positions are already in clip space, so no matrix is needed. Locations 0 and 1 must match the
// attribute indices gl_output_init sets up; the flash program shares this stage and ignores
// TexCoord.
static const char kVertex[] =
    "#version 330 core\nlayout(location = 0) in vec3 aPos; layout(location = 1) in vec2 aTexCoord; out vec2 "
    "TexCoord; void main(void) { gl_Position = vec4(aPos, 1.0); TexCoord = vec2(aTexCoord.x, aTexCoord.y); }";
static const char kPlainFragment[] =
    "#version 330 core\nout vec4 FragColor; in vec2 TexCoord; uniform sampler2D texture1; void main(void) { "
    "FragColor = texture(texture1, TexCoord); }";
static const char kFlashFragment[] =
    "#version 330 core\nout vec4 FragColor; uniform vec4 color; void main(void) { FragColor = color; }";

// The table's second entry does nothing and gl_output_shutdown is not in it, so the context is
// released only when that function is called by name.
void gl_output_install(VideoOps *ops) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  *ops = {gl_output_init,          [] {},           gl_output_size, gl_output_begin_frame, gl_output_present,
          gl_output_settings_changed, nullptr};
}

void gl_output_set_vsync(int mode) {
  s_gl.vsync_mode = mode;
  s_gl.vsync_given = true;
}

void gl_output_set_present_hook(void (*hook)(int, int, int, int, GameRect *)) { s_gl.present_hook = hook; }

void gl_output_request_screenshot(void) { s_gl.screenshot_pending = true; }

// The back buffer is undefined after a swap, and a preset with a history
// has handed the frame's texture on: the last frame is uploaded and drawn
// again from the CPU buffer, which still holds it, and darkened.
bool gl_output_redraw_dimmed(void) {
  if (!s_gl.context || !s_gl.window) return false;
  SDL_GL_MakeCurrent(s_gl.window, s_gl.context);
  // Marking the buffer as fresh forces the upload. With no buffer the flag stays false, and the
  // veil is drawn without a new upload.
  s_gl.frame_written = s_gl.pixels && s_gl.frame_w > 0 && s_gl.frame_h > 0;
  s_gl.dim_pending = true;
  gl_output_present();
  return true;
}

bool gl_output_has_preset(void) { return s_gl.preset != nullptr; }

static void apply_swap_interval() {
  // An explicit mode wins; otherwise DisableFrameDelay turns vsync off and its absence turns it
  // on. The interval belongs to the current context, so one must be current here.
  int mode = s_gl.vsync_given ? s_gl.vsync_mode : (g_host_settings.DisableFrameDelay ? 0 : 1);
  // Adaptive vsync (-1) is not supported by every driver; a refusal falls back to plain vsync.
  if (!SDL_GL_SetSwapInterval(mode) && mode < 0) SDL_GL_SetSwapInterval(1);
}

static GLuint compile_stage(GLenum stage, const char *source) {
  GLuint sh = g_gl.glCreateShader(stage);
  g_gl.glShaderSource(sh, 1, &source, nullptr);
  g_gl.glCompileShader(sh);
  GLint ok = 0;
  g_gl.glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512] = "";
    g_gl.glGetShaderInfoLog(sh, sizeof log, nullptr, log);
    printf("%s\n", log);
    fflush(stdout);
  }
  return sh;
}

// Builds a program from kVertex and the given fragment source. The shaders are deleted right after
// linking, but GL keeps them alive while they are attached, so they go with the program. Compile
// and link errors are printed, and the program name is returned either way.
static GLuint link_program(const char *fragment) {
  GLuint vs = compile_stage(GL_VERTEX_SHADER, kVertex), fs = compile_stage(GL_FRAGMENT_SHADER, fragment);
  GLuint prog = g_gl.glCreateProgram();
  g_gl.glAttachShader(prog, vs);
  g_gl.glAttachShader(prog, fs);
  g_gl.glLinkProgram(prog);
  g_gl.glDeleteShader(vs);
  g_gl.glDeleteShader(fs);
  GLint ok = 0;
  g_gl.glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[512] = "";
    g_gl.glGetProgramInfoLog(prog, sizeof log, nullptr, log);
    printf("%s\n", log);
    fflush(stdout);
  }
  return prog;
}

bool gl_output_init(SDL_Window *window) {
  s_gl.window = window;
  s_gl.context = SDL_GL_CreateContext(window);
  if (!s_gl.context) {
    fprintf(stderr, "[video] OpenGL context: %s\n", SDL_GetError());
    fflush(stderr);
    fatal_error("You need OpenGL 3.3");
  }
  SDL_GL_MakeCurrent(window, s_gl.context);
  apply_swap_interval();
  // The load has to come first: the version is read through the table it fills. 33 stands for 3.3.
  if (!gl_api_load() || gl_api_version() < 33) fatal_error("You need OpenGL 3.3");

  g_gl.glGenTextures(1, &s_gl.frame.texture);
  g_gl.glBindTexture(GL_TEXTURE_2D, s_gl.frame.texture);
  g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  g_gl.glBindTexture(GL_TEXTURE_2D, 0);
  // Size 0 marks a texture without storage: the first upload then allocates it, and until then
  // present draws no picture.
  s_gl.frame.width = s_gl.frame.height = 0;

  // Four strip vertices of x, y, z, u, v, hence the 20-byte stride and the texture coordinates at
  // byte 12. The top-left corner (-1, 1) gets u, v = 0, 0, because the frame's first row in memory
  // is its top row.
  static const GLfloat kQuad[20] = {-1, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, 1, 0, 1, 0, 1, -1, 0, 1, 1};
  g_gl.glGenVertexArrays(1, &s_gl.vao);
  g_gl.glGenBuffers(1, &s_gl.vbo);
  g_gl.glBindVertexArray(s_gl.vao);
  g_gl.glBindBuffer(GL_ARRAY_BUFFER, s_gl.vbo);
  g_gl.glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
  g_gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void *>(0));
  g_gl.glEnableVertexAttribArray(0);
  g_gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void *>(12));
  g_gl.glEnableVertexAttribArray(1);
  g_gl.glBindVertexArray(0);
  g_gl.glBindBuffer(GL_ARRAY_BUFFER, 0);

  s_gl.plain = link_program(kPlainFragment);
  s_gl.flash = link_program(kFlashFragment);
  s_gl.plain_sampler = g_gl.glGetUniformLocation(s_gl.plain, "texture1");
  s_gl.flash_color = g_gl.glGetUniformLocation(s_gl.flash, "color");
  // Forces the reload below to act even when the same path was recorded earlier, before there was
  // a context to load it in.
  s_gl.preset_path_loaded = false;
  gl_output_reload_shader();
  return true;
}

void gl_output_shutdown(void) {
  if (!s_gl.context) return;
  SDL_GL_MakeCurrent(s_gl.window, s_gl.context);
  // The preset's own GL objects are deleted here too, so this must run before the context is
  // destroyed.
  shader_preset_free(s_gl.preset);
  s_gl.preset = nullptr;
  s_gl.preset_path_loaded = false;
  if (s_gl.frame.texture) g_gl.glDeleteTextures(1, &s_gl.frame.texture);
  if (s_gl.vbo) g_gl.glDeleteBuffers(1, &s_gl.vbo);
  if (s_gl.vao) g_gl.glDeleteVertexArrays(1, &s_gl.vao);
  if (s_gl.plain) g_gl.glDeleteProgram(s_gl.plain);
  if (s_gl.flash) g_gl.glDeleteProgram(s_gl.flash);
  SDL_GL_DestroyContext(s_gl.context);
  free(s_gl.pixels);
  // The reset also forgets the vsync mode and the present hook; both must be set again before
  // another init.
  s_gl = GlOutput{};
}

void gl_output_size(int *width, int *height) {
  int w = 0, h = 0;
  if (!s_gl.window || !SDL_GetWindowSizeInPixels(s_gl.window, &w, &h)) w = h = 0;
  if (width) *width = w;
  if (height) *height = h;
}

// Hands the caller a buffer for a w x h frame, with the pitch in bytes. On an empty size or a
// failed allocation pixels stays null and the last frame's size is kept, so present still has a
// size to fit.
void gl_output_begin_frame(int w, int h, uint32_t **pixels, int *pitch) {
  *pixels = nullptr;
  *pitch = 0;
  s_gl.frame_written = false;
  if (w <= 0 || h <= 0) return;
  int64_t need = (int64_t)w * h;
  // Freed and allocated anew rather than resized, since the old picture is about to be
  // overwritten. A 256x224 frame needs 57344 pixels, or 229376 bytes.
  if (need > s_gl.capacity) {
    free(s_gl.pixels);
    s_gl.pixels = static_cast<uint32_t *>(malloc((size_t)need * 4));
    s_gl.capacity = s_gl.pixels ? need : 0;
  }
  if (!s_gl.pixels) return;
  s_gl.frame_w = w;
  s_gl.frame_h = h;
  s_gl.frame_written = true;
  *pixels = s_gl.pixels;
  *pitch = w * 4;
}

// Widens the frame by its pixel aspect, takes the largest scale that fits both ways and centres
// the result. For 256x224 in 1920x1080 with aspect 0, g is 298.67 and the scale is min(6.43,
// 4.82), giving 1440x1080 at x 240. With integer_scale the scale drops to 4, giving 1195x896 at
// 362, 92. Scales below 1 are not floored, as that would give 0. An aspect outside the table uses
// row 0.
GlRect gl_output_fit_rect(int fw, int fh, int ow, int oh, int aspect, bool ignore_aspect, bool integer_scale) {
  static const int kPixelAspect[4][2] = {{7, 6}, {1, 1}, {1, 1}, {7, 8}};
  GlRect r = {0, 0, ow > 1 ? ow : 1, oh > 1 ? oh : 1};
  if (ignore_aspect || fw < 1 || fh < 1 || ow < 1 || oh < 1) return r;
  const int *pa = kPixelAspect[aspect >= 0 && aspect < 4 ? aspect : 0];
  double g = (double)pa[0] * fw / pa[1];
  double s = std::fmin((double)ow / g, (double)oh / fh);
  if (integer_scale && s >= 1) s = std::floor(s);
  int width = (int)(s * g + 0.5), height = (int)(s * fh + 0.5);
  if (!integer_scale) {
    // A gap no wider than one scaled frame pixel, rounded up, is closed by stretching. With square
    // pixels, 256x224 in 1024x900 gives height 896; the gap of 4 is within 5, so the height
    // becomes 900.
    int snap_w = (ow + fw - 1) / fw, snap_h = (oh + fh - 1) / fh;
    if (ow - width > 0 && ow - width <= snap_w) width = ow;
    if (oh - height > 0 && oh - height <= snap_h) height = oh;
  }
  r = {(ow - width) / 2, (oh - height) / 2, width, height};
  return r;
}

static void draw_quad() {
  g_gl.glBindVertexArray(s_gl.vao);
  g_gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  g_gl.glBindVertexArray(0);
}

// One colour blended over the viewport with its alpha.
static void draw_veil(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
  g_gl.glEnable(GL_BLEND);
  g_gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  g_gl.glUseProgram(s_gl.flash);
  g_gl.glUniform4f(s_gl.flash_color, r, g, b, a);
  draw_quad();
  g_gl.glUseProgram(0);
  g_gl.glDisable(GL_BLEND);
}

// Fits the picture, uploads a fresh frame, draws it through the preset or the plain program, then
// adds the veil, screenshot and flash before the swap. That order matters: a screenshot includes
// the pause veil but not the flash, and it has to be read before the swap leaves the back buffer
// undefined.
void gl_output_present(void) {
  if (!s_gl.context) return;
  int e = 0, d = 0;
  gl_output_size(&e, &d);
  int fw = s_gl.frame_w, fh = s_gl.frame_h;
  int aspect = g_host_settings.DisplayAspect > 3 ? 0 : g_host_settings.DisplayAspect;
  GlRect r = gl_output_fit_rect(fw, fh, e, d, aspect, g_host_settings.IgnoreAspectRatio, false);
  // The hook may overwrite the fitted rectangle; the side-column adjustment below then works on
  // the hook's result.
  if (s_gl.present_hook) {
    GameRect gr = {r.x, r.y, r.width, r.height};
    s_gl.present_hook(fw, fh, e, d, &gr);
    r = {gr.x, gr.y, gr.width, gr.height};
  }
  int side = video_frame_side_columns(fw, fh);
  if (side) {
    VideoRect kept = video_keep_classic_width({r.x, r.y, r.width, r.height}, fw, fh, side, e, d);
    r = {kept.x, kept.y, kept.width, kept.height};
  }
  g_gl.glBindTexture(GL_TEXTURE_2D, s_gl.frame.texture);
  if (s_gl.frame_written) {
    // The size compared is that of the texture now held, which a preset with history may have
    // exchanged since the last upload. Each pixel is a 32-bit value 0xAARRGGBB, so 0xFFFF0000 is
    // red.
    if (s_gl.frame.width == fw && s_gl.frame.height == fh) {
      g_gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, fw, fh, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, s_gl.pixels);
    } else {
      g_gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, fw, fh, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, s_gl.pixels);
      s_gl.frame.width = (uint16_t)fw;
      s_gl.frame.height = (uint16_t)fh;
    }
    s_gl.frame_written = false;
  }
  // The clear ignores the viewport and blackens the whole drawable, which makes the bars around
  // the picture.
  g_gl.glViewport(0, 0, e, d);
  g_gl.glClearColor(0, 0, 0, 1);
  g_gl.glClear(GL_COLOR_BUFFER_BIT);
  if (s_gl.preset && s_gl.frame.width) {
    // Checked at each present because the need grows with the output rectangle. A preset over
    // budget is freed, this same present falls through to the plain program, and the recorded path
    // keeps it from being reloaded until the Shader setting changes.
    const uint64_t bytes =
        shader_preset_framebuffer_bytes(s_gl.preset, s_gl.frame.width, s_gl.frame.height, r.width, r.height);
    if (bytes > kShaderFramebufferBudget) {
      fprintf(stderr,
              "[video] shader preset '%s' needs %llu MiB of framebuffers at %dx%d, more than %llu MiB; drawing "
              "without it\n",
              s_gl.preset_path, (unsigned long long)(bytes >> 20), r.width, r.height,
              (unsigned long long)(kShaderFramebufferBudget >> 20));
      fflush(stderr);
      shader_preset_free(s_gl.preset);
      s_gl.preset = nullptr;
    }
  }
  if (s_gl.preset && s_gl.frame.width) {
    shader_preset_render(s_gl.preset, &s_gl.frame, r.x, r.y, r.width, r.height);
  } else if (s_gl.frame.width) {
    g_gl.glViewport(r.x, r.y, r.width, r.height);
    g_gl.glUseProgram(s_gl.plain);
    g_gl.glActiveTexture(GL_TEXTURE0);
    g_gl.glBindTexture(GL_TEXTURE_2D, s_gl.frame.texture);
    if (s_gl.plain_sampler >= 0) g_gl.glUniform1i(s_gl.plain_sampler, 0);
    // Set at each draw because a preset changes the texture's sampling. GL's default minifying
    // filter needs mipmaps, which this texture lacks, so it would sample as incomplete.
    GLint filter = g_host_settings.LinearFiltering ? GL_LINEAR : GL_NEAREST;
    g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    draw_quad();
    g_gl.glUseProgram(0);
  }
  g_gl.glBindTexture(GL_TEXTURE_2D, 0);
  if (s_gl.dim_pending) {
    // Black at alpha 0x9F over the whole drawable, as the SDL renderer's pause.
    s_gl.dim_pending = false;
    // The picture was drawn in its own rectangle; the veil needs the full viewport back.
    g_gl.glViewport(0, 0, e, d);
    draw_veil(0, 0, 0, (GLfloat)(0x9F / 255.0));
  }
  if (s_gl.screenshot_pending) {
    s_gl.screenshot_pending = false;
    save_screenshot_bmp(e, d);
  }
  // The white veil fades from alpha 0.5 to nothing over 0.15 seconds; at 0.075 seconds it is 0.25.
  // A screenshot saved just above starts its flash in this same present.
  if (s_gl.flash_started >= 0) {
    double t = host_seconds() - s_gl.flash_started;
    g_gl.glViewport(0, 0, e, d);
    if (t >= 0.15) {
      s_gl.flash_started = -1;
    } else {
      draw_veil(1, 1, 1, (GLfloat)((1.0 - t / 0.15) * 0.5));
    }
  }
  SDL_GL_SwapWindow(s_gl.window);
}

void gl_output_settings_changed(void) {
  if (!s_gl.context) return;
  if (s_gl.window) SDL_GL_MakeCurrent(s_gl.window, s_gl.context);
  apply_swap_interval();
  gl_output_reload_shader();
}

// The path is recorded before the load is tried, so a preset that fails is reported once and not
// retried at each settings change. An empty path just drops the current preset.
void gl_output_reload_shader(void) {
  const char *want = g_host_settings.Shader ? g_host_settings.Shader : "";
  if (s_gl.preset_path_loaded && !strcmp(s_gl.preset_path, want)) return;
  shader_preset_free(s_gl.preset);
  s_gl.preset = nullptr;
  snprintf(s_gl.preset_path, sizeof s_gl.preset_path, "%s", want);
  s_gl.preset_path_loaded = true;
  if (!want[0] || !s_gl.context) return;
  s_gl.preset = shader_preset_load(want);
  if (!s_gl.preset) {
    fprintf(stderr, "[video] shader preset '%s' not loaded; drawing without it\n", want);
    fflush(stderr);
  }
}

// Least significant byte first, as BMP requires, whatever the host's byte order; put32 turns
// 0x12345678 into 78 56 34 12.
static void put16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static void put32(uint8_t *p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

// Fills just the 54 header bytes (14 for the file, 40 for the picture); the pixels are written
// separately. A positive height means bottom row first, the order glReadPixels delivers, so no
// flip is needed. A 2x2 picture has 16 pixel bytes and a file size of 70.
void gl_output_bmp_header(uint8_t *h, int w, int ht) {
  uint32_t bytes = (uint32_t)w * (uint32_t)ht * 4;
  memset(h, 0, 54);
  h[0] = 'B';
  h[1] = 'M';
  put32(h + 2, bytes + 54);
  put32(h + 10, 54);
  put32(h + 14, 40);
  put32(h + 18, (uint32_t)w);
  put32(h + 22, (uint32_t)ht);
  put16(h + 26, 1);
  put16(h + 28, 32);
  put32(h + 34, bytes);
}

// The returned path is a static buffer that the next call overwrites. The context must be current,
// with the finished picture still in the back buffer.
const char *save_screenshot_bmp(int w, int h) {
  static char path[128];
  if (w <= 0 || h <= 0) return nullptr;
  size_t bytes = (size_t)w * h * 4;
  uint8_t *pixels = static_cast<uint8_t *>(malloc(bytes));
  if (!pixels) return nullptr;
  g_gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
  g_gl.glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  host_mkdir("screenshots");
  time_t now = time(nullptr);
  struct tm tm_now;
  localtime_r(&now, &tm_now);
  char stem[96];
  snprintf(stem, sizeof stem, "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d", tm_now.tm_year + 1900,
           tm_now.tm_mon + 1, tm_now.tm_mday, tm_now.tm_hour, tm_now.tm_min, tm_now.tm_sec);
  FILE *f = nullptr;
  // "x": never replace an earlier screenshot of the same second.
  for (int n = 1; !f && n <= 100; n++) {
    if (n == 1) snprintf(path, sizeof path, "%s.bmp", stem);
    else snprintf(path, sizeof path, "%s_%d.bmp", stem, n);
    f = fopen(path, "wbx");
    if (!f && errno != EEXIST) break;
  }
  if (!f) {
    char detail[192];
    const char *why = strerror(errno);
    snprintf(detail, sizeof detail, "Screenshot: couldn't open '%s' for writing: %s", path, why);
    char toast[64];
    snprintf(toast, sizeof toast, "No screenshot: %s", why);
    overlay_host_notice(toast, detail, 3000);
    free(pixels);
    return nullptr;
  }
  uint8_t header[54];
  gl_output_bmp_header(header, w, h);
  bool ok = fwrite(header, 1, sizeof header, f) == sizeof header && fwrite(pixels, 1, bytes, f) == bytes;
  // Buffered data may fail to reach the disk only at close, so its result counts too; fclose
  // stands first so the file is closed even after a failed write.
  ok = fclose(f) == 0 && ok;
  free(pixels);
  if (!ok) {
    char detail[192];
    snprintf(detail, sizeof detail, "Screenshot: couldn't write '%s'", path);
    overlay_host_notice("No screenshot: disk full?", detail, 3000);
    return nullptr;
  }
  printf("Screenshot saved: %s\n", path);
  fflush(stdout);
  // The file's name is too long for one toast line; the folder says where.
  overlay_host_notice("Screenshot saved in screenshots", nullptr, 2000);
  s_gl.flash_started = host_seconds();
  return path;
}

// The session's vsync hotkey and screenshot command reach this backend
// through its hook record, filled as soon as this file is part of the program.
static const bool s_session_hooks_filled = [] {
  // This runs during static initialisation, so the hooks can be called before gl_output_init: two
  // only store a request, and the redraw returns false without a context.
  g_session_hooks.gl_set_vsync = gl_output_set_vsync;
  g_session_hooks.gl_request_screenshot = gl_output_request_screenshot;
  g_session_hooks.gl_redraw_dimmed = gl_output_redraw_dimmed;
  return true;
}();
