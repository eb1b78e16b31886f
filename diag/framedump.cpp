// Frame dumps.
//
// Deliberate divergences:
// - A dump folder that cannot be created, or a file in it that cannot be
//   written, is reported on standard error (the first failed file only);
//   the game goes on.
// - The directory name is bounded (511 characters) and refused, not cut,
//   when longer.
#include "diag/framedump.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hash/hashes.h"
#include "core/ppu/ppu.h"
#include "core/snes/machine.h"
#include "core/file/file_io.h"

namespace {

// Bounds both sides of a picture so the BMP arithmetic fits 32 bits: 16384 * 16384 * 4 is
// 1073741824, which with the 54 header bytes is still well inside uint32_t.
constexpr int kMaxSide = 16384;

// Settings of the per-frame dumps, filled by framedump_begin. As a zeroed global it starts with
// `on` false, so in_range refuses every frame until a begin succeeds.
struct FrameDump {
  bool on;
  char dir[512];
  uint32_t first, last;
  bool pixels;
  bool failure_reported;
};

// Switches of the presented-picture BMPs, independent of FrameDump and its frame range. The two
// strings point into the environment rather than at copies, so those variables must not be changed
// once read.
struct BmpSwitches {
  bool read;
  const char *single;
  // Negative means no frame was chosen; the single file is then rewritten periodically.
  int single_frame;
  bool single_done;
  uint32_t calls;
  const char *series_dir;
  // A negative series_next means the series is over.
  int series_next, series_end, series_step;
};

FrameDump g_dump;
BmpSwitches g_bmp;

// Both ends are inclusive: first 10 and last 12 dump three frames.
bool in_range(uint32_t frame) { return g_dump.on && frame >= g_dump.first && frame <= g_dump.last; }

// The message takes its reason from errno, so call this before anything else can overwrite it.
void note_failure(const char *path) {
  if (g_dump.failure_reported) return;
  g_dump.failure_reported = true;
  fprintf(stderr, "framedump: cannot write '%s': %s (further failures are not reported)\n", path, strerror(errno));
}

bool write_whole(const char *path, const void *data, size_t size, bool report) {
  FILE *f = file_fopen_write(path, false, nullptr);
  if (!f) {
    if (report) note_failure(path);
    return false;
  }
  bool ok = fwrite(data, 1, size, f) == size;
  // fclose stands before `&& ok` so that the file is closed even after a short write. Its result
  // counts because buffered bytes may reach the disk only here.
  ok = fclose(f) == 0 && ok;
  if (!ok && report) note_failure(path);
  return ok;
}

// Stores the low byte first whatever the host's byte order, as BMP fields need.
void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Top-down 32-bit BMP of rows `pitch` bytes apart.
bool write_bmp32_rows(const char *path, const uint32_t *pixels, int pitch, int width, int height, bool report) {
  // The side limits are tested before the pitch, so width * 4 cannot overflow an int here.
  if (!pixels || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || pitch < width * 4) return false;
  FILE *f = file_fopen_write(path, false, nullptr);
  if (!f) {
    if (report) note_failure(path);
    return false;
  }
  uint32_t image = (uint32_t)width * (uint32_t)height * 4;
  uint8_t h[54] = {'B', 'M'};
  // File size: 14 bytes of file header, 40 of info header, then the pixels. A 256 by 224 picture
  // has 229376 pixel bytes and gives 229430.
  put32(h + 2, 54 + image);
  put32(h + 10, 54);
  put32(h + 14, 40);
  put32(h + 18, (uint32_t)width);
  // A negative height marks the rows as stored top row first; 224 is written as 0xFFFFFF20.
  // Without the sign, viewers would show the picture upside down.
  put32(h + 22, (uint32_t)-height);
  put16(h + 26, 1);
  put16(h + 28, 32);
  put32(h + 34, image);
  bool ok = fwrite(h, 1, sizeof h, f) == sizeof h;
  for (int y = 0; ok && y < height; y++) {
    // The pitch counts bytes, hence the cast before stepping. Bytes past width * 4 are left out,
    // and 32-bit rows need no BMP padding.
    const uint8_t *row = reinterpret_cast<const uint8_t *>(pixels) + (size_t)y * pitch;
    ok = fwrite(row, 1, (size_t)width * 4, f) == (size_t)width * 4;
  }
  ok = fclose(f) == 0 && ok;
  if (!ok && report) note_failure(path);
  return ok;
}

// Base 0 takes decimal, 0x hexadecimal and leading-zero octal, so "010" is 8. The fallback serves
// only an unset variable; text without a number gives 0.
uint32_t env_u32(const char *name, uint32_t fallback) {
  const char *v = getenv(name);
  return v ? (uint32_t)strtoul(v, nullptr, 0) : fallback;
}

void read_bmp_switches() {
  BmpSwitches &b = g_bmp;
  if (b.read) return;
  b.read = true;
  b.single = getenv("TOLVANE_FRAME_BMP");
  if (b.single && !b.single[0]) b.single = nullptr;
  const char *f = getenv("TOLVANE_FRAME_BMP_FRAME");
  b.single_frame = f ? atoi(f) : -1;
  b.series_dir = getenv("TOLVANE_FRAME_BMP_DIR");
  if (b.series_dir && !b.series_dir[0]) b.series_dir = nullptr;
  const char *s = getenv("TOLVANE_FRAME_BMP_START");
  const char *e = getenv("TOLVANE_FRAME_BMP_END");
  const char *st = getenv("TOLVANE_FRAME_BMP_STEP");
  b.series_next = s ? atoi(s) : 0;
  b.series_end = e ? atoi(e) : 0x7FFFFFFF;
  b.series_step = st ? atoi(st) : 0;
  // Unset, zero, negative or non-numeric steps become 60. The series loop relies on a step of at
  // least 1 to move forward.
  if (b.series_step < 1) b.series_step = 60;
}

}  // namespace

