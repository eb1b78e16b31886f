// Battery saves. Every file of the player's is replaced through the
// crash-safe writer of core/file/file_io.h.
//
// Deliberate divergences from the plain read-at-start, write-at-exit order:
// - The migration of a legacy battery file goes through the same
//   replacement, so a crash during it cannot leave a half-copied save.
// - The battery RAM is also written during play, a couple of seconds after
//   the game last changed it, and before every state file is written or
//   read, so a crash or a killed process loses at most the last moments of
//   in-game saving. At exit it is written only when it changed.
// - A save.srm shorter than the battery RAM is not loaded in part: the
//   backup is loaded when it is whole, and every file the rotation would
//   otherwise drop unread (a cut file, a longer one's whole contents, a
//   backup without its save.srm) is first kept under a name of its own.
#include "state/battery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cart/cart.h"
#include "core/file/file_io.h"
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

bool read_file(const char *path, long limit, std::string *out) {
  return file_read_regular(path, (size_t)limit, out, nullptr) == 0;
}

bool exists(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0;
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
  bool kept;           // a file at start could not be read whole or kept aside: neither it nor its backup is replaced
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
  // A file that could not be read whole or kept aside, and its backup, stay
  // as they are: what changed since is not saved (and is a failure).
  if (s_watch.kept) return same ? 1 : 0;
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

StatePublishStep state_file_last_failure() { return file_publish_last_failure(); }

void sram_ensure_dirs() {
  // The result stays the caller's to meet (the write that follows fails and
  // says so); a folder that cannot be made is said once, with why.
  static bool said;
  if (::mkdir(kSaveDir, 0777) != 0 && errno != EEXIST && !said) {
    said = true;
    std::fprintf(stderr, "[saves] cannot create the folder %s: %s\n", kSaveDir, std::strerror(errno));
  }
}

int state_file_publish(const char *path, const void *data, size_t length, bool keep_backup) {
  std::string message;
  int ok = file_publish(path, data, length, keep_backup, &message);
  if (!message.empty()) std::fprintf(stderr, "[saves] %s\n", message.c_str());
  return ok;
}

int sram_publish_file(const char *path, const void *data, size_t length) {
  return state_file_publish(path, data, length, true);
}

namespace {

// The names of the files the game keeps in the save folder, whose
// temporary files a killed save leaves behind.
const char *const kSaveSuffixes[] = {".srm", ".srm.bak", ".sav", ".thumb", nullptr};

struct timespec realtime_now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

// When this run started: temporary files older than that are no save in
// progress of this run.
const struct timespec s_run_started = realtime_now();

// What the load found that the player is told of at start.
char s_notice[1600];

void notice(const char *format, ...) __attribute__((format(printf, 1, 2)));
void notice(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(s_notice, sizeof s_notice, format, ap);
  va_end(ap);
  std::fprintf(stderr, "[saves] %s\n", s_notice);
}

// A name of its own beside `path` for a file kept aside:
// "<path>.<what>-<local time>", with "-2", "-3" ... when that is taken.
bool aside_name(const char *path, const char *what, char *out, size_t size) {
  const time_t now = std::time(nullptr);
  struct tm local;
  char stamp[32] = "0";
  if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  for (int n = 1; n < 100; n++) {
    int w = n == 1 ? std::snprintf(out, size, "%s.%s-%s", path, what, stamp)
                   : std::snprintf(out, size, "%s.%s-%s-%d", path, what, stamp, n);
    if (w <= 0 || (size_t)w >= size) return false;
    struct stat st;
    if (::lstat(out, &st) != 0 && errno == ENOENT) return true;
  }
  return false;
}

// Keeps a copy of `bytes` (what `path` holds) under a name of its own; the
// file itself stays. True with the name in `out`.
bool keep_copy(const char *path, const std::string &bytes, const char *what, char *out, size_t size) {
  return aside_name(path, what, out, size) && state_file_publish(out, bytes.data(), bytes.size(), false);
}

// Moves `path` to a name of its own. True with the name in `out`.
bool keep_moved(const char *path, const char *what, char *out, size_t size) {
  if (!aside_name(path, what, out, size)) return false;
  if (::rename(path, out) == 0) return true;
  std::fprintf(stderr, "[saves] cannot rename %s to %s: %s\n", path, out, std::strerror(errno));
  return false;
}

// The largest battery file read whole (a cartridge's RAM is far smaller).
constexpr size_t kBatteryFileLimit = 64u << 20;

// Fills the battery RAM from save.srm, or from its backup when save.srm is
// cut short, and starts the watch. No file is ever rotated away unread:
// - save.srm whole: loaded.
// - save.srm longer than the RAM: its first bytes are loaded, the whole file
//   is copied aside, and the exit writes the RAM's size back.
// - save.srm cut, its backup whole: the backup is loaded and put in place
//   of save.srm, the cut file is copied aside first.
// - save.srm cut, no whole backup: both cut files are moved aside and the
//   RAM starts as the cartridge load left it; saved as usual.
// - no save.srm, only the backup (the player may have removed save.srm to
//   start over): not loaded, moved aside where no save rotates it away.
// When a file cannot be kept aside, nothing in the folder is replaced in
// this run (a change since is a failed save).
void load_battery_file(Cart *cart, const char *path) {
  const size_t size = (size_t)cart->sram_size;
  char backup[160], aside[200], aside_backup[200];
  std::snprintf(backup, sizeof backup, "%s.bak", path);
  std::string bytes;
  const char *found = nullptr;
  const int status = file_read_regular(path, kBatteryFileLimit, &bytes, &found);
  const int read_err = errno;
  if (status == 1 && found) {
    std::fprintf(stderr, "[saves] %s is %s, not a file; the battery RAM starts empty and is not saved there\n",
                 path, found);
    watch_start(cart, false);
    return;
  }
  struct stat there;
  if (status == 1 && ::stat(path, &there) == 0) {
    // There but not readable: kept as it is, and so is its backup.
    std::fprintf(stderr, "Error reading %s: %s; it is not loaded, and neither it nor %s is replaced in this run\n",
                 path, std::strerror(read_err), backup);
    watch_start(cart, false);
    s_watch.kept = s_watch.armed;
    return;
  }
  if (status == 2 || status == 3) {
    // Kept as it is: too large to copy aside, or not readable to its end.
    std::string head;
    if (FILE *f = file_fopen_regular(path, nullptr)) {
      head.resize(size);
      head.resize(std::fread(&head[0], 1, size, f));
      std::fclose(f);
    }
    if (head.size() == size) std::memcpy(cart->sram, head.data(), size);
    std::fprintf(stderr, "Error reading %s: %s; %s, and neither it nor %s is replaced in this run\n", path,
                 status == 2 ? "it is larger than 64 MiB" : std::strerror(read_err),
                 head.size() == size ? "its first bytes are loaded" : "it is not loaded", backup);
    watch_start(cart, head.size() == size);
    s_watch.kept = s_watch.armed;
    return;
  }
  if (status == 0 && bytes.size() >= size) {
    std::memcpy(cart->sram, bytes.data(), size);
    if (bytes.size() == size) {
      watch_start(cart, true);
      return;
    }
    // Longer than the RAM: written back at the RAM's size, the rest kept.
    const bool kept = keep_copy(path, bytes, "long", aside, sizeof aside);
    if (kept)
      std::fprintf(stderr,
                   "[saves] %s holds %zu bytes, more than the battery RAM's %zu: its first %zu are loaded and the "
                   "whole file is kept as %s\n",
                   path, bytes.size(), size, size, aside);
    else
      std::fprintf(stderr,
                   "[saves] %s holds %zu bytes, more than the battery RAM's %zu: its first %zu are loaded; it "
                   "could not be copied aside, so neither it nor %s is replaced in this run\n",
                   path, bytes.size(), size, size, backup);
    watch_start(cart, false);
    s_watch.kept = !kept && s_watch.armed;
    return;
  }
  std::string backup_bytes;
  const char *backup_found = nullptr;
  const bool backup_file = file_read_regular(backup, kBatteryFileLimit, &backup_bytes, &backup_found) == 0;
  if (status != 0) {
    // No save.srm. A backup on its own is not loaded, but kept where no
    // save rotates it away, and the player is told how to use it.
    if (backup_file) {
      if (keep_moved(backup, "kept", aside, sizeof aside))
        notice("%s is missing, but a backup of an earlier battery save was there. The game starts without a "
               "battery save, and the backup is kept as %s. To play from it, close the game and rename that file "
               "to save.srm (in place of the one this session saves).",
               path, aside);
      else
        notice("%s is missing, but a backup of an earlier battery save is there: %s. The game starts without a "
               "battery save. To play from the backup, close the game and rename it to save.srm (in place of the "
               "one this session saves).",
               path, backup);
    }
    watch_start(cart, false);
    return;
  }
  // save.srm is cut short: never loaded in part.
  const size_t cut = bytes.size();
  std::fprintf(stderr, "Error reading %s\n", path);
  if (backup_file && backup_bytes.size() >= size) {
    std::memcpy(cart->sram, backup_bytes.data(), size);
    bool ok = keep_copy(path, bytes, "cut", aside, sizeof aside);
    bool long_kept = true;
    if (ok && backup_bytes.size() > size) long_kept = keep_copy(backup, backup_bytes, "long", aside_backup, sizeof aside_backup);
    ok = ok && long_kept && state_file_publish(path, backup_bytes.data(), size, false);
    if (ok) {
      notice("%s was cut short (it holds %zu of the %zu bytes of a battery save), so the game goes on from its "
             "backup %s, which is now %s again. The cut file is kept as %s.",
             path, cut, size, backup, path, aside);
      watch_start(cart, true);
    } else {
      notice("%s was cut short (it holds %zu of the %zu bytes of a battery save), so the game goes on from its "
             "backup %s. The cut file could not be kept aside, so neither file is replaced in this session: what "
             "the game saves now is not kept. Check that the saves folder can be written to.",
             path, cut, size, backup);
      watch_start(cart, false);
      s_watch.kept = s_watch.armed;
    }
    return;
  }
  // Nothing whole to go on from: the cut files are moved aside and the
  // session starts empty.
  const bool cut_backup = backup_file;
  bool ok = keep_moved(path, "cut", aside, sizeof aside);
  if (ok && cut_backup) ok = keep_moved(backup, "cut", aside_backup, sizeof aside_backup);
  if (ok && cut_backup)
    notice("%s was cut short (it holds %zu of the %zu bytes of a battery save), and so was its backup %s (%zu "
           "bytes). The game starts without a battery save and saves as usual; the cut files are kept as %s and "
           "%s.",
           path, cut, size, backup, backup_bytes.size(), aside, aside_backup);
  else if (ok)
    notice("%s was cut short (it holds %zu of the %zu bytes of a battery save) and there is no backup. The game "
           "starts without a battery save and saves as usual; the cut file is kept as %s.",
           path, cut, size, aside);
  else
    notice("%s was cut short (it holds %zu of the %zu bytes of a battery save) and there is no whole backup. The "
           "game starts without a battery save. The cut file could not be kept aside, so nothing in the saves "
           "folder is replaced in this session: what the game saves now is not kept. Check that the saves folder "
           "can be written to.",
           path, cut, size);
  watch_start(cart, false);
  s_watch.kept = !ok && s_watch.armed;
}

}  // namespace

const char *sram_load_notice() { return s_notice; }

int state_remove_stale_temporaries() {
  int n = file_remove_stale_temporaries(kSaveDir, kSaveSuffixes, s_run_started);
  if (n > 0) {
    std::printf("*** Removed %d temporary file%s that interrupted saves left in %s\n", n, n == 1 ? "" : "s",
                kSaveDir);
    std::fflush(stdout);
  }
  return n;
}

void sram_load() {
  s_notice[0] = 0;
  state_remove_stale_temporaries();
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

  load_battery_file(cart, path);
}

int sram_save() {
  Cart *cart = battery_cart();
  if (!cart) return 1;
  if (watched_cart() == cart && s_watch.kept) return 0;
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

int sram_keep_newer_file(const char *state_path, const struct timespec *state_written) {
  Cart *cart = watched_cart();
  if (!cart || !state_written || !s_watch.on_disk_known) return 0;
  char path[128];
  battery_path(path, sizeof path);
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  emu_lock_enter();
  const bool same = std::memcmp(cart->sram, s_watch.on_disk, s_watch.size) == 0;
  const bool file_newer = st.st_mtim.tv_sec > state_written->tv_sec ||
                          (st.st_mtim.tv_sec == state_written->tv_sec && st.st_mtim.tv_nsec > state_written->tv_nsec);
  if (!same && file_newer) {
    std::memcpy(cart->sram, s_watch.on_disk, s_watch.size);
    cart->sram_written = 0;
  }
  emu_lock_leave();
  if (same) return 0;
  if (!file_newer) {
    std::fprintf(stderr, "[saves] %s is newer than %s: the battery RAM it holds is kept\n", state_path, path);
    return 0;
  }
  std::memcpy(s_watch.seen, s_watch.on_disk, s_watch.size);
  s_watch.pending = false;
  s_watch.load_count = snes_state_load_count();
  std::fprintf(stderr, "[saves] %s is older than %s: the battery RAM of %s is kept, not the one in %s\n", state_path,
               path, path, state_path);
  return 1;
}
