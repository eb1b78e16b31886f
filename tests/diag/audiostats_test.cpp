/*
 * Tests the audio statistics: the sample, consume and underflow counters, the text lines that
 * TOLVANE_AUDIO_STATS switches on, and the ring of port events. The module's state is global, so
 * the fixture resets it around each test and replaces its clock with g_now, which moves only when
 * a test moves it. The last test drives a whole APU and lets the diagnostic hooks do the
 * reporting; the others call the audiostats functions directly and then compare totals, events or
 * printed text.
 */
#include "diag/audiostats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "core/apu/apu.h"
#include "core/apu/spc700.h"
#include "core/snes/diag_hooks.h"
#include "diag/core_hooks.h"
#include "diag_test_util.h"
#include "tests/core/apu/apu_ptr.h"
#include "tests/support/not_a_file.h"

namespace {

uint64_t g_now;
uint64_t fake_ticks() { return g_now; }

// The variable is cleared on both sides, so neither the caller's environment nor an earlier test
// decides where the output goes.
struct AudioStatsTest : ::testing::Test {
  void SetUp() override {
    audiostats_reset_for_tests();
    audiostats_set_tick_source(fake_ticks);
    g_now = 5000;
    unsetenv("TOLVANE_AUDIO_STATS");
  }
  void TearDown() override {
    audiostats_reset_for_tests();
    audiostats_set_tick_source(nullptr);
    unsetenv("TOLVANE_AUDIO_STATS");
  }
};

// Copies out the log from event 0, oldest first. The buffer holds a full ring and is static to
// keep it off the stack; the returned vector is a copy, so a later call leaves earlier results
// alone.
std::vector<PortEvent> all_events() {
  static PortEvent buf[kPortEventRing];
  uint64_t oldest = 0, total = 0;
  uint32_t n = audiostats_port_events(0, kPortEventRing, buf, &oldest, &total);
  return std::vector<PortEvent>(buf, buf + n);
}

}  // namespace

TEST_F(AudioStatsTest, OutputFollowsTheSwitch) {
  const char *header = "# ms produced consumed dropped";
  {
    setenv("TOLVANE_AUDIO_STATS", "0", 1);
    StderrCapture cap;
    audiostats_sample(0, 0, false, 1);
    EXPECT_EQ(cap.take(), "") << "0 is off";
  }
  // The reset starts a new run, in which the changed variable takes effect.
  audiostats_reset_for_tests();
  {
    setenv("TOLVANE_AUDIO_STATS", "1", 1);
    StderrCapture cap;
    audiostats_sample(0, 0, false, 1);
    audiostats_sample(0, 0, false, 2);  // same second: no line
    g_now += 1000;
    audiostats_sample(0, 0, false, 3);
    std::string out = cap.take();
    EXPECT_EQ(out.find(header), 0u) << out;
    // The sample that printed no line still counts: produced goes from 1 at 5000 ms to 3 at 6000
    // ms. The equal pair further along is the occupancy passed in and its high-water mark.
    EXPECT_NE(out.find("\n5000 1 0 0 0 0 0 0 1 1 0 0 0 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n6000 3 0 0 0 0 0 0 3 3 0 0 0 0\n"), std::string::npos) << out;
  }
  DiagTempDir dir;
  std::string path = dir.path + "/stats.txt";
  for (int run = 0; run < 2; run++) {
    audiostats_reset_for_tests();
    setenv("TOLVANE_AUDIO_STATS", path.c_str(), 1);
    audiostats_sample(0, 0, false, 1);
  }
  // Ends the second run before its file is read.
  audiostats_reset_for_tests();
  std::string text = diag_read_file(path);
  EXPECT_EQ(text.find(header), 0u);
  EXPECT_NE(text.find(header, 1), std::string::npos) << "appended, with a header once per run\n" << text;
}

// The statistics file is appended to only as a file: a link at its name is
// not followed (its target keeps its bytes), a FIFO with no reader is not
// waited on (the run goes on, within the watch's limit) and a device is not
// written; the message names the file and what stands there.
TEST_F(AudioStatsTest, OnlyAFileIsAppendedTo) {
  struct Case {
    const char *what;  // as the message names it
    mode_t kind;
  } cases[] = {{"a link", S_IFLNK}, {"a FIFO", S_IFIFO}, {"a device", S_IFCHR}};
  for (const Case &c : cases) {
    DiagTempDir dir;
    const std::string path = dir.path + "/stats.txt", victim = dir.path + "/victim.txt";
    temp_write(victim, "keep");
    if (int err = put_not_a_file(path, c.kind, victim)) {
      // Reported without ending the test, so the remaining kinds are still tried.
      ADD_FAILURE() << c.what << " cannot be made in the test's folder (" << std::strerror(err)
                    << "; a device needs root, as the tests run)";
      continue;
    }
    std::string err;
    // A child process, because an open that blocks on the FIFO would otherwise hang the whole test
    // program; the variable is also set only there.
    ChildResult r = run_child_watched(dir.path, &err, 20, [&] {
      setenv("TOLVANE_AUDIO_STATS", path.c_str(), 1);
      audiostats_sample(0, 0, false, 1);
    });
    EXPECT_FALSE(r.timed_out) << c.what << ": start-up waited on the statistics file";
    EXPECT_TRUE(r.exited && r.code == 0) << c.what << ": " << err;
    EXPECT_NE(err.find("audio_stats: cannot open '" + path + "' for appending: " + c.what +
                       " stands there, not a file\n"),
              std::string::npos)
        << c.what << ": " << err;
    EXPECT_EQ(diag_read_file(victim), "keep") << c.what << ": written through the link";
    // lstat looks at the link itself; stat would follow it and report the victim, a regular file.
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << c.what;
    EXPECT_EQ(st.st_mode & S_IFMT, c.kind) << c.what << ": replaced";
  }
}