bool framedump_begin(const char *directory) {
  FrameDump &d = g_dump;
  // Cleared first so that each early return leaves dumps off, even if an earlier call had turned
  // them on.
  d.on = false;
  if (!directory || !directory[0]) {
    fprintf(stderr, "framedump: no directory given; frame dumps are off\n");
    return false;
  }
  if (strlen(directory) >= sizeof d.dir) {
    fprintf(stderr, "framedump: directory name longer than %zu characters; frame dumps are off\n", sizeof d.dir - 1);
    return false;
  }
  snprintf(d.dir, sizeof d.dir, "%s", directory);
  d.first = env_u32("TOLVANE_FRAMEDUMP_START", 0);
  d.last = env_u32("TOLVANE_FRAMEDUMP_END", 0xFFFFFFFFu);
  const char *px = getenv("TOLVANE_FRAMEDUMP_PIXELS");
  d.pixels = px && strcmp(px, "1") == 0;
  d.failure_reported = false;
  struct stat st;
  // An existing folder is accepted, but a plain file of that name is not. mkdir makes one level
  // only, so the parent must already exist.
  if (mkdir(d.dir, 0777) != 0 && !(errno == EEXIST && stat(d.dir, &st) == 0 && S_ISDIR(st.st_mode))) {
    fprintf(stderr, "framedump: cannot create '%s': %s; frame dumps are off\n", d.dir, strerror(errno));
    return false;
  }
  d.on = true;
  fprintf(stderr, "framedump: writing to '%s' frames %u..%u\n", d.dir, d.first, d.last);
  return true;
}

bool framedump_active() { return g_dump.on; }

bool framedump_reads_pictures() {
  read_bmp_switches();
  return g_dump.pixels || g_bmp.single || g_bmp.series_dir;
}

void framedump_frame_end(uint32_t frame, const uint8_t *wram) {
  if (!in_range(frame) || !wram) return;
  char path[600];
  // wram must hold 0x20000 (131072) bytes. The checksum covers the same bytes that go to the .bin
  // file, so the two can be compared.
  uint32_t crc = crc32(wram, 0x20000);
  char json[128];
  int n = snprintf(json, sizeof json, "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n",
                   frame, 131072u, crc);
  snprintf(path, sizeof path, "%s/frame_%06u.json", g_dump.dir, frame);
  write_whole(path, json, (size_t)n, true);
  snprintf(path, sizeof path, "%s/frame_%06u_wram.bin", g_dump.dir, frame);
  write_whole(path, wram, 0x20000, true);
}

void framedump_bmp(uint32_t frame, const uint32_t *pixels, int pitch_bytes, int width, int height) {
  if (!g_dump.pixels || !pixels || !in_range(frame)) return;
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide || pitch_bytes < width * 4) return;
  char path[600];
  snprintf(path, sizeof path, "%s/frame_%06u.bmp", g_dump.dir, frame);
  write_bmp32_rows(path, pixels, pitch_bytes, width, height, true);
}

