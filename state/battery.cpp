// Battery saves. Every file of the player's is replaced through the
// crash-safe writer of core/file/file_io.h.
//
// Deliberate divergences from the plain read-at-start, write-at-exit order:
// - The migration of a legacy battery file goes through the same
//   replacement, so a crash during it cannot leave a half-copied save; it
//   is made only where neither save.srm nor its backup exists (the legacy
//   file stays after a migration, so a lone backup is newer than it).
// - The battery RAM is also written during play, a couple of seconds after
//   the game last changed it, and before every state file is written or
//   read, so a crash or a killed process loses at most the last moments of
//   in-game saving. At exit it is written only when it changed.
// - A save.srm shorter than the battery RAM is not loaded in part: the
//   backup is loaded when it is whole, and every file the rotation would
//   otherwise drop unread (a cut file, a longer one's whole contents, a
//   backup without its save.srm) is first kept under a name of its own.
// - A save.srm that cannot be read whole (a read error, no permission, over
//   64 MiB, or something that is not a file there) is treated as a cut one:
//   moved aside as it stands, and the game goes on from a whole backup.
// - So is a backup that cannot be read whole: moved aside before any
//   rotation would replace it. Every write, move and rotation keeps one
//   rule (see battery_replace).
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
// Why saving is held back in this run, or why the last battery save failed
// ("" when neither): the exit's box names it.
char s_failure[800];

// Set when a file found at start could not be kept aside: the watch, once
// started, writes nothing (BatteryWatch::kept).
bool s_hold;

// The one rule every write, move and rotation of save.srm and its backup
// in this file keeps:
//   nothing in saves/ that may hold the player's progress is replaced or
//   removed unless this session read it whole (or wrote it) or a newer
//   whole copy of it is on disk; and save.srm is never absent while its
//   backup is the only whole copy.
// What this session knows of each of the two names is the identity of what
// stood there when it was read whole or written (KnownName). A name that
// names nothing may be written; a name whose thing is not the one known
// holds bytes this session never saw:
// - save.srm of that kind is not replaced without a backup (a rotation
//   keeps it, as the backup, so that is allowed);
// - a backup of that kind is moved aside under a name of its own before a
//   rotation would replace it, and where it cannot be moved the save is
//   refused (battery_replace);
// - save.srm is not moved away while a whole backup was read this session
//   (keep_moved): the backup goes in its place by a swap (put_in_place).
// Kept-aside names are only ever made new, never replaced.
struct KnownName {
  bool set;
  dev_t dev;
  ino_t ino;
  off_t size;
  struct timespec mtime;
};
KnownName s_known_srm, s_known_bak;
// A whole backup was read at start and is still where it was.
bool s_backup_whole;

void known_note(KnownName *known, const char *path) {
  struct stat st;
  *known = KnownName{};
  if (::lstat(path, &st) != 0) return;
  known->set = true;
  known->dev = st.st_dev;
  known->ino = st.st_ino;
  known->size = st.st_size;
  known->mtime = st.st_mtim;
}

bool known_same(const KnownName &a, const KnownName &b) {
  return a.set == b.set && (!a.set || (a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
                                       a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec));
}

// True when what stands at `path` may be replaced: nothing is there, or
// the thing this session read whole or wrote there.
bool known_there(const KnownName &known, const char *path) {
  struct stat st;
  if (::lstat(path, &st) != 0) return errno == ENOENT;
  KnownName now;
  known_note(&now, path);
  return known.set && known_same(known, now);
}

bool keep_moved(const char *path, const char *what, char *out, size_t size, int *err);
const char *aside_word(const char *path);

// Writes save.srm (`path`), keeping the rule above; with `rotate` the old
// file becomes the backup. A failure's line goes to `message`.
int battery_replace(const char *path, const void *data, size_t length, bool rotate, std::string *message) {
  message->clear();
  char backup[160];
  std::snprintf(backup, sizeof backup, "%s.bak", path);
  const bool srm_known = known_there(s_known_srm, path);
  struct stat st;
  const bool rotates = rotate && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
  if (!rotate && !srm_known) {
    *message = std::string(path) + " is not the file this session read; not replaced";
    errno = EEXIST;
    return 0;
  }
  if (rotates && !known_there(s_known_bak, backup)) {
    // A backup this session never read: kept aside before the rotation.
    char aside[200];
    int err = 0;
    if (!keep_moved(backup, aside_word(backup), aside, sizeof aside, &err)) {
      *message = std::string("Unable to keep ") + backup + " aside (" + std::strerror(err) + "), so " + path +
                 " is not saved: a save would replace it";
      errno = err;
      return 0;
    }
    std::fprintf(stderr, "[saves] %s was not read by this session; it is kept as %s before a save replaces it\n",
                 backup, aside);
    s_known_bak = KnownName{};
  }
  KnownName bak_before;
  known_note(&bak_before, backup);
  const int ok = file_publish(path, data, length, rotate, message);
  const int err = errno;
  if (ok) {
    KnownName bak_now;
    known_note(&bak_now, backup);
    // The old save.srm became the backup: known as far as it was.
    if (!known_same(bak_before, bak_now)) {
      if (srm_known) s_known_bak = bak_now;
      else s_known_bak = KnownName{};
      s_backup_whole = false;
    }
    known_note(&s_known_srm, path);
  }
  errno = err;
  return ok;
}

