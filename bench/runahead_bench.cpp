// Frames per second of the title run headless (no window, no audio device),
// drawing every kept picture, with run-ahead 0, 1 and 2; then what the rewind
// ring costs per frame in time and bytes, capturing every frame.
//
// Usage: bench_runahead_bench [ROM] [FRAMES]   (the stand-in title's ROM by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_file.h"
#include "core/apu/apu_sync.h"
#include "core/ppu/ppu.h"
#include "core/snes/snes.h"
#include "exec/title.h"
#include "machine/machine.h"
#include "state/rewind.h"
#include "state/runahead.h"

static uint32_t g_picture[256 * 224];
// Aims the PPU at g_picture before the title's own draw hook runs; the pitch is 256 pixels of 4
// bytes, 1024 bytes a row. A title without a render hook is skipped.
static void render() {
  ppu_begin_drawing(g_snes->ppu, g_picture, 256 * 4, 0);
  if (g_game_info.render) g_game_info.render();
}
// Adapter to the callback signature runahead_set_capture takes; both arguments are ignored, since
// the picture goes to g_picture whatever they hold.
static void capture(void *, bool) { render(); }

static double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : TOLVANE_STANDIN_ROM_PATH;
  long frames = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1200;
  // Zero, a negative count or text that is no number falls back to 1200, which also keeps the
  // divisions by frames below from dividing by zero.
  if (frames <= 0) frames = 1200;
  std::vector<uint8_t> rom = read_file(path);
  if (rom.empty()) {
    std::fprintf(stderr, "%s: cannot read the ROM\n", path);
    return 1;
  }
  constexpr double kRealTime = 60.0988;
  runahead_set_capture(capture, nullptr);
  // The hooks are set and the machine is initialised again on each pass, so the three rates
  // measure the same stretch of the title; set-up stays outside the timed span.
  for (int count = 0; count <= 2; count++) {
    snes_set_game_hooks(&g_game_info);
    if (!SnesInit(rom.data(), rom.size())) return 1;
    snes_enable_guest_clock();
    runahead_set_frames(count);
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < frames; i++) {
      // Input changes every 30 frames in a cycle of 90: frames 0-29 send 0, 30-59 send 0x80, 60-89
      // send 0. Frame 45 gives 45 / 30 = 1, hence 0x80.
      uint32_t input = (uint32_t)((i / 30) % 3 == 1 ? 0x80 : 0);
      // When runahead_frame returns false the frame is run and drawn here instead.
      if (!runahead_frame(input)) {
        snes_run_frame(input);
        render();
      }
    }
    double s = seconds_since(start);
    std::printf("run-ahead %d: %ld frames in %.3f s, %.1f fps (%.2fx real time)\n", count, frames, s, frames / s,
                frames / s / kRealTime);
    std::fflush(stdout);
    snes_apu_pacing_forget();
  }
  runahead_set_frames(0);
  runahead_free();

  // The ring, capturing every frame: the frames alone, then with capture.
  setenv("TOLVANE_REWIND_INTERVAL", "1", 1);
  double base = 0, with_ring = 0;
  RewindInfo info = {};
  // Both passes run the same frames with no input, so their difference in time is the cost of the
  // ring and its thumbnails.
  for (int ring = 0; ring < 2; ring++) {
    snes_set_game_hooks(&g_game_info);
    if (!SnesInit(rom.data(), rom.size())) return 1;
    snes_enable_guest_clock();
    rewind_free();
    if (ring) rewind_init();
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < frames; i++) {
      snes_run_frame(0);
      render();
      if (ring) {
        rewind_capture_thumb(g_picture, 256, 224);
        rewind_tick();
      }
    }
    (ring ? with_ring : base) = seconds_since(start);
    if (ring) info = rewind_info();
    snes_apu_pacing_forget();
  }
  // With 1200 frames, 2.0 s alone and 2.6 s with the ring, this prints 0.6 / 1200 * 1e6 = 500 us;
  // the second figure spreads one capture over the default interval.
  std::printf("rewind ring: %.1f us per captured frame (%.1f us a frame at the default interval of %d)\n",
              (with_ring - base) / frames * 1e6, (with_ring - base) / frames * 1e6 / kRewindDefaultInterval,
              kRewindDefaultInterval);
  std::printf("rewind ring: %llu bytes an image, at most %llu bytes for %d slots (%.1f MB; %llu bytes a slot with its thumbnail)\n",
              (unsigned long long)info.image_size, (unsigned long long)info.ring_bytes, info.depth,
              info.ring_bytes / 1048576.0, (unsigned long long)(info.depth ? info.ring_bytes / info.depth + sizeof(RewindSlot) : 0));
  std::printf("rewind ring: %llu bytes held at the end (%.1f MB: the newest image and the capture buffer whole, the "
              "older images' changed blocks)\n",
              (unsigned long long)info.held_bytes, info.held_bytes / 1048576.0);
  rewind_free();
  return 0;
}
