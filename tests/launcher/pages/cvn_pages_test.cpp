// The page table: its rows and order, the availability predicates, the pak
// kinds, the text hook and the quick-mods rule; and a walk of every console's
// sides through the test driver.
#include "launcher/pages/cvn_pages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_state.h"
#include "mods/mod_provider.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/page_driver.h"

using launcher_test::make_state;
using page_driver::PageDriver;

namespace {

// Fixes each row's id, side, column and whether it has a predicate. The order matters as well,
// because rows are compared by index; a page added to the table needs its row added here at the
// same position and the count raised.
TEST(PageTable, TwelveRowsInOrderThenTheEndRow) {
  struct Row {
    const char *id;
    int group, column;
    bool has_predicate;
  } expect[] = {
      {"game", 0, 0, false},     {"controller", 0, 1, false}, {"identity", 0, 1, true}, {"save", 0, 2, true},
      {"tpak", 0, 1, true},      {"video", 1, 0, false},      {"audio", 1, 1, false},   {"input", 1, 1, true},
      {"system", 1, 1, true},    {"solar", 1, 1, true},       {"hotkeys", 1, 2, false},
      {"controller_config", 2, 2, false},
  };
  int n = 0;
  while (cvn_pages[n].id) n++;
  // Stops the test before the loop can index past the end of a shorter table.
  ASSERT_EQ(n, 12);
  for (int i = 0; i < 12; i++) {
    EXPECT_STREQ(cvn_pages[i].id, expect[i].id) << "row " << i;
    EXPECT_EQ(cvn_pages[i].group, expect[i].group) << expect[i].id;
    EXPECT_EQ(cvn_pages[i].column, expect[i].column) << expect[i].id;
    EXPECT_EQ(cvn_pages[i].available != nullptr, expect[i].has_predicate) << expect[i].id;
    EXPECT_NE(cvn_pages[i].draw, nullptr) << expect[i].id;
  }
  // The end row is recognised by its null id; its function pointers are null too.
  EXPECT_EQ(cvn_pages[12].draw, nullptr);
  EXPECT_EQ(cvn_pages[12].available, nullptr);
}

// Every id of every console's lists names a row of that side's group.
TEST(PageTable, DescriptorListsNameRowsOfTheirGroup) {
  // A list may be null, and otherwise ends at the first 0, so 0 cannot serve as a page id. An id
  // placed in the list of the wrong side shows up as a group mismatch, for example a settings page
  // in game_pages.
  for (const CvnSystem &sys : cvn_systems) {
    const int32_t *lists[3] = {sys.game_pages, sys.settings_pages, sys.sub_pages};
    for (int g = 0; g < 3; g++)
      for (const int32_t *id = lists[g]; id && *id; id++) {
        const CvnPage *row = cvn_page_row(*id);
        ASSERT_NE(row, nullptr) << sys.id << " side " << g << " id " << *id;
        EXPECT_EQ(row->group, g) << sys.id << " " << row->id;
      }
  }
}

TEST(PageTable, Predicates) {
  auto s = make_state("psx");
  // save: memory cards always; battery mode only with a battery save; no console never.
  EXPECT_TRUE(cvn_page_save_available(s.get()));
  auto snes = make_state("snes");
  EXPECT_FALSE(cvn_page_save_available(snes.get()));
  snes->has_battery_save = 1;
  EXPECT_TRUE(cvn_page_save_available(snes.get()));
  auto none = make_state(nullptr);
  // The battery flag is set on purpose: it makes the save page available on snes, yet without a
  // console the answer stays no.
  none->has_battery_save = 1;
  EXPECT_FALSE(cvn_page_save_available(none.get()));
  auto nds = make_state("nds");
  EXPECT_FALSE(cvn_page_save_available(nds.get())) << "memcard mode 0";

  EXPECT_FALSE(cvn_page_identity_available(snes.get()));
  snes->online_identity = 1;
  EXPECT_TRUE(cvn_page_identity_available(snes.get()));
  EXPECT_FALSE(cvn_page_solar_available(snes.get()));
  snes->has_solar_sensor = 1;
  EXPECT_TRUE(cvn_page_solar_available(snes.get()));

  // input: psx with more than two players, or a virtual stylus.
  s->max_players = 2;
  // Two players are not enough on psx and four are. The nds state gets the same page through its
  // stylus flag.
  EXPECT_FALSE(cvn_page_input_available(s.get()));
  s->max_players = 4;
  EXPECT_TRUE(cvn_page_input_available(s.get()));
  nds->has_virtual_stylus = 1;
  EXPECT_TRUE(cvn_page_input_available(nds.get()));
}

// Three conditions must hold together: pak_page is set, a cart_state slot is filled, and that
// slot's index lies below max_players. With slot 3 filled, 4 ports give 3 < 4 and the page
// appears; 2 ports leave the slot out of range and it goes away.
TEST(PageTable, TpakNeedsAFilledSlotBelowThePortCount) {
  auto s = make_state("n64");
  s->max_players = 4;
  s->pak_page = 1;
  EXPECT_FALSE(cvn_page_tpak_available(s.get())) << "no slot filled";
  s->settings.cart_state[3] = 1;
  EXPECT_TRUE(cvn_page_tpak_available(s.get()));
  s->max_players = 2;  // port 3 is beyond the port count now
  EXPECT_FALSE(cvn_page_tpak_available(s.get()));
  s->max_players = 4;
  s->pak_page = 0;
  EXPECT_FALSE(cvn_page_tpak_available(s.get()));
  // The kind is read from the slot itself: port 3 still reports 1 although pak_page is now 0. Kind
  // 1 is the Transfer Pak, which has a panel, and kind 0 is None, which has none.
  EXPECT_EQ(cvn_pak_kind(s.get(), 3), 1);
  EXPECT_EQ(cvn_pak_kind(s.get(), 0), 0);
  EXPECT_STREQ(cvn_pak_kinds[0].name, "None");
  EXPECT_STREQ(cvn_pak_kinds[1].name, "Transfer Pak");
  EXPECT_FALSE(cvn_pak_kind_has_panel(0));
  EXPECT_TRUE(cvn_pak_kind_has_panel(1));
}

TEST(PageTable, UiTextAndModRule) {
  // A null text becomes an empty string, so the result can be used as a string without a null
  // check; other text passes through unchanged.
  EXPECT_STREQ(cvn_ui_text(nullptr), "");
  EXPECT_STREQ(cvn_ui_text("Volume"), "Volume");

  PackageProvider hidden = {};
  hidden.restricted_hidden = 1;
  PackageProvider shown = {};
  // An unrestricted feature is available even when it is off and its provider hides restricted
  // ones. A restricted feature must be enabled and must not come from a provider with
  // restricted_hidden set. Having no provider counts as not hidden.
  struct Case {
    const char *name;
    const PackageProvider *provider;
    int restricted, enabled;
    bool expect;
  } cases[] = {
      {"open feature", &hidden, 0, 0, true},
      {"restricted, no provider, on", nullptr, 1, 1, true},
      {"restricted, no provider, off", nullptr, 1, 0, false},
      {"restricted, shown, on", &shown, 1, 1, true},
      {"restricted, shown, off", &shown, 1, 0, false},
      {"restricted, hidden, on", &hidden, 1, 1, false},
  };
  for (const Case &c : cases) {
    ProviderFeatureInfo f = {};
    f.restricted = c.restricted;
    f.enabled = c.enabled;
    EXPECT_EQ(cvn_mod_op_available(c.provider, &f), c.expect) << c.name;
  }
  // Without feature information the answer is no, whatever the provider.
  EXPECT_FALSE(cvn_mod_op_available(&shown, nullptr));
}

// The walk draws exactly the listed, available pages of the side shown.
TEST(PageWalk, EachConsoleSideDrawsItsAvailablePages) {
  // One driver serves all the cases. Comparing the whole list checks order as well as content, and
  // also shows that pages of an earlier draw do not pile up.
  PageDriver d;
  struct Case {
    const char *system;
    int view;
    std::vector<std::string> expect;
  } cases[] = {
      {"snes", 0, {"game", "controller"}},
      {"snes", 1, {"video", "audio", "hotkeys"}},
      {"snes", 2, {"controller_config"}},
      {"psx", 0, {"game", "controller", "save"}},
      {"psx", 1, {"video", "audio", "hotkeys"}},  // no BIOS use, two players: no system, no input
      {"gba", 1, {"video", "audio", "hotkeys"}},
      {"n64", 0, {"game", "controller"}},
      {"nds", 0, {"game", "controller"}},
  };
  for (const Case &c : cases) {
    auto s = make_state(c.system);
    s->view = c.view;
    // Two players keep the input page off psx. With the other flags left as make_state gives them,
    // snes has no battery save and n64 no filled pak slot, so save and tpak stay out of the
    // expected lists.
    s->max_players = 2;
    d.draw_view(s.get());
    EXPECT_EQ(d.pages_drawn(), c.expect) << c.system << " view " << c.view;
  }
}

// Region names need not equal row ids: the row "video" draws a region called "disp", so looking a
// region up by its row id can fail.
TEST(PageWalk, RegionsOfTheRowsCarryTheirIds) {
  PageDriver d;
  auto s = make_state("snes");
  s->view = 1;
  d.draw_view(s.get());
  EXPECT_TRUE(d.item("disp"));
  EXPECT_TRUE(d.item("audio"));
  EXPECT_TRUE(d.item("hotkeys"));
  EXPECT_FALSE(d.item("video")) << "the video row's region is named disp";
}

}  // namespace

