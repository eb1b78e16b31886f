// The state-file reader over arbitrary contents; whatever it reads must save
// and read back to the same bytes.
#include "mods/mod_model.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

static std::string slurp(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fs::path root = fs::temp_directory_path() / ("tolvane_fuzz_state_" + std::to_string(getpid()));
  std::error_code ec;
  fs::create_directories(root, ec);
  {
    std::ofstream f(root / "state.toml", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data), std::streamsize(size));
  }
  ModRuntime rt;
  rt.root = root;
  std::string error;
  if (!rt.load_state(&error)) return 0;
  if (!rt.save_state(&error)) return 0;
  std::string first = slurp(root / "state.toml");
  ModRuntime back;
  back.root = root;
  if (!back.load_state(&error) || !back.save_state(&error)) __builtin_trap();
  if (slurp(root / "state.toml") != first) __builtin_trap();
  return 0;
}
