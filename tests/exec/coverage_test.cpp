// Coverage capture's files read back: a whole checkpoint or journal continues
// the table, a damaged or cut one is refused by name and moved aside, a failed
// checkpoint keeps the previous export; and the capture switch's sources.
#include "exec/coverage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exec/coverage_overrides.h"
#include "exec/coverage_tables.h"
#include "tests/core/test_machine.h"
#include "tests/exec/coverage_capture.h"

namespace fs = std::filesystem;

namespace {

// A small capture built by hand: two sites, costs and one RAM routine.
void synthetic_capture() {
  // A bus has to exist before the site with target 0x7E2000 is recorded.
  test_machine();  // the RAM routine's bytes are read through the bus
  coverage_begin("ab12", "main", "pd", "lorom");
  coverage_set_generation_digest("gd");
  // The width value 2 is written to the checkpoint as M1X0, the name that the damaged-file test
  // replaces.
  coverage_record_observed(0x008123, 0x009000, 2, kCovCallGap);
  coverage_record_discovery(0x17A000, 0x7E2000, 2, kCovIndirectDispatch, -1);
  // Same site, target, width and kind as the discovery above, so it updates that row and the
  // capture still has two distinct sites.
  coverage_record_outcome(0x17A000, 0x7E2000, 2, kCovIndirectDispatch, kCovCompleted);
  coverage_cost_sample(0x008123, 2, 0, 6);
  coverage_cost_sample(0x008125, 3, 0, 3);
}

// Acts as a new process: it forgets the table, begins with the same ROM and digests, and records
// one new site, which triggers the read-back. The result is 1 when nothing was continued and 3
// when both earlier sites were. The files to be read must be in place before the call.
int site_count_after_restart() {
  coverage_forget_for_tests();
  coverage_begin("ab12", "main", "pd", "lorom");
  coverage_set_generation_digest("gd");
  coverage_record_observed(0x00F000, 0x00F100, 0, kCovCallGap);  // reads the files back first
  return (int)g_cov_table.count;
}

TEST(Coverage, DamagedCheckpointsAreRefusedByNameAndKept) {
  Capture cap;
  // The second argument is the config setting and the third the launch choice, with -1 for not
  // set. Launch outranks the other sources, so 1 here turns capture on whatever they say.
  coverage_set_overrides(0, -1, 1);
  synthetic_capture();
  ASSERT_TRUE(coverage_write_checkpoint(cap.manifest.c_str(), "t"));
  const std::string good = slurp(cap.manifest);
  ASSERT_EQ(good.find("\"ram_routines\":[]"), std::string::npos) << "the RAM routine is missing";
  // Without the journal, the two old sites can only come from the checkpoint.
  fs::remove(cap.journal);
  EXPECT_EQ(site_count_after_restart(), 3) << "a whole checkpoint continues";

  // Changes the first match only. A missing match fails the test, since the case would otherwise
  // run on an undamaged file and prove nothing.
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
  // Several values sit just past a limit: 4294967296 is 2^32, one more than 32 bits hold, and
  // 0x1008123 needs more than 24 bits. The changed distinct_sites says 3 while the file still has
  // two rows.
  for (const Case &c : cases) {
    std::error_code ec;
    // Clears the journal and the set-aside files of the case before, so that neither can supply
    // rows or pass for this case's kept file.
    for (const auto &e : fs::directory_iterator(cap.dir)) fs::remove(e.path(), ec);
    spit(cap.manifest, c.text);
    testing::internal::CaptureStderr();
    int n = site_count_after_restart();
    std::string err = testing::internal::GetCapturedStderr();
    // Only the newly recorded site may be counted: one bad row refuses the whole file, and the
    // good rows beside it are not taken either.
    EXPECT_EQ(n, 1) << c.name << ": continued a damaged file";
    EXPECT_NE(err.find(cap.manifest), std::string::npos) << c.name << ": message does not name the file: " << err;
    EXPECT_NE(err.find(c.why), std::string::npos) << c.name << ": " << err;
    EXPECT_FALSE(fs::exists(cap.manifest)) << c.name << ": left where the next checkpoint overwrites it";
    bool kept = false;
    // The set-aside file is found by its ending, and its content must equal the refused text byte
    // for byte.
    for (const auto &e : fs::directory_iterator(cap.dir))
      if (e.path().string().find(".previous.json") != std::string::npos) kept = slurp(e.path().string()) == c.text;
    EXPECT_TRUE(kept) << c.name << ": the refused file was not kept aside";
  }
}

TEST(Coverage, JournalRowsNewerThanTheCheckpointAreContinued) {
  Capture cap;
  coverage_set_overrides(0, -1, 1);
  synthetic_capture();
  // Writes the recorded rows out, so that the file read next holds both sites.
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
      {"torn line longer than a read", journal + std::string(5000, 'x'), 3, false},
      {"damaged line", "{\"schema\":\"tolvane tier2 discovery v2\",\"row\":{\n" + journal, 1, true},
      // The first line (the call gap's only one) is skipped, not refused.
      {"line of another ROM", std::string(journal).replace(journal.find("ab12"), 4, "zz99"), 2, false},
  };
  for (const Case &c : cases) {
    spit(cap.journal, c.text);
    testing::internal::CaptureStderr();
    int n = site_count_after_restart();
    // Appends the new row now, because a torn tail that was left in place would only show once
    // something is written after it.
    coverage_journal_flush();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, c.sites) << c.name;
    EXPECT_EQ(err.find("refused") != std::string::npos, c.refused) << c.name << ": " << err;
    if (c.refused) {
      EXPECT_NE(err.find(cap.journal), std::string::npos) << c.name;
    }
    std::string after = slurp(cap.journal);
    EXPECT_EQ(after.back(), '\n') << c.name << ": new lines would glue onto a torn one";
    if (!c.refused) {
      // A torn tail goes, and only it: the whole lines before it stay, the
      // last one's newline too, and the new lines follow them.
      const std::string whole = c.text.substr(0, c.text.rfind('\n') + 1);
      EXPECT_EQ(after.compare(0, whole.size(), whole), 0) << c.name << ": the whole lines were cut";
      EXPECT_GT(after.size(), whole.size()) << c.name << ": no line was added";
      // True only for the two torn cases; the other texts end in a newline, so nothing is cut from
      // them. The reported size is what remains, not what was removed.
      if (whole.size() < c.text.size()) {
        EXPECT_NE(err.find("cut back to its last whole line (" + std::to_string(whole.size()) + " bytes)"),
                  std::string::npos)
            << c.name << ": " << err;
      }
    }
  }
}