// The battery save's replacement (the backup kept); a failure's line is
// also kept for the exit.
int publish_battery(const char *path, const void *data, size_t length) {
  std::string message;
  const int ok = battery_replace(path, data, length, true, &message);
  sram_note_publish(ok, errno);
  if (!message.empty()) std::fprintf(stderr, "[saves] %s\n", message.c_str());
  if (ok) s_failure[0] = 0;
  else std::snprintf(s_failure, sizeof s_failure, "%s", message.empty() ? "not written" : message.c_str());
  return ok;
}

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
  s_watch.kept = s_hold;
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
  if (!publish_battery(path, s_watch.seen, s_watch.size)) {
    s_watch.pending = true;
    return 0;
  }
  s_publishes++;
  std::memcpy(s_watch.on_disk, s_watch.seen, s_watch.size);
  s_watch.on_disk_known = true;
  return 1;
}

// Says in `out` why the saves folder cannot be used when it is a link to
// nothing (mkdir takes the link's name for a folder there); false else.
bool saves_folder_fault(char *out, size_t size) {
  struct stat st;
  if (::lstat(kSaveDir, &st) != 0 || !S_ISLNK(st.st_mode) || ::stat(kSaveDir, &st) == 0 || errno != ENOENT)
    return false;
  char to[256];
  const ssize_t n = ::readlink(kSaveDir, to, sizeof to - 1);
  to[n > 0 ? n : 0] = 0;
  std::snprintf(out, size,
                "The saves folder %s is a link to %s, which does not exist, so no battery save or state can be "
                "written. Make the folder it points to (%s), or remove the link %s so the game makes a folder of its "
                "own.",
                kSaveDir, to, to, kSaveDir);
  return true;
}

}  // namespace

StatePublishStep state_file_last_failure() { return file_publish_last_failure(); }

// The saves folder's fault has been said on stderr (once a run is enough).
static bool s_folder_fault_said;

void sram_ensure_dirs() {
  // The result stays the caller's to meet (the write that follows fails and
  // says so); a folder that cannot be made is said once, with why.
  bool &said = s_folder_fault_said;
  if (::mkdir(kSaveDir, 0777) != 0 && !said) {
    const int err = errno;
    char why[1024];
    if (err != EEXIST) {
      said = true;
      std::fprintf(stderr, "[saves] cannot create the folder %s: %s\n", kSaveDir, std::strerror(err));
    } else if (saves_folder_fault(why, sizeof why)) {
      said = true;
      std::fprintf(stderr, "[saves] %s\n", why);
    }
  }
}

int state_file_publish(const char *path, const void *data, size_t length, bool keep_backup) {
  std::string message;
  int ok = file_publish(path, data, length, keep_backup, &message);
  const int err = errno;
  if (!message.empty()) std::fprintf(stderr, "[saves] %s\n", message.c_str());
  errno = err;
  return ok;
}

int sram_publish_file(const char *path, const void *data, size_t length) {
  return state_file_publish(path, data, length, true);
}

namespace {

struct timespec realtime_now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

// When this run started: temporary files older than that are no save in
// progress of this run.
const struct timespec s_run_started = realtime_now();

// What the load found that the player is told of at start: each finding
// adds its sentences; sram_load says the whole on stderr at the end.
char s_notice[2400];

void notice(const char *format, ...) __attribute__((format(printf, 1, 2)));
void notice(const char *format, ...) {
  const size_t used = std::strlen(s_notice);
  if (used + 2 >= sizeof s_notice) return;
  char *at = s_notice + used;
  if (used > 0) *at++ = ' ';
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(at, sizeof s_notice - (size_t)(at - s_notice), format, ap);
  va_end(ap);
}

// Holds back every battery save of this run (a file found at start could not
// be kept aside): neither it nor its backup is replaced. `format` says why,
// for the exit (the first reason is kept).
void hold_saves(const char *format, ...) __attribute__((format(printf, 1, 2)));
void hold_saves(const char *format, ...) {
  if (!s_hold) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(s_failure, sizeof s_failure, format, ap);
    va_end(ap);
  }
  s_hold = true;
  s_watch.kept = s_watch.armed;
}

