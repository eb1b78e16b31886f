// The players page, the accessory slots, the save page and the BIOS panel.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_options.h"
#include "launcher/model/cvn_state.h"
#include "launcher/pages/cvn_pages.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/page_driver.h"

using launcher_test::make_state;
using page_driver::first_change_outside;
using page_driver::PageDriver;
using page_driver::test_style;

namespace {

// Draws the players page, the Transfer Pak panels, the save page and the BIOS panel from prepared
// states, then checks text, item rectangles and the settings that clicks write. Layout tests vary
// the driver's width and compare rectangles. Several click tests copy the whole state just before
// the click and compare it bytewise afterwards, so a write to an unrelated field fails too. A
// frame has to be drawn after a direct state change before its effect can be checked.
TEST(PlayersPage, TabsCardAndConfigure) {
  struct Case {
    int players;
    int tabs;
  } cases[] = {{1, 0}, {2, 2}, {9, 8}};
  for (const Case &c : cases) {
    PageDriver d;
    auto s = make_state("snes");
    s->max_players = c.players;
    d.frame([&] { cvn_players_page(s.get(), &test_style); });
    int tabs = 0;
    // One player gets no tabs, two get 2, and nine are held to 8, which is why ids 0 to 7 are
    // probed.
    for (int i = 0; i < 8; i++) {
      char id[16];
      snprintf(id, sizeof id, "###ptab%d", i);
      tabs += d.item(id);
    }
    EXPECT_EQ(tabs, c.tabs) << c.players << " players";
    EXPECT_TRUE(d.text("PLAYER 1")) << c.players;
    EXPECT_TRUE(d.text("not assigned")) << c.players;
  }

  PageDriver d;
  auto s = make_state("snes");
  s->max_players = 2;
  // Source 1 gives the second player an input, so that card reads "connected" where the unassigned
  // first player reads "not assigned".
  s->settings.input_source[1] = 1;
  auto body = [&] { cvn_players_page(s.get(), &test_style); };
  d.frame(body);
  ASSERT_TRUE(d.click("###ptab1", body));
  EXPECT_TRUE(d.text("connected"));
  // Copied after the tab click, so that whatever selecting the tab wrote is not held against the
  // Configure click.
  CvnState before = *s;
  ASSERT_TRUE(d.click("Configure", body));
  EXPECT_EQ(s->view, 2);
  EXPECT_EQ(s->config_player, 1);
  // A result of -1 means no byte differs outside the listed ranges. Configure may therefore write
  // the view and the player index and nothing else.
  EXPECT_EQ(first_change_outside(&before, s.get(), sizeof(CvnState),
                                 {PD_FIELD(CvnState, view), PD_FIELD(CvnState, config_player)}),
            -1);
  // The tab resets when the count shrinks below it.
  s->view = 0;
  // Tab index 1 does not exist with one player. After the count returns to 2 the first player's
  // card has to be drawn, which shows the old tab was dropped and not merely hidden.
  s->max_players = 1;
  d.frame(body);
  s->max_players = 2;
  d.frame(body);
  EXPECT_TRUE(d.item("player0"));
}

TEST(PlayersPage, PakPanelBesideOrBelowTheCard) {
  struct Case {
    float width;
    bool side_by_side;
  } cases[] = {{716, true}, {516, false}};
  for (const Case &c : cases) {
    PageDriver d(c.width, 900);
    auto s = make_state("n64");
    s->max_players = 4;
    // State 1 with no cartridge path gives an empty Transfer Pak, hence the "Insert cartridge..."
    // text below.
    s->settings.cart_state[0] = 1;
    // Regions sized by their contents settle in the second frame.
    for (int f = 0; f < 2; f++) d.frame([&] { cvn_players_page(s.get(), &test_style); });
    ImRect card, pak;
    ASSERT_TRUE(d.rect("pc", &card)) << c.width;
    ASSERT_TRUE(d.rect("pk0", &pak)) << c.width;
    float w = d.width() - 16;  // the window's padding
    if (c.side_by_side) {
      // At 716 the content is 700 wide, and the card takes half of what remains after one spacing.
      // At 516 the panel has to start below the card's lower edge instead.
      EXPECT_NEAR(card.GetWidth(), (w - test_style.spacing) / 2, 1) << c.width;
      EXPECT_NEAR(pak.Min.y, card.Min.y, 1) << c.width;
    } else {
      EXPECT_GT(pak.Min.y, card.Max.y) << c.width;
    }
    EXPECT_TRUE(d.text("Transfer Pak")) << c.width;
    EXPECT_TRUE(d.text("Insert cartridge...")) << c.width;
  }
}

TEST(PlayersPage, RemoveKeepsTheTransferPak) {
  PageDriver d;
  auto s = make_state("n64");
  s->max_players = 4;
  cvn_set_cart_path(s.get(), 0, "/games/red.gb");
  auto body = [&] { cvn_tpak_panel(s.get(), &test_style, 0); };
  d.frame(body);
  EXPECT_TRUE(d.text("red.gb"));
  EXPECT_TRUE(d.text("Battery save"));
  ASSERT_TRUE(d.click("Remove", body));
  // Removing empties the path but leaves the pak kind at 1, so the panel stays and reports an
  // empty slot.
  EXPECT_STREQ(s->settings.cart_path[0], "");
  EXPECT_EQ(cvn_pak_kind(s.get(), 0), 1);
  d.frame(body);
  EXPECT_TRUE(d.text("Empty"));
  EXPECT_TRUE(d.text("No cartridge"));
}

TEST(PlayersPage, TpakPageShowsAtMostFourPanels) {
  PageDriver d(1600, 900);
  auto s = make_state("n64");
  s->max_players = 8;
  // This flag moves the pak panels to a page of their own. The same state is used for both draws,
  // so the empty players page below follows from the flag too.
  s->pak_page = 1;
  for (int p = 0; p < 4; p++) s->settings.cart_state[p] = 1;
  d.frame([&] { cvn_page_tpak_draw(s.get(), &test_style); });
  for (int p = 0; p < 4; p++) {
    char id[8];
    snprintf(id, sizeof id, "pk%d", p);
    EXPECT_TRUE(d.item(id)) << id;
  }
  EXPECT_FALSE(d.item("pk4"));
  d.frame([&] { cvn_players_page(s.get(), &test_style); });
  EXPECT_FALSE(d.item("pc")) << "with a pak page the players page draws nothing";
}

TEST(SavePage, CardColumnsAndSavesPanel) {
  struct Case {
    const char *name, *system;
    float width;
    int columns;
    bool saves;
  } cases[] = {
      {"psx at 640", "psx", 640, 2, false},
      {"psx at 250", "psx", 250, 2, false},
      {"snes battery", "snes", 640, 0, true},
  };
  for (const Case &c : cases) {
    // The window's padding takes 16 pixels, so c.width is the width the page content really gets.
    PageDriver d(c.width + 16, 700);
    auto s = make_state(c.system);
    // Set for the psx cases as well: there the SAVES panel has to stay hidden although a battery
    // save is reported.
    s->has_battery_save = 1;
    d.frame([&] { cvn_page_save_draw(s.get(), &test_style); });
    int cols = 0;
    // Three ids are probed for two expected columns, so a third column would show up as a wrong
    // count.
    for (int i = 0; i < 3; i++) {
      char id[8];
      snprintf(id, sizeof id, "mcc%d", i);
      cols += d.item(id);
    }
    EXPECT_EQ(cols, c.columns) << c.name;
    EXPECT_EQ(d.text("SAVES"), c.saves) << c.name;
    if (c.columns == 2) {
      ImRect a, b;
      ASSERT_TRUE(d.rect("mcc0", &a));
      ASSERT_TRUE(d.rect("mcc1", &b));
      // With 640 pixels the two cards are 300 wide and share a top edge. With 250 they shrink to
      // the full width and the second goes below the first.
      if (c.width >= 610) {
        EXPECT_FLOAT_EQ(a.GetWidth(), 300) << c.name;
        EXPECT_FLOAT_EQ(a.Min.y, b.Min.y) << c.name;
      } else {
        EXPECT_FLOAT_EQ(a.GetWidth(), 250) << c.name;
        EXPECT_GT(b.Min.y, a.Min.y) << c.name;
      }
    }
  }
}

TEST(SavePage, CardNameBlocksAndEnabled) {
  PageDriver d;
  auto s = make_state("psx");
  // This path ends in a slash and so has no file name to show; the card falls back to "Memory Card
  // 1". The second card's path uses backslashes and must still be cut down to "slot2.mcd".
  strcpy(s->settings.memcard_path[0], "C:/cards/");
  s->settings.memcard_enabled[0] = 1;
  s->memcard_info_valid[1] = 1;
  s->memcard_block_bits[1] = 0x7F;  // seven blocks
  strcpy(s->settings.memcard_path[1], "C:\\cards\\slot2.mcd");
  auto body = [&] { cvn_page_save_draw(s.get(), &test_style); };
  d.frame(body);
  EXPECT_TRUE(d.text("Memory Card 1"));
  EXPECT_TRUE(d.text("slot2.mcd"));
  EXPECT_TRUE(d.text("7 / 15"));
  CvnState before = *s;
  // The last argument is a zero-based occurrence, so this hits the second card's switch. That one
  // starts off, while the first card is already enabled.
  ASSERT_TRUE(d.click("Enabled", body, 1));
  EXPECT_EQ(s->settings.memcard_enabled[1], 1);
  EXPECT_EQ(first_change_outside(&before, s.get(), sizeof(CvnState), {PD_SETTING(memcard_enabled)}), -1);
}

int bad_bios(const char *, CvnBiosInfo *out) {
  out->found = 0;
  return 1;
}

TEST(BiosPanel, StatesAndClear) {
  PageDriver d;
  auto s = make_state("gba");
  s->bios_used = 1;
  s->bios_name = "GBA BIOS";
  s->bios_ok = 1;
  auto body = [&] { cvn_bios_panel(s.get(), &test_style); };
  d.frame(body);
  EXPECT_TRUE(d.text("Found automatically"));
  EXPECT_TRUE(d.text("GBA BIOS OK"));
  // Nothing was chosen by hand, as the path is empty, so there is nothing to clear.
  EXPECT_FALSE(d.item("Clear"));

  s->bios_ok = 0;
  s->bios_rejected = 1;
  strcpy(s->settings.bios_path, "/bios/gba_bios.bin");
  strcpy(s->bios_status, "That file is not a usable BIOS.");
  d.frame(body);
  EXPECT_TRUE(d.text("gba_bios.bin"));
  EXPECT_TRUE(d.text("That file is not a usable BIOS."));
  ASSERT_TRUE(d.item("Clear"));
  // Installed just before the click, so a check that the click sets off finds no BIOS and reads no
  // real file. The path has to end up empty all the same.
  s->bios_check = bad_bios;
  ASSERT_TRUE(d.click("Clear", body));
  EXPECT_STREQ(s->settings.bios_path, "");
}

}  // namespace
