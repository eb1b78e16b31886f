// Key map and pad combo tables.
#include "host/settings/keymap.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/settings/config.h"
#include "host_test_util.h"

namespace {

// The bindings and the config state are global to the process, so SetUp clears the one and resets
// the other fields these tests depend on: normal F7/F8 layout, no migrated volume keys, two
// players. It binds nothing itself, not even the defaults. Several tests call it again between
// table rows, because GoogleTest runs it only once per test.
struct KeyMapTest : testing::Test {
  void SetUp() override {
    keymap_clear();
    config_state().f7_f8_layout = 0;
    config_state().volume_keys_migrated = 0;
    config_set_player_count(2);
  }
  void TearDown() override { keymap_clear(); }
};

// Lines of a [KeyMap] section ("key = value" per line), then the defaults;
// returns what was printed on stderr.
std::string bind_keys(const std::string &lines) {
  // GoogleTest allows one stderr capture at a time, so a caller must not have its own open when it
  // calls this function.
  testing::internal::CaptureStderr();
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    // On the last line end is npos, and substr clamps the huge length to what is left. A trailing
    // newline is fine too: start then equals the size and the loop ends.
    std::string line = lines.substr(start, end - start);
    size_t eq = line.find(" = ");
    // The + 3 steps over " = ", so every line passed in must contain that separator with both
    // blanks.
    config_keymap_key(line.substr(0, eq).c_str(), line.substr(eq + 3).c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Defaults go in after the lines, because which of them apply depends on the keys and commands
  // already bound.
  config_bind_default_keys();
  return testing::internal::GetCapturedStderr();
}

// One expected lookup. Command 0 means the key is bound to nothing, and a zero key marks an unused
// slot in a table row.
struct Probe {
  SDL_Keycode key;
  SDL_Keymod mods;
  int command;
};

// Commands are plain numbers here: 1 to 12 are player 1's controls, Load slots start at 25, and
// single commands such as Fullscreen (65) and Turbo (69) follow higher up. A list gives its items
// consecutive numbers, so in "Load = F1,,F3" the third item is 25 + 2 = 27.
TEST_F(KeyMapTest, KeyListsBindTheirCommands) {
  // An empty item and a refused one differ: "F1,,F3" leaves F2 unbound, while "F1, Bogus, F3"
  // gives slot 2 its default F2 back with a message. On a conflict the first binding stands,
  // except that the menu keeps F11 against a slot without a message. Modifiers must match as a
  // set, left or right side alike, so Ctrl+F does not trigger Shift+Ctrl+F.
  struct Case {
    const char *name, *lines, *message;
    Probe probes[3];
  } cases[] = {
      {"empty item keeps its position", "Load = F1,,F3", "",
       {{SDLK_F1, 0, 25}, {SDLK_F2, 0, 0}, {SDLK_F3, 0, 27}}},
      {"every item of a single command", "Turbo = Tab, Space", "",
       {{SDLK_TAB, 0, 69}, {SDLK_SPACE, 0, 69}, {SDLK_P, 0, 68}}},
      {"repeat in one list", "Turbo = Tab, Tab", "Duplicate key: 'Tab'\n", {{SDLK_TAB, 0, 69}}},
      {"modifiers in any order and case", "Fullscreen = Shift+Ctrl+F\nReset = ctrl+shift+f",
       "Duplicate key: 'ctrl+shift+f'\nReset keeps its default key, Ctrl+R\n",
       {{SDLK_F, SDL_KMOD_LSHIFT | SDL_KMOD_RCTRL, 65}, {SDLK_F, SDL_KMOD_CTRL, 0}, {SDLK_R, SDL_KMOD_LCTRL, 66}}},
      {"menu bound first keeps F11 silently", "SaveStateMenu = F11\nLoad = F11", "",
       {{SDLK_F11, 0, 77}, {SDLK_F1, 0, 0}}},
      {"menu takes F11 over from a slot", "Load = F11", "", {{SDLK_F11, 0, 77}, {SDLK_F1, 0, 0}}},
      {"a modifier key alone is the plain key", "Pause = Left Shift\nRewind = Ctrl+Right Alt", "",
       {{SDLK_LSHIFT, SDL_KMOD_LSHIFT, 67}, {SDLK_RALT, SDL_KMOD_RALT | SDL_KMOD_LCTRL, 78}, {SDLK_RALT, 0, 0}}},
      {"old volume keys move to the keypad", "VolumeUp = Shift+=\nVolumeDown = Shift+-", "",
       {{SDLK_KP_PLUS, 0, 75}, {SDLK_KP_MINUS, 0, 76}, {SDLK_EQUALS, SDL_KMOD_SHIFT, 0}}},
      {"Null takes a key from the defaults", "Null = F5\nPause = F5",
       "Duplicate key: 'F5'\nPause keeps its default key, Shift+P\n",
       {{SDLK_F5, 0, 0}, {SDLK_F4, 0, 28}, {SDLK_P, SDL_KMOD_LSHIFT, 67}}},
      {"a command whose keys were all refused keeps its default", "Turbo = Bogus",
       "Unknown key: 'Bogus'\nTurbo keeps its default key, Tab\n", {{SDLK_TAB, 0, 69}}},
      {"so does a slot, and the slots after it read on", "Load = F1, Bogus, F3",
       "Unknown key: 'Bogus'\nLoad 2 keeps its default key, F2\n", {{SDLK_F2, 0, 26}, {SDLK_F3, 0, 27}}},
      {"unbound words and unknown keys", "Turbo = None, (UNBOUND), Ctrl+NoSuchKey, Space",
       "Unknown key: 'NoSuchKey'\n", {{SDLK_SPACE, 0, 69}, {SDLK_TAB, 0, 0}}},
      {"only count items are read", "Controls = a,b,c,d,e,f,g,h,i,j,k,l,m", "",
       {{SDLK_A, 0, 1}, {SDLK_L, 0, 12}, {SDLK_M, 0, 0}}},
  };
  for (const Case &c : cases) {
    // Without this reset the keys of the previous row would count as duplicates or hide missing
    // defaults.
    SetUp();
    EXPECT_EQ(bind_keys(c.lines), c.message) << c.name;
    for (const Probe &p : c.probes) {
      // Rows with fewer than three probes leave the rest zero-initialised.
      if (!p.key) continue;
      EXPECT_EQ(hotkey_lookup_key(p.key, p.mods), p.command) << c.name << ": key " << SDL_GetKeyName(p.key);
    }
  }
  // The moved volume keys are also recorded in a flag. SetUp has just zeroed it, so only this
  // binding can have set it.
  SetUp();
  bind_keys("VolumeUp = Shift+=");
  EXPECT_TRUE(config_volume_keys_migrated());
}

// The full default set with no user lines. Extra modifiers matter: R is 73 and Ctrl+R is 66, but
// Ctrl+Shift+R is 0. The GUI key is ignored, so GUI+P still gives 68, the command of plain P.
TEST_F(KeyMapTest, DefaultKeys) {
  bind_keys("");
  Probe probes[] = {
      {SDLK_UP, 0, 1},          {SDLK_RSHIFT, 0, 5},           {SDLK_RETURN, 0, 6},
      {SDLK_X, 0, 7},           {SDLK_V, 0, 12},               {SDLK_RETURN, SDL_KMOD_LALT, 65},
      {SDLK_R, SDL_KMOD_RCTRL, 66}, {SDLK_R, 0, 73},           {SDLK_P, SDL_KMOD_RSHIFT, 67},
      {SDLK_P, 0, 68},          {SDLK_TAB, 0, 69},             {SDLK_F, 0, 72},
      {SDLK_W, SDL_KMOD_RALT, 74}, {SDLK_KP_PLUS, 0, 75},      {SDLK_KP_MINUS, 0, 76},
      {SDLK_F1, 0, 25},         {SDLK_F10, 0, 34},             {SDLK_F1, SDL_KMOD_LSHIFT, 45},
      {SDLK_F10, SDL_KMOD_LSHIFT, 54}, {SDLK_F11, 0, 77},      {SDLK_F12, 0, 78},
      {SDLK_R, SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT, 0}, {SDLK_P, SDL_KMOD_GUI, 68},
      {SDLK_PRINTSCREEN, 0, 79},
  };
  for (const Probe &p : probes)
    EXPECT_EQ(hotkey_lookup_key(p.key, p.mods), p.command) << SDL_GetKeyName(p.key) << " mods " << p.mods;
  // Keycodes the packing cannot hold are never bound.
  EXPECT_EQ(hotkey_lookup_key(SDLK_EXTENDED_MASK | SDLK_TAB, 0), 0);
  EXPECT_EQ(hotkey_lookup_key(0x20AC, 0), 0);
}

// What the launcher's Controls page reads back: the keys of a command as a
// player writes them, and the pad button of a player's control.
TEST_F(KeyMapTest, KeysAndPadButtonsOfACommand) {
  // The lower case p comes back as "Shift+P": the text is built from the bound key, not kept from
  // the config line.
  bind_keys("Fullscreen = Alt+Return, F9\nPause = Shift+p");
  // bind_keys fills in keyboard defaults only; the pad buttons checked below need this separate
  // call.
  config_default_pad_map();
  struct Case {
    int command;
    const char *keys;
  } cases[] = {{kCmdFullscreen, "Alt+Return / F9"}, {kCmdPause, "Shift+P"}, {kCmdSaveStateMenu, "F11"},
               {kCmdReset, "Ctrl+R"},               {kCmdScreenshot, "PrintScreen"}};
  for (const Case &c : cases) {
    // The old text shows that the function really writes the buffer.
    char out[64] = "stale";
    keymap_keys_for_command(c.command, out, sizeof out);
    EXPECT_STREQ(out, c.keys) << c.command;
  }
  // "Alt+Return / F9" takes 16 bytes with its terminator, so 8 are too few even for the first key.
  char small[8];
  keymap_keys_for_command(kCmdFullscreen, small, sizeof small);
  EXPECT_STREQ(small, "") << "a list that does not fit is left out, not cut";
  EXPECT_EQ(keymap_pad_button_for_command(0, kCmdControls + 6), 1) << "the SNES A is the right face button";
  EXPECT_EQ(keymap_pad_button_for_command(0, kCmdControls + 7), 0);
  EXPECT_EQ(keymap_pad_button_for_command(0, kCmdControls + 5), 6) << "Start";
  // -1 stands for no button, both for a command outside the player's controls and for a player
  // index out of range. 0 cannot serve, since it is a real button, as the control at offset 7
  // shows.
  EXPECT_EQ(keymap_pad_button_for_command(0, kCmdFullscreen), -1);
  EXPECT_EQ(keymap_pad_button_for_command(9, kCmdControls), -1);
}

// With f7_f8_layout set, commands 77 and 78 move from F11 and F12 to F7 and F8, and Load slots 7
// and 8 (25 + 6 = 31 and 32) take F11 and F12 in exchange.
TEST_F(KeyMapTest, TitleLayoutsChangeTheDefaults) {
  config_state().f7_f8_layout = 1;
  // The user's Save on F7 gives way to the menu without any message.
  EXPECT_EQ(bind_keys("Save = F7"), "");
  EXPECT_EQ(hotkey_lookup_key(SDLK_F7, 0), 77);
  EXPECT_EQ(hotkey_lookup_key(SDLK_F8, 0), 78);
  EXPECT_EQ(hotkey_lookup_key(SDLK_F11, 0), 31);
  EXPECT_EQ(hotkey_lookup_key(SDLK_F12, 0), 32);
  SetUp();
  // SetUp puts the layout back to 0, so it has to be set again before binding.
  config_state().f7_f8_layout = 1;
  bind_keys("Load = F1,F2,F3,F4,F5,F6,F7,F8");
  EXPECT_EQ(hotkey_lookup_key(SDLK_F11, 0), 31) << "a user's F7 slot key moves to F11";
  EXPECT_EQ(hotkey_lookup_key(SDLK_F7, 0), 77);
  SetUp();
  // Ctrl+L opens the launcher only once this has been called, and it must come before the defaults
  // are bound.
  config_enable_launcher_hotkey();
  bind_keys("");
  EXPECT_EQ(hotkey_lookup_key(SDLK_L, SDL_KMOD_LCTRL), 80);
}

// The message column also shows that a refused name leaves the button with its default: "Bx" is
// unknown, so button 1 still gives 1 + 6 = 7.
TEST_F(KeyMapTest, PadCombos) {
  struct Case {
    const char *name, *key, *value, *message;
    // Player index times 17 plus the button number, where 15 and 16 are the triggers. Player 2's
    // DpadUp is 17 + 11 = 28.
    int player_button;
    // One bit per button of that player's pad, without the player offset: 1u << 4 is Back for any
    // player.
    uint32_t held;
    int command;
  } cases[] = {
      {"combo with Back held", "Fullscreen", "Back+A", "", 0, 1u << 4 | 1u << 0, 65},
      {"plain A without Back", "Fullscreen", "Back+A", "", 0, 1u << 0, 8},
      {"blanks around names", "Pause", " back +  guide ", "", 5, 1u << 4 | 1u << 5, 67},
      {"trigger names", "Turbo", "L2+R2", "", 16, 1u << 15 | 1u << 16, 69},
      {"Lb alias", "Turbo", "Back+Lb", "", 9, 1u << 4 | 1u << 9, 69},
      {"later defaults shadow a plain binding", "Turbo", "Lb", "", 9, 1u << 9, 11},
      {"own row suppresses the defaults", "Controls", "DpadUp, DpadDown", "", 13, 1u << 13, 0},
      {"own row binds its items", "Controls", "DpadUp, DpadDown", "", 12, 1u << 12, 2},
      {"player 2 keeps the defaults", "Controls", "DpadUp", "", 17 + 11, 1u << 11, 13},
      {"player 2 row", "ControlsP2", ",Start", "", 17 + 6, 1u << 6, 14},
      {"unknown name", "Turbo", "Bx", "Unknown gamepad button: 'Bx'\n", 1, 1u << 1, 1 + 6},
      {"dangling plus", "Turbo", "Start+", "Unknown gamepad button: 'Start+'\n", 6, 1u << 6, 6},
      {"Null binds command 0", "Null", "Back+Start", "", 6, 1u << 4 | 1u << 6, 0},
  };
  for (const Case &c : cases) {
    SetUp();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(config_gamepad_map_key(c.key, c.value)) << c.name;
    // Must follow the row: the defaults are skipped for a player who has a Controls row, and being
    // added later they win over an equally long binding. That is why "Turbo = Lb" yields 11, the
    // default of that button.
    config_default_pad_map();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
    EXPECT_EQ(pad_combo_lookup(c.player_button, c.held), c.command) << c.name;
  }
  // The return value tells whether the name is a known row, not whether its buttons were
  // understood.
  EXPECT_FALSE(config_gamepad_map_key("NotARow", "A"));
}

// Four bindings share button 6 here, with no defaults mixed in. The lookup takes the first whose
// required buttons are all held, so those needing more buttons have to come first, whatever order
// they were added in.
TEST_F(KeyMapTest, ComboChainsPreferMoreHeldButtons) {
  config_add_pad_combo(6, 0, 67);
  config_add_pad_combo(6, 1u << 4 | 1u << 9, 66);
  config_add_pad_combo(6, 1u << 4, 65);
  config_add_pad_combo(6, 1u << 9, 69);  // newer, same count: first
  EXPECT_EQ(pad_combo_lookup(6, 1u << 6), 67);
  EXPECT_EQ(pad_combo_lookup(6, 1u << 6 | 1u << 4), 65);
  // All four bindings match now, and 66 wins because it needs two held buttons against one or
  // none.
  EXPECT_EQ(pad_combo_lookup(6, 1u << 6 | 1u << 4 | 1u << 9), 66);
  // The pressed button's own bit is not required in the held mask.
  EXPECT_EQ(pad_combo_lookup(6, 1u << 4 | 1u << 9), 66);
  EXPECT_EQ(pad_combo_lookup(6, 1u << 9 | 1u << 6), 69);
  // Both ends of the valid range, 0 to 8 * 17 - 1, are guarded: an index outside it finds nothing.
  EXPECT_EQ(pad_combo_lookup(-1, 0), 0);
  EXPECT_EQ(pad_combo_lookup(8 * 17, 0), 0);
}

TEST_F(KeyMapTest, PlayerCountLimitsTheDefaultPadMap) {
  // The count is clamped to 2 to 8 rather than refused.
  config_set_player_count(1);
  EXPECT_EQ(config_state().player_count, 2);
  config_set_player_count(12);
  EXPECT_EQ(config_state().player_count, 8);
  config_set_player_count(3);
  config_default_pad_map();
  // Controls from player 3 on start at 81, away from the 1 to 24 of the first two. DpadUp is the
  // first control and the right shoulder the twelfth, 81 + 11 = 92.
  EXPECT_EQ(pad_combo_lookup(2 * 17 + 11, 1u << 11), 81);
  EXPECT_EQ(pad_combo_lookup(2 * 17 + 10, 1u << 10), 92);
  // Index 3 is the fourth player, beyond the count of three, and gets no defaults.
  EXPECT_EQ(pad_combo_lookup(3 * 17 + 11, 1u << 11), 0);
  EXPECT_EQ(pad_combo_lookup(0 * 17 + 1, 1u << 1), 7) << "the right face button is the SNES A";
}

TEST_F(KeyMapTest, CombosOverflowFatally) {
  TempDir dir;  // the fatal message's run report lands here
  // The statement runs in a child process, so its chdir, its environment and its full table never
  // reach the other tests. Exit code 90 keeps a failed chdir apart from the expected 1.
  EXPECT_EXIT(
      {
        if (chdir(dir.path.c_str()) != 0) _exit(90);
        setenv("SDL_VIDEO_DRIVER", "dummy", 1);
        for (int i = 0; i < 1100; i++) config_add_pad_combo(0, 0, 1);
      },
      testing::ExitedWithCode(1), "Error: Too many joypad keys");
}

// The first file mixes the case of its section name, repeats the section and adds a trailing
// comment, all of which must still be read.
TEST_F(KeyMapTest, ReloadsRebuildFromTheFiles) {
  TempDir dir;
  CwdGuard cwd;
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  write_file("my.ini",
             "[KeyMap]\nTurbo = Space\n[keymap]\nPause = F9 # comment\n[Other]\nReset = F8\n"
             "[GamepadMap]\nEnableGamepad1 = false\nEnableGamepad3 = true\nGamepadDeadzone = 5\nTurbo = Start\n");
  // No call names this file, yet its lines count as well: the reload reads it in addition to the
  // file it is given.
  write_file("config.local.ini", "[KeyMap]\nRewind = F2\n[GamepadMap]\nControls = A\n");
  // A binding from before the reload, which must not survive it.
  bind_keys("Turbo = Tab");
  // These values are the opposite of the file's, so the checks below can tell which settings a pad
  // reload overwrites (pad 3) and which it leaves alone (pad 1 and the dead zone).
  g_host_settings.EnableGamepad[0] = 1;
  g_host_settings.EnableGamepad[2] = 0;
  g_host_settings.GamepadDeadzone = 3277;
  testing::internal::CaptureStderr();
  config_reload_key_map("my.ini");
  config_reload_pad_map("my.ini");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(hotkey_lookup_key(SDLK_TAB, 0), 0) << "the old binding is gone";
  EXPECT_EQ(hotkey_lookup_key(SDLK_SPACE, 0), 69);
  EXPECT_EQ(hotkey_lookup_key(SDLK_F9, 0), 67);
  EXPECT_EQ(hotkey_lookup_key(SDLK_F8, 0), 32) << "other sections are not read";
  EXPECT_EQ(hotkey_lookup_key(SDLK_F2, 0), 78);
  // Rewind now has F2, so its default F12 stays free.
  EXPECT_EQ(hotkey_lookup_key(SDLK_F12, 0), 0);
  EXPECT_EQ(g_host_settings.EnableGamepad[0], 1) << "the launcher's first pads stand";
  EXPECT_EQ(g_host_settings.EnableGamepad[2], 1);
  EXPECT_EQ(g_host_settings.GamepadDeadzone, 3277);
  // Player 1's own row keeps the default Start control from being added, which would otherwise win
  // over Turbo here.
  EXPECT_EQ(pad_combo_lookup(6, 1u << 6), 69);
  EXPECT_EQ(pad_combo_lookup(0, 1u << 0), 1);
  EXPECT_EQ(pad_combo_lookup(11, 1u << 11), 0) << "player 1 has its own row";
}

TEST_F(KeyMapTest, ASecondReadStartsFromEmptyTables) {
  TempDir dir;
  CwdGuard cwd;
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  write_file("config.ini", "[KeyMap]\nTurbo = Tab\n[GamepadMap]\nTurbo = Start\n");
  // If the tables were kept between reads, the second pass would report Tab as a duplicate.
  for (int i = 0; i < 2; i++) {
    testing::internal::CaptureStderr();
    read_config(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "read " << i;
  }
  // With neither section in the file, both lookups must fall back to the defaults.
  write_file("config.ini", "[Sound]\nVolume = 50\n");
  read_config(nullptr);
  EXPECT_EQ(hotkey_lookup_key(SDLK_TAB, 0), 69);
  EXPECT_EQ(pad_combo_lookup(6, 1u << 6), 6) << "the earlier file's combo is gone";
}

// The dump tries a fixed set of keys and reports, for each command, the last one that leads to it.
// A command bound only to keys outside that set, such as F2, therefore reads the same as one bound
// to nothing.
TEST_F(KeyMapTest, DumpNamesTheLastProbedKeyOfEachCommand) {
  struct Case {
    const char *name;
    const char *lines;
    const char *dump;
  } cases[] = {
      {"bound keys",
       "VolumeUp = Keypad +\nVolumeDown = Keypad -, Ctrl+-\nSaveStateMenu = F2\nRewind = None\n"
       "Screenshot = F12, F\nDisplayPerf = Ctrl+F11\nPause = P, Shift+P\nReset = Ctrl+R\nOpenLauncher = None",
       "[keymap] VolumeUp = Keypad +\n"
       "[keymap] VolumeDown = Ctrl+-\n"
       "[keymap] SaveStateMenu = (unbound among the probed keys)\n"
       "[keymap] Rewind = (unbound among the probed keys)\n"
       "[keymap] Screenshot = F\n"
       "[keymap] DisplayPerf = Ctrl+F11\n"
       "[keymap] Pause = Shift+P\n"
       "[keymap] Reset = Ctrl+R\n"
       "[keymap] OpenLauncher = (unbound among the probed keys)\n"},
      {"none of the probed keys",
       "VolumeUp = F1\nVolumeDown = F2\nSaveStateMenu = F3\nRewind = F4\nScreenshot = F5\nDisplayPerf = F6\n"
       "Pause = F9\nReset = F10\nOpenLauncher = None",
       "[keymap] VolumeUp = (unbound among the probed keys)\n"
       "[keymap] VolumeDown = (unbound among the probed keys)\n"
       "[keymap] SaveStateMenu = (unbound among the probed keys)\n"
       "[keymap] Rewind = (unbound among the probed keys)\n"
       "[keymap] Screenshot = (unbound among the probed keys)\n"
       "[keymap] DisplayPerf = (unbound among the probed keys)\n"
       "[keymap] Pause = (unbound among the probed keys)\n"
       "[keymap] Reset = (unbound among the probed keys)\n"
       "[keymap] OpenLauncher = (unbound among the probed keys)\n"},
  };
  for (const Case &c : cases) {
    SetUp();
    bind_keys(c.lines);
    // Opened only now, because bind_keys uses and closes a capture of its own.
    testing::internal::CaptureStderr();
    keymap_dump_probe();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.dump) << c.name;
  }
}

}  // namespace
