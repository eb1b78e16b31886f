// Machine bring-up, the frame entry and console reset, over a hook record
// whose frame function stands in for the title's and a tiny LoROM image.
#include "machine/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cart/cart.h"
#include "core/dma/dma.h"
#include "core/hash/hashes.h"
#include "core/input/input.h"
#include "core/ppu/ppu.h"
#include "core/snes/cpu_state.h"
#include "core/snes/snes.h"
#include "exec/callstack.h"
#include "exec/frame_runner.h"
#include "exec/title.h"
#include "tests/core/test_machine.h"

namespace {

// The hooks below leave their traces here for the cases to read. SetUp zeroes the three counters
// and restores the filter, but the pads last seen stay as they were until the next frame runs.
int g_frames_run;
int g_frame_ends;
int g_resets;
uint16_t g_seen_pad1, g_seen_pad2;
uint8_t g_filter_result = 1;
uint32_t g_filter_rewrite;  // non-zero: the filter replaces the word

void record_frame() {
  g_frames_run++;
  g_seen_pad1 = g_snes->pad1;
  g_seen_pad2 = g_snes->pad2;
}
void count_frame_end() { g_frame_ends++; }
void count_reset() { g_resets++; }
// The word is changed in place through the pointer. Zero in g_filter_rewrite means leave it alone,
// so this filter cannot replace a word by an empty one.
uint8_t filter(uint32_t *w) {
  if (g_filter_rewrite) *w = g_filter_rewrite;
  return g_filter_result;
}

GameInfo make_hooks() {
  GameInfo info = {};
  info.id = "machinetest";
  info.run_frame = record_frame;
  info.frame_end = count_frame_end;
  info.reset_frame = game_reset_frame;
  info.reset = count_reset;
  info.input_filter = filter;
  return info;
}
GameInfo g_hooks = make_hooks();

// The header's RAM size byte counts as a power of two in KiB: 3 gives 1024 << 3 = 8192 bytes, the
// size InitWithRomLoadsAndPowersOn expects. The image of 0x8000 bytes is the smallest that loads;
// FailedStartKeepsTheRunningMachine hands over one byte less and is refused.
std::vector<uint8_t> lorom_with_sram() {
  HeaderSpec h;
  h.rom_byte = 0x05;
  h.chipset = 0x02;
  h.ram_byte = 0x03;  // 8 KiB
  return make_image(0x8000, h);
}

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    g_frames_run = g_frame_ends = g_resets = 0;
    g_filter_result = 1;
    g_filter_rewrite = 0;
    snes_set_game_hooks(&g_hooks);
  }
  void TearDown() override { snes_set_game_hooks(nullptr); }
};

TEST_F(Machine, InitWithoutRomGivesZeroSramAndNoCartridgeType) {
  Snes *m = SnesInit(nullptr, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m, g_snes);
  EXPECT_EQ(m->cart->type, kCartUnknown);
  ASSERT_EQ(g_sram_size, 2048);
  ASSERT_EQ(g_sram, m->cart->sram);
  for (int i = 0; i < 2048; i++) ASSERT_EQ(g_sram[i], 0) << "byte " << i;
  EXPECT_EQ(m->wram, g_ram);
}

TEST_F(Machine, InitWithRomLoadsAndPowersOn) {
  std::vector<uint8_t> img = lorom_with_sram();
  Snes *m = SnesInit(img.data(), img.size());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cart->type, kCartLoRom);
  EXPECT_EQ(g_rom, m->cart->rom);
  EXPECT_EQ(g_sram_size, 8192);
  EXPECT_EQ(g_frame, 0u);
  EXPECT_EQ(m->chip_clock, g_cpu.master_clock);
  // cpu_regs is a different register file from g_cpu: here e is 0, while the console reset case
  // below expects g_cpu.flag_e to be 1.
  EXPECT_EQ(m->cpu_regs->e, 0) << "register file in native mode";
  EXPECT_EQ(m->cpu_regs->s, 0x01FF);
}

