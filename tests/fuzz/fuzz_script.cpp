// The script parser over arbitrary text, then a few steps of what it
// accepted: nothing it accepts may reach outside work RAM.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>

#include "diag/script.h"
#include "tests/fuzz/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The parser's messages go to /dev/null; libFuzzer's own reports keep
  // standard error.
  // A dump step names a folder that is not there, inside the target's own
  // scratch folder: it fails to open and writes nothing.
  static FuzzScratch scratch("script");
  static int null_fd = [] {
    setenv("TOLVANE_DUMP_DIR", (scratch.path / "missing").c_str(), 1);
    return open("/dev/null", O_WRONLY);
  }();
  fflush(stderr);
  int saved = dup(2);
  if (null_fd >= 0) dup2(null_fd, 2);
  if (script_load_text("fuzz.script", reinterpret_cast<const char *>(data), size) == kScriptLoaded) {
    for (int i = 0; i < 64 && !script_finished(); i++) script_step();
  }
  script_unload();
  fflush(stderr);
  if (saved >= 0) {
    dup2(saved, 2);
    close(saved);
  }
  return 0;
}
