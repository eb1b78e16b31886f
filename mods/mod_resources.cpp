// Resource selection status: whether the file or folder chosen for a
// resource is usable, with the text the launcher shows beside it. ROM
// resources are proven by their SHA-256; a cache keyed by the path text,
// checked against size and write time, keeps a launcher that asks every
// frame from hashing the file again.
#include "core/hash/hashes.h"
#include "mods/mod_archive.h"
#include "mods/mod_host.h"
#include "mods/mod_runtime.h"

#include <system_error>

namespace fs = std::filesystem;

// Decides whether a chosen path can be used by going from cheap checks to costly ones: empty path,
// file type, declared size, then the hash. The first check that fails sets both the text and the
// result. Digests are cached per path and compared with the expected one on every call, so one
// entry can serve resources that expect different ROMs. The wrong-ROM text sits in the same entry
// and depends on the catalog and on the identifier callback held here; without a callback the text
// is generic.
static ModRomIdentifier s_rom_identifier = nullptr;

void snes_mod_runtime_set_rom_identifier(ModRomIdentifier identifier) { s_rom_identifier = identifier; }

std::map<std::string, ModResourceVerdict> &mod_resource_verdict_cache() {
  static std::map<std::string, ModResourceVerdict> cache;
  return cache;
}

bool mod_file_sha256_hex(const fs::path &path, std::string &hash, std::string *error) {
  std::vector<uint8_t> data;
  if (!mod_read_archive_file(path, data, error)) return false;
  // For example, 1049088 bytes is 32 * 32768 + 512, so the first 512 are skipped and 1048576 are
  // hashed; a file of 1048576 bytes is hashed whole.
  size_t skip = data.size() > 511 && data.size() % 32768 == 512 ? 512 : 0;
  uint8_t digest[32];
  sha256(data.data() + skip, data.size() - skip, digest);
  static const char hex[] = "0123456789abcdef";
  hash.clear();
  for (uint8_t b : digest) {
    // High half first, so byte 0xA3 gives "a3". The digits must stay lowercase because the status
    // check compares the hash as plain text.
    hash.push_back(hex[b >> 4]);
    hash.push_back(hex[b & 15]);
  }
  return true;
}

static bool verdict(std::string &status, const char *text, bool ok) {
  status = text;
  return ok;
}

static std::string wrong_rom_message(const std::string &path, const std::string &expected) {
  static const char kGeneric[] = "Wrong ROM: select the original supported version";
  if (!s_rom_identifier) return kGeneric;
  const ModRomCatalog &cat = mod_rom_catalog();
  char message[256] = {};
  int v = s_rom_identifier(path.c_str(), cat.rows, int(cat.count), expected.c_str(), message, sizeof message);
  // The callback fills this buffer, so the last byte is forced to zero before the text is read.
  message[sizeof message - 1] = 0;
  if (v == 0 || !message[0]) return kGeneric;
  return message;
}

bool mod_resource_status(const ModResource &r, const std::string &path, std::string &status) {
  if (path.empty()) {
    if (!r.required) return verdict(status, "Not selected", true);
    return verdict(status, r.is_directory() ? "Required: select a folder" : "Required: select a file", false);
  }
  const fs::path p(path);
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  if (r.is_directory()) {
    if (ec || st.type() != fs::file_type::directory) return verdict(status, "Folder not found", false);
  } else {
    if (ec || st.type() != fs::file_type::regular) return verdict(status, "File not found", false);
    // Size 0 means none was declared. The comparison uses the raw file size, so a copier header
    // counts here although the hash skips it.
    if (r.size != 0) {
      uint64_t size = fs::file_size(p, ec);
      if (ec || size != uint64_t(r.size)) return verdict(status, "File size does not match", false);
    }
  }
  if (!r.normalized_sha256.empty()) {
    uint64_t size = fs::file_size(p, ec);
    if (ec || size > MOD_ROM_RESOURCE_MAX_BYTES) return verdict(status, "ROM size is invalid", false);
    fs::file_time_type when = fs::last_write_time(p, ec);
    if (ec) return verdict(status, "Cannot read ROM", false);
    const int64_t stamp = int64_t(when.time_since_epoch().count());
    auto &cache = mod_resource_verdict_cache();
    auto it = cache.find(path);
    if (it == cache.end() || it->second.size != size || it->second.write_time != stamp) {
      std::string hash;
      // A failed read stores nothing, so the next call tries again.
      if (!mod_file_sha256_hex(p, hash, nullptr)) return verdict(status, "Cannot read ROM", false);
      ModResourceVerdict fresh;
      fresh.size = size;
      fresh.write_time = stamp;
      fresh.hash = hash;
      // Replacing the whole entry also drops the old message, and the empty message makes the test
      // below build a new one.
      it = cache.insert_or_assign(path, std::move(fresh)).first;
    }
    ModResourceVerdict &entry = it->second;
    if (entry.hash == r.normalized_sha256) return verdict(status, "ROM verified", true);
    const uint32_t generation = mod_rom_catalog().generation;
    if (entry.expected != r.normalized_sha256 || entry.generation != generation || entry.message.empty()) {
      entry.message = wrong_rom_message(path, r.normalized_sha256);
      entry.expected = r.normalized_sha256;
      entry.generation = generation;
    }
    status = entry.message;
    return false;
  }
  // The SHA-1 is not compared here; the result rests on the checks above alone.
  if (!r.normalized_sha1.empty()) return verdict(status, "Selected; identity verified at launch", true);
  return verdict(status, "Selected", true);
}
