// Cx4: the data ROM and its cross-check file, the register window, the cache
// and DMA with their cycle counts, the catch-up rules, the save-state block,
// and the chip on a cartridge.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "coproc/coproc.h"
#include "coproc/cx4.h"
#include "core/cart/coproc_hooks.h"
#include "tests/coproc/cx4_test_util.h"
#include "tests/core/test_machine.h"

using namespace cx4asm;

namespace {

// Checks a Cx4 emulation by comparing its registers, memory, console output and cycle counts with
// fixed expectations. Chip-level cases mostly place assembled words in a Cx4Rig's ROM, preset
// registers, start the program and run it until the chip stops. Data ROM cases instead put a file
// or FIFO in a temporary folder and call cx4_load_firmware on a bare chip. State cases pass a
// block through cx4_serialize, which both saves and loads depending on how the stream was opened.
// Cartridge cases load an image into a machine and move the chip by advancing the master clock, so
// register writes must come before the advance that is meant to run them.
std::vector<uint8_t> save_block(Cx4 *c) {
  // Sixteen spare bytes let a save that is slightly too long show up as a wrong size instead of
  // stopping at the end of the buffer.
  std::vector<uint8_t> bytes(kCx4BlockSize + 16);
  MemStateStream m;
  mem_state_stream_init_save(&m, bytes.data(), bytes.size());
  cx4_serialize(c, &m.base);
  // Cut down to what was written, so that callers can compare both the length and the contents of
  // two blocks.
  bytes.resize(m.pos);
  return bytes;
}

// Feeds a saved block back through the same cx4_serialize. The overflow check fails the test if
// the chip asks for more bytes than the block holds.
void load_block(Cx4 *c, const std::vector<uint8_t> &bytes) {
  MemStateStream m;
  mem_state_stream_init_load(&m, bytes.data(), bytes.size());
  cx4_serialize(c, &m.base);
  EXPECT_FALSE(m.overflow);
}

// Packs 24-bit entries as three bytes each, low byte first, so entry 700 lands at offsets 2100 to
// 2102. The size may be shorter or longer than the 3072 bytes that 1024 entries need, which is how
// the refused files are made.
void write_data_rom_file(const std::string &path, const uint32_t *entries, size_t size) {
  std::vector<uint8_t> bytes(size, 0xEE);
  // Stops before an entry that would not fit whole: with size 3000 the last one written is entry
  // 999, at offsets 2997 to 2999. Past offset 3071 the 0xEE filler stays.
  for (size_t i = 0; i < 1024 && 3 * i + 2 < size; i++)
    for (int k = 0; k < 3; k++) bytes[3 * i + k] = (uint8_t)(entries[i] >> (8 * k));
  FILE *f = std::fopen(path.c_str(), "wb");
  // A failed ASSERT here returns from this helper alone; the calling test is marked as failed but
  // carries on.
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Samples the six tables by index: reciprocals from 0, square roots from 256, sine from 512,
// arcsine from 640, tangent from 768 and cosine from 896. Picking first, middle and last entries
// catches a table that starts at the wrong index or uses the wrong scale.
TEST(Cx4DataRom, ClosedFormsGiveTheKnownEntries) {
  uint32_t e[1024];
  cx4_build_data_rom(e);
  // Fractions are cut off, not rounded: 1/3 is 0x800000 / 3 = 2796202.67, stored as 0x2AAAAA.
  // Square roots have 20 fraction bits, sine and cosine 24, tangent 16. Angles step by 1/128 of a
  // right angle, so index 576 is step 64 of the sine table, 45 degrees. Arcsine puts 180 degrees
  // at 2^24, so asin 1/2, 30 degrees, is a sixth of that.
  struct Case {
    unsigned index;
    uint32_t value;
    const char *what;
  } cases[] = {
      {0, 0xFFFFFF, "reciprocal of 0"},   {1, 0x800000, "1/1"},          {3, 0x2AAAAA, "1/3"},
      {255, 0x008080, "1/255"},           {256, 0x000000, "sqrt 0"},      {257, 0x100000, "sqrt 1"},
      {259, 0x1BB67A, "sqrt 3"},          {511, 0xFF7FDF, "sqrt 255"},    {512, 0x000000, "sin 0"},
      {513, 0x03243A, "sin k=1"},         {576, 0xB504F3, "sin 45"},      {639, 0xFFFB10, "sin k=127"},
      {640, 0x000000, "asin 0"},          {704, 0x2AAAAA, "asin 1/2"},    {767, 0x75CEB4, "asin 127/128"},
      {768, 0x000000, "tan 0"},           {800, 0x006A09, "tan k=32"},    {832, 0x010000, "tan 45 (fixed)"},
      {895, 0x517BB5, "tan k=127"},       {896, 0xFFFFFF, "cos 0 (clamped)"}, {960, 0xB504F3, "cos 45"},
      {1023, 0x03243A, "cos k=127"},
  };
  for (const Case &k : cases) EXPECT_EQ(e[k.index], k.value) << k.what << " (entry " << k.index << ")";
}

// Runs the firmware search once per file situation. A file of exactly 3072 bytes is compared with
// the computed table and wins where it differs; one of another size is reported and leaves the
// computed table in place.
TEST(Cx4DataRom, CrossCheckFileVerifiesOrOverrides) {
  uint32_t synth[1024];
  cx4_build_data_rom(synth);
  uint32_t altered[1024];
  std::copy(synth, synth + 1024, altered);
  // One flipped bit in one entry is enough to tell which table the chip ended up with, and gives
  // the mismatch message a known count and first index.
  altered[700] ^= 0x10;
  struct Case {
    const char *name;
    const char *file;  // null: no file
    const uint32_t *entries;
    size_t size;
    // Matched as a substring, so further lines from the search do not matter.
    const char *expect;    // in the output
    uint32_t entry700;     // the chip's entry 700 afterwards
  } cases[] = {
      {"none", nullptr, nullptr, 0, "[cx4] data ROM synthesized from closed forms (no cx4.rom present", synth[700]},
      {"too short", "cx4.rom", synth, 3000, "[cx4] cx4.rom is 3000 bytes, expected 3072 \xE2\x80\x94 ignoring\n",
       synth[700]},
      // Longer files are no dump of the ROM either: refused, not read in part.
      {"one entry differs, one byte too many", "cx4.rom", altered, 3073,
       "[cx4] cx4.rom is 3073 bytes, expected 3072 \xE2\x80\x94 ignoring\n", synth[700]},
      {"one entry differs, 4000 bytes", "cx4.rom", altered, 4000,
       "[cx4] cx4.rom is 4000 bytes, expected 3072 \xE2\x80\x94 ignoring\n", synth[700]},
      {"one entry differs, 64 MiB", "cx4.rom", altered, 64u << 20,
       "[cx4] cx4.rom is 67108864 bytes, expected 3072 \xE2\x80\x94 ignoring\n", synth[700]},
      {"second name", "cx4.data.rom", synth, 3072, "VERIFIED bit-exact against cx4.data.rom", synth[700]},
      {"one entry differs", "firmware/cx4.rom", altered, 3072,
       "[cx4] 1 of 1024 synthesized entries differ from firmware/cx4.rom (first at 700:\n", altered[700]},
  };
  for (const Case &k : cases) {
    // A new folder per case, so a file from an earlier row cannot be found by a later one.
    Cx4TempDir dir;
    if (k.file) {
      // A name with a folder in it needs that folder first, or opening the file for writing would
      // fail.
      if (std::string(k.file).find('/') != std::string::npos) {
        ASSERT_EQ(mkdir(dir.file("firmware").c_str(), 0755), 0);
      }
      // A large file is made sparse: only its first bytes are written.
      write_data_rom_file(dir.file(k.file), k.entries, k.size < 8192 ? k.size : 8192);
      if (k.size > 8192) {
        // Growing the file with truncate gives it the full length in its size field without 64 MiB
        // of data being written.
        ASSERT_EQ(truncate(dir.file(k.file).c_str(), (off_t)k.size), 0);
      }
    }
    Cx4 *c = cx4_new(nullptr, 0, nullptr, 0);
    testing::internal::CaptureStdout();
    // The result is 1 even when a file is refused, because the computed table is enough to run
    // with.
    EXPECT_EQ(cx4_load_firmware(c, nullptr), 1) << k.name;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(k.expect), std::string::npos) << k.name << ": " << out;
    // Entry 700 separates the outcomes: the altered 3072-byte file changes it, while the altered
    // files of 3073 bytes and more must not.
    EXPECT_EQ(c->data_rom[700], k.entry700) << k.name;
    EXPECT_EQ(c->data_rom_loaded, 1u) << k.name;
    std::free(c);
  }
}

// Empty on purpose. Having a handler at all keeps SIGALRM from ending the process, and a blocked
// open then returns with EINTR.
void interrupted(int) {}

// A FIFO at any name the cross-check looks at is skipped with what it is,
// without waiting for a writer. (Should an open wait, an alarm interrupts
// it, so the test fails instead of hanging.)
TEST(Cx4DataRom, FifosAreSkippedNotWaitedFor) {
  uint32_t synth[1024];
  cx4_build_data_rom(synth);
  struct Case {
    const char *name;
    const char *fifo;      // made in the temporary folder
    bool via_env;
    const char *rom_path;  // passed to the search (null: none)
    // The variable's row starts at the last slash, since the folder in front of it differs from
    // run to run.
    const char *says;
  } cases[] = {
      {"in the game's folder", "cx4.rom", false, nullptr, "[cx4] cx4.rom is a FIFO, not a file"},
      {"in firmware/", "firmware/cx4.rom", false, nullptr, "[cx4] firmware/cx4.rom is a FIFO, not a file"},
      {"beside the ROM", "roms/cx4.rom", false, "roms/game.sfc", "[cx4] roms/cx4.rom is a FIFO, not a file"},
      {"named by the variable", "pipe", true, nullptr, "/pipe is a FIFO, not a file"},
  };
  // The previous handler is kept here and put back at the end, so later tests see the signal setup
  // they had before.
  struct sigaction alarm_action = {}, old_action;
  alarm_action.sa_handler = interrupted;  // no SA_RESTART: a waiting open returns
  sigemptyset(&alarm_action.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &alarm_action, &old_action), 0);
  for (const Case &k : cases) {
    Cx4TempDir dir;
    // Both folders are made in each round, whether or not the row uses them, so that mkfifo finds
    // the parent of its path.
    mkdir(dir.file("firmware").c_str(), 0755);
    mkdir(dir.file("roms").c_str(), 0755);
    ASSERT_EQ(mkfifo(dir.file(k.fifo).c_str(), 0644), 0) << k.name;
    if (k.via_env) setenv("TOLVANE_CX4_ROM", dir.file(k.fifo).c_str(), 1);
    Cx4 *c = cx4_new(nullptr, 0, nullptr, 0);
    testing::internal::CaptureStdout();
    // Five seconds is far more than a search that does not block needs, so the alarm goes off only
    // if something waits.
    alarm(5);
    EXPECT_EQ(cx4_load_firmware(c, k.rom_path), 1) << k.name;
    // Cancels the alarm and returns the seconds that were left. Zero means it had already fired,
    // which is how a blocked open is noticed even though the search went on afterwards.
    unsigned left = alarm(0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GT(left, 0u) << k.name << ": the search waited on the FIFO";
    EXPECT_NE(out.find(k.says), std::string::npos) << k.name << ": " << out;
    // After skipping the FIFO the search must still reach its fallback and build the table; the
    // entry check below confirms that the values arrived.
    EXPECT_NE(out.find("data ROM synthesized from closed forms"), std::string::npos) << k.name << ": " << out;
    EXPECT_EQ(c->data_rom[700], synth[700]) << k.name;
    std::free(c);
  }
  sigaction(SIGALRM, &old_action, nullptr);
}

TEST(Cx4DataRom, RdromBeforeTheRomIsBuiltWarnsOnce) {
  Cx4Rig rig;
  // Puts the chip back into the state before cx4_load_firmware, which is the condition the warning
  // depends on.
  rig.c->data_rom_loaded = 0;
  // Two RDROMs, so a warning given per instruction would appear twice and break the exact
  // comparison of the error output.
  rig.put(0, {rdrom(5), rdrom(6), halt()});
  rig.start();
  testing::internal::CaptureStderr();
  rig.run();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \xE2\x80\x94\n"
                 "[cx4] every result derived from it will be wrong (reading zeros).\n"
                 "[cx4] Call cx4_load_firmware() during cartridge initialization.\n");
}

