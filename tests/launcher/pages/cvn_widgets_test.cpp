// The shared launcher controls, drawn through the test driver.
#include "launcher/pages/cvn_widgets.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>

#include "launcher/model/cvn_state.h"
#include "mods/mod_provider.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/page_driver.h"

using launcher_test::make_state;
using page_driver::PageDriver;
using page_driver::test_style;

namespace {

// One number encodes the whole binding. Zero and below are unbound, and 1 is button 0. From 100
// the axes come in pairs, minus then plus, so 101 is axis 0 plus. From 1000 the rest is a bit mask
// of buttons: 1005 leaves 5, bits 0 and 2, so buttons 0 and 2 together. 1000 has no bit set and is
// unbound.
TEST(Widgets, BindingLabels) {
  std::string b0 = cvn_pad_button_name(0), b2 = cvn_pad_button_name(2);
  std::string axis0 = SDL_GetGamepadStringForAxis((SDL_GamepadAxis)0);
  struct Case {
    int code;
    std::string expect;
  } cases[] = {
      {0, "(unbound)"},         {-5, "(unbound)"},   {1, b0},
      {101, axis0 + "+"},       {100, axis0 + "-"},  {1000, "(unbound)"},
      {1005, b0 + " + " + b2},
  };
  for (const Case &c : cases) {
    char out[96];
    cvn_pad_binding_label(c.code, out, sizeof out);
    EXPECT_EQ(std::string(out), c.expect) << "code " << c.code;
  }
  // Four bytes leave room for three characters and the final zero, so "(unbound)" becomes "(un".
  char tiny[4] = "xyz";
  cvn_pad_binding_label(0, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "(un");
  cvn_pad_binding_label(0, tiny, 0);  // no room: nothing written
  EXPECT_STREQ(tiny, "(un");
  EXPECT_STREQ(cvn_pad_button_name(SDL_GAMEPAD_BUTTON_BACK), "select");
  EXPECT_STREQ(cvn_pad_button_name(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER), "l1");
  EXPECT_STREQ(cvn_pad_button_name(SDL_GAMEPAD_BUTTON_RIGHT_STICK), "r3");
}

TEST(Widgets, FitTextTailKeepsTheEnd) {
  PageDriver d;
  // Text can only be measured with a font in use, so these checks run inside a frame.
  d.frame([] {
    const char *path = "C:/games/abc.iso";
    char out[64];
    // The exact width of the expected result: a text that just fills the room must still count as
    // fitting.
    float tail = ImGui::CalcTextSize("\xE2\x80\xA6" "abc.iso").x;
    EXPECT_STREQ(cvn_fit_text_tail(path, 1000, out, sizeof out), path);
    EXPECT_STREQ(cvn_fit_text_tail(path, tail, out, sizeof out), "\xE2\x80\xA6" "abc.iso");
    // One pixel holds not even the ellipsis, yet the ellipsis is returned rather than an empty
    // text.
    EXPECT_STREQ(cvn_fit_text_tail(path, 1, out, sizeof out), "\xE2\x80\xA6");
    // A name of two-byte characters is never cut inside one.
    const char *wide = "/x/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    // One pixel less than the full width forces a cut somewhere among the two-byte characters.
    cvn_fit_text_tail(wide, ImGui::CalcTextSize(wide).x - 1, out, sizeof out);
    size_t n = strlen(out);
    // The ellipsis takes three bytes, so out[3] is the first byte kept from the name, and there
    // must be one.
    ASSERT_GT(n, 3u);
    // In UTF-8 a byte whose top two bits are 10 continues a character. The second byte here, A9,
    // would give 0x80 and fail, while the first, C3, gives 0xC0.
    EXPECT_NE((unsigned char)out[3] & 0xC0, 0x80) << "first character after the ellipsis is whole";
  });
}

TEST(Widgets, ComboWidthRule) {
  PageDriver d(400, 300);
  d.frame([] {
    float pad = 2 * ImGui::GetStyle().FramePadding.x;
    // Natural width fits: 150 at least.
    EXPECT_FLOAT_EQ(cvn_combo_width("A", &test_style, 10, false), 150.0f);
    EXPECT_FLOAT_EQ(cvn_combo_width("A", &test_style, 200, false), 200 + pad);
    // Too wide for the room: the room, when it is above 150.
    float room = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize("A").x - test_style.spacing;
    ASSERT_GT(room, 150.0f);
    EXPECT_FLOAT_EQ(cvn_combo_width("A", &test_style, 5000, true), room);
  });
  PageDriver narrow(120, 300);
  // In a window 120 wide the room is below 150, and the minimum wins even though the box is then
  // wider than the room.
  narrow.frame([] { EXPECT_FLOAT_EQ(cvn_combo_width("Label", &test_style, 500, true), 150.0f); });
}

TEST(Widgets, ComboRowPreviewAndChoice) {
  PageDriver d;
  static const CvnChoice choices[] = {{1, "One"}, {2, "Two"}, {3, "Three"}};
  // 7 matches none of the three choices, so the first frame tests a stored value that the list
  // does not know.
  int current = 7, result = -1;
  // The row only returns the choice and takes the current value as it is; storing the result is up
  // to the caller.
  auto body = [&] { result = cvn_combo_row("Count", &test_style, "##count", choices, 3, current); };
  d.frame(body);
  EXPECT_EQ(result, 7) << "unmatched value comes back unchanged";
  EXPECT_TRUE(d.item("##count"));
  EXPECT_FALSE(d.text("One")) << "empty preview for an unmatched value";
  current = 2;
  d.frame(body);
  EXPECT_TRUE(d.text("Two"));
  ASSERT_TRUE(d.click("##count", body));  // opens the popup
  EXPECT_TRUE(d.text("Three"));
  // The entries live in the popup window's scope.
  bool chose = false;
  // The body here also writes the result back, as a page would. Without that, a later frame would
  // draw with the old value 2 and return it, and the choice would be lost.
  for (int tries = 0; tries < 1 && !chose; tries++) chose = d.click("Three", [&] {
      body();
      if (result != current) current = result;
    });
  EXPECT_TRUE(chose);
  EXPECT_EQ(current, 3);
}

TEST(Widgets, FullscreenAndRunAheadRowsUseTheSetters) {
  PageDriver d;
  auto s = make_state("snes");
  auto body = [&] {
    cvn_fullscreen_row(s.get(), &test_style);
    cvn_runahead_row(s.get(), &test_style);
  };
  d.frame(body);
  // Choosing takes two clicks: one opens the list, the next picks an entry that exists only while
  // the list is open.
  ASSERT_TRUE(d.click("##fullscreen", body));
  ASSERT_TRUE(d.click("Borderless", body));
  EXPECT_EQ(s->settings.window_mode, 1);
  d.park(body);
  ASSERT_TRUE(d.click("##run_ahead", body));
  ASSERT_TRUE(d.click("3 frames", body));
  // The entry can be clicked even then; it is the setter that leaves the value alone. The same two
  // clicks change it once support is set.
  EXPECT_EQ(s->settings.run_ahead, 0) << "run-ahead not supported: unchanged";
  s->run_ahead_supported = 1;
  d.park(body);
  ASSERT_TRUE(d.click("##run_ahead", body));
  ASSERT_TRUE(d.click("3 frames", body));
  EXPECT_EQ(s->settings.run_ahead, 3);
}

int32_t one_feature(void *) { return 1; }
// Answers the same for any index, which is enough because one_feature reports a single entry. It
// fills only the name and two flags and relies on the caller for the rest.
int32_t vsync_feature(void *, int32_t, ProviderFeatureInfo *out) {
  strcpy(out->feature_name, "Fast Scroll");
  out->enabled = 1;
  out->vsync_off = 1;
  return 1;
}

TEST(Widgets, VsyncOverrideRowNamesTheMod) {
  PageDriver d;
  auto s = make_state("snes");
  // Starts as true so that the false expected below must come from the call.
  bool drew = true;
  auto body = [&] { drew = cvn_vsync_override_row(s.get(), &test_style); };
  d.frame(body);
  EXPECT_FALSE(drew);
  PackageProvider p = {};
  p.provider_feature_count = one_feature;
  p.provider_feature_get = vsync_feature;
  s->mods_service = (const ModProviderTable *)&p;
  d.frame(body);
  EXPECT_TRUE(drew);
  EXPECT_TRUE(d.item("##vsync_overridden"));
  EXPECT_TRUE(d.text("Off while this mod is on: Fast Scroll"));
}

TEST(Widgets, PadTypeButtonsAndPakCombo) {
  PageDriver d;
  auto s = make_state("snes");
  // The controls are drawn for index 1, the second player, so two players and two pak ports are
  // needed for that index to exist.
  s->max_players = 2;
  s->pak_port_count = 2;
  s->pad_types_enabled = 1;
  s->pad_types_editable = 1;
  auto body = [&] {
    cvn_pad_type_buttons(s.get(), &test_style, 1, 300);
    cvn_pak_kind_combo(s.get(), 1, 200);
  };
  d.frame(body);
  EXPECT_TRUE(d.text("Analog"));
  EXPECT_TRUE(d.text("D-Pad"));
  ASSERT_TRUE(d.click("D-Pad", body));
  // The D-Pad is stored as 2, in the second player's slot.
  EXPECT_EQ(s->settings.port_pad_type[1], 2);
  // A keyboard player cannot take the analog pad.
  s->settings.input_source[1] = 1;
  d.park(body);
  ASSERT_TRUE(d.click("Analog", body));
  // The Analog button is still there to be clicked, but with a keyboard as input source the stored
  // type stays 2.
  EXPECT_EQ(s->settings.port_pad_type[1], 2);
  d.park(body);
  EXPECT_TRUE(d.text("None"));
  ASSERT_TRUE(d.click("##pakkind", body));
  ASSERT_TRUE(d.click("Transfer Pak", body));
  EXPECT_EQ(s->settings.cart_state[1], 1);
}

TEST(Widgets, SectionHeaderReachesTheTextLog) {
  PageDriver d;
  d.frame([] {
    cvn_section_header("DISPLAY");
    cvn_player_header(1, "Transfer Pak");
  });
  EXPECT_TRUE(d.text("DISPLAY"));
  // The header takes a player index from zero, so 1 reads "PLAYER 2", and the pak's name is put in
  // capitals.
  EXPECT_TRUE(d.text("PLAYER 2 - TRANSFER PAK"));
}

TEST(Widgets, ImageButtonWithoutSizeIsNoButton) {
  PageDriver d;
  // The first texture has no size at all; the second is 100 by 50, twice as wide as high.
  ArtTexture none = {0, 0, 0}, pic = {7, 100, 50};
  bool a = true;
  d.frame([&] {
    a = cvn_image_button(&none, 100, 100, "##a");
    cvn_image_button(&pic, 100, 100, "##b");
    // There is no result to check: the frame only has to get through a cover without a texture.
    cvn_draw_cover(nullptr, 100, 500);
  });
  EXPECT_FALSE(a);
  EXPECT_FALSE(d.item("##a"));
  ImRect r;
  ASSERT_TRUE(d.rect("##b", &r));
  // The picture keeps its shape inside the 100 by 100 box: the width fills it and the height stays
  // 50.
  EXPECT_FLOAT_EQ(r.GetWidth(), 100);
  EXPECT_FLOAT_EQ(r.GetHeight(), 50);
}

}  // namespace
