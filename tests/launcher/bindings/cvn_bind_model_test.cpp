// The input-binding model: labels per console, remembered gamepads of the
// PlayStation and N64 by GUID, resets and single bindings.
#include <gtest/gtest.h>

#include "launcher/bindings/cvn_bind_model.h"
#include "launcher/bindings/cvn_ini_keys.h"
#include "tests/launcher/bind_fixture.h"

using namespace launcher_test;

namespace {

class BindModel : public BindDir {};

// Players count from 1 here and the arrays from 0. Source 2 is the gamepad (1 is the keyboard).
// This fills in the state alone; registering the pad in input.ini is left to the assign calls.
void give_pad(CvnState *s, int p, const char *guid, const char *name) {
  s->settings.input_source[p - 1] = 2;
  snprintf(s->settings.pad_guid[p - 1], sizeof s->settings.pad_guid[p - 1], "%s", guid);
  snprintf(s->player_pad_name[p - 1], sizeof s->player_pad_name[p - 1], "%s", name);
}

// A pad without a name of its own is called after its GUID: the seven characters of abcdefg are
// shown whole, a longer GUID as an ellipsis and its last eight. The expected strings are split
// after the ellipsis bytes because a hex escape would otherwise swallow the letters b and c that
// follow.
TEST_F(BindModel, AssigningAPadNamesItAndRegistersItByGuid) {
  struct Case {
    const char *guid, *shown, *want;
  } cases[] = {
      {"abcdefg", "", "Controller abcdefg"},
      {"0300aaaabbbbcccc", "Gamepad", "Controller \xE2\x80\xA6" "bbbbcccc"},
      {"0300dddd", "Arcade Stick", "Arcade Stick"},
  };
  StatePtr s = make_state("psx");
  for (const Case &c : cases) {
    give_pad(s.get(), 1, c.guid, c.shown);
    // Out of range on purpose: 130 must be stored as 100.
    s->settings.deadzone_percent[0] = 130;
    cvn_psx_assign_pad(s.get(), 1);
    EXPECT_STREQ(s->player_pad_name[0], c.want) << c.guid;
    char name[64];
    cvn_psx_pad_binds_name("input.ini", c.guid, name, sizeof name);
    EXPECT_STREQ(name, c.want) << c.guid;
    EXPECT_EQ(cvn_psx_pad_binds_deadzone("input.ini", c.guid), 100) << c.guid;
  }
  // All three pads were given to player 1 in turn, and each stays registered under its GUID: a new
  // pad does not replace the one before.
  EXPECT_EQ(cvn_psx_pad_count(), 3);
}

TEST_F(BindModel, PadLabelsFollowEachPlayersController) {
  // The default mapping leaves cross unset, so player 3 below gets the built-in a, while players 1
  // and 2 get the x and y of their own GUID sections.
  write_text("input.ini", "[mapping]\nls_up = lefty-\n[mapping.0300aaaa]\ncross = x\n[mapping.0300bbbb]\ncross = y\n");
  StatePtr s = make_state("psx");
  give_pad(s.get(), 1, "0300aaaa", "");
  give_pad(s.get(), 2, "0300bbbb", "");
  cvn_refresh_all_binding_labels(s.get());
  EXPECT_STREQ(s->pad_labels[0][6], "x");
  EXPECT_STREQ(s->pad_labels[1][6], "y");
  EXPECT_STREQ(s->pad_labels[2][6], "a") << "no controller: the default mapping";
  EXPECT_STREQ(s->key_labels[0][6], "X");
  for (int j = 0; j < 24; j++) EXPECT_STREQ(s->key_labels[5][j], "(unbound)") << "player 6, action " << j;
}

// Players 1 and 3 share a GUID, and forgetting it through player 1 must also move player 3 to the
// keyboard and clear that GUID. Player 2, on another pad, keeps both the source and the section in
// input.ini.
TEST_F(BindModel, ForgettingAPadPutsEveryPlayerOnItBackOnTheKeyboard) {
  StatePtr s = make_state("n64");
  give_pad(s.get(), 1, "0300aaaa", "Pad");
  give_pad(s.get(), 3, "0300aaaa", "Pad");
  give_pad(s.get(), 2, "0300bbbb", "Other");
  cvn_n64_assign_pad(s.get(), 1);
  cvn_n64_assign_pad(s.get(), 2);
  cvn_n64_forget_pad(s.get(), 1);
  EXPECT_EQ(s->settings.input_source[0], 1);
  EXPECT_EQ(s->settings.input_source[2], 1);
  EXPECT_STREQ(s->settings.pad_guid[2], "");
  EXPECT_EQ(s->settings.input_source[1], 2);
  EXPECT_STREQ(s->settings.pad_guid[1], "0300bbbb");
  std::string text = read_text("input.ini");
  EXPECT_FALSE(contains(text, "0300aaaa"));
  EXPECT_TRUE(contains(text, "[mapping.0300bbbb]"));
  EXPECT_STREQ(s->key_labels[0][0], "X") << "labels refreshed from input.cfg";
}

TEST_F(BindModel, RememberedPadsGiveTheirNameAndDeadzone) {
  write_text("input.ini",
             "[gamepads]\n0300aaaa = Blue\n0300bbbb = Gamepad\n"
             "[mapping]\nls_up = lefty-\n"
             "[mapping.0300aaaa]\ndeadzone = 33\n");
  StatePtr s = make_state("psx");
  give_pad(s.get(), 1, "0300aaaa", "Gamepad");
  give_pad(s.get(), 2, "0300bbbb", "Gamepad");
  give_pad(s.get(), 3, "0300cccc", "");
  // The load call counts players from 0, unlike the assign, forget and reset calls, which count
  // from 1.
  cvn_psx_load_controller(s.get(), 0);
  EXPECT_STREQ(s->player_pad_name[0], "Blue");
  EXPECT_EQ(s->settings.deadzone_percent[0], 33);
  cvn_psx_load_controller(s.get(), 1);
  EXPECT_STREQ(s->player_pad_name[1], "Gamepad") << "a file name of Gamepad is no name";
  // Neither the pad's section nor the default mapping sets a deadzone here, so the built-in 10
  // applies.
  EXPECT_EQ(s->settings.deadzone_percent[1], 10);
  // Loading left the generic name Gamepad in place; this pass replaces it, and the empty name of
  // player 3, with one made from the GUID.
  cvn_psx_refresh_pad_names(s.get());
  EXPECT_STREQ(s->player_pad_name[1], "Controller \xE2\x80\xA6" "0300bbbb");
  EXPECT_STREQ(s->player_pad_name[2], "Controller \xE2\x80\xA6" "0300cccc");
  EXPECT_EQ(cvn_psx_pad_name_is_custom(""), 0);
}

TEST_F(BindModel, N64ResetOfAPadPlayerResetsTheControllerAndThePadDevice) {
  write_text("input.cfg", "kb.A.0=key:4\npad.A.0=button:3\n");
  write_text("input.ini", "[mapping.0300aaaa]\na = x\n");
  StatePtr s = make_state("n64");
  give_pad(s.get(), 1, "0300aaaa", "Pad");
  // With source 2 the reset touches the gamepad side: pad.A.0 goes from button 3 to 0 and the
  // label from x to a, while the keyboard's key 4, shown as A, stays. The second reset, with
  // source 1, puts the keyboard back to X.
  cvn_reset_bindings(s.get(), 1);
  // The line feeds on both sides demand a whole line. This one was first in the file as written
  // above, so a match also shows that the file was rewritten with something before it.
  EXPECT_TRUE(contains(read_text("input.cfg"), "\nkb.A.0=key:4\n"));
  EXPECT_TRUE(contains(read_text("input.cfg"), "\npad.A.0=button:0\n"));
  EXPECT_STREQ(s->pad_labels[0][0], "a");
  EXPECT_STREQ(s->key_labels[0][0], "A");
  s->settings.input_source[0] = 1;
  cvn_reset_bindings(s.get(), 1);
  EXPECT_STREQ(s->key_labels[0][0], "X");
}

TEST_F(BindModel, GenesisLabelsNameTheGamepadControls) {
  write_text("settings.ini", "[input.p1]\npad.A = axis:1:-\npad.B = none\n");
  StatePtr s = make_state("genesis");
  cvn_refresh_binding_labels(s.get(), 1);
  EXPECT_STREQ(s->key_labels[0][0], "Up");
  EXPECT_STREQ(s->pad_labels[0][0], "dpup");
  EXPECT_STREQ(s->pad_labels[0][4], "lefty-");
  EXPECT_STREQ(s->pad_labels[0][5], "(unbound)");
  // Player 5 has no Genesis controls, so the labels are filled with the unbound text.
  cvn_refresh_binding_labels(s.get(), 5);
  EXPECT_STREQ(s->key_labels[4][0], "(unbound)");
}

TEST_F(BindModel, OperationsOutsideAConsolesPlayersDoNothing) {
  struct Case {
    const char *system;
    int player;
    const char *file;  // must not be created
  } cases[] = {
      {"gb", 2, "runtime_prefs.ini"},
      {"genesis", 3, "settings.ini"},
      {"snes", 3, "keybinds.ini"},
      {nullptr, 1, "keybinds.ini"},
  };
  // Both calls must give up before they write, so the check is that the file does not come into
  // being.
  for (const Case &c : cases) {
    StatePtr s = make_state(c.system);
    cvn_reset_bindings(s.get(), c.player);
    cvn_bind_action(s.get(), c.player, 0, 0, 4);
    EXPECT_FALSE(exists(c.file)) << (c.system ? c.system : "(none)") << " player " << c.player;
  }
}

TEST_F(BindModel, SnesResetWritesTheKeyboardFileAndTheDefaultGamepadMap) {
  write_text("config.ini", "[GamepadMap]\nControls = A, B\n");
  StatePtr s = make_state("snes");
  cvn_reset_bindings(s.get(), 1);
  EXPECT_TRUE(contains(read_text("keybinds.ini"), "[player1]\na       = X\n"));
  // Compares the whole file: the two-entry Controls line is replaced, not added to. The file lists
  // Back and Start fifth and sixth, but the label rows below show them last, as Start and then
  // Back.
  EXPECT_EQ(read_text("config.ini"),
            "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n");
  const char *keys[12] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "C", "V", "Return", "Right Shift"};
  const char *pads[12] = {"D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "B", "A",
                          "Y",        "X",          "L1",         "R1",          "Start", "Back"};
  for (int j = 0; j < 12; j++) {
    EXPECT_STREQ(s->key_labels[0][j], keys[j]) << "row " << j;
    EXPECT_STREQ(s->pad_labels[0][j], pads[j]) << "row " << j;
  }
}

