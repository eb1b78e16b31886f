// The SuperFX filling a 256 x 192 screen in 4 bits per pixel pixel by
// pixel, one full screen per GO, run from the instruction cache at 21 MHz as
// games run their plotting loops. Prints the chip's speed as a ratio of its
// real clock, and its steps and pixels a second; then the fastest of the
// rounds the run is cut into, which on a shared machine is the figure least
// disturbed by other load.
// Usage: bench_superfx_speed [screens (200)] [rounds (10)]
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "coproc/superfx.h"

int main(int argc, char **argv) {
  int screens = argc > 1 ? std::atoi(argv[1]) : 200;
  if (screens < 1) screens = 1;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  if (rounds < 1) rounds = 1;
  if (rounds > screens) rounds = screens;
  std::vector<uint8_t> rom(0x100000, 0), ram(0x20000, 0);
  const uint8_t program[] = {
      0x02,              // $8000 cache
      0xA0, 0x01,        //       ibt r0, #1
      0x3D, 0x4E,        //       cmode            opaque pixels
      0xA2, 0x00,        //       ibt r2, #0       y
      0xF8, 0xC0, 0x00,  //       iwt r8, #192     rows
      0xA1, 0x00,        // $800A ibt r1, #0       x
      0xB2,              //       from r2
      0x4E,              //       color            colour = y
      0xFC, 0x00, 0x01,  //       iwt r12, #256
      0xFD, 0x14, 0x80,  //       iwt r13, #$8014
      0x3C,              // $8014 loop
      0x4C,              //       plot             (delay slot)
      0xD2,              //       inc r2
      0xE8,              //       dec r8
      0x08, 0xF0,        //       bne $800A
      0x01,              //       nop
      0x00,              //       stop
      0x01,              //       nop
  };
  for (size_t i = 0; i < sizeof program; i++) rom[i] = program[i];  // $00:8000 is ROM offset 0
  SuperFx *fx = superfx_new(rom.data(), (int32_t)rom.size(), ram.data(), (int32_t)ram.size());
  uint64_t master = 0;
  superfx_run_to(fx, master);
  superfx_write_reg(fx, 0x303A, 0x39);  // 4bpp, 192 lines, RAM and ROM to the GSU
  superfx_write_reg(fx, 0x3039, 0x01);  // 21 MHz
  superfx_write_reg(fx, 0x3034, 0x00);

  const uint64_t start_master = master, start_steps = fx->steps;
  auto t0 = std::chrono::steady_clock::now();
  std::clock_t c0 = std::clock();
  double best = 0, best_cpu = 0;
  for (int round = 0; round < rounds; round++) {
    const uint64_t round_master = master;
    auto r0 = std::chrono::steady_clock::now();
    std::clock_t rc0 = std::clock();
    for (int s = round * screens / rounds; s < (round + 1) * screens / rounds; s++) {
      superfx_write_reg(fx, 0x301E, 0x00);
      superfx_write_reg(fx, 0x301F, 0x80);
      while (fx->sfr & kSfrGo) {
        master += 1364;  // a scanline at a time, as the frame runner's slices come
        superfx_run_to(fx, master);
      }
      superfx_read_reg(fx, 0x3031);
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
    double cpu = (double)(std::clock() - rc0) / CLOCKS_PER_SEC;
    double run = (double)(master - round_master) / 21477272.0;
    if (wall > 0 && run / wall > best) best = run / wall;
    if (cpu > 0 && run / cpu > best_cpu) best_cpu = run / cpu;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu_seconds = (double)(std::clock() - c0) / CLOCKS_PER_SEC;
  double emulated = (double)(master - start_master) / 21477272.0;
  double steps = (double)(fx->steps - start_steps);
  std::printf("superfx: %d screens of 256x192 4bpp plots, %.3f s emulated in %.3f s\n", screens, emulated, seconds);
  std::printf("superfx: %.1fx real time (%.1fx of the CPU time it had), %.1f M steps/s, %.1f M pixels/s\n",
              emulated / seconds, cpu_seconds > 0 ? emulated / cpu_seconds : 0.0, steps / seconds / 1e6,
              (double)screens * 256 * 192 / seconds / 1e6);
  std::printf("superfx: fastest of %d rounds: %.1fx real time (%.1fx by CPU time)\n", rounds, best, best_cpu);
  superfx_free(fx);
  return 0;
}
