/*
 * Checks which compiled routine, if any, dispatch picks for a guest address under the CPU's M and
 * X flags, and when it refuses one so that the interpreter runs the code instead. Tables of
 * entries and work-RAM guards reach dispatch in two ways: directly through dispatch_set_override,
 * or inside a ProgramModule that is registered and then compared with the loaded ROM. Tests query
 * the choice and in several cases make the call, with routine_a recording in file globals that it
 * ran. Module tests that load their own ROM register the module, load the cartridge, set its file
 * size and bind, in that order, before they ask anything.
 */
#include "exec/dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/hash/hashes.h"
#include "tests/exec/exec_machine.h"

namespace {

int g_calls;
uint8_t g_seen_hrv;
// Returns 0, the same value a refused dispatch_call_from_interp returns, so the return value
// cannot show whether compiled code ran. Tests must look at g_calls for that. It also saves
// host_return_valid as it stands during the call.
int routine_a(CpuState *cpu) {
  g_calls++;
  g_seen_hrv = cpu->host_return_valid;
  return 0;
}
// The non-zero result tells a routine that ran from dispatch_call's 0 for an address without a
// row.
int routine_b(CpuState *) { return 5; }


void set_mx(CpuState *cpu, int m, int x) {
  cpu->flag_m = (uint8_t)m;
  cpu->flag_x = (uint8_t)x;
}

// Gives each test a zeroed 64 KiB LoROM cartridge, cleared work RAM and its own CpuState, starting
// in M1X0. The override and the module registry are process-wide, so TearDown has to undo both or
// the next test would see this one's tables.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Snes *m = exec_machine();
    std::vector<uint8_t> img(0x10000, 0);
    ASSERT_TRUE(cart_load(m->cart, kCartLoRom, img.data(), (int32_t)img.size(), 0));
    // The wipe comes first because it would also erase the wram pointer and the M and X flags set
    // below.
    cpu = CpuState{};
    cpu.wram = g_test_wram;
    g_calls = 0;
    set_mx(&cpu, 1, 0);
    // The refusal log counts per address for the whole process: an earlier
    // refusal at the same address would shift every count a test checks.
    dispatch_reset_for_tests();
  }
  void TearDown() override {
    // A null table ends the override, unlike a non-null table with a count of 0, which stays in
    // force and hides the registered module's entries.
    dispatch_set_override(nullptr, 0, nullptr, 0);
    registry_reset_for_tests();
  }
  CpuState cpu;
};

// Takes an offset into the 128 KiB work-RAM array, not a guest address: $7F3000 is offset 0x13000.
// The result reflects the bytes at the time of the call, so fill the memory first.
uint32_t digest_of(uint32_t wram_off, uint32_t len) { return fnv1a32(g_test_wram + wram_off, len); }