// Writes through the register window and reads back, including the bits that are dropped. The
// order matters: the last byte of the DMA destination is left out, because writing it would start
// a transfer in the middle of the test.
TEST(Cx4Window, RegistersReadBackAsWritten) {
  Cx4Rig rig;
  Cx4 *c = rig.c;
  rig.write24(0x7F40, 0x123456);
  rig.write(0x7F43, 0x34), rig.write(0x7F44, 0x12);
  rig.write(0x7F45, 0xAB), rig.write(0x7F46, 0xCD);  // not $7F47: that starts a DMA
  rig.write(0x7F4C, 0x02);
  // $FF in the high byte reads back as $7F because the page number has 15 bits.
  rig.write(0x7F4D, 0x05), rig.write(0x7F4E, 0xFF);
  // Bits 3 and 7 are not kept: $FF comes back as $77, a 3-bit wait count in each half.
  rig.write(0x7F50, 0xFF);
  rig.write(0x7F52, 0x00);
  rig.write(0x7F60, 0x11), rig.write(0x7F7F, 0x22);
  rig.set_gpr(0, 0xABCDEF);
  // Registers are three bytes apart, so this is $7FC0 + 47 = $7FEF. The table reads the same byte
  // at $7F80 + 47 = $7FAF.
  rig.write(0x7FC0 + 3 * 15 + 2, 0x77);  // GPR 15, high byte, through the second window
  struct Case {
    uint16_t address;
    uint8_t value;
    const char *what;
  } cases[] = {
      {0x7F40, 0x56, "DMA source low"}, {0x7F42, 0x12, "DMA source high"}, {0x7F43, 0x34, "length low"},
      {0x7F44, 0x12, "length high"},   {0x7F45, 0xAB, "destination low"}, {0x7F4C, 0x02, "page 1 lock"},
      {0x7F4D, 0x05, "program page low"}, {0x7F4E, 0x7F, "program page is 15 bits"},
      {0x7F50, 0x77, "wait states are 3 bits each"}, {0x7F52, 0x00, "ROM-select latch"},
      {0x7F58, 0x00, "$7F58 reads 0"}, {0x7F5A, 0x00, "$7F5A reads 0"}, {0x7F60, 0x11, "first vector byte"},
      {0x7F7F, 0x22, "last vector byte"}, {0x7F80, 0xEF, "GPR 0 low"}, {0x7F82, 0xAB, "GPR 0 high"},
      {0x7FC0, 0xEF, "GPR 0 through $7FC0"}, {0x7FAF, 0x77, "GPR 15 high through $7F80"},
      {0x7FB0, 0x00, "between the GPR windows"}, {0x7F3F, 0x00, "below the window"},
  };
  for (const Case &k : cases) EXPECT_EQ(cx4_read(c, k.address), k.value) << k.what;
  EXPECT_EQ(c->page_lock[1], 1) << "lock bit 1";
  // Only the high byte was written, so the lower 16 bits must still be zero.
  EXPECT_EQ(c->gpr[15], 0x770000u);
  // Data RAM and its mirror; the window's other offsets are not RAM.
  cx4_write(c, 0x6123, 0x5A);
  EXPECT_EQ(cx4_read(c, 0x7123), 0x5A);
  // Pointers resolve for $6000 to $6BFF and for the mirror at $7000, also in bank $80. $6BFF is
  // the last byte of the 3072-byte RAM; one further gives null, and callers have to check for
  // that.
  EXPECT_EQ(cx4_ram_pointer(c, 0x007123), c->data_ram + 0x123);
  EXPECT_EQ(cx4_ram_pointer(c, 0x806BFF), c->data_ram + 0xBFF);
  EXPECT_EQ(cx4_ram_pointer(c, 0x006C00), nullptr);
  EXPECT_EQ(cx4_ram_pointer(c, 0x406000), nullptr) << "not a system bank";
  // Vector addresses share the window's low six bits: $FFE0 maps to $7F60 and $FFC0 to $7F40,
  // whose value is the DMA source's low byte written above.
  EXPECT_EQ(cx4_read_vector(c, 0xFFE0), 0x11) << "vectors answer $FFE0";
  EXPECT_EQ(cx4_read_vector(c, 0xFFC0), 0x56) << "$FFC0 is the first window byte";
}

