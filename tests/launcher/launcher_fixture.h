// Shared pieces of the launcher tests: a temporary folder per test, small
// file helpers and a zeroed state record standing in for the launcher driver.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher/model/cvn_state.h"

namespace launcher_test {

using Bytes = std::vector<uint8_t>;

// A fresh folder, also the current directory while the test runs.
class LauncherDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvane_launcher_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string &name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_, old_cwd_;
};

inline void write_bytes(const std::string &path, const Bytes &b) {
  std::ofstream f(path, std::ios::binary);
  f.write((const char *)b.data(), (std::streamsize)b.size());
}
inline void write_text(const std::string &path, const std::string &t) { write_bytes(path, Bytes(t.begin(), t.end())); }
inline Bytes read_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
inline std::string read_text(const std::string &path) {
  Bytes b = read_bytes(path);
  return std::string(b.begin(), b.end());
}
inline bool exists(const std::string &path) { return std::filesystem::exists(path); }

struct StateDeleter {
  void operator()(CvnState *s) const { free(s); }
};
using StatePtr = std::unique_ptr<CvnState, StateDeleter>;
// A zeroed state for the named console (null: no console).
inline StatePtr make_state(const char *system_id = nullptr) {
  CvnState *s = (CvnState *)calloc(1, sizeof(CvnState));
  s->system = cvn_system_by_id(system_id);
  s->disc_current = -1;
  return StatePtr(s);
}

}  // namespace launcher_test
