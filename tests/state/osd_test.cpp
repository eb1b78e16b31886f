// Toasts, the status line and the volume bar, on a hand-driven clock.
#include "state/osd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/state/overlay_clock.h"
#include "tests/state/reference_picture.h"

namespace {

class Osd : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeOverlayHost::install();
    osd_reset();
  }
  void TearDown() override {
    osd_reset();
    FakeOverlayHost::uninstall();
  }
  static bool toast_shown(int *w = nullptr, int *h = nullptr) {
    const uint32_t *img;
    int cw, ch;
    int r = osd_toast_canvas(&img, &cw, &ch);
    if (w) *w = cw;
    if (h) *h = ch;
    return r && img;
  }
};

TEST_F(Osd, ToastQueueOrderExpiryAndOverflow) {
  // Each step: an optional toast (text, duration), then time passes, then
  // what is shown.
  struct Step {
    const char *toast;
    int duration;
    uint64_t wait_ms;
    const char *shown;  // "" none
  };
  struct Case {
    const char *what;
    std::vector<Step> steps;
  } cases[] = {
      {"a toast lasts its duration", {{"Hello", 500, 499, "Hello"}, {nullptr, 0, 1, ""}}},
      {"duration 0 lasts 2000 ms", {{"Zero", 0, 1999, "Zero"}, {nullptr, 0, 1, ""}}},
      {"a negative duration lasts 2000 ms", {{"Neg", -5, 1999, "Neg"}, {nullptr, 0, 1, ""}}},
      {"a later toast replaces the earlier one and its time",
       {{"First", 1000, 900, "First"}, {"Second", 300, 200, "Second"}, {nullptr, 0, 100, ""}}},
      {"null and empty texts change nothing",
       {{"Kept", 1000, 0, "Kept"}, {"", 50, 0, "Kept"}, {nullptr, 50, 999, "Kept"}, {nullptr, 0, 1, ""}}},
  };
  for (const Case &cs : cases) {
    osd_reset();
    int n = 0;
    for (const Step &s : cs.steps) {
      if (s.toast || s.duration) osd_toast(s.toast, s.duration);
      FakeOverlayHost::ms += s.wait_ms;
      EXPECT_EQ(toast_shown(), *s.shown != 0) << cs.what << ", step " << n;
      EXPECT_EQ(std::string(osd_toast_text()), s.shown) << cs.what << ", step " << n;
      n++;
    }
  }
  // 70 characters are kept as 63, and drawn as those 63.
  osd_reset();
  std::string seventy(70, 'x');
  osd_toast(seventy.c_str(), 1000);
  EXPECT_EQ(std::string(osd_toast_text()), std::string(63, 'x'));
  int w = 0, h = 0;
  ASSERT_TRUE(toast_shown(&w, &h));
  EXPECT_EQ(w, 63 * 16 + 8);
  EXPECT_EQ(h, 24);
  // Expiry across the wrap of the 32-bit tick counter.
  osd_reset();
  FakeOverlayHost::ms = 0xFFFFFF00u;
  osd_toast("Wrap", 1000);
  FakeOverlayHost::ms += 999;
  EXPECT_TRUE(toast_shown()) << "still shown just before expiry across the wrap";
  FakeOverlayHost::ms += 1;
  EXPECT_FALSE(toast_shown()) << "gone at expiry across the wrap";
}

TEST_F(Osd, SlotToastTexts) {
  struct Case {
    void (*toast)(int);
    int number;
    const char *text;
  } cases[] = {
      {osd_toast_slot_saved, 3, "Slot 3 saved"},
      {osd_toast_slot_loaded, 12, "Slot 12 loaded"},
      {osd_toast_slot_empty, 1, "Slot 1 empty"},
  };
  for (const Case &cs : cases) {
    osd_reset();
    cs.toast(cs.number);
    EXPECT_EQ(std::string(osd_toast_text()), cs.text);
    FakeOverlayHost::ms += 1999;
    EXPECT_TRUE(toast_shown()) << cs.text;
    FakeOverlayHost::ms += 1;
    EXPECT_FALSE(toast_shown()) << cs.text;
  }
}

