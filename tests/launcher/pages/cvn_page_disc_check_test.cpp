// The disc verification panel, drawn through the test driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/model/cvn_media.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/page_driver.h"

using namespace launcher_test;
using page_driver::PageDriver;
using page_driver::test_style;

namespace {

// Fills a disc state by hand, draws the disc panel from it and checks the text and items that come
// out. The fixture gives every test a fresh psx state and its own driver; body() wraps the panel
// call for the driver, and count() tallies repeated texts such as the placeholder dash. State
// changes become visible only through another frame, so the tests alternate between setting
// fields, drawing and checking.
const char *dash = "\xE2\x80\x94";

struct DiscPanel : ::testing::Test {
  void SetUp() override { s = make_state("psx"); }
  // The lambda captures the fixture itself and reads `s` at call time, so one test can change
  // fields between frames. It must not outlive the test.
  std::function<void()> body() {
    return [&] { cvn_disc_check_panel(s.get(), &test_style, 400); };
  }
  // How often `t` occurs in the last frame's text.
  int count(const char *t) const {
    int n = 0;
    for (size_t at = d.log().find(t); at != std::string::npos; at = d.log().find(t, at + 1)) n++;
    return n;
  }
  StatePtr s;
  PageDriver d;
};

TEST_F(DiscPanel, NoDiscShowsDashesAndNoTracksRow) {
  s->session_details = 1;
  // A track count is set on purpose: the Tracks row has to stay away because no ROM is selected,
  // not because the count is zero.
  s->disc.disc_track_count = 3;
  d.frame(body());
  EXPECT_TRUE(d.text("No disc selected"));
  EXPECT_EQ(count(dash), 4);
  EXPECT_FALSE(d.text("Tracks"));
  EXPECT_FALSE(d.text("Mismatch"));
  EXPECT_FALSE(d.item("##disc_selection"));
}

TEST_F(DiscPanel, VerdictsAndChecks) {
  s->rom_selected = 1;
  struct Case {
    const char *what;
    int verdict;
    const char *serial;
    int header_ok, sbi;
    const char *verdict_text;
    const char *sbi_text;
  } cases[] = {
      {"verified", 1, "SLUS-00001", 1, 2, "Disc verified", "OK"},
      {"warnings", 2, "SLUS-00001", 0, 1, "Disc verified (warnings)", "Missing"},
      {"failed", 3, "", 0, 0, "Disc verification failed", "N/A"},
      {"unknown", 9, "", 1, 0, "Disc not recognized", "N/A"},
  };
  // The cases share one state, so each has to write all four disc fields; a field left out would
  // keep the value of the case before.
  for (const Case &c : cases) {
    s->disc.disc_verdict = c.verdict;
    strcpy(s->disc.disc_serial, c.serial);
    s->disc.disc_header_ok = c.header_ok;
    s->disc.disc_sbi_state = c.sbi;
    d.frame(body());
    EXPECT_TRUE(d.text(c.verdict_text)) << c.what;
    EXPECT_TRUE(d.text(c.sbi_text)) << c.what;
    EXPECT_TRUE(d.text(c.header_ok ? "OK" : "Mismatch")) << c.what;
    EXPECT_EQ(count(dash), c.serial[0] ? 1 : 2) << c.what << ": serial and region fall back to a dash";
  }
}

TEST_F(DiscPanel, TracksRowAndNoteNeedSessionDetails) {
  s->rom_selected = 1;
  s->disc.disc_verdict = 1;
  s->session_details = 1;
  d.frame(body());
  // Session details alone are not enough: with a count of 0 and an empty note the row has nothing
  // to show.
  EXPECT_FALSE(d.text("Tracks")) << "no count and no note";
  s->disc.disc_track_count = 2;
  s->disc.disc_tracks_ok = 1;
  d.frame(body());
  EXPECT_TRUE(d.text("Tracks"));
  strcpy(s->disc.disc_note, "Track 2 is missing its audio.");
  d.frame(body());
  EXPECT_FALSE(d.text("Track 2 is missing")) << "tracks fine: no note";
  s->disc.disc_tracks_ok = 0;
  d.frame(body());
  EXPECT_TRUE(d.text("Track 2 is missing its audio."));
  // The count of 2 and the note are still set here, so the row and the note can only vanish
  // because of session_details.
  s->session_details = 0;
  d.frame(body());
  EXPECT_FALSE(d.text("Tracks"));
  EXPECT_FALSE(d.text("Track 2 is missing"));
}

TEST_F(DiscPanel, DiscChoiceOnlyForUnlockedSets) {
  static const CvnDiscRow rows[3] = {{1, "Disc 1", "/d/1.cue"}, {2, "Disc 2", "/d/2.cue"}, {3, "Disc 3", "/d/3.cue"}};
  s->disc_table = rows;
  // The table still holds three rows; the count of 1 is what leaves the choice out.
  s->disc_count = 1;
  d.frame(body());
  EXPECT_FALSE(d.item("##disc_selection"));
  s->disc_count = 3;
  s->disc_locked = 1;
  d.frame(body());
  EXPECT_FALSE(d.item("##disc_selection"));
  s->disc_locked = 0;
  s->disc_current = 0;
  d.frame(body());
  EXPECT_TRUE(d.text("Disc Selection"));
  ASSERT_TRUE(d.click("##disc_selection", body()));
  ASSERT_TRUE(d.click("Disc 3", body()));
  // disc_current is a zero-based row index, so "Disc 3" stores 2, not the 3 its row carries.
  EXPECT_EQ(s->disc_current, 2);
}

}  // namespace