TEST(Coverage, FailedCheckpointKeepsThePreviousExport) {
  Capture cap;
  coverage_set_overrides(0, -1, 1);
  synthetic_capture();
  ASSERT_TRUE(coverage_write_checkpoint(cap.manifest.c_str(), "t"));
  std::string before = slurp(cap.manifest);
  // A directory holding the temporary name makes opening that file fail, even for a user whom file
  // permissions would not stop.
  fs::create_directory(cap.manifest + ".tmp");  // the temporary file cannot be made
  // With another site in the table a new export would differ from the old one, so an unchanged
  // file shows that nothing was written over it.
  coverage_record_observed(0x008200, 0x009100, 2, kCovCallGap);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(coverage_write_checkpoint(cap.manifest.c_str(), "t"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot write checkpoint: " + cap.manifest + ".tmp"), std::string::npos) << err;
  EXPECT_EQ(slurp(cap.manifest), before);
}

// Together the cases fix the order of the sources: launch beats environment, environment beats
// config, and with none of them set capture is off. An environment value that is not understood
// counts as not set, so the config below it still decides.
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
    // Both variables are removed when a case does not use them, or the value from the case before
    // would still apply.
    if (c.tier2) setenv("TOLVANE_TIER2", c.tier2, 1); else unsetenv("TOLVANE_TIER2");
    if (c.capture) setenv("TOLVANE_TIER2_CAPTURE", c.capture, 1); else unsetenv("TOLVANE_TIER2_CAPTURE");
    testing::internal::CaptureStderr();
    // The environment is looked at during this call, so the variables must be set before it and
    // the complaint about a bad value is captured around it.
    coverage_set_overrides(1, c.config, c.launch);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(coverage_enabled(), c.on) << c.name;
    EXPECT_STREQ(coverage_source(), c.source) << c.name;
    // Exposure follows the first argument, which is 1 for every case, and stays true even where
    // capture itself ends up off.
    EXPECT_TRUE(coverage_exposed()) << c.name;
    if (c.tier2 && std::string(c.tier2) == "maybe") {
      EXPECT_NE(err.find("[coverage] invalid boolean 'maybe'; override ignored"), std::string::npos) << err;
    }
  }
  // Capture's destructor removes only the manifest and folder variables, so these two are cleared
  // here.
  unsetenv("TOLVANE_TIER2");
  unsetenv("TOLVANE_TIER2_CAPTURE");
}

}  // namespace