// Separates two things a halt sets: the flag seen in $7F5E and the interrupt line from
// cx4_irq_pending. Each is cleared by its own register, so acknowledging one leaves the other.
TEST(Cx4Window, IrqFlagAndLine) {
  Cx4Rig rig;
  Cx4 *c = rig.c;
  rig.put(0, {halt()});
  rig.start();
  // Read before a single step has been run, so the start write itself must set the running bit.
  EXPECT_EQ(cx4_read(c, 0x7F5E) & 0x40, 0x40) << "running";
  rig.run();
  EXPECT_EQ(cx4_read(c, 0x7F5E), 0x02) << "halted, IRQ flag";
  EXPECT_EQ(cx4_irq_pending(c), 1u);
  rig.write(0x7F5E, 0);
  EXPECT_EQ(cx4_read(c, 0x7F5E), 0x00) << "$7F5E clears the flag";
  EXPECT_EQ(cx4_irq_pending(c), 1u) << "but not the line";
  // Besides dropping the line, the bit stays set and keeps interrupts off, which the second run
  // below relies on.
  rig.write(0x7F51, 1);
  EXPECT_EQ(cx4_irq_pending(c), 0u) << "$7F51 bit 0 clears the line";
  rig.start();
  rig.run();
  EXPECT_EQ(cx4_irq_pending(c), 0u) << "IRQ disabled: the halt raises nothing";
  EXPECT_EQ(cx4_read(c, 0x7F5E), 0x00);
  // A null chip is accepted and counts as having no interrupt.
  EXPECT_EQ(cx4_irq_pending(nullptr), 0u);
}

// A write to $7F4F starts a stopped chip, but must not redirect one that is already running. The
// self-jump keeps PC at 0 between steps, so a restart at $40 would be visible at once.
TEST(Cx4Window, StartPcWhileRunningIsOnlyStored) {
  Cx4Rig rig;
  rig.put(0, {jmp(0)});  // spins
  rig.start(0, 0);
  for (int i = 0; i < 10; i++) cx4_step(rig.c);
  rig.write(0x7F4F, 0x40);
  EXPECT_EQ(rig.c->start_pc, 0x40);
  EXPECT_EQ(rig.c->pc, 0) << "the running program goes on";
  // The write to $7F53 stops a program that would never reach a HALT.
  rig.write(0x7F53, 0);
  EXPECT_TRUE(rig.c->halted);
}

