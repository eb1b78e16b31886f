// The manifest reader over arbitrary file contents. An input whose first
// byte is odd follows a valid package head, so that the sections and the
// validation behind it are reached.
#include "mods/mod_manifest.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fuzz/fuzz_scratch.h"

namespace fs = std::filesystem;

static const char kHead[] =
    "format_version = 1\nid = \"f.pkg\"\nversion = \"1\"\nname = \"F\"\n[[target]]\ngame_id = \"g\"\n"
    "rom_sha256 = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n"
    "[[feature]]\nid = \"main\"\nname = \"Main\"\n[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"O\"\n";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const FuzzScratch scratch("manifest");
  const fs::path &file = scratch.path;
  if (size == 0) return 0;
  {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    if (data[0] & 1) f << kHead;
    f.write(reinterpret_cast<const char *>(data + 1), std::streamsize(size - 1));
  }
  ModPackage pkg;
  std::string error;
  if (mod_parse_manifest(file, pkg, &error)) {
    for (const ModOption &o : pkg.options)
      if (!o.validate_value(o.default_value, nullptr)) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }
  return 0;
}
