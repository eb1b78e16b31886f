// Host run diagnostics: the frame budget, the state trace, the stage profile
// and its timing file and the volume demonstration.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/snes/cpu_state.h"
#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/session/run_diag.h"
#include "host/settings/config.h"
#include "host_test_util.h"

namespace {

// The fixture unsets these variables before and after each test, so a value from the developer's
// shell or an earlier case cannot steer a later one. A switch that a test sets but that is not
// listed here stays set until the test removes it itself, as FOO_RUN_FRAMES does in the frame
// budget test.
const char *const kSwitches[] = {"TOLVANE_RUN_FRAMES",  "TOLVANE_STATE_TRACE",  "TOLVANE_STATE_TRACE_START_FRAME",
                                 "TOLVANE_FRAME_TIMING", "TOLVANE_HOST_PROFILE", "TOLVANE_HOST_PROFILE_START_FRAME",
                                 "TOLVANE_VOLUME_DEMO"};

// The diagnostics keep their state for the whole process, so every test begins and ends with the
// environment cleared and the module reset. Tests that walk a table call SetUp() again for each
// case, so it must stay repeatable within one test.
struct RunDiag : ::testing::Test {
  void SetUp() override {
    for (const char *s : kSwitches) unsetenv(s);
    run_diag_reset_for_tests();
  }
  void TearDown() override {
    for (const char *s : kSwitches) unsetenv(s);
    run_diag_reset_for_tests();
  }
};

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// With the start at 100, the calls for frames 1 to 99 must leave nothing behind and those for 100,
// 101 and 102 one row each. That makes three lines, and the first of them is already data, as the
// trace has no heading row.
TEST_F(RunDiag, StateTraceStartsAtItsFrame) {
  TempDir dir;
  std::string path = dir.path + "/trace.csv";
  setenv("TOLVANE_STATE_TRACE", path.c_str(), 1);
  setenv("TOLVANE_STATE_TRACE_START_FRAME", "100", 1);
  run_diag_read();
  // Three registers get values that differ from each other, so that a swapped column shows. The
  // other registers are checked only through the width of the row.
  g_cpu.A = 0xBEEF;
  g_cpu.PB = 0x80;
  g_cpu.P = 0x34;
  for (uint32_t f = 1; f <= 102; f++) run_diag_state_trace(f);
  // Capturing here merely keeps the shutdown messages out of the test output; the text is dropped.
  // The file is read after shutdown, so the test does not depend on when rows reach the disk.
  testing::internal::CaptureStderr();
  run_diag_shutdown(102);
  testing::internal::GetCapturedStderr();
  std::vector<std::string> lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), 3u) << read_file(path);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(lines[0].rfind("100,", 0), 0u) << lines[0];
  // frame, WRAM CRC (8 hex digits), A X Y S D (4), DB PB P (2).
  EXPECT_EQ(lines[0].size(), std::string("100,01234567,beef,0000,0000,0000,0000,00,80,34").size()) << lines[0];
  EXPECT_NE(lines[0].find(",beef,"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 6), ",80,34") << lines[0];
}

TEST_F(RunDiag, ProfilingSwitchesAndStartFrame) {
  // Either switch alone turns profiling on, so HOST_PROFILE 0 does not veto FRAME_TIMING. The last
  // row also shows that the value may be written in hex.
  struct Case {
    const char *name;
    const char *host_profile;
    bool timing;
    const char *start;
    uint32_t first_active;  // 0: never
  } cases[] = {
      {"HOST_PROFILE 0 leaves it off", "0", false, nullptr, 0},
      {"HOST_PROFILE 0 with FRAME_TIMING is on", "0", true, nullptr, 1},
      {"HOST_PROFILE 1 from frame 1", "1", false, nullptr, 1},
      {"start frame 0 means 1", "1", false, "0", 1},
      {"start frame 5", "0x1", false, "5", 5},
  };
  for (const Case &c : cases) {
    // Without this, the FRAME_TIMING set by the second case would still be on in the third, and a
    // start frame would carry over in the same way.
    SetUp();
    TempDir dir;
    setenv("TOLVANE_HOST_PROFILE", c.host_profile, 1);
    if (c.timing) setenv("TOLVANE_FRAME_TIMING", (dir.path + "/t.csv").c_str(), 1);
    if (c.start) setenv("TOLVANE_HOST_PROFILE_START_FRAME", c.start, 1);
    run_diag_read();
    // Stays 0 when eight passes go by without profiling. For start frame 5, passes 1 to 4 report
    // it off, pass 5 stores 5 and the loop ends.
    uint32_t first = 0;
    for (uint32_t f = 1; f <= 8 && !first; f++) {
      run_diag_pass_begin(f);
      if (run_diag_profiling()) first = f;
    }
    EXPECT_EQ(first, c.first_active) << c.name;
  }
}

