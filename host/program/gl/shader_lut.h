// Decoding of a shader preset's look-up images, with caps on the file and
// the picture, apart from the GL code that uploads them (so it can be tested
// and fuzzed without a context).
#pragma once
#include <cstddef>
#include <cstdint>

// Largest look-up image file read, and the largest picture decoded (each
// side is also held to the context's largest texture side).
constexpr uint64_t kShaderLutMaxFileBytes = 64ull << 20;
constexpr int64_t kShaderLutMaxPixels = 16777216;

// One decoded look-up image, 8-bit RGBA rows top first; free with
// shader_lut_free.
struct ShaderLutImage {
  uint8_t *rgba;
  int32_t width, height;
};

// Decodes the image file at path (PNG, or any format stb_image reads) into
// four channels. False, with the reason on standard error naming the file,
// for a file that cannot be read or is over the file cap, a damaged picture,
// or one over max_side a side or over the pixel cap.
bool shader_lut_decode_file(const char *path, int32_t max_side, ShaderLutImage *out);
// The same over bytes in memory; `name` is what the messages call them.
bool shader_lut_decode_memory(const char *name, const uint8_t *bytes, size_t size, int32_t max_side,
                              ShaderLutImage *out);
void shader_lut_free(ShaderLutImage *image);