TEST_F(DispatchTest, VariantSelectionAndReasons) {
  // The four routine slots are indexed by the flags: M1X0 is slot 2 and M0X0 is slot 0, so the
  // first row serves M1X0 alone. The last field is the number dispatch_entry_flag returns.
  static const CompiledEntry entries[] = {
      {0x008123, {nullptr, nullptr, routine_a, nullptr}, 0},
      {0x17A57C, {routine_a, routine_a, routine_a, routine_a}, 2},
  };
  // A table holding just the sentinel means no guards. The count passed along with a guard table
  // includes the sentinel row.
  static const RamGuard guards[] = {{kRamGuardSentinel, 0, 0}};
  dispatch_set_override(entries, 2, guards, 1);
  // Lookups drop the top byte, so 0xFF17A57C becomes $17A57C. They also accept the address with
  // bit 23 flipped, so $808123 finds the row for $008123.
  struct Case {
    const char *name;
    uint32_t addr;
    int m, x;
    int has;
  } cases[] = {
      {"M1X0 routine under M1X0", 0x008123, 1, 0, 1},
      {"M1X0 routine under M0X0", 0x008123, 0, 0, 0},
      {"bank-$80 mirror of a LoROM entry", 0x808123, 1, 0, 1},
      {"no entry", 0x008124, 1, 0, 0},
      {"address masked to 24 bits", 0xFF17A57C, 0, 1, 1},
  };
  for (const Case &c : cases) {
    set_mx(&cpu, c.m, c.x);
    EXPECT_EQ(dispatch_has_compiled(&cpu, c.addr), c.has) << c.name;
  }
  // The second argument is the slot number, not the CPU state: slot 0 of this row is null and slot
  // 2 holds routine_a. A row without the wanted variant and a missing row give different reasons.
  EXPECT_STREQ(dispatch_fallback_reason(0x008123, 0), "missing_exact_variant");
  EXPECT_STREQ(dispatch_fallback_reason(0x008123, 2), "compiled_entry_available_check_policy");
  EXPECT_STREQ(dispatch_fallback_reason(0x009999, 2), "missing_entry");
  EXPECT_EQ(dispatch_entry_flag(0x17A57C), 2);
  EXPECT_EQ(dispatch_entry_flag(0x97A57C), 2) << "the mirror's row supplies the skip";
  EXPECT_EQ(dispatch_entry_flag(0x17A57D), 0);

  set_mx(&cpu, 1, 0);
  // The last argument shows up as host_return_valid while the routine runs, which is what
  // g_seen_hrv captures.
  EXPECT_EQ(dispatch_call_from_interp(&cpu, 0x808123, 3), 0);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_seen_hrv, 3);
  set_mx(&cpu, 0, 0);
  EXPECT_EQ(dispatch_call_from_interp(&cpu, 0x008123, 2), 0) << "no routine: nothing runs";
  EXPECT_EQ(g_calls, 1);
}

TEST_F(DispatchTest, WorkRamEntryWithoutGuardIsRefusedEveryTime) {
  static const CompiledEntry entries[] = {{0x7E2000, {routine_a, routine_a, routine_a, routine_a}, 0}};
  static const RamGuard guards[] = {{kRamGuardSentinel, 0, 0}};
  dispatch_set_override(entries, 1, guards, 1);
  testing::internal::CaptureStderr();
  // Refusals are logged only when the count for the address reaches a power of two. Twenty
  // refusals therefore give lines at 1, 2, 4, 8 and 16, five in all; the next would come at 32.
  for (int i = 0; i < 20; i++) EXPECT_EQ(dispatch_has_compiled(&cpu, 0x7E2000), 0) << i;
  std::string err = testing::internal::GetCapturedStderr();
  for (const char *n : {"[x1]", "[x2]", "[x4]", "[x8]", "[x16]"})
    EXPECT_NE(err.find(std::string("[ram-guard] $7E2000 has an AOT body but no guard record; refusing to bounce, "
                                   "running interpreter floor ") + n + "\n"),
              std::string::npos)
        << n;
  size_t lines = 0;
  for (size_t p = 0; (p = err.find("[ram-guard]", p)) != std::string::npos; p++) lines++;
  EXPECT_EQ(lines, 5u);
  EXPECT_STREQ(dispatch_fallback_reason(0x7E2000, 2), "ram_guard_missing");
  // $FE8000 is $7E8000 with bit 23 flipped, so the pair is refused from both sides.
  EXPECT_EQ(dispatch_mirror_ok(0x7E8000), 0) << "work RAM never mirrors";
  EXPECT_EQ(dispatch_mirror_ok(0xFE8000), 0);
}

