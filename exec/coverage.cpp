// Coverage capture: the on/off switch and its sources, the identity of the
// run, the capture id and output paths, the journal file, the per-instruction
// cost samples of interpreted code and the snapshots of routines run from
// work RAM.
//
// Deliberate divergences:
// - A file replaced by a checkpoint is flushed to disk (fsync) before the
//   rename and the folder after it, so a crash never leaves a half-written
//   manifest where the previous one stood.
// - A journal whose last line was cut short (a crash mid-write) is cut back to
//   its last whole line before appending, so new lines never glue onto a torn one.
// - The executable read for the build digest must be a regular file.
#include "exec/coverage.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/hash/hashes.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes_frame.h"
#include "exec/coverage_overrides.h"
#include "exec/coverage_tables.h"

CoverageIdentity g_cov_identity;
CoverageCost *g_cov_costs;
uint64_t g_cov_dropped_costs;
CoverageRamRoutine g_cov_ram[kCovRamRows];
uint32_t g_cov_ram_count;
uint64_t g_cov_ram_overflow;
uint64_t g_cov_sequence;

namespace {

// The inputs of the capture switch and its cached result. An override of -1 means that source has
// no opinion, while 0 and 1 force the switch off or on. The fields on and source hold the last
// decision and mean something only once resolved is set; expose plays no part in the decision.
struct CoverageSwitch {
  int title_default = 0;
  int mod = 0;
  int config_override = -1;
  int launch_override = -1;
  int expose = 0;
  int on = 0;
  int resolved = 0;
  const char *source = "default";
  void (*flush_callback)() = nullptr;
  const char *(*reason_resolver)(uint32_t, uint32_t) = nullptr;
};
CoverageSwitch g_sw;

// State of one capture's output files. While prepared is set the strings stay as they are, so the
// manifest and journal of a capture keep the same id. An empty manifest or journal string means
// there is no usable path.
struct CoveragePaths {
  char capture_id[160];
  char manifest[kCovPathMax];
  char journal[kCovPathMax];
  bool prepared, new_preparation, failed, archive_failed;
  uint32_t capture_count;
  FILE *journal_file;
  bool atexit_registered;
};
CoveragePaths g_paths;
// Handed to setvbuf, so it must outlive the open stream; being a single buffer, it serves only one
// open journal at a time.
char g_journal_buffer[65536];

// A variable set to nothing counts as unset, so callers only have to test for null.
const char *env_nonempty(const char *name) {
  const char *v = getenv(name);
  return v && v[0] ? v : nullptr;
}

// Runs its body once, whichever entry point comes first, so the defaults can't overwrite values
// that coverage_begin has stored.
void init_identity() {
  static bool done;
  if (done) return;
  done = true;
  std::strcpy(g_cov_identity.module_id, "main");
  std::strcpy(g_cov_identity.mapper, "unknown");
}

// Lower-case hexadecimal SHA-256 of the running executable's file.
void read_build_digest() {
  char path[1024];
#ifdef _WIN32
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A result that fills the buffer may be a truncated path, so it is rejected rather than opened.
  if (n == 0 || n >= sizeof path) return;
  path[n] = 0;
#else
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink neither terminates the string nor reports truncation. One byte is kept back for the
  // terminator, and a result that uses up all the remaining room is treated as cut short.
  if (n <= 0 || n >= (ssize_t)sizeof path - 1) return;
  path[n] = 0;
#endif
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // The whole file is read into memory, hence the 256 MiB ceiling. Each early return leaves
  // build_digest as it was, so a later preparation with capture on tries again while it is empty.
  if (st.st_size < 1 || st.st_size > 256ll * 1024 * 1024) return;
  FILE *f = std::fopen(path, "rb");
  if (!f) return;
  size_t size = (size_t)st.st_size;
  uint8_t *bytes = (uint8_t *)std::malloc(size);
  size_t got = bytes ? std::fread(bytes, 1, size, f) : 0;
  std::fclose(f);
  if (bytes && got == size) {
    uint8_t d[32];
    sha256(bytes, size, d);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
      // The high nibble goes first: the byte 0x3F becomes "3f".
      g_cov_identity.build_digest[i * 2] = digits[d[i] >> 4];
      g_cov_identity.build_digest[i * 2 + 1] = digits[d[i] & 15];
    }
    g_cov_identity.build_digest[64] = 0;
  }
  std::free(bytes);
}

