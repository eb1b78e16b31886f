// Cover art files. Divergences from the plain rules:
// - a folder lists at most 256 candidate pictures before sorting (the rest
//   are left out with a line on stderr), and a path that does not fit its
//   1024-byte slot is left out rather than cut;
// - decoding refuses a picture over the pixel caps before it allocates it,
//   and reports a damaged file instead of showing anything.
#include "launcher/model/cvn_art.h"

#include <dirent.h>
#include <stb_image.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/model/cvn_media.h"

namespace {

// Candidates are taken in the order the directory gives them, so once 256 are held, a later
// "front" picture is left out even though it would have sorted first.
constexpr int k_max_candidates = 256;

// Only ASCII letters change; other bytes, such as those of UTF-8 names, pass through whatever the
// locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// Returns a pointer into the path, after its last '/' or '\\'. A path that ends in a separator
// gives an empty name.
const char *file_name_of(const char *path) {
  const char *name = path;
  for (const char *c = path; *c; c++)
    if (*c == '/' || *c == '\\') name = c + 1;
  return name;
}

// The extension of a file name, from its last '.'; none when the only '.' is
// its first character.
const char *extension_of(const char *name) {
  const char *dot = strrchr(name, '.');
  return dot && dot != name ? dot : nullptr;
}

bool picture_extension(const char *name) {
  const char *ext = extension_of(name);
  if (!ext) return false;
  char low[8];
  size_t n = strlen(ext);
  // Room for seven characters and the terminator: ".jpeg" needs six bytes. A longer extension
  // cannot match and is refused before the copy, which runs to i == n to take the terminator
  // along.
  if (n >= sizeof low) return false;
  for (size_t i = 0; i <= n; i++) low[i] = lower(ext[i]);
  return !strcmp(low, ".png") || !strcmp(low, ".jpg") || !strcmp(low, ".jpeg") || !strcmp(low, ".tga");
}

// Scratch table of 256 x 1024 bytes (256 KiB), static rather than on the stack. Each call of
// cvn_load_cover_images overwrites it, so two calls must not overlap.
char g_found[k_max_candidates][1024];

// Rank decides first, then the bytes of the path. The paths share one folder, so ties fall to the
// file name, and the result does not depend on directory order, which qsort alone would not
// promise.
int art_order(const void *a, const void *b) {
  const char *x = (const char *)a, *y = (const char *)b;
  int rx = cvn_art_rank(x), ry = cvn_art_rank(y);
  if (rx != ry) return rx < ry ? -1 : 1;
  return strcmp(x, y);  // bytes compared as unsigned
}

// The format must take exactly two strings; callers with one piece of text pass "" for the other.
// A long text is cut to the buffer, and a null or zero-sized buffer is skipped.
void say(char *message, size_t size, const char *fmt, const char *path, const char *why) {
  if (message && size) snprintf(message, size, fmt, path, why);
}

}  // namespace

