// Regular-file reads and the crash-safe replacement of files.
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
#include "core/file/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool (*file_publish_fault_for_tests)(FilePublishStep step, const char *name) = nullptr;
int file_publish_fault_errno_for_tests = 0;
void (*file_publish_calls_for_tests)(const char *call, const char *name, const char *onto) = nullptr;
int (*file_read_fault_for_tests)(const struct stat *st, bool reading) = nullptr;

namespace {

FilePublishStep s_last_failure;

const char *kind_of(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

bool fault(FilePublishStep step, const std::string &name) {
  return file_publish_fault_for_tests && file_publish_fault_for_tests(step, name.c_str());
}

// The error a step failed by the test seam reports: the step's own (`usual`)
// unless the test chose one.
int fault_errno(int usual) { return file_publish_fault_errno_for_tests ? file_publish_fault_errno_for_tests : usual; }

// Tells the test seam of a flush or a rename about to be made.
void tell(const char *call, const std::string &name, const std::string *onto = nullptr) {
  if (file_publish_calls_for_tests) file_publish_calls_for_tests(call, name.c_str(), onto ? onto->c_str() : nullptr);
}

int flush_file(int fd, const std::string &name) {
  tell("flush", name);
  return ::fsync(fd);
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
    errno = fault_errno(ENOSPC);
    return false;
  }
  while (length > 0) {
    ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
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
      errno = fault_errno(EACCES);
      return -1;
    }
    int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes a fresh file beside `base`, flushes it to the disk and closes it.
// The name goes to `name` (also on failure, when a file was made, so the
// caller can remove it). The step that failed goes to `step`, errno to `err`.
bool write_durable_fresh(const std::string &base, const void *data, size_t length, std::string *name,
                         FilePublishStep *step, int *err, int mode = -1) {
  int fd = create_fresh(base, name);
  if (fd < 0) {
    *step = kPublishCreate;
    *err = errno;
    return false;
  }
  if (mode >= 0) ::fchmod(fd, (mode_t)mode);
  bool ok = write_all(fd, data, length, *name);
  if (ok && flush_file(fd, *name) != 0) ok = false;
  *err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    *err = errno;
  }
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
  tell("flush folder", dir);
  ::fsync(fd);
  ::close(fd);
}

// A second name for the file at `path` as it is now, under a fresh name
// beside `backup`: a hard link, or a durable copy where the file system has
// none. A link at `path` is copied, never linked: the backup is a file. The
// name goes to `fresh`.
bool hold_old_file(const std::string &path, const std::string &backup, std::string *fresh) {
  if (fault(kPublishBackup, path)) {
    errno = fault_errno(EIO);
    return false;
  }
  struct stat st;
  const bool plain = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  for (int attempt = 0; plain && attempt < 64; attempt++) {
    fresh_name(backup, fresh);
    if (::link(path.c_str(), fresh->c_str()) == 0) return true;
    if (errno != EEXIST) break;
  }
  std::string bytes;
  FilePublishStep step;
  int err;
  if (file_read_regular(path.c_str(), (size_t)1 << 30, &bytes, nullptr) != 0) return false;
  if (write_durable_fresh(backup, bytes.data(), bytes.size(), fresh, &step, &err)) return true;
  if (step != kPublishCreate) ::unlink(fresh->c_str());
  errno = err;
  return false;
}

int rename_file(const std::string &from, const std::string &to) {
  if (fault(kPublishRename, to)) {
    errno = fault_errno(EIO);
    return -1;
  }
  tell("rename", from, &to);
  return ::rename(from.c_str(), to.c_str());
}

void say(std::string *message, const std::string &text) {
  if (message) *message = text;
}

}  // namespace

