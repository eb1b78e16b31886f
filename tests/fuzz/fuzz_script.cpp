// The script parser over arbitrary text, then a few steps of what it
// accepted: nothing it accepts may reach outside work RAM.
#include <cstdio>
#include <cstdint>
#include <cstdlib>

#include "diag/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    setenv("TOLVANE_DUMP_DIR", "/nonexistent-tolvane-fuzz", 1);  // a dump step fails to open, never writes
    return freopen("/dev/null", "w", stderr) != nullptr;
  }();
  (void)quiet;
  if (script_load_text("fuzz.script", reinterpret_cast<const char *>(data), size) == kScriptLoaded) {
    for (int i = 0; i < 64 && !script_finished(); i++) script_step();
  }
  script_unload();
  return 0;
}
