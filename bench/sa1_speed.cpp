// SA-1 speed: a cartridge whose two processors are both kept busy (the main
// CPU copies I-RAM into BW-RAM, the SA-1 multiplies, reads BW-RAM and writes
// I-RAM), the main CPU on the interpreter over the machine bus and the SA-1
// caught up after every main-CPU step, as the frame runner would. Prints
// emulated seconds per second and both processors' instruction rates.
// Usage: bench_sa1_speed [emulated seconds, default 10]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "coproc/coproc.h"
#include "coproc/sa1.h"
#include "core/cart/cart.h"
#include "core/cart/rom_loader.h"
#include "core/cpu/cpu.h"
#include "core/snes/bus.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes.h"

namespace {

constexpr double kMasterRate = 21477272.0;

void put(std::vector<uint8_t> &rom, uint32_t at, std::initializer_list<int> bytes) {
  for (int b : bytes) rom[at++] = (uint8_t)b;
}

// One 32 KiB bank: the main CPU's loop at $8000, the SA-1's at $8100.
std::vector<uint8_t> build_rom() {
  std::vector<uint8_t> rom(0x8000, 0xFF);
  put(rom, 0x0000, {0x78, 0x18, 0xFB, 0xC2, 0x10, 0xE2, 0x20,  // SEI CLC XCE REP #$10 SEP #$20
                    0xA9, 0x00, 0x8D, 0x03, 0x22,              // CRV = $8100
                    0xA9, 0x81, 0x8D, 0x04, 0x22,
                    0xA9, 0xFF, 0x8D, 0x29, 0x22,              // SIWP
                    0xA9, 0x80, 0x8D, 0x26, 0x22,              // SBWE
                    0x9C, 0x00, 0x22,                          // STZ $2200: the SA-1 runs
                    0xA2, 0x00, 0x00,                          // loop: LDX #0
                    0xBD, 0x00, 0x30,                          //   LDA $3000,X (I-RAM)
                    0x9F, 0x00, 0x00, 0x40,                    //   STA $400000,X (BW-RAM)
                    0xE8, 0xE0, 0x00, 0x01, 0xD0, 0xF3,        //   INX CPX #$100 BNE
                    0x80, 0xEE});                              // BRA loop
  put(rom, 0x0100, {0x78, 0x18, 0xFB, 0xC2, 0x10, 0xE2, 0x20,
                    0xA9, 0xFF, 0x8D, 0x2A, 0x22,              // CIWP
                    0xA9, 0x80, 0x8D, 0x27, 0x22,              // CBWE
                    0x9C, 0x50, 0x22,                          // MCNT: multiply
                    0xA2, 0x00, 0x00,                          // loop: LDX #0
                    0x8A, 0x8D, 0x51, 0x22, 0x9C, 0x52, 0x22,  //   MA = X
                    0x8D, 0x53, 0x22, 0x9C, 0x54, 0x22,        //   MB = X: multiply
                    0xAD, 0x06, 0x23, 0x9D, 0x00, 0x30,        //   I-RAM[X] = MR low
                    0xBF, 0x00, 0x00, 0x40,                    //   LDA $400000,X (BW-RAM)
                    0x9D, 0x00, 0x01,                          //   STA $0100,X (I-RAM)
                    0xE8, 0xE0, 0x00, 0x01, 0xD0, 0xE0,        //   INX CPX #$100 BNE
                    0x80, 0xDB});                              // BRA loop
  put(rom, 0x00F0, {0x40});                                    // RTI
  const char title[] = "TOLVANE SA1 SPEED    ";
  std::memcpy(rom.data() + 0x7FC0, title, 21);
  put(rom, 0x7FD5, {0x23, 0x35, 0x08, 0x04, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00});
  for (uint32_t v = 0x7FE4; v < 0x8000; v += 2) put(rom, v, {0xF0, 0x80});
  put(rom, 0x7FFC, {0x00, 0x80});
  uint16_t sum = 0;
  for (uint8_t b : rom) sum = (uint16_t)(sum + b);
  put(rom, 0x7FDC, {(uint8_t)~sum, (uint8_t)(~sum >> 8), (uint8_t)sum, (uint8_t)(sum >> 8)});
  return rom;
}

uint8_t bus_read(void *, uint32_t a) { return snes_read(g_snes, a & 0xFFFFFF); }
void bus_write(void *, uint32_t a, uint8_t v) { snes_write(g_snes, a & 0xFFFFFF, v); }

}  // namespace

int main(int argc, char **argv) {
  double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 10.0;
  if (!(seconds > 0)) seconds = 10.0;
  static uint8_t wram[0x20000];
  coproc_install_hooks();
  Snes *snes = snes_new(wram);
  g_snes = snes;
  cpu_state_init(&g_cpu, wram);
  cart_set_clock_ref(snes->cart, &g_cpu.block_clock);
  std::vector<uint8_t> rom = build_rom();
  if (!snes_load(snes, rom.data(), rom.size()) || !snes->cart->sa1) {
    std::fprintf(stderr, "bench_sa1_speed: the program did not load as an SA-1 cartridge\n");
    return 1;
  }
  snes_reset(snes, true);
  Cpu *cpu = cpu_init(nullptr, bus_read, bus_write);
  if (!cpu) return 1;
  cpu_reset(cpu);
  Sa1 *sa1 = snes->cart->sa1;

  const uint64_t end = (uint64_t)(seconds * kMasterRate);
  uint64_t main_insns = 0;
  auto start = std::chrono::steady_clock::now();
  while (g_cpu.master_clock < end) {
    cpu->irq_request = sa1_irq_pending(sa1) ? 1 : 0;
    unsigned cycles = runOpcode(cpu);
    g_cpu.master_clock = g_cpu.block_clock += 8ull * cycles;
    cart_sync(snes->cart, g_cpu.master_clock);
    main_insns++;
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("SA-1 both busy: %.1f emulated s in %.3f s: %.1fx real time; main CPU %.1f M instructions/s, "
              "SA-1 %.1f M instructions/s\n",
              seconds, wall, seconds / wall, main_insns / wall / 1e6, sa1->insns / wall / 1e6);
  if (sa1->iram[0x11] != 0x21 || snes->cart->sram[0x11] != 0x21)
    std::fprintf(stderr, "bench_sa1_speed: the loops did not run\n");
  std::free(cpu);
  return 0;
}
