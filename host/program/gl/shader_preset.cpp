// Shader presets in the current GL context: building the passes, look-up
// textures and history ring of a parsed preset, and drawing a frame through
// them.
//
// Deliberate divergences from the preset format as other runtimes read it:
// - the legacy "clamp" wrap is applied as clamp-to-edge: a core profile has no
//   GL_CLAMP;
// - look-up images are always decoded to four channels and uploaded with a
//   row alignment of 1 (a core profile has no luminance format, and RGB rows
//   are not 4-byte aligned); images larger than the context's texture limit
//   or over 16 M pixels are refused;
// - pass sizes stay within 1 and the context's largest texture side;
// - includes are nested at most 16 deep and may not include themselves.
#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/program/gl/gl_shader_api.h"
#include "host/program/gl/shader_lut.h"
#include "host/program/gl/shader_preset.h"
#include "host/settings/config.h"

// Any mode but kShaderWrapClamp goes to GL unchanged, so it has to be a GL wrap value already.
static GLint gl_wrap(uint32_t mode) { return mode == kShaderWrapClamp ? GL_CLAMP_TO_EDGE : (GLint)mode; }

static GLint mipmapped(uint32_t filter) {
  return filter == kShaderLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
}

static bool file_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

static bool ends_with(const char *s, const char *suffix) {
  size_t n = strlen(s), k = strlen(suffix);
  return n >= k && !strcmp(s + n - k, suffix);
}

// Compiles one stage of a source that holds both; the VERTEX or FRAGMENT define selects the half.
// GLSL wants #version ahead of other code, so a version line at the very start is split off and
// the defines go in after it: "#version 130" with its newline gives 13 bytes of version, and the
// rest is body. A source without one gets version 330.
static bool shader_compile_pass(ShaderPass *pass, GLenum stage, const char *source, size_t length) {
  const char *version = "#version 330\n";
  size_t version_len = strlen(version);
  const char *body = source;
  size_t body_len = length;
  if (length >= 8 && !strncmp(source, "#version", 8)) {
    const char *nl = static_cast<const char *>(memchr(source, '\n', length));
    version = source;
    version_len = nl ? (size_t)(nl - source) + 1 : length;
    body = source + version_len;
    body_len = length - version_len;
  }
  const char *defines = stage == GL_VERTEX_SHADER ? "#define VERTEX\n#define PARAMETER_UNIFORM\n"
                                                  : "#define FRAGMENT\n#define PARAMETER_UNIFORM\n";
  const GLchar *parts[3] = {version, defines, body};
  GLint lengths[3] = {(GLint)version_len, (GLint)strlen(defines), (GLint)body_len};
  GLuint shader = g_gl.glCreateShader(stage);
  g_gl.glShaderSource(shader, 3, parts, lengths);
  g_gl.glCompileShader(shader);
  GLint ok = 0;
  g_gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  // The log is cut at 255 characters.
  char log[256] = "";
  GLsizei log_len = 0;
  g_gl.glGetShaderInfoLog(shader, sizeof log, &log_len, log);
  // Drivers may also log warnings for a shader that compiled, so those are printed as "While" and
  // do not fail the pass.
  if (log_len > 0 || !ok) {
    fprintf(stderr, "%s compiling %s shader in file '%s':\n%s\n", ok ? "While" : "Error",
            stage == GL_VERTEX_SHADER ? "vertex" : "fragment", pass->path, log);
  }
  if (!ok) {
    g_gl.glDeleteShader(shader);
    return false;
  }
  g_gl.glAttachShader(pass->program, shader);
  // Once attached, the shader lives as long as the program holds it.
  g_gl.glDeleteShader(shader);
  return true;
}

