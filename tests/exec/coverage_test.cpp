// Coverage capture over the stand-in title and the files it leaves: what the
// interpreter ran is listed, a restart continues the table, damaged or cut
// files are refused by name and moved aside, and capture off writes nothing.
#include "exec/coverage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/hash/hashes.h"
#include "core/snes/machine.h"
#include "exec/coverage_overrides.h"
#include "exec/coverage_tables.h"
#include "exec/dispatch.h"
#include "exec/title.h"
#include "tests/core/test_machine.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> rom_image() {
  std::ifstream in(TOLVANE_STANDIN_ROM_PATH, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A folder of its own, the capture's fixed files inside it, and capture
// switched off and forgotten again afterwards.
struct Capture {
  std::string dir, manifest, journal;
  explicit Capture(bool fixed = true) {
    std::string tmpl = testing::TempDir() + "coverage_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    dir = mkdtemp(buf.data());
    manifest = dir + "/cov.json";
    journal = dir + "/cov.jsonl";
    if (fixed) setenv("TOLVANE_TIER2_MANIFEST", manifest.c_str(), 1);
    setenv("TOLVANE_COVERAGE_DIR", dir.c_str(), 1);
    unsetenv("TOLVANE_TIER2_JOURNAL");
    unsetenv("TOLVANE_TIER2");
    unsetenv("TOLVANE_TIER2_CAPTURE");
    coverage_forget_for_tests();
  }
  ~Capture() {
    coverage_set_overrides(0, -1, 0);
    coverage_forget_for_tests();
    coverage_set_overrides(0, -1, -1);
    unsetenv("TOLVANE_TIER2_MANIFEST");
    unsetenv("TOLVANE_COVERAGE_DIR");
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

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

// A small capture built by hand: two sites, costs and one RAM routine.
void synthetic_capture() {
  test_machine();  // the RAM routine's bytes are read through the bus
  coverage_begin("ab12", "main", "pd", "lorom");
  coverage_set_generation_digest("gd");
  coverage_record_observed(0x008123, 0x009000, 2, kCovCallGap);
  coverage_record_discovery(0x17A000, 0x7E2000, 2, kCovIndirectDispatch, -1);
  coverage_record_outcome(0x17A000, 0x7E2000, 2, kCovIndirectDispatch, kCovCompleted);
  coverage_cost_sample(0x008123, 2, 0, 6);
  coverage_cost_sample(0x008125, 3, 0, 3);
}

int site_count_after_restart() {
  coverage_forget_for_tests();
  coverage_begin("ab12", "main", "pd", "lorom");
  coverage_set_generation_digest("gd");
  coverage_record_observed(0x00F000, 0x00F100, 0, kCovCallGap);  // reads the files back first
  return (int)g_cov_table.count;
}

TEST(Coverage, DamagedCheckpointsAreRefusedByNameAndKept) {
  Capture cap;
  coverage_set_overrides(0, -1, 1);
  synthetic_capture();
  ASSERT_TRUE(coverage_write_checkpoint(cap.manifest.c_str(), "t"));
  const std::string good = slurp(cap.manifest);
  ASSERT_EQ(good.find("\"ram_routines\":[]"), std::string::npos) << "the RAM routine is missing";
  fs::remove(cap.journal);
  EXPECT_EQ(site_count_after_restart(), 3) << "a whole checkpoint continues";

  auto replaced = [&](const std::string &from, const std::string &to) {
    std::string t = good;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  struct Case {
    const char *name;
    std::string text;
    const char *why;
  } cases[] = {
      {"cut in half", good.substr(0, good.size() / 2), "refused"},
      {"cut before the end mark", good.substr(0, good.find("\"checkpoint_complete\"")), "refused"},
      {"last byte gone", good.substr(0, good.size() - 2), "refused"},
      {"empty", "", "refused"},
      {"not complete", replaced("\"checkpoint_complete\":true", "\"checkpoint_complete\":false"), "not marked complete"},
      {"count disagrees", replaced("\"distinct_sites\":2", "\"distinct_sites\":3"), "distinct_sites"},
      {"address too wide", replaced("\"site_pc24\":\"0x008123\"", "\"site_pc24\":\"0x1008123\""), "a row"},
      {"emulation 2", replaced("\"emulation\":0,\"site_kind\"", "\"emulation\":2,\"site_kind\""), "a row"},
      {"bad width name", replaced("\"entry_mx\":\"M1X0\"", "\"entry_mx\":\"M2X0\""), "a row"},
      {"count overflows", replaced("\"observed_hits\":1", "\"observed_hits\":99999999999999999999"), "a row"},
      {"RAM length", replaced("\"likely_len\":512", "\"likely_len\":513"), "a row"},
      {"RAM bytes changed", replaced("\"bytes\":\"", "\"bytes\":\"1"), "a row"},
      {"tier hits too big", replaced("\"total_tier_hits\":0", "\"total_tier_hits\":4294967296"), "out of range"},
      {"text after it", good + "{}", "text after"},
      {"nested value", replaced("\"sequence\":", "\"sequence\":[1],\"x\":"), "refused"},
      {"another ROM", replaced("\"rom_sha256\":\"ab12\"", "\"rom_sha256\":\"cd34\""), "another ROM"},
  };
  for (const Case &c : cases) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(cap.dir)) fs::remove(e.path(), ec);
    spit(cap.manifest, c.text);
    testing::internal::CaptureStderr();
    int n = site_count_after_restart();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, 1) << c.name << ": continued a damaged file";
    EXPECT_NE(err.find(cap.manifest), std::string::npos) << c.name << ": message does not name the file: " << err;
    EXPECT_NE(err.find(c.why), std::string::npos) << c.name << ": " << err;
    EXPECT_FALSE(fs::exists(cap.manifest)) << c.name << ": left where the next checkpoint overwrites it";
    bool kept = false;
    for (const auto &e : fs::directory_iterator(cap.dir))
      if (e.path().string().find(".previous.json") != std::string::npos) kept = slurp(e.path().string()) == c.text;
    EXPECT_TRUE(kept) << c.name << ": the refused file was not kept aside";
  }
}

TEST(Coverage, JournalRowsNewerThanTheCheckpointAreContinued) {
  Capture cap;
  coverage_set_overrides(0, -1, 1);
  synthetic_capture();
  coverage_journal_flush();
  std::string journal = slurp(cap.journal);
  ASSERT_FALSE(journal.empty());
  // No checkpoint (a crash before the first one): the journal gives the rows.
  struct Case {
    const char *name;
    std::string text;
    int sites;
    bool refused;
  } cases[] = {
      {"whole", journal, 3, false},
      {"torn last line", journal + journal.substr(0, 40), 3, false},
      {"damaged line", "{\"schema\":\"tolvane tier2 discovery v2\",\"row\":{\n" + journal, 1, true},
      // The first line (the call gap's only one) is skipped, not refused.
      {"line of another ROM", std::string(journal).replace(journal.find("ab12"), 4, "zz99"), 2, false},
  };
  for (const Case &c : cases) {
    spit(cap.journal, c.text);
    testing::internal::CaptureStderr();
    int n = site_count_after_restart();
    coverage_journal_flush();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, c.sites) << c.name;
    EXPECT_EQ(err.find("refused") != std::string::npos, c.refused) << c.name << ": " << err;
    if (c.refused) {
      EXPECT_NE(err.find(cap.journal), std::string::npos) << c.name;
    }
    std::string after = slurp(cap.journal);
    EXPECT_EQ(after.back(), '\n') << c.name << ": new lines would glue onto a torn one";
  }
}

