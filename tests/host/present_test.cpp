// Presentation through a fake backend that writes to memory: geometry, the
// framebuffer copy, blending, the PPM writer and the screenshot switches.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/session/present.h"
#include "host/settings/config.h"
#include "state/osd.h"
#include "host/platform/video.h"
#include "host_test_util.h"
#include "tests/support/watched_child.h"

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
const VideoOps kFakeOps = {nullptr, nullptr, fake_output_size, fake_begin, fake_end, nullptr, nullptr};

int g_requested_width, g_requested_height = 224;
void wide_output_size(int, int, int *w, int *h) {
  *w = g_requested_width;
  *h = g_requested_height;
}

// A title raster hook that records what it was handed and fills the frame
// with one colour, or declines.
struct RasterCall {
  int calls, stride, width, height;
  const uint32_t *framebuffer;
  double alpha;
  int result;
} g_raster;
int fake_raster(uint32_t *dst, int stride, const uint32_t *framebuffer, int w, int h, double alpha) {
  g_raster.calls++;
  g_raster.stride = stride;
  g_raster.width = w;
  g_raster.height = h;
  g_raster.framebuffer = framebuffer;
  g_raster.alpha = alpha;
  if (!g_raster.result) return 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(dst) + (size_t)y * stride)[x] = 0x00ABCDEF;
  return 1;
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
    g_requested_height = 224;
    g_raster = {};
    osd_reset();  // no toast of an earlier test over the frames compared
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
  const uint32_t *kept = nullptr;
  int kept_w = 0, kept_h = 0;
  ASSERT_TRUE(present_last_frame(&kept, &kept_w, &kept_h));
  EXPECT_EQ(kept_w, 384);
  EXPECT_EQ(kept[384 * 2], (uint32_t)(384 * 2));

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

// The menus' copy of the frame is what was presented, without the overlays:
// made from the framebuffer when first asked for after a present, and taken
// at the present itself when blending (a blended frame cannot be made again).
TEST_F(Present, TheKeptFrameIsThePresentedOneMadeWhenAMenuAsks) {
  desc.output_size = wide_output_size;
  g_requested_width = 256;
  const uint32_t *kept = nullptr;
  int w = 0, h = 0;
  present_frame();
  std::vector<uint32_t> presented = g_out;
  // Until asked, the copy is not made: what sits in it is the older frame.
  g_last_frame[0] = 0x12345678u;
  ASSERT_TRUE(present_last_frame(&kept, &w, &h));
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 224);
  EXPECT_EQ(std::vector<uint32_t>(kept, kept + 256 * 224), presented);
  // Asked again (each pump of a menu asks), it stays as it was first made.
  g_host_framebuffer[0] = 0xFFFFFFFFu;
  ASSERT_TRUE(present_last_frame(&kept, &w, &h));
  EXPECT_EQ(kept[0], presented[0]);

  g_host_settings.FrameBlend = 1;
  frame_blend_configure();
  for (uint32_t frame = 2; frame <= 3; frame++) {
    g_present_frame_number = frame;
    for (int i = 0; i < 256 * 224; i++) g_host_framebuffer[i] = frame == 2 ? 0x00FF0000u : 0x0000FF00u;
    present_frame();
  }
  EXPECT_EQ(g_out[100], 0x007F7F00u) << "the second frame is shown blended";
  for (int i = 0; i < 256 * 224; i++) g_host_framebuffer[i] = 0;
  ASSERT_TRUE(present_last_frame(&kept, &w, &h));
  EXPECT_EQ(std::vector<uint32_t>(kept, kept + 256 * 224), g_out) << "the kept frame carries the blend";
  g_host_settings.FrameBlend = 0;
  frame_blend_free(g_frame_blender);
  g_frame_blender = nullptr;
}