// Finds the four inputs of one source image: the prefix "Pass2" looks for Pass2Texture,
// Pass2InputSize, Pass2TextureSize and the attribute Pass2TexCoord. A name the shader does not use
// gives -1, which the drawing code skips.
static void lookup_set(GLuint program, const char *prefix, ShaderTextureSet *set) {
  char name[96];
  snprintf(name, sizeof name, "%sTexture", prefix);
  set->texture = g_gl.glGetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sInputSize", prefix);
  set->input_size = g_gl.glGetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sTextureSize", prefix);
  set->texture_size = g_gl.glGetUniformLocation(program, name);
  snprintf(name, sizeof name, "%sTexCoord", prefix);
  set->tex_coord = g_gl.glGetAttribLocation(program, name);
}

static bool set_used(const ShaderTextureSet &s) {
  return s.texture >= 0 || s.input_size >= 0 || s.texture_size >= 0 || s.tex_coord >= 0;
}

// Looks up each pass's inputs once, after linking, and derives the history depth from the Prev
// names in use. Passes count from 1 because entry 0 stands for the incoming frame. The matrix maps
// 0..1 to -1..1: (0, 0) goes to (-1, -1) and (1, 1) to (1, 1).
static void shader_bind_uniforms(ShaderPreset *p) {
  static const GLfloat kMvp[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
  for (int i = 1; i <= p->pass_count; i++) {
    ShaderPass &s = p->pass[i];
    GLuint prog = s.program;
    g_gl.glUseProgram(prog);
    s.mvp = g_gl.glGetUniformLocation(prog, "MVPMatrix");
    if (s.mvp >= 0) g_gl.glUniformMatrix4fv(s.mvp, 1, GL_FALSE, kMvp);
    lookup_set(prog, "", &s.own);
    s.output_size = g_gl.glGetUniformLocation(prog, "OutputSize");
    s.frame_count = g_gl.glGetUniformLocation(prog, "FrameCount");
    s.frame_direction = g_gl.glGetUniformLocation(prog, "FrameDirection");
    s.lut_tex_coord = g_gl.glGetAttribLocation(prog, "LUTTexCoord");
    s.vertex_coord = g_gl.glGetAttribLocation(prog, "VertexCoord");
    lookup_set(prog, "Orig", &s.orig);
    lookup_set(prog, "Prev", &s.prev[0]);
    char prefix[32];
    for (int k = 1; k < 7; k++) {
      snprintf(prefix, sizeof prefix, "Prev%d", k);
      lookup_set(prog, prefix, &s.prev[k]);
    }
    for (int j = 0; j <= kShaderMaxPasses; j++) {
      if (j < p->pass_count) {
        snprintf(prefix, sizeof prefix, "Pass%d", j);
        lookup_set(prog, prefix, &s.pass[j]);
        snprintf(prefix, sizeof prefix, "PassPrev%d", j);
        lookup_set(prog, prefix, &s.pass_prev[j]);
      } else {
        // 0 is a valid location, so slots without a pass need -1 to count as absent.
        s.pass[j] = s.pass_prev[j] = {-1, -1, -1, -1};
      }
    }
    for (int t = 0; t < kShaderMaxLuts; t++)
      s.lut_sampler[t] = t < p->lut_count ? g_gl.glGetUniformLocation(prog, p->lut[t].name) : -1;
    // A parameter has one location per pass, as each pass is a separate program.
    for (int q = 0; q < p->param_count; q++) p->param[q].location[i] = g_gl.glGetUniformLocation(prog, p->param[q].name);
    // The deepest history any pass reads is kept; a shallower pass after a
    // deeper one would otherwise starve it.
    for (int k = 0; k < 7; k++)
      if (set_used(s.prev[k]) && k + 1 > p->history_depth) p->history_depth = k + 1;
  }
  g_gl.glUseProgram(0);
}

static GLuint new_texture() {
  GLuint t = 0;
  g_gl.glGenTextures(1, &t);
  return t;
}

// Sets up one look-up texture. An image that cannot be decoded leaves the texture without storage
// and the preset still loads; the decoder has already printed the reason. The result is always
// true.
static bool load_lut(ShaderPreset *p, ShaderLut &t) {
  t.texture = new_texture();
  g_gl.glBindTexture(GL_TEXTURE_2D, t.texture);
  g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, gl_wrap(t.wrap_mode));
  g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, gl_wrap(t.wrap_mode));
  g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLint)t.filter);
  g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, t.mipmap ? mipmapped(t.filter) : (GLint)t.filter);
  if (t.path[0]) {
    char full[kShaderPathMax];
    shader_resolve_path(p->folder, t.path, full, sizeof full);
    ShaderLutImage image;
    if (shader_lut_decode_file(full, p->max_size, &image)) {
      g_gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      g_gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        image.rgba);
      // The alignment is context-wide state, so GL's default of 4 is put back for later uploads.
      g_gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      shader_lut_free(&image);
      // Mipmaps are derived from the base level, so this has to follow the upload.
      if (t.mipmap) g_gl.glGenerateMipmap(GL_TEXTURE_2D);
    }
  }
  g_gl.glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

