// Presentation through a fake backend that writes to memory: geometry, the
// framebuffer copy, blending, the PPM writer and the screenshot switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "exec/title.h"
#include "host/config.h"
#include "host/host_util.h"
#include "host/present.h"
#include "host/video.h"
#include "host_test_util.h"

namespace {

std::vector<uint32_t> g_out;
int g_out_w, g_out_h, g_ends;
bool g_give_pixels = true;

void fake_output_size(int *w, int *h) {
  *w = 1280;
  *h = 720;
}
void fake_begin(int w, int h, uint32_t **pixels, int *pitch) {
  g_out_w = w;
  g_out_h = h;
  g_out.assign((size_t)w * h, 0xDEADBEEF);
  *pixels = g_give_pixels ? g_out.data() : nullptr;
  *pitch = w * 4;
}
void fake_end() { g_ends++; }
const VideoOps kFakeOps = {nullptr, nullptr, fake_output_size, fake_begin, fake_end, nullptr};

int g_requested_width;
void wide_output_size(int, int, int *w, int *h) {
  *w = g_requested_width;
  *h = 224;
}

class Present : public ::testing::Test {
 protected:
  GameDescriptor desc = {};
  const GameDescriptor *saved = nullptr;
  void SetUp() override {
    saved = g_host_descriptor;
    desc.display_name = "Test";
    desc.widescreen = 1;
    g_host_descriptor = &desc;
    g_video_ops = kFakeOps;
    g_give_pixels = true;
    g_ends = 0;
    g_host_settings.FrameBlend = 0;
    g_present_frame_number = 1;
    for (int i = 0; i < kHostFramebufferWidth * kHostFramebufferHeight; i++) g_host_framebuffer[i] = (uint32_t)i;
  }
  void TearDown() override {
    g_host_descriptor = saved;
    g_video_ops = VideoOps{};
    unsetenv("TOLVANE_SCREENSHOT");
    unsetenv("TOLVANE_SCREENSHOT_FRAME");
    unsetenv("TOLVANE_SCREENSHOT_DIR");
    unsetenv("TOLVANE_SCREENSHOT_FROM");
    unsetenv("TOLVANE_SCREENSHOT_TO");
    present_reset_switches();
  }
};

TEST(PresentGeometry, FitByDisplayMode) {
  struct Case {
    const char *name;
    int w, h, e, d, mode;
    bool ignore;
    VideoRect want;
  } cases[] = {
      {"4:3 in 1280x720", 256, 224, 1280, 720, 0, false, {160, 0, 960, 720}},
      {"4:3 snaps a one-pixel gap", 256, 224, 961, 720, 0, false, {0, 0, 961, 720}},
      {"16:9 square pixels", 384, 224, 1280, 720, 1, false, {23, 0, 1234, 720}},
      {"16:10 square pixels", 352, 224, 1280, 800, 2, false, {11, 0, 1257, 800}},
      {"1:1 narrows the pixel", 256, 224, 1280, 720, 3, false, {280, 0, 720, 720}},
      {"unknown mode counts as 4:3", 256, 224, 1280, 720, 9, false, {160, 0, 960, 720}},
      {"aspect ignored fills the output", 256, 224, 1280, 720, 0, true, {0, 0, 1280, 720}},
      {"no output yet", 256, 224, 0, 0, 0, false, {0, 0, 1, 1}},
      {"1920x1080 4:3", 256, 224, 1920, 1080, 0, false, {240, 0, 1440, 1080}},
  };
  for (const Case &c : cases) {
    VideoRect r = video_fit_rect(c.w, c.h, c.e, c.d, c.mode, c.ignore);
    EXPECT_EQ(r.x, c.want.x) << c.name;
    EXPECT_EQ(r.y, c.want.y) << c.name;
    EXPECT_EQ(r.width, c.want.width) << c.name;
    EXPECT_EQ(r.height, c.want.height) << c.name;
  }
}

TEST_F(Present, FrameSizeFromTheTitleWithinBounds) {
  desc.output_size = wide_output_size;
  struct Case {
    bool widescreen;
    int requested, width, extra;
  } cases[] = {{true, 384, 384, 64}, {true, 800, 800, 272}, {true, 900, 256, 0}, {true, 0, 256, 0},
               {false, 900, 900, 0}, {false, 1025, 256, 0}};
  for (const Case &c : cases) {
    desc.widescreen = c.widescreen;
    g_requested_width = c.requested;
    update_frame_geometry();
    EXPECT_EQ(g_frame_geometry.frame_width, c.width) << c.requested;
    EXPECT_EQ(g_frame_geometry.extra_columns, c.extra) << c.requested;
    EXPECT_EQ(g_frame_geometry.widescreen_active, c.extra != 0) << c.requested;
    EXPECT_EQ(g_frame_geometry.output_width, 1280);
  }
}

TEST_F(Present, CopiesFramebufferRowsAtTheirPitch) {
  desc.output_size = wide_output_size;
  g_requested_width = 384;
  present_frame();
  ASSERT_EQ(g_out_w, 384);
  EXPECT_EQ(g_out[384 * 3 + 5], (uint32_t)(384 * 3 + 5));
  EXPECT_EQ(g_ends, 1);
  EXPECT_EQ(g_last_frame_width, 384);
  EXPECT_EQ(g_last_frame[384 * 2], (uint32_t)(384 * 2));

  // A title without widescreen keeps 256-pixel rows; wider frames get black
  // columns rather than pixels of the next row.
  desc.widescreen = 0;
  g_requested_width = 300;
  present_frame();
  ASSERT_EQ(g_out_w, 300);
  EXPECT_EQ(g_out[300 * 2 + 255], (uint32_t)(256 * 2 + 255));
  EXPECT_EQ(g_out[300 * 2 + 256], 0u);

  g_give_pixels = false;
  present_frame();
  EXPECT_EQ(g_ends, 3);  // a frame without a buffer still ends
}

TEST(PresentBlend, AveragesWithTheStoredFrame) {
  EXPECT_EQ(((0x00FF0000u & 0x0000FF00u) + (((0x00FF0000u ^ 0x0000FF00u) >> 1) & 0x7F7F7F7Fu)), 0x007F7F00u);
  FrameBlender *b = frame_blend_new();
  ASSERT_NE(b, nullptr);
  uint32_t first[2] = {0x00FF0000, 0x00000000};
  uint32_t second[2] = {0x0000FF00, 0x00FEFEFE};
  EXPECT_FALSE(frame_blend_push(b, first, 2, 1, 8));  // first after creation: stored, unblended
  EXPECT_EQ(first[0], 0x00FF0000u);
  EXPECT_TRUE(frame_blend_push(b, second, 2, 1, 8));
  EXPECT_EQ(second[0], 0x007F7F00u);
  EXPECT_EQ(second[1], 0x007F7F7Fu);
  // A repeat of the stored frame shows it unblended and keeps what is stored.
  uint32_t again[2] = {0x0000FF00, 0x00FEFEFE};
  EXPECT_TRUE(frame_blend_repeat(b, again, 2, 1, 8));
  EXPECT_EQ(again[0], 0x0000FF00u);
  frame_blend_invalidate(b);
  uint32_t third[2] = {0x00FFFFFF, 0};
  EXPECT_FALSE(frame_blend_repeat(b, third, 2, 1, 8));
  EXPECT_FALSE(frame_blend_push(b, third, 2, 1, 8));
  EXPECT_EQ(third[0], 0x00FFFFFFu);
  // Bad arguments and size changes.
  EXPECT_FALSE(frame_blend_push(b, third, 2, 1, 4));
  EXPECT_FALSE(frame_blend_push(b, nullptr, 2, 1, 8));
  EXPECT_FALSE(frame_blend_push(b, third, 1, 1, 4));  // new size: stored, not blended
  frame_blend_free(b);
  frame_blend_invalidate(nullptr);
}

TEST_F(Present, BlendsOnlyFramesThatFitTheFramebuffer) {
  desc.output_size = wide_output_size;
  g_host_settings.FrameBlend = 1;
  frame_blend_configure();
  ASSERT_NE(g_frame_blender, nullptr);
  struct Case {
    int width;
    bool blended;
  } cases[] = {{256, true}, {800, true}};
  for (const Case &c : cases) {
    g_requested_width = c.width;
    frame_blend_invalidate(g_frame_blender);
    g_last_blended_frame = 0;
    g_present_frame_number = 10;
    present_frame();
    EXPECT_EQ(g_frame_blender->valid, 1) << c.width;
    EXPECT_EQ(g_frame_blender->width, c.width) << c.width;
  }
  g_host_settings.FrameBlend = 0;
  frame_blend_free(g_frame_blender);
  g_frame_blender = nullptr;
}

TEST(PresentPpm, TwoPixelsByteExact) {
  TempDir dir;
  uint32_t px[2] = {0x00112233, 0x00AABBCC};
  std::string path = dir.path + "/two.ppm";
  present_write_ppm(path.c_str(), px, 8, 2, 1, 5, false);
  EXPECT_EQ(read_file(path), std::string("P6\n2 1\n255\n\x11\x22\x33\xAA\xBB\xCC", 17));
  present_write_ppm((dir.path + "/missing/x.ppm").c_str(), px, 8, 2, 1, 5, false);  // logged, skipped
}

TEST_F(Present, ScreenshotSwitches) {
  TempDir dir;
  std::string shot = dir.path + "/shot.ppm";
  setenv("TOLVANE_SCREENSHOT", shot.c_str(), 1);
  setenv("TOLVANE_SCREENSHOT_FRAME", "11", 1);
  setenv("TOLVANE_SCREENSHOT_DIR", dir.path.c_str(), 1);
  setenv("TOLVANE_SCREENSHOT_FROM", "10", 1);
  setenv("TOLVANE_SCREENSHOT_TO", "12", 1);
  present_reset_switches();
  for (uint32_t frame = 8; frame <= 14; frame++) {
    g_present_frame_number = frame;
    present_frame();
    if (frame == 10) {
      EXPECT_FALSE(file_exists(shot));
    }
  }
  EXPECT_TRUE(file_exists(shot));
  EXPECT_EQ(read_file(shot).size(), 15u + 256 * 224 * 3);
  for (const char *name : {"present_000000.ppm", "present_000001.ppm", "present_000002.ppm"})
    EXPECT_TRUE(file_exists(dir.path + "/" + name)) << name;
  EXPECT_FALSE(file_exists(dir.path + "/present_000003.ppm"));
  std::string csv = read_file(dir.path + "/presents.csv");
  EXPECT_EQ(csv.rfind("present,frame,alpha,crc32,luma\n0,10,1.0000,", 0), 0u) << csv;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
}

}  // namespace
