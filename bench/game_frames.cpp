// The game's own frame, headless: machine, bridge, compiled entries, PPU
// (the per-pixel line renderer, the game's default setting, or the layered
// one with --layered), APU and the audio pull that
// the host's audio callback makes, everything but presentation. It runs a
// ROM for a number of frames as fast as it can and prints frames per second
// in the same form as bench_retro_frontend, so bench/peer_speed.sh can put
// the two side by side.
//
// The title's compiled entries serve only the title's own ROM (its SHA-256
// matches the descriptor); any other ROM is interpreted, as its compiled
// entries would be someone else's code.
//
// With --digest it also prints a CRC-32 of the machine's state at the end
// (the audio it pulled, work RAM, the framebuffer and the CPU's registers,
// besides the master clock and the CPU cycle count), so
// two builds can be shown to run the same frames. --every-step steps every
// iteration of the loops the bridge would otherwise carry out by their
// effects (the loop skip off); --digest-each prints the digest after every
// frame.
//
// Usage: bench_game_frames ROM [FRAMES] [--interpret] [--layered] [--digest] [--digest-each] [--every-step]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "bench_file.h"
#include "core/apu/audio_pull.h"
#include "core/hash/hashes.h"
#include "core/ppu/ppu.h"
#include "core/snes/cpu_state.h"
#include "core/snes/machine.h"
#include "core/snes/snes.h"
#include "core/apu/apu.h"
#include "exec/bridge.h"
#include "exec/dispatch.h"
#include "exec/title.h"
#include "machine/machine.h"
#include "src/gen/tarvik/funcs.h"

static double process_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// The whole file's digest goes on to the machine, which takes it for the
// ROM when the loader keeps every byte (no copier header).
static bool is_title_rom(const std::vector<uint8_t> &rom, RomDigest *digest_out) {
  const char *want = g_game_descriptor.rom_sha256;
  uint8_t *digest = digest_out->sha256;
  digest_out->offset = 0;
  digest_out->size = rom.size();
  sha256(rom.data(), rom.size(), digest);
  if (!want || std::strlen(want) != 64) return false;
  char hex[65];
  for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::strcmp(hex, want) == 0;
}

// The machine's state: the audio pulled so far, work RAM, audio RAM, the
// picture and the CPU's registers, with the master clock and the cycle count.
static void print_digest(const char *rom, const uint32_t *framebuffer, uint32_t audio_crc, long frame) {
  const CpuState &c = g_cpu;
  uint32_t crc = crc32_update(audio_crc, g_ram, 0x20000);
  crc = crc32_update(crc, framebuffer, 256 * 224 * 4);
  const uint16_t regs[] = {c.A, c.X, c.Y, c.S, c.D, c.DB, c.PB, c.P};
  crc = crc32_update(crc, regs, sizeof regs);
  if (frame >= 0) {
    const Apu *apu = g_snes->apu;
    uint32_t aram = apu ? crc32_update(0xFFFFFFFFu, apu->ram, sizeof apu->ram) : 0;
    std::printf("%s: frame %ld digest %08X audio RAM %08X master clock %llu cycles %llu\n", rom, frame, crc, aram,
                (unsigned long long)c.master_clock, (unsigned long long)c.cpu_cycles);
    return;
  }
  std::printf("%s: digest %08X master clock %llu cycles %llu\n", rom, crc, (unsigned long long)c.master_clock,
              (unsigned long long)c.cpu_cycles);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROM [FRAMES] [--interpret] [--layered] [--digest] [--digest-each] [--every-step]\n",
                 argv[0]);
    return 2;
  }
  long frames = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 3000;
  if (frames <= 0) frames = 3000;
  bool interpret = false, layered = false, digest = false, digest_each = false;
  for (int i = 3; i < argc; i++) {
    if (std::strcmp(argv[i], "--interpret") == 0) interpret = true;
    else if (std::strcmp(argv[i], "--layered") == 0) layered = true;
    else if (std::strcmp(argv[i], "--digest") == 0) digest = true;
    else if (std::strcmp(argv[i], "--digest-each") == 0) digest = digest_each = true;
    else if (std::strcmp(argv[i], "--every-step") == 0) g_interp_loop_skip = false;
  }
  std::vector<uint8_t> rom = read_file(argv[1]);
  if (rom.empty()) {
    std::fprintf(stderr, "%s: cannot read the ROM\n", argv[1]);
    return 1;
  }
  // Naming the unit's module links it in.
  RomDigest rom_digest;
  bool title = is_title_rom(rom, &rom_digest);
  bool compiled = !interpret && title && module_find("main") == &gen_program_module;
  static const CompiledEntry none[1] = {};
  static const RamGuard guard[1] = {{kRamGuardSentinel, 0, 0}};
  if (compiled)
    dispatch_set_override(nullptr, 0, nullptr, 0);
  else
    dispatch_set_override(none, 0, guard, 1);

  snes_set_game_hooks(&g_game_info);
  Snes *snes = SnesInitWithDigest(rom.data(), rom.size(), &rom_digest);
  if (!snes) return 1;
  static uint32_t framebuffer[256 * 224];
  ppu_begin_drawing(snes->ppu, framebuffer, 256 * 4, layered ? kPpuRenderLayered : 0);
  const int kRate = 48000;
  snes_set_audio_rate(kRate);
  // The audio callback's share of one frame: output rate / frame rate.
  static int16_t audio[2 * 1024];
  double owed = 0;
  uint32_t audio_crc = 0xFFFFFFFFu;  // over every sample pulled, for --digest

  auto start = std::chrono::steady_clock::now();
  double cpu_start = process_seconds();
  for (long i = 0; i < frames; i++) {
    snes_run_frame(0);
    g_game_info.render();
    owed += kRate / 60.0988;
    while (owed >= 1) {
      int n = owed > 1024 ? 1024 : (int)owed;
      snes_audio_pull(audio, n, 2);
      if (digest) audio_crc = crc32_update(audio_crc, audio, sizeof audio[0] * 2 * (size_t)n);
      owed -= n;
    }
    if (digest_each) print_digest(argv[1], framebuffer, audio_crc, i);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: game (%s, %s renderer): %ld frames in %.3f s: %.0f frames/s\n", argv[1],
              compiled ? "compiled entries" : "interpreter only", layered ? "layered" : "per-pixel", frames, seconds,
              frames / seconds);
  // On a machine busy with other work the CPU time the process got is the
  // steadier figure.
  double cpu = process_seconds() - cpu_start;
  std::printf("%s: game: CPU time %.3f s: %.0f CPU frames/s\n", argv[1], cpu, cpu > 0 ? frames / cpu : 0.0);
  if (digest) print_digest(argv[1], framebuffer, audio_crc, -1);
  dispatch_set_override(nullptr, 0, nullptr, 0);
  return 0;
}
