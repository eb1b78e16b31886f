// The state-file reader over arbitrary contents; whatever it reads must save
// and read back to the same bytes, and the saved file must read without a
// damaged line (a damaged input is kept aside first). An input whose first
// byte is odd follows a small valid state, so that every section is reached.
#include "mods/mod_model.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "tests/fuzz/fuzz_scratch.h"

namespace fs = std::filesystem;

static std::string slurp(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

static const char kHead[] =
    "format_version = 1\n[[shared_resource]]\nid = \"k\"\npath = \"p\"\n[[package]]\nid = \"a\"\n"
    "version = \"1\"\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.values]\n"
    "o = \"v\"\n[[resource]]\npackage_id = \"a\"\nfeature_id = \"f\"\nid = \"r\"\npath = \"x\"\n";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const FuzzScratch scratch("state");
  const fs::path &root = scratch.path;
  std::error_code ec;
  fs::create_directories(root, ec);
  {
    std::ofstream f(root / "state.toml", std::ios::binary | std::ios::trunc);
    if (data[0] & 1) f << kHead;
    f.write(reinterpret_cast<const char *>(data + 1), std::streamsize(size - 1));
  }
  ModRuntime rt;
  rt.root = root;
  std::string error;
  if (!rt.load_state(&error)) return 0;
  // A damaged input leaves a copy of itself; each input starts without one,
  // so that every input reaches the writer.
  fs::remove(root / "state.toml.damaged", ec);
  if (!rt.save_state(&error)) return 0;
  std::string first = slurp(root / "state.toml");
  ModRuntime back;
  back.root = root;
  if (!back.load_state(&error) || !back.save_state(&error)) __builtin_trap();
  if (fs::exists(root / "state.toml.damaged", ec)) __builtin_trap();  // the writer's own file read as damaged
  if (slurp(root / "state.toml") != first) __builtin_trap();
  return 0;
}
