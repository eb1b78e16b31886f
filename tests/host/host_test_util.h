// Helpers shared by the host tests: temporary directories and small files.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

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

// The game built beside the running test program.
inline std::string built_game_path() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = 0;
  std::string dir(self);
  return dir.substr(0, dir.rfind('/') + 1) + "hollowmere";
}

// A copy of the game in a project-like tree of its own (root/build/bin/
// hollowmere): what the game writes beside itself (rom.cfg, keybinds.ini, an
// anchored config.ini) stays in the test's temporary folder and never
// reaches the build's executable folder, where a player's files live. A real
// copy, not a link: the executable's folder is where /proc/self/exe points.
struct GameTree {
  TempDir dir;
  std::string root, bin, game;
  GameTree() {
    char buf[4096];
    root = realpath(dir.path.c_str(), buf) ? buf : dir.path;
    bin = root + "/build/bin";
    game = bin + "/hollowmere";
    std::error_code ec;
    std::filesystem::create_directories(bin, ec);
    std::filesystem::copy_file(built_game_path(), game, ec);
    chmod(game.c_str(), 0755);
  }
};

// One copy for a whole test program.
inline const std::string &game_copy() {
  static GameTree tree;
  return tree.game;
}
