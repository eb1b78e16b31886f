// The launcher window's own reads of the game's files (its items from
// config.ini, the remembered ROM from rom.cfg) and the cover poster's bitmap
// fallback, apart from the window's ImGui and OpenGL code so that they are
// fuzzed on their own. Only regular files are read.
#include "host/program/launcher/launcher_art.h"
#include "host/program/launcher/launcher_window.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/file/file_io.h"
#include "host/settings/config.h"
#include "host/settings/config_state.h"

void launcher_window_read_config(LauncherWindowState *st, const char *path) {
  const char *name = path && path[0] ? path : "config.ini";
  FILE *f = file_fopen_regular(name, nullptr);
  if (!f) return;
  // The game's own reader takes no file past this size; neither does the
  // window, which would otherwise spend seconds before it opens.
  struct stat st_file;
  if (fstat(fileno(f), &st_file) != 0 || (uint64_t)st_file.st_size > kConfigFileLimit) {
    fprintf(stderr, "Warning: %s is larger than %u MiB; it is not read\n", name, (unsigned)(kConfigFileLimit >> 20));
    fclose(f);
    return;
  }
  char buffer[256];
  bool first = true;
  while (fgets(buffer, sizeof buffer, f)) {
    // An editor's UTF-8 byte-order mark is no part of the first line.
    char *line = first && strncmp(buffer, "\xEF\xBB\xBF", 3) == 0 ? buffer + 3 : buffer;
    first = false;
    int v = 0;
    char word[128];
    if (sscanf(line, "Fullscreen = %d", &v) == 1) st->fullscreen = v;
    else if (sscanf(line, "WindowScale = %d", &v) == 1) st->window_scale = v;
    else if (sscanf(line, "Widescreen = %d", &v) == 1) st->widescreen = v;
    else if (sscanf(line, "LinearFiltering = %d", &v) == 1) st->filter = v;
    else if (sscanf(line, "VSync = %d", &v) == 1) st->vsync = v;
    else if (sscanf(line, "Volume = %d", &v) == 1) st->volume = v;
    else if (sscanf(line, "WindowSize = %dx%d", &v, &st->window_height) == 2) st->window_width = v;
    else if (strncmp(line, "WindowSize = Auto", 17) == 0) st->window_width = st->window_height = 0;
    else if (sscanf(line, "DisplayAspect = %127s", word) == 1) {
      int mode = config_display_aspect_word(word);
      st->display_mode = mode < 0 ? 0 : mode;
    } else if (strstr(line, "crt-soft")) {
      st->filter = 2;
    }
    // A line longer than the buffer goes on in the next read; its tail is
    // not a line of its own.
    while (!strchr(buffer, '\n') && fgets(buffer, sizeof buffer, f)) {
    }
  }
  fclose(f);
}

void launcher_window_read_rom_cfg(const char *path, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  FILE *f = file_fopen_regular(path, nullptr);
  if (!f) return;
  if (!fgets(out, size > INT_MAX ? INT_MAX : (int)size, f)) out[0] = 0;
  fclose(f);
  size_t n = strlen(out);
  while (n && (out[n - 1] == '\r' || out[n - 1] == '\n')) out[--n] = 0;
}

bool launcher_art_bmp_size(const char *path, int *width, int *height) {
  *width = *height = 0;
  FILE *f = path ? file_fopen_regular(path, nullptr) : nullptr;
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

SDL_Surface *launcher_art_bmp_decode(const char *path) {
  struct stat st;
  int bw = 0, bh = 0;
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size > kArtMaxFileBytes) return nullptr;
  if (!launcher_art_bmp_size(path, &bw, &bh)) return nullptr;
  if ((int64_t)bw * bh > kArtMaxPixels) {
    fprintf(stderr, "[launcher_art] %s: %dx%d is more than %lld pixels; no art\n", path, bw, bh,
            (long long)kArtMaxPixels);
    return nullptr;
  }
  SDL_Surface *bmp = SDL_LoadBMP(path);
  if (!bmp) return nullptr;
  SDL_Surface *rgba = bmp->w == bw && bmp->h == bh ? SDL_ConvertSurface(bmp, SDL_PIXELFORMAT_RGBA32) : nullptr;
  SDL_DestroySurface(bmp);
  return rgba;
}