int file_open_regular(const char *path, const char **found) {
  if (found) *found = nullptr;
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  // A device is not even opened (opening some has effects of its own); the
  // check after the open covers a file swapped in between.
  struct stat st;
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    if (found) *found = kind_of(st.st_mode);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (const char *kind = kind_of(st.st_mode)) {
    ::close(fd);
    if (found) *found = kind;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  if (file_read_fault_for_tests) {
    if (int err = file_read_fault_for_tests(&st, false)) {
      ::close(fd);
      errno = err;
      return -1;
    }
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

FILE *file_fopen_regular(const char *path, const char **found) {
  int fd = file_open_regular(path, found);
  if (fd < 0) return nullptr;
  FILE *f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

FILE *file_fopen_write(const char *path, bool append, const char **found) {
  if (found) *found = nullptr;
  if (!path || !*path) {
    errno = ENOENT;
    return nullptr;
  }
  // Nothing that is not a file is opened for writing: a device keeps its
  // effects to itself, and a FIFO with no reader fails at once (ENXIO).
  struct stat st;
  if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    if (found) *found = S_ISLNK(st.st_mode) ? "a link" : kind_of(st.st_mode);
    errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : 0),
                  0666);
  if (fd < 0) {
    if (found && errno == ELOOP) *found = "a link";
    return nullptr;
  }
  struct stat opened;
  if (::fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode)) {
    if (found) *found = kind_of(opened.st_mode);
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  if ((!append && ::ftruncate(fd, 0) != 0)) {
    int err = errno;
    ::close(fd);
    errno = err;
    return nullptr;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE *f = ::fdopen(fd, append ? "ab" : "wb");
  if (!f) ::close(fd);
  return f;
}

FILE *file_fopen_write_why(const char *path, bool append, char *why, size_t size) {
  const char *found = nullptr;
  FILE *f = file_fopen_write(path, append, &found);
  if (!f) {
    if (found) snprintf(why, size, "%s stands there, not a file", found);
    else snprintf(why, size, "%s", strerror(errno));
  }
  return f;
}

const char *file_kind_at(const char *path) {
  struct stat st;
  if (!path || !*path || ::stat(path, &st) != 0) return nullptr;
  return kind_of(st.st_mode);
}

int file_read_regular(const char *path, size_t limit, std::string *out, const char **found) {
  out->clear();
  int fd = file_open_regular(path, found);
  if (fd < 0) return 1;
  char buf[65536];
  int result = 0;
  struct stat st;
  const bool faults = file_read_fault_for_tests && ::fstat(fd, &st) == 0;
  for (;;) {
    ssize_t n;
    if (int err = faults ? file_read_fault_for_tests(&st, true) : 0) {
      errno = err;
      n = -1;
    } else {
      n = ::read(fd, buf, sizeof buf);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = 3;
      break;
    }
    if (n == 0) break;
    if (out->size() + (size_t)n > limit) {
      result = 2;
      break;
    }
    out->append(buf, (size_t)n);
  }
  const int err = errno;
  ::close(fd);
  if (result != 0) out->clear();
  errno = err;
  return result;
}

FilePublishStep file_publish_last_failure() { return s_last_failure; }

int file_publish(const char *path, const void *data, size_t length, bool keep_backup, std::string *message) {
  say(message, "");
  if (!path || !*path || (!data && length > 0)) return 0;
  const std::string target = path, backup = target + ".bak";
  // Only a file is replaced: a rename would put the bytes in place of a
  // device, a pipe or a folder of that name.
  struct stat st;
  if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    say(message, target + " is not a file; not replaced");
    s_last_failure = kPublishRename;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return 0;
  }
  // A file replaced keeps its permissions.
  const int mode = ::stat(path, &st) == 0 && S_ISREG(st.st_mode) ? (int)(st.st_mode & 07777) : -1;
  std::string tmp;
  FilePublishStep step = kPublishWrite;
  int err = 0;
  if (!write_durable_fresh(target, data, length, &tmp, &step, &err, mode)) {
    // The player knows the save, not the temporary name it was written under.
    say(message, "Unable to write " + target + ": " + std::strerror(err ? err : EIO));
    if (step != kPublishCreate) ::unlink(tmp.c_str());
    s_last_failure = step;
    errno = err ? err : EIO;
    return 0;
  }
  // The old file is held under a second name before the new one replaces
  // it, and becomes the backup only once the new one is in place. What is
  // not a file (a link to a device, say) holds no save: the backup stays.
  std::string held;
  const bool old_file = keep_backup && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
  if (old_file && !hold_old_file(target, backup, &held)) {
    err = errno ? errno : EIO;
    say(message, "Unable to rotate " + target + " to " + backup + ": " + std::strerror(err));
    ::unlink(tmp.c_str());
    s_last_failure = kPublishBackup;
    errno = err;
    return 0;
  }
  if (rename_file(tmp, target) != 0) {
    err = errno;
    say(message, "Unable to publish " + target + ": " + std::strerror(err));
    ::unlink(tmp.c_str());
    if (!held.empty()) ::unlink(held.c_str());
    s_last_failure = kPublishRename;
    errno = err;
    return 0;
  }
  if (!held.empty() && rename_file(held, backup) != 0) {
    // The save itself is in place; only the backup stays a generation older.
    say(message, target + " saved, but " + backup + " still holds an older copy");
    ::unlink(held.c_str());
  }
  sync_directory_of(target);
  return 1;
}

int file_publish_new(const char *path, const void *data, size_t length, std::string *message) {
  say(message, "");
  if (!path || !*path || (!data && length > 0)) {
    errno = EINVAL;
    return 0;
  }
  const std::string target = path;
  struct stat st;
  if (::lstat(path, &st) == 0) {
    errno = EEXIST;
    return 0;
  }
  std::string tmp;
  FilePublishStep step = kPublishWrite;
  int err = 0;
  if (!write_durable_fresh(target, data, length, &tmp, &step, &err)) {
    say(message, "Unable to write " + target + ": " + std::strerror(err ? err : EIO));
    if (step != kPublishCreate) ::unlink(tmp.c_str());
    s_last_failure = step;
    errno = err ? err : EIO;
    return 0;
  }
  // A second name that refuses one already there, then the temporary name
  // goes; where links are refused, a rename that refuses one too.
  int done;
  if (fault(kPublishRename, target)) {
    errno = fault_errno(EIO);
    done = -1;
  } else {
    tell("rename", tmp, &target);
    done = ::link(tmp.c_str(), target.c_str());
    if (done != 0 && errno != EEXIST) done = file_move_new(tmp.c_str(), path);
  }
  err = errno;
  ::unlink(tmp.c_str());
  if (done != 0) {
    if (err != EEXIST) say(message, "Unable to publish " + target + ": " + std::strerror(err));
    s_last_failure = kPublishRename;
    errno = err;
    return 0;
  }
  sync_directory_of(target);
  return 1;
}

int file_move_new(const char *from, const char *to) {
  if (!from || !to || !*from || !*to) {
    errno = EINVAL;
    return -1;
  }
  if (fault(kPublishRename, to)) {
    errno = fault_errno(EIO);
    return -1;
  }
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  // A file system without the refusing rename: the name is checked first.
  struct stat st;
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

int file_exchange_refusal_for_tests = 0;

int file_exchange(const char *a, const char *b, const char *spare, bool *swapped) {
  if (swapped) *swapped = false;
  if (!a || !b || !spare || !*a || !*b || !*spare) {
    errno = EINVAL;
    return -1;
  }
  const std::string from = a, to = b, second = spare;
  if (fault(kPublishRename, to)) {
    errno = fault_errno(EIO);
    return -1;
  }
  tell("exchange", from, &to);
  int done;
  if (file_exchange_refusal_for_tests) {
    errno = file_exchange_refusal_for_tests;
    done = -1;
  } else {
    done = ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
  }
  if (done == 0) {
    if (swapped) *swapped = true;
    sync_directory_of(to);
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  // No swap here: a second name for what stands at `b` (a hard link names
  // the thing itself, a link too, never what it points to), then the
  // rename over `b`, which never leaves `b` naming nothing. A folder takes
  // no second name.
  struct stat st;
  if (::lstat(b, &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (fault(kPublishRename, second)) {
    errno = fault_errno(EIO);
    return -1;
  }
  tell("link", to, &second);
  if (::linkat(AT_FDCWD, b, AT_FDCWD, spare, 0) != 0) return -1;
  if (rename_file(from, to) != 0) {
    const int err = errno;
    ::unlink(spare);
    errno = err;
    return -1;
  }
  sync_directory_of(to);
  return 0;
}

bool file_is_temporary_name(const char *name, const char *const *suffixes) {
  if (!name || !suffixes) return false;
  const size_t n = std::strlen(name), tail = 5 + 6;  // ".tmp." and six characters
  if (n <= tail || std::strncmp(name + n - tail, ".tmp.", 5) != 0) return false;
  for (size_t i = n - 6; i < n; i++) {
    char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  const size_t base = n - tail;
  for (const char *const *s = suffixes; *s; s++) {
    size_t k = std::strlen(*s);
    if (k < base && std::strncmp(name + base - k, *s, k) == 0) return true;
  }
  return false;
}

bool file_is_temporary_of(const char *name, const char *const *bases) {
  if (!name || !bases) return false;
  static const char *const kAny[] = {"", nullptr};
  if (!file_is_temporary_name(name, kAny)) return false;
  const size_t base = std::strlen(name) - 11;
  for (const char *const *b = bases; *b; b++)
    if (std::strlen(*b) == base && std::strncmp(name, *b, base) == 0) return true;
  return false;
}

static int remove_stale(const char *dir, const char *const *names, bool whole,
                        bool (*base_is_ours)(const char *, size_t), struct timespec before) {
  DIR *d = dir ? ::opendir(dir) : nullptr;
  if (!d) return 0;
  int removed = 0;
  const int dfd = ::dirfd(d);
  static const char *const kAny[] = {"", nullptr};
  while (struct dirent *e = ::readdir(d)) {
    const bool ours = base_is_ours ? file_is_temporary_name(e->d_name, kAny) &&
                                         base_is_ours(e->d_name, std::strlen(e->d_name) - 11)
                      : whole      ? file_is_temporary_of(e->d_name, names)
                                   : file_is_temporary_name(e->d_name, names);
    if (!ours) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    bool older = st.st_mtim.tv_sec < before.tv_sec ||
                 (st.st_mtim.tv_sec == before.tv_sec && st.st_mtim.tv_nsec < before.tv_nsec);
    if (older && ::unlinkat(dfd, e->d_name, 0) == 0) removed++;
  }
  ::closedir(d);
  return removed;
}

int file_remove_stale_temporaries(const char *dir, const char *const *suffixes, struct timespec before) {
  return remove_stale(dir, suffixes, false, nullptr, before);
}

int file_remove_stale_temporaries_of(const char *dir, const char *const *bases, struct timespec before) {
  return remove_stale(dir, bases, true, nullptr, before);
}

int file_remove_stale_temporaries_if(const char *dir, bool (*base_is_ours)(const char *base, size_t length),
                                     struct timespec before) {
  return base_is_ours ? remove_stale(dir, nullptr, false, base_is_ours, before) : 0;
}
