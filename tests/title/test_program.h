// The built test programs (tests/title/selftest/*.s), read whole.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

inline std::vector<uint8_t> read_whole_file(const std::string &path) {
  std::vector<uint8_t> data;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  return data;
}

inline std::vector<uint8_t> read_test_program(const char *name) {
  return read_whole_file(std::string(TOLVANE_TEST_PROGRAM_DIR) + "/" + name);
}