// Programs with known results. Every one ends at HALT; `cycles` counts the
// fetch and extra cycles after the first cache fill (256 words at ROM wait 3).
TEST(Cx4Program, KnownResults) {
  struct Case {
    const char *name;
    // In "subtract with shifted operand" the shift code applies to A, not to the immediate: 1
    // becomes 0x100, and 0x100 - 1 = 0xFF. Code 3 shifts by 16, so 0x12 becomes 0x120000 before
    // 0x34 is ORed in.
    std::vector<uint16_t> program;
    std::vector<std::pair<unsigned, uint32_t>> gprs;  // set before the start
    // Compares leave A as it was, so those rows expect the loaded value. Products are signed
    // 48-bit: 0xFFFFFE is -2, times 3 is -6, giving 0xFFFFFA in the low word and 0xFFFFFF in the
    // high word.
    uint32_t a;
    // After a subtract or compare, C means that no borrow was needed: 9 - 9 sets it, 0 - 1 clears
    // it. V marks signed overflow, as when 0x7FFFFF + 1 turns negative.
    int n, z, c, v;  // -1: not checked
    // One cycle per fetched word, two more for a taken jump, call or return, one more for a taken
    // skip. "call and return" is thus 3 + 1 + 3 + 1 + 1 = 9. Both skip rows cost 5, so there it is
    // the value of A that tells them apart.
    uint64_t cycles;
  } cases[] = {
      {"add overflows into the sign", {ld_a(r(0)), add_imm(1), halt()}, {{0, 0x7FFFFF}}, 0x800000, 1, 0, 0, 1, 3},
      {"add carries out of 24 bits", {ld_a(r(0)), add_r(r(1)), halt()}, {{0, 0xFFFFFF}, {1, 2}}, 0x000001, 0, 0, 1, 0, 3},
      {"compare 0 with 1", {ld_a_imm(0), cmp_x_imm(1), halt()}, {}, 0, 1, 0, 0, 0, 3},
      {"compare equal", {ld_a_imm(9), cmp_r_x(r(2)), halt()}, {{2, 9}}, 9, 0, 1, 1, 0, 3},
      {"subtract with shifted operand", {ld_a_imm(1), sub_imm(1, 2), halt()}, {}, 0x0000FF, 0, 0, 1, 0, 3},
      {"reverse subtract", {ld_a_imm(3), rsub_r(r(3)), halt()}, {{3, 1}}, 0xFFFFFE, 1, 0, 0, 0, 3},
      {"subtract overflow", {ld_a(r(0)), sub_imm(1), halt()}, {{0, 0x800000}}, 0x7FFFFF, 0, 0, 1, 1, 3},
      {"shift operand by 16", {ld_a_imm(0x12), or_imm(0x34, 3), halt()}, {}, 0x120034, 0, 0, -1, -1, 3},
      {"and keeps 8 bits", {ld_a(r(0)), and_imm(0xF0), halt()}, {{0, 0x8000F3}}, 0x0000F0, 0, 0, -1, -1, 3},
      {"xnor", {ld_a_imm(0), xnor_imm(0x0F), halt()}, {}, 0xFFFFF0, 1, 0, -1, -1, 3},
      {"xor with a register", {ld_a(r(0)), xor_r(r(1)), halt()}, {{0, 0xFF00FF}, {1, 0xFF00FF}}, 0, 0, 1, -1, -1, 3},
      {"and with a constant register", {ld_a(r(0)), and_r(0x53), halt()}, {{0, 0x123456}}, 0x120000, 0, 0, -1, -1, 3},
      {"sign-extend 8", {ld_a_imm(0x80), sext8(), halt()}, {}, 0xFFFF80, 1, 0, -1, -1, 3},
      {"sign-extend 16", {ld_a(r(0)), sext16(), halt()}, {{0, 0x127FFF}}, 0x007FFF, 0, 0, -1, -1, 3},
      {"swap with a GPR", {ld_a_imm(7), swap(4), halt()}, {{4, 0x654321}}, 0x654321, -1, -1, -1, -1, 3},
      {"clear", {ld_a_imm(7), clear(), halt()}, {}, 0, -1, -1, -1, -1, 3},
      {"jump taken costs two more", {jmp(3), halt(), halt(), halt()}, {}, 0, -1, -1, -1, -1, 4},
      {"branch not taken costs the fetch only", {ld_a_imm(1), cmp_x_imm(0), jz(5), halt(), halt(), halt()}, {}, 1,
       -1, 0, -1, -1, 4},
      {"branch taken", {ld_a_imm(1), cmp_x_imm(1), jz(5), halt(), halt(), halt()}, {}, 1, -1, 1, -1, -1, 6},
      {"skip taken", {ld_a_imm(0), cmp_x_imm(0), skip(2, 1), ld_a_imm(5), halt()}, {}, 0, -1, 1, -1, -1, 5},
      {"skip not taken", {ld_a_imm(0), cmp_x_imm(0), skip(2, 0), ld_a_imm(5), halt()}, {}, 5, -1, -1, -1, -1, 5},
      {"call and return", {call(3), ld_a_imm(9), halt(), ld_a_imm(4), ret()}, {}, 9, -1, -1, -1, -1, 9},
      {"rdrom by immediate", {rdrom(576), ld_a(kRomData), halt()}, {}, 0xB504F3, -1, -1, -1, -1, 3},
      {"rdrom at A", {ld_a_imm(3), rdrom_a(), ld_a(kRomData), halt()}, {}, 0x2AAAAA, -1, -1, -1, -1, 4},
      {"multiply signed", {ld_a(r(0)), mul_r(r(1)), ld_a(kMulLo), halt()}, {{0, 0xFFFFFE}, {1, 3}}, 0xFFFFFA, -1, -1,
       -1, -1, 4},
      {"multiply high word", {ld_a(r(0)), mul_r(r(1)), ld_a(kMulHi), halt()}, {{0, 0xFFFFFE}, {1, 3}}, 0xFFFFFF, -1,
       -1, -1, -1, 4},
      {"multiply by immediate", {ld_a(r(0)), mul_imm(0x10), ld_a(kMulLo), halt()}, {{0, 0x100001}}, 0x000010, -1, -1,
       -1, -1, 4},
  };
  for (const Case &k : cases) {
    // A new chip per program starts without a cached page, which is why the fill cost is part of
    // the total each time.
    Cx4Rig rig;
    rig.put(0, k.program);
    for (auto [n, v] : k.gprs) rig.set_gpr(n, v);
    rig.start();
    uint64_t cycles = rig.run();
    Cx4 *c = rig.c;
    EXPECT_TRUE(c->halted) << k.name;
    EXPECT_EQ(c->a, k.a) << k.name;
    if (k.n >= 0) {
      EXPECT_EQ(c->n, k.n) << k.name << ": N";
    }
    if (k.z >= 0) {
      EXPECT_EQ(c->z, k.z) << k.name << ": Z";
    }
    if (k.c >= 0) {
      EXPECT_EQ(c->c, k.c) << k.name << ": C";
    }
    if (k.v >= 0) {
      EXPECT_EQ(c->v, k.v) << k.name << ": V";
    }
    // The first fill is 256 words at 3 + 1 cycles each, 1024 in all.
    EXPECT_EQ(cycles, 1024 + k.cycles) << k.name << ": cycles";
  }
}