bool make_dir(const char *path) {
#ifdef _WIN32
  if (_mkdir(path) == 0) return true;
#else
  if (mkdir(path, 0777) == 0) return true;
#endif
  // A path that already exists is a success only if it is a directory; a plain file of that name
  // fails here. Only the last path component is created, so the parent must exist.
  if (errno != EEXIST) return false;
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Cut a journal whose last line was torn back to its last whole line.
void repair_journal_tail(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return;
  if (std::fseek(f, 0, SEEK_END) != 0) {
    std::fclose(f);
    return;
  }
  long size = std::ftell(f);
  if (size <= 0) {
    std::fclose(f);
    return;
  }
  long keep = size;
  char buf[4096];
  bool torn = false;
  // Scans backwards in blocks for the last newline, with keep as the length still in question. For
  // a file of 5000 bytes whose last newline is at offset 4899, the first block starts at 904, i
  // becomes 3995 and keep becomes 5000 - 4096 + 3995 + 1 = 4900, just past the newline. A file
  // without a newline shrinks to zero bytes.
  while (keep > 0) {
    long chunk = keep < (long)sizeof buf ? keep : (long)sizeof buf;
    if (std::fseek(f, keep - chunk, SEEK_SET) != 0 || std::fread(buf, 1, (size_t)chunk, f) != (size_t)chunk) break;
    long i = chunk - 1;
    while (i >= 0 && buf[i] != '\n') i--;
    // Only the first block can show that the file is whole. In an earlier block a newline in the
    // last position still means that the bytes after it are torn, which is why keep is compared
    // with size.
    if (i == chunk - 1 && keep == size) break;  // ends in a newline: whole
    torn = true;
    if (i >= 0) {
      keep = keep - chunk + i + 1;
      break;
    }
    keep -= chunk;
  }
  // Closed before the resize, because Windows may refuse to change the length of a file that is
  // still open.
  std::fclose(f);
  if (!torn) return;
  std::error_code ec;
  std::filesystem::resize_file(path, (uintmax_t)keep, ec);
  if (ec)
    fprintf(stderr, "[coverage] journal %s ends in a torn line that could not be cut: %s\n", path,
            ec.message().c_str());
  else
    fprintf(stderr, "[coverage] journal %s ended in a torn line; cut back to its last whole line (%ld bytes)\n",
            path, keep);
}

void journal_close_at_exit() { coverage_journal_close(); }

uint32_t cost_start(uint8_t processor, uint32_t pc24, uint8_t mx, uint8_t e) {
  // The unsigned arithmetic may wrap, which is harmless for a hash. The mask stands in for a
  // modulo, so kCovCostRows must be a power of two.
  return ((uint32_t)processor * 97u + (uint32_t)mx * 17u + e - pc24 * 34383u) & (kCovCostRows - 1);
}

}  // namespace

// ---- switch

void coverage_resolve() {
  int on = (g_sw.title_default || g_sw.mod) ? 1 : 0;
  const char *source = g_sw.mod ? "mod" : "default";
  if (g_sw.config_override >= 0) {
    on = g_sw.config_override ? 1 : 0;
    source = "config";
  }
  bool decided = false;
  const char *v = env_nonempty("TOLVANE_TIER2_CAPTURE");
  if (!v) v = env_nonempty("TOLVANE_TIER2");
  // Seven characters plus the terminator just fill low; a longer value is passed over without a
  // message.
  if (v && std::strlen(v) <= 7) {
    char low[8];
    size_t i = 0;
    for (; v[i]; i++) low[i] = (char)std::tolower((unsigned char)v[i]);
    low[i] = 0;
    if (!strcmp(low, "1") || !strcmp(low, "true") || !strcmp(low, "on") || !strcmp(low, "yes")) {
      on = 1;
      decided = true;
    } else if (!strcmp(low, "0") || !strcmp(low, "false") || !strcmp(low, "off") || !strcmp(low, "no")) {
      on = 0;
      decided = true;
    } else {
      fprintf(stderr, "[coverage] invalid boolean '%s'; override ignored\n", low);
    }
    if (decided) source = "environment";
  }
  // Reached also when the boolean was unrecognised. Naming a journal can only switch capture on,
  // and "0" leaves the earlier decision alone.
  if (!decided) {
    const char *j = env_nonempty("TOLVANE_TIER2_JOURNAL");
    if (j && strcmp(j, "0") != 0) {
      on = 1;
      source = "journal environment";
    }
  }
  if (g_sw.launch_override >= 0) {
    on = g_sw.launch_override ? 1 : 0;
    source = "launch";
  }
  // Runs before g_sw.on changes, so the callback still finds capture enabled and can write its
  // last data. The journal is flushed afterwards to take in any rows the callback added.
  if (g_sw.on && !on) {
    if (g_sw.flush_callback) g_sw.flush_callback();
    coverage_journal_flush();
  }
  // The paths were prepared while capture was off, so no folders were made and no build digest was
  // read. Dropping prepared makes the next use go through the preparation again with capture on.
  if (on && g_paths.new_preparation) {
    g_paths.new_preparation = false;
    g_paths.prepared = false;
  }
  g_sw.on = on;
  g_sw.source = source;
  g_sw.resolved = 1;
}