// Builds a preset ready to render, or returns null after releasing what was made. A path under
// assets/shaders/ is looked for beside the program first and otherwise used as given. The context
// must be current, and the caller releases the result with shader_preset_free.
ShaderPreset *shader_preset_load(const char *path_in) {
  char path[kShaderPathMax];
  snprintf(path, sizeof path, "%s", path_in);
  if (!strncmp(path_in, "assets/shaders/", 15)) {
    const char *base = SDL_GetBasePath();
    char full[kShaderPathMax];
    if (base && snprintf(full, sizeof full, "%s%s", base, path_in) < (int)sizeof full && file_exists(full))
      snprintf(path, sizeof path, "%s", full);
  }
  ShaderPreset *p = shader_preset_alloc();
  if (!p) return nullptr;
  GLint max_size = 0;
  g_gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // Held to 65535 because pass sizes are stored in 16 bits; 4096 stands in when GL reports no
  // limit.
  p->max_size = max_size > 0 ? (max_size < 65535 ? max_size : 65535) : 4096;
  // A bare .glsl file becomes a preset of one pass.
  if (ends_with(path, ".glsl")) {
    shader_preset_init_passes(p, 1);
    snprintf(p->pass[1].path, sizeof p->pass[1].path, "%s", path);
  } else if (!shader_preset_parse(p, path)) {
    fprintf(stderr, "Unable to read file '%s'\n", path);
    // No GL object exists yet, so freeing the memory is enough here.
    free(p);
    return nullptr;
  }
  bool ok = true;
  for (int i = 1; ok && i <= p->pass_count; i++) {
    ShaderPass &s = p->pass[i];
    if (!s.path[0]) {
      fprintf(stderr, "shader%d attribute missing\n", i - 1);
      ok = false;
      break;
    }
    char full[kShaderPathMax];
    shader_resolve_path(p->folder, s.path, full, sizeof full);
    ShaderText src = {};
    if (!shader_read_source(p, full, &src) || !src.length) {
      fprintf(stderr, "Couldn't read shader in file '%s'\n", s.path);
      shader_text_free(&src);
      ok = false;
      break;
    }
    // Stored in the pass before compiling, so that a failure below lets shader_preset_free find
    // and delete it.
    s.program = g_gl.glCreateProgram();
    ok = shader_compile_pass(&s, GL_VERTEX_SHADER, src.data, src.length) &&
         shader_compile_pass(&s, GL_FRAGMENT_SHADER, src.data, src.length);
    shader_text_free(&src);
    if (!ok) break;
    g_gl.glLinkProgram(s.program);
    GLint linked = 0;
    g_gl.glGetProgramiv(s.program, GL_LINK_STATUS, &linked);
    char log[256] = "";
    GLsizei log_len = 0;
    g_gl.glGetProgramInfoLog(s.program, sizeof log, &log_len, log);
    if (log_len > 0 || !linked) {
      fprintf(stderr, "%s linking shader in file '%s':\n%s\n", linked ? "While" : "Error", s.path, log);
    }
    if (!linked) {
      ok = false;
      break;
    }
    g_gl.glGenFramebuffers(1, &s.framebuffer);
    s.texture = new_texture();
  }
  for (int t = 0; ok && t < p->lut_count; t++) ok = load_lut(p, p->lut[t]);
  if (!ok) {
    fflush(stderr);
    shader_preset_free(p);
    return nullptr;
  }
  shader_clamp_parameters(p);
  shader_bind_uniforms(p);
  // Spare textures go into the slots the first frames will take from the ring at the end of
  // shader_preset_render. With eight slots and depth 2, frame counts 0 and 1 take slots 6 and 7.
  for (int k = 0; k < p->history_depth; k++) p->history[7 - k] = {new_texture(), 0, 0};
  // Two sets of four strip corners. The first serves as positions and as the texture coordinates
  // of inner passes; the second, at byte 32, is flipped vertically for the last pass, because the
  // frame's top row sits at v = 0 and has to end up at the top of the screen.
  static const GLfloat kVerts[16] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0};
  g_gl.glGenVertexArrays(1, &p->vertex_array);
  g_gl.glGenBuffers(1, &p->vertex_buffer);
  g_gl.glBindBuffer(GL_ARRAY_BUFFER, p->vertex_buffer);
  g_gl.glBufferData(GL_ARRAY_BUFFER, sizeof kVerts, kVerts, GL_STATIC_DRAW);
  g_gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
  fflush(stderr);
  return p;
}

