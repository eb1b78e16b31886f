// The solar sensor page, drawn through the test driver.
#include <gtest/gtest.h>

#include <string>

#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/page_driver.h"

// These edit flags are process-wide globals outside CvnState, so a fresh state does not reset
// them. SetUp clears both, otherwise a row left open by one test would start open in the next.
extern uint8_t solar_postal_editing, solar_country_editing;

using namespace launcher_test;
using page_driver::PageDriver;
using page_driver::test_style;

namespace {

struct SolarPage : ::testing::Test {
  void SetUp() override {
    s = make_state("snes");
    s->has_solar_sensor = 1;
    solar_postal_editing = solar_country_editing = 0;
  }
  void draw() { d.frame([&] { cvn_solar_page(s.get(), &test_style); }); }
  // The closure captures the fixture through this, so it stays valid after body returns and reads
  // the current s on each run.
  std::function<void()> body() {
    return [&] { cvn_solar_page(s.get(), &test_style); };
  }
  StatePtr s;
  PageDriver d;
};

// Defaults are shown without being written: the page displays 900 W/m² while solar_full_sun stays
// 0, and "us" while solar_country stays empty.
TEST_F(SolarPage, LiveShowsThePlaceAndAFullSunDefaultThatIsNotStored) {
  draw();
  EXPECT_TRUE(d.text("SOLAR SENSOR") || d.text("S O L A R"));
  EXPECT_TRUE(d.item("Live \xE2\x9C\x93"));
  EXPECT_TRUE(d.item("Fixed"));
  EXPECT_TRUE(d.text("(not set \xE2\x80\x94 sensor stays dark)"));
  EXPECT_TRUE(d.text("us"));
  EXPECT_TRUE(d.text("900 W/m\xC2\xB2"));
  EXPECT_FALSE(d.item("##solarlevel"));
  EXPECT_EQ(s->settings.solar_full_sun, 0);
  EXPECT_STREQ(s->settings.solar_country, "");
}

TEST_F(SolarPage, FixedHidesThePlaceRows) {
  s->settings.solar_level = 5;
  // The active mode carries a check mark in its label, so the inactive one is clicked by its bare
  // name. After this click the item is called "Fixed ✓" and "Live" has lost its mark.
  ASSERT_TRUE(d.click("Fixed", body()));
  EXPECT_EQ(s->settings.solar_fixed, 1);
  draw();
  EXPECT_TRUE(d.item("Fixed \xE2\x9C\x93"));
  EXPECT_TRUE(d.item("##solarlevel"));
  EXPECT_TRUE(d.text("5 / 8"));
  EXPECT_FALSE(d.item("Edit"));
  EXPECT_FALSE(d.item("Edit##cc"));
  EXPECT_FALSE(d.item("##solarfullsun"));
  EXPECT_EQ(s->settings.solar_level, 5) << "switching keeps the other values";
  ASSERT_TRUE(d.click("Live", body()));
  EXPECT_EQ(s->settings.solar_fixed, 0);
}

TEST_F(SolarPage, EnterStoresTheTrimmedPostalCodeAndCancelKeepsIt) {
  ASSERT_TRUE(d.click("Edit", body()));
  EXPECT_TRUE(solar_postal_editing);
  ASSERT_TRUE(d.click("##solarzip", body()));
  // The last argument ends the typing with Enter, which commits this row: "  10115 " is stored as
  // "10115" and the edit closes.
  d.type("  10115 ", body(), true);
  EXPECT_FALSE(solar_postal_editing);
  EXPECT_STREQ(s->settings.solar_postal_code, "10115");

  ASSERT_TRUE(d.click("Edit", body()));
  ASSERT_TRUE(d.click("##solarzip", body()));
  // Without Enter the typed 99 stays uncommitted, so Cancel leaves the stored 10115 alone.
  d.type("99", body());
  ASSERT_TRUE(d.click("Cancel", body()));
  EXPECT_STREQ(s->settings.solar_postal_code, "10115");

  ASSERT_TRUE(d.click("Edit##cc", body()));
  ASSERT_TRUE(d.click("##solarcc", body()));
  // A tab counts as white space too, so " de\t" is stored as "de".
  d.type(" de\t", body());
  ASSERT_TRUE(d.click("Save##cc", body()));
  EXPECT_STREQ(s->settings.solar_country, "de");
  EXPECT_FALSE(solar_country_editing);
}

}  // namespace