TEST(PresentBlend, EachByteIsTheFloorOfItsAverage) {
  struct Case {
    uint32_t stored, next;
  } cases[] = {{0x00FF0000, 0x0000FF00}, {0xFFFFFFFF, 0x00000000}, {0x01010101, 0x02020202},
               {0x80FF7F01, 0x7F00FF03}, {0x12345678, 0x12345678}, {0xFEFEFEFE, 0xFFFFFFFF}};
  for (const Case &c : cases) {
    FrameBlender *b = frame_blend_new();
    ASSERT_NE(b, nullptr);
    uint32_t first = c.stored, second = c.next;
    frame_blend_push(b, &first, 1, 1, 4);
    EXPECT_TRUE(frame_blend_push(b, &second, 1, 1, 4));
    uint32_t want = 0;
    for (int shift = 0; shift < 32; shift += 8)
      want |= ((((c.stored >> shift) & 0xFF) + ((c.next >> shift) & 0xFF)) / 2) << shift;
    EXPECT_EQ(second, want) << std::hex << c.stored << " avg " << c.next;
    frame_blend_free(b);
  }
}

TEST(PresentBlend, AveragesWithTheStoredFrame) {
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
    const char *name;
    bool widescreen;
    int width, height;
    bool blended;
  } cases[] = {{"256 x 224", true, 256, 224, true},
               {"800 x 240, the framebuffer's size", true, 800, 240, true},
               {"801 x 240 of a title without widescreen", false, 801, 240, false}};
  const uint32_t kA = 0x00FF0000, kB = 0x0000FF00;
  for (const Case &c : cases) {
    desc.widescreen = c.widescreen;
    g_requested_width = c.width;
    g_requested_height = c.height;
    frame_blend_invalidate(g_frame_blender);
    g_last_blended_frame = 0;
    g_host_framebuffer[0] = kA;
    g_present_frame_number = 10;
    present_frame();
    ASSERT_EQ(g_out_w, c.width) << c.name;
    ASSERT_EQ(g_out_h, c.height) << c.name;
    EXPECT_EQ(g_out[0], kA) << c.name << ": the first frame after an invalidation is unblended";
    g_host_framebuffer[0] = kB;
    g_present_frame_number = 11;
    present_frame();
    EXPECT_EQ(g_out[0], c.blended ? 0x007F7F00u : kB) << c.name;
  }
  g_host_settings.FrameBlend = 0;
  frame_blend_shutdown();
}

TEST_F(Present, TheTitleRasterHookDrawsOrDeclines) {
  desc.thumbnail_raster = fake_raster;
  desc.output_size = wide_output_size;
  g_requested_width = 384;
  g_present_alpha = 0.25;
  struct Case {
    const char *name;
    int result;
    uint32_t pixel;  // shown at row 2, column 5
  } cases[] = {{"the hook draws", 1, 0x00ABCDEF}, {"the hook declines: the framebuffer is copied", 0, 384 * 2 + 5}};
  for (const Case &c : cases) {
    g_raster = {};
    g_raster.result = c.result;
    present_frame();
    EXPECT_EQ(g_raster.calls, 1) << c.name;
    EXPECT_EQ(g_raster.framebuffer, g_host_framebuffer) << c.name;
    EXPECT_EQ(g_raster.stride, 384 * 4) << c.name;
    EXPECT_EQ(g_raster.width, 384) << c.name;
    EXPECT_EQ(g_raster.height, 224) << c.name;
    EXPECT_DOUBLE_EQ(g_raster.alpha, 0.25) << c.name;
    EXPECT_EQ(g_out[384 * 2 + 5], c.pixel) << c.name;

    uint32_t thumb[384 * 224];
    int w = 0, h = 0;
    g_raster = {};
    g_raster.result = c.result;
    EXPECT_EQ(present_capture_frame(thumb, 384 * 224, &w, &h), c.result) << c.name;
    EXPECT_DOUBLE_EQ(g_raster.alpha, 1.0) << c.name << ": thumbnails are unblended";
    EXPECT_EQ(g_raster.stride, 384 * 4) << c.name;
    EXPECT_EQ(w, c.result ? 384 : 0) << c.name;
    g_raster = {};
    EXPECT_EQ(present_capture_frame(thumb, 384 * 224 - 1, &w, &h), 0) << c.name << ": too small a buffer";
    EXPECT_EQ(g_raster.calls, 0) << c.name;
  }
  g_present_alpha = 1.0;
  desc.thumbnail_raster = nullptr;
  EXPECT_EQ(present_capture_frame(g_last_frame, 384 * 224, nullptr, nullptr), 0) << "no hook, no thumbnail";
}