TEST_F(DispatchTest, GuardDigestDecidesForWorkRamEntries) {
  for (int i = 0; i < 16; i++) g_test_wram[0x13000 + i] = (uint8_t)(0xA9 + i);
  // Static storage matters: dispatch works on the caller's arrays in place, as the pointer
  // comparison with &guards[0] shows, and the override is cleared only in TearDown, after the test
  // body's locals are gone.
  static CompiledEntry entries[] = {{0x7F3000, {routine_a, routine_a, routine_a, routine_a}, 0}};
  static RamGuard guards[] = {{0x7F3000, 16, 0}, {kRamGuardSentinel, 0, 0}};
  // The guard covers 16 bytes from $7F3000, offsets 0x13000 to 0x1300F. Its digest can be taken
  // only after the fill loop above.
  guards[0].fnv1a = digest_of(0x13000, 16);
  dispatch_set_override(entries, 1, guards, 2);
  EXPECT_EQ(ramguard_find(0x7F3000), &guards[0]);
  EXPECT_EQ(dispatch_has_compiled(&cpu, 0x7F3000), 1) << "matching digest";
  EXPECT_STREQ(dispatch_fallback_reason(0x7F3000, 3), "compiled_entry_available_check_policy");

  // This is the last guarded byte, so a digest that stopped one byte short would miss the change.
  // The same XOR at the end of the test restores it.
  g_test_wram[0x1300F] ^= 0xFF;
  testing::internal::CaptureStderr();
  EXPECT_EQ(dispatch_has_compiled(&cpu, 0x7F3000), 0) << "changed byte";
  std::string err = testing::internal::GetCapturedStderr();
  char want[200];
  // The byte is still flipped here, so digest_of yields the "got" value while guards[0].fnv1a
  // keeps the expected one. The [x1] relies on SetUp having cleared the refusal counts.
  snprintf(want, sizeof want,
           "[ram-guard] $7F3000 live WRAM bytes no longer match the recompiled snapshot (expected FNV %08X, got "
           "%08X); running interpreter floor [x1]\n",
           guards[0].fnv1a, digest_of(0x13000, 16));
  EXPECT_EQ(err, want);
  EXPECT_STREQ(dispatch_fallback_reason(0x7F3000, 3), "ram_guard_mismatch");
  g_test_wram[0x1300F] ^= 0xFF;
}

TEST_F(DispatchTest, ReturnDispatch) {
  static const CompiledEntry entries[] = {{0x018000, {routine_b, routine_b, routine_b, routine_b}, 0}};
  dispatch_set_override(entries, 1, nullptr, 0);
  cpu.S = 0x1FF0;
  cpu.PB = 0x00;
  cpu.host_return_valid = 2;
  // With a row found, S stays at 0x1FF0, because routine_b does not touch it and the 0x1FF3
  // argument is not applied. PB takes the bank that was asked for, $81, not bank $01 of the row
  // that supplied the routine.
  EXPECT_EQ(dispatch_call(&cpu, 0x818000, 0x1FF3, 0x009000), 5) << "mirror row's routine";
  EXPECT_EQ(cpu.PB, 0x81) << "PB is the target's bank";
  EXPECT_EQ(cpu.host_return_valid, 0);
  EXPECT_EQ(cpu.S, 0x1FF0);

  // Without a row nothing runs, yet the CPU is still moved on: S becomes the third argument and PB
  // the target's bank.
  EXPECT_EQ(dispatch_call(&cpu, 0x02C000, 0x1FF3, 0x009000), 0) << "no row at all";
  EXPECT_EQ(cpu.S, 0x1FF3);
  EXPECT_EQ(cpu.PB, 0x02);
}

TEST_F(DispatchTest, HiRomMirrorServesTheOtherHalf) {
  std::vector<uint8_t> img(0x10000, 0);
  // Replaces the fixture's LoROM cartridge, since the mapping decides which addresses mirror each
  // other. Under HiROM, $401234 and $C01234 differ only in bit 23 and share a row.
  ASSERT_TRUE(cart_load(g_snes->cart, kCartHiRom, img.data(), (int32_t)img.size(), 0));
  static const CompiledEntry entries[] = {{0xC01234, {routine_a, routine_a, routine_a, routine_a}, 0}};
  dispatch_set_override(entries, 1, nullptr, 0);
  EXPECT_EQ(dispatch_hirom_mirror(0x401234), 1);
  EXPECT_EQ(dispatch_has_compiled(&cpu, 0x401234), 1);
  EXPECT_EQ(dispatch_call(&cpu, 0x401234, 0x1FF0, 0x409000), 0);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(cpu.PB, 0x40);
  EXPECT_EQ(dispatch_mirror_ok(0x7E1234), 0) << "bank $7E never mirrors, even on HiROM";
  EXPECT_EQ(dispatch_mirror_ok(0x001234), 0) << "system bank below $8000 maps no ROM on HiROM";
}

