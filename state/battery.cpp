// Battery saves and the crash-safe replacement of the player's files.
//
// Deliberate divergences from the plain rotate-then-publish order:
// - The old file is never renamed away. It is held under a second name (a
//   hard link, or a copy where links are refused), the new file is renamed
//   over it, and only then does the second name become the backup: a crash
//   at any moment leaves the old file or the new one under the name, never
//   neither, and a failed save leaves the backup as it was.
// - Temporary files get a fresh name each time and are made exclusively
//   (never opened through a link or over a file that is already there).
// - The directory is flushed after the rename, so the rename itself survives
//   a power loss.
// - The migration of a legacy battery file goes through the same
//   replacement, so a crash during it cannot leave a half-copied save.
// - The battery RAM is also written during play, a couple of seconds after
//   the game last changed it, and before every state file is written or
//   read, so a crash or a killed process loses at most the last moments of
//   in-game saving. At exit it is written only when it changed.
#include "state/battery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cart/cart.h"
#include "core/snes/emu_lock.h"
#include "core/snes/machine.h"
#include "core/snes/snes.h"
#include "exec/game_hooks.h"
#include "exec/title.h"

namespace {

// Legacy battery files are the size of a cartridge's RAM; anything larger is
// not one.
constexpr long kLegacyLimit = 16 << 20;
// Battery RAM unchanged this long is written; RAM that keeps changing is
// written this often.
constexpr uint64_t kQuietMs = 2000, kBusyMs = 5000;
// Boards whose coprocessor writes the battery RAM itself, past the bus's
// mark: their RAM is compared this often instead.
constexpr uint64_t kCoprocPollMs = 1000;

StatePublishStep s_last_failure;

bool fault(StatePublishStep step, const std::string &name) {
  return state_file_fault_for_tests && state_file_fault_for_tests(step, name.c_str());
}

// A failing write from the test seam stores the first half of the bytes, as
// a full disk would, and then fails.
bool write_all(int fd, const void *data, size_t length, const std::string &name) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  if (fault(kPublishWrite, name)) {
    length /= 2;
    while (length > 0) {
      ssize_t n = ::write(fd, p, length);
      if (n <= 0) break;
      p += n;
      length -= (size_t)n;
    }
    errno = ENOSPC;
    return false;
  }
  while (length > 0) {
    ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= (size_t)n;
  }
  return true;
}

// A name beside `base` that nothing has: base + ".tmp." + six characters.
void fresh_name(const std::string &base, std::string *out) {
  static uint64_t counter;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t x = ((uint64_t)ts.tv_nsec << 20) ^ (uint64_t)ts.tv_sec ^ ((uint64_t)::getpid() << 40) ^
               (++counter * 0x9E3779B97F4A7C15ull);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  char tail[7];
  for (int i = 0; i < 6; i++, x /= 62) tail[i] = kChars[x % 62];
  tail[6] = 0;
  *out = base + ".tmp." + tail;
}

// Makes a new file beside `base` exclusively (O_EXCL also refuses a link in
// its place); -1 when none can be made.
int create_fresh(const std::string &base, std::string *name) {
  for (int attempt = 0; attempt < 64; attempt++) {
    fresh_name(base, name);
    if (fault(kPublishCreate, *name)) {
      errno = EACCES;
      return -1;
    }
    int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes a fresh file beside `base`, flushes it to the disk and closes it.
// The name goes to `name` (also on failure, when a file was made, so the
// caller can remove it). The step that failed goes to `step`.
bool write_durable_fresh(const std::string &base, const void *data, size_t length, std::string *name,
                         StatePublishStep *step) {
  int fd = create_fresh(base, name);
  if (fd < 0) {
    *step = kPublishCreate;
    return false;
  }
  bool ok = write_all(fd, data, length, *name);
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) *step = kPublishWrite;
  return ok;
}

// Makes a rename inside the file's directory durable. A failure here loses
// nothing the rename has not already published, so it is not reported.
void sync_directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool read_file(const char *path, long limit, std::string *out) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  out->clear();
  char buf[4096];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out->append(buf, n);
    if ((long)out->size() > limit) {
      ok = false;
      break;
    }
  }
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok;
}

