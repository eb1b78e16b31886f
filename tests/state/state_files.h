// A temporary working folder for tests of the player's files ("saves" is
// relative to the working directory), and small file helpers.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"

class InTempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path.empty());
    dir_ = folder_.path;
    ASSERT_NE(getcwd(back_, sizeof back_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  // The folder itself goes with folder_, after the test has left it.
  void TearDown() override { EXPECT_EQ(chdir(back_), 0); }
  TempDir folder_{"state"};
  std::string dir_;
  char back_[4096];
};

inline bool file_there(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline std::string file_bytes(const std::string &path) {
  std::string out;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

inline void put_file(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// What stands at a name: its kind (S_IFREG, S_IFIFO ...), inode and size,
// and for files their first MiB (enough for every comparison of a battery
// save; nothing that is not a file is opened, a file over 64 MiB is never
// read whole).
struct SavesEntry {
  mode_t type;
  ino_t inode;
  off_t size;
  std::string bytes;
};

// What stands at `path`; false when nothing does.
inline bool saves_entry_at(const std::string &path, SavesEntry *entry) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  entry->type = st.st_mode & S_IFMT;
  entry->inode = st.st_ino;
  entry->size = st.st_size;
  entry->bytes.clear();
  if (S_ISREG(st.st_mode)) {
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
      entry->bytes.resize((size_t)std::min<off_t>(st.st_size, 1 << 20));
      entry->bytes.resize(std::fread(&entry->bytes[0], 1, entry->bytes.size(), f));
      std::fclose(f);
    }
  }
  return true;
}

// Every name in `dir` (not below it) and what stands there.
inline std::map<std::string, SavesEntry> saves_entries(const std::string &dir = "saves") {
  std::map<std::string, SavesEntry> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d)) {
      if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
      SavesEntry entry;
      if (saves_entry_at(dir + "/" + e->d_name, &entry)) out[e->d_name] = entry;
    }
    closedir(d);
  }
  return out;
}

// The read seam for the file of one inode, wherever it is moved: EIO at
// each read (a failing disk) or EACCES at the open (another owner's file
// of mode 0600; the tests run as root, who reads every file). Installed
// by setting file_read_fault_for_tests to ReadFault::hit.
struct ReadFault {
  static inline ino_t inode;
  static inline int open_err, read_err;
  static int hit(const struct stat *st, bool reading) {
    if (st->st_ino != inode) return 0;
    return reading ? read_err : open_err;
  }
};

// The names kept-aside files of save.srm get for the clock's time `at`
// ("-2", "-3" ... from `n` on).
inline std::string aside_at(const char *what, time_t at, int n = 1) {
  struct tm local;
  char stamp[32];
  localtime_r(&at, &local);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return std::string("saves/save.srm.") + what + "-" + stamp + (n > 1 ? "-" + std::to_string(n) : "");
}
