// Package archive reader. Entry names come from downloaded files, so a name
// is normalised, checked element by element and joined to the staging
// directory only in its normalised form; the result is checked once more to
// lie inside staging. Every offset-plus-size bound is computed in 64 bits.
// Names in messages are escaped, and no file-system failure escapes as an
// exception: each becomes a refusal with its message.
//
// Deliberate divergence: an archive with two entries of one name (after
// normalisation) is refused instead of the later entry overwriting the
// earlier file, so the package installed is the one the archive shows first.
#include "mods/mod_archive.h"

#include "core/hash/hashes.h"
#include "mods/mod_inflate.h"
#include "mods/mod_manifest.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t rd32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

constexpr uint32_t SIG_END = 0x06054B50;
constexpr uint32_t SIG_CENTRAL = 0x02014B50;
constexpr uint32_t SIG_LOCAL = 0x04034B50;

bool fail(std::string *error, const std::string &message) {
  mod_set_error(error, message);
  return false;
}

// True when `inner` names `outer` itself or something below it.
bool path_within(const fs::path &outer, const fs::path &inner) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return i != inner.end();
}

}  // namespace

bool mod_path_element_safe(std::string_view e) {
  if (e.empty() || e.size() > MOD_ARCHIVE_MAX_ELEMENT || e == "." || e == "..") return false;
  for (unsigned char c : e)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  // Windows silently drops trailing dots and spaces, so "a." and "a" would
  // name one file there.
  if (e.back() == '.' || e.back() == ' ') return false;
  // Reserved device names, with or without an extension, in any letter case.
  std::string_view stem = e.substr(0, e.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string up;
  for (char c : stem) up += char(std::toupper(static_cast<unsigned char>(c)));
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return false;
  if (up.size() == 4 && (up.compare(0, 3, "COM") == 0 || up.compare(0, 3, "LPT") == 0) && up[3] >= '1' &&
      up[3] <= '9')
    return false;
  return true;
}

std::string mod_zip_normal_path(std::string_view name) {
  if (name.empty() || name.size() > MOD_ARCHIVE_MAX_NAME) return {};
  if (name[0] == '/' || name[0] == '\\') return {};
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return {};
  // NUL and control bytes would cut or bend the name the system sees; a
  // backslash or ":" means a separator, drive or stream on Windows.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '\\' || c == ':') return {};

  std::vector<std::string_view> raw;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    raw.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // A name that ends in a separator, "." or ".." normalises to "." or to a
  // path with an empty last element.
  std::string_view last = raw.back();
  if (last.empty() || last == "." || last == "..") return {};

  std::vector<std::string_view> kept;
  for (std::string_view e : raw) {
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (kept.empty()) return {};  // climbs above the archive root
      kept.pop_back();
      continue;
    }
    kept.push_back(e);
  }
  if (kept.empty()) return {};
  std::string out;
  for (std::string_view e : kept) {
    if (!mod_path_element_safe(e)) return {};
    if (!out.empty()) out += '/';
    out += e;
  }
  return out;
}

bool mod_zip_safe_path(std::string_view name) { return !mod_zip_normal_path(name).empty(); }

bool mod_read_archive_file(const fs::path &path, std::vector<uint8_t> &out, std::string *error) {
  out.clear();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail(error, "cannot open " + mod_printable_text(path.string()));
  std::ifstream f(path, std::ios::binary);
  if (!f) return fail(error, "cannot open " + mod_printable_text(path.string()));
  f.seekg(0, std::ios::end);
  std::streamoff size = f.tellg();
  if (size < 0 || uint64_t(size) > MOD_ARCHIVE_MAX_BYTES) return fail(error, "archive is too large");
  f.seekg(0, std::ios::beg);
  out.resize(size_t(size));
  if (size > 0 && !f.read(reinterpret_cast<char *>(out.data()), size)) {
    out.clear();
    return fail(error, "cannot read " + mod_printable_text(path.string()));
  }
  return true;
}

