// A small GSU assembler for the SuperFX tests, and a chip built around the
// program it makes.
//
// Syntax, one statement a line (';' starts a comment):
//   label:                      a label (may share the line with a statement)
//   stop nop cache lsr rol loop alt1 alt2 alt3 plot rpix swap color cmode not
//   merge sbk sex asr div2 ror lob fmult lmult hib getc ramb romb getb getbh
//   getbl getbs                 no operand
//   bra..bvs label|$addr         branches (displacement from the next byte)
//   to|with|from|inc|dec|jmp|ljmp rN
//   stw|stb|ldw|ldb (rN)
//   add|adc|sub|and|bic|mult|umult|or|xor rN|#n ; sbc|cmp rN
//   link #n ; ibt rN, #v ; iwt rN, #v|label
//   lms rN, (a) ; sms (a), rN ; lm rN, (a) ; sm (a), rN
//   move rD, rS (WITH rS; TO rD) ; moves rD, rS (WITH rD; FROM rS)
//   .db v, v, ...
// Numbers: $hex, %binary or decimal, optionally negative; labels anywhere a
// number goes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "coproc/superfx.h"

struct GsuProgram {
  std::vector<uint8_t> bytes;
  std::string error;  // empty on success: "line N: ..." otherwise
  uint16_t label(const std::string &name) const;
  std::vector<std::pair<std::string, uint16_t>> labels;
};

// Assembles `source` for the address `origin`.
GsuProgram gsu_assemble(const std::string &source, uint16_t origin);

// A plotted screen as the test reads it back, independently of the chip.
struct Screen {
  int bpp;     // 2, 4 or 8
  int height;  // 128, 160, 192, or 256 for the quadrant layout
  uint32_t base;
};
// The byte offset in RAM of plane p of pixel (x, y).
uint32_t plane_offset(const Screen &s, int x, int y, int p);
// The pixel's colour from its character bitplanes.
int decode(const std::vector<uint8_t> &ram, const Screen &s, int x, int y);

// A chip over its own ROM and RAM, clocked by hand.
struct GsuRig {
  std::vector<uint8_t> rom, ram;
  SuperFx *fx = nullptr;
  uint64_t master = 0;
  GsuRig(size_t rom_size = 0x100000, size_t ram_size = 0x10000);
  ~GsuRig();
  GsuRig(const GsuRig &) = delete;
  GsuRig &operator=(const GsuRig &) = delete;
  // Places bytes at a GSU address of banks $00-$3F (LoROM layout) or $40-$5F.
  void put(uint32_t gsu_address, const std::vector<uint8_t> &bytes);
  // Assembles at $00:8000 onwards (the ROM's first byte); fails the test on
  // an assembly error. Returns the program for its labels.
  GsuProgram load(const std::string &source, uint32_t gsu_address = 0x008000);
  // Starts the GSU the main CPU's way: ROM and RAM to the chip (the mode
  // bits of SCMR kept), PBR, then R15 low and high.
  void go(uint32_t gsu_address);
  // Runs the catch-up in slices until GO clears; false when it did not
  // within `budget` master cycles.
  bool run(uint64_t budget = 50000000);
  // go + run.
  bool call(uint32_t gsu_address, uint64_t budget = 50000000);
  // One step with the owed count cleared first; the master cycles it cost.
  int64_t step();
  // Steps until GO clears; the master cycles spent.
  int64_t step_to_stop(int limit = 10000000);
};
