// The system page, drawn through the test driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/page_driver.h"

using namespace launcher_test;
using page_driver::PageDriver;
using page_driver::test_style;

namespace {

struct SystemPage : ::testing::Test {
  // Must run first in each test, because s is empty until then. It also sets bios_used, the flag
  // that decides whether the page table lists the system page.
  void use(const char *system) {
    s = make_state(system);
    s->bios_used = 1;
  }
  std::function<void()> body() {
    return [&] { cvn_system_page(s.get(), &test_style); };
  }
  // Hovers an item and gives the text of the frame that shows its tooltip.
  bool tooltip(const char *item, const char *text) {
    ImRect r;
    // This frame lays the page out so that rect can find the item; an item that was not drawn
    // gives false instead of a hover at a meaningless point.
    d.frame(body());
    if (!d.rect(item, &r)) return false;
    // ImGui queues the mouse event and applies it when a later frame begins, hence the extra
    // frames before the text is looked up.
    ImGui::GetIO().AddMousePosEvent(r.GetCenter().x, r.GetCenter().y);
    for (int i = 0; i < 3; i++) d.frame(body());
    return d.text(text);
  }
  StatePtr s;
  PageDriver d;
};

// The psx button stays visible even when there is nothing to switch back from, and its tooltip
// gives the reason. No fmv_pgo_hook is set here, so the FMV button is not drawn.
TEST_F(SystemPage, PlayStationWithoutABiosOffersNoWayBack) {
  use("psx");
  d.frame(body());
  EXPECT_TRUE(d.text("OpenBIOS"));
  EXPECT_TRUE(d.item("Browse"));
  EXPECT_TRUE(d.item("Use OpenBIOS"));
  EXPECT_FALSE(d.item("Clear"));
  EXPECT_FALSE(d.item("Optimize FMV Playback"));
  EXPECT_TRUE(tooltip("Use OpenBIOS", "OpenBIOS is already selected."));
}

TEST_F(SystemPage, GameBoyAdvanceNeedsARetailBiosThenOffersClear) {
  use("gba");
  d.frame(body());
  EXPECT_TRUE(d.text("Retail GBA BIOS required"));
  EXPECT_FALSE(d.item("Clear"));
  EXPECT_FALSE(d.item("Use OpenBIOS"));
  // Writing the path straight into the settings stands for an earlier pick. Clear appears once a
  // path is stored, and clicking it empties the path again, which brings back the state of the
  // first frame.
  strcpy(s->settings.bios_path, "/bios/gba_bios.bin");
  d.frame(body());
  EXPECT_TRUE(d.text("/bios/gba_bios.bin"));
  EXPECT_TRUE(tooltip("Clear", "A retail GBA BIOS is required before the game can launch."));
  ASSERT_TRUE(d.click("Clear", body()));
  EXPECT_STREQ(s->settings.bios_path, "");
}

TEST_F(SystemPage, ALongPathKeepsItsEnd) {
  use("psx");
  // The path is 1 + 300 + 13 = 314 characters, so bios_path needs room for 315 bytes with the
  // terminator. The page shortens it from the front: an ellipsis and the file name are found in
  // the drawn text, the whole path is not.
  std::string path = "/" + std::string(300, 'd') + "/scph1001.bin";
  strcpy(s->settings.bios_path, path.c_str());
  d.frame(body());
  EXPECT_TRUE(d.text("\xE2\x80\xA6"));
  EXPECT_TRUE(d.text("scph1001.bin"));
  EXPECT_FALSE(d.text(path.c_str()));
  EXPECT_TRUE(tooltip("Use OpenBIOS", "Switch to bundled OpenBIOS (no rebuild)."));
  ASSERT_TRUE(d.click("Use OpenBIOS", body()));
  EXPECT_STREQ(s->settings.bios_path, "");
}

TEST_F(SystemPage, FmvRebuildWaitsForADiscAndNoRunningJob) {
  use("psx");
  // The page needs a non-null hook to offer the rebuild, and here the address of this int serves
  // as one. It is static, so the pointer stays valid for as long as the state may hold it.
  static int hook;
  s->fmv_pgo_hook = &hook;
  struct Case {
    const char *what;
    bool selected;
    const char *size;
    bool job;
    const char *tip;
    bool requested;
  } cases[] = {
      {"no disc", false, "", false, "Select a disc image first.", false},
      {"size unknown", true, "--", false, "Select a disc image first.", false},
      {"job running", true, "650 MB", true, "A build job is already running.", false},
      {"ready", true, "650 MB", false, "Instrument \xE2\x86\x92 play intro", true},
  };
  for (const Case &c : cases) {
    s->rom_selected = c.selected;
    strcpy(s->rom_path, c.selected ? "/games/disc.cue" : "");
    strcpy(s->rom_size_text, c.size);
    s->build_job_running = c.job;
    // Cleared in each pass, so the check below reports this pass's click and not an earlier one.
    s->fmv_pgo_requested = 0;
    d.park(body());
    EXPECT_TRUE(tooltip("Optimize FMV Playback", c.tip)) << c.what;
    // A true result means the button was found and clicked, not that it acted. In the three
    // blocked cases the button is drawn and clicked, yet the request flag stays 0.
    ASSERT_TRUE(d.click("Optimize FMV Playback", body())) << c.what;
    EXPECT_EQ(s->fmv_pgo_requested != 0, c.requested) << c.what;
  }
}

TEST_F(SystemPage, ANamedBiosShowsOnlyTheBiosPanel) {
  use("psx");
  // A set bios_name removes the file controls, even on psx, where Browse and Use OpenBIOS are
  // otherwise drawn.
  s->bios_name = "SCPH-1001";
  d.frame(body());
  EXPECT_FALSE(d.item("Browse"));
  EXPECT_FALSE(d.item("Use OpenBIOS"));
}

TEST(SystemAndSolarRows, TheSettingsSideDrawsThemThroughThePageTable) {
  auto s = make_state("gba");
  s->view = 1;
  PageDriver d;
  d.draw_view(s.get());
  // With bios_used still 0, the predicate keeps the system page out of the walk. The same state is
  // drawn again below with both flags set, so the flags alone bring the two pages in.
  EXPECT_EQ(std::find(d.pages_drawn().begin(), d.pages_drawn().end(), "system"), d.pages_drawn().end())
      << "no BIOS feature: no system page";
  s->bios_used = 1;
  s->has_solar_sensor = 1;
  d.draw_view(s.get());
  const auto &drawn = d.pages_drawn();
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), "system"), drawn.end());
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), "solar"), drawn.end());
  EXPECT_TRUE(d.text("Retail GBA BIOS required"));
  EXPECT_TRUE(d.item("Live \xE2\x9C\x93"));
}

}  // namespace
