#include "host/program/launcher/launcher_art.h"

#include <GL/gl.h>
#include <stb_image.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

void launcher_art_colour_key(uint8_t *rgba, int width, int height, int tolerance) {
  if (!rgba || width <= 0 || height <= 0 || tolerance < 0) return;
  const int kr = rgba[0], kg = rgba[1], kb = rgba[2];
  size_t count = (size_t)width * (size_t)height;
  for (size_t i = 0; i < count; i++) {
    uint8_t *p = rgba + i * 4;
    if (abs(p[0] - kr) <= tolerance && abs(p[1] - kg) <= tolerance && abs(p[2] - kb) <= tolerance) p[3] = 0;
  }
}

bool launcher_art_bmp_size(const char *path, int *width, int *height) {
  *width = *height = 0;
  FILE *f = path ? fopen(path, "rb") : nullptr;
  if (!f) return false;
  uint8_t h[26];
  size_t n = fread(h, 1, sizeof h, f);
  fclose(f);
  if (n < 18 || h[0] != 'B' || h[1] != 'M') return false;
  auto u16 = [&](int at) { return (uint32_t)h[at] | (uint32_t)h[at + 1] << 8; };
  auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
  uint32_t info_size = u32(14);
  int64_t w, ht;
  if (info_size == 12 && n >= 22) {  // the old OS/2 header: 16-bit sizes
    w = u16(18);
    ht = u16(20);
  } else if (info_size >= 40 && n >= 26) {
    w = (int32_t)u32(18);
    ht = (int32_t)u32(22);
    if (ht < 0) ht = -ht;  // rows stored top-down
  } else {
    return false;
  }
  if (w <= 0 || ht <= 0 || w > INT32_MAX || ht > INT32_MAX) return false;
  *width = (int)w;
  *height = (int)ht;
  return true;
}

ArtTexture launcher_art_texture_load_keyed(const char *path, int tolerance) {
  ArtTexture result = {0, 0, 0};
  if (!path || !path[0]) return result;
  FILE *f = fopen(path, "rb");
  if (!f) return result;  // no such art: the caller tries its next candidate
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size > kArtMaxFileBytes) {
    fprintf(stderr, "[launcher_art] %s: not a regular file of at most %u MiB; no art\n", path,
            (unsigned)(kArtMaxFileBytes >> 20));
    fclose(f);
    return result;
  }
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_file(f, &w, &h, &channels) || w <= 0 || h <= 0 || (int64_t)w * h > kArtMaxPixels) {
    fprintf(stderr, "[launcher_art] %s: %s; no art\n", path,
            w > 0 && h > 0 ? "more than 16777216 pixels" : "not an image it can read");
    fclose(f);
    return result;
  }
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (w > max_size || h > max_size) {
    fprintf(stderr, "[launcher_art] %s: %dx%d is larger than the %d-pixel textures of this display; no art\n", path, w,
            h, (int)max_size);
    fclose(f);
    return result;
  }
  fseek(f, 0, SEEK_SET);
  int dw = 0, dh = 0;
  stbi_uc *pixels = stbi_load_from_file(f, &dw, &dh, &channels, 4);
  fclose(f);
  // The decode must give the size the header promised; a damaged file may not.
  if (!pixels || dw != w || dh != h) {
    fprintf(stderr, "[launcher_art] %s: damaged image (%s); no art\n", path,
            pixels ? "size changed while decoding" : stbi_failure_reason());
    stbi_image_free(pixels);
    return result;
  }
  launcher_art_colour_key(pixels, w, h, tolerance);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
  stbi_image_free(pixels);
  result = {texture, w, h};
  return result;
}

ArtTexture launcher_art_texture_load(const char *path) { return launcher_art_texture_load_keyed(path, -1); }

void launcher_art_texture_free(ArtTexture *texture) {
  if (!texture || !texture->texture) return;
  GLuint name = texture->texture;
  glDeleteTextures(1, &name);
  texture->texture = 0;
}
