// Package archives (".snesmod", a single-disk ZIP without ZIP64): reading the
// file, its central directory with limits, and extraction with CRC checks.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One central-directory record, in directory order.
struct ModZipEntry {
  std::string name;  // backslashes replaced by "/"; a directory keeps its trailing "/"
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
  uint8_t is_directory = 0;
};

constexpr uint64_t MOD_ARCHIVE_MAX_BYTES = 0x10000000;    // archive file and expanded total
constexpr uint32_t MOD_ARCHIVE_MAX_ENTRIES = 4096;
constexpr size_t MOD_ARCHIVE_MAX_NAME = 512;
constexpr size_t MOD_ARCHIVE_MAX_ELEMENT = 255;  // one path element: the longest file name file systems take

// Read a whole file (at most 256 MiB) into `out`.
bool mod_read_archive_file(const std::filesystem::path &path, std::vector<uint8_t> &out, std::string *error);

// Parse the central directory into `out` with every limit and name check.
// The data of two file entries (local header through payload) may not
// overlap: records that share bytes would let a small archive expand many
// times over. Two entries whose names normalise to one path (a file or a
// directory named twice) refuse the archive, naming the entry.
bool mod_zip_read_directory(const std::vector<uint8_t> &data, std::vector<ModZipEntry> &out, std::string *error);

// Whether an entry name (slashes already normalised, no trailing "/") may be
// extracted.
bool mod_zip_safe_path(std::string_view name);

// The name's relative path after lexical normalisation, or "" when the name is
// unsafe. Extraction joins only this form to the staging directory.
std::string mod_zip_normal_path(std::string_view name);

// Whether one path element can name a file or directory on every platform we
// ship on: 1 to 255 bytes, not "." or "..", no control bytes, no "/", "\\" or
// ":", no trailing dot or space and no reserved device name.
bool mod_path_element_safe(std::string_view element);

// Extract every entry into a newly created staging directory. The directory
// must not exist yet; `created` (when given) tells whether this call made it,
// so that a caller removes only what it owns.
bool mod_zip_extract(const std::vector<uint8_t> &data, const std::vector<ModZipEntry> &entries,
                     const std::filesystem::path &staging, std::string *error, bool *created = nullptr);
