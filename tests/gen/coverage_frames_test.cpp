// Coverage capture over whole frames of the stand-in title: what the
// interpreter ran is listed against the ROM's own bytes, a restart continues
// the table, and capture off writes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/hash/hashes.h"
#include "exec/coverage.h"
#include "exec/dispatch.h"
#include "exec/game_hooks.h"
#include "exec/title.h"
#include "machine/machine.h"
#include "tests/exec/coverage_capture.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> rom_image() {
  std::ifstream in(TOLVANE_STANDIN_ROM_PATH, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t script_input(int frame) {
  constexpr uint32_t kStart = 1u << 3, kRight = 1u << 7, kA = 1u << 8, kDown = 1u << 5;
  if (frame < 40) return 0;
  if (frame < 90) return kRight | kA;
  if (frame < 130) return kDown;
  if (frame < 132) return kStart;
  if (frame < 240) return 0;
  if (frame < 242) return kStart;
  return frame % 97 < 30 ? kA : 0;
}

// Power-on and `frames` frames of the title with the interpreter alone.
bool play(int frames) {
  static const CompiledEntry none[1] = {};
  static const RamGuard guard[1] = {{kRamGuardSentinel, 0, 0}};
  std::vector<uint8_t> rom = rom_image();
  if (rom.empty()) return false;
  snes_set_game_hooks(&g_game_info);
  std::fflush(stdout);
  if (!SnesInit(rom.data(), rom.size())) return false;
  dispatch_reset_for_tests();
  dispatch_set_override(none, 0, guard, 1);
  for (int f = 0; f < frames; f++) snes_run_frame(script_input(f));
  dispatch_set_override(nullptr, 0, nullptr, 0);
  return true;
}

struct Site {
  uint32_t site, target;
  std::string kind;
  uint64_t observed;
  bool operator<(const Site &o) const { return std::tie(site, target, kind) < std::tie(o.site, o.target, o.kind); }
};

std::vector<Site> discoveries(const std::string &text) {
  std::vector<Site> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find("{\"site_pc24\":\"0x");
    if (at == std::string::npos) continue;
    Site s{};
    char kind[32] = {};
    unsigned long long obs = 0;
    if (sscanf(line.c_str() + at,
               "{\"site_pc24\":\"0x%x\",\"target_pc24\":\"0x%x\",\"entry_mx\":\"%*4s\",\"emulation\":%*u,"
               "\"site_kind\":\"%31[a-z_]\",\"fallback_reason\":\"%*[a-z_]\",\"observed_hits\":%llu",
               &s.site, &s.target, kind, &obs) == 4) {
      s.kind = kind;
      s.observed = obs;
      out.push_back(s);
    }
  }
  return out;
}

// Cost rows: instruction address -> interpreted instructions.
std::map<uint32_t, uint64_t> costs(const std::string &text) {
  std::map<uint32_t, uint64_t> out;
  const char *key = "\"record_kind\":\"instruction\"";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    unsigned pc = 0;
    unsigned long long n = 0;
    const char *p = text.c_str() + text.find("\"target_pc24\":\"0x", at);
    if (sscanf(p, "\"target_pc24\":\"0x%x\",\"entry_mx\":\"%*4s\",\"emulation\":%*u,\"interpreted_instructions\":%llu",
               &pc, &n) == 2)
      out[pc] += n;
  }
  return out;
}

// LoROM file offset of a code address (banks mirror modulo the image size),
// or -1 outside the cartridge's program area.
long rom_offset(uint32_t pc, size_t size) {
  uint32_t bank = (pc >> 16) & 0xFF, addr = pc & 0xFFFF;
  if (addr < 0x8000 || bank == 0x7E || bank == 0x7F || size == 0) return -1;
  return (long)(((bank & 0x7F) * 0x8000u + (addr & 0x7FFF)) % size);
}

