// A small headless frontend for a libretro core, used only to time another
// emulator on the same ROM as the game: it loads the core, loads the ROM,
// runs a number of frames with no video, audio or input devices and prints
// frames per second. The few ABI records and entry points it needs are
// declared here from the published libretro interface (version 1).
//
// Usage: bench_retro_frontend CORE.so ROM [FRAMES]
// Prints one line: "<ROM>: peer: <frames> frames in <s> s: <fps> frames/s".
#include <dlfcn.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "bench_file.h"

namespace {
// Drives a core through its C entry points: main resolves them with dlsym into a Core table, hands
// over the callbacks, loads the ROM and calls run once per frame. The core calls back into
// environment, the video and audio counters and the input stubs, which return at once, so nothing
// here paces it. The counters are globals because the callbacks carry no user pointer. Wall time
// and process CPU time are taken around the same loop.
double process_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}


// The libretro records this frontend passes or receives.
struct RetroSystemInfo {
  // The core fills this record through a pointer, so the order and types of the fields are a
  // binary contract, as in the records below. main zeroes it first and prints "?" for a name left
  // null.
  const char *library_name;
  const char *library_version;
  const char *valid_extensions;
  bool need_fullpath;
  bool block_extract;
};

struct RetroGameGeometry {
  unsigned base_width, base_height, max_width, max_height;
  float aspect_ratio;
};

struct RetroSystemTiming {
  double fps;
  double sample_rate;
};

struct RetroSystemAvInfo {
  RetroGameGeometry geometry;
  RetroSystemTiming timing;
};

// Borrows the path and the bytes; main keeps both alive until after unload_game.
struct RetroGameInfo {
  const char *path;
  const void *data;
  size_t size;
  const char *meta;
};

struct RetroLogCallback {
  void (*log)(int level, const char *fmt, ...);
};

// Environment commands answered here; every other one is refused.
constexpr unsigned kEnvGetCanDupe = 3;
constexpr unsigned kEnvGetSystemDirectory = 9;
constexpr unsigned kEnvSetPixelFormat = 10;
constexpr unsigned kEnvGetVariable = 15;
constexpr unsigned kEnvGetVariableUpdate = 17;
constexpr unsigned kEnvGetLogInterface = 27;
constexpr unsigned kEnvGetSaveDirectory = 31;

using EnvironmentFn = bool (*)(unsigned, void *);
using VideoRefreshFn = void (*)(const void *, unsigned, unsigned, size_t);
using AudioSampleFn = void (*)(int16_t, int16_t);
using AudioBatchFn = size_t (*)(const int16_t *, size_t);
using InputPollFn = void (*)();
using InputStateFn = int16_t (*)(unsigned, unsigned, unsigned, unsigned);

// Entry points in the loaded library, each bound to the symbol "retro_" plus the field's name.
// They are valid only while the library stays loaded.
struct Core {
  unsigned (*api_version)();
  void (*set_environment)(EnvironmentFn);
  void (*set_video_refresh)(VideoRefreshFn);
  void (*set_audio_sample)(AudioSampleFn);
  void (*set_audio_sample_batch)(AudioBatchFn);
  void (*set_input_poll)(InputPollFn);
  void (*set_input_state)(InputStateFn);
  void (*init)();
  void (*deinit)();
  void (*get_system_info)(RetroSystemInfo *);
  void (*get_system_av_info)(RetroSystemAvInfo *);
  bool (*load_game)(const RetroGameInfo *);
  void (*unload_game)();
  void (*run)();
};

// Handed to the core by address as both system and save directory, so it needs static storage and
// must be filled before set_environment. A path over 255 characters is cut short.
char g_dir[256];
uint64_t g_video_frames;
// Counts stereo frames, not samples: one left and right pair adds 1.
uint64_t g_audio_frames;