// A digest the caller hands over stands for the ROM only when it covers the
// bytes the loader keeps (after the copier header its own rule strips);
// over any other range the machine hashes the ROM itself. The handed digest
// is a marker no ROM hashes to, so its use shows.
TEST_F(Machine, AHandedDigestIsUsedOnlyForTheBytesTheLoaderKeeps) {
  std::vector<uint8_t> plain = lorom_with_sram();
  HeaderSpec behind;
  // The LoROM header address 0x7FC0 moved up by 512 bytes: 0x7FC0 + 0x200 = 0x81C0, so it is back
  // at 0x7FC0 once the copier header is gone.
  behind.place = 0x81C0;  // the internal header behind a 512-byte copier header
  std::vector<uint8_t> headered = make_image(0x8000 + 512, behind);
  uint8_t plain_sha[32], stripped_sha[32], marker[32];
  sha256(plain.data(), plain.size(), plain_sha);
  sha256(headered.data() + 512, headered.size() - 512, stripped_sha);
  memset(marker, 0xA5, sizeof marker);
  struct Case {
    const char *name;
    const std::vector<uint8_t> *image;
    bool hand;
    size_t offset, size;
    const uint8_t *want;
  } cases[] = {
      {"no digest", &plain, false, 0, 0, plain_sha},
      {"the whole image", &plain, true, 0, plain.size(), marker},
      {"a range past a header the loader does not strip", &plain, true, 512, plain.size() - 512, plain_sha},
      {"a range one byte short", &plain, true, 0, plain.size() - 1, plain_sha},
      {"headered, past the copier header", &headered, true, 512, headered.size() - 512, marker},
      {"headered, the whole file", &headered, true, 0, headered.size(), stripped_sha},
      {"headered, no digest", &headered, false, 0, 0, stripped_sha},
  };
  for (const Case &c : cases) {
    RomDigest d = {c.offset, c.size, {}};
    memcpy(d.sha256, marker, sizeof marker);
    ASSERT_NE(SnesInitWithDigest(c.image->data(), c.image->size(), c.hand ? &d : nullptr), nullptr) << c.name;
    // If the marker comes back, the handed digest was taken; a real hash means the machine did its
    // own. For the headered image handed over whole, offset 0 does not match the kept range, which
    // starts at 512, so the hash of the stripped bytes is wanted.
    EXPECT_EQ(memcmp(snes_rom_sha256(), c.want, 32), 0) << c.name;
  }
  ASSERT_NE(SnesInit(nullptr, 0), nullptr);
  // The cases before left a digest behind, so 32 zero bytes show that a start without a ROM clears
  // it.
  EXPECT_EQ(std::vector<uint8_t>(snes_rom_sha256(), snes_rom_sha256() + 32), std::vector<uint8_t>(32, 0))
      << "a start without a ROM has no digest";
}

TEST_F(Machine, InitWithBadRomFails) {
  std::vector<uint8_t> tiny(100, 0);
  EXPECT_EQ(SnesInit(tiny.data(), tiny.size()), nullptr);
}

// Only a null image means "no ROM": an empty image fails like a short one,
// and no start that fails replaces the machine that was running.
TEST_F(Machine, FailedStartKeepsTheRunningMachine) {
  std::vector<uint8_t> img = lorom_with_sram();
  Snes *running = SnesInit(img.data(), img.size());
  ASSERT_NE(running, nullptr);
  uint8_t *rom = g_rom;
  uint8_t *sram = g_sram;
  int32_t sram_size = g_sram_size;
  // Values that a power-on would not leave, so a start that resets the registers before it has
  // accepted the image is caught below.
  g_cpu.A = 0x1234;
  g_cpu.master_clock = 777777;
  uint8_t empty_byte = 0;
  struct Case {
    const char *name;
    const uint8_t *image;
    size_t size;
    const char *message;
  } cases[] = {
      {"empty image", &empty_byte, 0, "Failed to load rom: rom to small (0 bytes)\n"},
      {"one byte short", img.data(), 32767, "Failed to load rom: rom to small (32767 bytes)\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStdout();
    Snes *m = SnesInit(c.image, c.size);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m, nullptr) << c.name;
    EXPECT_EQ(out, c.message) << c.name;
    EXPECT_EQ(g_snes, running) << c.name << ": the running machine was replaced";
    EXPECT_EQ(g_rom, rom) << c.name << ": the ROM pointer moved";
    EXPECT_EQ(g_rom, g_snes->cart->rom) << c.name;
    EXPECT_EQ(g_sram, sram) << c.name;
    EXPECT_EQ(g_sram_size, sram_size) << c.name;
    EXPECT_EQ(g_dma, running->dma) << c.name;
    EXPECT_EQ(g_ppu, running->ppu) << c.name;
    EXPECT_EQ(g_cpu.A, 0x1234) << c.name << ": the registers were reset";
    EXPECT_EQ(g_cpu.master_clock, 777777u) << c.name << ": the clock was reset";
  }
}

