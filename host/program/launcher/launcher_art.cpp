/*
 * Turns an image file into an OpenGL texture through a row of checks, each stopping with an empty
 * result before the next, costlier step. File type and size come first, then the header's
 * dimensions, then the display's texture limit, and only then are pixels decoded, colour-keyed and
 * uploaded. The file handle and the pixel buffer are released on each way out, and the caller owns
 * the texture name it gets.
 */
#include "host/program/launcher/launcher_art.h"

#include <GL/gl.h>
#include <stb_image.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/file/file_io.h"

// Clears alpha alone and leaves the colours. The key is copied out of the first pixel before the
// loop; each channel is tested by itself, so with key 255,0,255 and tolerance 8 the pixel
// 250,8,247 goes transparent and 250,9,247 stays.
void launcher_art_colour_key(uint8_t *rgba, int width, int height, int tolerance) {
  if (!rgba || width <= 0 || height <= 0 || tolerance < 0) return;
  const int kr = rgba[0], kg = rgba[1], kb = rgba[2];
  size_t count = (size_t)width * (size_t)height;
  for (size_t i = 0; i < count; i++) {
    uint8_t *p = rgba + i * 4;
    if (abs(p[0] - kr) <= tolerance && abs(p[1] - kg) <= tolerance && abs(p[2] - kb) <= tolerance) p[3] = 0;
  }
}

ArtTexture launcher_art_texture_load_keyed(const char *path, int tolerance) {
  ArtTexture result = {0, 0, 0};
  if (!path || !path[0]) return result;
  const char *found = nullptr;
  FILE *f = file_fopen_regular(path, &found);  // never waits on a FIFO
  if (!f && !found) return result;  // no such art: the caller tries its next candidate
  if (!f) {
    fprintf(stderr, "[launcher_art] %s: %s, not a regular file; no art\n", path, found);
    return result;
  }
  struct stat st;
  // Asks the open handle, not the path, so the answer is about the very file that will be decoded.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size > kArtMaxFileBytes) {
    fprintf(stderr, "[launcher_art] %s: not a regular file of at most %u MiB; no art\n", path,
            (unsigned)(kArtMaxFileBytes >> 20));
    fclose(f);
    return result;
  }
  int w = 0, h = 0, channels = 0;
  // Reads just the header. The product is taken in 64 bits because 65536 x 65536 would overflow an
  // int and could slip under the limit.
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
  // Asking for 4 channels gives RGBA whatever the file holds, which the colour key and the upload
  // both count on.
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
  // Only level 0 is uploaded, and OpenGL's default minifying filter needs mipmaps; without this
  // line the texture would be incomplete.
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

// Clearing the name makes a second call harmless; width and height keep their old values.
void launcher_art_texture_free(ArtTexture *texture) {
  if (!texture || !texture->texture) return;
  GLuint name = texture->texture;
  glDeleteTextures(1, &name);
  texture->texture = 0;
}
