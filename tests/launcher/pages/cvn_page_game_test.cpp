// The game page and the cover gallery.
#include <gtest/gtest.h>

#include <cstring>

#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/page_driver.h"

using launcher_test::make_state;
using page_driver::PageDriver;
using page_driver::test_style;

namespace {

// Checks what the game page shows or hides for a given state, how its cover moves the browse
// button, what skipping a patch records, and when the cover gallery offers a picture. Most of it
// works by preparing a state, drawing a frame and looking up texts or rectangles. The cover tests
// also set fields of the global cvn_driver, which outlive a single test and so are put back at the
// end.
TEST(GamePage, WhatShowsForEachState) {
  struct Case {
    const char *name, *system;
    // A plain function pointer, so the setup lambdas cannot capture anything. The texts they
    // assign by pointer are string literals, which stay valid for as long as the state uses them.
    void (*setup)(CvnState *);
    std::vector<const char *> shown, hidden;
  } cases[] = {
      {"snes without a ROM", "snes", [](CvnState *) {}, {"File", "(none)", "Browse For ROM"},
       {"Region", "MSU-1 patch available", "required"}},
      {"snes with region and message", "snes",
       [](CvnState *s) {
         s->region_text = "(USA)";
         strcpy(s->rom_message, "Checksums differ.");
       },
       {"Region", "(USA)", "Checksums differ.", "Copy details"}, {}},
      {"empty region text", "snes", [](CvnState *s) { s->region_text = ""; }, {"File"}, {"Region"}},
      {"MSU-1 offer", "snes", [](CvnState *s) { s->msu1_patch_offer = 1; },
       {"MSU-1 patch available", "Patch ROM", "Skip (Play Unpatched)", "Patch a copy beside your ROM"}, {}},
      {"SBI caption", "psx", [](CvnState *s) { s->media_noun = "Disc"; s->sbi_match = [](const char *, const char *, char *, size_t, char *,
                                                                   size_t) { return 0; }; },
       {"Browse For Disc / SBI"}, {}},
      {"locked disc", "psx", [](CvnState *s) { s->disc_locked = 1; }, {"This disc was chosen before the game"},
       {"Browse For"}},
      {"refused file", "snes", [](CvnState *s) { strcpy(s->media_error, "That file is empty."); },
       {"That file is empty."}, {}},
      {"BIOS missing", "gba",
       [](CvnState *s) {
         s->bios_used = 1;
         s->bios_name = "GBA BIOS";
       },
       {"GBA BIOS required", "Select it in Settings > System."}, {}},
  };
  for (const Case &c : cases) {
    // Driver and state are new for every case, so a message or flag set by one setup cannot leak
    // into the next.
    PageDriver d;
    auto s = make_state(c.system);
    c.setup(s.get());
    d.frame([&] { cvn_game_page(s.get(), &test_style, false); });
    for (const char *t : c.shown) EXPECT_TRUE(d.text(t)) << c.name << ": missing " << t << "\n" << d.log();
    for (const char *t : c.hidden) EXPECT_FALSE(d.text(t)) << c.name << ": shows " << t;
  }
}

TEST(GamePage, CoverNeedsNinetySixPixels) {
  auto s = make_state("snes");
  PageDriver d;
  // The poster box ends in an empty item as wide as the cartridge it draws.
  cvn_driver.content_height = 198 + 16 + 95;
  // The height set above is 309 and leaves 95 pixels for the cover, one short of the 96 in the
  // test's name. The button position from this frame is the baseline.
  d.frame([&] { cvn_game_page(s.get(), &test_style, false); });
  size_t without = d.log().size();
  (void)without;
  ImRect browse_short;
  ASSERT_TRUE(d.rect("Browse For ROM", &browse_short));
  // Now 414, which leaves 200 pixels, well over the limit, so the cover is drawn above the button.
  cvn_driver.content_height = 198 + 16 + 200;
  d.frame([&] { cvn_game_page(s.get(), &test_style, false); });
  ImRect browse_tall;
  ASSERT_TRUE(d.rect("Browse For ROM", &browse_tall));
  // The margin of 150 is less than the cover's 200 pixels, so small layout differences do not
  // matter, but a missing cover does.
  EXPECT_GT(browse_tall.Min.y, browse_short.Min.y + 150) << "a 200-pixel cover pushes the button down";
  // The driver settings are global; a height left here would shape the pages of later tests.
  cvn_driver.content_height = 0;
}

TEST(GamePage, SkippingThePatchRecordsTheAnswer) {
  auto s = make_state("snes");
  s->msu1_patch_offer = 1;
  PageDriver d;
  auto body = [&] { cvn_game_page(s.get(), &test_style, false); };
  d.frame(body);
  CvnState before = *s;
  ASSERT_TRUE(d.click("Skip (Play Unpatched)", body));
  EXPECT_EQ(s->msu1_patch_offer, 0);
  // Clearing the offer removes the panel, while this second flag keeps the fact that the player
  // has answered.
  EXPECT_EQ(s->msu1_patch_handled, 1);
  // The result is the offset of the first changed byte outside the two fields, or -1 if there is
  // none, so a failure message can point to the stray write.
  long at = page_driver::first_change_outside(&before, s.get(), sizeof(CvnState),
                                              {PD_FIELD(CvnState, msu1_patch_offer),
                                               PD_FIELD(CvnState, msu1_patch_handled)});
  EXPECT_EQ(at, -1) << "the page wrote byte " << at;
  d.frame(body);
  EXPECT_FALSE(d.text("MSU-1 patch available"));
}

}  // namespace

namespace {

TEST(CoverGallery, PlaceholderOrNothing) {
  auto s = make_state("psx");
  PageDriver d;
  strcpy(s->disc.disc_serial, "SLUS-00001");
  d.frame([&] { cvn_cover_gallery(s.get(), 200, 300); });
  // No placeholder picture is set yet, so even with a disc serial the gallery can only print its
  // message.
  EXPECT_TRUE(d.text("No readable cover images in this folder."));
  EXPECT_FALSE(d.item("##enlarge_cover"));
  // From here the driver supplies one picture, which replaces the message with a cover that can be
  // enlarged.
  cvn_driver.placeholder_cover = {5, 300, 400};
  d.frame([&] { cvn_cover_gallery(s.get(), 200, 300); });
  EXPECT_TRUE(d.item("##enlarge_cover"));
  EXPECT_FALSE(d.item("##cover_next")) << "one picture has no arrows";
  EXPECT_FALSE(d.text("1 / 1"));
  // Emptied again because the picture sits in the global driver and would otherwise appear in
  // later tests.
  cvn_driver.placeholder_cover = {};
}

}  // namespace