// Accepts null and a partly built preset, skipping names that are 0. The loop starts at pass 1
// because entry 0 borrows the caller's frame texture. The context that made the objects must be
// current.
void shader_preset_free(ShaderPreset *p) {
  if (!p) return;
  for (int i = 1; i <= p->pass_count; i++) {
    ShaderPass &s = p->pass[i];
    if (s.program) g_gl.glDeleteProgram(s.program);
    if (s.texture) g_gl.glDeleteTextures(1, &s.texture);
    if (s.framebuffer) g_gl.glDeleteFramebuffers(1, &s.framebuffer);
  }
  for (int t = 0; t < p->lut_count; t++)
    if (p->lut[t].texture) g_gl.glDeleteTextures(1, &p->lut[t].texture);
  for (ShaderTexture &h : p->history)
    if (h.texture) g_gl.glDeleteTextures(1, &h.texture);
  if (p->vertex_buffer) g_gl.glDeleteBuffers(1, &p->vertex_buffer);
  if (p->vertex_array) g_gl.glDeleteVertexArrays(1, &p->vertex_array);
  free(p);
}

namespace {
// Bookkeeping for one pass's draw: the next free texture unit, which half of the vertex buffer
// supplies texture coordinates, and the attributes to switch off afterwards.
struct RenderState {
  ShaderPreset *p;
  int unit;
  GLintptr tex_offset;
  GLint enabled[64];
  int enabled_count;
};
}  // namespace

// Points an attribute at tightly packed x, y pairs in the bound vertex buffer, so that buffer must
// be bound first. Absent attributes (-1) are skipped.
static void enable_attrib(RenderState &r, GLint loc, GLintptr offset) {
  if (loc < 0) return;
  g_gl.glEnableVertexAttribArray((GLuint)loc);
  g_gl.glVertexAttribPointer((GLuint)loc, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(GLfloat),
                             reinterpret_cast<const void *>(offset));
  if (r.enabled_count < 64) r.enabled[r.enabled_count++] = loc;
}

// A texture unit is used up only when the shader samples the image. Both size uniforms get the
// same numbers, as the picture fills its texture.
static void shader_bind_texture_set(RenderState &r, const ShaderTextureSet &set, int w, int h, GLuint texture) {
  if (set.texture >= 0) {
    g_gl.glActiveTexture(GL_TEXTURE0 + r.unit);
    g_gl.glBindTexture(GL_TEXTURE_2D, texture);
    g_gl.glUniform1i(set.texture, r.unit);
    r.unit++;
  }
  if (set.input_size >= 0) g_gl.glUniform2f(set.input_size, (GLfloat)w, (GLfloat)h);
  if (set.texture_size >= 0) g_gl.glUniform2f(set.texture_size, (GLfloat)w, (GLfloat)h);
  enable_attrib(r, set.tex_coord, r.tex_offset);
}