TEST_F(Machine, FrameEntryCancelsOppositeDirections) {
  std::vector<uint8_t> img = lorom_with_sram();
  ASSERT_NE(SnesInit(img.data(), img.size()), nullptr);
  struct Case {
    const char *name;
    // Pad 1 is bits 0 to 11 and pad 2 is bits 12 to 23, with the same layout. In the case with A,
    // 0x1C0 << 12 arrives as 0x1C0 on pad 2, and dropping Left and Right (0xC0) leaves 0x100.
    // Cancelling works per pair and per pad: Up and Down vanish from 0x70 and Left, 0x40, stays.
    uint32_t word;
    uint16_t pad1, pad2;
  } cases[] = {
      {"Up, Down and Left: Left only", 0x10 | 0x20 | 0x40, 0x40, 0},
      {"Left and Right with B", 0x40 | 0x80 | 0x01, 0x01, 0},
      {"player 2 Up and Down, player 1 Up", 0x10 | (0x30u << 12), 0x10, 0},
      {"player 2 Left and Right with A", (0xC0u | 0x100) << 12, 0, 0x100},
      {"script and port bits above the pads", 0xC0000000u | 0x800, 0x800, 0},
  };
  for (const Case &c : cases) {
    snes_run_frame(c.word);
    EXPECT_EQ(g_seen_pad1, c.pad1) << c.name;
    EXPECT_EQ(g_seen_pad2, c.pad2) << c.name;
  }
}

TEST_F(Machine, FrameEntryCountsAndRunsHooks) {
  std::vector<uint8_t> img = lorom_with_sram();
  ASSERT_NE(SnesInit(img.data(), img.size()), nullptr);
  EXPECT_FALSE(snes_run_frame(0));
  EXPECT_FALSE(snes_run_frame(0));
  EXPECT_EQ(g_frame, 2u);
  EXPECT_EQ(g_frames_run, 2);
  EXPECT_EQ(g_frame_ends, 2);

  // The return value is false for a refused frame as well as for one that ran, so only the
  // counters tell them apart.
  g_filter_result = 0;
  EXPECT_FALSE(snes_run_frame(0));
  EXPECT_EQ(g_frame, 2u) << "a refused frame moves no counter";
  EXPECT_EQ(g_frames_run, 2);
  EXPECT_EQ(g_frame_ends, 2);

  g_filter_result = 1;
  g_filter_rewrite = 0x01;
  snes_run_frame(0x800);
  EXPECT_EQ(g_seen_pad1, 0x01) << "the filter's rewritten word is used";
}

