// Cx4 data ROM: the chip's 1024 24-bit constants (reciprocals, square roots,
// sine, arcsine, tangent and cosine), computed from their closed forms and,
// when a dump of the real ROM lies nearby, checked against it.
//
// Where this model deliberately differs from the chip: the constants are
// computed, not read from the chip; the maths library's rounding decides
// whether they match a real dump bit for bit, which is what the optional
// cross-check file is for (on a mismatch the file's entries are used). The
// file must hold exactly the ROM's 3072 bytes: a longer one is refused, not
// read in part, since the built-in table is verified and enough.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coproc/cx4.h"
#include "core/file/file_io.h"

static uint32_t floor24(double v) { return (uint32_t)(int64_t)std::floor(v) & 0xFFFFFF; }

static uint64_t isqrt64(uint64_t n) {
  uint64_t r = (uint64_t)std::sqrt((double)n);
  while (r * r > n) r--;
  while ((r + 1) * (r + 1) <= n) r++;
  return r;
}

void cx4_build_data_rom(uint32_t *e) {
  e[0] = 0xFFFFFF;
  for (uint32_t i = 1; i < 256; i++) e[i] = 0x800000 / i;
  for (uint64_t j = 0; j < 256; j++) e[256 + j] = (uint32_t)isqrt64(j << 40) & 0xFFFFFF;
  for (int k = 0; k < 128; k++) {
    double angle = (k * M_PI) / 256;
    e[512 + k] = floor24(std::sin(angle) * 16777216);
    e[640 + k] = floor24(std::asin(k / 128.0) * 5340353.715440872);
    e[768 + k] = k == 64 ? 0x10000 : floor24(std::tan(angle) * 65536);
    double cosine = std::floor(std::cos(angle) * 16777216);
    e[896 + k] = cosine > 16777215 ? 0xFFFFFF : floor24(cosine);
  }
}

// 1 when the file was read (whether it matched or not), 0 when it is to be skipped.
// Only a regular file of exactly the ROM's size is read: a FIFO there would
// hold the start for good, and a file of another size is no dump of it.
static int cx4_check_file(Cx4 *c, const char *path) {
  const char *found = nullptr;
  const int fd = file_open_regular(path, &found);
  if (fd < 0) {
    if (found) std::printf("[cx4] %s is %s, not a file \xE2\x80\x94 ignoring\n", path, found);
    return 0;
  }
  static uint8_t bytes[3 * kCx4DataRomEntries];
  struct stat st;
  unsigned long long length = ::fstat(fd, &st) == 0 ? (unsigned long long)st.st_size : 0;
  FILE *f = length == sizeof bytes ? ::fdopen(fd, "rb") : nullptr;
  size_t got = 0;
  if (f) {
    got = std::fread(bytes, 1, sizeof bytes, f);
    uint8_t extra;
    if (got == sizeof bytes && std::fread(&extra, 1, 1, f) == 1) length = sizeof bytes + 1;
    else length = got;
    std::fclose(f);
  } else {
    ::close(fd);
  }
  if (length != sizeof bytes) {
    std::printf("[cx4] %s is %llu bytes, expected 3072 \xE2\x80\x94 ignoring\n", path, length);
    return 0;
  }
  unsigned differ = 0, first = 0;
  uint32_t first_synth = 0, first_file = 0;
  static uint32_t file[kCx4DataRomEntries];
  for (size_t i = 0; i < kCx4DataRomEntries; i++) {
    file[i] = (uint32_t)bytes[3 * i] | (uint32_t)bytes[3 * i + 1] << 8 | (uint32_t)bytes[3 * i + 2] << 16;
    if (file[i] != c->data_rom[i]) {
      if (!differ) first = (unsigned)i, first_synth = c->data_rom[i], first_file = file[i];
      differ++;
    }
  }
  if (!differ) {
    std::printf("[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
    return 1;
  }
  std::printf("\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] %u of 1024 synthesized entries differ from %s (first at %u:\n"
              "[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n[cx4] This means the closed-form "
              "model is wrong on this platform's\n[cx4] libm \xE2\x80\x94 please report it; see tests/test_cx4_datarom.\n\n",
              differ, path, first, (unsigned)first_synth, (unsigned)first_file);
  std::memcpy(c->data_rom, file, sizeof file);
  return 1;
}

int cx4_load_firmware(Cx4 *c, const char *rom_path) {
  if (!c) return 1;
  cx4_build_data_rom(c->data_rom);
  c->data_rom_loaded = 1;
  int read = 0;
  const char *env = std::getenv("TOLVANE_CX4_ROM");
  if (env && env[0]) read = cx4_check_file(c, env);
  static const char *const kNames[] = {"cx4.rom", "cx4.data.rom", "firmware/cx4.rom"};
  for (size_t i = 0; !read && i < 3; i++) read = cx4_check_file(c, kNames[i]);
  if (!read && rom_path && std::strlen(rom_path) < 1008) {
    char path[1024];
    std::snprintf(path, sizeof path, "%s", rom_path);
    char *cut = nullptr;
    for (char *p = path; *p; p++)
      if (*p == '/' || *p == '\\') cut = p;
    if (cut) cut[1] = 0;
    else path[0] = 0;
    std::strncat(path, "cx4.rom", sizeof path - std::strlen(path) - 1);
    read = cx4_check_file(c, path);
  }
  if (!read)
    std::printf("[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is "
                "required)\n");
  std::fflush(stdout);
  return 1;
}