// Resolving on first use lets callers ask before any setter has run.
bool coverage_enabled() {
  if (!g_sw.resolved) coverage_resolve();
  return g_sw.on != 0;
}

bool coverage_exposed() { return g_sw.expose != 0; }
const char *coverage_source() { return g_sw.source; }

void coverage_set_mod_enabled(bool enabled) {
  g_sw.mod = enabled ? 1 : 0;
  coverage_resolve();
}

void coverage_set_title_default(int flag) {
  g_sw.title_default = flag ? 1 : 0;
  coverage_resolve();
}

// Stores all three values before resolving once, so no half-updated combination can switch capture
// off for a moment and trigger the flush. Any negative override becomes -1, any positive one 1.
void coverage_set_overrides(int expose, int config_override, int launch_override) {
  g_sw.expose = expose ? 1 : 0;
  g_sw.config_override = config_override < 0 ? -1 : (config_override ? 1 : 0);
  g_sw.launch_override = launch_override < 0 ? -1 : (launch_override ? 1 : 0);
  coverage_resolve();
}

void coverage_set_flush_callback(void (*callback)()) { g_sw.flush_callback = callback; }

void coverage_set_reason_resolver(const char *(*resolver)(uint32_t, uint32_t)) { g_sw.reason_resolver = resolver; }

// A resolver that returns null gets the same default text as a missing one, so the result is never
// null.
const char *coverage_fallback_reason(uint32_t target, uint8_t mx) {
  if (!g_sw.reason_resolver) return "exact_entry_unavailable";
  const char *r = g_sw.reason_resolver(target, mx & 3);
  return r ? r : "exact_entry_unavailable";
}

// ---- identity

void coverage_clean_copy(char *dst, size_t size, const char *src) {
  size_t i = 0;
  if (src)
    for (; src[i] && i + 1 < size; i++) {
      unsigned char c = (unsigned char)src[i];
      dst[i] = (c < 0x20 || c == 0x7F || c == '"' || c == '\\') ? '_' : (char)c;
    }
  dst[i] = 0;
}

void coverage_begin(const char *rom_sha256, const char *module_id, const char *program_digest, const char *mapper) {
  init_identity();
  if (g_paths.journal_file) {
    if (std::fclose(g_paths.journal_file) != 0) {
      fprintf(stderr, "[coverage] journal close failed\n");
      g_paths.failed = true;
    }
    g_paths.journal_file = nullptr;
  }
  // Must come before the paths and identity are overwritten, since it tests and archives those of
  // the capture that is ending. With a fixed manifest name the next capture would otherwise write
  // over this file; generated names differ by capture id and need no archiving.
  if (coverage_identity_set() && g_paths.prepared && g_paths.manifest[0] && env_nonempty("TOLVANE_TIER2_MANIFEST"))
    coverage_archive_manifest(g_paths.manifest);
  g_paths.prepared = false;
  g_paths.manifest[0] = 0;
  g_paths.journal[0] = 0;
  // The next cost sample allocates a fresh zeroed table, so costs from the previous ROM don't mix
  // with the new ones.
  std::free(g_cov_costs);
  g_cov_costs = nullptr;
  g_cov_dropped_costs = 0;
  coverage_clean_copy(g_cov_identity.rom_sha256, sizeof g_cov_identity.rom_sha256, rom_sha256);
  coverage_clean_copy(g_cov_identity.module_id, sizeof g_cov_identity.module_id,
                      module_id && module_id[0] ? module_id : "main");
  coverage_clean_copy(g_cov_identity.program_digest, sizeof g_cov_identity.program_digest, program_digest);
  coverage_clean_copy(g_cov_identity.mapper, sizeof g_cov_identity.mapper, mapper && mapper[0] ? mapper : "unknown");
}