TEST_F(RunDiag, StagesKeepTheStrictlyLongestOccurrence) {
  setenv("TOLVANE_HOST_PROFILE", "1", 1);
  run_diag_read();
  // Were this one counted, the count below would be 5 and the longest 9 seconds.
  run_diag_stage(kStageGuest, 9.0);  // before activation: not counted
  struct Step {
    uint32_t frame;
    double seconds;
  } steps[] = {{1, 0.002}, {2, 0.005}, {3, 0.005}, {4, 0.001}};
  for (const Step &s : steps) {
    // The pass must begin before the stage is reported, because the stage call carries no frame
    // number and max_frame has to come from the current pass.
    run_diag_pass_begin(s.frame);
    run_diag_stage(kStageGuest, s.seconds);
  }
  const ProfileStage &g = run_diag_stages()[kStageGuest];
  EXPECT_EQ(g.count, 4u);
  // 2 + 5 + 5 + 1 ms give 13 ms, and over four occurrences a mean of 3.25 ms, the figures expected
  // in the log below.
  EXPECT_DOUBLE_EQ(g.total, 0.013);
  EXPECT_DOUBLE_EQ(g.max, 0.005);
  EXPECT_EQ(g.max_frame, 2u) << "an equal later occurrence does not replace the longest";
  testing::internal::CaptureStderr();
  run_diag_shutdown(4);
  std::string err = testing::internal::GetCapturedStderr();
  // The match stops at "seconds=" because the length of the window comes from a running clock and
  // differs from run to run.
  EXPECT_NE(err.find("video profile window: first=1 last=4 seconds="), std::string::npos) << err;
  EXPECT_NE(err.find("video profile: stage=guest count=4 total_ms=13.000 mean_ms=3.250 max_ms=5.000 max_frame=2"),
            std::string::npos)
      << err;
  // A stage that never occurred still gets its line, with a mean of 0 and not the result of a
  // division by zero.
  EXPECT_NE(err.find("video profile: stage=deadline-wait count=0 total_ms=0.000 mean_ms=0.000"), std::string::npos)
      << err;
}

