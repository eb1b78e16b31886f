// Failures put into the crash-safe replacement for the length of a scope,
// and the temporary files a replacement may have left in a folder.
#pragma once
#include <dirent.h>

#include <cstring>
#include <string>
#include <vector>

#include "state/battery.h"

// Makes one step of every replacement of `name` fail: the rename onto it,
// keeping it as the backup, or making and writing its temporary file. With
// `prefix`, of every name that begins with `name` (kept-aside names end in
// the time).
class PublishFault {
 public:
  PublishFault(StatePublishStep step, const char *name, bool prefix = false) {
    step_ = step;
    name_ = name;
    prefix_ = prefix;
    hits_ = 0;
    file_publish_fault_for_tests = hit;
  }
  ~PublishFault() { file_publish_fault_for_tests = nullptr; }
  static int hits() { return hits_; }

 private:
  static bool hit(StatePublishStep step, const char *name) {
    if (step != step_) return false;
    const size_t n = std::strlen(name_);
    // Temporary files are the name with ".tmp." and a fresh ending.
    bool match = prefix_ ? std::strncmp(name, name_, n) == 0
                 : step == kPublishCreate || step == kPublishWrite
                     ? std::strncmp(name, name_, n) == 0 && std::strncmp(name + n, ".tmp.", 5) == 0
                     : std::strcmp(name, name_) == 0;
    if (match) hits_++;
    return match;
  }
  static inline StatePublishStep step_;
  static inline const char *name_;
  static inline bool prefix_;
  static inline int hits_;
};

// The names in `dir` that a replacement makes for a while: "*.tmp.*".
inline std::vector<std::string> temporary_files(const char *dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir)) {
    while (dirent *e = readdir(d))
      if (std::strstr(e->d_name, ".tmp.")) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}