// What the player can do about a failed write, by its error.
const char *write_advice(int err) {
  if (err == ENOSPC || err == EDQUOT) return "Free some space on the disk that holds the saves folder.";
  if (err == EEXIST)
    return "Every name for a kept copy is taken: remove old kept copies (save.srm.<what>-<time>) from the saves "
           "folder.";
  return "Check that the saves folder can be written to.";
}

// What the player can do about a file at `path` that could not be moved
// aside (`err`), in `out`.
void move_advice(const char *path, int err, char *out, size_t size) {
  if (err == EACCES || err == EROFS || err == EPERM)
    std::snprintf(out, size,
                  "The saves folder cannot be written to (%s): to save again, close the game, make the saves folder "
                  "writable, then move %s out of the saves folder.",
                  std::strerror(err), path);
  else if (err == ENOSPC || err == EDQUOT)
    std::snprintf(out, size, "%s Then start the game again.", write_advice(err));
  else if (err == EEXIST)
    std::snprintf(out, size, "%s To save again, close the game and move %s out of the saves folder.",
                  write_advice(err), path);
  else std::snprintf(out, size, "To save again, close the game and move %s out of the saves folder.", path);
}

// The time in kept-aside names: local, "YYYYmmdd-HHMMSS".
void aside_stamp(char *stamp, size_t size) {
  const time_t now = std::time(nullptr);
  struct tm local;
  std::snprintf(stamp, size, "0");
  if (localtime_r(&now, &local)) std::strftime(stamp, size, "%Y%m%d-%H%M%S", &local);
}

// The n-th name of its own beside `path` for a file kept aside:
// "<path>.<what>-<stamp>", then "-2", "-3" ... False when it does not fit.
bool aside_name(const char *path, const char *what, const char *stamp, int n, char *out, size_t size) {
  int w = n == 1 ? std::snprintf(out, size, "%s.%s-%s", path, what, stamp)
                 : std::snprintf(out, size, "%s.%s-%s-%d", path, what, stamp, n);
  return w > 0 && (size_t)w < size;
}

// How many names "-2" ... are tried after the first one is taken.
constexpr int kAsideNames = 99;

bool taken(const char *name) {
  struct stat st;
  return ::lstat(name, &st) == 0 || errno != ENOENT;
}

// Keeps a copy of `bytes` (what `path` holds) under the first free name of
// its own; a file already under a name is never replaced. The file itself
// stays. True with the name in `out`; else the fault in `err`.
bool keep_copy(const char *path, const std::string &bytes, const char *what, char *out, size_t size, int *err) {
  char stamp[32];
  aside_stamp(stamp, sizeof stamp);
  *err = EEXIST;
  for (int n = 1; n <= kAsideNames && aside_name(path, what, stamp, n, out, size); n++) {
    if (taken(out)) continue;
    std::string message;
    if (file_publish_new(out, bytes.data(), bytes.size(), &message)) return true;
    *err = errno;
    if (*err == EEXIST) continue;
    if (!message.empty()) std::fprintf(stderr, "[saves] %s\n", message.c_str());
    return false;
  }
  std::fprintf(stderr, "[saves] no free name to keep %s aside as %s\n", path, out);
  return false;
}

// Moves `path` (whatever stands there; a link is moved, not followed) to the
// first free name of its own; nothing already there is replaced. True with
// the name in `out`; else the fault in `err`.
bool keep_moved(const char *path, const char *what, char *out, size_t size, int *err) {
  char srm[128];
  battery_path(srm, sizeof srm);
  if (s_backup_whole && std::strcmp(path, srm) == 0) {
    // The backup would be the only whole copy with no save.srm beside it.
    std::fprintf(stderr, "[saves] %s is not moved away while its backup is the only whole copy\n", path);
    *err = EBUSY;
    return false;
  }
  char stamp[32];
  aside_stamp(stamp, sizeof stamp);
  *err = EEXIST;
  for (int n = 1; n <= kAsideNames && aside_name(path, what, stamp, n, out, size); n++) {
    if (taken(out)) continue;
    if (file_move_new(path, out) == 0) return true;
    *err = errno;
    if (*err == EEXIST) continue;
    std::fprintf(stderr, "[saves] cannot rename %s to %s: %s\n", path, out, std::strerror(*err));
    return false;
  }
  std::fprintf(stderr, "[saves] no free name to keep %s aside as %s\n", path, out);
  return false;
}

