// Time to write a whole state image to memory and to load it back (both
// passes), for a LoROM machine with 8 KiB battery RAM.
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/cart/cart.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes.h"
#include "state/savestate.h"

static uint8_t g_bench_wram[0x20000];
static uint8_t g_bench_rom[0x8000];

int main() {
  Snes *m = snes_new(g_bench_wram);
  g_snes = m;
  cart_load(m->cart, kCartLoRom, g_bench_rom, sizeof g_bench_rom, 8192);
  snes_reset(m, true);
  snes_boot_cpu_regs(m);
  cpu_state_init(&g_cpu, g_bench_wram);
  // Fills work RAM with a pattern rather than zeros: byte 20 becomes 260 mod 256 = 4. As 13 is
  // odd, each run of 256 bytes holds every value once.
  for (size_t i = 0; i < sizeof g_bench_wram; i++) g_bench_wram[i] = (uint8_t)(i * 13);

  // The call with no buffer is used for its return value, the image size, so the buffer is
  // allocated before timing starts.
  std::vector<uint8_t> buf(savestate_save_mem(nullptr, 0));
  const int rounds = 2000;
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  // Summing what the saves return lets the report show the average bytes written beside the buffer
  // size.
  uint64_t n = 0;
  for (int i = 0; i < rounds; i++) n += savestate_save_mem(buf.data(), buf.size());
  auto t1 = clock::now();
  // Adds up the load results; the exit status is 0 when the sum equals rounds, so a failed load
  // shows in a script.
  int ok = 0;
  for (int i = 0; i < rounds; i++) ok += savestate_load_mem(buf.data(), buf.size());
  auto t2 = clock::now();
  double save_us = std::chrono::duration<double, std::micro>(t1 - t0).count() / rounds;
  double load_us = std::chrono::duration<double, std::micro>(t2 - t1).count() / rounds;
  std::printf("image %zu bytes (%llu written, %d of %d loads)\n", buf.size(), (unsigned long long)n / rounds, ok,
              rounds);
  std::printf("save to memory: %.1f us\nload from memory: %.1f us\n", save_us, load_us);
  return ok == rounds ? 0 : 1;
}
