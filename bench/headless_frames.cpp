// Runs a ROM headless (no window, no audio device) through the title's hook
// record for a number of frames as fast as it can, drawing each frame into a
// framebuffer, and prints frames per second: once with the interpreter
// alone, once with the title's compiled entries, and the ratio of the two.
//
// Usage: bench_headless_frames ROM [FRAMES] [--no-render | --per-pixel]
// (the layered line renderer draws unless --per-pixel is given)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_file.h"
#include "core/ppu/ppu.h"
#include "core/snes/snes.h"
#include "exec/dispatch.h"
#include "exec/title.h"
#include "machine/machine.h"
#include "src/gen/tarvik/funcs.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROM [FRAMES] [--no-render | --per-pixel]\n", argv[0]);
    return 2;
  }
  long frames = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 3000;
  if (frames <= 0) frames = 3000;
  const char *option = argc > 3 ? argv[3] : "";
  bool render = std::strcmp(option, "--no-render") != 0;
  bool per_pixel = std::strcmp(option, "--per-pixel") == 0;
  std::vector<uint8_t> rom = read_file(argv[1]);
  if (rom.empty()) {
    std::fprintf(stderr, "%s: cannot read the ROM\n", argv[1]);
    return 1;
  }
  // Naming the unit's module links it in; with it registered, dispatch
  // serves the compiled entries unless an empty override hides them.
  if (module_find("main") != &gen_program_module)
    std::fprintf(stderr, "the generated unit is not registered; both runs interpret\n");
  static const CompiledEntry none[1] = {};
  static const RamGuard guard[1] = {{kRamGuardSentinel, 0, 0}};
  double rate[2] = {0, 0};
  for (int compiled = 0; compiled < 2; compiled++) {
    snes_set_game_hooks(&g_game_info);
    Snes *snes = SnesInit(rom.data(), rom.size());
    if (!snes) return 1;
    if (compiled)
      dispatch_set_override(nullptr, 0, nullptr, 0);
    else
      dispatch_set_override(none, 0, guard, 1);
    static uint32_t framebuffer[256 * 224];
    ppu_begin_drawing(snes->ppu, framebuffer, 256 * 4, per_pixel ? 0 : kPpuRenderLayered);

    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < frames; i++) {
      snes_run_frame(0);
      if (render) g_game_info.render();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rate[compiled] = frames / seconds;
    std::printf("%s: %s: %ld frames in %.3f s: %.0f frames/s (%.1fx real time)%s\n", argv[1],
                compiled ? "compiled entries" : "interpreter only", frames, seconds, frames / seconds,
                frames / seconds / 60.0988,
                !render ? ", not rendered" : per_pixel ? ", per-pixel renderer" : ", layered renderer");
  }
  dispatch_set_override(nullptr, 0, nullptr, 0);
  std::printf("%s: compiled / interpreted speed: %.2f\n", argv[1], rate[0] > 0 ? rate[1] / rate[0] : 0.0);
  return 0;
}