TEST_F(DispatchTest, BuiltInTablesComeFromTheMainModule) {
  static const CompiledEntry entries[] = {{0x0084FF, {nullptr, nullptr, routine_a, nullptr}, 0}};
  static const RamGuard guards[] = {{kRamGuardSentinel, 0, 0}};
  // The entry's code: three zero bytes, as the fixture's ROM holds there.
  static const uint8_t code[3] = {};
  // A span gives the entry it belongs to, the guest address where the run starts, its length, and
  // the offset of its bytes in the module's code array.
  static const EntryCodeSpan spans[] = {{0x0084FF, 0x0084FF, 3, 0}};
  static ProgramModule module = {"main", entries, 1, guards, 1, 0x100000, {}, "", "", spans, 1, code};
  EXPECT_EQ(dispatch_find_entry(0x0084FF), nullptr);
  ASSERT_EQ(module_register(&module), 1);
  EXPECT_EQ(dispatch_find_entry(0x0084FF), &entries[0]);
  // The array has one element because C++ has no zero-length arrays. The count of 0 makes the
  // table empty, while the non-null pointer keeps the override active.
  static const CompiledEntry none[1] = {};
  dispatch_set_override(none, 0, nullptr, 0);
  EXPECT_EQ(dispatch_find_entry(0x0084FF), nullptr) << "an empty override hides the built-in table";
}