// Covers shift counts around the 24-bit width. At 24, shr and shl give 0, asr gives copies of the
// sign bit, and ror comes back to the start. The rows for 31 show that shr, asr and shl leave A
// unchanged at that count.
TEST(Cx4Program, ShiftsAndRotates) {
  struct Case {
    // The assembler function that encodes the row's shift, called with the count when the program
    // is built.
    uint16_t (*op)(unsigned);
    const char *name;
    unsigned k;
    // Rotating right by 23 equals rotating left by 1 in 24 bits: 0x812345 becomes 0x02468A with
    // the top bit coming in at the bottom, 0x02468B.
    uint32_t a_in, a_out;
  } cases[] = {
      {shr, "shr", 0, 0x812345, 0x812345},  {shr, "shr", 1, 0x812345, 0x4091A2},  {shr, "shr", 23, 0x812345, 1},
      {shr, "shr", 24, 0x812345, 0},        {shr, "shr", 31, 0x812345, 0x812345}, {asr, "asr", 1, 0x812345, 0xC091A2},
      {asr, "asr", 23, 0x812345, 0xFFFFFF}, {asr, "asr", 24, 0x812345, 0xFFFFFF}, {asr, "asr", 24, 0x712345, 0},
      {asr, "asr", 31, 0x812345, 0x812345}, {ror, "ror", 0, 0x812345, 0x812345},  {ror, "ror", 4, 0x812345, 0x581234},
      {ror, "ror", 23, 0x812345, 0x02468B}, {ror, "ror", 24, 0x812345, 0x812345}, {shl, "shl", 1, 0x812345, 0x02468A},
      {shl, "shl", 23, 0x000001, 0x800000}, {shl, "shl", 24, 0x812345, 0},        {shl, "shl", 31, 0x812345, 0x812345},
  };
  for (const Case &k : cases) {
    Cx4Rig rig;
    rig.put(0, {ld_a(r(0)), k.op(k.k), halt()});
    rig.set_gpr(0, k.a_in);
    rig.start();
    rig.run();
    EXPECT_EQ(rig.c->a, k.a_out) << k.name << " " << k.k;
    // N is bit 23 of the result and must be right even for a count that leaves A alone.
    EXPECT_EQ(rig.c->n, (k.a_out >> 23) & 1) << k.name << " " << k.k << ": N";
    EXPECT_EQ(rig.c->z, k.a_out == 0) << k.name << " " << k.k << ": Z";
  }
  // By register: R & $1F.
  Cx4Rig rig;
  rig.put(0, {ld_a(r(0)), shr_r(r(1)), halt()});
  rig.set_gpr(0, 0x000100);
  rig.set_gpr(1, 0x000024);  // & $1F = 4
  rig.start();
  rig.run();
  EXPECT_EQ(rig.c->a, 0x000010u);
}

TEST(Cx4Program, DataRamLoadsAndStores) {
  Cx4Rig rig;
  // RAM data = $ABCDEF; store its bytes at [A] = $C10 (folds onto $810) and
  // at [DPR + 2]; read them back into the other bytes.
  rig.put(0, {ld_a(r(0)), st_a(kRamData), ld_a(r(1)), ram_store_a(0), ram_store_dpr(2, 2), clear(),
              ld_a(r(1)), ram_load_a(2), ld_a(r(2)), st_a(kDpr), ram_load_dpr(1, 2), ld_a(kRamData), halt()});
  rig.set_gpr(0, 0xABCDEF);
  // $C10 lies past the 3072 bytes of data RAM, so the access lands $400 lower.
  rig.set_gpr(1, 0x000C10);
  rig.set_gpr(2, 0x000100);
  // Needed for the first DPR store; the program loads DPR again from GPR 2 after its clear().
  rig.c->dpr = 0x100;
  rig.start();
  rig.run();
  EXPECT_EQ(rig.c->data_ram[0x810], 0xEF) << "low byte at [A], $C10 folded";
  EXPECT_EQ(rig.c->data_ram[0x102], 0xAB) << "high byte at [DPR + 2]";
  // The low byte being 0 shows that clear() also emptied the RAM data register: without that, $EF
  // from the first load would still be in it.
  EXPECT_EQ(rig.c->a, 0xEFAB00u) << "byte 2 from [A] ($EF), byte 1 from [DPR + 2] ($AB)";
}

TEST(Cx4Program, NineReturnsAfterEightCallsEndAtPageZero) {
  Cx4Rig rig;
  // Page 2: level i sits at PC 10 i: a call one level deeper, then a return;
  // level 8 only returns. Page 0 holds a HALT at PC 0.
  std::vector<uint16_t> program(256, 0);
  // Eight calls run at PC 0, 10 and so on to 70, each leaving its own page and the following PC on
  // the stack.
  for (int i = 0; i < 8; i++) {
    program[10 * i] = call((uint8_t)(10 * (i + 1)));
    program[10 * i + 1] = ret();
  }
  // Returns then run at 80, 71, 61 and down to 1, nine in total, one more than there were calls.
  program[80] = ret();
  // A page is 256 words of two bytes, so page 2 starts at byte 1024.
  rig.put(2 * 512, program);
  rig.put(0, {halt()});
  rig.start(2, 0);
  rig.run();
  EXPECT_TRUE(rig.c->halted);
  EXPECT_EQ(rig.c->pb, 0) << "the ninth return pops an empty entry";
  EXPECT_EQ(rig.c->pc, 1) << "and the HALT at page 0, PC 0 ran";
  // Popped entries must be zeroed, or the ninth return would go to a leftover address instead of
  // page 0.
  for (uint32_t e : rig.c->stack) EXPECT_EQ(e, 0u);
}

// Reading the bus register only begins a transfer; the byte reaches MDR once the countdown ends.
// The first program waits for it, the second reads too soon and must see the old value.
TEST(Cx4Program, BusReadFillsMdrAfterTheWaitStates) {
  Cx4Rig rig;
  rig.rom[0x1234] = 0x9C;
  // MAR = $009234 (ROM offset $1234); reading register $2E starts the read.
  rig.put(0, {ld_mar(r(0)), ld_a(kBusRom), ld_a(kMdr), wait(), ld_a(kMdr), halt()});
  rig.set_gpr(0, 0x009234);
  // The upper half is the ROM wait and the lower half the RAM wait. The ROM value also makes the
  // first fill cost 3 cycles a word.
  rig.write(0x7F50, 0x21);  // ROM wait 2, RAM wait 1
  rig.start();
  uint64_t cycles = rig.run();
  EXPECT_EQ(rig.c->mdr, 0x9Cu);
  EXPECT_EQ(rig.c->a, 0x9Cu) << "after the wait";
  // ld_a(kBusRom) starts a 3-cycle countdown; the next two fetches use two
  // (MDR is still empty for the first), the wait spends the last one.
  EXPECT_EQ(cycles, 256u * 3 + 6 + 1);
  Cx4Rig early;
  early.put(0, {ld_mar(r(0)), ld_a(kBusRom), ld_a(kMdr), halt()});
  early.set_gpr(0, 0x009234);
  early.rom[0x1234] = 0x9C;
  // A marker that differs from both the ROM byte and zero, so an early arrival and a cleared
  // register would each show up.
  early.c->mdr = 0x55;
  early.start();
  early.run();
  EXPECT_EQ(early.c->a, 0x55u) << "read before the countdown ran out";
}

