// Launcher art: image files (PNG, JPEG, BMP, TGA, ...) decoded and uploaded as
// OpenGL textures for the launcher window's poster and the launcher library's
// artwork. Every call needs a current OpenGL context.
#pragma once
#include <cstddef>
#include <cstdint>

struct ArtTexture {
  uint32_t texture;  // OpenGL texture name, 0 = none
  int32_t width;
  int32_t height;
};

// Images above these are refused before they are decoded.
constexpr int64_t kArtMaxPixels = 16777216;        // 4096 x 4096
constexpr uint64_t kArtMaxFileBytes = 64u << 20;

// Loads path; a tolerance of 0 or more makes the pixels whose red, green and
// blue are each within it of the top-left pixel's transparent; a negative
// tolerance keeps every pixel. A missing, damaged or oversized file gives
// {0, 0, 0} (the last two with a message on stderr).
ArtTexture launcher_art_texture_load_keyed(const char *path, int tolerance);
ArtTexture launcher_art_texture_load(const char *path);
// Deletes the texture when it has one and clears the name; null does nothing.
void launcher_art_texture_free(ArtTexture *texture);

// The width and height a BMP file's header gives (top-down heights as
// positive), read from its first 26 bytes without decoding a pixel; false
// when the file is not a bitmap or gives a size of 0 or less. No OpenGL.
bool launcher_art_bmp_size(const char *path, int *width, int *height);
// The poster's fallback for a bitmap stb_image cannot read: SDL's reader,
// within the same limits, checked on the header (launcher_art_bmp_size)
// before a pixel is decoded, and kept only when the decode has the header's
// size. RGBA32 pixels for the caller to free with SDL_DestroySurface; null
// when refused (the pixel limit is said on stderr). No OpenGL.
struct SDL_Surface;
SDL_Surface *launcher_art_bmp_decode(const char *path);

// The colour key on RGBA pixels (no OpenGL).
void launcher_art_colour_key(uint8_t *rgba, int width, int height, int tolerance);
