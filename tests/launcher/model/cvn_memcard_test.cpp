/*
 * Checks that a blank memory card image is created with the right layout, and that a refusal or
 * failure neither harms an existing file nor leaves a partial one. Each test works on paths inside
 * the fixture's directory and judges the return code together with what is on disk.
 */
#include "launcher/model/cvn_memcard.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "tests/launcher/launcher_fixture.h"

using namespace launcher_test;

namespace {
class Memcard : public LauncherDir {};

// The last byte of a 128-byte frame is its checksum, so the XOR stops at byte 126.
uint8_t xor_frame(const uint8_t *f) {
  uint8_t x = 0;
  for (int i = 0; i < 127; i++) x ^= f[i];
  return x;
}
}  // namespace

TEST_F(Memcard, BlankImageLayout) {
  ASSERT_EQ(cvn_memcard_create_blank(path("card.mcd").c_str()), 0);
  Bytes b = read_bytes(path("card.mcd"));
  ASSERT_EQ(b.size(), CVN_MEMCARD_SIZE);
  struct stat st;
  ASSERT_EQ(stat(path("card.mcd").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  struct Case {
    int first, last;
    // Frame 0 starts with "MC", and 0x4D ^ 0x43 = 0x0E. In frames 16 to 35 the 0xFF bytes come in
    // pairs and cancel to 0.
    uint8_t byte0, checksum;
  } cases[] = {{0, 0, 'M', 0x0E}, {1, 15, 0xA0, 0xA0}, {16, 35, 0xFF, 0x00}, {36, 62, 0, 0}};
  for (const Case &c : cases)
    for (int f = c.first; f <= c.last; f++) {
      const uint8_t *fr = &b[f * 128];
      EXPECT_EQ(fr[0], c.byte0) << "frame " << f;
      EXPECT_EQ(fr[127], c.checksum) << "frame " << f;
      if (f > 0 && f < 36) {
        EXPECT_EQ(fr[127], xor_frame(fr)) << "frame " << f;
      }
    }
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + 128, b.begin() + 63 * 128)) << "frame 63 is a copy of frame 0";
  // The 64 header frames take 64 * 128 = 8192 bytes; card data starts there.
  for (size_t i = 8192; i < b.size(); i++) ASSERT_EQ(b[i], 0xFF) << "data byte " << i;
}

TEST_F(Memcard, NeverReplacesAFileAndRefusesNoPath) {
  write_text(path("old.mcd"), "keep me");
  EXPECT_EQ(cvn_memcard_create_blank(path("old.mcd").c_str()), -1);
  EXPECT_EQ(read_text(path("old.mcd")), "keep me");
  EXPECT_EQ(cvn_memcard_create_blank(""), -1);
  EXPECT_EQ(cvn_memcard_create_blank(nullptr), -1);
  EXPECT_EQ(cvn_memcard_create_blank(path("missing/dir/card.mcd").c_str()), -1);
}

TEST_F(Memcard, AFailedWriteLeavesNoFileBehind) {
  // A file-size limit below the image makes the write fail part-way.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write return an error instead.
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit low = old;
  // Only the soft limit drops, so the process may raise it again afterwards.
  low.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  int rc = cvn_memcard_create_blank(path("card.mcd").c_str());
  // Limit and handler are restored before the checks, so a failed check can still write its output
  // to a file.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(rc, -1);
  EXPECT_FALSE(exists(path("card.mcd"))) << "a half-written card would block the next try";
  EXPECT_EQ(cvn_memcard_create_blank(path("card.mcd").c_str()), 0);
}
