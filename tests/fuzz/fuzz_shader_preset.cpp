// The shader preset parser over arbitrary text. The first byte chooses the
// reader: even, a ".glslp" preset (then every pass's size is worked out);
// odd, a pass source with its includes and parameter pragmas. Parsing needs
// no GL context.
#include <cstdint>
#include <cstdlib>

#include "host/gl/shader_preset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  ShaderPreset *p = shader_preset_alloc();
  if (!p) return 0;
  const char *text = reinterpret_cast<const char *>(data + 1);
  if (data[0] & 1) {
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
