/*
 * The tests fill a game record from a console name and check which fields are written and which
 * are left alone. A record starts out with marker values, zeroes or 0xFF bytes, so that an
 * untouched field can be told from one set to a default. Names match as a whole with case ignored,
 * and the one-console predicates follow the same rule.
 */
#include "launcher/model/cvn_platform.h"

#include <gtest/gtest.h>

#include <cstring>

#include "launcher/model/launcher_records.h"

TEST(Platform, ProfileOfEveryConsole) {
  // A failed lookup still writes to the record: for "sne" the id becomes null and the medium
  // "ROM", while the display name and player count stay as they were.
  struct Case {
    const char *name;
    int result;
    const char *display;  // null: left as it was
    const char *id;
    const char *medium;
    int player_count;  // -1: untouched
  } cases[] = {
      {"psx", 1, "PLAYSTATION", "psx", "Disc", -1},
      {"PlayStation", 1, "PLAYSTATION", "psx", "Disc", -1},
      {"SNES", 1, "SUPER NINTENDO", nullptr, "ROM", -1},
      {"SupErNintendo", 1, "SUPER NINTENDO", nullptr, "ROM", -1},
      {"GameBoyAdvance", 1, "GAME BOY ADVANCE", "gba", "ROM", 1},
      {"nintendo64", 1, "NINTENDO 64", "n64", "ROM", -1},
      {"famicom", 1, "NINTENDO ENTERTAINMENT SYSTEM", "nes", "ROM", -1},
      {"md", 1, "SEGA GENESIS", "genesis", "ROM", -1},
      {"cgb", 1, "GAME BOY COLOR", "gbc", "ROM", 1},
      {"DMG", 1, "GAME BOY", "gb", "ROM", 1},
      {"ds", 1, "NINTENDO DS", "nds", "ROM", 1},
      {"smsgg", 1, "MASTER SYSTEM", nullptr, "ROM", -1},
      {"virtualboy", 1, "VIRTUAL BOY", nullptr, "ROM", -1},
      {"snes ", 0, nullptr, nullptr, "ROM", -1},
      {"sne", 0, nullptr, nullptr, "ROM", -1},
      {"", 0, nullptr, nullptr, "ROM", -1},
      {nullptr, 0, nullptr, nullptr, "ROM", -1},
      {"gameboyadvancex", 0, nullptr, nullptr, "ROM", -1},
  };
  for (const Case &c : cases) {
    LauncherGame g{};
    // Markers that no profile writes, so a surviving "before" or -1 means the field was skipped.
    g.platform_name = "before";
    g.platform_id = "before";
    g.player_count = -1;
    const char *label = c.name ? c.name : "(null)";
    EXPECT_EQ(cvn_platform_profile(c.name, &g), c.result) << label;
    EXPECT_STREQ(g.platform_name, c.display ? c.display : "before") << label;
    // A null id in the table means the field must be null, not that it was left alone; a leftover
    // "before" fails here.
    EXPECT_STREQ(g.platform_id, c.id) << label;
    EXPECT_STREQ(g.media_noun, c.medium) << label;
    EXPECT_EQ(g.player_count, c.player_count) << label;
  }
  EXPECT_EQ(cvn_platform_profile("snes", nullptr), 0);
}

TEST(Platform, SnesSetsOnlyItsNamesAndMsu1) {
  LauncherGame zero{}, g{};
  ASSERT_EQ(cvn_platform_profile("snes", &g), 1);
  EXPECT_EQ(g.msu1_supported, 1);
  // The expected changes are put back to zero, so the byte compare below reports a write to some
  // other field.
  g.msu1_supported = 0;
  g.platform_name = nullptr;
  g.media_noun = nullptr;
  EXPECT_EQ(memcmp(&g, &zero, sizeof g), 0) << "a field other than the names and msu1_supported changed";
}

TEST(Platform, FlagsOfPlayStationAndDs) {
  LauncherGame g;
  memset(&g, 0xFF, sizeof g);  // every flag set, so the cleared ones show
  ASSERT_EQ(cvn_platform_profile("ps1", &g), 1);
  EXPECT_EQ(g.disc_based, 1);
  EXPECT_EQ(g.bios_supported, 1);
  EXPECT_EQ(g.capability_14, 1);
  EXPECT_EQ(g.msu1_supported, 0);
  EXPECT_EQ(g.capability_8, 0);
  EXPECT_EQ(g.rewind_supported, 0);
  EXPECT_EQ(g.capability_12, -1) << "not named for the PlayStation: left as it was";

  LauncherGame d{};
  ASSERT_EQ(cvn_platform_profile("nds", &d), 1);
  // Stops the test here on a wrong count, before the second name is read.
  ASSERT_EQ(d.extra_action_count, 2);
  EXPECT_STREQ(d.extra_action_names[1], "Virtual Stylus Tap");
  EXPECT_EQ(d.extra_key_set_1[0], 43);
  EXPECT_EQ(d.extra_key_set_2[0], 109);
  EXPECT_EQ(d.extra_key_set_2[1], 1);
  EXPECT_EQ(d.stylus_supported, 1);
}

// Each refused name is a near miss: "snes9" is too long, "mega" too short, and "nds " has a
// trailing space. A match must return exactly 1, since the result is compared as a number.
TEST(Platform, Predicates) {
  struct Case {
    int (*is)(const char *);
    const char *yes, *no;
  } cases[] = {
      {cvn_platform_is_psx, "PS1", "ps2"},        {cvn_platform_is_snes, "sfc", "snes9"},
      {cvn_platform_is_nes, "NES", "snes"},       {cvn_platform_is_genesis, "MegaDrive", "mega"},
      {cvn_platform_is_gbc, "gameboycolor", "gb"}, {cvn_platform_is_gb, "gameboy", "gameboyadvance"},
      {cvn_platform_is_nds, "NintendoDS", "nds "},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.is(c.yes), 1) << c.yes;
    EXPECT_EQ(c.is(c.no), 0) << c.no;
    EXPECT_EQ(c.is(nullptr), 0);
  }
}