namespace {

// Drawing alone, without input, changes nothing in the record: a page writes
// only through its controls.
TEST(PageWalk, DrawingWritesNothing) {
  static const char *const systems[] = {"snes", "psx", "gba", "n64", "nes", "genesis", "gb", "gbc", "nds"};
  // Every system is drawn on all three sides, 9 x 3 = 27 passes, each with its own driver and
  // state so that nothing carries over.
  for (const char *id : systems) {
    for (int view = 0; view < 3; view++) {
      PageDriver d(1600, 1000);
      auto s = make_state(id);
      s->view = view;
      s->max_players = 4;
      s->settings.window_scale = 2;
      s->settings.vsync = 1;
      s->settings.volume = 50;
      // These flags turn on optional pages and controls, so that more drawing code runs. The
      // fast-forward speed of 20 lies within its limits of 10 and 50.
      s->has_battery_save = 1;
      s->online_identity = 1;
      s->rewind_supported = 1;
      s->run_ahead_supported = 1;
      s->vsync_supported = 1;
      s->fast_forward_scale = 10;
      s->fast_forward_min = 10;
      s->fast_forward_max = 50;
      s->settings.fast_forward_speed = 20;
      d.draw_view(s.get());  // the first frame settles labels the model refreshes
      // The snapshot is a plain copy of the struct, so the comparison covers the record's own
      // bytes, including its pointers, but not the memory those pointers lead to.
      CvnState before = *s;
      for (int f = 0; f < 3; f++) d.draw_view(s.get());
      // Gives the offset of the first changed byte, or -1 when none changed. The empty list
      // exempts nothing from the comparison.
      long at = page_driver::first_change_outside(&before, s.get(), sizeof(CvnState), {});
      EXPECT_EQ(at, -1) << id << " view " << view << " wrote byte " << at;
    }
  }
}

}  // namespace
