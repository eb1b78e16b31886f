// Interpreter speed: runs a loop shaped like game code (an object update with
// 16-bit arithmetic, absolute-indexed, direct-page, indirect and long loads
// and stores, compares and branches, a JSR/RTS subroutine with SEP/REP width
// switches) on a flat 16 MiB bus and prints millions of instructions per
// second. Usage: bench_cpu_bench [instructions, default 200000000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/cpu/cpu.h"

namespace {

std::vector<uint8_t> g_mem(1u << 24);

uint8_t flat_read(void *, uint32_t addr) { return g_mem[addr & 0xFFFFFF]; }
void flat_write(void *, uint32_t addr, uint8_t v) { g_mem[addr & 0xFFFFFF] = v; }

// A tiny assembler: bytes at a bank-0 address, with labels for branches.
struct Asm {
  uint32_t pc;
  void emit(std::initializer_list<int> bytes) {
    for (int b : bytes) g_mem[pc++] = (uint8_t)b;
  }
  void abs(int op, uint32_t addr) { emit({op, (int)(addr & 0xFF), (int)((addr >> 8) & 0xFF)}); }
  void lng(int op, uint32_t addr) { emit({op, (int)(addr & 0xFF), (int)((addr >> 8) & 0xFF), (int)(addr >> 16)}); }
  // Branch to a known (earlier) label.
  void back(int op, uint32_t target) { emit({op, (int)((target - (pc + 2)) & 0xFF)}); }
  // Branch to a later label: returns the operand's address for patch().
  uint32_t fwd(int op) {
    emit({op, 0});
    return pc - 1;
  }
  void patch(uint32_t at) { g_mem[at] = (uint8_t)(pc - (at + 1)); }
};

void build_program() {
  Asm a{0x8000};
  g_mem[0xFFFC] = 0x00;
  g_mem[0xFFFD] = 0x80;
  a.emit({0x18, 0xFB, 0xC2, 0x30});              // CLC; XCE; REP #$30
  a.emit({0xA9, 0x00, 0x00, 0x5B});              // LDA #$0000; TCD
  a.emit({0xA9, 0xFF, 0x01, 0x1B});              // LDA #$01FF; TCS
  a.emit({0xE2, 0x20, 0xA9, 0x7E, 0x48, 0xAB});  // SEP #$20; LDA #$7E; PHA; PLB
  a.emit({0xC2, 0x20, 0xA9, 0x00, 0x20, 0x85, 0x12});  // REP #$20; LDA #$2000; STA $12
  uint32_t frame = a.pc;
  a.emit({0xA2, 0x00, 0x00});  // LDX #$0000
  uint32_t obj_loop = a.pc;
  a.abs(0xBD, 0x1000);         // LDA $1000,X
  a.emit({0x18});              // CLC
  a.abs(0x7D, 0x1100);         // ADC $1100,X
  a.abs(0x9D, 0x1000);         // STA $1000,X
  a.emit({0xC9, 0x00, 0x01});  // CMP #$0100
  uint32_t no_clamp = a.fwd(0x90);  // BCC no_clamp
  a.emit({0xA9, 0x00, 0x00});  // LDA #$0000
  a.abs(0x9D, 0x1000);         // STA $1000,X
  a.patch(no_clamp);
  uint32_t jsr_at = a.pc;
  a.abs(0x20, 0);              // JSR sub (patched below)
  a.emit({0xE8, 0xE8});        // INX; INX
  a.emit({0xE0, 0x40, 0x00});  // CPX #$0040
  a.back(0xD0, obj_loop);      // BNE obj_loop
  a.emit({0xE6, 0x20});        // INC $20
  a.abs(0x4C, frame);          // JMP frame
  uint32_t sub = a.pc;
  g_mem[jsr_at + 1] = (uint8_t)sub;
  g_mem[jsr_at + 2] = (uint8_t)(sub >> 8);
  a.emit({0xE2, 0x20});        // SEP #$20
  a.emit({0xA5, 0x30});        // LDA $30
  a.emit({0x49, 0x5A});        // EOR #$5A
  a.emit({0x85, 0x30});        // STA $30
  a.emit({0xC2, 0x20});        // REP #$20
  a.emit({0xA0, 0x04, 0x00});  // LDY #$0004
  a.emit({0xB1, 0x12});        // LDA ($12),Y
  a.emit({0x65, 0x22});        // ADC $22
  a.emit({0x85, 0x22});        // STA $22
  a.lng(0xBF, 0x7F0000);       // LDA $7F0000,X
  a.emit({0x85, 0x24});        // STA $24
  a.emit({0x60});              // RTS

  // Object positions and velocities: a mix that sometimes clamps.
  uint32_t seed = 12345;
  for (uint32_t i = 0; i < 0x200; i++) {
    seed = seed * 1103515245u + 12345u;
    g_mem[0x7E1000 + i] = (uint8_t)(seed >> 16);
    g_mem[0x7E1100 + i] = (uint8_t)((seed >> 24) & 0x07);
  }
}

}  // namespace

int main(int argc, char **argv) {
  uint64_t count = argc > 1 ? strtoull(argv[1], nullptr, 10) : 200000000ull;
  if (count == 0) {
    fprintf(stderr, "usage: bench_cpu_bench [instructions > 0]\n");
    return 2;
  }
  build_program();
  Cpu *cpu = cpu_init(nullptr, flat_read, flat_write);
  cpu_set_log_brk(cpu, 0);
  cpu_reset(cpu);

  uint64_t cycles = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < count; i++) cycles += runOpcode(cpu);
  auto t1 = std::chrono::steady_clock::now();
  double secs = std::chrono::duration<double>(t1 - t0).count();

  printf("instructions      %llu\n", (unsigned long long)count);
  printf("cpu cycles        %llu (%.2f per instruction)\n", (unsigned long long)cycles, (double)cycles / count);
  printf("seconds           %.3f\n", secs);
  printf("M instructions/s  %.1f\n", count / secs / 1e6);
  printf("frames counted    %u\n", g_mem[0x20] | (g_mem[0x21] << 8));
  free(cpu);
  return 0;
}