bool exists(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

// A second name for the file at `path` as it is now, under a fresh name
// beside `backup`: a hard link, or a durable copy where the file system has
// none. The name goes to `fresh`.
bool hold_old_file(const std::string &path, const std::string &backup, std::string *fresh) {
  if (fault(kPublishBackup, path)) return false;
  for (int attempt = 0; attempt < 64; attempt++) {
    fresh_name(backup, fresh);
    if (::link(path.c_str(), fresh->c_str()) == 0) return true;
    if (errno != EEXIST) break;
  }
  std::string bytes;
  StatePublishStep step;
  if (!read_file(path.c_str(), 1L << 30, &bytes)) return false;
  if (write_durable_fresh(backup, bytes.data(), bytes.size(), fresh, &step)) return true;
  if (step != kPublishCreate) ::unlink(fresh->c_str());
  return false;
}

int rename_file(const std::string &from, const std::string &to) {
  if (fault(kPublishRename, to)) {
    errno = EIO;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

Cart *battery_cart() {
  Cart *cart = g_snes ? g_snes->cart : nullptr;
  return cart && cart->sram && cart->sram_size > 0 ? cart : nullptr;
}

void battery_path(char *path, size_t size) { std::snprintf(path, size, "%s/save.srm", kSaveDir); }

// The watch over the battery RAM during play. `seen` is the RAM as last
// looked at, `on_disk` what the file holds as far as this run knows.
struct BatteryWatch {
  bool armed;
  const Cart *cart;  // the cartridge and load it watches
  uint32_t generation;
  size_t size;
  uint8_t *seen, *on_disk;
  bool on_disk_known;  // a whole file was read at start, or one was written
  bool pending;        // seen differs from on_disk, or may
  uint64_t first_change, last_change;
  uint64_t next_poll, retry_at;
  uint64_t load_count;
};

BatteryWatch s_watch;
uint32_t s_publishes;

void watch_stop() {
  std::free(s_watch.seen);
  std::free(s_watch.on_disk);
  s_watch = BatteryWatch{};
}

// The watched cartridge while it is still the one loaded; else null (and the
// watch ends).
Cart *watched_cart() {
  if (!s_watch.armed) return nullptr;
  Cart *cart = battery_cart();
  if (!cart || cart != s_watch.cart || cart->sram_generation != s_watch.generation ||
      (size_t)cart->sram_size != s_watch.size) {
    watch_stop();
    return nullptr;
  }
  return cart;
}

void watch_start(Cart *cart, bool whole_file_read) {
  watch_stop();
  size_t size = (size_t)cart->sram_size;
  s_watch.seen = static_cast<uint8_t *>(std::malloc(size));
  s_watch.on_disk = static_cast<uint8_t *>(std::malloc(size));
  if (!s_watch.seen || !s_watch.on_disk) {
    watch_stop();
    return;
  }
  std::memcpy(s_watch.seen, cart->sram, size);
  std::memcpy(s_watch.on_disk, cart->sram, size);
  s_watch.armed = true;
  s_watch.cart = cart;
  s_watch.generation = cart->sram_generation;
  s_watch.size = size;
  s_watch.on_disk_known = whole_file_read;
  s_watch.load_count = snes_state_load_count();
  cart->sram_written = 0;
}

bool coproc_writes_ram(const Cart *cart) { return cart->superfx || cart->sa1 || cart->cx4; }

// Copies the RAM under the emulation lock into `seen`; true when it differs
// from what was seen before.
bool take_copy(Cart *cart) {
  emu_lock_enter();
  cart->sram_written = 0;
  bool changed = std::memcmp(s_watch.seen, cart->sram, s_watch.size) != 0;
  if (changed) std::memcpy(s_watch.seen, cart->sram, s_watch.size);
  emu_lock_leave();
  return changed;
}

// Writes `seen` when it differs from what the file holds (`always`: also
// when no whole file was read at start).
int publish_seen(bool always) {
  s_watch.pending = false;
  bool same = std::memcmp(s_watch.seen, s_watch.on_disk, s_watch.size) == 0;
  if (same && (s_watch.on_disk_known || !always)) return 1;
  sram_ensure_dirs();
  char path[128];
  battery_path(path, sizeof path);
  if (!sram_publish_file(path, s_watch.seen, s_watch.size)) {
    s_watch.pending = true;
    return 0;
  }
  s_publishes++;
  std::memcpy(s_watch.on_disk, s_watch.seen, s_watch.size);
  s_watch.on_disk_known = true;
  return 1;
}

}  // namespace

bool (*state_file_fault_for_tests)(StatePublishStep step, const char *name) = nullptr;

StatePublishStep state_file_last_failure() { return s_last_failure; }

void sram_ensure_dirs() { ::mkdir(kSaveDir, 0777); }

int state_file_publish(const char *path, const void *data, size_t length, bool keep_backup) {
  if (!path || !*path || (!data && length > 0)) return 0;
  const std::string target = path, backup = target + ".bak";
  // Only a file is replaced: a rename would put the bytes in place of a
  // device, a pipe or a folder of that name.
  struct stat st;
  if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    std::fprintf(stderr, "[saves] %s is not a file; not replaced\n", path);
    s_last_failure = kPublishRename;
    return 0;
  }
  std::string tmp;
  StatePublishStep step = kPublishWrite;
  if (!write_durable_fresh(target, data, length, &tmp, &step)) {
    std::fprintf(stderr, "Unable to write %s\n", tmp.c_str());
    if (step != kPublishCreate) ::unlink(tmp.c_str());
    s_last_failure = step;
    return 0;
  }
  // The old file is held under a second name before the new one replaces
  // it, and becomes the backup only once the new one is in place.
  std::string held;
  if (keep_backup && exists(path) && !hold_old_file(target, backup, &held)) {
    std::fprintf(stderr, "Unable to rotate %s to %s\n", path, backup.c_str());
    ::unlink(tmp.c_str());
    s_last_failure = kPublishBackup;
    return 0;
  }
  if (rename_file(tmp, target) != 0) {
    std::fprintf(stderr, "Unable to publish %s\n", path);
    ::unlink(tmp.c_str());
    if (!held.empty()) ::unlink(held.c_str());
    s_last_failure = kPublishRename;
    return 0;
  }
  if (!held.empty() && rename_file(held, backup) != 0) {
    // The save itself is in place; only the backup stays a generation older.
    std::fprintf(stderr, "[saves] %s saved, but %s still holds an older copy\n", path, backup.c_str());
    ::unlink(held.c_str());
  }
  sync_directory_of(target);
  return 1;
}

int sram_publish_file(const char *path, const void *data, size_t length) {
  return state_file_publish(path, data, length, true);
}

void sram_load() {
  Cart *cart = battery_cart();
  if (!cart) {
    watch_stop();
    return;
  }
  char path[128];
  battery_path(path, sizeof path);

  const GameInfo *game = snes_game_hooks();
  if (game && game->id && *game->id && !exists(path)) {
    char legacy[64];
    std::snprintf(legacy, sizeof legacy, "%s/%s.srm", kSaveDir, game->id);
    std::string bytes;
    if (std::strcmp(legacy, path) != 0 && read_file(legacy, kLegacyLimit, &bytes)) {
      sram_ensure_dirs();
      if (state_file_publish(path, bytes.data(), bytes.size(), false))
        std::fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy, path);
    }
  }

  bool whole = false;
  if (FILE *f = std::fopen(path, "rb")) {
    size_t n = std::fread(cart->sram, 1, (size_t)cart->sram_size, f);
    if (n < (size_t)cart->sram_size) std::fprintf(stderr, "Error reading %s\n", path);
    else whole = true;
    std::fclose(f);
  }
  watch_start(cart, whole);
}

