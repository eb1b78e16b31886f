// Archive directory reading and extraction into a fresh staging directory,
// which must hold everything that was written. An input whose first byte is
// odd is not an archive but a list of entries that is packed into one with
// valid sizes and checksums, so that names and payloads reach extraction.
#include "mods/mod_archive.h"

#include "core/hash/hashes.h"
#include "mods/mod_inflate.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

void put16(std::vector<uint8_t> &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// Entry records: name length, name, method (bit 0: deflated), payload length
// (16 bits), payload. A deflated payload declares what it inflates to.
std::vector<uint8_t> pack(const uint8_t *p, size_t n) {
  std::vector<uint8_t> out, central;
  uint32_t count = 0;
  size_t i = 0;
  while (i < n && count < 64) {
    size_t name_len = p[i++];
    if (n - i < name_len + 3) break;
    std::string name(reinterpret_cast<const char *>(p + i), name_len);
    i += name_len;
    bool deflated = p[i++] & 1;
    size_t len = size_t(p[i]) | size_t(p[i + 1]) << 8;
    i += 2;
    if (len > n - i) len = n - i;
    const uint8_t *payload = p + i;
    i += len;
    uint32_t usize = uint32_t(len), crc = crc32(payload, len);
    if (deflated) {
      std::vector<uint8_t> plain;
      mod_inflate(payload, len, 1 << 20, plain);
      std::vector<uint8_t> exact;
      usize = mod_inflate(payload, len, plain.size(), exact) ? uint32_t(exact.size()) : uint32_t(plain.size() + 1);
      crc = crc32(plain.data(), plain.size());
    }
    uint32_t offset = uint32_t(out.size());
    put32(out, 0x04034B50);
    out.resize(offset + 26, 0);
    put16(out, uint32_t(name_len));
    put16(out, 0);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), payload, payload + len);

    put32(central, 0x02014B50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, deflated ? 8 : 0);
    put32(central, 0);
    put32(central, crc);
    put32(central, uint32_t(len));
    put32(central, usize);
    put16(central, uint32_t(name_len));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central.insert(central.end(), name.begin(), name.end());
    count++;
  }
  uint32_t dir = uint32_t(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, 0x06054B50);
  put32(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, uint32_t(central.size()));
  put32(out, dir);
  put16(out, 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fs::path base = fs::temp_directory_path() / ("tolvane_fuzz_archive_" + std::to_string(getpid()));
  if (size == 0) return 0;
  std::vector<uint8_t> zip = (data[0] & 1) ? pack(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
  std::vector<ModZipEntry> entries;
  std::string error;
  if (!mod_zip_read_directory(zip, entries, &error)) return 0;
  std::error_code ec;
  fs::remove_all(base, ec);
  fs::create_directories(base, ec);
  const fs::path staging = base / "stage";
  mod_zip_extract(zip, entries, staging, &error);
  for (const auto &e : fs::directory_iterator(base, ec))
    if (e.path().filename() != "stage") __builtin_trap();
  for (const auto &e : fs::recursive_directory_iterator(staging, ec))
    if (e.is_symlink()) __builtin_trap();
  fs::remove_all(base, ec);
  return 0;
}