TEST_F(AudioStatsTest, DropsAudibilityAndRuns) {
  struct Case {
    int16_t l, r;
    // Audible means that either channel's magnitude is above 256: 256 and -256 are not, -257 is.
    bool audible;
  } cases[] = {{300, 0, true}, {256, -256, false}, {0, -257, true}, {-256, 256, false}};
  for (const Case &c : cases) {
    uint64_t before = audiostats_totals().dropped_audible;
    audiostats_sample(c.l, c.r, true, 10);
    EXPECT_EQ(audiostats_totals().dropped_audible - before, c.audible ? 1u : 0u) << c.l << "," << c.r;
  }
  EXPECT_EQ(audiostats_totals().drop_runs, 1u) << "consecutive drops are one run";
  // The stored sample ends the first run, so the next drop opens run 2; the consume ends that one,
  // and the drop after it opens run 3.
  audiostats_sample(0, 0, false, 10);
  audiostats_sample(0, 0, true, 10);
  audiostats_consume(0, 64, 3);
  audiostats_sample(0, 0, true, 10);
  AudioStatsTotals t = audiostats_totals();
  EXPECT_EQ(t.drop_runs, 3u) << "a stored sample and a consume each close the run";
  // Four drops in the loop and two after it make 6; the one stored sample brings produced to 7.
  // Occupancy is the 10 given with the last sample, not the 3 given with the consume.
  EXPECT_EQ(t.dropped, 6u);
  EXPECT_EQ(t.produced, 7u);
  EXPECT_EQ(t.consumed, 64u);
  EXPECT_EQ(t.occupancy, 10u);
  audiostats_underflow(2, 30);
  audiostats_priming(1);
  t = audiostats_totals();
  EXPECT_EQ(t.underflows, 1u);
  EXPECT_EQ(t.missing_frames, 30u);
  EXPECT_EQ(t.priming, 1u);
  // Occupancy follows the latest call, here the priming with 1, while the high-water mark stays at
  // 10.
  EXPECT_EQ(t.occupancy, 1u);
  EXPECT_EQ(t.hiwater, 10u);
}

TEST_F(AudioStatsTest, PortReadsAreLoggedWhenTheyTellSomethingNew) {
  audiostats_cpu_port_read(1, 0xAA);
  audiostats_cpu_port_read(1, 0xAA);
  EXPECT_EQ(all_events().size(), 1u) << "the same value twice is one cpu_rd";
  audiostats_spc_port_write(1, 0xAA);
  audiostats_cpu_port_read(1, 0xAA);
  std::vector<PortEvent> e = all_events();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_STREQ(audiostats_event_name(e[1].kind), "spc_wr");
  EXPECT_STREQ(audiostats_event_name(e[2].kind), "cpu_rd") << "an SPC write in between logs the read again";
  audiostats_spc_port_read(6, 0x10);  // port 6 is port 2
  // Same port and value as the read through port 6, so it adds no event. The delivery that follows
  // makes the same read news again, which gives six events in all.
  audiostats_spc_port_read(2, 0x10);
  audiostats_port_delivered(2, 0x10);
  audiostats_spc_port_read(2, 0x10);
  e = all_events();
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[3].port, 2);
  EXPECT_STREQ(audiostats_event_name(e[4].kind), "cpu_ap");
  EXPECT_STREQ(audiostats_event_name(e[5].kind), "spc_rd");
  // A number that belongs to no event kind still gets a printable name.
  EXPECT_STREQ(audiostats_event_name(1), "?");
}