// Follows a program off the end of its page. The chip goes on in the other cache page with PB
// taken from P, or halts if that page is locked.
TEST(Cx4Cache, FillsCostTheirWaitStatesAndPagesFollowP) {
  struct Case {
    const char *name;
    uint8_t waits;  // $7F50
    uint8_t locks;  // $7F4C before the start
    bool halted_at_end_of_page;
    // Sums the first fill, the load of P, 255 no-ops, the second fill, then a load and the HALT.
    // With page 1 locked, the last two parts are absent.
    uint64_t cycles;
  } cases[] = {
      // Page 0: P = 3, then run to the end of the page; page 1 (PB = 3) halts.
      {"ROM wait 3", 0x30, 0, false, 1024 + 1 + 255 + 1024 + 2},
      {"ROM wait 0", 0x00, 0, false, 256 + 1 + 255 + 256 + 2},
      {"page 1 locked", 0x30, 0x02, true, 1024 + 1 + 255},
  };
  for (const Case &k : cases) {
    Cx4Rig rig;
    // A full page without a HALT, so that execution really reaches word 256.
    std::vector<uint16_t> page0(256, 0x0000);  // no-ops
    page0[0] = ld_p_imm(3);
    rig.put(0, page0);
    rig.put(3 * 512, {ld_a_imm(0x42), halt()});
    rig.write(0x7F50, k.waits);
    rig.write(0x7F4C, k.locks);
    rig.start();
    uint64_t cycles = rig.run();
    EXPECT_TRUE(rig.c->halted) << k.name;
    EXPECT_EQ(cycles, k.cycles) << k.name;
    if (k.halted_at_end_of_page) {
      EXPECT_EQ(rig.c->a, 0u) << k.name;
      EXPECT_EQ(cx4_irq_pending(rig.c), 1u) << k.name << ": the end of the page raises the IRQ";
    } else {
      EXPECT_EQ(rig.c->a, 0x42u) << k.name << ": ran on page 1 from PB = P";
      // The tag is the page's address on the chip's bus: $8000 + 3 * 512 = $8600.
      EXPECT_EQ(rig.c->page_tag[1], 0x008000u + 3 * 512) << k.name;
    }
  }
  // Both pages locked: the first fill fails, the chip halts and raises the IRQ.
  Cx4Rig rig;
  rig.write(0x7F4C, 0x03);
  rig.start();
  rig.run();
  EXPECT_TRUE(rig.c->halted);
  EXPECT_EQ(cx4_irq_pending(rig.c), 1u);
  // A page already held is not filled again.
  Cx4Rig again;
  again.put(0, {jmp(2), halt(), halt()});
  // Gives both cache pages a tag that does not match the program's page, which forces the first
  // start to fill.
  again.c->page_tag[0] = again.c->page_tag[1] = 0xFFFFFF;
  again.start();
  uint64_t first = again.run();
  // Starts at the HALT in word 1 of the page the first run loaded, so a second fill would add 1024
  // cycles.
  again.start(0, 1);
  uint64_t second = again.run();
  EXPECT_EQ(first, 1024u + 3 + 1) << "fill, the jump, the HALT";
  EXPECT_EQ(second, 1u) << "cached: only the HALT's fetch";
}

// A byte costs one read and one write, each being that side's wait states plus one. Data RAM has
// no wait: 16 bytes from ROM at wait 3 take 16 * (4 + 1) = 80 cycles.
TEST(Cx4Dma, CostsAndTargets) {
  struct Case {
    const char *name;
    uint32_t source, dest;
    uint16_t length;
    uint8_t waits;
    uint64_t cycles;
  } cases[] = {
      {"ROM to data RAM", 0x008010, 0x006000, 16, 0x30, 16 * (4 + 1)},
      {"ROM to data RAM, ROM wait 1", 0x008010, 0x006000, 16, 0x10, 16 * (2 + 1)},
      {"battery RAM to data RAM", 0x700010, 0x006000, 16, 0x02, 16 * (3 + 1)},
      {"data RAM to battery RAM", 0x006000, 0x700100, 8, 0x33, 8 * (1 + 4)},
  };
  for (const Case &k : cases) {
    Cx4Rig rig;
    // The three memories get different patterns, so a transfer that read from the wrong one cannot
    // match by chance.
    for (int i = 0; i < 32; i++) rig.rom[0x10 + i] = (uint8_t)(0xA0 + i), rig.ram[0x10 + i] = (uint8_t)(0x50 + i);
    for (int i = 0; i < 32; i++) rig.c->data_ram[i] = (uint8_t)(0x30 + i);
    rig.write(0x7F50, k.waits);
    rig.write24(0x7F40, k.source);
    rig.write(0x7F43, (uint8_t)k.length), rig.write(0x7F44, 0);
    // Must come last: its third byte goes to $7F47, which starts the transfer with the source,
    // length and wait states set above.
    rig.write24(0x7F45, k.dest);
    EXPECT_TRUE(cx4_busy(rig.c)) << k.name;
    // Both the running bit and the transfer bit are expected, before any cycle has been spent.
    EXPECT_EQ(cx4_read(rig.c, 0x7F5E) & 0xC0, 0xC0) << k.name << ": status shows the transfer";
    uint64_t cycles = rig.run();
    EXPECT_EQ(cycles, k.cycles) << k.name;
    EXPECT_FALSE(cx4_busy(rig.c)) << k.name;
    for (int i = 0; i < k.length; i++) {
      uint8_t want = k.source == 0x008010 ? (uint8_t)(0xA0 + i) : k.source == 0x700010 ? (uint8_t)(0x50 + i)
                                                                                       : (uint8_t)(0x30 + i);
      // Battery RAM starts at $700000 on this bus, so destination $700100 is offset $100 in the
      // rig's array.
      uint8_t got = k.dest == 0x006000 ? rig.c->data_ram[i] : rig.ram[0x100 + i];
      EXPECT_EQ(got, want) << k.name << " byte " << i;
    }
  }
}

// A transfer with ROM on both sides leaves the chip locked and busy until $7F53 is written.
// Afterwards neither the lock nor the transfer may return.
TEST(Cx4Dma, RomToRomLocksUntilStopped) {
  Cx4Rig rig;
  rig.write24(0x7F40, 0x008000);
  rig.write(0x7F43, 4);
  rig.write24(0x7F45, 0x008100);
  // Far more steps than four bytes need, so being busy afterwards means stuck, not slow.
  for (int i = 0; i < 50; i++) cx4_step(rig.c);
  EXPECT_TRUE(rig.c->locked);
  EXPECT_TRUE(cx4_busy(rig.c));
  rig.write(0x7F53, 0);
  EXPECT_FALSE(rig.c->locked);
  // Stepping again matters: if the stop cleared the lock but left the transfer active, the chip
  // would lock once more here.
  for (int i = 0; i < 50; i++) cx4_step(rig.c);
  EXPECT_FALSE(rig.c->locked) << "the stop ended the transfer for good";
  EXPECT_FALSE(cx4_busy(rig.c));
  // The chip runs programs again.
  rig.put(0, {ld_a_imm(0x33), halt()});
  rig.start();
  rig.run();
  EXPECT_EQ(rig.c->a, 0x33u);
}

