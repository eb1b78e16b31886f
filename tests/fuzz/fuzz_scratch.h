// A per-process scratch path for fuzz targets that must go through real
// files, in memory (/dev/shm) where the system has it, so that the readers'
// writes forced to disk cost nothing, else under the temporary folder;
// removed when the fuzzer exits. And, for a target that works inside it,
// libFuzzer's paths made absolute first.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

struct FuzzScratch {
  std::filesystem::path path;
  explicit FuzzScratch(const char *tag)
      : path(base() / (std::string("tolvane_fuzz_") + tag + "_" + std::to_string(getpid()))) {}
  static std::filesystem::path base() {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return std::filesystem::temp_directory_path();
  }
  ~FuzzScratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// libFuzzer reads its flags after LLVMFuzzerInitialize runs: the paths it was
// given (the corpus folders, the artifact prefix, the dictionary) are made
// absolute here, so that they still hold once the working directory is the
// scratch folder.
inline void fuzz_absolute_paths(int *argc, char ***argv) {
  static std::vector<std::string> kept;
  static std::vector<char *> args;
  std::filesystem::path here = std::filesystem::current_path();
  for (int i = 0; i < *argc; i++) {
    std::string a = (*argv)[i];
    size_t eq = a.find('=');
    bool flag = a.size() > 1 && a[0] == '-';
    std::string value = flag ? (eq == std::string::npos ? "" : a.substr(eq + 1)) : a;
    if (i > 0 && !value.empty() && value[0] != '/' && (!flag || a.rfind("-artifact_prefix=", 0) == 0 ||
                                                        a.rfind("-exact_artifact_path=", 0) == 0 ||
                                                        a.rfind("-dict=", 0) == 0))
      a = (flag ? a.substr(0, eq + 1) : std::string()) + (here / value).string();
    kept.push_back(a);
  }
  for (std::string &a : kept) args.push_back(a.data());
  args.push_back(nullptr);
  *argv = args.data();
}
