// The built test programs (tests/title/selftest/*.s), read whole.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/read_file.h"

inline std::vector<uint8_t> read_test_program(const char *name) {
  return read_whole_file(std::string(TOLVANE_TEST_PROGRAM_DIR) + "/" + name);
}
