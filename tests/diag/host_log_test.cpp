// The host log's ring, limits and fatal latch.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "diag/crash.h"
#include "diag/host_log.h"

namespace {

// Shared by the tests of the fixture below; a snapshot replaces the previous one, so take a new
// one after logging and before reading a field.
HostLogSnapshot g_shot;

struct HostLog : ::testing::Test {
  // The log is process-wide, so lines, the latch or an identity left by one test would reach the
  // next.
  void SetUp() override { host_log_reset_for_tests(); }
  void TearDown() override { host_log_reset_for_tests(); }
};

TEST_F(HostLog, RingKeepsTheNewest160OldestFirst) {
  testing::internal::CaptureStderr();
  for (int i = 1; i <= 200; i++) host_log("line %d", i);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(host_log_snapshot(&g_shot, 0));
  EXPECT_EQ(g_shot.write_idx, 200u);
  ASSERT_EQ(g_shot.count, 160u);
  for (uint32_t i = 0; i < g_shot.count; i++)
    EXPECT_EQ(std::string(g_shot.lines[i].msg), "line " + std::to_string(41 + i)) << "entry " << i;
  EXPECT_LE(g_shot.lines[0].t_ms, g_shot.lines[159].t_ms);
}

TEST_F(HostLog, FirstLineIsTimeZeroAndLongLinesAreCut) {
  testing::internal::CaptureStderr();
  host_log("%s", std::string(300, 'x').c_str());
  host_log("short");
  std::string err = testing::internal::GetCapturedStderr();
  // rfind at position 0 tests for a prefix. The 300 characters are cut to 191 on stderr as well as
  // in the ring, and the newline still follows.
  EXPECT_EQ(err.rfind("[host +0.000s] " + std::string(191, 'x') + "\n", 0), 0u) << err.substr(0, 40);
  ASSERT_TRUE(host_log_snapshot(&g_shot, 0));
  ASSERT_EQ(g_shot.count, 2u);
  EXPECT_EQ(std::string(g_shot.lines[0].msg), std::string(191, 'x'));
  EXPECT_EQ(g_shot.lines[0].t_ms, 0u);
}

TEST_F(HostLog, FatalLatch) {
  EXPECT_EQ(crash_has_fatal(), 0);
  testing::internal::CaptureStderr();
  crash_set_fatal(nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("] FATAL: (null)\n"), std::string::npos) << err;
  EXPECT_EQ(crash_has_fatal(), 1);
  ASSERT_TRUE(host_log_snapshot(&g_shot, 0));
  EXPECT_STREQ(g_shot.fatal, "(null)");
  // The latch stays set; the report names the last message.
  testing::internal::CaptureStderr();
  crash_set_fatal("unable to load rom");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(crash_has_fatal(), 1);
  ASSERT_TRUE(host_log_snapshot(&g_shot, 0));
  EXPECT_STREQ(g_shot.fatal, "unable to load rom");
  // Entries run oldest first, so count - 1 is the newest: a fatal message also goes into the ring,
  // with its prefix.
  EXPECT_STREQ(g_shot.lines[g_shot.count - 1].msg, "FATAL: unable to load rom");
}

TEST_F(HostLog, ReportIdentityDefaultsAndCuts) {
  ASSERT_TRUE(host_log_snapshot(&g_shot, 0));
  EXPECT_STREQ(g_shot.game, "unknown");
  EXPECT_STREQ(g_shot.version, "dev");
  testing::internal::CaptureStderr();
  // A null version leaves the default in place, while the 100-character name is cut to 63 in both
  // the snapshot and the logged line.
  host_report(std::string(100, 'g').c_str(), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(host_log_snapshot(&g_shot, 0));
  EXPECT_EQ(std::string(g_shot.game), std::string(63, 'g'));
  EXPECT_STREQ(g_shot.version, "dev");
  EXPECT_NE(err.find("host_report: " + std::string(63, 'g') + " dev"), std::string::npos) << err;
}

TEST_F(HostLog, TwoThreadsLoseNoLine) {
  testing::internal::CaptureStderr();
  auto writer = [](int id) {
    for (int i = 0; i < 500; i++) host_log("t%d %d", id, i);
  };
  std::thread a(writer, 1), b(writer, 2);
  a.join();
  b.join();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(host_log_snapshot(&g_shot, 0));
  // Two threads write 500 lines apiece; a lost update of the index would leave it below 1000.
  EXPECT_EQ(g_shot.write_idx, 1000u);
  // How the threads interleave is not fixed, so the check stops at the first letter, which both
  // formats share.
  for (uint32_t i = 0; i < g_shot.count; i++) EXPECT_EQ(g_shot.lines[i].msg[0], 't') << "entry " << i;
}

TEST(CrashJsonEscape, EscapesAndStopsAtTheLimit) {
  struct Case {
    const char *name;
    const char *in;
    size_t limit;
    const char *out;
  } cases[] = {
      {"plain", "abc", 64, "abc"},
      {"quote and backslash", "a\"b\\c", 64, "a\\\"b\\\\c"},
      {"newline return tab", "\n\r\t", 64, "\\n\\r\\t"},
      {"other control bytes", "\x01\x1f", 64, "\\u0001\\u001f"},
      {"well-formed UTF-8 as it is", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae", 64, "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae"},
      // Each byte that starts no well-formed sequence is one U+FFFD.
      {"a stray continuation byte", "a\x80z", 64, "a\xef\xbf\xbdz"},
      {"a byte no UTF-8 text holds", "\xff\xfe", 64, "\xef\xbf\xbd\xef\xbf\xbd"},
      {"an overlong slash", "\xc0\xaf", 64, "\xef\xbf\xbd\xef\xbf\xbd"},
      {"an overlong three-byte form", "\xe0\x80\xaf", 64, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"a surrogate", "\xed\xa0\x80", 64, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 64, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"a sequence cut by the end", "ab\xe2\x82", 64, "ab\xef\xbf\xbd\xef\xbf\xbd"},
      {"a sequence cut by a plain byte", "\xe2\x82z", 64, "\xef\xbf\xbd\xef\xbf\xbdz"},
      {"a sequence goes whole where 6 bytes remain", "abcd\xe2\x82\xac", 10, "abcd\xe2\x82\xac"},
      {"stops when fewer than 6 bytes remain", "abcdefghij", 8, "abc"},
      {"a limit under 6 writes nothing", "abc", 5, ""},
  };
  for (const Case &c : cases) {
    char out[128];
    // The returned length bounds the comparison below, so the test does not rely on a terminating
    // zero.
    size_t n = crash_json_escape(out, c.limit, c.in);
    EXPECT_EQ(std::string(out, n), c.out) << c.name;
    EXPECT_LE(n, c.limit) << c.name;
  }
}

}  // namespace
