// The player input-source list, drawn in an open combo through the test
// driver.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/bindings/cvn_bind_model.h"
#include "launcher/bindings/cvn_bind_pads.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/page_driver.h"

using namespace launcher_test;
using page_driver::PageDriver;
using page_driver::test_style;

namespace {

// Opens the input-source list inside a combo and checks which keyboards and pads it offers to a
// player and what a choice stores. The tests fill the global table of connected pads through
// pad(), then open() draws the list in a new driver, and clicks go through the same list() body. A
// pad is recognised by its GUID on some consoles, which drives the cases about duplicates, missing
// GUIDs, taken pads and pads remembered from earlier. The table is zeroed around every test
// because it is shared by the whole program.
struct InputSources : LauncherDir {
  void SetUp() override {
    LauncherDir::SetUp();
    memset(&cvn_connected_pads, 0, sizeof cvn_connected_pads);
  }
  void TearDown() override {
    memset(&cvn_connected_pads, 0, sizeof cvn_connected_pads);
    LauncherDir::TearDown();
  }
  // Appends at the current count, so callers start from a zeroed table and stay within its rows.
  // Names and GUIDs too long for a row are cut, not overrun.
  void pad(int instance, const char *name, const char *guid) {
    CvnConnectedPad &r = cvn_connected_pads.rows[cvn_connected_pads.count++];
    r.instance_id = instance;
    snprintf(r.name, sizeof r.name, "%s", name);
    snprintf(r.guid, sizeof r.guid, "%s", guid);
  }
  // The list of player p, inside an open combo.
  std::function<void()> list(CvnState *s, int p) {
    // Captures the pointer and the player by value, so the function stays usable after list()
    // returns, as long as the state lives.
    return [s, p] {
      ImGui::SetNextWindowPos(ImVec2(10, 10));
      // Dear ImGui wants EndCombo only when BeginCombo returned true, so the list is drawn only
      // while the combo is open.
      if (ImGui::BeginCombo("##src", "source")) {
        cvn_input_source_panel(s, &test_style, p);
        ImGui::EndCombo();
      }
    };
  }
  // Opens the list in a fresh driver (a click on the combo would close an
  // open one).
  void open(CvnState *s, int p) {
    d = std::make_unique<PageDriver>();
    // A failed ASSERT leaves just this helper; the calling test carries on with its own checks.
    ASSERT_TRUE(d->click("##src", list(s, p)));
  }
  std::unique_ptr<PageDriver> d;
};

TEST_F(InputSources, KeyboardEntriesDependOnThePlayerAndTheMouse) {
  auto s = make_state("snes");
  // Mouse support is on for the whole test, so the entry missing for player index 1 and present
  // for index 0 depends on the player alone.
  s->mouse_supported = 1;
  s->max_players = 2;
  open(s.get(), 1);
  EXPECT_TRUE(d->item("None"));
  EXPECT_TRUE(d->item("Keyboard"));
  EXPECT_FALSE(d->item("Keyboard + Mouse"));
  EXPECT_TRUE(d->text("(no gamepad connected)"));
  open(s.get(), 0);
  EXPECT_TRUE(d->item("Keyboard + Mouse"));
  ASSERT_TRUE(d->click("Keyboard + Mouse", list(s.get(), 0)));
  EXPECT_EQ(s->settings.input_source[0], 1);
  // The combined entry uses the same source value, 1, as a keyboard and tells the mouse apart
  // through this separate setting.
  EXPECT_EQ(s->settings.keyboard_mouse, 1);
}

TEST_F(InputSources, PadsAreNamedDeduplicatedCappedAndTaken) {
  auto s = make_state("snes");
  s->max_players = 4;
  // A pad called just "Gamepad" and one with no name both appear as "Controller", so two entries
  // share that label.
  pad(5, "Gamepad", "guid-a");
  pad(6, "", "guid-b");
  pad(7, "Arcade Stick", "");  // no GUID: not listed
  pad(8, "Twin", "guid-a");    // same GUID: listed once
  pad(9, "Pro Pad", "guid-c");
  // The third player already holds guid-c, the GUID of "Pro Pad": the entry is still listed, but
  // choosing it must have no effect.
  s->settings.input_source[2] = 2;
  strcpy(s->settings.pad_guid[2], "guid-c");
  open(s.get(), 0);
  EXPECT_TRUE(d->item("Controller"));
  EXPECT_TRUE(d->rect("Controller", nullptr, 1)) << "two unnamed pads";
  EXPECT_FALSE(d->item("Arcade Stick"));
  EXPECT_FALSE(d->item("Twin"));
  EXPECT_TRUE(d->item("Pro Pad"));
  ASSERT_TRUE(d->click("Pro Pad", list(s.get(), 0)));
  EXPECT_NE(s->settings.input_source[0], 2) << "a pad player 3 holds cannot be chosen";
  ASSERT_TRUE(d->click("Controller", list(s.get(), 0)));
  EXPECT_EQ(s->settings.input_source[0], 2);
  // The click took the first of the two "Controller" entries, which is the first row added, so its
  // GUID is stored.
  EXPECT_STREQ(s->settings.pad_guid[0], "guid-a");

  memset(&cvn_connected_pads, 0, sizeof cvn_connected_pads);
  // Fills 32 rows with distinct names and GUIDs, so none is merged, and then looks for the very
  // last one.
  for (int i = 0; i < 32; i++) pad(i, ("Pad " + std::to_string(i)).c_str(), ("g" + std::to_string(i)).c_str());
  open(s.get(), 1);
  EXPECT_TRUE(d->item("Pad 31"));
}

TEST_F(InputSources, NesListsEveryConnectedRow) {
  auto s = make_state("nes");
  // Same name, and one row lacks a GUID. On snes such a row is dropped; here both must be listed.
  pad(3, "Pad A", "");
  pad(4, "Pad A", "g");
  open(s.get(), 0);
  EXPECT_TRUE(d->rect("Pad A", nullptr, 1)) << "both rows, also one without a GUID";
  ASSERT_TRUE(d->click("Pad A", list(s.get(), 0)));
  EXPECT_EQ(s->settings.input_source[0], 2);
}

TEST_F(InputSources, PlayStationListsRememberedPadsAsDisconnected) {
  auto s = make_state("psx");
  s->max_players = 2;
  // Puts two pads in the remembered list while none is connected. The fourth argument is 0 for the
  // first and 1 for the second, and that is what later decides whether a live name replaces the
  // stored one.
  cvn_psx_pad_binds_set_device(cvn_psx_pad_binds_path(), "0300aaaa", "Old Pad", 0, 10);
  cvn_psx_pad_binds_set_device(cvn_psx_pad_binds_path(), "0300cccc", "Named Pad", 1, 10);
  // The pad the player holds is listed even when it is not remembered.
  s->settings.input_source[1] = 0;
  open(s.get(), 0);
  EXPECT_TRUE(d->item("Old Pad (disconnected)"));
  EXPECT_TRUE(d->item("Named Pad (disconnected)"));
  ASSERT_TRUE(d->click("Old Pad (disconnected)", list(s.get(), 0)));
  EXPECT_EQ(s->settings.input_source[0], 2);
  EXPECT_STREQ(s->settings.pad_guid[0], "0300aaaa");
  EXPECT_EQ(s->player_pad_instance[0], 0) << "an unplugged pad is assigned with id 0";

  // Plugged in: the remembered pad takes the connected row's id and name,
  // unless the player named it.
  pad(44, "Live Pad", "0300aaaa");
  // Matches the remembered GUID whose stored name was marked with 1, so "Named Pad" stays and
  // "Other Name" must not appear.
  pad(45, "Other Name", "0300cccc");
  open(s.get(), 1);
  EXPECT_TRUE(d->item("Live Pad"));
  EXPECT_TRUE(d->item("Named Pad"));
  EXPECT_FALSE(d->item("Other Name"));
  ASSERT_TRUE(d->click("Live Pad", list(s.get(), 1)));
  // The first player took this GUID above while it was unplugged. Plugging the pad in does not
  // free it for the second player.
  EXPECT_NE(s->settings.input_source[1], 2) << "player 1 holds it";
}

}  // namespace
