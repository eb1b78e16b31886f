// A fresh folder under the system temporary folder for one test, removed
// with everything in it afterwards (also folders a test made read-only).
// Only the process that made it removes it: a death test's child that exits
// through exit() runs static destructors too, and must not take a folder the
// test program still uses.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct TempDir {
  std::string path;
  pid_t owner = getpid();
  explicit TempDir(const char *tag = "test") {
    std::string tmpl = std::string("/tmp/tolvane_") + tag + "_XXXXXX";
    char *p = mkdtemp(tmpl.data());
    path = p ? p : "";
  }
  ~TempDir() {
    if (path.empty() || getpid() != owner) return;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

inline void temp_write(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

inline std::string temp_read(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