void coverage_set_generation_digest(const char *digest) {
  init_identity();
  coverage_clean_copy(g_cov_identity.generation_digest, sizeof g_cov_identity.generation_digest, digest);
}

bool coverage_identity_set() { return g_cov_identity.rom_sha256[0] != 0; }

// ---- paths

void coverage_prepare_paths(const char *title) {
  init_identity();
  if (g_paths.prepared) return;
  if (!g_sw.resolved) coverage_resolve();
  // Set before the work is done, so a failed attempt isn't repeated on each call; failed then
  // stays set until a new preparation.
  g_paths.prepared = true;
  g_paths.new_preparation = !g_sw.on;
  if (g_sw.on && !g_cov_identity.build_digest[0]) read_build_digest();
  g_paths.failed = false;

  char clean[80];
  const char *t = title && title[0] ? title : "unknown";
  size_t n = 0;
  // Everything but letters, digits and hyphens becomes an underscore, which keeps path separators
  // and dots out of the file name: "My Game: 2" gives "My_Game__2".
  for (; t[n] && n < 79; n++) {
    unsigned char c = (unsigned char)t[n];
    clean[n] = (std::isalnum(c) || c == '-') ? (char)c : '_';
  }
  clean[n] = 0;
  // The count keeps ids apart when two captures start in the same second of one process.
  g_paths.capture_count++;
  snprintf(g_paths.capture_id, sizeof g_paths.capture_id, "%s_%lld_p%ld_s%u", clean, (long long)std::time(nullptr),
#ifdef _WIN32
           (long)_getpid(),
#else
           (long)getpid(),
#endif
           g_paths.capture_count);

  // Twice the permitted length, so that an overlong path shows up in the length checks below
  // instead of being silently truncated to a valid-looking one.
  char manifest[2 * kCovPathMax];
  bool ok = true;
  const char *fixed = env_nonempty("TOLVANE_TIER2_MANIFEST");
  if (fixed) {
    // The earlier manifest could not be moved away and still holds the fixed name, so this capture
    // adds its id to the name and leaves that file intact. The flag applies to one preparation
    // only.
    if (g_paths.archive_failed) {
      snprintf(manifest, sizeof manifest, "%s.%s.json", fixed, g_paths.capture_id);
      g_paths.archive_failed = false;
    } else {
      snprintf(manifest, sizeof manifest, "%s", fixed);
    }
  } else {
    char dir[2 * kCovPathMax], title_dir[2 * kCovPathMax + 96];
    const char *d = env_nonempty("TOLVANE_COVERAGE_DIR");
    if (d) {
      snprintf(dir, sizeof dir, "%s", d);
    } else {
      const char *base = env_nonempty("LOCALAPPDATA");
      snprintf(dir, sizeof dir, "%s/tolvane-coverage", base ? base : ".");
    }
    snprintf(title_dir, sizeof title_dir, "%s/%s", dir, clean);
    if (std::strlen(title_dir) >= kCovPathMax) ok = false;
    // Folders are made only when capture is on, and the outer one first, because make_dir creates
    // a single level.
    if (ok && g_sw.on && (!make_dir(dir) || !make_dir(title_dir))) ok = false;
    int w = snprintf(manifest, sizeof manifest, "%s/%s.json", title_dir, g_paths.capture_id);
    if (w < 0 || (size_t)w >= sizeof manifest) ok = false;
  }
  if (std::strlen(manifest) >= kCovPathMax) ok = false;

  char journal[2 * kCovPathMax];
  const char *j = env_nonempty("TOLVANE_TIER2_JOURNAL");
  if (j && strcmp(j, "0") != 0) {
    snprintf(journal, sizeof journal, "%s", j);
  } else {
    size_t len = std::strlen(manifest);
    // Dropping the five characters of ".json" turns "a/run.json" into "a/run.jsonl"; a name with
    // another ending just gets ".jsonl" appended.
    if (len >= 5 && strcmp(manifest + len - 5, ".json") == 0) len -= 5;
    snprintf(journal, sizeof journal, "%.*s.jsonl", (int)len, manifest);
  }
  if (std::strlen(journal) >= kCovPathMax) ok = false;

  if (ok) {
    std::strcpy(g_paths.manifest, manifest);
    std::strcpy(g_paths.journal, journal);
  }
  fprintf(stderr, "[coverage] %s (%s); export: %s\n", g_sw.on ? "enabled" : "disabled", g_sw.source,
          ok ? g_paths.manifest : "");
  if (!ok) {
    g_paths.manifest[0] = 0;
    g_paths.journal[0] = 0;
    g_paths.failed = true;
    fprintf(stderr, "[coverage] cannot create capture directory/path\n");
  }
}

