// Toolchain download, unpack, install and update check.
//
// Where this differs from the install it stands in for, on purpose:
// - a downloaded pack is installed only when its SHA-256 equals a digest
//   pinned by the caller or the player's OSTRAND_TOOLCHAIN_SHA256 setting,
//   never one fetched with it;
// - zips are read by our own archive reader, unpacked into a fresh folder
//   beside the old pack and renamed into place, so a failed update keeps the
//   working pack; a pack bigger than the reader's 256 MiB limit is refused;
// - curl is run by absolute path with an argument vector, options ended
//   before the address, on https only (redirects too) and with a size cap:
//   the pack at the archive reader's 256 MiB limit, the release answer at
//   1 MiB. curl's own cap holds only when the server sends a length, so
//   curl writes to a pipe and the cap is counted here while the bytes
//   arrive: past it curl is stopped and the partial file removed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/hash/hashes.h"
#include "launcher/codegen/codegen_toolchain.h"
#include "mods/mod_archive.h"

namespace fs = std::filesystem;

namespace {

std::string g_download_base = "https://github.com";
std::string g_api_base = "https://api.github.com";
std::string g_repository = "ostrand/cmake-clang-v1";
std::string g_sha256;
constexpr const char *kAsset = "cmake-clang-v1-windows-x64.zip";
bool g_allow_file_addresses = false;  // tests only
uint64_t g_pack_cap = MOD_ARCHIVE_MAX_BYTES;

// The protocols curl may use, for the address and every redirect. Tests
// stand a folder or a loopback server in for the release service.
const char *allowed_protocols() { return g_allow_file_addresses ? "=https,file,http" : "=https"; }

// Runs curl (argv ends with the address; its output goes to standard
// output) and writes what arrives to `destination`, made afresh (never
// through a link), at most `cap` bytes. 1 when curl ended well and the file
// is whole; `*code` gets curl's exit code, `*over` whether the cap stopped
// it. The file is removed on any failure.
// Where curl's output goes: the destination file, up to the cap.
struct CappedFile {
  int fd;
  uint64_t cap, total;
  bool over, written;
};

bool write_capped(void *user, const char *bytes, size_t n) {
  CappedFile &f = *static_cast<CappedFile *>(user);
  f.total += (uint64_t)n;
  if (f.total > f.cap) {
    f.over = true;
    return false;
  }
  for (size_t done = 0; done < n;) {
    ssize_t w = ::write(f.fd, bytes + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      f.written = false;
      return false;
    }
    done += (size_t)w;
  }
  return true;
}

int fetch_capped(const char *const *argv, const char *destination, uint64_t cap, unsigned long *code, bool *over) {
  *code = 1;
  *over = false;
  std::remove(destination);
  int out = ::open(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) return 0;
  CappedFile file = {out, cap, 0, false, true};
  bool started = codegen_run_hidden(argv, code, nullptr, write_capped, &file) != 0;
  *over = file.over;
  bool written = file.written;
  if (::close(out) != 0) written = false;
  bool ok = started && !*over && written && *code == 0;
  if (!ok) std::remove(destination);
  return ok ? 1 : 0;
}

int say(char *message, size_t size, const char *text) {
  if (message && size) std::snprintf(message, size, "%s", text);
  return 0;
}

void progress_to(CodegenProgressFn fn, void *user, float f, const char *text) {
  if (fn) fn(user, f, text);
}

bool is_regular(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string parent_dir(const char *path) {
  std::string d = path;
  while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
  size_t cut = d.find_last_of("/\\");
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : d.substr(0, cut);
}

// The digest the asset must have: the pinned one, else the player's setting.
std::string wanted_digest() {
  std::string d = g_sha256;
  if (d.empty())
    if (const char *v = std::getenv("OSTRAND_TOOLCHAIN_SHA256")) d = v;
  for (char &c : d) c = (char)std::tolower((unsigned char)c);
  if (d.size() != 64 || d.find_first_not_of("0123456789abcdef") != std::string::npos) return "";
  return d;
}

std::string file_sha256(const std::string &path) {
  std::vector<uint8_t> data;
  std::string error;
  if (!mod_read_archive_file(path, data, &error)) return "";
  uint8_t digest[32];
  sha256(data.data(), data.size(), digest);
  char hex[65];
  for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// Tools of the pack keep no mode bits through a zip: what lies in a "bin"
// folder is made runnable.
void mark_tools_runnable(const fs::path &root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && it->path().parent_path().filename() == "bin")
      chmod(it->path().c_str(), 0755);
}

}  // namespace

void codegen_set_release(const char *download_base, const char *api_base, const char *repository,
                         const char *sha256_hex) {
  if (download_base) g_download_base = download_base;
  if (api_base) g_api_base = api_base;
  if (repository) g_repository = repository;
  if (sha256_hex) g_sha256 = sha256_hex;
}

void codegen_allow_file_addresses(int allow) { g_allow_file_addresses = allow != 0; }

void codegen_set_download_cap_for_tests(uint64_t bytes) { g_pack_cap = bytes ? bytes : MOD_ARCHIVE_MAX_BYTES; }

int codegen_download(const char *url, const char *destination, char *message, size_t size) {
  if (!url || !*url || !destination || !*destination) return say(message, size, "Bad download destination.");
  std::string dir = parent_dir(destination);
  if (dir.size() >= 1400) return say(message, size, "Bad download destination.");
  codegen_make_dirs(dir.c_str());
  char max_size[24];
  std::snprintf(max_size, sizeof max_size, "%llu", (unsigned long long)g_pack_cap);
  // A server that stalls (headers and then nothing, or a byte a second) is
  // given up on: under 1 KiB/s for 30 s ends the try.
  const char *argv[] = {"curl",          "-fsSL",        "--retry",           "3",
                        "--retry-delay", "2",            "--connect-timeout", "30",
                        "--speed-limit", "1024",         "--speed-time",      "30",
                        "--max-filesize", max_size,      "--proto",           allowed_protocols(),
                        "--proto-redir", allowed_protocols(), "--",           url,
                        nullptr};
  unsigned long code = 1;
  bool over = false;
  if (!fetch_capped(argv, destination, g_pack_cap, &code, &over)) {
    if (message && size && over)
      std::snprintf(message, size,
                    "Toolchain download stopped: it is larger than %llu MiB, more than a toolchain pack can be.",
                    (unsigned long long)(g_pack_cap >> 20));
    else if (message && size && code == 28)
      std::snprintf(message, size,
                    "Toolchain download stalled: the server sent less than 1 KiB a second for 30 seconds. Try "
                    "again later, or pick a cmake-clang-v1 zip you downloaded.");
    else if (message && size)
      std::snprintf(message, size,
                    "Toolchain download failed (curl exit %lu). Check your network, or pick a cmake-clang-v1 zip you "
                    "downloaded.",
                    code);
    return 0;
  }
  return is_regular(destination) ? 1 : 0;
}

int codegen_unpack_zip(const char *zip, const char *destination, char *message, size_t size) {
  if (!zip || !is_regular(zip)) {
    if (message && size) std::snprintf(message, size, "Toolchain zip not found: %s", zip ? zip : "");
    return 0;
  }
  std::vector<uint8_t> data;
  std::vector<ModZipEntry> entries;
  std::string error;
  if (!mod_read_archive_file(zip, data, &error) || !mod_zip_read_directory(data, entries, &error)) {
    if (message && size) std::snprintf(message, size, "Failed to extract the toolchain zip (%s).", error.c_str());
    return 0;
  }
  fs::path dest(destination);
  fs::path staging = dest;
  staging += ".new";
  std::error_code ec;
  fs::remove_all(staging, ec);  // a staging folder left by an earlier failure
  fs::create_directories(dest.parent_path(), ec);
  bool created = false;
  if (!mod_zip_extract(data, entries, staging, &error, &created)) {
    if (created) fs::remove_all(staging, ec);
    if (message && size) std::snprintf(message, size, "Failed to extract the toolchain zip (%s).", error.c_str());
    return 0;
  }
  mark_tools_runnable(staging);
  char found[1100];
  if (!codegen_find_pack(staging.c_str(), found, sizeof found)) {
    fs::remove_all(staging, ec);
    return say(message, size, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).");
  }
  // Swap: the old pack moves aside, the new one in, then the old one goes.
  fs::path old = dest;
  old += ".old";
  fs::remove_all(old, ec);
  bool had_old = fs::exists(dest, ec);
  if (had_old) {
    fs::rename(dest, old, ec);
    if (ec) {
      fs::remove_all(staging, ec);
      return say(message, size, "Failed to extract the toolchain zip (the old pack could not be moved aside).");
    }
  }
  fs::rename(staging, dest, ec);
  if (ec) {
    if (had_old) fs::rename(old, dest, ec);
    fs::remove_all(staging, ec);
    return say(message, size, "Failed to extract the toolchain zip (the new pack could not be moved into place).");
  }
  fs::remove_all(old, ec);
  return 1;
}

int codegen_install_toolchain(int mode, const char *zip, char *message, size_t size, CodegenProgressFn progress,
                              void *user) {
  char tools[300] = "";
  if (mode != 2 && codegen_find_build_tools(tools, sizeof tools)) return 1;
  char cache[1400];
  if (!codegen_writable_cache_dir(cache, sizeof cache))
    return say(message, size, "No writable toolchain cache (set OSTRAND_TOOLCHAIN_CACHE).");
  char target[1400];
  if (zip && *zip) {
    progress_to(progress, user, 0.05f, "Installing toolchain from zip…");
    if (!codegen_path_join(target, sizeof target, cache, "offline")) return say(message, size, "Bad toolchain cache.");
    if (!codegen_unpack_zip(zip, target, message, size)) return 0;
  } else if (mode == 0) {
    if (message && size)
      std::snprintf(message, size,
                    "No portable toolchain found. Enable download, pick a cmake-clang-v1 zip, or set "
                    "OSTRAND_TOOLCHAIN_DIR. (%s)",
                    tools);
    return 0;
  } else {
    progress_to(progress, user, 0.05f,
                mode == 2 ? "Downloading toolchain update…"
                          : "Downloading portable cmake/clang (this is large; one time per machine)…");
    std::string digest = wanted_digest();
    if (digest.empty())
      return say(message, size,
                 "The toolchain download cannot be verified: no SHA-256 is set for it (set OSTRAND_TOOLCHAIN_SHA256).");
    char dl[1400];
    if (!codegen_path_join(dl, sizeof dl, cache, "dl/cmake-clang-v1-windows-x64.zip"))
      return say(message, size, "Bad toolchain cache.");
    std::string url = g_download_base + "/" + g_repository + "/releases/latest/download/" + kAsset;
    if (!codegen_download(url.c_str(), dl, message, size)) return 0;
    if (file_sha256(dl) != digest) {
      std::remove(dl);
      return say(message, size, "The toolchain download could not be verified (its SHA-256 differs); it was deleted.");
    }
    progress_to(progress, user, 0.70f, "Unpacking toolchain…");
    if (!codegen_path_join(target, sizeof target, cache, "latest")) return say(message, size, "Bad toolchain cache.");
    bool ok = codegen_unpack_zip(dl, target, message, size);
    std::remove(dl);
    if (!ok) return 0;
  }
  progress_to(progress, user, 0.95f, "Checking toolchain…");
  if (!codegen_find_build_tools(tools, sizeof tools)) {
    if (message && size) std::snprintf(message, size, "Toolchain installed but unusable: %s", tools);
    return 0;
  }
  progress_to(progress, user, 1.0f, "Toolchain ready");
  return 1;
}

int codegen_check_update(char *installed, size_t installed_size, char *latest, size_t latest_size) {
  if (installed && installed_size) installed[0] = 0;
  if (latest && latest_size) latest[0] = 0;
  codegen_setup_env();
  if (!*codegen_pack_dir()) return 0;
  auto read_capped = [](const char *path, size_t cap) {
    std::string text;
    if (FILE *f = std::fopen(path, "rb")) {
      text.resize(cap);
      text.resize(std::fread(text.data(), 1, cap, f));
      std::fclose(f);
    }
    return text;
  };
  char p[1400];
  if (!codegen_path_join(p, sizeof p, codegen_pack_dir(), "ostrand-toolchain.json")) return 0;
  std::string info = read_capped(p, 4095);
  if (!codegen_json_get_string(info.c_str(), "version", installed, installed_size)) return 0;
  char cache[1400];
  if (!codegen_writable_cache_dir(cache, sizeof cache)) return 0;
  char dl_dir[1400], answer[1400];
  if (!codegen_path_join(dl_dir, sizeof dl_dir, cache, "dl") ||
      !codegen_path_join(answer, sizeof answer, cache, "dl/latest.json"))
    return 0;
  codegen_make_dirs(dl_dir);
  std::string url = g_api_base + "/repos/" + g_repository + "/releases/latest";
  const char *argv[] = {"curl",    "-fsSL",           "--connect-timeout", "5",
                        "--max-time", "15",            "--max-filesize",    "1048576",
                        "--proto", allowed_protocols(), "--proto-redir",     allowed_protocols(),
                        "--",      url.c_str(),        nullptr};
  unsigned long code = 1;
  bool over = false;
  if (!fetch_capped(argv, answer, 1u << 20, &code, &over)) return 0;
  std::string text = read_capped(answer, 8191);
  std::remove(answer);
  if (!codegen_json_get_string(text.c_str(), "tag_name", latest, latest_size)) return 0;
  return codegen_version_newer(installed, latest);
}
