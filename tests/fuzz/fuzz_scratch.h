// A per-process scratch path for fuzz targets that must go through real
// files, in memory (/dev/shm) where the system has it, so that the readers'
// writes forced to disk cost nothing, else under the temporary folder;
// removed when the fuzzer exits.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <string>

struct FuzzScratch {
  std::filesystem::path path;
  explicit FuzzScratch(const char *tag)
      : path(base() / (std::string("tolvane_fuzz_") + tag + "_" + std::to_string(getpid()))) {}
  static std::filesystem::path base() {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return std::filesystem::temp_directory_path();
  }
  ~FuzzScratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};