// Converts master clock time into chip cycles at 20000000 per 21477272 master cycles. The first
// call only sets the reference point, idle time is not saved up, and rounding must not drift when
// time arrives in small slices.
TEST(Cx4Clock, CatchUpRules) {
  Cx4Rig rig;
  Cx4 *c = rig.c;
  cx4_run_to(c, 1000);  // anchors
  cx4_run_to(c, 1000 + 21477272);
  EXPECT_EQ(c->budget, 0) << "a halted, idle chip drops its budget";
  EXPECT_EQ(c->cycles, 0u);
  // A spinning program gets exactly 20000000 cycles a master second, however sliced.
  rig.put(0, {jmp(0)});
  rig.start();
  uint64_t t = 1000 + 21477272;
  for (int i = 0; i < 1000; i++) {
    // A thousand slices of 21477 make 21477000; the call after the loop adds the remaining 272 to
    // complete the second.
    t += 21477;
    cx4_run_to(c, t);
  }
  cx4_run_to(c, t += 21477272 - 21477 * 1000);
  // An overspent budget is negative, so adding it to the cycles spent gives what was granted. The
  // cast keeps that sum signed.
  EXPECT_EQ((int64_t)c->cycles + c->budget, 20000000) << "spent, less what was overspent";
  EXPECT_LE(c->budget, 0) << "an instruction that cost more than was owed is carried";
  uint64_t spent = c->cycles;
  cx4_run_to(c, t);
  // Going back in time must not wrap around into a huge unsigned difference.
  cx4_run_to(c, t - 5000);
  EXPECT_EQ(c->cycles, spent) << "the same time again, or an earlier one, runs nothing";
  // Suspension: $7F56 is 32 cycles, charged at once.
  Cx4Rig s;
  s.write(0x7F56, 0);
  uint64_t before = s.c->cycles;
  cx4_step(s.c);
  EXPECT_EQ(s.c->cycles - before, 32u);
  EXPECT_EQ(s.c->suspend, 0);
  // Unlike $7F56, this suspension has no length, so stepping alone does not end it.
  s.write(0x7F55, 0);
  for (int i = 0; i < 5; i++) cx4_step(s.c);
  EXPECT_EQ(s.c->suspend, 1) << "$7F55 waits until resumed";
  s.write(0x7F5D, 0);
  EXPECT_EQ(s.c->suspend, 0);
}

// Saves a chip in the middle of a loop, loads the block into a second one and lets both finish.
// Matching cycle counts matter as much as the sum, since a lost cache page or pending wait would
// change the time but perhaps not the result.
TEST(Cx4State, RoundTripMidProgram) {
  // Sums 1..200 into A with a loop, storing each partial sum in data RAM.
  std::vector<uint16_t> program = {
      ld_a_imm(0), swap(0),                 // GPR0 = 0 (sum)
      ld_a_imm(200), swap(1),               // GPR1 = 200 (counter)
      /* 4 */ ld_a(r(0)), add_r(r(1)), swap(0),
      ld_a(r(1)), sub_imm(1), swap(1),
      ld_a(r(1)), st_a(kRamData), ram_store_dpr(0, 0),
      ld_a(r(1)), cmp_x_imm(0), jz(17), jmp(4),
      /* 17 */ ld_a(r(0)), halt()};
  // The loop at 4 adds GPR 1 to GPR 0 before counting GPR 1 down, and writes the counter's low
  // byte to [DPR + 0]. It leaves through jz(17) when the counter reaches 0, with 200 * 201 / 2 =
  // 20100 in GPR 0.
  Cx4Rig a;
  a.put(0, program);
  a.start();
  // A round has 13 instructions and there are 200 rounds, so 600 steps stop well inside the loop.
  // The ASSERT below guards that in case the program changes.
  for (int i = 0; i < 600; i++) cx4_step(a.c);
  ASSERT_FALSE(a.c->halted);
  std::vector<uint8_t> block = save_block(a.c);
  ASSERT_EQ(block.size(), kCx4BlockSize);
  uint64_t mid = a.c->cycles;
  uint64_t rest_a = a.run();
  ASSERT_TRUE(a.c->halted);
  EXPECT_EQ(a.c->a, 20100u);

  Cx4Rig b;
  // The second chip needs the same program in its ROM before it goes on from the loaded state.
  b.put(0, program);
  load_block(b.c, block);
  // A field that is saved but not loaded back would differ here, even if this program never used
  // it.
  EXPECT_EQ(save_block(b.c), block) << "what was loaded saves the same";
  uint64_t rest_b = b.run();
  EXPECT_EQ(b.c->a, 20100u);
  EXPECT_EQ(rest_b, rest_a) << "the rest of the program took as long (saved at cycle " << mid << ")";
  EXPECT_EQ(std::vector<uint8_t>(b.c->data_ram, b.c->data_ram + 16), std::vector<uint8_t>(a.c->data_ram, a.c->data_ram + 16));
}

// Loads a block of all ones and checks that fields come out cut to their width, since several of
// them are used as indexes or shift amounts.
TEST(Cx4State, CraftedBlockIsMasked) {
  Cx4Rig rig;
  std::vector<uint8_t> block(kCx4BlockSize, 0xFF);
  load_block(rig.c, block);
  Cx4 *c = rig.c;
  EXPECT_EQ(c->cache_page, 1);
  EXPECT_EQ(c->pb, 0x7FFF);
  EXPECT_EQ(c->a, 0xFFFFFFu);
  EXPECT_EQ(c->rom_wait, 7);
  EXPECT_EQ(c->budget, -1) << "a small stored budget is kept";
  // A stack entry holds a 15-bit page and an 8-bit PC, 23 bits together.
  for (uint32_t e : c->stack) EXPECT_EQ(e, 0x7FFFFFu);
  // It runs without reaching outside its arrays.
  c->halted = 0;
  c->locked = 0;
  c->dma_active = 0;
  // Nothing is compared afterwards; an access outside the arrays would show as a crash or a
  // sanitizer report.
  for (int i = 0; i < 3000; i++) cx4_step(c);
  SUCCEED();
}

// ---- on a cartridge