// A module's entry runs compiled only on a ROM that holds, at the entry, the
// bytes it was made from, or on the ROM whose SHA-256 the module carries;
// the decision is made again after every cartridge load.
TEST_F(DispatchTest, ModuleEntriesRunOnlyWhereTheRomHoldsTheirCode) {
  static const CompiledEntry entries[] = {
      {0x0084FF, {routine_a, routine_a, routine_a, routine_a}, 0},
      {0x008600, {routine_a, routine_a, routine_a, routine_a}, 0},
  };
  static const RamGuard guards[] = {{kRamGuardSentinel, 0, 0}};
  // $00:84FF: two runs (the second across the bank's end at $00:FFFE); $00:8600: one run.
  static const uint8_t code[] = {0xC2, 0x30, 0xA9, 0x60, 0x6B, 0xEA, 0x60};
  // The second run starts at offset 3 of code, so it expects 0x60 and 0x6B at $00:FFFE and
  // $00:FFFF. The third starts at offset 5 and expects 0xEA and 0x60 at $00:8600.
  static const EntryCodeSpan spans[] = {
      {0x0084FF, 0x0084FF, 3, 0}, {0x0084FF, 0x00FFFE, 2, 3}, {0x008600, 0x008600, 2, 5}};
  std::vector<uint8_t> rom(0x10000, 0);
  auto put = [&](std::vector<uint8_t> &img, uint32_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) img[at++] = b;
  };
  // LoROM puts $00:8000 at ROM offset 0, so $00:84FF is offset 0x04FF, $00:FFFE is 0x7FFE and
  // $00:8600 is 0x0600.
  put(rom, 0x04FF, {0xC2, 0x30, 0xA9});
  put(rom, 0x7FFE, {0x60, 0x6B});
  put(rom, 0x0600, {0xEA, 0x60});

  struct Case {
    const char *name;
    bool with_spans;
    bool digest_of_rom;             // the module carries the loaded ROM's SHA-256
    // The first run fills 0x04FF to 0x0501, so 0x0500 is inside it and 0x0502 is the first byte
    // past it. One differing byte in either of its runs rejects an entry, but leaves the other
    // entry alone.
    int32_t poke_at;                // ROM offset changed before the load (-1 none)
    int want_84ff, want_8600;
  } cases[] = {
      {"every run held", true, false, -1, 1, 1},
      {"a byte of the first run differs", true, false, 0x0500, 0, 1},
      {"a byte of the second run differs", true, false, 0x7FFF, 0, 1},
      {"a byte outside every run differs", true, false, 0x0502, 1, 1},
      {"the other entry's byte differs", true, false, 0x0601, 1, 0},
      {"no runs, the module's own ROM", false, true, -1, 1, 1},
      {"no runs, another ROM", false, false, -1, 0, 0},
      {"runs differ, but the module's own ROM", true, true, 0x0500, 1, 1},
  };
  for (const Case &c : cases) {
    // The loop reuses one static module, so the registry is emptied before the object is
    // overwritten for the next case.
    registry_reset_for_tests();
    dispatch_reset_for_tests();
    std::vector<uint8_t> img = rom;
    if (c.poke_at >= 0) img[(size_t)c.poke_at] ^= 0x55;
    static ProgramModule module;
    module = {"main", entries, 2, guards, 1, 0x10000, {}, "", "", nullptr, 0, nullptr};
    if (c.with_spans) {
      module.code_spans = spans;
      module.code_span_count = 3;
      module.code_bytes = code;
    }
    if (c.digest_of_rom) {
      uint8_t d[32];
      // Hashes the image after the poke, so in the last case the changed ROM is the module's own
      // and both entries run although a recorded byte differs.
      sha256(img.data(), img.size(), d);
      std::memcpy(module.rom_sha256, d, sizeof d);
    }
    ASSERT_EQ(module_register(&module), 1) << c.name;
    ASSERT_TRUE(cart_load(g_snes->cart, kCartLoRom, img.data(), (int32_t)img.size(), 0)) << c.name;
    // Set by hand to the length of the image, the same length the module's digest was computed
    // over.
    g_snes->cart->rom_file_size = (int32_t)img.size();
    dispatch_bind_rom(g_snes->cart);
    EXPECT_EQ(dispatch_has_compiled(&cpu, 0x0084FF), c.want_84ff) << c.name;
    EXPECT_EQ(dispatch_has_compiled(&cpu, 0x8084FF), c.want_84ff) << c.name << ": the bank-$80 mirror";
    EXPECT_EQ(dispatch_has_compiled(&cpu, 0x008600), c.want_8600) << c.name;
    // The count covers entries accepted for this ROM, so a rejected entry drops out of it and is
    // then reported as missing_entry.
    EXPECT_EQ(dispatch_rom_entry_count(), (uint32_t)(c.want_84ff + c.want_8600)) << c.name;
    g_calls = 0;
    EXPECT_EQ(dispatch_call_from_interp(&cpu, 0x8084FF, 3), 0) << c.name;
    EXPECT_EQ(g_calls, c.want_84ff) << c.name << ": the routine ran only where the ROM holds its code";
    if (!c.want_84ff) {
      EXPECT_STREQ(dispatch_fallback_reason(0x0084FF, 2), "missing_entry") << c.name;
    }

    // A later load is judged afresh, also without dispatch_bind_rom.
    std::vector<uint8_t> other = c.poke_at >= 0 ? rom : img;
    if (c.poke_at < 0) other[0x04FF] ^= 0x01;
    ASSERT_TRUE(cart_load(g_snes->cart, kCartLoRom, other.data(), (int32_t)other.size(), 0)) << c.name;
    g_snes->cart->rom_file_size = (int32_t)other.size();
    uint8_t d[32];
    sha256(other.data(), other.size(), d);
    bool own = std::memcmp(d, module.rom_sha256, sizeof d) == 0;
    int want = own || (c.with_spans && other == rom) ? 1 : 0;
    EXPECT_EQ(dispatch_has_compiled(&cpu, 0x0084FF), want) << c.name << ": after the next load";
  }
}