TEST(Coverage, FailedCheckpointKeepsThePreviousExport) {
  Capture cap;
  coverage_set_overrides(0, -1, 1);
  synthetic_capture();
  ASSERT_TRUE(coverage_write_checkpoint(cap.manifest.c_str(), "t"));
  std::string before = slurp(cap.manifest);
  fs::create_directory(cap.manifest + ".tmp");  // the temporary file cannot be made
  coverage_record_observed(0x008200, 0x009100, 2, kCovCallGap);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(coverage_write_checkpoint(cap.manifest.c_str(), "t"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot write checkpoint: " + cap.manifest + ".tmp"), std::string::npos) << err;
  EXPECT_EQ(slurp(cap.manifest), before);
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

TEST(Coverage, SwitchSources) {
  Capture cap;
  struct Case {
    const char *name, *tier2, *capture;
    int config, launch;
    bool on;
    const char *source;
  } cases[] = {
      {"default", nullptr, nullptr, -1, -1, false, "default"},
      {"config on", nullptr, nullptr, 1, -1, true, "config"},
      {"environment Yes", "Yes", nullptr, 0, -1, true, "environment"},
      {"environment maybe keeps config", "maybe", nullptr, 1, -1, true, "config"},
      {"8 characters ignored", nullptr, "disabled", 1, -1, true, "config"},
      {"launch off wins", "yes", nullptr, 1, 0, false, "launch"},
  };
  for (const Case &c : cases) {
    if (c.tier2) setenv("TOLVANE_TIER2", c.tier2, 1); else unsetenv("TOLVANE_TIER2");
    if (c.capture) setenv("TOLVANE_TIER2_CAPTURE", c.capture, 1); else unsetenv("TOLVANE_TIER2_CAPTURE");
    testing::internal::CaptureStderr();
    coverage_set_overrides(1, c.config, c.launch);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(coverage_enabled(), c.on) << c.name;
    EXPECT_STREQ(coverage_source(), c.source) << c.name;
    EXPECT_TRUE(coverage_exposed()) << c.name;
    if (c.tier2 && std::string(c.tier2) == "maybe") {
      EXPECT_NE(err.find("[coverage] invalid boolean 'maybe'; override ignored"), std::string::npos) << err;
    }
  }
  unsetenv("TOLVANE_TIER2");
  unsetenv("TOLVANE_TIER2_CAPTURE");
}

}  // namespace