// Returns an empty string when no path could be prepared. The pointer refers to shared storage
// that a later preparation rewrites.
const char *coverage_manifest_path(const char *title) {
  coverage_prepare_paths(title);
  return g_paths.manifest;
}

const char *coverage_journal_path() { return g_paths.journal; }
const char *coverage_capture_id() { return g_paths.capture_id; }
bool coverage_failed() { return g_paths.failed; }
// Increments first, so the global holds the last number given out: 41 becomes 42 and 42 is
// returned.
uint64_t coverage_next_sequence() { return ++g_cov_sequence; }

// Moves an existing manifest aside under the current capture id. Having nothing to move counts as
// success; a failed move sets archive_failed, which steers the next preparation to another name.
bool coverage_archive_manifest(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return true;
  char archived[2 * kCovPathMax];
  int w = snprintf(archived, sizeof archived, "%s.%s.previous.json", path, g_paths.capture_id);
  std::error_code ec;
  if (w > 0 && (size_t)w < kCovPathMax) std::filesystem::rename(path, archived, ec);
  if (w <= 0 || (size_t)w >= kCovPathMax || ec) {
    fprintf(stderr, "[coverage] could not archive prior checkpoint: %s\n", path);
    g_paths.archive_failed = true;
    return false;
  }
  return true;
}

void coverage_paths_unprepare() { g_paths.prepared = false; }

// ---- journal file

FILE *coverage_journal_open(const char *title) {
  if (!g_sw.resolved) coverage_resolve();
  if (!g_sw.on) return nullptr;
  coverage_prepare_paths(title);
  if (g_paths.failed || !g_paths.journal[0]) return nullptr;
  if (g_paths.journal_file) return g_paths.journal_file;
  // Must happen before opening for append, or the first new row would join the torn one.
  repair_journal_tail(g_paths.journal);
  FILE *f = std::fopen(g_paths.journal, "ab");
  if (!f) {
    fprintf(stderr, "[coverage] cannot open journal: %s\n", g_paths.journal);
    g_paths.failed = true;
    return nullptr;
  }
  // setvbuf is valid only before any other operation on the stream.
  setvbuf(f, g_journal_buffer, _IOFBF, sizeof g_journal_buffer);
  g_paths.journal_file = f;
  // Registered once per process, however often the journal is reopened; the handler does nothing
  // if the journal is already closed.
  if (!g_paths.atexit_registered) {
    g_paths.atexit_registered = true;
    std::atexit(journal_close_at_exit);
  }
  return f;
}

void coverage_journal_flush() {
  if (g_paths.journal_file && std::fflush(g_paths.journal_file) != 0) {
    fprintf(stderr, "[coverage] journal flush failed\n");
    g_paths.failed = true;
  }
}

void coverage_journal_close() {
  if (!g_paths.journal_file) return;
  if (std::fclose(g_paths.journal_file) != 0) {
    fprintf(stderr, "[coverage] journal close failed\n");
    g_paths.failed = true;
  }
  // Cleared even after a failed close, because fclose ends the stream's life either way.
  g_paths.journal_file = nullptr;
}