// Supplies everything pass i can read: its input, the original frame, the history, look-up images,
// earlier passes and parameters. Uniforms go to the program in use, so glUseProgram has to come
// first.
static void shader_set_pass_uniforms(RenderState &r, int i) {
  ShaderPreset *p = r.p;
  ShaderPass &s = p->pass[i];
  ShaderPass &in = p->pass[i - 1];
  shader_bind_texture_set(r, s.own, in.width, in.height, in.texture);
  if (s.output_size >= 0) g_gl.glUniform2f(s.output_size, (GLfloat)s.width, (GLfloat)s.height);
  uint32_t fc = p->frame_count;
  // With a modulus of 60, frame count 130 reaches the shader as 10.
  if (s.frame_count_mod > 0) fc %= (uint32_t)s.frame_count_mod;
  if (s.frame_count >= 0) g_gl.glUniform1f(s.frame_count, (GLfloat)fc);
  if (s.frame_direction >= 0) g_gl.glUniform1f(s.frame_direction, 1.0f);
  enable_attrib(r, s.lut_tex_coord, r.tex_offset);
  enable_attrib(r, s.vertex_coord, 0);
  shader_bind_texture_set(r, s.orig, p->pass[0].width, p->pass[0].height, p->pass[0].texture);
  for (int k = 0; k < p->history_depth && k < 7; k++) {
    // Prev is the last frame rendered and Prev1 the one before it; with eight slots, count 10
    // reads slots 1 and 0. Slots still at width 0 hold no picture yet and are skipped.
    const ShaderTexture &h = p->history[(p->frame_count - 1 - (uint32_t)k) % kShaderHistorySlots];
    if (h.width) shader_bind_texture_set(r, s.prev[k], h.width, h.height, h.texture);
  }
  for (int t = 0; t < p->lut_count; t++)
    if (s.lut_sampler[t] >= 0) {
      g_gl.glActiveTexture(GL_TEXTURE0 + r.unit);
      g_gl.glBindTexture(GL_TEXTURE_2D, p->lut[t].texture);
      g_gl.glUniform1i(s.lut_sampler[t], r.unit);
      r.unit++;
    }
  // Only passes already drawn this frame are offered, by number and by distance: for pass 3, the
  // output of pass 2 is both Pass2 and PassPrev1.
  for (int j = 1; j < i; j++) {
    const ShaderPass &o = p->pass[j];
    shader_bind_texture_set(r, s.pass[j], o.width, o.height, o.texture);
    shader_bind_texture_set(r, s.pass_prev[i - j], o.width, o.height, o.texture);
  }
  for (int q = 0; q < p->param_count; q++)
    if (p->param[q].location[i] >= 0) g_gl.glUniform1f(p->param[q].location[i], p->param[q].value);
  // The render loop binds the next pass's target texture before choosing a unit, so unit 0 must be
  // active again.
  g_gl.glActiveTexture(GL_TEXTURE0);
}