// Refusing a leading '.' rules out "." and "..", and no separator is in the allowed set, so the
// key names one folder directly below the art directory.
bool cvn_art_folder_name_ok(const char *name) {
  if (!name || !name[0] || name[0] == '.') return false;
  size_t n = 0;
  for (const char *c = name; *c; c++, n++) {
    char ch = *c;
    bool ok = ch == '-' || ch == '.' || ch == '_' || (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') ||
              (ch >= 'a' && ch <= 'z');
    // The count is taken before it is raised, so the 65th character arrives with n == 64 and is
    // refused.
    if (!ok || n >= 64) return false;
  }
  return true;
}

int cvn_art_rank(const char *path) {
  if (!path) return 3;
  char low[1024];
  const char *name = file_name_of(path);
  size_t n = strlen(name);
  if (n >= sizeof low) n = sizeof low - 1;
  for (size_t i = 0; i < n; i++) low[i] = lower(name[i]);
  low[n] = 0;
  // The first word found wins and matches anywhere in the name: "front_back.png" ranks 0 and
  // "feedback.png" ranks 1.
  if (strstr(low, "front")) return 0;
  if (strstr(low, "back")) return 1;
  if (strstr(low, "disc")) return 2;
  return 3;
}

int cvn_load_cover_images(const char *art_dir, const char *key, char (*paths)[1024], int max) {
  if (!paths || max < 1 || !cvn_art_folder_name_ok(key)) return 0;
  std::error_code ec;
  // A null art_dir counts as empty, which puts the key below the current directory. The error-code
  // form reports a failure here instead of throwing.
  std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(art_dir ? art_dir : "") / key, ec);
  if (ec) return 0;
  std::string dir = folder.lexically_normal().string();
  DIR *d = opendir(dir.c_str());
  if (!d) return 0;
  int found = 0;
  bool dropped = false;
  while (struct dirent *e = readdir(d)) {
    if (!picture_extension(e->d_name)) continue;
    char full[1024];
    int n = snprintf(full, sizeof full, "%s/%s", dir.c_str(), e->d_name);
    if (n < 0 || (size_t)n >= sizeof full) continue;
    struct stat st;
    // lstat: a link is never listed, whatever it points at.
    if (lstat(full, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        (uint64_t)st.st_size > cvn_art_max_file_bytes)
      continue;
    // Tested after the file checks, so a folder with exactly 256 pictures and some other files
    // gives no warning.
    if (found == k_max_candidates) {
      dropped = true;
      continue;
    }
    memcpy(g_found[found++], full, (size_t)n + 1);
  }
  closedir(d);
  if (dropped) {
    fprintf(stderr, "launcher: %s holds more than %d pictures; the rest are not shown\n", dir.c_str(),
            k_max_candidates);
    fflush(stderr);
  }
  qsort(g_found, (size_t)found, sizeof g_found[0], art_order);
  // The cut to max comes after the sort, so a caller asking for one path gets the best ranked
  // picture held.
  int out = found < max ? found : max;
  for (int i = 0; i < out; i++) memcpy(paths[i], g_found[i], sizeof g_found[i]);
  return out;
}

bool cvn_art_decode_memory(const uint8_t *bytes, size_t size, CvnArtImage *out, char *message,
                           size_t message_size) {
  if (!out) return false;
  // Emptied before any check, so a failure never leaves old pixels in view. Pixels already held
  // are not freed here; the caller frees them first.
  out->rgba = nullptr;
  out->width = out->height = 0;
  if (message && message_size) message[0] = 0;
  if (!bytes || size == 0 || size > cvn_art_max_file_bytes || size > (size_t)INT32_MAX) {
    say(message, message_size, "%s%s", "", size ? "picture file too large" : "empty picture file");
    return false;
  }
  int w = 0, h = 0, channels = 0;
  // Reads only the dimensions, so the caps below are applied before memory for the pixels is
  // taken.
  if (!stbi_info_from_memory(bytes, (int)size, &w, &h, &channels)) {
    say(message, message_size, "%s%s", "damaged or unknown picture: ", stbi_failure_reason());
    return false;
  }
  // Both limits are needed: 16384 x 1024 is exactly 16777216 and passes, while 16384 x 1025 has
  // allowed sides but too many pixels. The product is made in 64 bits so it cannot overflow.
  if (w <= 0 || h <= 0 || w > cvn_art_max_side || h > cvn_art_max_side || (int64_t)w * h > cvn_art_max_pixels) {
    char dims[64];
    snprintf(dims, sizeof dims, "%dx%d", w, h);
    say(message, message_size, "picture too large (%s pixels)%s", dims, "");
    return false;
  }
  int rw = 0, rh = 0;
  // The final 4 asks for RGBA whatever the file holds; channels receives the file's own count and
  // is not used further.
  uint8_t *px = stbi_load_from_memory(bytes, (int)size, &rw, &rh, &channels, 4);
  if (!px || rw != w || rh != h) {
    if (px) stbi_image_free(px);
    say(message, message_size, "%s%s", "damaged picture: ", stbi_failure_reason());
    return false;
  }
  out->rgba = px;
  out->width = w;
  out->height = h;
  return true;
}

bool cvn_art_decode_file(const char *path, CvnArtImage *out, char *message, size_t message_size) {
  if (!out) return false;
  // Emptied here as well, because a failed read returns before cvn_art_decode_memory gets to do
  // it.
  out->rgba = nullptr;
  out->width = out->height = 0;
  uint8_t *bytes = nullptr;
  size_t size = 0;
  CvnReadResult r = cvn_read_file_capped(path, &bytes, &size, cvn_art_max_file_bytes);
  if (r != CVN_READ_OK) {
    say(message, message_size, "%s: %s", path ? path : "",
        r == CVN_READ_TOO_LARGE ? "picture file too large" : "cannot read the picture file");
    free(bytes);
    return false;
  }
  // The reason goes to its own buffer first, so the final message can put the path in front of it.
  char why[192];
  bool ok = cvn_art_decode_memory(bytes, size, out, why, sizeof why);
  free(bytes);
  if (!ok) say(message, message_size, "%s: %s", path ? path : "", why);
  return ok;
}

void cvn_art_image_free(CvnArtImage *image) {
  if (!image) return;
  if (image->rgba) stbi_image_free(image->rgba);
  // Cleared after the free, so a second call on the same image does nothing. The struct itself
  // stays the caller's.
  image->rgba = nullptr;
  image->width = image->height = 0;
}