int sram_save() {
  Cart *cart = battery_cart();
  if (!cart) return 1;
  sram_ensure_dirs();
  char path[128];
  battery_path(path, sizeof path);
  if (!sram_publish_file(path, cart->sram, (size_t)cart->sram_size)) return 0;
  s_publishes++;
  if (watched_cart() == cart) {
    std::memcpy(s_watch.on_disk, cart->sram, s_watch.size);
    s_watch.on_disk_known = true;
  }
  return 1;
}

void sram_watch(uint64_t now) {
  Cart *cart = watched_cart();
  if (!cart) return;
  bool look = cart->sram_written != 0;
  if (snes_state_load_count() != s_watch.load_count) {
    s_watch.load_count = snes_state_load_count();
    look = true;  // a state load brings the battery RAM of its moment
  }
  if (coproc_writes_ram(cart) && now >= s_watch.next_poll) {
    s_watch.next_poll = now + kCoprocPollMs;
    look = true;
  }
  if (look && take_copy(cart)) {
    if (!s_watch.pending) s_watch.first_change = now;
    s_watch.pending = true;
    s_watch.last_change = now;
  }
  if (!s_watch.pending || now < s_watch.retry_at) return;
  if (now - s_watch.last_change < kQuietMs && now - s_watch.first_change < kBusyMs) return;
  if (!publish_seen(false)) {
    // Said on stderr by the replacement; tried again a little later.
    s_watch.retry_at = now + kBusyMs;
    s_watch.first_change = now;
  }
}

int sram_flush() {
  Cart *cart = watched_cart();
  if (!cart) return 1;
  take_copy(cart);
  s_watch.load_count = snes_state_load_count();
  return publish_seen(false);
}

int sram_save_at_exit() {
  Cart *cart = watched_cart();
  if (!cart) return sram_save();
  take_copy(cart);
  return publish_seen(true);
}

uint32_t sram_publish_count() { return s_publishes; }