void core_log(int level, const char *fmt, ...) {
  // Level 2 is a warning and 3 an error. Both go to stderr, which leaves stdout to the result
  // lines.
  if (level < 2) return;  // debug and info lines are not wanted in a figure's output
  va_list ap;
  va_start(ap, fmt);
  std::fputs("[peer] ", stderr);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

// The type behind data depends on cmd, so each case must cast to exactly what the interface
// defines for it. Returning false tells the core that the command is not supported.
bool environment(unsigned cmd, void *data) {
  switch (cmd) {
    case kEnvGetCanDupe:
      *static_cast<bool *>(data) = true;
      return true;
    case kEnvGetSystemDirectory:
    case kEnvGetSaveDirectory:
      *static_cast<const char **>(data) = g_dir;
      return true;
    case kEnvSetPixelFormat:
      return true;  // any format: the frames are never looked at
    // No option values are supplied, which leaves the core to its own defaults.
    case kEnvGetVariable:
      return false;
    // Answers that no option has changed, so the core has no cause to read them again.
    case kEnvGetVariableUpdate:
      *static_cast<bool *>(data) = false;
      return true;
    case kEnvGetLogInterface:
      static_cast<RetroLogCallback *>(data)->log = core_log;
      return true;
    default:
      return false;
  }
}

// A repeated picture arrives as a call with null data, which kEnvGetCanDupe permits, and it counts
// as well.
void video_refresh(const void *, unsigned, unsigned, size_t) { g_video_frames++; }
void audio_sample(int16_t, int16_t) { g_audio_frames++; }
// Returning the full count reports every frame as taken, so the core has nothing left over to send
// again.
size_t audio_batch(const int16_t *, size_t frames) {
  g_audio_frames += frames;
  return frames;
}
void input_poll() {}
// Zero means no button pressed and no axis moved, so the game runs without a player.
int16_t input_state(unsigned, unsigned, unsigned, unsigned) { return 0; }

// Fn is deduced from the field, which gives the symbol its signature; dlsym cannot check that the
// two agree. In main's && chain the first failure ends the binding, so just one missing name is
// reported.
template <typename Fn>
bool bind(void *lib, const char *name, Fn *out) {
  *out = reinterpret_cast<Fn>(dlsym(lib, name));
  if (!*out) std::fprintf(stderr, "the core has no %s\n", name);
  return *out != nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CORE.so ROM [FRAMES]\n", argv[0]);
    return 2;
  }
  long frames = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 3000;
  if (frames <= 0) frames = 3000;
  std::vector<uint8_t> rom = read_file(argv[2]);
  if (rom.empty()) {
    std::fprintf(stderr, "%s: cannot read the ROM\n", argv[2]);
    return 1;
  }
  const char *tmp = std::getenv("TMPDIR");
  std::snprintf(g_dir, sizeof g_dir, "%s", tmp && tmp[0] ? tmp : "/tmp");

  // RTLD_NOW resolves the core's functions at load time, so a missing one fails here and lookups
  // do not fall into the timed loop. RTLD_LOCAL keeps its symbols from serving libraries loaded
  // later.
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "%s: cannot load the core: %s\n", argv[1], dlerror());
    return 1;
  }
  Core c{};
  bool ok = bind(lib, "retro_api_version", &c.api_version) && bind(lib, "retro_set_environment", &c.set_environment) &&
            bind(lib, "retro_set_video_refresh", &c.set_video_refresh) &&
            bind(lib, "retro_set_audio_sample", &c.set_audio_sample) &&
            bind(lib, "retro_set_audio_sample_batch", &c.set_audio_sample_batch) &&
            bind(lib, "retro_set_input_poll", &c.set_input_poll) && bind(lib, "retro_set_input_state", &c.set_input_state) &&
            bind(lib, "retro_init", &c.init) && bind(lib, "retro_deinit", &c.deinit) &&
            bind(lib, "retro_get_system_info", &c.get_system_info) &&
            bind(lib, "retro_get_system_av_info", &c.get_system_av_info) && bind(lib, "retro_load_game", &c.load_game) &&
            bind(lib, "retro_unload_game", &c.unload_game) && bind(lib, "retro_run", &c.run);
  if (!ok) return 1;
  // The records above fit version 1 only, so this check comes before any of them is passed.
  if (c.api_version() != 1) {
    std::fprintf(stderr, "%s: libretro interface version %u, not 1\n", argv[1], c.api_version());
    return 1;
  }
  // This has to come before init, as the core may send environment commands from either call.
  c.set_environment(environment);
  c.init();
  c.set_video_refresh(video_refresh);
  c.set_audio_sample(audio_sample);
  c.set_audio_sample_batch(audio_batch);
  c.set_input_poll(input_poll);
  c.set_input_state(input_state);

  RetroSystemInfo info{};
  c.get_system_info(&info);
  // Passes both the path and the bytes, which serves cores that open the file themselves and cores
  // that read from memory.
  RetroGameInfo game{argv[2], rom.data(), rom.size(), nullptr};
  if (!c.load_game(&game)) {
    std::fprintf(stderr, "%s: the core refused the ROM\n", argv[2]);
    return 1;
  }
  RetroSystemAvInfo av{};
  c.get_system_av_info(&av);

  auto start = std::chrono::steady_clock::now();
  double cpu_start = process_seconds();
  for (long i = 0; i < frames; i++) c.run();
  // CPU time adds up all threads, so a threaded core can use more of it than wall time. With 3000
  // frames in 2 s of wall time and 4 s of CPU time, the lines show 1500 frames/s and 750 CPU
  // frames/s.
  double cpu = process_seconds() - cpu_start;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: peer (%s %s): %ld frames in %.3f s: %.0f frames/s (%llu pictures, %.0f audio frames/s)\n", argv[2],
              info.library_name ? info.library_name : "?", info.library_version ? info.library_version : "?", frames,
              seconds, frames / seconds, (unsigned long long)g_video_frames,
              seconds > 0 ? (double)g_audio_frames / seconds : 0.0);
  std::printf("%s: peer: CPU time %.3f s: %.0f CPU frames/s\n", argv[2], cpu, cpu > 0 ? frames / cpu : 0.0);
  // Teardown mirrors the setup: the game is released before the core that holds it, while rom
  // still exists.
  c.unload_game();
  c.deinit();
  // The core is not unloaded: some cores leave threads or atexit handlers behind.
  return 0;
}
