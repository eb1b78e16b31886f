// Helpers shared by the host tests: temporary directories and small files.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// A fresh directory under the system temporary folder, removed afterwards.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/tolvane_host_XXXXXX";
    char *p = mkdtemp(tmpl);
    path = p ? p : "";
  }
  ~TempDir() {
    if (!path.empty()) {
      std::string cmd = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
      if (system(cmd.c_str())) {
      }
    }
  }
};

inline void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool file_exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Restores the working directory at the end of a scope.
struct CwdGuard {
  char saved[4096];
  CwdGuard() {
    if (!getcwd(saved, sizeof saved)) saved[0] = 0;
  }
  ~CwdGuard() {
    if (saved[0] && chdir(saved)) {
    }
  }
};
