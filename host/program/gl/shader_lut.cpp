/*
 * Turns a look-up image into 8-bit RGBA pixels. The file route opens and measures the file, reads
 * it whole and passes the bytes to the memory route, which checks the limits before stb_image
 * decodes the picture. The result is emptied first, so a false return leaves no pixels to free;
 * after true the caller owns them.
 */
#include "host/program/gl/shader_lut.h"

#include <stb_image.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/file/file_io.h"

bool shader_lut_decode_memory(const char *name, const uint8_t *bytes, size_t size, int32_t max_side,
                              ShaderLutImage *out) {
  *out = {};
  int w = 0, h = 0, channels = 0;
  // The header alone gives the size: refuse before anything is decoded.
  if (!bytes || !size || size > kShaderLutMaxFileBytes ||
      !stbi_info_from_memory(bytes, (int)size, &w, &h, &channels) || w <= 0 || h <= 0) {
    fprintf(stderr, "Unable to read PNG '%s'\n", name);
    return false;
  }
  if (w > max_side || h > max_side) {
    fprintf(stderr, "Image '%s' is %dx%d, larger than %d pixels a side\n", name, w, h, max_side);
    return false;
  }
  // Multiplied in 64 bits so the product cannot overflow; 4096x4096 is exactly the cap and passes.
  if ((int64_t)w * h > kShaderLutMaxPixels) {
    fprintf(stderr, "Image '%s' is %dx%d, more than %lld pixels\n", name, w, h, (long long)kShaderLutMaxPixels);
    return false;
  }
  // The final 4 forces RGBA output; channels still reports the file's own count.
  unsigned char *pixels = stbi_load_from_memory(bytes, (int)size, &w, &h, &channels, 4);
  if (!pixels) {
    fprintf(stderr, "Unable to read PNG '%s'\n", name);
    return false;
  }
  out->rgba = pixels;
  out->width = w;
  out->height = h;
  return true;
}

bool shader_lut_decode_file(const char *path, int32_t max_side, ShaderLutImage *out) {
  *out = {};
  // A FIFO or a device standing at the name is not waited on.
  FILE *f = file_fopen_regular(path, nullptr);
  struct stat st;
  if (!f || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    if (f) fclose(f);
    fprintf(stderr, "Unable to read PNG '%s'\n", path);
    return false;
  }
  if ((uint64_t)st.st_size > kShaderLutMaxFileBytes) {
    fclose(f);
    fprintf(stderr, "Image '%s' is larger than %u MiB; it is not read\n", path, (unsigned)(kShaderLutMaxFileBytes >> 20));
    return false;
  }
  size_t size = (size_t)st.st_size;
  uint8_t *bytes = static_cast<uint8_t *>(malloc(size));
  size_t got = bytes ? fread(bytes, 1, size, f) : 0;
  fclose(f);
  bool ok = false;
  // A failed allocation leaves got at 0 while size is at least 1, so it ends in the same error as
  // a short read.
  if (got == size) {
    ok = shader_lut_decode_memory(path, bytes, size, max_side, out);
  } else {
    fprintf(stderr, "Unable to read PNG '%s'\n", path);
  }
  free(bytes);
  return ok;
}

void shader_lut_free(ShaderLutImage *image) {
  if (image->rgba) stbi_image_free(image->rgba);
  *image = {};
}
