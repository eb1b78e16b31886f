// A tiny assembler for Cx4 instruction words, a chip whose cartridge ROM
// holds a program, and a temporary folder that the data-ROM cross-check
// looks in.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "coproc/cx4.h"
#include "tests/support/temp_dir.h"

namespace cx4asm {

constexpr uint16_t op(unsigned group, unsigned sub, unsigned low) {
  return (uint16_t)(group << 10 | (sub & 3) << 8 | (low & 0xFF));
}
// Register codes.
enum : uint8_t { kMulHi = 0x01, kMulLo = 0x02, kMdr = 0x03, kRomData = 0x08, kRamData = 0x0C, kMar = 0x13,
                 kDpr = 0x1C, kPc = 0x20, kP = 0x28, kBusRom = 0x2E, kBusRam = 0x2F, kZero = 0x50 };
constexpr uint8_t r(unsigned n) { return (uint8_t)(0x60 + (n & 15)); }

constexpr uint16_t jmp(uint8_t pc, bool page = false) { return (uint16_t)(op(2, 0, pc) | (page ? 0x200 : 0)); }
constexpr uint16_t jz(uint8_t pc) { return op(3, 0, pc); }
constexpr uint16_t jc(uint8_t pc) { return op(4, 0, pc); }
constexpr uint16_t jn(uint8_t pc) { return op(5, 0, pc); }
constexpr uint16_t jv(uint8_t pc) { return op(6, 0, pc); }
constexpr uint16_t wait() { return op(7, 0, 0); }
// Skips the next word when the flag (0 V, 1 C, 2 Z, 3 N) equals `value`.
constexpr uint16_t skip(unsigned flag, unsigned value) { return op(9, flag, value & 1); }
constexpr uint16_t call(uint8_t pc, bool page = false) { return (uint16_t)(op(10, 0, pc) | (page ? 0x200 : 0)); }
constexpr uint16_t ret() { return op(15, 0, 0); }
constexpr uint16_t inc_mar() { return op(16, 0, 0); }
constexpr uint16_t cmp_r_x(uint8_t reg, unsigned shift = 0) { return op(18, shift, reg); }  // R - x
constexpr uint16_t cmp_x_imm(uint8_t imm, unsigned shift = 0) { return op(21, shift, imm); }  // x - #
constexpr uint16_t sext8() { return op(22, 1, 0); }
constexpr uint16_t sext16() { return op(22, 2, 0); }
constexpr uint16_t ld_a(uint8_t reg) { return op(24, 0, reg); }
constexpr uint16_t ld_mdr(uint8_t reg) { return op(24, 1, reg); }
constexpr uint16_t ld_mar(uint8_t reg) { return op(24, 2, reg); }
constexpr uint16_t ld_a_imm(uint8_t imm) { return op(25, 0, imm); }
constexpr uint16_t ld_mdr_imm(uint8_t imm) { return op(25, 1, imm); }
constexpr uint16_t ld_mar_imm(uint8_t imm) { return op(25, 2, imm); }
constexpr uint16_t ld_p_imm(uint8_t imm) { return op(25, 3, imm); }
constexpr uint16_t ram_load_a(unsigned byte) { return op(26, byte, 0); }            // RAM data byte = data RAM[A]
constexpr uint16_t ram_load_dpr(unsigned byte, uint8_t imm) { return op(27, byte, imm); }
constexpr uint16_t rdrom_a() { return op(28, 0, 0); }
constexpr uint16_t rdrom(unsigned index) { return (uint16_t)(op(29, 0, 0) | (index & 0x3FF)); }
constexpr uint16_t p_lo(uint8_t imm) { return op(31, 0, imm); }
constexpr uint16_t p_hi(uint8_t imm) { return op(31, 1, imm); }
constexpr uint16_t add_r(uint8_t reg, unsigned shift = 0) { return op(32, shift, reg); }
constexpr uint16_t add_imm(uint8_t imm, unsigned shift = 0) { return op(33, shift, imm); }
constexpr uint16_t rsub_r(uint8_t reg, unsigned shift = 0) { return op(34, shift, reg); }  // A = R - x
constexpr uint16_t sub_r(uint8_t reg, unsigned shift = 0) { return op(36, shift, reg); }   // A = x - R
constexpr uint16_t sub_imm(uint8_t imm, unsigned shift = 0) { return op(37, shift, imm); }
constexpr uint16_t mul_r(uint8_t reg) { return op(38, 0, reg); }
constexpr uint16_t mul_imm(uint8_t imm) { return op(39, 0, imm); }
constexpr uint16_t xnor_imm(uint8_t imm, unsigned shift = 0) { return op(41, shift, imm); }
constexpr uint16_t xor_r(uint8_t reg, unsigned shift = 0) { return op(42, shift, reg); }
constexpr uint16_t and_r(uint8_t reg, unsigned shift = 0) { return op(44, shift, reg); }
constexpr uint16_t and_imm(uint8_t imm, unsigned shift = 0) { return op(45, shift, imm); }
constexpr uint16_t or_imm(uint8_t imm, unsigned shift = 0) { return op(47, shift, imm); }
constexpr uint16_t shr(unsigned k) { return op(49, 0, k & 0x1F); }
constexpr uint16_t asr(unsigned k) { return op(51, 0, k & 0x1F); }
constexpr uint16_t ror(unsigned k) { return op(53, 0, k & 0x1F); }
constexpr uint16_t shl(unsigned k) { return op(55, 0, k & 0x1F); }
constexpr uint16_t shr_r(uint8_t reg) { return op(48, 0, reg); }
constexpr uint16_t st_a(uint8_t reg) { return op(56, 0, reg); }    // register R = A
constexpr uint16_t st_mdr(uint8_t reg) { return op(56, 1, reg); }  // register R = MDR
constexpr uint16_t ram_store_a(unsigned byte) { return op(58, byte, 0); }  // data RAM[A] = RAM data byte
constexpr uint16_t ram_store_dpr(unsigned byte, uint8_t imm) { return op(59, byte, imm); }
constexpr uint16_t swap(unsigned n) { return op(60, 0, n & 15); }
constexpr uint16_t clear() { return op(62, 0, 0); }
constexpr uint16_t halt() { return op(63, 0, 0); }

}  // namespace cx4asm

