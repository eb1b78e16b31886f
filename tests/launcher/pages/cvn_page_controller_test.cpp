// The controller configuration page: which panels show, the deadzone range,
// the binding tables and the automatic mapping, with the test standing in
// for the driver that completes each capture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/page_driver.h"

using launcher_test::LauncherDir;
using launcher_test::make_state;
using page_driver::first_change_outside;
using page_driver::PageDriver;
using page_driver::test_style;

namespace {

class ControllerPage : public LauncherDir {};

// Each case prepares a fresh state, draws the page once and looks for labels that must or must not
// be there. The setup function changes just the fields that its case is about.
TEST_F(ControllerPage, PanelsPerPlayerAndConsole) {
  struct Case {
    const char *name, *system;
    int player;
    void (*setup)(CvnState *);
    std::vector<const char *> shown, hidden;
  } cases[] = {
      {"snes player 1", "snes", 0, [](CvnState *) {}, {"cfg_src", "cfg_binds", "Save Profile", "Delete Profile"},
       {"cfg_motion", "cfg_zapper", "cfg_mouse", "cfg_assist_binds"}},
      {"gyro for player 1", "snes", 0, [](CvnState *s) { s->gyro_supported = 1; },
       {"cfg_motion", "No gyro controller detected"}, {}},
      {"no gyro panel for player 2", "snes", 1, [](CvnState *s) { s->gyro_supported = 1; }, {"cfg_src"},
       {"cfg_motion"}},
      {"mouse for a keyboard player", "nes", 0,
       [](CvnState *s) {
         s->mouse_supported = 1;
         s->settings.input_source[0] = 1;
         // With -1 as the button, the mouse panel is expected to read "None".
         s->settings.mouse_buttons[0] = -1;
       },
       {"cfg_mouse", "None"}, {}},
      {"zapper", "nes", 0, [](CvnState *s) { s->zapper_supported = 1; }, {"cfg_zapper", "ZAPPER (LIGHT GUN)"}, {}},
      {"bindings hidden", "snes", 0, [](CvnState *s) { s->bindings_hidden = 1; }, {"cfg_src"}, {"cfg_binds"}},
      {"n64 buttons", "n64", 0, [](CvnState *) {}, {"Rename Gamepad", "Delete Gamepad"}, {"Delete Profile"}},
      {"psx keyboard table", "psx", 0, [](CvnState *) {}, {"KEYBOARD BINDINGS - PLAYER 1", "Map All Bindings"},
       {"GAMEPAD BINDINGS"}},
  };
  for (const Case &c : cases) {
    // A new driver for each case keeps ImGui's stored window and item state from carrying over.
    PageDriver d(1600, 1400);
    auto s = make_state(c.system);
    // Player numbers count from 0 here, so the second player is 1 and needs a limit of two.
    s->max_players = 2;
    s->config_player = c.player;
    c.setup(s.get());
    d.frame([&] { cvn_controller_config_page(s.get(), &test_style); });
    // A name may be an item's label or drawn text, so either one counts as shown.
    for (const char *t : c.shown) EXPECT_TRUE(d.item(t) || d.text(t)) << c.name << ": missing " << t;
    for (const char *t : c.hidden) EXPECT_FALSE(d.item(t) || d.text(t)) << c.name << ": shows " << t;
  }
}

TEST_F(ControllerPage, DeadzoneRangeFollowsTheValue) {
  PageDriver d(1600, 1200);
  auto s = make_state("snes");
  // A value of 70 lies above the usual end of 50, so the slider must reach to 100; with 40,
  // further down, it ends at 50.
  s->settings.deadzone_percent[0] = 70;
  auto body = [&] { cvn_controller_config_page(s.get(), &test_style); };
  d.frame(body);
  ImRect r;
  ASSERT_TRUE(d.rect("##dz", &r));
  // A click at the right end of the slider picks its maximum.
  CvnState before = *s;
  // Two pixels inside the right edge, so that the click still lands on the slider.
  d.click_at(ImVec2(r.Max.x - 2, r.GetCenter().y), body);
  EXPECT_EQ(s->settings.deadzone_percent[0], 100);
  // Compares the whole state byte by byte: a change outside the deadzone values would give its
  // offset instead of -1.
  EXPECT_EQ(first_change_outside(&before, s.get(), sizeof(CvnState), {PD_SETTING(deadzone_percent)}), -1);
  s->settings.deadzone_percent[0] = 40;
  // Moves the pointer off the slider and draws a frame with the new value, so the second click
  // starts on the shorter range.
  d.park(body);
  d.click_at(ImVec2(r.Max.x - 2, r.GetCenter().y), body);
  EXPECT_EQ(s->settings.deadzone_percent[0], 50);
}

// The snes grid lists actions column by column; its first row is Up, A, L.
TEST_F(ControllerPage, SnesGridAndAutoMap) {
  PageDriver d(1600, 1200);
  auto s = make_state("snes");
  auto body = [&] { cvn_controller_config_page(s.get(), &test_style); };
  d.frame(body);
  // The text log breaks lines where the drawing moves down: the first row of
  // the table is one line.
  std::string log = d.log();
  size_t at = log.find("Up");
  ASSERT_NE(at, std::string::npos) << log;
  // Cuts the log from "Up" to the end of its line, which leaves the text of the first table row.
  std::string row = log.substr(at, log.find('\n', at) - at);
  // The spaces around the letter keep it from matching inside a longer word.
  EXPECT_NE(row.find(" A "), std::string::npos) << row;
  EXPECT_NE(row.find(" L "), std::string::npos) << row;
  EXPECT_EQ(row.find("Down"), std::string::npos) << row;

  ASSERT_TRUE(d.click("Auto Map All", body));
  std::vector<int> asked;
  // The limit of 40 frames makes a mapping that gets stuck fail the comparison below instead of
  // looping forever.
  for (int f = 0; f < 40 && asked.size() < 12; f++) {
    // The test plays the driver's part: it notes which action is being asked for and clears the
    // flag, which the page takes as a finished capture before it asks for the next.
    if (s->capture_pad_active) {
      asked.push_back(s->capture_action);
      s->capture_pad_active = 0;  // the driver stored a key
    }
    d.frame(body);
  }
  // Actions are asked for once each, in rising index order, which runs down the grid's columns and
  // not along its rows.
  std::vector<int> expect = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(asked, expect);
  // Extra frames give the page time to notice that the last capture is over and to bring its
  // button back.
  d.frame(body);
  d.frame(body);
  EXPECT_TRUE(d.item("Auto Map All")) << "the mapping ends after the last cell";
}

TEST_F(ControllerPage, AutoMapStopsOnEscape) {
  PageDriver d(1600, 1200);
  auto s = make_state("snes");
  auto body = [&] { cvn_controller_config_page(s.get(), &test_style); };
  d.frame(body);
  ASSERT_TRUE(d.click("Auto Map All", body));
  d.frame(body);
  ASSERT_TRUE(s->capture_pad_active);
  // The capture is finished first, so Escape meets the running mapping with no capture open.
  s->capture_pad_active = 0;
  d.key(ImGuiKey_Escape, body);
  d.frame(body);
  EXPECT_TRUE(d.item("Auto Map All"));
  // The two buttons stand in for each other, so checking both shows that the mapping has really
  // ended.
  EXPECT_FALSE(d.item("Cancel Auto Map"));
}

TEST_F(ControllerPage, PsxKeyboardDuplicatesAndRightClick) {
  PageDriver d(1800, 1200);
  auto s = make_state("psx");
  // The same key name goes into two entries, so the page has a duplicate binding to draw.
  strcpy(s->key_labels[0][0], "W");
  strcpy(s->key_labels[0][5], "W");
  auto body = [&] { cvn_controller_config_page(s.get(), &test_style); };
  d.frame(body);
  EXPECT_TRUE(d.text("W"));
  // A right click on an unbound slot does nothing.
  CvnState before = *s;
  // ImGui shows the text before "##" and hashes the whole label, so an unbound slot is found as
  // "-##key" and one bound to W as "W##key".
  ASSERT_TRUE(d.right_click("-##key", body));
  // With no ranges allowed, a single changed byte fails the test.
  EXPECT_EQ(first_change_outside(&before, s.get(), sizeof(CvnState), {}), -1);
  // A left click starts the capture of that slot.
  ASSERT_TRUE(d.click("W##key", body));
  EXPECT_TRUE(s->capture_pad_active);
  EXPECT_FALSE(s->capture_variant);
  EXPECT_EQ(s->capture_slot, 0);
  // The click's last frame may be the one that starts the capture, so one more is drawn before
  // looking for the prompt.
  d.frame(body);
  EXPECT_TRUE(d.text("(Esc cancels, Backspace unbinds)"));
}

TEST_F(ControllerPage, ZapperToggles) {
  PageDriver d(1600, 1200);
  auto s = make_state("nes");
  s->zapper_supported = 1;
  // This path is a global shared with other tests, so it is emptied again at the end.
  cvn_binds_path = "keybinds.ini";
  auto body = [&] { cvn_controller_config_page(s.get(), &test_style); };
  d.frame(body);
  ASSERT_TRUE(d.click("Mouse acts as the Zapper", body));
  EXPECT_EQ(s->zapper_mouse, 1);
  cvn_binds_path = "";
}

}  // namespace