// The temporary files of kept-aside names ("save.srm.cut-20250101-120000",
// "save.srm.bak.long-20250101-120000-2"): a copy killed half-way.
bool is_aside_name(const char *name, size_t length) {
  const std::string base(name, length);
  size_t at = 0;
  for (const char *start : {"save.srm.bak.", "save.srm."})
    if (base.rfind(start, 0) == 0) {
      at = std::strlen(start);
      break;
    }
  if (at == 0) return false;
  const size_t word = at;
  while (at < base.size() && base[at] >= 'a' && base[at] <= 'z') at++;
  if (at == word) return false;
  // "-" eight digits "-" six digits, and perhaps "-" and a count.
  const char *stamp = "-dddddddd-dddddd";
  for (const char *p = stamp; *p; p++, at++) {
    if (at >= base.size()) return false;
    if (*p == 'd' ? !(base[at] >= '0' && base[at] <= '9') : base[at] != *p) return false;
  }
  if (at == base.size()) return true;
  if (base[at++] != '-' || at == base.size()) return false;
  for (; at < base.size(); at++)
    if (!(base[at] >= '0' && base[at] <= '9')) return false;
  return true;
}

// True when `stem` + ".sav" is a name the title's state files get: a
// numbered slot, the quick slot or the autosave (state/slots.cpp and
// state/autosave.cpp: "<prefix>3.sav", "<prefix>quick.sav",
// "<prefix>auto.sav"; without a prefix "<id>_save3.sav", "<id>_quick.sav",
// "<id>_auto.sav"; without either "save3.sav", "quick.sav", "auto.sav").
bool is_state_stem(const std::string &stem) {
  const GameInfo *game = snes_game_hooks();
  const char *prefix = game && game->save_prefix && *game->save_prefix ? game->save_prefix : nullptr;
  const char *id = game && game->id && *game->id ? game->id : nullptr;
  const std::string numbered = prefix ? prefix : id ? std::string(id) + "_save" : "save";
  const std::string named = prefix ? prefix : id ? std::string(id) + "_" : "";
  if (stem == named + "quick" || stem == named + "auto") return true;
  if (stem.size() <= numbered.size() || stem.size() > numbered.size() + 2 ||
      stem.compare(0, numbered.size(), numbered) != 0)
    return false;
  for (size_t i = numbered.size(); i < stem.size(); i++)
    if (stem[i] < '0' || stem[i] > '9') return false;
  return true;
}

// The names the game itself writes in the save folder, whose temporary
// files a killed save leaves behind: save.srm, its backup, the kept-aside
// names, and the title's state files and their thumbnails. A player's own
// file of another name ("my.srm", "old.sav") is none of them.
bool is_own_name(const char *name, size_t length) {
  std::string base(name, length);
  if (base == "save.srm" || base == "save.srm.bak" || is_aside_name(name, length)) return true;
  const std::string thumb = ".thumb", sav = ".sav";
  if (base.size() > thumb.size() && base.compare(base.size() - thumb.size(), thumb.size(), thumb) == 0)
    base.resize(base.size() - thumb.size());
  if (base.size() <= sav.size() || base.compare(base.size() - sav.size(), sav.size(), sav) != 0) return false;
  return is_state_stem(base.substr(0, base.size() - sav.size()));
}

// The largest battery file read whole (a cartridge's RAM is far smaller).
constexpr size_t kBatteryFileLimit = 64u << 20;

// What stands at `path` when it could not be read whole (`status` and
// `found` of file_read_regular, `err` its errno): a word for its kept-aside
// name, and in `cause` what the player is told ("is a FIFO, not a file").
// Null when nothing is there (or a link to nothing, which holds no save).
const char *unreadable_cause(const char *path, int status, const char *found, int err, char *cause, size_t size) {
  struct stat st;
  if (::lstat(path, &st) != 0) return nullptr;
  if (S_ISLNK(st.st_mode) && status == 1) {
    struct stat target;
    if (::stat(path, &target) != 0 && errno == ENOENT) return nullptr;
    char to[256];
    ssize_t n = ::readlink(path, to, sizeof to - 1);
    to[n > 0 ? n : 0] = 0;
    if (found) std::snprintf(cause, size, "is a link to %s, %s, not a file", to, found);
    else std::snprintf(cause, size, "is a link to %s, which cannot be read (%s)", to, std::strerror(err));
    return "link";
  }
  if (status == 1 && found) {
    std::snprintf(cause, size, "is %s, not a file", found);
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISSOCK(st.st_mode)) return "socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "device";
    return "other";
  }
  if (status == 2) {
    std::snprintf(cause, size, "is larger than 64 MiB");
    return "large";
  }
  std::snprintf(cause, size, "cannot be read (%s)", std::strerror(err));
  return "unreadable";
}

// A word for the kept-aside name of what stands at `path`, by its kind
// ("kept" for a file).
const char *aside_word(const char *path) {
  struct stat st;
  if (::lstat(path, &st) != 0 || S_ISREG(st.st_mode)) return "kept";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISSOCK(st.st_mode)) return "socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "device";
  return "other";
}