struct Cx4Machine {
  Snes *snes;
  Cx4TempDir dir;
  // The hooks go in before an image is loaded, because they connect the cartridge code with the
  // chip. The cartridge then reads time from g_cpu's block clock, the one advance() moves.
  Cx4Machine() {
    coproc_install_hooks();
    snes = test_machine();
    cart_set_clock_ref(snes->cart, &g_cpu.block_clock);
  }
  // Undoes the constructor. The cartridge is unloaded while the hooks are still installed, then
  // the clock reference and the hooks are reset for other users of the machine.
  ~Cx4Machine() {
    cart_load(snes->cart, kCartUnknown, nullptr, 0, 0);
    cart_set_clock_ref(snes->cart, &snes->chip_clock);
    cart_set_coproc_hooks(nullptr);
  }
  void advance(uint64_t master) {
    // Evaluated from the right: the block clock moves first and the master clock is set to the
    // same value, so both agree when the cartridge is brought up to date.
    g_cpu.master_clock = g_cpu.block_clock += master;
    cart_sync(snes->cart, g_cpu.master_clock);
  }
};

// Runs a whole program the way a game would: parameters in data RAM and a GPR, then the program
// address, then the start. It mixes snes_write with the CPU path's bus functions to show that both
// reach the same chip.
TEST(Cx4Cart, ProgramRunsThroughTheRegistersOnBothBuses) {
  Cx4Machine m;
  HeaderSpec h;
  // With these three header values the loader picks the Cx4 board, which is checked after the
  // load.
  h.chipset = 0xF3;
  h.sub_type = 0x10;
  h.maker = 0x33;
  std::vector<uint8_t> img = make_image(0x10000, h);
  // A program at ROM offset $1000 ($00:9000 on the chip's bus): read data RAM
  // byte 0, add GPR 1, store it at data RAM byte 1.
  std::vector<uint16_t> program = {ld_a_imm(0), ram_load_a(0), ld_a(kRamData), add_r(r(1)), st_a(kRamData),
                                   ld_a_imm(1), ram_store_a(0), halt()};
  // Instructions are 16-bit words stored low byte first.
  for (size_t i = 0; i < program.size(); i++) img[0x1000 + 2 * i] = (uint8_t)program[i], img[0x1001 + 2 * i] = (uint8_t)(program[i] >> 8);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(snes_load(m.snes, img.data(), img.size()));
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(m.snes->cart->type, kCartCx4);
  ASSERT_NE(m.snes->cart->cx4, nullptr);
  // Loading the cartridge must itself run the data ROM search; no test code calls it here.
  EXPECT_NE(out.find("[cx4] data ROM synthesized"), std::string::npos) << out;
  snes_reset(m.snes, true);
  m.advance(100);

  snes_write(m.snes, 0x006000, 0x20);          // machine bus: data RAM byte 0
  snes_bus_write8(&g_cpu, 0x00, 0x7F83, 0x05);  // compiled path: GPR 1 low byte
  // Sets the program base to $009000 and the page to 0. The PC register is written separately
  // afterwards because that write starts the chip.
  for (auto [reg, v] : std::vector<std::pair<uint16_t, uint8_t>>{
           {0x7F49, 0x00}, {0x7F4A, 0x90}, {0x7F4B, 0x00}, {0x7F4D, 0}, {0x7F4E, 0}})
    snes_write(m.snes, reg, v);
  snes_write(m.snes, 0x007F4F, 0);
  EXPECT_EQ(snes_read(m.snes, 0x007F5E) & 0x40, 0x40) << "running";
  // The program needs one page fill and eight instructions, a small part of the time given.
  m.advance(21477272 / 1000);  // 20000 chip cycles
  EXPECT_EQ(cx4_irq_pending(m.snes->cart->cx4), 1u);
  // $20 from data RAM plus $05 from GPR 1 is $25, stored at byte 1.
  EXPECT_EQ(snes_read(m.snes, 0x006001), 0x25) << "machine bus";
  EXPECT_EQ(snes_bus_read8(&g_cpu, 0x80, 0x7001), 0x25) << "compiled path, mirrored bank and offset";

  // The cartridge's state carries the chip's block.
  std::vector<uint8_t> bytes(1 << 20);
  MemStateStream s;
  mem_state_stream_init_save(&s, bytes.data(), bytes.size());
  cart_serialize(m.snes->cart, &s.base);
  EXPECT_EQ(s.pos, kCx4BlockSize) << "no battery RAM on this board, then the Cx4 block";
  // Overwrites the result after saving, so that reading $25 again can only come from the loaded
  // state.
  snes_write(m.snes, 0x006001, 0);
  MemStateStream l;
  mem_state_stream_init_load(&l, bytes.data(), s.pos);
  cart_serialize(m.snes->cart, &l.base);
  EXPECT_EQ(snes_read(m.snes, 0x006001), 0x25) << "restored";
}

// Reads of the vector area go to ROM while the chip is idle and to its vector registers while it
// is busy, when it may be using the ROM itself.
TEST(Cx4Cart, VectorsAnswerWhileBusy) {
  Cx4Machine m;
  HeaderSpec h;
  h.chipset = 0xF3;
  h.sub_type = 0x10;
  h.maker = 0x33;
  std::vector<uint8_t> img = make_image(0x10000, h);
  img[0x7FEA] = 0x12;  // ROM byte behind $00:FFEA
  testing::internal::CaptureStdout();
  ASSERT_TRUE(snes_load(m.snes, img.data(), img.size()));
  testing::internal::GetCapturedStdout();
  snes_reset(m.snes, true);
  m.advance(100);
  // $FFEA is ten past $FFE0, so its register is ten past $7F60. The value differs from the ROM
  // byte to tell the two sources apart.
  snes_write(m.snes, 0x007F6A, 0x77);  // vector byte for $FFEA
  EXPECT_EQ(snes_read(m.snes, 0x00FFEA), 0x12) << "idle: ROM";
  // A long DMA from ROM into data RAM keeps the chip busy until it is caught up.
  snes_write(m.snes, 0x007F40, 0x00), snes_write(m.snes, 0x007F41, 0x80), snes_write(m.snes, 0x007F42, 0x00);
  // A length of $0400 is 1024 bytes, and the write to $7F47 below starts the transfer.
  snes_write(m.snes, 0x007F43, 0x00), snes_write(m.snes, 0x007F44, 0x04);
  snes_write(m.snes, 0x007F45, 0x00), snes_write(m.snes, 0x007F46, 0x60);
  snes_write(m.snes, 0x007F47, 0x00);
  EXPECT_EQ(snes_read(m.snes, 0x00FFEA), 0x77) << "busy: the vector register";
  // A hundredth of a second is about 200000 chip cycles, far more than 1024 bytes take.
  m.advance(21477272 / 100);
  EXPECT_EQ(snes_read(m.snes, 0x00FFEA), 0x12) << "done: ROM again";
}

}  // namespace