TEST_F(AudioStatsTest, RingKeepsTheNewestEvents) {
  // 70000 events overrun the 65536-entry ring, so the first 4464 are lost. Each value is the low
  // byte of its event's number, which lets the checks below tell which events survived.
  for (int i = 0; i < 70000; i++) audiostats_cpu_port_write(i & 3, (uint8_t)i);
  static PortEvent buf[kPortEventRing];
  uint64_t oldest = 0, total = 0;
  uint32_t n = audiostats_port_events(0, kPortEventRing, buf, &oldest, &total);
  EXPECT_EQ(n, 65536u);
  EXPECT_EQ(total, 70000u);
  // Asking from event 0 starts at the oldest one kept, number 4464, whose value is 4464 mod 256 =
  // 112.
  EXPECT_EQ(oldest, 70000u - 65536u);
  EXPECT_EQ(buf[0].value, (uint8_t)(70000 - 65536));
  EXPECT_EQ(buf[n - 1].value, (uint8_t)69999);
  // The start is an event number counted from the reset, not a position in the ring, and the count
  // limits the result although ten events remain.
  n = audiostats_port_events(69990, 4, buf, &oldest, &total);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(buf[0].value, (uint8_t)69990);
}

// The port log of a unit that polls its ports comes out the same whether the
// polling loop is replayed (reads the log would ignore are then skipped, and
// short runs take the quick path) or run instruction by instruction.
TEST_F(AudioStatsTest, APolledPortLogsTheSameWithOrWithoutTheReplay) {
  struct Case {
    const char *name;
    std::vector<uint8_t> program;  // at $0200; empty: the boot ROM waits for $CC
  } cases[] = {
      {"boot ROM", {}},
      {"RAM loop over two ports",
       {0x8F, 0x00, 0xF1,                     // boot ROM off
        0xE4, 0xF4, 0x64, 0xF5, 0xF0, 0xFA,   // - mov a,$f4 : cmp a,$f5 : beq -
        0xC4, 0xF6, 0x2F, 0xF6}},             //   mov $f6,a : bra -
  };
  const DiagHooks saved = g_diag_hooks;
  // This test never calls the logging functions itself: port events and samples reach the
  // statistics through these hooks.
  diag_install_core_hooks();
  for (const Case &c : cases) {
    std::vector<PortEvent> log[2];
    uint64_t produced[2] = {}, replayed = 0;
    for (int skip = 0; skip < 2; skip++) {
      audiostats_reset_for_tests();
      g_apu_poll_skip = skip != 0;
      ApuPtr apu(apu_new());
      Apu *m = apu.get();
      apu_reset(m);
      // Starts the unit in the test's own program instead of the boot ROM, with no cycles left
      // over from an instruction in progress.
      if (!c.program.empty()) {
        std::memcpy(m->ram + 0x200, c.program.data(), c.program.size());
        m->spc->pc = 0x200;
        m->op_cycles_left = 0;
      }
      // Both passes start from the same seed, so they get the same port writes and run lengths.
      // The low eight bits are shifted out because they repeat with short periods in a generator
      // of this kind.
      uint32_t rng = 12345;
      auto next = [&rng] { return rng = rng * 1103515245u + 12345u, rng >> 8; };
      uint64_t guest = 0;
      for (int r = 0; r < 4000; r++) {
        // Of 100 draws, 4 write a port at once, 3 queue a write up to 299 cycles ahead, which can
        // land in the middle of a run, and the rest write nothing. The values are 0 to 2, never
        // $CC, so the boot ROM stays in its waiting loop.
        uint32_t what = next() % 100;
        if (what < 4) apu_set_port_direct(m, (uint8_t)(next() & 1), (uint8_t)(next() % 3));
        else if (what < 7) apu_queue_port_write(m, (uint8_t)(next() & 1), (uint8_t)(next() % 3), guest = m->total_cycles + next() % 300);
        // About one run in ten is long, up to 2000 cycles; the others are 1 to 14 cycles, for the
        // quick path.
        apu_run_cycles(m, next() % 10 == 0 ? 1 + next() % 2000 : 1 + next() % 14);
      }
      log[skip] = all_events();
      produced[skip] = audiostats_totals().produced;
      // The second pass overwrites the first's count, so what remains is the count with the replay
      // on.
      replayed = m->poll.replayed;
    }
    g_apu_poll_skip = true;
    // Guards against an empty success: without replayed work both passes would be the same run,
    // and the logs would agree whatever the replay does.
    EXPECT_GT(replayed, 10000u) << c.name << ": the replay was not used";
    EXPECT_EQ(produced[0], produced[1]) << c.name;
    ASSERT_EQ(log[0].size(), log[1].size()) << c.name;
    EXPECT_GT(log[0].size(), 100u) << c.name << ": too few port events to tell";
    for (size_t i = 0; i < log[0].size(); i++) {
      const PortEvent &a = log[0][i], &b = log[1][i];
      // The sample clock is compared too, so an event with the right value logged at the wrong
      // moment fails.
      ASSERT_TRUE(a.kind == b.kind && a.port == b.port && a.value == b.value && a.sample_clock == b.sample_clock)
          << c.name << ": event " << i << " differs (kind " << (int)a.kind << "/" << (int)b.kind << ", sample "
          << a.sample_clock << "/" << b.sample_clock << ")";
    }
  }
  g_diag_hooks = saved;
}