// The first free kept-aside name of `what` beside `path`, in `out`.
bool free_aside_name(const char *path, const char *what, char *out, size_t size) {
  char stamp[32];
  aside_stamp(stamp, sizeof stamp);
  for (int n = 1; n <= kAsideNames && aside_name(path, what, stamp, n, out, size); n++)
    if (!taken(out)) return true;
  return false;
}

// What stands at save.srm (`cause` says what) could not be moved aside
// (`err`): the game goes on as `loaded` says, the player is told, and
// nothing in the folder is replaced in this session.
void hold_unmoved(Cart *cart, const char *path, const char *cause, const char *loaded, int err) {
  char advice[400];
  move_advice(path, err, advice, sizeof advice);
  notice("%s %s. %s, but %s could not be moved aside (%s), so nothing in the saves folder is replaced: this "
         "session is not saved. %s",
         path, cause, loaded, path, std::strerror(err), advice);
  watch_start(cart, false);
  hold_saves("%s %s and could not be moved aside (%s), so nothing in the saves folder is replaced in this "
             "session. %s",
             path, cause, std::strerror(err), advice);
}

// Puts the first `size` bytes of the backup in place of what stands at
// save.srm (`path`) without a moment when save.srm names nothing: the copy
// is made under the kept-aside name of `what` and swapped with what stands
// at `path`, which so has its kept-aside name the moment the copy is in
// place (no killed start leaves it under a temporary name the sweep would
// take). Where the file system has no swap, what stands there gets a
// second kept-aside name first and the copy is renamed over `path`. True
// with that thing's name in `aside`; else false with the fault in `err`
// and what stands at `path` as it was.
bool put_in_place(const char *path, const std::string &backup_bytes, size_t size, const char *what, char *aside,
                  size_t aside_size, int *err) {
  char copy[200], spare[200];
  if (!keep_copy(path, backup_bytes.substr(0, size), what, copy, sizeof copy, err)) return false;
  bool swapped = false;
  if (!free_aside_name(path, what, spare, sizeof spare)) {
    *err = EEXIST;
  } else if (file_exchange(copy, path, spare, &swapped) == 0) {
    std::snprintf(aside, aside_size, "%s", swapped ? copy : spare);
    known_note(&s_known_srm, path);
    return true;
  } else {
    *err = errno;
  }
  // The copy holds nothing the backup does not.
  ::unlink(copy);
  return false;
}

// Replaces save.srm with `data` without a rotation (the load's own writes);
// the line of a failure goes to stderr.
bool put_battery(const char *path, const void *data, size_t length) {
  std::string message;
  const bool ok = battery_replace(path, data, length, false, &message);
  const int err = errno;
  if (!message.empty()) std::fprintf(stderr, "[saves] %s\n", message.c_str());
  errno = err;
  return ok;
}

