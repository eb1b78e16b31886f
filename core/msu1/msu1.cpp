// MSU-1 registers, the data file, track select and pack detection.
//
// Deliberate divergences from the add-on:
// - Track audio is read at the pace of the audio device, not of the
//   emulation (the mix runs in the audio pull, msu1_mix.cpp).
// - Status bit 6 (audio busy) and bit 7 (data busy) always read 0: files
//   open and seek at once.
// - A track or data path that names anything but a regular file counts as
//   missing (a directory opens on some hosts but reads nothing).
// - Nothing is part of save states, and a console reset does not touch it.
#include "core/msu1/msu1.h"

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/snes/emu_lock.h"

// Answers the eight registers from files on the host and keeps the whole state in this one record.
// The low registers gather an offset or track number byte by byte, and the last byte of each acts:
// it seeks in the data file, or opens a track and leaves it positioned at its first sample frame
// for msu1_mix. The register entry points do nothing until a base path is known, so msu1_init runs
// first and, for an automatic base, msu1_set_rom_path follows, since a later init would clear the
// path again.
Msu1 g_msu1 = {};

namespace {

// Caps the log for a game that keeps asking for absent tracks. The counter lives outside the
// record, so msu1_init does not restart it; later misses still set track_missing, just silently.
constexpr int kMissingTrackMessages = 16;
int g_missing_track_messages;

// Everything up to the data-file fields; the resampling state stays.
constexpr size_t kMsu1ClearedSize = offsetof(Msu1, mix_buffer);

// The offset is 64-bit because a guest can ask for anything up to 4 GiB - 1, which a 32-bit long
// cannot hold.
bool msu1_seek(FILE *f, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, (long long)offset, SEEK_SET) == 0;
#else
  return fseeko(f, (off_t)offset, SEEK_SET) == 0;
#endif
}

