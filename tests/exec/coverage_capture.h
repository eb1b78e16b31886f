// A coverage capture of its own for a test: a temporary folder holding the
// capture's fixed files, and the capture switched off and forgotten again
// afterwards; small file helpers beside it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exec/coverage_overrides.h"
#include "exec/coverage_tables.h"

inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

struct Capture {
  std::string dir, manifest, journal;
  explicit Capture(bool fixed = true) {
    std::string tmpl = testing::TempDir() + "coverage_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    dir = mkdtemp(buf.data());
    manifest = dir + "/cov.json";
    journal = dir + "/cov.jsonl";
    if (fixed) setenv("TOLVANE_TIER2_MANIFEST", manifest.c_str(), 1);
    setenv("TOLVANE_COVERAGE_DIR", dir.c_str(), 1);
    unsetenv("TOLVANE_TIER2_JOURNAL");
    unsetenv("TOLVANE_TIER2");
    unsetenv("TOLVANE_TIER2_CAPTURE");
    coverage_forget_for_tests();
  }
  ~Capture() {
    coverage_set_overrides(0, -1, 0);
    coverage_forget_for_tests();
    coverage_set_overrides(0, -1, -1);
    unsetenv("TOLVANE_TIER2_MANIFEST");
    unsetenv("TOLVANE_COVERAGE_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};