// Fills the battery RAM from save.srm, or from its backup when save.srm is
// cut short or cannot be read, and starts the watch. Every case keeps the
// rule of battery_replace; no file is ever rotated away unread:
// - the backup not readable whole (a read error, no permission, over
//   64 MiB, or a FIFO, folder, socket, device or a link to one there):
//   moved aside as it is before anything else, whatever save.srm is.
// - save.srm whole: loaded. A link to a file is read, and the first save
//   puts a file in its place (said at start).
// - save.srm longer than the RAM: its first bytes are loaded, the whole file
//   is copied aside, and the exit writes the RAM's size back.
// - save.srm cut, its backup whole: the backup is loaded and put in place
//   of save.srm, the cut file is copied aside first.
// - save.srm cut, no whole backup: both cut files are moved aside and the
//   RAM starts as the cartridge load left it; saved as usual.
// - save.srm not readable, its backup whole: the backup is loaded, and its
//   copy swapped in place of what stood at save.srm (put_in_place).
// - save.srm not readable, no whole backup: moved aside as it is; the game
//   goes on from its first bytes when those can be read, and writes
//   save.srm at its first save.
// - no save.srm, only the backup (the player may have removed save.srm to
//   start over): not loaded, moved aside where no save rotates it away.
// When a file cannot be kept aside, nothing in the folder is replaced in
// this run (a change since is a failed save), and the box at start says so.
void load_battery_file(Cart *cart, const char *path) {
  const size_t size = (size_t)cart->sram_size;
  char backup[160], aside[200], aside_backup[200];
  std::snprintf(backup, sizeof backup, "%s.bak", path);
  std::string bytes;
  const char *found = nullptr;
  const int status = file_read_regular(path, kBatteryFileLimit, &bytes, &found);
  const int read_err = errno;
  char cause[400] = "";
  const char *what = status != 0 ? unreadable_cause(path, status, found, read_err, cause, sizeof cause) : nullptr;
  if (status == 0) known_note(&s_known_srm, path);

  // The backup: read whole, or moved aside as it stands before anything
  // could rotate it away.
  std::string backup_bytes;
  const char *backup_found = nullptr;
  const int backup_status = file_read_regular(backup, kBatteryFileLimit, &backup_bytes, &backup_found);
  const int backup_read_err = errno;
  const bool backup_file = backup_status == 0;
  const bool whole_backup = backup_file && backup_bytes.size() >= size;
  char backup_cause[400] = "";
  const char *backup_what =
      backup_file ? nullptr
                  : unreadable_cause(backup, backup_status, backup_found, backup_read_err, backup_cause,
                                     sizeof backup_cause);
  if (!backup_what) known_note(&s_known_bak, backup);  // read whole, or nothing there
  s_backup_whole = whole_backup;
  if (backup_what) {
    int err = 0;
    if (keep_moved(backup, backup_what, aside_backup, sizeof aside_backup, &err)) {
      notice("The backup %s %s; it is kept aside unchanged as %s, where no save replaces it.", backup,
             backup_cause, aside_backup);
    } else {
      char advice[400];
      move_advice(backup, err, advice, sizeof advice);
      notice("The backup %s %s and could not be moved aside (%s), so nothing in the saves folder is replaced: "
             "this session is not saved. %s",
             backup, backup_cause, std::strerror(err), advice);
      hold_saves("%s %s and could not be moved aside (%s), so nothing in the saves folder is replaced in this "
                 "session. %s",
                 backup, backup_cause, std::strerror(err), advice);
    }
  }
  const char *no_backup = backup_what ? "and its backup cannot be read either" : "and there is no backup";

  if (status == 0 && bytes.size() >= size) {
    std::memcpy(cart->sram, bytes.data(), size);
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
      char to[256];
      const ssize_t n = ::readlink(path, to, sizeof to - 1);
      to[n > 0 ? n : 0] = 0;
      notice("%s is a link to %s. The game reads its battery save from there, but a link is never written "
             "through: the first save puts a file of its own at %s, and %s stays as it is.",
             path, to, path, to);
    }
    if (bytes.size() == size) {
      watch_start(cart, true);
      return;
    }
    // Longer than the RAM: written back at the RAM's size, the rest kept.
    int err = 0;
    const bool kept = keep_copy(path, bytes, "long", aside, sizeof aside, &err);
    if (kept)
      std::fprintf(stderr,
                   "[saves] %s holds %zu bytes, more than the battery RAM's %zu: its first %zu are loaded and the "
                   "whole file is kept as %s\n",
                   path, bytes.size(), size, size, aside);
    else
      notice("%s holds %zu bytes, more than the battery RAM's %zu: its first %zu are loaded. It could not be "
             "copied aside (%s), so neither it nor %s is replaced: this session is not saved. %s",
             path, bytes.size(), size, size, std::strerror(err), backup, write_advice(err));
    watch_start(cart, false);
    if (!kept)
      hold_saves("%s holds more than a battery save and could not be copied aside (%s), so neither it nor %s is "
                 "replaced in this session. %s",
                 path, std::strerror(err), backup, write_advice(err));
    return;
  }
  if (what) {
    // Not readable whole: never read in part when a whole backup is there;
    // without one, its first bytes when they can be read.
    std::string head;
    if (!whole_backup && (status == 2 || status == 3)) {
      if (FILE *f = file_fopen_regular(path, nullptr)) {
        head.resize(size);
        head.resize(std::fread(&head[0], 1, size, f));
        std::fclose(f);
      }
    }
    const bool from_head = head.size() == size;
    if (whole_backup) std::memcpy(cart->sram, backup_bytes.data(), size);
    else if (from_head) std::memcpy(cart->sram, head.data(), size);
    char loaded[400];
    if (whole_backup) std::snprintf(loaded, sizeof loaded, "The game goes on from its backup %s", backup);
    else if (from_head)
      std::snprintf(loaded, sizeof loaded, "The game goes on from the first %zu bytes it could read", size);
    else std::snprintf(loaded, sizeof loaded, "The game starts without a battery save");
    int err = 0;
    if (whole_backup) {
      // A longer backup's whole is kept first: the next rotation replaces it.
      if (backup_bytes.size() > size &&
          !keep_copy(backup, backup_bytes, "long", aside_backup, sizeof aside_backup, &err)) {
        notice("%s %s. %s. The whole of the backup, longer than a battery save, could not be kept aside (%s), so "
               "nothing in the saves folder is replaced: this session is not saved. %s",
               path, cause, loaded, std::strerror(err), write_advice(err));
        watch_start(cart, false);
        hold_saves("%s holds more than a battery save and could not be copied aside (%s), so it is not replaced "
                   "in this session. %s",
                   backup, std::strerror(err), write_advice(err));
        return;
      }
      if (put_in_place(path, backup_bytes, size, what, aside, sizeof aside, &err)) {
        notice("%s %s. %s, which is now %s again. What stood there is kept as %s.", path, cause, loaded, path,
               aside);
        watch_start(cart, true);
        return;
      }
      // What stands at save.srm stays, and so does the backup.
      hold_unmoved(cart, path, cause, loaded, err);
      return;
    }
    if (!keep_moved(path, what, aside, sizeof aside, &err)) {
      hold_unmoved(cart, path, cause, loaded, err);
      return;
    }
    // No whole backup: a cut one goes aside too.
    bool ok = true;
    if (backup_file) ok = keep_moved(backup, "cut", aside_backup, sizeof aside_backup, &err);
    if (backup_file && ok)
      notice("%s %s. Its backup %s was cut short (%zu bytes). %s and saves as usual; what stood there is kept as "
             "%s, the cut backup as %s.",
             path, cause, backup, backup_bytes.size(), loaded, aside, aside_backup);
    else if (ok)
      notice("%s %s %s. %s and saves as usual; what stood there is kept as %s.", path, cause, no_backup, loaded,
             aside);
    else
      notice("%s %s; it is kept as %s. Its backup %s was cut short and could not be kept aside (%s). %s, but "
             "nothing in the saves folder is replaced: this session is not saved. %s",
             path, cause, aside, backup, std::strerror(err), loaded, write_advice(err));
    // Nothing whole stands at save.srm now: the first save writes it, even
    // of RAM that did not change.
    watch_start(cart, false);
    if (!ok)
      hold_saves("the cut backup %s could not be kept aside (%s), so nothing in the saves folder is replaced in "
                 "this session. %s",
                 backup, std::strerror(err), write_advice(err));
    return;
  }
  if (status != 0) {
    // No save.srm. A backup on its own is not loaded, but kept where no
    // save rotates it away, and the player is told how to use it.
    watch_start(cart, false);
    int err = 0;
    if (backup_file) {
      if (keep_moved(backup, "kept", aside, sizeof aside, &err)) {
        s_backup_whole = false;
        s_known_bak = KnownName{};
        notice("%s is missing, but a backup of an earlier battery save was there. The game starts without a "
               "battery save, and the backup is kept as %s. To play from it, close the game and rename that file "
               "to save.srm (in place of the one this session saves).",
               path, aside);
      } else {
        // Where it stands, a save would rotate it away: nothing is saved.
        const char *first = err == EACCES || err == EROFS || err == EPERM
                                ? "The saves folder cannot be written to: make it writable first. "
                                : "";
        notice("%s is missing, but a backup of an earlier battery save is there: %s. The game starts without a "
               "battery save. The backup could not be moved aside (%s), so nothing in the saves folder is "
               "replaced: this session is not saved. %sTo play from the backup, close the game and rename it to "
               "save.srm; to start over, move it out of the saves folder.",
               path, backup, std::strerror(err), first);
        hold_saves("%s is there without its save.srm and could not be moved aside (%s), so nothing in the saves "
                   "folder is replaced in this session. %sTo play from it, close the game and rename it to "
                   "save.srm; to start over, move it out of the saves folder.",
                   backup, std::strerror(err), first);
      }
    }
    return;
  }
  // save.srm is cut short: never loaded in part.
  const size_t cut = bytes.size();
  std::fprintf(stderr, "Error reading %s\n", path);
  if (whole_backup) {
    std::memcpy(cart->sram, backup_bytes.data(), size);
    int err = 0;
    const bool cut_kept = keep_copy(path, bytes, "cut", aside, sizeof aside, &err);
    const bool long_kept = !cut_kept || backup_bytes.size() == size ||
                           keep_copy(backup, backup_bytes, "long", aside_backup, sizeof aside_backup, &err);
    bool put = false;
    if (cut_kept && long_kept) {
      put = put_battery(path, backup_bytes.data(), size);
      err = errno;
    }
    if (put) {
      notice("%s was cut short (it holds %zu of the %zu bytes of a battery save), so the game goes on from its "
             "backup %s, which is now %s again. The cut file is kept as %s.",
             path, cut, size, backup, path, aside);
      watch_start(cart, true);
      return;
    }
    char failed[600];
    if (!cut_kept)
      std::snprintf(failed, sizeof failed, "The cut file could not be kept aside (%s)", std::strerror(err));
    else if (!long_kept)
      std::snprintf(failed, sizeof failed,
                    "The cut file is kept as %s, but the whole of the backup, longer than a battery save, could not "
                    "be kept aside (%s)",
                    aside, std::strerror(err));
    else
      std::snprintf(failed, sizeof failed,
                    "The cut file is kept as %s, but the backup could not be put in place of %s (%s)", aside, path,
                    std::strerror(err));
    notice("%s was cut short (it holds %zu of the %zu bytes of a battery save), so the game goes on from its "
           "backup %s. %s, so neither file is replaced in this session: what the game saves now is not kept. %s",
           path, cut, size, backup, failed, write_advice(err));
    watch_start(cart, false);
    hold_saves("%s was cut short. %s, so neither it nor %s is replaced in this session. %s", path, failed, backup,
               write_advice(err));
    return;
  }
  // Nothing whole to go on from: the cut files are moved aside and the
  // session starts empty.
  const bool cut_backup = backup_file;
  int err = 0;
  bool ok = keep_moved(path, "cut", aside, sizeof aside, &err);
  if (ok && cut_backup) ok = keep_moved(backup, "cut", aside_backup, sizeof aside_backup, &err);
  if (ok && cut_backup)
    notice("%s was cut short (it holds %zu of the %zu bytes of a battery save), and so was its backup %s (%zu "
           "bytes). The game starts without a battery save and saves as usual; the cut files are kept as %s and "
           "%s.",
           path, cut, size, backup, backup_bytes.size(), aside, aside_backup);
  else if (ok)
    notice("%s was cut short (it holds %zu of the %zu bytes of a battery save) %s. The game starts without a "
           "battery save and saves as usual; the cut file is kept as %s.",
           path, cut, size, no_backup, aside);
  else
    notice("%s was cut short (it holds %zu of the %zu bytes of a battery save) and there is no whole backup. The "
           "game starts without a battery save. The cut file could not be kept aside (%s), so nothing in the saves "
           "folder is replaced in this session: what the game saves now is not kept. %s",
           path, cut, size, std::strerror(err), write_advice(err));
  watch_start(cart, false);
  if (!ok)
    hold_saves("%s was cut short and could not be kept aside (%s), so nothing in the saves folder is replaced in "
               "this session. %s",
               path, std::strerror(err), write_advice(err));
}

}  // namespace

