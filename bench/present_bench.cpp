// Frame time of the OpenGL output at 1920 x 1080: one 256 x 224 frame
// uploaded and drawn per present, without a preset and through a three-pass
// preset made of the shipped soft-CRT shaders. Needs a display with GL 3.3:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/bench_present_bench [presents]
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "host/platform/video.h"
#include "host/program/gl/gl_output.h"
#include "host/settings/config.h"

namespace {

// Times a run of presents through the VideoOps table and returns the mean in milliseconds. main
// calls it in pairs, a discarded run of 20 and then the measured one, first with no shader set and
// again after a temporary preset file has been written and settings_changed called. The window and
// the output must be set up before the first call, since both pairs share them.
double ms_per_present(VideoOps &ops, int presents) {
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  for (int i = 0; i < presents; i++) {
    uint32_t *pixels = nullptr;
    int pitch = 0;
    ops.begin_frame(256, 224, &pixels, &pitch);
    // The picture shifts with i, so successive uploads differ. The pitch is in bytes, hence the
    // division by 4. For x=1, y=2, i=3 the pixel is 0x040203.
    if (pixels)
      for (int y = 0; y < 224; y++)
        for (int x = 0; x < 256; x++) pixels[y * (pitch / 4) + x] = (uint32_t)((x + i) << 16 | y << 8 | (x ^ y));
    ops.end_frame();
  }
  return std::chrono::duration<double, std::milli>(clock::now() - start).count() / presents;
}

}  // namespace

int main(int argc, char **argv) {
  int presents = argc > 1 ? atoi(argv[1]) : 300;
  // atoi gives 0 for text that is not a number, so such an argument also ends up as 300.
  if (presents < 1) presents = 300;
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    fprintf(stderr, "present_bench: no display (%s); run it under xvfb-run\n", SDL_GetError());
    return 1;
  }
  VideoOps ops = {};
  // With vsync on, a present could wait for the display and the figure would show the refresh
  // rate.
  gl_output_set_vsync(0);
  gl_output_install(&ops);
  SDL_Window *window = SDL_CreateWindow("present bench", 1920, 1080, SDL_WINDOW_OPENGL);
  if (!window) {
    fprintf(stderr, "present_bench: no window: %s\n", SDL_GetError());
    return 1;
  }
  g_host_settings.IgnoreAspectRatio = 0;
  g_host_settings.Shader = nullptr;
  ops.init(window);
  int w = 0, h = 0;
  ops.output_size(&w, &h);
  printf("OpenGL output %dx%d, %d presents each, vsync off\n", w, h, presents);

  ms_per_present(ops, 20);  // warm up
  printf("  no preset:         %7.3f ms per present\n", ms_per_present(ops, presents));

  // mkdtemp overwrites the X's in place, so this has to be a writable array. If it fails, the
  // preset goes straight into /tmp and the rmdir at the end is skipped.
  char tmpl[] = "/tmp/tolvane_present_bench_XXXXXX";
  const char *dir = mkdtemp(tmpl);
  std::string preset = std::string(dir ? dir : "/tmp") + "/three.glslp";
  std::string shaders = std::string(TOLVANE_SOURCE_DIR) + "/assets/shaders/";
  if (FILE *f = fopen(preset.c_str(), "w")) {
    // The passes differ in size: the first draws at twice the source, 512 x 448, the second at
    // half the viewport and the last at the full viewport.
    fprintf(f,
            "shaders = 3\n"
            "shader0 = %scrt-soft-glow.glsl\nscale_type0 = source\nscale0 = 2.0\nfilter_linear0 = false\n"
            "shader1 = %scrt-soft-glow.glsl\nscale_type1 = viewport\nscale1 = 0.5\nfilter_linear1 = true\n"
            "shader2 = %scrt-soft-scanlines.glsl\nscale_type2 = viewport\nfilter_linear2 = true\n",
            shaders.c_str(), shaders.c_str(), shaders.c_str());
    fclose(f);
  }
  // The setting points into the string, so preset must stay alive and unchanged while it is in
  // use.
  g_host_settings.Shader = preset.c_str();
  ops.settings_changed();
  // Stops here so that no time is printed under the three-pass label without a loaded preset.
  if (!gl_output_has_preset()) {
    fprintf(stderr, "present_bench: the three-pass preset did not load\n");
    return 1;
  }
  ms_per_present(ops, 20);
  printf("  three-pass preset: %7.3f ms per present\n", ms_per_present(ops, presents));
  // The file goes first, because rmdir removes only an empty directory.
  remove(preset.c_str());
  if (dir) rmdir(dir);
  gl_output_shutdown();
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