TEST(PresentPpm, TwoPixelsByteExact) {
  TempDir dir;
  uint32_t px[2] = {0x00112233, 0x00AABBCC};
  std::string path = dir.path + "/two.ppm";
  present_write_ppm(path.c_str(), px, 8, 2, 1, 5, false);
  EXPECT_EQ(read_file(path), std::string("P6\n2 1\n255\n\x11\x22\x33\xAA\xBB\xCC", 17));
  present_write_ppm((dir.path + "/missing/x.ppm").c_str(), px, 8, 2, 1, 5, false);  // logged, skipped
}

// The screenshot switch's file is written only as a file: a link at its name
// is not followed (the target keeps its bytes) and a FIFO is neither waited
// on nor written into; the log names the file and what stands there.
TEST(PresentPpm, NeverThroughALinkNorIntoAFifo) {
  uint32_t px[2] = {0x00112233, 0x00AABBCC};
  for (bool fifo : {false, true}) {
    TempDir dir;
    const std::string path = dir.path + "/shot.ppm", victim = dir.path + "/victim.txt";
    write_file(victim, "keep");
    int reader = -1;
    if (fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);  // a writer would not wait: its bytes would show
      ASSERT_GE(reader, 0);
    } else {
      ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    }
    testing::internal::CaptureStderr();
    present_write_ppm(path.c_str(), px, 8, 2, 1, 5, true);
    std::string err = testing::internal::GetCapturedStderr();
    const char *what = fifo ? "a FIFO" : "a link";
    EXPECT_NE(err.find("screenshot: cannot open " + path + " (" + what + " stands there, not a file)"),
              std::string::npos)
        << what << ": " << err;
    EXPECT_EQ(err.find("screenshot: wrote"), std::string::npos) << what << ": " << err;
    EXPECT_EQ(read_file(victim), "keep") << "written through the link";
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << "written into the FIFO";
      close(reader);
    }
  }
}

