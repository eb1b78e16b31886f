// A per-process scratch path under the temporary folder for fuzz targets
// that must go through real files; removed when the fuzzer exits.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <string>

struct FuzzScratch {
  std::filesystem::path path;
  explicit FuzzScratch(const char *tag)
      : path(std::filesystem::temp_directory_path() / (std::string("tolvane_fuzz_") + tag + "_" + std::to_string(getpid()))) {}
  ~FuzzScratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};