// A module that records code bytes for some entries and none for another:
// the entry without bytes cannot be shown to be in the ROM, so it runs
// compiled only on the module's own ROM.
TEST_F(DispatchTest, AnEntryWithoutRecordedBytesRunsOnlyOnTheModulesOwnRom) {
  static const CompiledEntry entries[] = {
      {0x0084FF, {routine_a, routine_a, routine_a, routine_a}, 0},
      {0x008700, {routine_a, routine_a, routine_a, routine_a}, 0},
  };
  static const RamGuard guards[] = {{kRamGuardSentinel, 0, 0}};
  // Runs for $00:84FF only; $00:8700 has none.
  static const uint8_t code[] = {0xC2, 0x30, 0xA9};
  static const EntryCodeSpan spans[] = {{0x0084FF, 0x0084FF, 3, 0}};
  std::vector<uint8_t> rom(0x10000, 0);
  rom[0x04FF] = 0xC2, rom[0x0500] = 0x30, rom[0x0501] = 0xA9;
  // Both cases load the same ROM; only the digest in the module differs. The recorded bytes carry
  // $00:84FF either way, while $00:8700 depends on the digest alone.
  struct Case {
    const char *name;
    bool own_rom;
    int want_84ff, want_8700;
  } cases[] = {
      {"another ROM holding the recorded bytes", false, 1, 0},
      {"the module's own ROM", true, 1, 1},
  };
  for (const Case &c : cases) {
    registry_reset_for_tests();
    dispatch_reset_for_tests();
    static ProgramModule module;
    module = {"main", entries, 2, guards, 1, 0x10000, {}, "", "", spans, 1, code};
    if (c.own_rom) {
      uint8_t d[32];
      sha256(rom.data(), rom.size(), d);
      std::memcpy(module.rom_sha256, d, sizeof d);
    }
    ASSERT_EQ(module_register(&module), 1) << c.name;
    ASSERT_TRUE(cart_load(g_snes->cart, kCartLoRom, rom.data(), (int32_t)rom.size(), 0)) << c.name;
    g_snes->cart->rom_file_size = (int32_t)rom.size();
    dispatch_bind_rom(g_snes->cart);
    EXPECT_EQ(dispatch_has_compiled(&cpu, 0x0084FF), c.want_84ff) << c.name;
    EXPECT_EQ(dispatch_has_compiled(&cpu, 0x008700), c.want_8700) << c.name;
    EXPECT_EQ(dispatch_rom_entry_count(), (uint32_t)(c.want_84ff + c.want_8700)) << c.name;
    g_calls = 0;
    // The call returns 0 whether routine_a ran or was refused, so the g_calls check that follows
    // is what decides.
    EXPECT_EQ(dispatch_call_from_interp(&cpu, 0x008700, 3), 0) << c.name;
    EXPECT_EQ(g_calls, c.want_8700) << c.name << ": the routine without recorded bytes ran";
  }
}

// A module's work-RAM entry records no ROM bytes: whatever ROM is loaded, its
// guard row alone decides, at the call.
TEST_F(DispatchTest, ModuleWorkRamEntriesAreLeftToTheirGuards) {
  for (uint32_t i = 0; i < 16; i++) g_test_wram[0x2000 + i] = (uint8_t)(0x30 + i);
  static const CompiledEntry entries[] = {{0x7E2000, {routine_a, routine_a, routine_a, routine_a}, 0}};
  static RamGuard guards[] = {{0x7E2000, 16, 0}, {kRamGuardSentinel, 0, 0}};
  guards[0].fnv1a = digest_of(0x2000, 16);
  static ProgramModule module = {"main", entries, 1, guards, 2, 0x10000, {}, "", "", nullptr, 0, nullptr};
  ASSERT_EQ(module_register(&module), 1);
  dispatch_bind_rom(g_snes->cart);
  // The accepted count includes work-RAM entries, despite the function's name.
  EXPECT_EQ(dispatch_rom_entry_count(), 1u);
  EXPECT_EQ(dispatch_has_compiled(&cpu, 0x7E2000), 1);
  // Changed after binding and without a new bind, so the refusal shows that the guard is checked
  // at query time. The capture around it keeps the expected log line out of the test output.
  g_test_wram[0x2005] ^= 0xFF;
  testing::internal::CaptureStderr();
  EXPECT_EQ(dispatch_has_compiled(&cpu, 0x7E2000), 0) << "the guard still refuses changed bytes";
  testing::internal::GetCapturedStderr();
  g_test_wram[0x2005] ^= 0xFF;
}

