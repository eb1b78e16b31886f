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
  bool kept;           // the file at start was cut short: neither it nor its backup is replaced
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
  // A cut file and its backup are the player's to mend: what changed since
  // is not saved (and is a failure), nothing is replaced.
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

}  // namespace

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

  bool whole = false, cut = false;
  const char *found = nullptr;
  if (FILE *f = file_fopen_regular(path, &found)) {
    // Read aside first: a file shorter than the RAM is a cut save, loaded
    // not in part but not at all.
    const size_t size = (size_t)cart->sram_size;
    uint8_t *bytes = static_cast<uint8_t *>(std::malloc(size));
    size_t n = bytes ? std::fread(bytes, 1, size, f) : 0;
    std::fclose(f);
    if (bytes && n == size) {
      std::memcpy(cart->sram, bytes, size);
      whole = true;
    } else {
      cut = true;
      std::fprintf(stderr,
                   "Error reading %s: it holds %zu of the battery RAM's %zu bytes; it is not loaded, and neither it "
                   "nor %s.bak is replaced in this run\n",
                   path, n, size, path);
    }
    std::free(bytes);
  } else if (found) {
    std::fprintf(stderr, "[saves] %s is %s, not a file; the battery RAM starts empty and is not saved there\n",
                 path, found);
  }
  watch_start(cart, whole);
  s_watch.kept = cut && s_watch.armed;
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