bool mod_zip_read_directory(const std::vector<uint8_t> &data, std::vector<ModZipEntry> &out, std::string *error) {
  out.clear();
  const uint64_t size = data.size();
  if (size < 22) return fail(error, "not a ZIP archive");
  const uint8_t *d = data.data();
  uint64_t lowest = size > 65557 ? size - 65557 : 0;
  uint64_t end = 0;
  bool found = false;
  for (uint64_t pos = size - 22;; pos--) {
    if (rd32(d + pos) == SIG_END) {
      end = pos;
      found = true;
      break;
    }
    if (pos == lowest) break;
  }
  if (!found) return fail(error, "ZIP end record is missing");
  uint32_t count = rd16(d + end + 10);
  uint64_t dir_size = rd32(d + end + 12);
  uint64_t dir_offset = rd32(d + end + 16);
  if (count > MOD_ARCHIVE_MAX_ENTRIES || dir_offset + dir_size > size)
    return fail(error, "ZIP central directory is invalid");

  uint64_t pos = dir_offset;
  uint64_t total = 0;
  std::map<uint64_t, uint64_t> spans;  // start -> end of each file entry's data, disjoint
  std::set<std::string> names;         // each entry's normalised path
  out.reserve(count);
  for (uint32_t i = 0; i < count; i++) {
    if (pos > size || size - pos < 46 || rd32(d + pos) != SIG_CENTRAL) return fail(error, "ZIP entry record is invalid");
    const uint8_t *r = d + pos;
    uint16_t flags = rd16(r + 8);
    ModZipEntry e;
    e.method = rd16(r + 10);
    if (flags & 1) return fail(error, "encrypted ZIP entries are not supported");
    if (e.method != 0 && e.method != 8) return fail(error, "ZIP compression method is not supported");
    e.crc32 = rd32(r + 16);
    e.compressed_size = rd32(r + 20);
    e.uncompressed_size = rd32(r + 24);
    uint64_t name_len = rd16(r + 28), extra_len = rd16(r + 30), comment_len = rd16(r + 32);
    e.local_header_offset = rd32(r + 42);
    if (46 + name_len + extra_len + comment_len > size - pos) return fail(error, "ZIP entry name is truncated");
    e.name.assign(reinterpret_cast<const char *>(r + 46), size_t(name_len));
    pos += 46 + name_len + extra_len + comment_len;

    for (char &c : e.name)
      if (c == '\\') c = '/';
    std::string_view check = e.name;
    if (!check.empty() && check.back() == '/') {
      e.is_directory = 1;
      check.remove_suffix(1);
    }
    std::string normal = mod_zip_normal_path(check);
    if (normal.empty()) return fail(error, "unsafe ZIP path: " + mod_printable_text(e.name));
    // Two entries that land on one path: extraction would keep the last,
    // while a reader of the archive (and the installer's manifest check)
    // sees the first.
    if (!names.insert(std::move(normal)).second)
      return fail(error, "ZIP entry name appears twice: " + mod_printable_text(e.name));
    total += e.uncompressed_size;
    if (total > MOD_ARCHIVE_MAX_BYTES) return fail(error, "expanded archive exceeds the size limit");

    // A local header that cannot be read is refused at extraction; the
    // overlap test needs its name and extra lengths.
    const uint64_t lh = e.local_header_offset;
    if (!e.is_directory && lh <= size && size - lh >= 30 && rd32(d + lh) == SIG_LOCAL) {
      const uint64_t end = lh + 30 + rd16(d + lh + 26) + rd16(d + lh + 28) + e.compressed_size;
      auto next = spans.lower_bound(lh);
      bool overlaps = next != spans.end() && next->first < end;
      if (next != spans.begin() && std::prev(next)->second > lh) overlaps = true;
      if (overlaps) return fail(error, "ZIP entries overlap: " + mod_printable_text(e.name));
      spans.emplace(lh, end);
    }
    out.push_back(std::move(e));
  }
  return true;
}

bool mod_zip_extract(const std::vector<uint8_t> &data, const std::vector<ModZipEntry> &entries,
                     const fs::path &staging, std::string *error, bool *created) {
  if (created) *created = false;
  std::error_code ec;
  if (staging.has_parent_path()) fs::create_directories(staging.parent_path(), ec);
  // Staging is always a fresh directory of our own: an existing directory or
  // link of that name is never reused.
  if (!ec && !fs::create_directory(staging, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
  if (ec) return fail(error, "cannot create staging directory: " + ec.message());
  if (created) *created = true;
  const fs::path base = fs::canonical(staging, ec);
  if (ec) return fail(error, "cannot create staging directory: " + ec.message());

  const uint64_t size = data.size();
  for (const ModZipEntry &e : entries) {
    std::string_view check = e.name;
    if (e.is_directory) check.remove_suffix(1);
    const std::string name = mod_printable_text(e.name);
    std::string rel = mod_zip_normal_path(check);
    if (rel.empty()) return fail(error, "unsafe ZIP path: " + name);
    fs::path target = base / fs::path(std::u8string(rel.begin(), rel.end()));
    // Resolving fails when the joined path is longer than the system takes.
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return fail(error, "cannot extract archive entry: " + name + ": " + ec.message());
    if (!path_within(base, resolved)) return fail(error, "unsafe ZIP path: " + name);

    if (e.is_directory) {
      fs::create_directories(target, ec);
      if (ec) return fail(error, "cannot create archive directory: " + ec.message());
      continue;
    }
    uint64_t lh = e.local_header_offset;
    if (lh > size || size - lh < 30 || rd32(data.data() + lh) != SIG_LOCAL)
      return fail(error, "ZIP local entry is invalid");
    uint64_t payload = lh + 30 + rd16(data.data() + lh + 26) + rd16(data.data() + lh + 28);
    if (payload > size || size - payload < e.compressed_size) return fail(error, "ZIP entry payload is invalid");
    const uint8_t *src = data.data() + payload;

    std::vector<uint8_t> inflated;
    const uint8_t *bytes = src;
    if (e.method == 8) {
      if (!mod_inflate(src, e.compressed_size, e.uncompressed_size, inflated) ||
          inflated.size() != e.uncompressed_size)
        return fail(error, "cannot inflate ZIP entry: " + name);
      bytes = inflated.data();
    } else if (e.compressed_size != e.uncompressed_size) {
      return fail(error, "stored ZIP entry has inconsistent size");
    }
    if (crc32(bytes, e.uncompressed_size) != e.crc32) return fail(error, "ZIP entry checksum failed: " + name);

    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(error, "cannot create archive parent directory: " + ec.message());
    std::ofstream f(target, std::ios::binary | std::ios::trunc);
    if (!f) return fail(error, "cannot extract archive entry: " + name);
    if (e.uncompressed_size > 0) f.write(reinterpret_cast<const char *>(bytes), std::streamsize(e.uncompressed_size));
    f.close();
    if (!f) return fail(error, "cannot extract archive entry: " + name);
  }
  return true;
}