// A write that fails (files held to a small size, as a full disk holds
// them), in the middle of the rows or only at the close, says so with the
// system's reason; it is not logged as written, and no cut picture is left
// under the name.
TEST(PresentPpm, AFailedWriteIsNotLoggedAsWritten) {
  struct Case {
    const char *name;
    int side;  // a picture of side x side pixels
  } cases[] = {{"while writing the rows", 64}, {"at the close", 4}};
  for (const Case &c : cases) {
    TempDir dir;
    const std::string path = dir.path + "/shot.ppm";
    std::vector<uint32_t> px((size_t)c.side * c.side, 0x00123456);
    std::string err;
    ChildResult r = run_child_watched(dir.path, &err, 20, [&] {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {16, 16};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      present_write_ppm(path.c_str(), px.data(), c.side * 4, c.side, c.side, 5, true);
    });
    ASSERT_TRUE(r.exited && r.code == 0) << c.name << ": " << err;
    EXPECT_NE(err.find("screenshot: could not write " + path + " (File too large)"), std::string::npos)
        << c.name << ": " << err;
    EXPECT_EQ(err.find("screenshot: wrote"), std::string::npos) << c.name << ": " << err;
    EXPECT_FALSE(file_exists(path)) << c.name << ": a cut picture is left";
  }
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

// An output that shows nothing (SDL's dummy driver) is not given the picture
// unless something reads it: the menus' frame is still the presented one
// (made from the framebuffer when asked), and the screenshot of its frame,
// the present log's frames and blending each get it.
TEST_F(Present, AHiddenOutputGetsThePictureOnlyWhenSomethingReadsIt) {
  static bool hidden;
  g_video_ops.output_hidden = [] { return hidden; };
  desc.output_size = wide_output_size;
  g_requested_width = 256;
  TempDir dir;
  std::string shot = dir.path + "/shot.ppm";
  setenv("TOLVANE_SCREENSHOT", shot.c_str(), 1);
  setenv("TOLVANE_SCREENSHOT_FRAME", "3", 1);
  setenv("TOLVANE_SCREENSHOT_DIR", dir.path.c_str(), 1);
  setenv("TOLVANE_SCREENSHOT_FROM", "5", 1);
  setenv("TOLVANE_SCREENSHOT_TO", "5", 1);
  present_reset_switches();
  const std::vector<uint32_t> picture(g_host_framebuffer, g_host_framebuffer + 256 * 224);
  struct Case {
    const char *name;
    uint32_t frame;
    bool hidden, blend, given;
  } cases[] = {
      {"shown", 1, false, false, true},
      {"hidden, nothing reads it", 2, true, false, false},
      {"hidden, the screenshot's frame", 3, true, false, true},
      {"hidden, the screenshot taken", 4, true, false, false},
      {"hidden, a present log frame", 5, true, false, true},
      {"hidden, past the log's frames", 6, true, false, false},
      {"hidden, blending", 7, true, true, true},
  };
  for (const Case &c : cases) {
    hidden = c.hidden;
    g_host_settings.FrameBlend = c.blend;
    if (c.blend) frame_blend_configure();
    g_present_frame_number = c.frame;
    present_frame();
    if (c.given)
      EXPECT_EQ(g_out, picture) << c.name;
    else
      EXPECT_EQ(g_out, std::vector<uint32_t>(g_out.size(), 0xDEADBEEF)) << c.name;
    const uint32_t *kept = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(present_last_frame(&kept, &w, &h)) << c.name;
    EXPECT_EQ(std::vector<uint32_t>(kept, kept + 256 * 224), picture) << c.name << ": the menus' frame";
  }
  EXPECT_EQ(read_file(shot).size(), 15u + 256 * 224 * 3);
  EXPECT_TRUE(file_exists(dir.path + "/present_000000.ppm"));
  g_host_settings.FrameBlend = 0;
  frame_blend_free(g_frame_blender);
  g_frame_blender = nullptr;
}

// The toast and the volume bar are drawn over the picture an output is
// given; a hidden output that nothing reads gets neither, and the messages
// stay up as if drawn: the next shown frame has them as the first did.
TEST_F(Present, AHiddenOutputGetsNoMessagesUnlessItGetsThePicture) {
  static bool hidden;
  g_video_ops.output_hidden = [] { return hidden; };
  desc.output_size = wide_output_size;
  g_requested_width = 256;
  const std::vector<uint32_t> picture(g_host_framebuffer, g_host_framebuffer + 256 * 224);
  osd_toast("HELLO", 600000);
  osd_volume(50);
  hidden = false;
  present_frame();
  const std::vector<uint32_t> shown = g_out;
  EXPECT_NE(shown, picture) << "the messages are drawn over a shown picture";
  hidden = true;
  for (int i = 0; i < 3; i++) {
    present_frame();
    EXPECT_EQ(g_out, std::vector<uint32_t>(g_out.size(), 0xDEADBEEF)) << "hidden, nothing reads it: frame " << i;
  }
  EXPECT_STREQ(osd_toast_text(), "HELLO");
  hidden = false;
  present_frame();
  EXPECT_EQ(g_out, shown) << "shown again: the same messages";
  osd_reset();
}

}  // namespace