TEST_F(BindModel, GameBoyAndPlayStationBindThroughTheirFiles) {
  StatePtr gb = make_state("gbc");
  cvn_bind_action(gb.get(), 1, 7, 1, 82);  // Up on select's second slot
  EXPECT_STREQ(gb->alt_key_labels[0][7], "Up");
  // A Game Boy key serves one action at a time, so binding it to select takes it away from up.
  EXPECT_STREQ(gb->key_labels[0][0], "(unbound)") << "Up moved off up's first slot";
  EXPECT_TRUE(contains(read_text("runtime_prefs.ini"), "keyboard.select.1=key:82\n"));

  StatePtr psx = make_state("psx");
  // The arguments after the player are action, slot and code: action 6 is cross, slot 1 the
  // second, and 513 the first mouse button. The X in the first slot stays, and both go into one
  // comma-separated line.
  cvn_bind_action(psx.get(), 2, 6, 1, 513);
  EXPECT_STREQ(psx->alt_key_labels[1][6], "Mouse1");
  EXPECT_TRUE(contains(read_text("keybinds.ini"), "cross     = X, Mouse1\n"));
}

TEST_F(BindModel, NesCameraLabelsAndIdleTest) {
  StatePtr s = make_state("nes");
  cvn_nes_camera_labels(s.get());
  EXPECT_STREQ(s->camera_key_labels[0], "Keypad 8");
  EXPECT_STREQ(s->camera_key_labels[11], "Keypad 0");
  // An id with no open pad counts as idle, and looking it up gives null.
  EXPECT_EQ(cvn_pad_is_idle(12345), 1);
  EXPECT_EQ(cvn_find_open_pad(12345), nullptr);
}

TEST(BindWords, CaseBlindCompareAndGameBoyFamily) {
  // The number is how many characters of the first text count. Both texts must end together:
  // Controls is no match for ControlsP2, nor are its first seven letters for the full word.
  EXPECT_EQ(cvn_streq_nocase("GamepadMap", 10, "gamepadmap"), 1);
  EXPECT_EQ(cvn_streq_nocase("Controls", 8, "ControlsP2"), 0);
  EXPECT_EQ(cvn_streq_nocase("Controls", 7, "Controls"), 0);
  EXPECT_EQ(cvn_system_is_gb(make_state("gb").get()), 1);
  EXPECT_EQ(cvn_system_is_gb(make_state("gba").get()), 0);
  char out[32];
  struct Case {
    int code;
    const char *want;
  } cases[] = {{0, "(unbound)"}, {513, "Mouse1"}, {517, "Mouse5"}, {518, "(unbound)"}, {40, "Return"}, {88, "Keypad Enter"}};
  // Mouse buttons run from 513 to 517, so 518 falls just outside and reads as unbound, as 0 does.
  // The two Enter keys keep separate names.
  for (const Case &c : cases) {
    cvn_key_label(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.code;
  }
}

}  // namespace