// Frames at a steady frame time give that rate; a partial ring is the mean of
// the samples it holds.
TEST_F(Osd, FpsReadout) {
  struct Case {
    const char *what;
    uint64_t ticks_per_frame;  // at 1 MHz
    int frames;                // ticks after the first
    bool turbo;
    const char *status;
  } cases[] = {
      {"10 samples of 60 FPS", 16667, 10, false, "60 FPS"},
      {"a full ring of 50 FPS", 20000, 64, false, "50 FPS"},
      {"more than a ring", 10000, 200, false, "100 FPS"},
      {"no sample yet", 16667, 0, false, "0 FPS"},
      {"with turbo", 16667, 5, true, "60 FPS  TURBO"},
  };
  for (const Case &cs : cases) {
    osd_reset();
    FakeOverlayHost::frequency = 1000000;
    FakeOverlayHost::counter = 5000;
    osd_show_fps(true);
    osd_turbo(cs.turbo);
    osd_fps_tick();  // the first tick only remembers the counter
    for (int i = 0; i < cs.frames; i++) {
      FakeOverlayHost::counter += cs.ticks_per_frame;
      osd_fps_tick();
    }
    EXPECT_EQ(std::string(osd_status_text()), cs.status) << cs.what;
    EXPECT_TRUE(toast_shown()) << cs.what << ": the status line shows";
  }
  // Turning both off removes the line; with no toast nothing is shown.
  osd_show_fps(false);
  osd_turbo(false);
  EXPECT_EQ(std::string(osd_status_text()), "");
  const uint32_t *img = reinterpret_cast<const uint32_t *>(1);
  int w = 1, h = 1;
  EXPECT_EQ(osd_toast_canvas(&img, &w, &h), 0);
  EXPECT_EQ(img, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  // TURBO alone, then the toggle: switching on restarts the ring.
  osd_turbo(true);
  EXPECT_EQ(std::string(osd_status_text()), "TURBO");
  osd_toggle_fps();
  EXPECT_EQ(std::string(osd_status_text()), "0 FPS  TURBO") << "a fresh ring reads 0";
  // Status and toast together: two lines.
  osd_toast("Saved", 1000);
  int th = 0;
  ASSERT_TRUE(toast_shown(nullptr, &th));
  EXPECT_EQ(th, 42);
}

TEST_F(Osd, VolumeBar) {
  struct Case {
    int value;
    int filled_rows;  // white rows of the track
    const char *label;
  } cases[] = {{100, 128, "100"}, {1, 2, "1"}, {0, 0, "0"}, {50, 64, "50"}, {-20, 0, "0"}, {250, 128, "100"}};
  for (const Case &cs : cases) {
    osd_reset();
    osd_volume(cs.value);
    const uint32_t *img = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(osd_volume_canvas(&img, &w, &h), 1) << cs.value;
    ASSERT_EQ(w, 60);
    ASSERT_EQ(h, 160);
    int white = 0;
    for (int y = 4; y <= 131; y++) white += img[y * 60 + 30] == 0xFFFFFFFF;
    EXPECT_EQ(white, cs.filled_rows) << "volume " << cs.value;
    EXPECT_EQ(img[0], 0xC0202020u) << "translucent background";
  }
  // Hidden 1500 ms after the last change, which restarts the time.
  osd_reset();
  osd_volume(40);
  FakeOverlayHost::ms += 1000;
  osd_volume(45);
  FakeOverlayHost::ms += 1499;
  const uint32_t *img;
  int w, h;
  EXPECT_EQ(osd_volume_canvas(&img, &w, &h), 1);
  FakeOverlayHost::ms += 1;
  EXPECT_EQ(osd_volume_canvas(&img, &w, &h), 0);
  EXPECT_EQ(img, nullptr);
  // A later change redraws the bar.
  osd_volume(45);
  osd_volume_canvas(&img, &w, &h);
  std::vector<uint32_t> at45(img, img + 60 * 160);
  osd_volume(80);
  osd_volume_canvas(&img, &w, &h);
  EXPECT_NE(std::vector<uint32_t>(img, img + 60 * 160), at45);
}

TEST_F(Osd, Pictures) {
  FakeOverlayHost::frequency = 1000;
  FakeOverlayHost::counter = 1;
  osd_show_fps(true);
  osd_fps_tick();
  FakeOverlayHost::counter += 16;
  osd_fps_tick();
  osd_turbo(true);
  osd_toast("Slot 3 saved", 2000);
  const uint32_t *img;
  int w, h;
  ASSERT_TRUE(osd_toast_canvas(&img, &w, &h));
  expect_matches_reference("osd_toast.ppm", img, w, h);
  osd_volume(75);
  ASSERT_TRUE(osd_volume_canvas(&img, &w, &h));
  expect_matches_reference("osd_volume.ppm", img, w, h);
}

}  // namespace
