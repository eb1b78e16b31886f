#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/snes/snes_frame.h"
#include "exec/bridge.h"

namespace {

std::string dump(void (*fn)(int, FILE *), int n) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  fn(n, f);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

int count_lines(const std::string &s, const char *prefix) {
  int n = 0;
  for (size_t p = 0; (p = s.find(prefix, p)) != std::string::npos; p++) n++;
  return n;
}

// The rings are process-wide and never cleared, so each test reads only what
// it appended.
TEST(BridgeRings, BackBranchesFoldIntoOneEdge) {
  // Eight edges of this test first, so that none an earlier test left in the
  // look-back takes the repeats below.
  // Records carry the frame counter, which an earlier test's frames advance.
  g_frame = 0;
  for (uint32_t i = 0; i < 8; i++) interp_edge_record(0x7000 + i, 0x7100, kEdgeJump, 0x4C, 0);
  uint64_t before = interp_edge_total();
  for (int i = 0; i < 1000; i++) interp_edge_record(0x12C084B4, 0x00C084B2, kEdgeBranch, 0xF0, 0x1FF);
  EXPECT_EQ(interp_edge_total(), before + 1);
  EdgeRecord last;
  ASSERT_EQ(interp_edges_last(&last, 1), 1);
  EXPECT_EQ(last.count, 1000u);
  EXPECT_EQ(last.from, 0xC084B4u) << "addresses kept to 24 bits";
  EXPECT_EQ(interp_edge_total(), before + 1);

  // A repeat beyond the 8-record look-back is a new record.
  for (uint32_t i = 0; i < 8; i++) interp_edge_record(0x8000 + i, 0x9000, kEdgeJump, 0x4C, 0);
  interp_edge_record(0xC084B4, 0xC084B2, kEdgeBranch, 0xF0, 0x1FF);
  EXPECT_EQ(interp_edge_total(), before + 10);
  std::string s = dump(interp_dump_edges, 1);
  EXPECT_NE(s.find("  f0     ..0      branch   $C084B4 -> $C084B2 op=F0 sp=01FF x1\n"), std::string::npos) << s;
}

TEST(BridgeRings, ResumeDumpClampsToWhatWasWritten) {
  uint64_t before = interp_resume_total();
  if (before != 0) GTEST_SKIP() << "resume ring already used in this process";
  g_frame = 0;
  for (uint32_t i = 0; i < 10; i++) interp_resume_record(i, 0xC08000 + i, 0x1FF, kResumeWai, kOpSet);
  interp_resume_record(1, 2, 3, 200, 9);
  std::string s = dump(interp_dump_resume, 64);
  EXPECT_NE(s.find("[interp_resume] last 11 resume-PC writes (of 11 total):\n"), std::string::npos) << s;
  EXPECT_NE(s.find("  f0      wai             set            $000009 -> $C08009 sp=01FF depth=0 sched=0\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find(" ?               ?              $000001 -> $000002"), std::string::npos) << s;
}

TEST(BridgeRings, RecentDumpNeverReadsPastTheRing) {
  for (uint32_t i = 0; i < 9000; i++) interp_step_record(0x808000 + i, 0x1FF, 0xEA);
  ASSERT_GT(interp_step_total(), 8192u);
  struct Case {
    const char *name;
    int n;
    int want;
  } cases[] = {{"zero means everything held", 0, 8192}, {"more than the ring", 8500, 8192}, {"a few", 3, 3}};
  for (const Case &c : cases) {
    std::string s = dump(interp_dump_recent, c.n);
    EXPECT_NE(s.find("[interp_recent] last " + std::to_string(c.want) + " interp steps"), std::string::npos) << c.name;
    EXPECT_EQ(count_lines(s, " op=EA sp=01FF\n"), c.want) << c.name;
    EXPECT_NE(s.find("[interp_resume] last"), std::string::npos) << c.name;
  }
  std::string s = dump(interp_dump_recent, 3);
  size_t oldest = s.find("$80A325 op=EA"), newest = s.find("$80A327 op=EA");
  ASSERT_NE(oldest, std::string::npos) << s;
  ASSERT_NE(newest, std::string::npos) << s;
  EXPECT_LT(oldest, newest) << "oldest first";
}

// Each step prints the frame it was recorded in, whatever the frames did
// between: frames with no step, a counter that goes back (a state load),
// a new frame at every step for longer than the ring.
TEST(BridgeRings, RecentDumpGivesEachStepItsFrame) {
  struct Case {
    const char *name;
    std::vector<std::pair<uint32_t, int>> runs;  // frame, steps recorded in it
  } cases[] = {
      {"one frame", {{7, 3}}},
      {"frames without steps between", {{7, 2}, {8, 0}, {9, 0}, {10, 2}}},
      {"the counter going back", {{12, 2}, {4, 3}, {4, 1}}},
      {"a frame per step", {{20, 1}, {21, 1}, {22, 1}, {23, 1}}},
      {"more frames than the ring holds", {}},
  };
  for (uint32_t f = 0; f < 9000; f++) cases[4].runs.push_back({100 + f, 1});
  const uint32_t saved = g_frame;
  for (const Case &c : cases) {
    std::vector<uint32_t> want;
    for (const auto &[frame, steps] : c.runs) {
      g_frame = frame;
      for (int i = 0; i < steps; i++) {
        interp_step_record(0x7E1000 + (uint32_t)want.size(), 0x1FF, 0xEA);
        want.push_back(frame);
      }
    }
    if (want.size() > kInterpSteps) want.erase(want.begin(), want.end() - kInterpSteps);
    std::string s = dump(interp_dump_recent, (int)want.size());
    size_t at = s.find('\n') + 1;
    for (size_t i = 0; i < want.size(); i++) {
      int frame = -1;
      ASSERT_EQ(sscanf(s.c_str() + at, "  f%d ", &frame), 1) << c.name << ": line " << i;
      ASSERT_EQ(frame, (int)want[i]) << c.name << ": step " << i << " of " << want.size();
      at = s.find('\n', at) + 1;
    }
  }
  g_frame = saved;
}

TEST(BridgeRings, CompareIsUnsignedThreeWay) {
  uint32_t a = 1, b = 0x80000000u;
  EXPECT_LT(interp_cmp_u32(&a, &b), 0);
  EXPECT_GT(interp_cmp_u32(&b, &a), 0);
  EXPECT_EQ(interp_cmp_u32(&a, &a), 0);
}

}  // namespace
