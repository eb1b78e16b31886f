// Test helpers: a scratch directory, a raw-DEFLATE compressor (zlib) and a
// tiny ZIP writer whose records can be bent to build hostile archives.
#pragma once
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Owns a directory for the length of a scope. Keep it a plain local: a copy would hold the same
// path and delete the directory when it ends.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("tolvane_mods_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~ScratchDir() {
    // With an error_code, a failed removal is ignored instead of throwing out of the destructor,
    // which would end the test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

inline std::vector<uint8_t> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

// Creates missing parent directories first. Binary mode keeps CR LF and NUL bytes exactly as
// given.
inline void write_file(const fs::path &p, const std::string &data) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), std::streamsize(data.size()));
}

// A file that cannot be opened reads as an empty string, so use fs::exists where absent and empty
// must differ.
inline std::string read_file(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Raw DEFLATE (no zlib header) at the given level and strategy.
inline std::vector<uint8_t> deflate_raw(const std::vector<uint8_t> &in, int level, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  // The negative window size makes zlib leave out its header and trailer, as ZIP entries require;
  // 15 bits give a 32 KiB window.
  deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy);
  // The bound depends on the settings above, so it is asked for after the init; it leaves room for
  // the single Z_FINISH call to complete.
  std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())) + 16);
  z.next_in = const_cast<Bytef *>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct ZipItem {
  std::string name;
  std::vector<uint8_t> data;  // uncompressed
  uint16_t method = 8;        // 0 stored, 8 deflated
  // Overrides for hostile archives; applied to the central record only.
  uint16_t flags = 0;
  // In these overrides a negative number means the true value is written. The 64-bit type leaves
  // every 32-bit value usable, 0 included.
  int64_t crc = -1;
  int64_t uncompressed = -1;
  int64_t local_offset = -1;
  bool is_dir() const { return !name.empty() && name.back() == '/'; }
};

struct ZipOptions {
  std::string comment;
  int64_t count = -1;  // declared entry count override
};

// Writes the low byte first, as ZIP requires: put32 of 0x04034B50 gives 50 4B 03 04.
inline void put16(std::vector<uint8_t> &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t> &b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// Local records go straight to the output while central records gather in a second buffer, which
// is appended once all items are written; the end record closes the archive.
inline std::vector<uint8_t> make_zip(const std::vector<ZipItem> &items, const ZipOptions &opt = {}) {
  std::vector<uint8_t> out, central;
  for (const ZipItem &it : items) {
    // Any method but 8 has its data copied unchanged, whatever number the header then declares.
    std::vector<uint8_t> payload = it.method == 8 && !it.is_dir() ? deflate_raw(it.data, 6) : it.data;
    uint32_t crc = uint32_t(::crc32(0, it.data.data(), uInt(it.data.size())));
    // Taken before the header is appended, so it points at the entry's signature; the first item
    // gets 0.
    uint32_t offset = uint32_t(out.size());
    put32(out, 0x04034B50);
    put16(out, 20);
    put16(out, it.flags);
    put16(out, it.method);
    // A zero time and date keep the clock out of the archive bytes.
    put32(out, 0);
    put32(out, crc);
    put32(out, uint32_t(payload.size()));
    put32(out, uint32_t(it.data.size()));
    put16(out, uint16_t(it.name.size()));
    put16(out, 0);
    out.insert(out.end(), it.name.begin(), it.name.end());
    out.insert(out.end(), payload.begin(), payload.end());

    put32(central, 0x02014B50);
    put16(central, 20);
    put16(central, 20);
    put16(central, it.flags);
    put16(central, it.method);
    put32(central, 0);
    // The local header keeps the real checksum, so an override makes the two records disagree.
    put32(central, it.crc >= 0 ? uint32_t(it.crc) : crc);
    put32(central, uint32_t(payload.size()));
    put32(central, it.uncompressed >= 0 ? uint32_t(it.uncompressed) : uint32_t(it.data.size()));
    put16(central, uint16_t(it.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, it.local_offset >= 0 ? uint32_t(it.local_offset) : offset);
    central.insert(central.end(), it.name.begin(), it.name.end());
  }
  // Must be read before the central records are appended, or it would point past them.
  uint32_t dir_offset = uint32_t(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  // Two items with count = 5 declare five entries while the directory holds two.
  uint16_t count = uint16_t(opt.count >= 0 ? opt.count : int64_t(items.size()));
  put16(out, count);
  put16(out, count);
  put32(out, uint32_t(central.size()));
  put32(out, dir_offset);
  put16(out, uint16_t(opt.comment.size()));
  out.insert(out.end(), opt.comment.begin(), opt.comment.end());
  return out;
}

// Unlike write_file, this does not create the parent directory, which must already exist.
inline void write_bytes(const fs::path &p, const std::vector<uint8_t> &b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// Every regular file below `dir` as relative path -> contents.
inline std::vector<std::pair<std::string, std::string>> tree_of(const fs::path &dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).generic_string();
    // Directories are listed too, with a trailing slash and empty contents, so an empty folder
    // shows in a comparison.
    out.emplace_back(e.is_directory() ? rel + "/" : rel, e.is_directory() ? "" : read_file(e.path()));
  }
  // Directory iteration has no fixed order; sorting makes results comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// A minimal valid manifest with one feature "main".
inline std::string manifest_text(const std::string &id, const std::string &version, const std::string &extra = "") {
  // The id and version are inserted unescaped. Text in extra lands after the feature's keys, so
  // bare keys there belong to "main" until it opens another section.
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version +
         "\"\nname = \"Test\"\n[[target]]\ngame_id = \"hollowmere\"\n"
         "rom_sha256 = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n"
         "[[feature]]\nid = \"main\"\nname = \"Main\"\n" +
         extra;
}
