#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "coproc/coproc_clock.h"
#include "tests/coproc/dsp1_test_util.h"

using namespace dsp1asm;

namespace {

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// An image whose first program word is 0x97C000 and whose data word 0 is $1234.
std::vector<uint8_t> firmware_image(bool big_endian) {
  std::vector<uint8_t> b(kDsp1FirmwareSize, 0);
  for (int i = 0; i < 2048; i++) {
    uint32_t w = i == 0 ? 0x97C000 : 0x800000 | (uint32_t)i;
    if (big_endian) b[3 * i] = (uint8_t)(w >> 16), b[3 * i + 1] = (uint8_t)(w >> 8), b[3 * i + 2] = (uint8_t)w;
    else b[3 * i] = (uint8_t)w, b[3 * i + 1] = (uint8_t)(w >> 8), b[3 * i + 2] = (uint8_t)(w >> 16);
  }
  if (big_endian) b[6144] = 0x12, b[6145] = 0x34;
  else b[6144] = 0x34, b[6145] = 0x12;
  return b;
}

TEST(Dsp1Firmware, SearchSizesAndByteOrders) {
  struct Case {
    const char *name;
    const char *file;   // written in the temporary folder
    bool via_env;
    size_t size;        // 0: a full image
    bool big;
    int loaded;
    const char *says;
  } cases[] = {
      {"big-endian image by name", "dsp1b.rom", false, 0, true, 1, "(reversed firmware byte order)"},
      {"little-endian image by name", "dsp1.rom", false, 0, false, 1, "(ares firmware byte order)"},
      {"image named by the variable", "anywhere.bin", true, 0, false, 1, "loaded "},
      {"one byte too many", "dsp1.bin", false, kDsp1FirmwareSize + 1, false, 0, "is 8193 bytes, expected 8192"},
      {"far too short", "dsp1b.rom", false, 100, false, 0, "is 100 bytes, expected 8192"},
      {"64 MiB, said with its size", "dsp1b.rom", false, 64u << 20, false, 0, "is 67108864 bytes, expected 8192"},
      {"nothing there", nullptr, false, 0, false, 0, "implementation=HLE"},
  };
  for (const Case &k : cases) {
    Dsp1TempDir dir;
    if (k.file) {
      write_file(dir.file(k.file), firmware_image(k.big));
      // Cut or padded with zeros (a large file is sparse on the disk).
      if (k.size) {
        ASSERT_EQ(truncate(dir.file(k.file).c_str(), (off_t)k.size), 0) << k.name;
      }
      if (k.via_env) setenv("TOLVANE_DSP1_ROM", dir.file(k.file).c_str(), 1);
    }
    Dsp1 *d = dsp1_new();
    testing::internal::CaptureStdout();
    int loaded = dsp1_load_firmware(d, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(loaded, k.loaded) << k.name;
    EXPECT_NE(out.find(k.says), std::string::npos) << k.name << ": printed " << out;
    if (loaded) {
      EXPECT_EQ(d->program[0], 0x97C000u) << k.name;
      EXPECT_EQ(d->program[5], 0x800005u) << k.name;
      EXPECT_EQ(d->data_rom[0], 0x1234) << k.name;
      EXPECT_EQ(d->hle_mode, 0u) << k.name;
    } else {
      EXPECT_EQ(d->hle_mode, 1u) << k.name << ": without firmware the command engine answers";
      EXPECT_EQ(dsp1_read(d, 1) & 0x80, 0x80) << k.name << ": the engine waits for a command";
    }
    std::free(d);
  }
}

TEST(Dsp1Firmware, NearTheRomPath) {
  Dsp1TempDir dir;
  ASSERT_EQ(system(("mkdir -p '" + dir.file("roms") + "'").c_str()), 0);
  write_file(dir.file("roms/dsp1.bin"), firmware_image(false));
  Dsp1 *d = dsp1_new();
  testing::internal::CaptureStdout();
  EXPECT_EQ(dsp1_load_firmware(d, dir.file("roms/game.sfc").c_str()), 1);
  testing::internal::GetCapturedStdout();
  std::free(d);
}

void interrupted(int) {}

// A FIFO at any name the firmware search looks at is skipped with what it
// is, without waiting for a writer, and the search goes on to the next
// name. (Should an open wait, an alarm interrupts it, so the test fails
// instead of hanging.)
TEST(Dsp1Firmware, FifosAreSkippedNotWaitedFor) {
  struct Case {
    const char *name;
    const char *fifo;  // made in the temporary folder
    bool via_env;
    const char *says;
  } cases[] = {
      {"in the game's folder", "dsp1b.rom", false, "[dsp1] dsp1b.rom is a FIFO, not a file - ignoring"},
      {"in firmware/", "firmware/dsp1b.rom", false, "[dsp1] firmware/dsp1b.rom is a FIFO, not a file"},
      {"beside the ROM", "roms/dsp1b.rom", false, "[dsp1] roms/dsp1b.rom is a FIFO, not a file"},
      {"named by the variable", "pipe", true, "/pipe is a FIFO, not a file"},
  };
  struct sigaction alarm_action = {}, old_action;
  alarm_action.sa_handler = interrupted;  // no SA_RESTART: a waiting open returns
  sigemptyset(&alarm_action.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &alarm_action, &old_action), 0);
  for (const Case &k : cases) {
    Dsp1TempDir dir;
    mkdir(dir.file("firmware").c_str(), 0755);
    mkdir(dir.file("roms").c_str(), 0755);
    ASSERT_EQ(mkfifo(dir.file(k.fifo).c_str(), 0644), 0) << k.name;
    if (k.via_env) setenv("TOLVANE_DSP1_ROM", dir.file(k.fifo).c_str(), 1);
    // A good image further down the search: the FIFO does not end it.
    write_file(dir.file("roms/dsp1.bin"), firmware_image(false));
    Dsp1 *d = dsp1_new();
    testing::internal::CaptureStdout();
    alarm(5);
    int loaded = dsp1_load_firmware(d, "roms/game.sfc");
    unsigned left = alarm(0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GT(left, 0u) << k.name << ": the search waited on the FIFO";
    EXPECT_NE(out.find(k.says), std::string::npos) << k.name << ": " << out;
    EXPECT_EQ(loaded, 1) << k.name << ": " << out;
    EXPECT_NE(out.find("[dsp1] loaded roms/dsp1.bin"), std::string::npos) << k.name << ": " << out;
    std::free(d);
  }
  sigaction(SIGALRM, &old_action, nullptr);
}

TEST(Dsp1Host, DataRegisterTransfers) {
  Dsp1 *d = dsp1_with_program({0});
  d->dr = 0xBEEF;
  // 16-bit mode: low then high, only the second read clears RQM.
  d->status[kDsp1RQM] = 1;
  EXPECT_EQ(dsp1_read(d, 0), 0xEF);
  EXPECT_EQ(d->status[kDsp1RQM], 1);
  EXPECT_EQ(dsp1_read(d, 1) & 0x10, 0x10) << "DRS shows in 16-bit mode";
  EXPECT_EQ(dsp1_read(d, 0), 0xBE);
  EXPECT_EQ(d->status[kDsp1RQM], 0);
  EXPECT_EQ(d->status[kDsp1DRS], 0);
  // 8-bit mode: every read is the low byte and clears RQM; SR hides DRS.
  d->status[kDsp1DRC] = 1;
  d->status[kDsp1DRS] = 1;
  d->status[kDsp1RQM] = 1;
  EXPECT_EQ(dsp1_read(d, 1), 0x84) << "RQM and DRC, DRS hidden";
  EXPECT_EQ(dsp1_read(d, 0), 0xEF);
  EXPECT_EQ(dsp1_read(d, 0), 0xEF);
  EXPECT_EQ(d->status[kDsp1RQM], 0);
  // Writes: 8-bit keeps the high byte; the status address takes nothing.
  dsp1_write(d, 0, 0x12);
  EXPECT_EQ(d->dr, 0xBE12);
  dsp1_write(d, 1, 0x99);
  EXPECT_EQ(d->dr, 0xBE12);
  EXPECT_EQ(dsp1_read(d, 1), 0x04);
  d->status[kDsp1DRC] = 0;
  d->status[kDsp1DRS] = 0;
  d->status[kDsp1RQM] = 1;
  dsp1_write(d, 0, 0x34);
  EXPECT_EQ(d->status[kDsp1RQM], 1);
  dsp1_write(d, 0, 0x56);
  EXPECT_EQ(d->dr, 0x5634);
  EXPECT_EQ(d->status[kDsp1RQM], 0);
  std::free(d);
  EXPECT_EQ(dsp1_read(nullptr, 0), 0);
  dsp1_write(nullptr, 0, 1);
  dsp1_run_to(nullptr, 100);
}

// DSP-1 cycles in a distance of master cycles, from the two clock rates.
uint64_t chip_cycles(uint64_t master) { return master * kDsp1Rate / kCoprocMasterRate; }
// 2684659 master cycles are exactly 950000 DSP-1 cycles.
constexpr uint64_t kExact = 2684659;

// A program that loops forever: counts only instructions.
Dsp1 *spinning_chip() { return dsp1_with_program({jp(0x100, 0)}); }

TEST(Dsp1Clock, OneSecondIsExactWhateverTheSlicing) {
  struct Case {
    const char *name;
    uint64_t slice;
  } cases[] = {{"one call", kCoprocMasterRate}, {"lines", 1364}, {"prime slices", 7919}, {"single cycles", 1}};
  for (const Case &k : cases) {
    Dsp1 *d = spinning_chip();
    const uint64_t start = 1000;
    dsp1_run_to(d, start);  // anchors
    EXPECT_EQ(d->cycles, 0u) << k.name;
    uint64_t t = start;
    const uint64_t end = start + kCoprocMasterRate;
    while (t < end) dsp1_run_to(d, t = std::min(end, t + k.slice));
    EXPECT_EQ(d->cycles, (uint64_t)kDsp1Rate) << k.name;
    EXPECT_EQ(d->pending, 0) << k.name;
    std::free(d);
  }
}

TEST(Dsp1Clock, SameOrEarlierTimeRunsNothing) {
  Dsp1 *d = spinning_chip();
  dsp1_run_to(d, 5000);
  dsp1_run_to(d, 5000 + kExact);
  uint64_t ran = d->cycles;
  EXPECT_EQ(ran, 950000u);
  dsp1_run_to(d, 5000 + kExact);
  EXPECT_EQ(d->cycles, ran) << "the same time again";
  dsp1_run_to(d, 100);
  EXPECT_EQ(d->cycles, ran) << "a clock that went back";
  dsp1_run_to(d, 100 + 2148);
  EXPECT_EQ(d->cycles, ran + chip_cycles(2148)) << "counts on from the earlier time";
  std::free(d);
}

TEST(Dsp1Clock, AnchoredAtCreationResetAndLoad) {
  const uint64_t late = 100000000000ull;  // about 80 minutes of play
  Dsp1 *d = spinning_chip();
  dsp1_run_to(d, late);
  EXPECT_EQ(d->cycles, 0u) << "a chip made late does not owe the time before it";
  dsp1_run_to(d, late + kExact);
  EXPECT_EQ(d->cycles, 950000u);

  dsp1_reset(d);
  dsp1_run_to(d, late + 50000);  // what the cartridge's reset does
  EXPECT_EQ(d->cycles, 950000u) << "a reset does not owe every cycle since power-on";
  dsp1_run_to(d, late + 50000 + kExact);
  EXPECT_EQ(d->cycles, 1900000u);

  // Saved late, loaded into a chip whose clock is early: it continues from
  // the load's time, neither running the gap nor stalling for it.
  std::vector<uint8_t> block = dsp1_save_block(d);
  Dsp1 *early = spinning_chip();
  dsp1_run_to(early, 10);
  dsp1_run_to(early, 20);
  dsp1_load_block(early, block);
  dsp1_run_to(early, 30);  // the loader's anchor
  uint64_t before = early->cycles;
  dsp1_run_to(early, 30 + kExact);
  EXPECT_EQ(early->cycles - before, 950000u) << "after loading a state saved at a later clock";
  dsp1_load_block(d, dsp1_save_block(early));
  dsp1_run_to(d, late * 2);
  before = d->cycles;
  dsp1_run_to(d, late * 2 + kExact);
  EXPECT_EQ(d->cycles - before, 950000u) << "after loading a state saved at an earlier clock";
  std::free(early);
  std::free(d);
}

TEST(Dsp1Clock, WithoutFirmwareSaysSoOnce) {
  Dsp1 *d = dsp1_new();
  dsp1_reset(d);
  testing::internal::CaptureStderr();
  dsp1_run_to(d, 10);
  dsp1_run_to(d, 10000);
  dsp1_run_to(d, 20000);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("firmware missing"), err.rfind("firmware missing")) << err;
  EXPECT_NE(err.find("[dsp1] firmware missing"), std::string::npos) << err;
  EXPECT_EQ(d->pending, 0);
  std::free(d);
}

// A firmware that doubles each 16-bit word the host sends.
Dsp1 *doubler() {
  OpFields add;
  add.alu = 5;
  add.psel = 1;
  add.src = kA;
  return dsp1_with_program({
      mov(kDRSet, kDstNone),  // 0: ready for input
      jp(0x0BE, 1),           // 1: wait while RQM is set
      mov(kDR, kDstA),        // 2: A = input
      op(add),                // 3: A = A + A
      mov(kA, kDstDR),        // 4: output, RQM set
      jp(0x0BE, 5),           // 5: wait until the host has read it
      jp(0x100, 0),           // 6
  });
}

struct Host {
  Dsp1 *d;
  uint64_t t = 1000;
  void run(uint64_t master) { dsp1_run_to(d, t += master); }
  bool wait_rqm() {
    for (int i = 0; i < 100; i++) {
      if (dsp1_read(d, 1) & 0x80) return true;
      run(12);
    }
    return false;
  }
  void send(uint16_t w) {
    ASSERT_TRUE(wait_rqm());
    dsp1_write(d, 0, (uint8_t)w);
    dsp1_write(d, 0, (uint8_t)(w >> 8));
  }
  uint16_t receive() {
    EXPECT_TRUE(wait_rqm());
    uint8_t lo = dsp1_read(d, 0);
    uint8_t hi = dsp1_read(d, 0);
    return (uint16_t)(lo | hi << 8);
  }
};

TEST(Dsp1Host, ProgramAnswersThroughTheRegisters) {
  Host h{doubler()};
  h.run(0);
  for (uint16_t v : {0x0001, 0x1234, 0x4000}) {
    h.send(v);
    EXPECT_EQ(h.receive(), (uint16_t)(v * 2)) << v;
  }
  std::free(h.d);
}

TEST(Dsp1State, RoundTripMidCommand) {
  Host h{doubler()};
  h.run(0);
  h.send(0x0321);
  h.run(3);  // one instruction in: the input is taken, the answer not ready
  std::vector<uint8_t> block = dsp1_save_block(h.d);
  ASSERT_EQ(block.size(), kDsp1BlockSize);
  const uint16_t straight = h.receive();
  h.send(0x0100);
  const uint16_t straight2 = h.receive();

  Host again{doubler()};
  again.t = 5000000;
  again.run(0);
  dsp1_load_block(again.d, block);
  again.run(0);  // the loader's anchor
  EXPECT_EQ(again.receive(), straight);
  again.send(0x0100);
  EXPECT_EQ(again.receive(), straight2);
  EXPECT_EQ(straight, 0x0642);
  std::free(h.d);
  std::free(again.d);
}

// A crafted image with ALU flag bytes other than 0 and 1 (a carry of $FF, a
// sign of 2) loads as the saved chip would: ADC on A adds B's carry as 1.
TEST(Dsp1State, LoadedAluFlagsAreSingleBits) {
  using namespace dsp1asm;
  OpFields adc;
  adc.alu = 7;   // ADC
  adc.psel = 1;  // the moved value (A itself through the TRB source: 0)
  adc.src = kTRB;
  for (uint8_t stored : {0x01, 0x02, 0xFF}) {
    Dsp1 *d = dsp1_with_program({op(adc)});
    d->a = 0x0010;
    d->trb = 0x0000;
    std::vector<uint8_t> block = dsp1_save_block(d);
    // The flag bytes of A (ov0 ov1 z c s0 s1) then of B, after the status bits.
    const size_t fa = 512 + 32 + 12 + 8 + 10 + kDsp1StatusCount + 1, fb = fa + 6;
    for (size_t i = 0; i < 6; i++) block[fa + i] = block[fb + i] = stored;
    dsp1_load_block(d, block);
    for (const Dsp1Flags *f : {&d->fa, &d->fb})
      for (uint8_t bit : {f->ov0, f->ov1, f->z, f->c, f->s0, f->s1}) EXPECT_EQ(bit, 1) << "stored " << (int)stored;
    dsp1_step(d);
    EXPECT_EQ(d->a, 0x0011) << "stored carry " << (int)stored << " adds one";
    std::free(d);
  }
}

TEST(Dsp1State, LoadedPointersAreMasked) {
  Dsp1 *d = spinning_chip();
  std::vector<uint8_t> block = dsp1_save_block(d);
  // PC, RP, DP, SP sit after the data RAM and the stack.
  for (size_t i = 512 + 32; i < 512 + 32 + 8; i++) block[i] = 0xFF;
  // Pending cycles far beyond anything a running chip owes.
  for (size_t i = 512 + 76 + 12; i < 512 + 76 + 12 + 8; i++) block[i] = 0x7F;
  dsp1_load_block(d, block);
  EXPECT_EQ(d->pc, 0x7FF);
  EXPECT_EQ(d->rp, 0x3FF);
  EXPECT_EQ(d->dp, 0xFF);
  EXPECT_EQ(d->sp, 0xF);
  EXPECT_EQ(d->pending, 0);
  dsp1_run_to(d, 1);
  dsp1_run_to(d, 10000);
  EXPECT_GT(d->cycles, 0u);
  std::free(d);
}

}  // namespace
