// Shader presets: a ".glslp" text naming 1 to 20 GLSL passes with their
// scaling, filtering, wrap and framebuffer formats, look-up textures and
// tunable parameters, or a single ".glsl" file used as a one-pass preset.
// Each pass source holds both stages, chosen by VERTEX or FRAGMENT defines.
//
// The parse half (shader_preset_parse.cpp) reads text only and needs no GL
// context; the load and render half (shader_preset.cpp) builds the programs,
// framebuffers and textures in the current context.
//
// Everything a preset file sets is bounded: 20 passes, 10 look-up textures,
// 1024 parameters, names of 63 bytes, paths of 1023, files of 1 MiB, scales
// above 0 and up to 16384, a pass source of 4 MiB with includes nested at most
// 16 deep, and at most 256 files and 16 MiB read for one pass source.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kShaderMaxPasses = 20;
constexpr int kShaderMaxLuts = 10;
// Public presets declare a hundred parameters and more (a CRT preset 123,
// the bezel packs several hundred).
constexpr int kShaderMaxParams = 1024;
constexpr int kShaderNameMax = 64;      // with the terminating NUL
constexpr int kShaderPathMax = 1024;    // with the terminating NUL
constexpr int kShaderHistorySlots = 8;
constexpr int kShaderIncludeDepth = 16;
constexpr int kShaderIncludeFiles = 256;              // files read for one pass source
constexpr uint64_t kShaderIncludeBytes = 16u << 20;  // bytes read for one pass source
constexpr uint64_t kShaderFileLimit = 1u << 20;
constexpr size_t kShaderSourceLimit = 4u << 20;
// Largest scale factor or absolute size a preset may give.
constexpr float kShaderMaxScale = 16384.0f;

// Scale types.
enum : uint8_t { SHADER_SCALE_UNSET = 0, SHADER_SCALE_SOURCE, SHADER_SCALE_VIEWPORT, SHADER_SCALE_ABSOLUTE };
// GL values the preset file names (kept as numbers so parsing needs no GL).
constexpr uint32_t kShaderNearest = 0x2600, kShaderLinear = 0x2601;
constexpr uint32_t kShaderWrapRepeat = 0x2901, kShaderWrapClamp = 0x2900, kShaderWrapEdge = 0x812F,
                   kShaderWrapBorder = 0x812D;

// Uniform and attribute locations of one texture set: prefix + "Texture",
// "InputSize", "TextureSize" (uniforms) and "TexCoord" (attribute).
struct ShaderTextureSet {
  int32_t texture, input_size, texture_size, tex_coord;
};

struct ShaderPass {
  char path[kShaderPathMax];  // source path as written in the preset
  uint8_t scale_type_x, scale_type_y;
  uint8_t float_framebuffer, srgb_framebuffer, mipmap_input;
  float scale_x, scale_y;
  uint32_t wrap_mode;
  int32_t frame_count_mod;  // 0 none
  uint32_t program, framebuffer;
  uint32_t filter;  // 0 unset, else nearest or linear
  uint32_t texture;
  uint16_t width, height;
  uint32_t texture_format;  // internal format the texture was last specified with
  ShaderTextureSet own, orig, prev[7], pass[kShaderMaxPasses + 1], pass_prev[kShaderMaxPasses + 1];
  int32_t mvp, output_size, frame_count, frame_direction, lut_tex_coord, vertex_coord;
  int32_t lut_sampler[kShaderMaxLuts];
};

struct ShaderLut {
  char name[kShaderNameMax];
  char path[kShaderPathMax];  // empty: no image
  uint32_t filter;            // default nearest
  uint32_t texture;
  uint32_t wrap_mode;  // default clamp-to-border
  uint8_t mipmap;
};

struct ShaderParam {
  char name[kShaderNameMax];
  uint8_t given;  // the preset file set the value
  float value, minimum, maximum;
  int32_t location[kShaderMaxPasses + 1];
};

// A texture with its size: the frame texture the backend uploads into, and
// the history ring's slots.
struct ShaderTexture {
  uint32_t texture;
  uint16_t width, height;
};

struct ShaderPreset {
  int32_t pass_count;                      // 1..20 once parsed
  ShaderPass pass[kShaderMaxPasses + 1];   // 0 is the input frame
  ShaderParam param[kShaderMaxParams];
  int32_t param_count;
  ShaderLut lut[kShaderMaxLuts];
  int32_t lut_count;
  uint8_t textures_seen;
  char folder[kShaderPathMax];  // preset's folder, through its last separator
  uint32_t vertex_buffer, vertex_array;
  uint32_t frame_count;
  int32_t history_depth;  // 0..7
  ShaderTexture history[kShaderHistorySlots];
  int32_t max_size;  // largest texture side of the context
};

// A growable text (the pass source being assembled).
struct ShaderText {
  char *data;
  size_t length, capacity;
};
void shader_text_free(ShaderText *text);

// ---- parsing (no GL)

// A zeroed preset (calloc); null when out of memory.
ShaderPreset *shader_preset_alloc(void);
// Sets n passes to their defaults.
void shader_preset_init_passes(ShaderPreset *preset, int n);
// Parses a preset file; false when it yields no passes. Messages name the file
// and line on stderr.
bool shader_preset_parse(ShaderPreset *preset, const char *path);
bool shader_preset_parse_text(ShaderPreset *preset, const char *path, const char *text, size_t length);
// Reads a pass source with its includes and "#pragma parameter" lines into
// out; false (with a message naming the file and line) when the file, an
// include, the nesting, a loop, the size or the files and bytes read for the
// source fail.
bool shader_read_source(ShaderPreset *preset, const char *path, ShaderText *out);
bool shader_read_source_text(ShaderPreset *preset, const char *path, const char *text, size_t length,
                             ShaderText *out);
// Index of the named parameter, appended when new; -1 when the list is full
// or the name does not fit.
int shader_add_parameter(ShaderPreset *preset, const char *name);
// Wrap word to its GL value (letters in any case).
uint32_t shader_wrap_mode(const char *word);
// Each value within its minimum and maximum.
void shader_clamp_parameters(ShaderPreset *preset);
// folder + relative into out (relative as given when absolute or no folder).
void shader_resolve_path(const char *folder, const char *relative, char *out, size_t size);
// The folder part of path (through its last "/" or "\") into out; empty when none.
void shader_folder_of(const char *path, char *out, size_t size);

// ---- GL (current context)

// Loads a preset (".glsl": one pass) and builds it; null on any failure, with
// everything created released.
ShaderPreset *shader_preset_load(const char *path);
void shader_preset_free(ShaderPreset *preset);
// Draws the frame through all passes into the current framebuffer's
// rectangle (x, y, width, height). With a history, *frame is exchanged for a
// recycled texture that the next frame is uploaded into.
void shader_preset_render(ShaderPreset *preset, ShaderTexture *frame, int x, int y, int width, int height);
// Size of pass index (1..N) for an input of in_w x in_h in a vw x vh viewport,
// each side within 1..max_size.
void shader_pass_size(const ShaderPreset *preset, int index, int in_w, int in_h, int vw, int vh, int *w, int *h);
// Most bytes the framebuffers of all passes together may hold (1 GiB): the
// per-pass limits alone allow some 20 GiB, which no machine has to give.
constexpr uint64_t kShaderFramebufferBudget = 1ull << 30;
// Bytes of the passes' framebuffers (4 a texel, 16 for a float framebuffer)
// for an input of in_w x in_h in a vw x vh viewport.
uint64_t shader_preset_framebuffer_bytes(const ShaderPreset *preset, int in_w, int in_h, int vw, int vh);