bool is_regular_file(const char *path) {
  std::error_code ec;
  // With the error_code overload a missing or unreadable path gives false instead of throwing.
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

FILE *open_regular(const char *path) { return is_regular_file(path) ? std::fopen(path, "rb") : nullptr; }

// Cuts at 1023 characters and always terminates. The memcpy means src and dst must not overlap.
void copy_bounded(char *dst, const char *src) {
  const size_t n = strnlen(src, kMsu1PathSize - 1);
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

bool automatic_word(const char *v) {
  static const char *const words[] = {"1", "on", "auto", "true"};
  for (const char *w : words) {
    size_t i = 0;
    while (w[i] && v[i] && std::tolower((unsigned char)v[i]) == w[i]) i++;
    // Both strings must end together: "ON" matches, while "only" stops at its third letter and
    // counts as a path. Only v is lowered, so the list has to stay in lower case.
    if (!w[i] && !v[i]) return true;
  }
  return false;
}

// Has to run before msu1_init clears the record, or the open handles would be lost.
void close_files() {
  Msu1 &m = g_msu1;
  if (m.track_file) std::fclose(m.track_file);
  if (m.data_file) std::fclose(m.data_file);
  m.track_file = nullptr;
  m.data_file = nullptr;
}

void open_data_file() {
  Msu1 &m = g_msu1;
  if (m.data_open_tried) return;
  // Set before the attempt, so a missing file costs one open and one message, not one per register
  // read.
  m.data_open_tried = 1;
  // Room for the longest base: 1023 characters, ".msu" and the terminator make 1028 of the 1032
  // bytes.
  char path[kMsu1PathSize + 8];
  std::snprintf(path, sizeof path, "%.*s.msu", (int)strnlen(m.base_path, kMsu1PathSize - 1), m.base_path);
  m.data_file = open_regular(path);
  if (!m.data_file) {
    std::fprintf(stderr, "[MSU-1] no data file '%s': $2001 reads 0 and seeks are ignored\n", path);
    std::fflush(stderr);
  }
}

void data_seek() {
  Msu1 &m = g_msu1;
  open_data_file();
  if (!m.data_file) return;
  // The first register holds the lowest byte: 10 02 00 00 seeks to 0x210.
  const uint32_t offset = (uint32_t)m.seek_bytes[0] | (uint32_t)m.seek_bytes[1] << 8 |
                          (uint32_t)m.seek_bytes[2] << 16 | (uint32_t)m.seek_bytes[3] << 24;
  // A seek past the end is allowed: the reads that follow give 0.
  msu1_seek(m.data_file, offset);
}

uint8_t data_read() {
  Msu1 &m = g_msu1;
  open_data_file();
  if (!m.data_file) return 0;
  int c = std::fgetc(m.data_file);
  return c == EOF ? 0 : (uint8_t)c;
}

void select_track(uint32_t track) {
  Msu1 &m = g_msu1;
  // Playback stops and the fractional position and carried frames go, so nothing of the old track
  // reaches the new one. The repeat flag stays, and sound starts only with a later write to
  // register 7.
  if (m.track_file) std::fclose(m.track_file);
  m.track_file = nullptr;
  m.playing = 0;
  m.mix_frac = 0;
  m.track_missing = 0;
  m.carry_count = 0;

  char path[kMsu1TrackPathSize];
  bool formed;
  if (m.track_resolver) {
    // Emptied first so that a resolver which returns true but writes nothing counts as having no
    // path.
    path[0] = 0;
    formed = m.track_resolver(m.track_resolver_ctx, m.base_path, track, path, kMsu1TrackPathSize) &&
             std::memchr(path, 0, sizeof path) != nullptr && path[0] != 0;
  } else {
    int n = std::snprintf(path, sizeof path, "%s-%u.pcm", m.base_path, (unsigned)track);
    // snprintf returns the length it wanted; a cut name is refused, as it could match some other
    // file.
    formed = n > 0 && n < (int)sizeof path;
  }
  FILE *f = formed ? open_regular(path) : nullptr;
  if (!f) {
    m.track_missing = 1;
    if (g_missing_track_messages < kMissingTrackMessages) {
      g_missing_track_messages++;
      std::fprintf(stderr, "[MSU-1] track %u missing: '%s'\n", (unsigned)track, formed ? path : "(no path)");
      std::fflush(stderr);
    }
    return;
  }
  uint8_t head[8];
  if (std::fread(head, 1, 8, f) == 8 && std::memcmp(head, "MSU1", 4) == 0) {
    // Bytes 44 AC 00 00 give 44100, a loop point one second into the track.
    m.loop_frame = (uint32_t)head[4] | (uint32_t)head[5] << 8 | (uint32_t)head[6] << 16 | (uint32_t)head[7] << 24;
    m.data_offset = 8;
  } else {
    // No header (or not ours): the whole file is sample frames.
    m.loop_frame = 0;
    m.data_offset = 0;
    std::clearerr(f);
    msu1_seek(f, 0);
  }
  // Published only once the file stands at its first frame, because the mix reads on from wherever
  // the file is.
  m.track_file = f;
}

}  // namespace

void msu1_init() {
  emu_lock_enter();
  Msu1 &m = g_msu1;
  close_files();
  // Stops short of mix_buffer, so the allocated buffer and its capacity survive, as does an
  // installed track resolver.
  std::memset(&m, 0, kMsu1ClearedSize);
  m.volume = 255;
  const char *v = std::getenv("TOLVANE_MSU1");
  if (v && *v) {
    m.enabled = 1;
    if (automatic_word(v)) {
      m.auto_base = 1;
    } else {
      copy_bounded(m.base_path, v);
      m.base_known = 1;
      msu1_autodetect_pack();
    }
    std::printf("[MSU-1] enabled: base='%s'\n", m.base_known ? m.base_path : "(awaiting ROM path)");
    std::fflush(stdout);
  }
  emu_lock_leave();
}

void msu1_set_rom_path(const char *path) {
  emu_lock_enter();
  Msu1 &m = g_msu1;
  // Acts once: an explicit base, or one already taken from a ROM path, is kept.
  if (m.enabled && m.auto_base && !m.base_known && path && *path) {
    copy_bounded(m.base_path, path);
    char *dot = std::strrchr(m.base_path, '.');
    // A dot followed by a separator belongs to a folder: "/roms/game.sfc" loses its extension,
    // "/roms.v1/game" stays whole.
    if (dot && !std::strpbrk(dot, "/\\")) *dot = 0;
    m.base_known = 1;
  }
  emu_lock_leave();
}

bool msu1_is_active() { return g_msu1.enabled && g_msu1.base_known; }

const char *msu1_base_path() { return g_msu1.base_known ? g_msu1.base_path : ""; }

uint8_t msu1_read(uint16_t address) {
  if (!msu1_is_active()) return 0;
  emu_lock_enter();
  Msu1 &m = g_msu1;
  uint8_t v = 0;
  switch (address & 7) {
    // A repeating track that is playing reads 0x01 + 0x10 + 0x20 = 0x31.
    case 0: v = (uint8_t)(0x01 | m.track_missing << 3 | m.playing << 4 | m.repeat << 5); break;
    case 1: v = data_read(); break;
    default: v = (uint8_t)"S-MSU1"[(address & 7) - 2]; break;
  }
  emu_lock_leave();
  return v;
}

void msu1_write(uint16_t address, uint8_t value) {
  if (!msu1_is_active()) return;
  emu_lock_enter();
  Msu1 &m = g_msu1;
  switch (address & 7) {
    case 0:
    case 1:
    case 2: m.seek_bytes[address & 7] = value; break;
    // Only this byte seeks; the other three keep their last values, so writing it alone seeks
    // again with them.
    case 3:
      m.seek_bytes[3] = value;
      data_seek();
      break;
    case 4: m.track_low = value; break;
    // The high byte triggers the select, so the low byte must be written first: 2, then 1, opens
    // track 258.
    case 5: select_track((uint32_t)value << 8 | m.track_low); break;
    case 6: m.volume = value; break;
    case 7:
      m.repeat = (value >> 1) & 1;
      // Clearing bit 0 acts as a pause: the file position and carried frames stay, so setting it
      // again resumes there. Without an open track the bit is refused.
      m.playing = (value & 1) && m.track_file && !m.track_missing;
      break;
  }
  emu_lock_leave();
}

void msu1_autodetect_pack() {
  Msu1 &m = g_msu1;
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(fs::path(m.base_path), ec)) return;
  char folder[kMsu1PathSize];
  copy_bounded(folder, m.base_path);
  // Leaves exactly one separator for the join below. A root folder becomes empty here, which is
  // why the iterator falls back to "/".
  for (size_t n = std::strlen(folder); n > 0 && (folder[n - 1] == '/' || folder[n - 1] == '\\');) folder[--n] = 0;

  constexpr int kMaxPrefixes = 16;
  struct Prefix {
    std::string name;
    int count;
  } prefixes[kMaxPrefixes];
  int prefix_count = 0;

  fs::directory_iterator it(fs::path(folder[0] ? folder : "/"), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t len = name.size();
    // The shortest usable name has seven characters, such as "a-1.pcm".
    if (len < 7) continue;
    const char *ext = name.c_str() + len - 4;
    if (ext[0] != '.' || std::tolower((unsigned char)ext[1]) != 'p' || std::tolower((unsigned char)ext[2]) != 'c' ||
        std::tolower((unsigned char)ext[3]) != 'm')
      continue;
    // For "song-12.pcm" d starts at the dot, 7, and walks back to 5, the first digit; the dash at
    // 4 ends the prefix "song".
    size_t d = len - 4;
    if (!std::isdigit((unsigned char)name[d - 1])) continue;
    while (d > 0 && std::isdigit((unsigned char)name[d - 1])) d--;
    if (d < 2 || name[d - 1] != '-') continue;
    const std::string prefix = name.substr(0, d - 1);
    int i = 0;
    while (i < prefix_count && prefixes[i].name != prefix) i++;
    if (i < prefix_count) prefixes[i].count++;
    else if (prefix_count < kMaxPrefixes) prefixes[prefix_count++] = {prefix, 1};
  }
  if (prefix_count == 0) return;
  int best = 0;
  // A tie goes to the prefix met first, and directory order is up to the host.
  for (int i = 1; i < prefix_count; i++)
    if (prefixes[i].count > prefixes[best].count) best = i;
  char base[kMsu1PathSize];
  int n = std::snprintf(base, sizeof base, "%s/%s", folder, prefixes[best].name.c_str());
  // On this path base_path still holds the folder name.
  if (n < 0 || n >= (int)sizeof base) {
    std::fprintf(stderr, "[MSU-1] pack base in '%s' is longer than %d characters; not used\n", folder,
                 kMsu1PathSize - 1);
    std::fflush(stderr);
    return;
  }
  std::memcpy(m.base_path, base, (size_t)n + 1);
  std::printf("[MSU-1] pack base auto-detected: %s (%d tracks)\n", m.base_path, prefixes[best].count);
  std::fflush(stdout);
}
