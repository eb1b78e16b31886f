/*
 * Drives the frame dump code through environment variables and reads back the files it writes. The
 * fixture clears those variables and resets the dump state before a test, so a test first sets
 * what it needs and then starts dumping into a folder under the temporary one. The checks open the
 * JSON, memory and bitmap files by frame number and compare sizes, offsets and text. The bitmap
 * series runs without begin() and follows the global g_frame, which the fixture sets back to 0
 * afterwards.
 */
#include "diag/framedump.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "core/hash/hashes.h"
#include "core/ppu/ppu.h"
#include "core/snes/machine.h"
#include "diag_test_util.h"

namespace {

struct FrameDumpTest : ::testing::Test {
  DiagTempDir dir;
  std::string out;
  void SetUp() override {
    framedump_reset_for_tests();
    for (const char *v : {"TOLVANE_FRAMEDUMP_START", "TOLVANE_FRAMEDUMP_END", "TOLVANE_FRAMEDUMP_PIXELS",
                          "TOLVANE_FRAMEDUMP_VIDEO", "TOLVANE_FRAME_BMP", "TOLVANE_FRAME_BMP_FRAME",
                          "TOLVANE_FRAME_BMP_DIR", "TOLVANE_FRAME_BMP_START", "TOLVANE_FRAME_BMP_END",
                          "TOLVANE_FRAME_BMP_STEP"})
      unsetenv(v);
    out = dir.path + "/dump";
  }
  void TearDown() override {
    framedump_reset_for_tests();
    g_frame = 0;
  }
  bool begin() {
    StderrCapture cap;
    return framedump_begin(out.c_str());
  }
};

bool file_exists_in(const std::string &dir, const std::string &name) {
  struct stat st;
  return stat((dir + "/" + name).c_str(), &st) == 0;
}

// The uint8_t casts keep a char of 0x80 or more from being sign-extended over the higher bytes;
// the last byte is widened to uint32_t because shifting it by 24 as an int could reach the sign
// bit.
uint32_t le32(const std::string &s, size_t at) {
  return (uint8_t)s[at] | (uint8_t)s[at + 1] << 8 | (uint8_t)s[at + 2] << 16 | (uint32_t)(uint8_t)s[at + 3] << 24;
}

}  // namespace

