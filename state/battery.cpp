// Battery saves and the crash-safe replacement of the player's files.
//
// Deliberate divergences from the plain rotate-then-publish order:
// - The old file is never renamed away before the new one is in place. The
//   backup is a hard link to it (a copy where links are refused) and the new
//   file is renamed over it, so a crash at any moment leaves the old file or
//   the new one under the name, never neither.
// - The directory is flushed after the rename, so the rename itself survives
//   a power loss.
// - The migration of a legacy battery file goes through the same
//   replacement, so a crash during it cannot leave a half-copied save.
#include "state/battery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cart/cart.h"
#include "exec/game_hooks.h"
#include "core/snes/snes.h"
#include "exec/title.h"

namespace {

// Legacy battery files are the size of a cartridge's RAM; anything larger is
// not one.
constexpr long kLegacyLimit = 16 << 20;

bool write_all(int fd, const void *data, size_t length) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (length > 0) {
    ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= (size_t)n;
  }
  return true;
}

// Writes, flushes to the disk and closes; false on any failure.
bool write_durable(const char *path, const void *data, size_t length) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  bool ok = write_all(fd, data, length);
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  return ok;
}

// Makes a rename inside the file's directory durable. A failure here loses
// nothing the rename has not already published, so it is not reported.
void sync_directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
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

// The backup becomes the file at `path` as it is now, and `path` stays in
// place: a new hard link renamed over the old backup, or a durable copy
// where the file system has no hard links.
bool keep_backup_of(const std::string &path, const std::string &backup) {
  std::string fresh = backup + ".tmp";
  ::unlink(fresh.c_str());
  if (::link(path.c_str(), fresh.c_str()) != 0) {
    std::string bytes;
    if (!read_file(path.c_str(), 1L << 30, &bytes) || !write_durable(fresh.c_str(), bytes.data(), bytes.size())) {
      ::unlink(fresh.c_str());
      return false;
    }
  }
  if (::rename(fresh.c_str(), backup.c_str()) != 0) {
    ::unlink(fresh.c_str());
    return false;
  }
  return true;
}

Cart *battery_cart() {
  Cart *cart = g_snes ? g_snes->cart : nullptr;
  return cart && cart->sram && cart->sram_size > 0 ? cart : nullptr;
}

}  // namespace

void sram_ensure_dirs() { ::mkdir(kSaveDir, 0777); }

int state_file_publish(const char *path, const void *data, size_t length, bool keep_backup) {
  if (!path || !*path || (!data && length > 0)) return 0;
  const std::string target = path, tmp = target + ".tmp", backup = target + ".bak";
  if (!write_durable(tmp.c_str(), data, length)) {
    std::fprintf(stderr, "Unable to write %s\n", tmp.c_str());
    ::unlink(tmp.c_str());
    return 0;
  }
  if (keep_backup && exists(path) && !keep_backup_of(target, backup)) {
    std::fprintf(stderr, "Unable to rotate %s to %s\n", path, backup.c_str());
    ::unlink(tmp.c_str());
    return 0;
  }
  if (::rename(tmp.c_str(), path) != 0) {
    std::fprintf(stderr, "Unable to publish %s\n", path);
    ::unlink(tmp.c_str());
    return 0;
  }
  sync_directory_of(target);
  return 1;
}

int sram_publish_file(const char *path, const void *data, size_t length) {
  return state_file_publish(path, data, length, true);
}

void sram_load() {
  Cart *cart = battery_cart();
  if (!cart) return;
  char path[128];
  std::snprintf(path, sizeof path, "%s/save.srm", kSaveDir);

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

  FILE *f = std::fopen(path, "rb");
  if (!f) return;
  size_t n = std::fread(cart->sram, 1, (size_t)cart->sram_size, f);
  if (n < (size_t)cart->sram_size) std::fprintf(stderr, "Error reading %s\n", path);
  std::fclose(f);
}

int sram_save() {
  Cart *cart = battery_cart();
  if (!cart) return 1;
  sram_ensure_dirs();
  char path[128];
  std::snprintf(path, sizeof path, "%s/save.srm", kSaveDir);
  return sram_publish_file(path, cart->sram, (size_t)cart->sram_size);
}