// Neither kind of reset touches battery RAM: a hard reset that zeroed it
// would have the battery save at exit destroy the player's save.
TEST_F(Machine, ResetsClearWorkRamAndKeepSram) {
  struct Case {
    const char *name;
    uint32_t flags;
    bool sram_kept;
  } cases[] = {{"soft", 1, true}, {"hard", 0, true}};
  for (const Case &c : cases) {
    std::vector<uint8_t> img = lorom_with_sram();
    Snes *m = SnesInit(img.data(), img.size());
    ASSERT_NE(m, nullptr);
    // Machines live for the process; keep each one reachable for the leak checker.
    static std::vector<Snes *> &machines = *new std::vector<Snes *>;
    machines.push_back(m);
    // A frame is run and the values below are moved off their power-on state first; otherwise the
    // checks would pass even if the reset did nothing.
    snes_run_frame(0);
    g_ram[0x1234] = 0x55;
    g_sram[10] = 0x66;
    // Only the CPU's clock is moved. The chips' clock does not follow until the reset sets it to
    // the same value, which the last check looks for.
    g_cpu.master_clock += 1000;
    g_cpu.cpu_cycles = 77;
    g_cpu.A = 0x1234, g_cpu.S = 0x1F00, g_cpu.PB = 0x80, g_cpu.flag_e = 0;
    // A leftover resume address would send the next frame back into the old program at 0x808000
    // instead of to the reset vector.
    interp_frame_set_resume_pc(0x808000);
    uint64_t clock = g_cpu.master_clock, count = snes_state_load_count();
    int resets = g_resets;
    snes_console_reset(c.flags);
    EXPECT_EQ(g_ram[0x1234], 0) << c.name;
    EXPECT_EQ(g_sram[10], c.sram_kept ? 0x66 : 0) << c.name;
    EXPECT_EQ(g_frame, 0u) << c.name;
    EXPECT_EQ(snes_state_load_count(), count + 1) << c.name;
    EXPECT_EQ(g_resets, resets + 1) << c.name;
    // The guest restarts at its reset vector with power-on registers; the
    // clocks run on.
    EXPECT_EQ(interp_frame_resume_pc(), 0u) << c.name;
    EXPECT_EQ(g_cpu.S, 0x01FF) << c.name;
    EXPECT_EQ(g_cpu.PB, 0) << c.name;
    EXPECT_EQ(g_cpu.A, 0) << c.name;
    EXPECT_EQ(g_cpu.flag_e, 1) << c.name;
    EXPECT_EQ(g_cpu.master_clock, clock) << c.name;
    EXPECT_EQ(g_cpu.cpu_cycles, 77u) << c.name;
    EXPECT_EQ(g_cpu.wram, g_ram) << c.name;
    EXPECT_EQ(g_snes->chip_clock, clock) << c.name;
  }
}

uint64_t g_fake_ms;
// Each reading moves time on by 6 seconds, so the watchdog sees a frame far over its time without
// any real waiting.
uint64_t fake_clock() { return g_fake_ms += 6000; }
bool g_overran_frame_returned;
void overrunning_frame() {
  g_frames_run++;
  // The loop is bounded so that a watchdog that never fires gives a failed check rather than a
  // test that hangs. WatchdogCheck is expected to leave the frame from inside the loop, and then
  // the flag after it is not set.
  for (int i = 0; i < 20000; i++) WatchdogCheck();
  g_overran_frame_returned = true;
}

TEST_F(Machine, WatchdogAbortedFrameStillEnds) {
  std::vector<uint8_t> img = lorom_with_sram();
  ASSERT_NE(SnesInit(img.data(), img.size()), nullptr);
  snes_run_frame(0);
  GameInfo hooks = make_hooks();
  hooks.run_frame = overrunning_frame;
  snes_set_game_hooks(&hooks);
  callstack_set_clock(fake_clock);
  g_overran_frame_returned = false;
  snes_run_frame(0);
  // Put back before the checks, because TearDown does not restore the clock and later tests would
  // inherit the fake one.
  callstack_set_clock(nullptr);
  EXPECT_FALSE(g_overran_frame_returned) << "the watchdog left the frame";
  EXPECT_EQ(g_frames_run, 2);
  EXPECT_EQ(g_frame, 2u) << "the aborted frame still counts";
  EXPECT_EQ(g_frame_ends, 2) << "and still runs frame_end";
}

// This is a plain TEST, so no fixture detaches the record; the last line does it. No record and a
// record without an id both give the fallback name.
TEST(MachineName, FromHookRecord) {
  GameInfo unnamed = {};
  struct Case {
    const GameInfo *info;
    const char *name;
  } cases[] = {{nullptr, "unknown"}, {&unnamed, "unknown"}, {&g_hooks, "machinetest"}};
  for (const Case &c : cases) {
    snes_set_game_hooks(c.info);
    EXPECT_STREQ(snes_game_name(), c.name);
  }
  snes_set_game_hooks(nullptr);
}

}  // namespace