// Draws the frame through the passes, each reading the output of the one before. The last draws
// into the given rectangle of the framebuffer bound on entry, which is bound again at the end.
// With history in use, the caller's frame texture is exchanged for another one.
void shader_preset_render(ShaderPreset *p, ShaderTexture *frame, int x, int y, int vw, int vh) {
  p->pass[0].texture = frame->texture;
  p->pass[0].width = frame->width;
  p->pass[0].height = frame->height;
  GLint bound = 0;
  g_gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  g_gl.glBindVertexArray(p->vertex_array);
  g_gl.glBindBuffer(GL_ARRAY_BUFFER, p->vertex_buffer);
  for (int i = 1; i <= p->pass_count; i++) {
    ShaderPass &s = p->pass[i];
    ShaderPass &in = p->pass[i - 1];
    bool last = i == p->pass_count;
    int w = 0, h = 0;
    shader_pass_size(p, i, in.width, in.height, vw, vh, &w, &h);
    s.width = (uint16_t)w;
    s.height = (uint16_t)h;
    bool srgb = false;
    if (last) {
      g_gl.glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)bound);
      g_gl.glViewport(x, y, vw, vh);
    } else {
      // The sRGB flag is tested first, so a pass with both flags gets the 8-bit sRGB format.
      GLenum format = s.srgb_framebuffer ? GL_SRGB8_ALPHA8 : s.float_framebuffer ? GL_RGBA32F : GL_RGBA8;
      g_gl.glBindTexture(GL_TEXTURE_2D, s.texture);
      // The texture keeps its storage while its size and format stay.
      if (s.texture_format != format || s.width != w || s.height != h || !s.texture_format) {
        g_gl.glTexImage2D(GL_TEXTURE_2D, 0, (GLint)format, w, h, 0, GL_RGBA,
                          s.float_framebuffer && !s.srgb_framebuffer ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
        s.texture_format = format;
      }
      g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      srgb = s.srgb_framebuffer != 0;
      if (srgb) g_gl.glEnable(GL_FRAMEBUFFER_SRGB);
      g_gl.glViewport(0, 0, w, h);
      g_gl.glBindFramebuffer(GL_FRAMEBUFFER, s.framebuffer);
      g_gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.texture, 0);
    }
    // The input's sampling for this pass.
    uint32_t filter = s.filter;
    // An unset filter means nearest, except in the last pass, which follows the LinearFiltering
    // setting.
    if (!filter) filter = last && g_host_settings.LinearFiltering ? kShaderLinear : kShaderNearest;
    g_gl.glActiveTexture(GL_TEXTURE0);
    g_gl.glBindTexture(GL_TEXTURE_2D, in.texture);
    g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLint)filter);
    if (s.mipmap_input) {
      // The input is redrawn for each frame, so its mipmaps are rebuilt each time.
      g_gl.glGenerateMipmap(GL_TEXTURE_2D);
      g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmapped(filter));
    } else {
      g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLint)filter);
    }
    g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, gl_wrap(s.wrap_mode));
    g_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, gl_wrap(s.wrap_mode));

    g_gl.glUseProgram(s.program);
    // Fresh for each pass, so texture units start at 0 again.
    RenderState r = {};
    r.p = p;
    r.tex_offset = last ? 32 : 0;
    shader_set_pass_uniforms(r, i);
    g_gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The passes share one vertex array; an attribute left on would carry over into the next
    // program's draw.
    for (int k = 0; k < r.enabled_count; k++) g_gl.glDisableVertexAttribArray((GLuint)r.enabled[k]);
    if (srgb) g_gl.glDisable(GL_FRAMEBUFFER_SRGB);
  }
  g_gl.glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)bound);
  g_gl.glUseProgram(0);
  g_gl.glBindTexture(GL_TEXTURE_2D, 0);
  g_gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
  g_gl.glBindVertexArray(0);
  int depth = p->history_depth;
  // Keeps history by exchanging textures instead of copying: the frame just drawn goes into the
  // ring and the oldest texture comes out to be overwritten. With eight slots, depth 2 and count
  // 10, the frame enters slot 2 and slot 0 is handed back.
  if (depth > 0) {
    ShaderTexture &slot = p->history[p->frame_count % kShaderHistorySlots];
    slot = *frame;
    ShaderTexture &give = p->history[(p->frame_count - (uint32_t)depth) % kShaderHistorySlots];
    *frame = give;
    // Emptied so that the texture has a single owner and is not deleted twice.
    give = {0, 0, 0};
  }
  // Raised only after the exchange, which indexes by the old value. It counts renders, so
  // redrawing a paused picture advances it too.
  p->frame_count++;
}