// The caller must have finished and flushed the temporary file. If the rename fails, path is left
// as it was; once it succeeds the result is true, whether or not the folder could be flushed.
bool coverage_replace_file(const char *temp_path, const char *path) {
  std::error_code ec;
  std::filesystem::rename(temp_path, path, ec);
  if (ec) return false;
#ifndef _WIN32
  // Make the rename itself durable: flush the folder that holds the name.
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  int dir = open(parent.empty() ? "." : parent.c_str(), O_RDONLY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
#endif
  return true;
}

// ---- cost samples

CoverageCost *coverage_cost_row(uint8_t processor, uint32_t pc24, uint8_t mx, uint8_t e) {
  if (!g_cov_costs) {
    g_cov_costs = (CoverageCost *)std::calloc(kCovCostRows, sizeof(CoverageCost));
    if (!g_cov_costs) return nullptr;
  }
  uint32_t start = cost_start(processor, pc24, mx, e);
  for (uint32_t i = 0; i < kCovCostProbe; i++) {
    CoverageCost *row = &g_cov_costs[(start + i) & (kCovCostRows - 1)];
    if (!row->used) {
      row->used = 1;
      row->pc24 = pc24;
      row->mx = mx;
      row->emulation = e;
      row->processor = processor;
      return row;
    }
    if (row->pc24 == pc24 && row->mx == mx && row->emulation == e && row->processor == processor) return row;
  }
  return nullptr;
}

void coverage_cost_sample_processor(uint8_t processor, uint32_t pc24, uint8_t mx, uint8_t e, uint32_t cycles) {
  if (!coverage_enabled()) return;
  coverage_restore_once();
  // Masking here makes equal states share a row: an mx of 7 is counted under 3.
  CoverageCost *row = coverage_cost_row(processor, pc24 & 0xFFFFFF, mx & 3, e & 1);
  if (!row) {
    g_cov_dropped_costs++;
    return;
  }
  row->instructions++;
  row->guest_cycles += cycles;
}

void coverage_cost_sample(uint32_t pc24, uint8_t mx, uint8_t e, uint32_t cycles) {
  coverage_cost_sample_processor(0, pc24, mx, e, cycles);
}

// ---- RAM routines

uint32_t coverage_fnv1a(const uint8_t *bytes, size_t n) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < n; i++) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

void coverage_ram_routine(uint32_t entry, uint32_t site, uint8_t mx) {
  entry &= 0xFFFFFF;
  uint8_t bank = (uint8_t)(entry >> 16);
  if (bank != 0x7E && bank != 0x7F) return;
  CoverageRamRoutine *row = nullptr;
  for (uint32_t i = 0; i < g_cov_ram_count; i++)
    if (g_cov_ram[i].entry_pc24 == entry && g_cov_ram[i].mx == mx) row = &g_cov_ram[i];
  uint8_t bytes[kCovRamBytes];
  auto read_bytes = [&]() {
    // The cast wraps the address within the bank: from entry $7EFFFE the third byte comes from
    // $7E0000, not from bank $7F.
    for (uint32_t i = 0; i < kCovRamBytes; i++) bytes[i] = snes_bus_read8(&g_cpu, bank, (uint16_t)(entry + i));
  };
  // The first run stores the bytes and their hash as the reference for later runs. A full table
  // only counts the overflow, and known routines are still updated.
  if (!row) {
    if (g_cov_ram_count >= kCovRamRows) {
      g_cov_ram_overflow++;
      return;
    }
    row = &g_cov_ram[g_cov_ram_count++];
    std::memset(row, 0, sizeof *row);
    row->entry_pc24 = entry;
    row->first_caller = site & 0xFFFFFF;
    row->mx = mx;
    row->first_frame = (int32_t)g_frame;
    read_bytes();
    std::memcpy(row->bytes, bytes, sizeof bytes);
    row->hash = coverage_fnv1a(bytes, sizeof bytes);
  } else if (!row->nondeterministic && (row->hits <= 63 || row->hits % 256 == 0)) {
    read_bytes();
    if (coverage_fnv1a(bytes, sizeof bytes) != row->hash || row->likely_len != 0) row->nondeterministic = 1;
  }
  row->hits++;
}

// Empties the tables and paths but keeps the switch with its overrides, the sequence number and
// the capture count, so a test that needs those reset must do it separately.
void coverage_forget_for_tests() {
  coverage_journal_close();
  std::free(g_cov_table.rows);
  std::free(g_cov_table.index);
  // The rows and index were just freed, so the whole table is replaced to leave no stale pointers
  // or counts.
  g_cov_table = CoverageTable{};
  std::free(g_cov_costs);
  g_cov_costs = nullptr;
  g_cov_dropped_costs = 0;
  g_cov_ram_count = 0;
  g_cov_ram_overflow = 0;
  g_cov_identity.rom_sha256[0] = 0;
  g_paths.prepared = false;
  g_paths.failed = false;
  g_paths.archive_failed = false;
  g_paths.manifest[0] = 0;
  g_paths.journal[0] = 0;
  coverage_restore_rearm();
}
