// The guest processor's block: an image without it still loads and leaves
// the processor alone; damaged blocks are refused with the machine kept. (The
// title's tests load a state of its own run before the first frame.)
#include "state/cpu_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/snes/cpu_state.h"
#include "core/snes/machine.h"
#include "core/snes/snes.h"
#include "exec/frame_runner.h"
#include "exec/game_hooks.h"
#include "state/savestate.h"
#include "state_machine.h"

namespace {

// A machine mid-run: registers, clocks and resume points of its own.
void running_machine(uint8_t seed) {
  // Runs first so that the assignments below are what a saved image holds. Seeds 3 and 8, the two
  // used here, differ in A, both clocks, the cycle count, the resume PC, the wait flag and the
  // frame number, so a value left over from the wrong machine shows up.
  state_machine(8192, kCartLoRom, seed);
  g_cpu.A = (uint16_t)(0x1200 + seed);
  g_cpu.S = 0x1FF0;
  g_cpu.PB = 0x80;
  g_cpu.flag_e = 0;
  g_cpu.flag_m = 1;
  g_cpu.master_clock = 357368ull * (100 + seed);
  // The block clock trails the master clock by 40, so the two fields hold different values and
  // swapping them would be noticed.
  g_cpu.block_clock = g_cpu.master_clock - 40;
  g_cpu.cpu_cycles = 5000u + seed;
  interp_frame_set_resume_pc(0x808000u + seed);
  // The low bit decides: seed 3 gives a waiting machine, seed 8 one that is not.
  interp_frame_set_waiting(seed & 1);
  g_frame = 100u + seed;
}

class CpuBlock : public ::testing::Test {
 protected:
  // Hooks are global state, so they are cleared after each test rather than carried into the next.
  void TearDown() override { snes_set_game_hooks(nullptr); }
};

TEST_F(CpuBlock, RoundTripRestoresTheProcessor) {
  running_machine(3);
  const std::vector<uint8_t> img = state_image();
  // Seed 8 overwrites the live state, so the values expected below can only come from the image: A
  // is 0x1200 + 3 and the clock 357368 * 103, not 0x1208 and 357368 * 108.
  running_machine(8);
  ASSERT_TRUE(savestate_load_mem(img.data(), img.size()));
  EXPECT_TRUE(savestate_loaded_processor());
  EXPECT_EQ(g_cpu.A, 0x1203);
  EXPECT_EQ(g_cpu.master_clock, 357368ull * 103);
  EXPECT_EQ(g_cpu.cpu_cycles, 5003u);
  EXPECT_EQ(interp_frame_resume_pc(), 0x808003u);
  EXPECT_TRUE(interp_frame_waiting());
  EXPECT_EQ(g_frame, 103u);
  // The chip clock has to agree with the processor clock just loaded.
  EXPECT_EQ(g_snes->chip_clock, g_cpu.master_clock);
  // Saving again must give the same bytes, which covers the fields not checked one by one above.
  EXPECT_EQ(state_image(), img);
}

// Where the body ends and the processor block begins.
size_t block_at(const std::vector<uint8_t> &img) { return img.size() - kCpuBlockHead - kCpuBlockFields; }

TEST_F(CpuBlock, ImageWithoutTheBlockLoadsAndLeavesTheProcessor) {
  running_machine(3);
  std::vector<uint8_t> img = state_image();
  // The block is the tail of the image, so cutting at its start leaves the body alone.
  std::vector<uint8_t> old(img.begin(), img.begin() + (long)block_at(img));
  running_machine(8);
  const uint64_t clock = g_cpu.master_clock;
  const uint32_t resume = interp_frame_resume_pc();
  ASSERT_TRUE(savestate_load_mem(old.data(), old.size()));
  // The load succeeds, and this query is how a caller learns that the processor was not part of
  // it.
  EXPECT_FALSE(savestate_loaded_processor());
  EXPECT_EQ(g_cpu.master_clock, clock);
  EXPECT_EQ(interp_frame_resume_pc(), resume);
  // Without a block the chip clock follows the clock the processor kept, here seed 8's, and not
  // that of the machine that was saved.
  EXPECT_EQ(g_snes->chip_clock, clock);
}

// Writes little-endian in place; the buffer must already reach at + 4.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}
void put64(std::vector<uint8_t> &b, size_t at, uint64_t v) {
  put32(b, at, (uint32_t)v);
  put32(b, at + 4, (uint32_t)(v >> 32));
}

// Each case spoils a copy of one good image and loads it over a different machine. The head has
// its tag at 0, version at 4 and length at 8; the other offsets count from the first field.
TEST_F(CpuBlock, DamagedBlocksAreRefusedAndTheMachineKept) {
  running_machine(3);
  const std::vector<uint8_t> good = state_image();
  const size_t at = block_at(good), f = at + kCpuBlockHead;
  struct Case {
    const char *name;
    // Takes both offsets as arguments because a plain function pointer accepts only lambdas that
    // capture nothing.
    void (*spoil)(std::vector<uint8_t> &img, size_t at, size_t fields);
    bool loads;
  } cases[] = {
      {"as written", [](std::vector<uint8_t> &, size_t, size_t) {}, true},
      {"a later version with more fields",
       [](std::vector<uint8_t> &b, size_t a, size_t) {
         // The version, the length and the 16 appended bytes change together, so the block stays
         // consistent and only its unknown tail has to be skipped.
         put32(b, a + 4, 2);
         put32(b, a + 8, (uint32_t)kCpuBlockFields + 16);
         b.insert(b.end(), 16, 0xAB);
       },
       true},
      {"version 0", [](std::vector<uint8_t> &b, size_t a, size_t) { put32(b, a + 4, 0); }, false},
      {"length short of the fields", [](std::vector<uint8_t> &b, size_t a, size_t) { put32(b, a + 8, 100); }, false},
      {"length past the image", [](std::vector<uint8_t> &b, size_t a, size_t) { put32(b, a + 8, 0xFFFFFFF0u); },
       false},
      {"return-frame size 1", [](std::vector<uint8_t> &b, size_t, size_t g) { b[g + 12] = 1; }, false},
      {"flag byte 2", [](std::vector<uint8_t> &b, size_t, size_t g) { b[g + 16] = 2; }, false},
      {"master clock out of range", [](std::vector<uint8_t> &b, size_t, size_t g) { put64(b, g + 32, ~0ull); },
       false},
      {"block clock out of range",
       [](std::vector<uint8_t> &b, size_t, size_t g) { put64(b, g + 40, (1ull << 62) + 1); }, false},
      {"port write pending past the queue",
       [](std::vector<uint8_t> &b, size_t, size_t g) { put32(b, g + 736 + 44, 2000); put32(b, g + 736 + 40, 0); },
       false},
      {"port number 4", [](std::vector<uint8_t> &b, size_t, size_t g) { b[g + 792 + 16 * 5 + 8] = 4; }, false},
      {"resume PC above 24 bits", [](std::vector<uint8_t> &b, size_t, size_t g) { put32(b, g + 64, 0x1000000); },
       false},
      {"wait flag 7", [](std::vector<uint8_t> &b, size_t, size_t g) { b[g + 68] = 7; }, false},
      {"bridge block without its tag", [](std::vector<uint8_t> &b, size_t, size_t g) { b[g + 72] = 'X'; }, false},
      {"head cut after the tag", [](std::vector<uint8_t> &b, size_t a, size_t) { b.resize(a + 6); }, false},
      {"two bytes of the tag", [](std::vector<uint8_t> &b, size_t a, size_t) { b.resize(a + 2); }, false},
      {"fields cut short", [](std::vector<uint8_t> &b, size_t, size_t) { b.pop_back(); }, false},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> img = good;
    c.spoil(img, at, f);
    // Rebuilt for every case, since a case that loads leaves the machine at seed 3.
    running_machine(8);
    const std::vector<uint8_t> before = state_image();
    // Read just before the load, so that the check below can show a refusal is not counted as a
    // load.
    const uint64_t loads = snes_state_load_count();
    EXPECT_EQ(savestate_load_mem(img.data(), img.size()), c.loads) << c.name;
    if (c.loads) {
      // For the longer block this also shows that the extra bytes are dropped: the next save has
      // the current version and length again.
      EXPECT_EQ(state_image(), good) << c.name;
    } else {
      EXPECT_EQ(state_image(), before) << c.name << ": a refused image changed the machine";
      EXPECT_EQ(snes_state_load_count(), loads) << c.name;
    }
  }
}

}  // namespace