// A chip over a 64 KiB ROM and 8 KiB of battery RAM. The program ROM base is
// $008000 (ROM offset 0), so program page n is ROM offset n * 512.
struct Cx4Rig {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0);
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x2000, 0);
  Cx4 *c;
  Cx4Rig() {
    c = cx4_new(rom.data(), (int32_t)rom.size(), ram.data(), (int32_t)ram.size());
    cx4_build_data_rom(c->data_rom);
    c->data_rom_loaded = 1;
  }
  ~Cx4Rig() { std::free(c); }
  void put(uint32_t rom_offset, const std::vector<uint16_t> &words) {
    for (size_t i = 0; i < words.size(); i++) {
      rom[rom_offset + 2 * i] = (uint8_t)words[i];
      rom[rom_offset + 2 * i + 1] = (uint8_t)(words[i] >> 8);
    }
  }
  void write(uint16_t address, uint8_t v) { cx4_write(c, address, v); }
  void write24(uint16_t address, uint32_t v) {
    for (int k = 0; k < 3; k++) write((uint16_t)(address + k), (uint8_t)(v >> (8 * k)));
  }
  void set_gpr(unsigned n, uint32_t v) { write24((uint16_t)(0x7F80 + 3 * n), v); }
  // Program ROM base, program page, then $7F4F.
  void start(uint16_t page = 0, uint8_t pc = 0) {
    write24(0x7F49, 0x008000);
    write(0x7F4D, (uint8_t)page);
    write(0x7F4E, (uint8_t)(page >> 8));
    write(0x7F4F, pc);
  }
  // Steps until halted (or the step limit); the cycles spent.
  uint64_t run(int limit = 100000) {
    uint64_t before = c->cycles;
    for (int i = 0; i < limit && !(c->halted && !cx4_busy(c)); i++) cx4_step(c);
    return c->cycles - before;
  }
};

// Runs in a fresh folder for its lifetime (the cross-check's relative names
// look only there), with TOLVANE_CX4_ROM unset; restores both after.
struct Cx4TempDir {
  TempDir folder{"cx4"};
  std::string path = folder.path, before, env_before;
  bool had_env = false;
  Cx4TempDir() {
    char cwd[4096];
    before = getcwd(cwd, sizeof cwd) ? cwd : "/";
    EXPECT_EQ(chdir(path.c_str()), 0);
    if (const char *e = std::getenv("TOLVANE_CX4_ROM")) had_env = true, env_before = e;
    unsetenv("TOLVANE_CX4_ROM");
  }
  ~Cx4TempDir() {
    EXPECT_EQ(chdir(before.c_str()), 0);
    if (had_env) setenv("TOLVANE_CX4_ROM", env_before.c_str(), 1);
    else unsetenv("TOLVANE_CX4_ROM");
  }
  std::string file(const char *name) const { return path + "/" + name; }
};