TEST(Coverage, FramesListTheRoutinesTheInterpreterRan) {
  if (rom_image().empty()) GTEST_SKIP() << "stand-in ROM missing: " << TOLVANE_STANDIN_ROM_PATH;
  Capture cap;
  coverage_set_overrides(0, -1, 1);
  ASSERT_TRUE(play(600));
  coverage_checkpoint(snes_game_name());
  std::string text = slurp(cap.manifest);
  ASSERT_NE(text.find("\"checkpoint_complete\":true}"), std::string::npos) << cap.manifest;

  // Every JSR/JSL the interpreter ran, read from the ROM at each address the
  // cost samples name, is a call gap (no compiled entries), and nothing else is.
  const std::vector<uint8_t> rom = rom_image();
  // Indirect jumps are goto gaps at their own address.
  std::set<std::pair<uint32_t, uint32_t>> expected, got;
  std::set<uint32_t> expected_gotos, gotos;
  for (auto [pc, n] : costs(text)) {
    long off = rom_offset(pc, rom.size());
    if (off < 0 || (size_t)off + 3 >= rom.size()) continue;
    uint8_t op = rom[off];
    if (op == 0x20) expected.insert({pc, (pc & 0xFF0000) | rom[off + 1] | rom[off + 2] << 8});
    if (op == 0x22) expected.insert({pc, (uint32_t)(rom[off + 1] | rom[off + 2] << 8 | rom[off + 3] << 16)});
    if (op == 0x6C || op == 0x7C || op == 0xDC) expected_gotos.insert(pc);
  }
  std::set<uint32_t> targets;
  for (const Site &s : discoveries(text)) {
    EXPECT_GE(s.observed, 1u);
    if (s.kind == "goto_gap") {
      gotos.insert(s.site);
      continue;
    }
    EXPECT_EQ(s.kind, "call_gap") << std::hex << s.site << " -> " << s.target;
    got.insert({s.site, s.target});
    targets.insert(s.target);
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(gotos, expected_gotos);
  EXPECT_TRUE(gotos.count(0x008791)) << "the IRQ's table jump";
  for (uint32_t r : {0x0084FFu, 0x0097BFu, 0x17A57Cu, 0x17A5BCu, 0x17A5FCu, 0x17A63Cu, 0x17A67Cu, 0x17A6BDu})
    EXPECT_TRUE(targets.count(r)) << std::hex << r << " never reached";
  // The handlers, entered at their vectors, ran in the interpreter.
  std::map<uint32_t, uint64_t> c = costs(text);
  EXPECT_GT(c[0x0080F1], 0u);
  EXPECT_GT(c[0x00876C], 0u);

  // Identity: the ROM's digest; every discovery's first observation is journalled.
  uint8_t d[32];
  sha256(rom.data(), rom.size(), d);
  char hex[65];
  for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  EXPECT_NE(text.find(std::string("\"rom_sha256\":\"") + hex + "\""), std::string::npos);
  coverage_journal_flush();
  std::vector<Site> journalled = discoveries(slurp(cap.journal));
  EXPECT_EQ(journalled.size(), discoveries(text).size());
}

TEST(Coverage, RestartContinuesTheTable) {
  if (rom_image().empty()) GTEST_SKIP() << "stand-in ROM missing: " << TOLVANE_STANDIN_ROM_PATH;
  Capture cap;
  coverage_set_overrides(0, -1, 1);
  ASSERT_TRUE(play(60));
  coverage_checkpoint(snes_game_name());
  std::string first = slurp(cap.manifest);
  std::vector<Site> a = discoveries(first);
  ASSERT_FALSE(a.empty());

  // A new process over the same files plays the same frames again from power-on:
  // every count doubles.
  coverage_forget_for_tests();
  ASSERT_TRUE(play(60));
  coverage_checkpoint(snes_game_name());
  std::string second = slurp(cap.manifest);
  std::vector<Site> b = discoveries(second);
  ASSERT_EQ(a.size(), b.size());
  std::map<Site, uint64_t> before;
  for (const Site &s : a) before[s] = s.observed;
  for (const Site &s : b) EXPECT_EQ(s.observed, 2 * before[s]) << std::hex << s.site << " -> " << s.target;
  std::map<uint32_t, uint64_t> ca = costs(first), cb = costs(second);
  ASSERT_EQ(ca.size(), cb.size());
  for (auto [pc, n] : ca) EXPECT_EQ(cb[pc], 2 * n) << std::hex << pc;
  unsigned long long s1 = 0, s2 = 0;
  sscanf(first.c_str() + first.find("\"sequence\":"), "\"sequence\":%llu", &s1);
  sscanf(second.c_str() + second.find("\"sequence\":"), "\"sequence\":%llu", &s2);
  EXPECT_GT(s2, s1) << "sequences must keep rising across a restart";
}

TEST(Coverage, CaptureOffWritesNothing) {
  if (rom_image().empty()) GTEST_SKIP() << "stand-in ROM missing: " << TOLVANE_STANDIN_ROM_PATH;
  Capture cap(false);
  coverage_set_overrides(0, -1, 0);
  ASSERT_TRUE(play(60));
  coverage_checkpoint(snes_game_name());
  coverage_tick();
  EXPECT_EQ(g_cov_table.count, 0u);
  EXPECT_TRUE(fs::is_empty(cap.dir)) << "capture off wrote into " << cap.dir;
}

}  // namespace
