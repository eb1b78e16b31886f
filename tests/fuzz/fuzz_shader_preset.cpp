// The shader preset parser over arbitrary text. The first byte chooses the
// reader: even, a ".glslp" preset (then every pass's size is worked out);
// 1 (modulo 4), a pass source with its includes and parameter pragmas; 3, a
// pass source and the files it may include, written into a scratch folder
// and separated by NUL bytes in the input: "pass.glsl", "a.inc",
// "lib/b.inc", "lib/c.inc" (which "#include" each other by those names and
// by others, "../pass.glsl" and "./a.inc" among them). Parsing needs no GL
// context.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/program/gl/shader_preset.h"
#include "tests/fuzz/fuzz_scratch.h"

static FuzzScratch g_scratch("shader_preset");

// Writes the NUL-separated parts as the pass source and its include files,
// and reads the pass source through them.
static void read_with_includes(ShaderPreset *p, const uint8_t *data, size_t size) {
  static const char *const kNames[] = {"pass.glsl", "a.inc", "lib/b.inc", "lib/c.inc"};
  std::error_code ec;
  std::filesystem::create_directories(g_scratch.path / "lib", ec);
  size_t at = 0;
  for (const char *name : kNames) {
    const uint8_t *end = at < size ? static_cast<const uint8_t *>(memchr(data + at, 0, size - at)) : nullptr;
    size_t n = end ? (size_t)(end - (data + at)) : (at < size ? size - at : 0);
    if (FILE *f = std::fopen((g_scratch.path / name).c_str(), "wb")) {
      std::fwrite(data + at, 1, n, f);
      std::fclose(f);
    }
    at += n + 1;
  }
  ShaderText out = {};
  shader_read_source(p, (g_scratch.path / "pass.glsl").c_str(), &out);
  shader_text_free(&out);
  shader_clamp_parameters(p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  ShaderPreset *p = shader_preset_alloc();
  if (!p) return 0;
  const char *text = reinterpret_cast<const char *>(data + 1);
  if ((data[0] & 3) == 3) {
    read_with_includes(p, data + 1, size - 1);
  } else if (data[0] & 1) {
    ShaderText out = {};
    shader_read_source_text(p, "/nonexistent/fuzz/pass.glsl", text, size - 1, &out);
    shader_text_free(&out);
    shader_clamp_parameters(p);
  } else if (shader_preset_parse_text(p, "/nonexistent/fuzz/test.glslp", text, size - 1)) {
    p->max_size = 16384;
    int w = 256, h = 224;
    for (int i = 1; i <= p->pass_count; i++) shader_pass_size(p, i, w, h, 1920, 1080, &w, &h);
    shader_clamp_parameters(p);
  }
  free(p);
  return 0;
}
