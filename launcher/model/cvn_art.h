// Cover art files: which pictures of an art folder count as artwork, in which
// order they are shown, the rule that keeps the folder name harmless, and the
// decoding of one picture into RGBA pixels with caps on its size.
#pragma once
#include <cstddef>
#include <cstdint>

// Largest picture file listed or decoded, and the largest decoded picture.
constexpr uint64_t cvn_art_max_file_bytes = 32ull << 20;
constexpr int64_t cvn_art_max_pixels = 16777216;
constexpr int32_t cvn_art_max_side = 16384;

// 1 to 64 characters of "-", ".", digits, ASCII letters and "_", not
// beginning with ".".
bool cvn_art_folder_name_ok(const char *name);
// 0 "front", 1 "back", 2 "disc", 3 anything else (file name, case ignored).
int cvn_art_rank(const char *path);
// The picture files of art_dir/key in gallery order: regular files (no links)
// ending in .png, .jpg, .jpeg or .tga, of a known size up to the cap. Writes
// at most `max` paths; returns how many. 0 for a refused key or a missing
// folder.
int cvn_load_cover_images(const char *art_dir, const char *key, char (*paths)[1024], int max);

// One decoded picture, 8-bit RGBA rows top first; free with cvn_art_image_free.
struct CvnArtImage {
  uint8_t *rgba;
  int32_t width, height;
};
// Decodes a PNG, JPEG or TGA file. False (out empty, a line naming the file
// and the fault in `message`) for a file that cannot be read, is over the
// file cap, is damaged, or whose picture is over the pixel caps: such art
// shows as missing.
bool cvn_art_decode_file(const char *path, CvnArtImage *out, char *message, size_t message_size);
bool cvn_art_decode_memory(const uint8_t *bytes, size_t size, CvnArtImage *out, char *message,
                           size_t message_size);
void cvn_art_image_free(CvnArtImage *image);