const char *sram_load_notice() { return s_notice; }

const char *sram_save_failure() { return s_failure; }

bool sram_saves_held() { return watched_cart() && s_watch.kept; }

int state_remove_stale_temporaries() {
  int n = file_remove_stale_temporaries_if(kSaveDir, is_own_name, s_run_started);
  if (n > 0) {
    std::printf("*** Removed %d temporary file%s that interrupted saves left in %s\n", n, n == 1 ? "" : "s",
                kSaveDir);
    std::fflush(stdout);
  }
  return n;
}

namespace {

void load_saves(Cart *cart) {
  if (!cart) {
    watch_stop();
    return;
  }
  char path[128];
  battery_path(path, sizeof path);

  char folder[1024];
  if (saves_folder_fault(folder, sizeof folder)) {
    notice("%s", folder);
    s_folder_fault_said = true;
  }
  // A legacy file is migrated only where the game has written no battery
  // save of its own yet: a backup without its save.srm is newer than the
  // legacy file (which stays after every migration) and is kept aside as it
  // is, not put behind an older save.
  const GameInfo *game = snes_game_hooks();
  char backup[160];
  std::snprintf(backup, sizeof backup, "%s.bak", path);
  if (game && game->id && *game->id && !exists(path) && !taken(backup)) {
    char legacy[64];
    std::snprintf(legacy, sizeof legacy, "%s/%s.srm", kSaveDir, game->id);
    std::string bytes;
    if (std::strcmp(legacy, path) != 0 && read_file(legacy, kLegacyLimit, &bytes)) {
      sram_ensure_dirs();
      if (put_battery(path, bytes.data(), bytes.size()))
        std::fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy, path);
    }
  }

  load_battery_file(cart, path);
}

}  // namespace

void sram_load() {
  s_notice[0] = 0;
  s_failure[0] = 0;
  s_hold = false;
  s_known_srm = s_known_bak = KnownName{};
  s_backup_whole = false;
  state_remove_stale_temporaries();
  load_saves(battery_cart());
  if (s_notice[0]) std::fprintf(stderr, "[saves] %s\n", s_notice);
}

int sram_save() {
  Cart *cart = battery_cart();
  if (!cart) return 1;
  if (watched_cart() == cart && s_watch.kept) return 0;
  sram_ensure_dirs();
  char path[128];
  battery_path(path, sizeof path);
  if (!publish_battery(path, cart->sram, (size_t)cart->sram_size)) return 0;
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

// ---- Failures during play ---------------------------------------------------

namespace {

uint32_t s_failed_runs;
int s_failed_errno;

}  // namespace

void sram_note_publish(int ok, int err) {
  if (ok) return;
  // Called before the result is recorded: no failure on record means the
  // last save was written, or none was tried since the load.
  if (!s_failure[0]) s_failed_runs++;
  s_failed_errno = err;
}

uint32_t sram_failed_runs() { return s_failed_runs; }

int sram_failed_errno() { return s_failed_errno; }
