// The software renderer's whole-factor scaling, checked against the plain
// formula, and the save-state menu's thumbnail taken from the frame when the
// title has no thumbnail picture of its own.
#include <gtest/gtest.h>

#include <vector>

#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/platform/video.h"
#include "host/session/present.h"

namespace {

TEST(VideoScale, EveryOutputPixelIsItsSourcePixel) {
  struct Case {
    int w, h, kx, ky, pad;  // pad: extra pixels at the end of each output row
  } cases[] = {{256, 224, 1, 1, 0}, {256, 224, 4, 4, 0}, {3, 2, 2, 3, 5}, {7, 5, 5, 1, 1}, {1, 1, 3, 2, 0}};
  for (const Case &c : cases) {
    std::vector<uint32_t> frame((size_t)c.w * c.h);
    for (size_t i = 0; i < frame.size(); i++) frame[i] = (uint32_t)(i * 2654435761u);
    const int ow = c.w * c.kx + c.pad, oh = c.h * c.ky;
    std::vector<uint32_t> out((size_t)ow * oh, 0xDEADBEEF);
    video_scale_rows(frame.data(), c.w, c.h, c.kx, c.ky, out.data(), ow * 4);
    int wrong = 0;
    for (int y = 0; y < oh; y++)
      for (int x = 0; x < ow; x++) {
        uint32_t want = x < c.w * c.kx ? frame[(size_t)(y / c.ky) * c.w + x / c.kx] : 0xDEADBEEF;
        if (out[(size_t)y * ow + x] != want) wrong++;
      }
    EXPECT_EQ(wrong, 0) << c.w << "x" << c.h << " by " << c.kx << "x" << c.ky;
  }
}

TEST(PresentThumbnail, ATitleWithoutItsOwnPictureGivesTheFrame) {
  const GameDescriptor *saved = g_host_descriptor;
  static GameDescriptor desc{};  // no thumbnail raster
  g_host_descriptor = &desc;
  // The geometry of this title (256 x 224, rows of 256 pixels), not that of
  // an earlier test's widescreen title.
  update_frame_geometry();
  g_frame_geometry.frame_width = 256;
  g_frame_geometry.frame_height = 224;
  for (int i = 0; i < 256 * 224; i++) g_host_framebuffer[i] = (uint32_t)i;
  std::vector<uint32_t> shot((size_t)kHostFramebufferWidth * kHostFramebufferHeight);
  int w = 0, h = 0;
  ASSERT_TRUE(present_capture_thumbnail(shot.data(), &w, &h));
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 224);
  int wrong = 0;
  for (int i = 0; i < 256 * 224; i++) wrong += shot[i] != (uint32_t)i;
  EXPECT_EQ(wrong, 0);
  g_host_descriptor = saved;
}

}  // namespace
