// Which ROM runs the title's compiled entries: the title itself and a patched
// title keep every entry whose code bytes the patch leaves alone; a ROM of
// ours with code of its own at the entry addresses runs that code, frame for
// frame as with every entry forced into the interpreter.
#include "tests/gen/gen_harness.h"

#include <gtest/gtest.h>

#include "core/hash/hashes.h"
#include "exec/title.h"
#include "machine/machine.h"

namespace {

// Reads the whole file in chunks of 64 KiB. A file that can't be opened gives an empty vector,
// which the clash test turns into a skip.
std::vector<uint8_t> read_image(const char *path) {
  std::vector<uint8_t> out;
  FILE *f = std::fopen(path, "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// The image is read on the first call and every later call returns the same vector, an empty one
// included.
const std::vector<uint8_t> &clash_image() {
  static std::vector<uint8_t> rom = read_image(TOLVANE_GEN_PROGRAM_DIR "/entryclash.sfc");
  return rom;
}

// ROM offset of a LoROM address.
size_t lorom_offset(uint32_t address) { return ((address >> 16) & 0x7F) * 0x8000 + (address & 0x7FFF); }

// Installs the title's hooks whichever ROM is passed, so the clash program starts under the same
// hooks as the title. Dispatch is reset before SnesInit, so entries bound by an earlier boot don't
// carry over into the next count.
Snes *boot(const std::vector<uint8_t> &rom) {
  snes_set_game_hooks(&g_game_info);
  std::fflush(stdout);
  dispatch_reset_for_tests();
  return SnesInit(rom.data(), rom.size());
}

class RomBinding : public ::testing::Test {
 protected:
  // The override is global. It is cleared here because TearDown also runs when an ASSERT has ended
  // the test body early.
  void TearDown() override { dispatch_set_override(nullptr, 0, nullptr, 0); }
};

TEST_F(RomBinding, PatchedTitleKeepsTheEntriesWhoseCodeItLeavesAlone) {
  const std::vector<uint8_t> &title = gen_rom_image();
  if (title.empty()) GTEST_SKIP() << "stand-in ROM missing: " << TOLVANE_STANDIN_ROM_PATH;
  ASSERT_EQ(module_find("main"), &gen_program_module);
  dispatch_set_override(nullptr, 0, nullptr, 0);
  // dispatch_has_compiled takes the CPU state as well as the address; this one stands for an 8-bit
  // accumulator with 16-bit index registers.
  CpuState probe{};
  probe.flag_m = 1;
  probe.flag_x = 0;
  // The refusing cases hit different parts of an entry: its first byte, a byte one past its start
  // ($00:8500 for $00:84FF), and a run far from its start ($00:84F8 belongs to $00:80F1).
  struct Case {
    const char *name;
    int32_t patch_at;     // LoROM address whose byte is changed (-1 none)
    uint32_t refused;     // the entry that loses its compiled routine (0 none)
  } cases[] = {
      {"the title", -1, 0},
      {"a byte outside every entry's code", 0x00A000, 0},
      {"the header's title text", 0x00FFC0, 0},
      {"the first byte of $17:A57C", 0x17A57C, 0x17A57C},
      {"an operand inside $00:84FF", 0x008500, 0x0084FF},
      {"the NMI routine's last run", 0x0084F8, 0x0080F1},
  };
  for (const Case &c : cases) {
    // Each case patches a fresh copy, so there is never more than one changed byte.
    std::vector<uint8_t> rom = title;
    // XOR with 0xFF changes the byte whatever its value was. $17:A57C lands at 0x17 * 0x8000 +
    // 0x257C = 0xBA57C in the image.
    if (c.patch_at >= 0) rom[lorom_offset((uint32_t)c.patch_at)] ^= 0xFF;
    ASSERT_NE(boot(rom), nullptr) << c.name;
    EXPECT_EQ(dispatch_rom_entry_count(), kGenEntryCount - (c.refused ? 1 : 0)) << c.name;
    for (uint32_t i = 0; i < kGenEntryCount; i++) {
      uint32_t entry = gen_compiled_entries[i].address;
      int want = entry == c.refused ? 0 : 1;
      EXPECT_EQ(dispatch_has_compiled(&probe, entry), want) << c.name << ": $" << std::hex << entry;
      // Setting bit 23 gives the same address in the upper half of the banks, so $17:A57C becomes
      // $97:A57C and must get the same answer.
      EXPECT_EQ(dispatch_has_compiled(&probe, entry | 0x800000), want)
          << c.name << ": the mirror of $" << std::hex << entry;
    }
  }
}

TEST_F(RomBinding, ModuleRecordsTheTitlesOwnCodeBytes) {
  const std::vector<uint8_t> &title = gen_rom_image();
  if (title.empty()) GTEST_SKIP() << "stand-in ROM missing: " << TOLVANE_STANDIN_ROM_PATH;
  const ProgramModule &m = gen_program_module;
  ASSERT_NE(m.code_spans, nullptr);
  ASSERT_NE(m.code_bytes, nullptr);
  // Counts the runs found for each row of gen_compiled_entries, so that an entry without any shows
  // up after the loop.
  uint32_t runs[kGenEntryCount] = {};
  for (uint32_t i = 0; i < m.code_span_count; i++) {
    const EntryCodeSpan &s = m.code_spans[i];
    int row = -1;
    for (uint32_t k = 0; k < kGenEntryCount; k++)
      if (gen_compiled_entries[k].address == s.entry) row = (int)k;
    ASSERT_GE(row, 0) << "run for $" << std::hex << s.entry << ", which is no entry";
    runs[row]++;
    ASSERT_GT(s.length, 0u);
    // A run may end exactly at the bank's end: $FFFE with length 2 passes, length 3 does not. Past
    // that, s.address + k would carry into the next bank in the comparison below.
    ASSERT_LE((s.address & 0xFFFF) + s.length, 0x10000u) << "a run stays in its bank";
    for (uint32_t k = 0; k < s.length; k++)
      ASSERT_EQ(m.code_bytes[s.offset + k], title[lorom_offset(s.address + k)])
          << "$" << std::hex << s.address + k;
  }
  for (uint32_t k = 0; k < kGenEntryCount; k++)
    EXPECT_GE(runs[k], 1u) << "$" << std::hex << gen_compiled_entries[k].address << " records no bytes";
  // The first run of every entry starts at the entry.
  for (uint32_t k = 0; k < kGenEntryCount; k++) {
    // Searches all the spans, so the result doesn't depend on their order in the table.
    bool starts = false;
    for (uint32_t i = 0; i < m.code_span_count; i++)
      starts = starts || (m.code_spans[i].entry == gen_compiled_entries[k].address &&
                          m.code_spans[i].address == gen_compiled_entries[k].address);
    EXPECT_TRUE(starts) << "$" << std::hex << gen_compiled_entries[k].address;
  }
}

// Checksums of the memories and the picture after one frame. Comparing these spares keeping full
// copies of 120 frames for each run.
struct ClashFrame {
  uint32_t wram, vram, cgram, picture;
  bool operator==(const ClashFrame &o) const {
    return wram == o.wram && vram == o.vram && cgram == o.cgram && picture == o.picture;
  }
};

uint32_t g_clash_framebuffer[256 * 224];

// Boots the clash program and records one ClashFrame per frame. The interpreter choice is made
// after boot, which resets dispatch. A failed boot returns an empty vector, which the caller's
// size check reports.
std::vector<ClashFrame> run_clash(bool forced_interpreter, int frames) {
  std::vector<ClashFrame> out;
  Snes *snes = boot(clash_image());
  if (!snes) return out;
  if (forced_interpreter)
    gen_compiled(false);
  else
    dispatch_set_override(nullptr, 0, nullptr, 0);
  ppu_begin_drawing(snes->ppu, g_clash_framebuffer, 256 * 4, kPpuRenderLayered);
  for (int f = 0; f < frames; f++) {
    // The frame runs first, then render draws it, and only then are the checksums taken, so the
    // picture belongs to the same frame as the memories.
    snes_run_frame(0);
    g_game_info.render();
    Ppu *p = snes->ppu;
    out.push_back({crc32(g_ram, sizeof g_ram), crc32(p->vram, sizeof p->vram), crc32(p->cgram, sizeof p->cgram),
                   crc32(g_clash_framebuffer, sizeof g_clash_framebuffer)});
  }
  dispatch_set_override(nullptr, 0, nullptr, 0);
  return out;
}

TEST_F(RomBinding, AnotherRomRunsItsOwnCodeAtTheEntryAddresses) {
  if (clash_image().empty()) GTEST_SKIP() << "test program missing: " TOLVANE_GEN_PROGRAM_DIR "/entryclash.sfc";
  constexpr int kFrames = 120;
  std::vector<ClashFrame> forced = run_clash(true, kFrames);
  ASSERT_EQ(forced.size(), (size_t)kFrames);
  // This run has to come second: the checks below read the dispatch count and g_ram as the last
  // run left them.
  std::vector<ClashFrame> bound = run_clash(false, kFrames);
  ASSERT_EQ(bound.size(), (size_t)kFrames);
  EXPECT_EQ(dispatch_rom_entry_count(), 0u) << "the program holds none of the title's entry code";
  // Every routine of the program ran once a frame (the first frame boots).
  int nmis = g_ram[0x0212];
  EXPECT_GE(nmis, kFrames - 2);
  for (int k = 0; k < 10; k++) EXPECT_EQ(g_ram[0x0200 + k], nmis) << "routine " << k;
  EXPECT_EQ(g_ram[0x0210], 9) << "the bank-$17 routine at $A6BD ran last";
  // Stops at the first frame that differs, since later frames would mostly repeat the same
  // divergence.
  for (int f = 0; f < kFrames; f++) {
    const ClashFrame &a = forced[f], &b = bound[f];
    ASSERT_TRUE(a == b) << "frame " << f << ": wram " << (a.wram == b.wram) << " vram " << (a.vram == b.vram)
                        << " cgram " << (a.cgram == b.cgram) << " picture " << (a.picture == b.picture)
                        << " (true = equal)";
  }
  // Two runs with a frozen picture would also compare equal, so this makes sure the program really
  // drew something new.
  EXPECT_NE(forced.front().picture, forced.back().picture) << "the backdrop never changed";
}

}  // namespace