TEST_F(RunDiag, TimingFileHoldsAtMost36000Rows) {
  TempDir dir;
  std::string path = dir.path + "/timing.csv";
  setenv("TOLVANE_FRAME_TIMING", path.c_str(), 1);
  run_diag_read();
  // Frame 1 is begun here and again in the first turn of the loop; its row must still show just
  // the two periods reported for it.
  run_diag_pass_begin(1);
  // Five frames more than the table holds. The last line of the file must be frame
  // kFrameTimingRows, so rows past the limit are dropped and do not push out the oldest ones.
  for (uint32_t f = 1; f <= kFrameTimingRows + 5; f++) {
    run_diag_pass_begin(f);
    // Two reports of 1 ms in one frame add up: the row shows 2.000000 guest periods, then 2.000000
    // ms, then 0.000000 for the raster stage that was not reported.
    run_diag_stage(kStageGuest, 0.001);
    run_diag_stage(kStageGuest, 0.001);
    run_diag_timing_row(f, 1e9);  // far beyond activation: the column is relative
  }
  testing::internal::CaptureStderr();
  run_diag_shutdown(kFrameTimingRows + 5);
  testing::internal::GetCapturedStderr();
  std::vector<std::string> lines = lines_of(read_file(path));
  // One heading line and then the rows.
  ASSERT_EQ(lines.size(), 1u + kFrameTimingRows);
  EXPECT_EQ(lines[0],
            "frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,hook_ms,"
            "events_ms,wait_ms");
  EXPECT_EQ(lines[1].rfind("1,", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(",2.000000,2.000000,0.000000,"), std::string::npos) << lines[1];
  // Skips the two characters "1," to reach the present_seconds column.
  double present = atof(lines[1].c_str() + 2);
  EXPECT_LT(present, 1e9) << "seconds count from the activation of profiling";
  EXPECT_EQ(lines.back().rfind(std::to_string(kFrameTimingRows) + ",", 0), 0u) << lines.back();
}

TEST_F(RunDiag, AnUnwritableTimingFileIsLogged) {
  TempDir dir;
  const std::string file = dir.path + "/missing/t.csv";  // in a folder that is not there
  setenv("TOLVANE_FRAME_TIMING", file.c_str(), 1);
  run_diag_read();
  // The capture opens after run_diag_read, so the message has to come from shutdown, which is
  // where the timing file is written, even when no frame has run.
  testing::internal::CaptureStderr();
  run_diag_shutdown(0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("could not write frame timing file: " + file), std::string::npos) << err;
}

TEST_F(RunDiag, VolumeDemoLowersTheVolumeOnceAtItsFrame) {
  // 0x10 is 16, so frames 0 to 15 leave the volume at 3 and from frame 16 on it reads 0.
  setenv("TOLVANE_VOLUME_DEMO", "0x10", 1);
  g_host_settings.Volume = 3;
  g_host_settings.config_dirty = 0;
  for (uint32_t f = 0; f < 40; f++) {
    run_diag_volume_demo(f);
    EXPECT_EQ(g_host_settings.Volume, f < 16 ? 3 : 0) << "frame " << f;
  }
  // Lowering the volume also has to mark the settings as changed; the flag was cleared above so
  // that the mark can only come from these calls.
  EXPECT_EQ(g_host_settings.config_dirty, 1);
}

// An empty value counts as unset, as for every switch (the title's own
// variable is then looked at); anything else that is no whole count refuses
// the run, naming the variable that holds it.
TEST_F(RunDiag, FrameBudgetIsAWholeCountOrTheRunIsRefused) {
  // The large numbers catch wrapping: 4294967296 is 2^32 and would become 0 in 32 bits,
  // 18446744073709551617 is 2^64 + 1 and would become 1 in 64. Leading zeros do not mean octal,
  // since 000000000012 is 12 and not 10.
  struct Case {
    const char *value;     // TOLVANE_RUN_FRAMES; null: unset
    const char *prefixed;  // the title's FOO_RUN_FRAMES; null: unset
    bool taken;
    uint32_t frames;
  } cases[] = {
      {nullptr, nullptr, true, 0},       {"0", nullptr, true, 0},          {"1", nullptr, true, 1},
      {"007", nullptr, true, 7},         {"000000000012", nullptr, true, 12}, {"4294967295", nullptr, true, 4294967295u},
      {"", nullptr, true, 0},            {"-1", nullptr, false, 0},        {"abc", nullptr, false, 0},
      {"1e9", nullptr, false, 0},        {"4294967296", nullptr, false, 0}, {"99999999999", nullptr, false, 0},
      {"18446744073709551617", nullptr, false, 0}, {" 5", nullptr, false, 0}, {"5 ", nullptr, false, 0},
      {"+5", nullptr, false, 0},         {"0x10", nullptr, false, 0},      {"12abc", nullptr, false, 0},
      {" ", nullptr, false, 0},          {"", "5", true, 5},               {"", "", true, 0},
      {nullptr, "", true, 0},            {"", "abc", false, 0},            {"7", "abc", true, 7},
  };
  static GameDescriptor desc = {};
  desc.env_prefix = "FOO";
  // The descriptor is global, so the old pointer is put back at the end. The loop therefore uses
  // EXPECT only: a failing ASSERT would return early and leave the prefix FOO in place for later
  // tests.
  const GameDescriptor *saved = g_host_descriptor;
  g_host_descriptor = &desc;
  for (const Case &c : cases) {
    SetUp();
    unsetenv("FOO_RUN_FRAMES");
    // A value no case expects, so each call has to store its own result. A refused value must
    // leave 0 here, not the old count.
    g_run_frames = 12345;
    if (c.value) setenv("TOLVANE_RUN_FRAMES", c.value, 1);
    if (c.prefixed) setenv("FOO_RUN_FRAMES", c.prefixed, 1);
    // The outermost quotes are missing on purpose; the messages below add them, giving for
    // instance "7", "abc".
    const std::string shown = std::string(c.value ? c.value : "(unset)") + "\", \"" + (c.prefixed ? c.prefixed : "(unset)");
    testing::internal::CaptureStderr();
    bool taken = run_diag_read_frame_budget();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(taken, c.taken) << '"' << shown << "\": " << err;
    EXPECT_EQ(g_run_frames, c.frames) << '"' << shown << '"';
    if (!c.taken) {
      // Tells which variable the refusal must name. For "" and "abc" the first counts as unset, so
      // the log has to say FOO_RUN_FRAMES="abc".
      bool own = c.value && *c.value;
      std::string named = std::string(own ? "TOLVANE_RUN_FRAMES=\"" : "FOO_RUN_FRAMES=\"") +
                          (own ? c.value : c.prefixed) + "\" is not a frame count";
      EXPECT_NE(err.find(named), std::string::npos) << '"' << shown << "\": " << err;
    } else {
      // An accepted budget must be silent.
      EXPECT_EQ(err, "") << '"' << shown << '"';
    }
  }
  unsetenv("FOO_RUN_FRAMES");
  g_host_descriptor = saved;
}

// The trace and timing files are written only as files: a link standing at
// the name is not followed (its target keeps its bytes) and a FIFO is
// neither waited on nor written into; the log names the file and what
// stands there.
TEST_F(RunDiag, TraceAndTimingFilesRefuseLinksAndFifos) {
  struct Case {
    const char *name;
    const char *variable;
    bool fifo;
    const char *logged;
  } cases[] = {
      {"trace at a link", "TOLVANE_STATE_TRACE", false, "could not open state trace file: "},
      {"trace at a FIFO", "TOLVANE_STATE_TRACE", true, "could not open state trace file: "},
      {"timing at a link", "TOLVANE_FRAME_TIMING", false, "could not write frame timing file: "},
      {"timing at a FIFO", "TOLVANE_FRAME_TIMING", true, "could not write frame timing file: "},
  };
  for (const Case &c : cases) {
    SetUp();
    TempDir dir;
    const std::string path = dir.path + "/out.csv", victim = dir.path + "/victim.txt";
    write_file(victim, "keep");
    // Stays -1 in the link cases, which have nothing to read or close at the end.
    int reader = -1;
    if (c.fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << c.name;
      // A reader, so a writer that opened the FIFO would not wait on it: what
      // it wrote would show here.
      reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0) << c.name;
    } else {
      ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0) << c.name;
    }
    setenv(c.variable, path.c_str(), 1);
    // The capture spans the whole run from reading the switches to shutdown, so one sequence of
    // calls serves both files, whichever step logs the refusal.
    testing::internal::CaptureStderr();
    run_diag_read();
    run_diag_pass_begin(1);
    run_diag_stage(kStageGuest, 0.001);
    run_diag_state_trace(1);
    run_diag_timing_row(1, 0.5);
    run_diag_shutdown(1);
    std::string err = testing::internal::GetCapturedStderr();
    unsetenv(c.variable);
    EXPECT_NE(err.find(c.logged + path + (c.fifo ? " (a FIFO stands there" : " (a link stands there")),
              std::string::npos)
        << c.name << ": " << err;
    EXPECT_EQ(read_file(victim), "keep") << c.name << ": written through the link";
    if (reader >= 0) {
      char byte;
      // The reader does not block: it gets 0 when no writer has the FIFO open and -1 when one has
      // but sent nothing. Only a positive count means that bytes arrived.
      EXPECT_LE(read(reader, &byte, 1), 0) << c.name << ": written into the FIFO";
      close(reader);
    }
  }
}

}  // namespace