TEST_F(FrameDumpTest, RangeJsonAndWorkRam) {
  setenv("TOLVANE_FRAMEDUMP_START", "0x10", 1);
  setenv("TOLVANE_FRAMEDUMP_END", "17", 1);
  ASSERT_TRUE(begin());
  static uint8_t wram[0x20000];
  for (size_t i = 0; i < sizeof wram; i++) wram[i] = (uint8_t)(i * 7 + 3);
  // Frames 15 and 18 lie just outside the range 0x10 to 17, so this covers both ends and shows
  // that 16 and 17 are included.
  for (uint32_t f = 15; f <= 18; f++) framedump_frame_end(f, wram);
  EXPECT_FALSE(file_exists_in(out, "frame_000015.json"));
  EXPECT_FALSE(file_exists_in(out, "frame_000018.json"));
  std::string bin = diag_read_file(out + "/frame_000016_wram.bin");
  ASSERT_EQ(bin.size(), 131072u);
  char crc[16];
  snprintf(crc, sizeof crc, "0x%08X", crc32(bin.data(), bin.size()));
  std::string json = diag_read_file(out + "/frame_000016.json");
  EXPECT_EQ(json, std::string("{\n  \"frame\": 16,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"") + crc + "\"\n}\n");
  EXPECT_TRUE(JsonCheck(json).ok());
  EXPECT_TRUE(file_exists_in(out, "frame_000017.json"));
  uint32_t pixel = 0x00112233;
  framedump_bmp(16, &pixel, 4, 1, 1);
  EXPECT_FALSE(file_exists_in(out, "frame_000016.bmp")) << "no pictures without TOLVANE_FRAMEDUMP_PIXELS=1";
}

TEST_F(FrameDumpTest, PicturesAndVideo) {
  setenv("TOLVANE_FRAMEDUMP_PIXELS", "1", 1);
  setenv("TOLVANE_FRAMEDUMP_VIDEO", "1", 1);
  ASSERT_TRUE(begin());
  uint32_t pixels[2 * 3] = {1, 2, 0xDEAD, 3, 4, 0xBEEF};  // 2x2 picture in rows of 3
  framedump_bmp(5, pixels, 12, 2, 2);
  std::string bmp = diag_read_file(out + "/frame_000005.bmp");
  ASSERT_EQ(bmp.size(), 54u + 16u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(le32(bmp, 2), 70u);
  EXPECT_EQ((int32_t)le32(bmp, 22), -2) << "top-down";
  EXPECT_EQ(le32(bmp, 54), 1u);
  // Offset 62 is the 54-byte header plus one row of 2 x 4 bytes. Copying the rows as if packed
  // would put 0xDEAD here.
  EXPECT_EQ(le32(bmp, 62), 3u) << "rows taken pitch bytes apart";
  framedump_bmp(6, pixels, 4, 2, 2);  // pitch below width x 4
  EXPECT_FALSE(file_exists_in(out, "frame_000006.bmp"));
  static Ppu ppu;
  memset(&ppu, 0, sizeof ppu);
  ppu.vram[1] = 0xA1B2;
  ppu.r.bgmode = 3;
  framedump_video(5, &ppu);
  std::string vram = diag_read_file(out + "/frame_000005_vram.bin");
  ASSERT_EQ(vram.size(), 65536u);
  // Word 1 fills bytes 2 and 3 with the low byte first, so 0xA1B2 shows 0xB2 at byte 2.
  EXPECT_EQ((uint8_t)vram[2], 0xB2);
  EXPECT_EQ(diag_read_file(out + "/frame_000005_cgram.bin").size(), 512u);
  std::string ppu_json = diag_read_file(out + "/frame_000005_ppu.json");
  EXPECT_EQ(ppu_json.rfind("{\"frame\":5,\"bgmode\":3,", 0), 0u) << ppu_json;
  EXPECT_TRUE(JsonCheck(ppu_json).ok()) << ppu_json;
}

TEST_F(FrameDumpTest, UnwritableFolderIsReportedAndDumpsStayOff) {
  // A plain file stands where a parent folder is needed, so creating sub fails even for root,
  // which permission bits would not stop.
  std::string blocker = dir.path + "/file";
  FILE *f = fopen(blocker.c_str(), "w");
  fclose(f);
  out = blocker + "/sub";
  StderrCapture cap;
  EXPECT_FALSE(framedump_begin(out.c_str()));
  EXPECT_NE(cap.take().find("framedump: cannot create '"), std::string::npos);
  EXPECT_FALSE(framedump_active());
  static uint8_t wram[0x20000];
  framedump_frame_end(0, wram);  // nothing happens, nothing crashes
}

TEST_F(FrameDumpTest, BmpSeriesFollowsTheFrameCounter) {
  std::string series = dir.path + "/series";
  ASSERT_EQ(mkdir(series.c_str(), 0777), 0);
  setenv("TOLVANE_FRAME_BMP_DIR", series.c_str(), 1);
  uint32_t pixel = 0x00FF0000;
  uint32_t dst = 0;
  // Fourteen calls, of which those at 0, 60 and 120 leave a picture: with no step set, the spacing
  // is 60 frames.
  for (uint32_t f = 0; f <= 130; f += 10) {
    g_frame = f;
    framedump_frame_bmp(&dst, 4, &pixel, 1, 1);
  }
  EXPECT_EQ(dst, pixel) << "the copy comes first";
  // Folder order is unspecified; the zero-padded names sort in frame order.
  std::vector<std::string> files = diag_list(series, "frame_");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"frame_000000.bmp", "frame_000060.bmp", "frame_000120.bmp"}));
}