// A module with an entry in ROM (bytes recorded) and one in work RAM, bound
// to a ROM that is not the module's own but holds the ROM entry's bytes:
// both work-RAM banks are left to their guards, so both entries run.
TEST_F(DispatchTest, EitherWorkRamBankIsLeftToItsGuardBesideARomEntry) {
  static const uint8_t code[] = {0xC2, 0x30, 0xA9};
  static const EntryCodeSpan spans[] = {{0x008100, 0x008100, 3, 0}};
  std::vector<uint8_t> rom(0x10000, 0);
  rom[0x0100] = 0xC2, rom[0x0101] = 0x30, rom[0x0102] = 0xA9;
  struct Case {
    uint32_t wram_entry;
  } cases[] = {{0x7E2000}, {0x7F2000}};
  for (const Case &c : cases) {
    registry_reset_for_tests();
    dispatch_reset_for_tests();
    // Keeps 17 bits, which maps $7E2000 to offset 0x02000 and $7F2000 to 0x12000.
    uint32_t off = c.wram_entry & 0x1FFFF;
    for (uint32_t i = 0; i < 16; i++) g_test_wram[off + i] = (uint8_t)(0x30 + i);
    static CompiledEntry entries[2];
    entries[0] = {0x008100, {routine_a, routine_a, routine_a, routine_a}, 0};
    entries[1] = {c.wram_entry, {routine_a, routine_a, routine_a, routine_a}, 0};
    static RamGuard guards[2];
    // The digest is computed from live memory, so this row must be built after the fill loop.
    guards[0] = {c.wram_entry, 16, digest_of(off, 16)};
    guards[1] = {kRamGuardSentinel, 0, 0};
    static ProgramModule module;
    module = {"main", entries, 2, guards, 2, 0x10000, {}, "", "", spans, 1, code};  // no digest: another ROM
    ASSERT_EQ(module_register(&module), 1) << std::hex << c.wram_entry;
    ASSERT_TRUE(cart_load(g_snes->cart, kCartLoRom, rom.data(), (int32_t)rom.size(), 0));
    g_snes->cart->rom_file_size = (int32_t)rom.size();
    dispatch_bind_rom(g_snes->cart);
    EXPECT_EQ(dispatch_rom_entry_count(), 2u) << std::hex << c.wram_entry;
    EXPECT_EQ(dispatch_has_compiled(&cpu, 0x008100), 1) << std::hex << c.wram_entry << ": the ROM entry";
    EXPECT_EQ(dispatch_has_compiled(&cpu, c.wram_entry), 1) << std::hex << c.wram_entry << ": the work-RAM entry";
    g_calls = 0;
    EXPECT_EQ(dispatch_call_from_interp(&cpu, c.wram_entry, 3), 0) << std::hex << c.wram_entry;
    EXPECT_EQ(g_calls, 1) << std::hex << c.wram_entry << ": the work-RAM routine ran compiled";
  }
}

TEST(DispatchLog, FixedLine) {
  char *buf = nullptr;
  size_t len = 0;
  // The stream allocates the buffer itself; buf and len are dependable only once the stream is
  // flushed or closed, and the caller must free buf.
  FILE *f = open_memstream(&buf, &len);
  dispatch_json_log(f);
  fclose(f);
  // The fragment ends in a comma and newline, so the caller has to write another member after it
  // for the JSON to be valid.
  EXPECT_EQ(std::string(buf, len), "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
  free(buf);
}

}  // namespace