void framedump_video(uint32_t frame, const Ppu *ppu) {
  if (!g_dump.pixels || !ppu || !in_range(frame)) return;
  // Looked up on each dumped frame, unlike the settings framedump_begin stores.
  const char *v = getenv("TOLVANE_FRAMEDUMP_VIDEO");
  if (!v || strcmp(v, "1") != 0) return;
  char path[600];
  // Static keeps 64 KB off the stack, but means two calls must not overlap.
  static uint8_t vram[65536];
  // Words go out low byte first: 0x1234 becomes 34 12.
  for (int i = 0; i < 32768; i++) put16(vram + 2 * i, ppu->vram[i]);
  snprintf(path, sizeof path, "%s/frame_%06u_vram.bin", g_dump.dir, frame);
  write_whole(path, vram, sizeof vram, true);
  uint8_t cgram[512];
  for (int i = 0; i < 256; i++) put16(cgram + 2 * i, ppu->cgram[i]);
  snprintf(path, sizeof path, "%s/frame_%06u_cgram.bin", g_dump.dir, frame);
  write_whole(path, cgram, sizeof cgram, true);
  const PpuRegs &r = ppu->r;
  char line[1024];
  // snprintf returns the length the full text needs, so n is a valid write size only while the
  // text fits in `line`; keep that true when adding fields.
  int n = snprintf(line, sizeof line,
                   "{\"frame\":%u,\"bgmode\":%u,\"bg_tile_address\":%u,\"bg_maps\":[%u,%u,%u,%u],\"hscroll\":[%u,%u,%u,%u],"
                   "\"vscroll\":[%u,%u,%u,%u],\"screen_enabled\":[%u,%u],\"screen_windowed\":[%u,%u],\"cgadsub\":%u,"
                   "\"cgwsel\":%u,\"fixed_color\":%u,\"windowsel\":%u,\"window_positions\":[%u,%u,%u,%u]}\n",
                   frame, r.bgmode, r.nba, r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3], r.hofs[0], r.hofs[1], r.hofs[2],
                   r.hofs[3], r.vofs[0], r.vofs[1], r.vofs[2], r.vofs[3], r.tm, r.ts, r.tmw, r.tsw, r.cgadsub, r.cgwsel,
                   r.fixed_color, r.wsel, r.wh[0], r.wh[1], r.wh[2], r.wh[3]);
  snprintf(path, sizeof path, "%s/frame_%06u_ppu.json", g_dump.dir, frame);
  write_whole(path, line, (size_t)n, true);
}

void framedump_present_bmp(const uint32_t *pixels, int pitch_bytes, int width, int height) {
  read_bmp_switches();
  BmpSwitches &b = g_bmp;
  if (!pixels) return;
  b.calls++;
  if (b.single) {
    if (b.single_frame < 0) {
      // With no frame chosen, the same file is overwritten on calls 60, 120, 180 and so on,
      // counting only calls that brought a picture.
      if (b.calls % 60 == 0) write_bmp32_rows(b.single, pixels, pitch_bytes, width, height, false);
    } else if (!b.single_done && g_frame >= (uint32_t)b.single_frame) {
      write_bmp32_rows(b.single, pixels, pitch_bytes, width, height, false);
      // Set whether or not the write succeeded, so the chosen frame gets one attempt.
      b.single_done = true;
    }
  }
  if (b.series_dir && b.series_next >= 0 && g_frame >= (uint32_t)b.series_next) {
    char path[1100];
    // Catches up when frames were skipped, writing the current picture under each number that has
    // come due. With next 0, step 60 and g_frame 130 it writes 0, 60 and 120, then stops with 180
    // waiting.
    while (b.series_next <= b.series_end) {
      snprintf(path, sizeof path, "%.1023s/frame_%06d.bmp", b.series_dir, b.series_next);
      write_bmp32_rows(path, pixels, pitch_bytes, width, height, false);
      // Compares by subtraction because the addition itself could overflow. With step 60, a next
      // of 2147483600 exceeds 2147483587 and ends the series.
      if (b.series_next > 0x7FFFFFFF - b.series_step) {
        b.series_next = -1;  // past the largest number: the series is over
        break;
      }
      b.series_next += b.series_step;
      if ((uint32_t)b.series_next > g_frame) break;
    }
  }
}

// src rows are packed at width pixels, while dst rows lie dst_pitch_bytes apart, which must be at
// least width * 4. The BMP is taken from src, so dst is only written.
void framedump_frame_bmp(uint32_t *dst, int dst_pitch_bytes, const uint32_t *src, int width, int height) {
  if (!dst || !src || width < 1 || height < 1) return;
  for (int y = 0; y < height; y++)
    memcpy(reinterpret_cast<uint8_t *>(dst) + (size_t)y * dst_pitch_bytes, src + (size_t)y * width, (size_t)width * 4);
  framedump_present_bmp(src, width * 4, width, height);
}

bool framedump_write_bmp32(const char *path, const uint32_t *pixels, int width, int height) {
  return write_bmp32_rows(path, pixels, width * 4, width, height, false);
}

// Returns both globals to their startup state; clearing `read` makes the next use consult the
// environment again.
void framedump_reset_for_tests() {
  memset(&g_dump, 0, sizeof g_dump);
  memset(&g_bmp, 0, sizeof g_bmp);
}
