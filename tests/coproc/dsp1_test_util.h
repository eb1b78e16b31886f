// A tiny assembler for DSP-1 instruction words, a chip built around a
// program of them, and a temporary folder that the firmware search looks in.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "coproc/dsp1.h"
#include "tests/support/temp_dir.h"

namespace dsp1asm {

struct OpFields {
  unsigned alu = 0, psel = 0, acc = 0, dpl = 0, dph = 0, rp_dec = 0, src = 0, dst = 0;
};

inline uint32_t op(const OpFields &f) {
  return (uint32_t)f.psel << 20 | (uint32_t)f.alu << 16 | (uint32_t)f.acc << 15 | (uint32_t)f.dpl << 13 |
         (uint32_t)f.dph << 9 | (uint32_t)f.rp_dec << 8 | (uint32_t)f.src << 4 | f.dst;
}
inline uint32_t rt(const OpFields &f) { return 1u << 22 | op(f); }
inline uint32_t mov(unsigned src, unsigned dst) { OpFields f; f.src = src; f.dst = dst; return op(f); }
inline uint32_t jp(unsigned cond, unsigned target) { return 2u << 22 | (cond & 0x1FF) << 13 | (target & 0x7FF) << 2; }
inline uint32_t ld(uint16_t value, unsigned dst) { return 3u << 22 | (uint32_t)value << 6 | dst; }

// Register codes.
enum : unsigned { kTRB = 0, kA = 1, kB = 2, kTR = 3, kDP = 4, kRP = 5, kROM = 6, kDRSet = 8, kDR = 9, kSR = 10,
                  kK = 13, kL = 14, kRAM = 15 };
enum : unsigned { kDstNone = 0, kDstA = 1, kDstB = 2, kDstTR = 3, kDstDP = 4, kDstRP = 5, kDstDR = 6, kDstSR = 7,
                  kDstSO = 8, kDstK = 10, kDstKL = 11, kDstLK = 12, kDstL = 13, kDstTRB = 14, kDstRAM = 15 };

}  // namespace dsp1asm

// A fresh chip whose program ROM holds `program` from address 0 (the rest
// jumps back to 0), with firmware marked loaded, in instruction-level mode.
inline Dsp1 *dsp1_with_program(std::initializer_list<uint32_t> program) {
  Dsp1 *d = dsp1_new();
  size_t i = 0;
  for (uint32_t w : program) d->program[i++] = w;
  for (; i < 2048; i++) d->program[i] = dsp1asm::jp(0x100, 0);
  d->firmware_loaded = 1;
  dsp1_reset(d);
  return d;
}

// Runs until the caller's folder is this one; the firmware search's relative
// names then look only here. Restores the folder and TOLVANE_DSP1_ROM after.
struct Dsp1TempDir {
  TempDir folder{"dsp1"};
  std::string path = folder.path, before;
  std::string env_before;
  bool had_env = false;
  Dsp1TempDir() {
    char cwd[4096];
    before = getcwd(cwd, sizeof cwd) ? cwd : "/";
    EXPECT_EQ(chdir(path.c_str()), 0);
    if (const char *e = std::getenv("TOLVANE_DSP1_ROM")) had_env = true, env_before = e;
    unsetenv("TOLVANE_DSP1_ROM");
  }
  ~Dsp1TempDir() {
    EXPECT_EQ(chdir(before.c_str()), 0);
    if (had_env) setenv("TOLVANE_DSP1_ROM", env_before.c_str(), 1);
    else unsetenv("TOLVANE_DSP1_ROM");
  }
  std::string file(const char *name) const { return path + "/" + name; }
};

// A chip in command-engine mode, driven as the main CPU drives it: 8-bit
// command byte, 16-bit parameter and result words, RQM polled on SR.
struct Dsp1Engine {
  Dsp1 *d;
  uint64_t t = 1000;
  Dsp1Engine() : d(dsp1_new()) {
    d->hle_mode = 1;
    dsp1_reset(d);
    dsp1_run_to(d, t);
  }
  ~Dsp1Engine() { std::free(d); }
  void tick(uint64_t master = 12) { dsp1_run_to(d, t += master); }
  bool wait() {
    for (int i = 0; i < 400; i++) {
      if (dsp1_read(d, 1) & 0x80) return true;
      tick();
    }
    return false;
  }
  void write_word(int16_t w) {
    EXPECT_TRUE(wait());
    dsp1_write(d, 0, (uint8_t)w);
    dsp1_write(d, 0, (uint8_t)((uint16_t)w >> 8));
  }
  int16_t read_word() {
    EXPECT_TRUE(wait());
    uint8_t lo = dsp1_read(d, 0);
    uint8_t hi = dsp1_read(d, 0);
    return (int16_t)(lo | hi << 8);
  }
  void start(uint8_t command, std::vector<int16_t> in) {
    EXPECT_TRUE(wait());
    dsp1_write(d, 0, command);
    for (int16_t w : in) write_word(w);
  }
  std::vector<int16_t> results(int n) {
    std::vector<int16_t> out;
    for (int i = 0; i < n; i++) out.push_back(read_word());
    return out;
  }
  std::vector<int16_t> run(uint8_t command, std::vector<int16_t> in, int outputs) {
    start(command, in);
    return results(outputs);
  }
};

// Saves a chip's block into bytes, or loads bytes into a chip.
std::vector<uint8_t> dsp1_save_block(Dsp1 *d);
void dsp1_load_block(Dsp1 *d, const std::vector<uint8_t> &bytes);
