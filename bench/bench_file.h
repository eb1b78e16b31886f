// A whole file read into memory for the benchmarks; empty when it cannot be read.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

inline std::vector<uint8_t> read_file(const char *path) {
  std::vector<uint8_t> data;
  if (FILE *f = std::fopen(path, "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  return data;
}
