// The launcher bridge: the records it fills from the settings and the title,
// the settings it takes back, and the config.ini it leaves behind.
#include "host/program/launcher/launcher_bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/program/desktop_main.h"
#include "host/program/launcher/launcher_window.h"
#include "host/settings/config.h"
#include "host/settings/keymap.h"
#include "host/settings/rom_identity.h"
#include "tests/host/host_test_util.h"

namespace {

// Built from the TOLVANE_SOURCE_DIR macro because SetUp moves the working directory into the
// temporary folder, where a relative name would no longer reach the kept files.
const std::string kGolden = std::string(TOLVANE_SOURCE_DIR) + "/tests/host/golden/";
const char kSha[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The bridge works on process-wide globals (g_host_settings, config_state(), g_host_descriptor,
// g_desktop), so SetUp resets them before a test. cwd is declared after dir and is therefore
// destroyed first. g_host_descriptor points at the member d, which is why TearDown clears it
// before the fixture goes away.
struct BridgeTest : testing::Test {
  TempDir dir;
  CwdGuard cwd;
  GameDescriptor d = {};
  LauncherSettings ls = {};
  LauncherGame game = {};
  void SetUp() override {
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    g_host_settings = HostSettings{};
    config_state() = ConfigState{};
    config_set_player_count(2);
    d = GameDescriptor{};
    d.display_name = "Test Game";
    d.max_players = 2;
    g_host_descriptor = &d;
    g_desktop.accepted = nullptr;
    g_desktop.accepted_count = 0;
  }
  void TearDown() override { g_host_descriptor = nullptr; }
  // Puts the text in config.ini and parses it through the null path, which picks that file up from
  // the working directory. What the reader prints to stderr is captured and dropped. The globals
  // SetUp resets are not reset here, so the cases of a loop follow one another on the same
  // globals.
  void read(const std::string &text) {
    write_file("config.ini", text);
    testing::internal::CaptureStderr();
    read_config(nullptr);
    testing::internal::GetCapturedStderr();
  }
};

TEST_F(BridgeTest, DeadzoneAndVsyncRoundTrip) {
  // The two sides number vsync differently: adaptive is 3 in the record and 2 in the settings, off
  // is 2 and 0, on is 1 in both. The dead zone goes from a 0 to 32767 scale to percent and back:
  // 3277 is 10 %, and 10 % of 32767 is 3276.7, so cutting off the fraction on the way back would
  // give 3276 and fail.
  struct Case {
    const char *config;
    int deadzone_percent, vsync_mode;
    int32_t deadzone_after;
    uint8_t vsync_after;
  } cases[] = {
      {"[GamepadMap]\nGamepadDeadzone = 3277\n[Graphics]\nVSync = adaptive\n", 10, 3, 3277, 2},
      {"[GamepadMap]\nGamepadDeadzone = 32767\n[Graphics]\nVSync = 0\n", 100, 2, 32767, 0},
      {"[GamepadMap]\nGamepadDeadzone = 0\n[Graphics]\nVSync = 1\n", 0, 1, 0, 1},
  };
  for (const Case &c : cases) {
    read(c.config);
    launcher_fill_records(&ls, &game, nullptr, 0);
    for (int p = 0; p < 8; p++) EXPECT_EQ(ls.deadzone_percent[p], c.deadzone_percent) << c.config << " player " << p;
    EXPECT_EQ(ls.vsync_mode, c.vsync_mode) << c.config;
    launcher_apply_settings(&ls, nullptr);
    EXPECT_EQ(g_host_settings.GamepadDeadzone, c.deadzone_after) << c.config;
    EXPECT_EQ(g_host_settings.VSync, c.vsync_after) << c.config;
  }
  // A vsync mode the launcher did not set means on.
  ls.vsync_mode = 0;
  launcher_apply_settings(&ls, nullptr);
  EXPECT_EQ(g_host_settings.VSync, 1);
}

// A VSync choice changed in the launcher's record is written to config.ini
// in the reader's words (launcher modes 1 on, 2 off, 3 adaptive); the
// player's other lines stay.
TEST_F(BridgeTest, AChangedVsyncChoiceIsWrittenBack) {
  struct Case {
    const char *config;
    int vsync_mode;
    const char *want;
  } cases[] = {
      {"[Graphics]\nVSync = 1\nFullscreen = 0\n", 2, "[Graphics]\nVSync = 0\nFullscreen = 0\n"},
      {"[Graphics]\nVSync = 0\n", 3, "[Graphics]\nVSync = adaptive\n"},
      {"[Graphics]\nVSync = adaptive\n", 1, "[Graphics]\nVSync = 1\n"},
      {"[Sound]\nVolume = 70\n", 2, "[Sound]\nVolume = 70\n\n[Graphics]\nVSync = 0\n"},
  };
  for (const Case &c : cases) {
    read(c.config);
    launcher_fill_records(&ls, &game, nullptr, 0);
    // Guards against an empty case: if the record already held the target mode, the write-back
    // would have no change to find.
    ASSERT_NE(ls.vsync_mode, c.vsync_mode) << c.config;
    ls.vsync_mode = c.vsync_mode;
    launcher_apply_settings(&ls, nullptr);
    EXPECT_EQ(read_file("config.ini"), c.want) << c.config;
  }
}

TEST_F(BridgeTest, PlayersBeyondTheTitlesCountAreNotApplied) {
  // The count of applied players is the title's maximum held between 2 and 8: a maximum of 1 still
  // gives 2, 4 gives 4, and 12 stops at 8, the number of slots the test fills.
  struct Case {
    int max_players;
    int applied;  // players whose source is taken
  } cases[] = {{1, 2}, {2, 2}, {4, 4}, {12, 8}};
  for (const Case &c : cases) {
    read("");
    d.max_players = c.max_players;
    launcher_fill_records(&ls, &game, nullptr, 0);
    // Source 2 goes into all eight slots, so a slot that apply skips shows up as a SourceP that is
    // not 2.
    for (int p = 0; p < 8; p++) ls.input_source[p] = 2;
    launcher_apply_settings(&ls, nullptr);
    for (int p = 0; p < 8; p++) {
      bool taken = p < c.applied;
      EXPECT_EQ(g_host_settings.SourceP[p] == 2, taken) << "max_players " << c.max_players << " player " << p + 1;
      EXPECT_EQ(g_host_settings.EnableGamepad[p] != 0, taken || p < 2)
          << "max_players " << c.max_players << " player " << p + 1;
    }
  }
}

TEST_F(BridgeTest, InputSourcesFollowTheFileOrTheGamepadSwitches) {
  read("[GamepadMap]\nEnableGamepad1 = false\nEnableGamepad2 = true\n[Controller]\nSourceP2 = 1\n");
  launcher_fill_records(&ls, &game, nullptr, 0);
  EXPECT_EQ(ls.input_source[0], 1) << "player 1 without a pad is on the keyboard";
  EXPECT_EQ(ls.input_source[1], 1) << "SourceP2 read from the file wins over EnableGamepad2";
  EXPECT_EQ(ls.input_source[2], 0);
}

// The session plays with sound; the player's own EnableAudio line, which the
// launcher did not change, stays in the file.
TEST_F(BridgeTest, ApplyingAlwaysTurnsAudioOnAndClampsTheVolume) {
  read("[Sound]\nEnableAudio = 0\nVolume = 30\n");
  launcher_fill_records(&ls, &game, nullptr, 0);
  EXPECT_EQ(ls.enable_audio, 0);
  EXPECT_EQ(ls.volume, 30);
  ls.volume = 250;
  launcher_apply_settings(&ls, nullptr);
  EXPECT_EQ(g_host_settings.EnableAudio, 1);
  EXPECT_EQ(g_host_settings.Volume, 100);
  EXPECT_EQ(read_file("config.ini"), "[Sound]\nEnableAudio = 0\nVolume = 100\n");
}

TEST_F(BridgeTest, DisplayModesOfTheTitleSetWidescreenAndStretch) {
  static const char *const kLabels[4] = {"a", "b", "c", "d"};
  d.display_mode_labels = kLabels;
  d.display_mode_count = 4;
  // Modes 1 and 2 turn Widescreen on, mode 3 turns IgnoreAspectRatio on, and mode 0 does neither.
  // 7 and -1 lie outside the four labels and have to end up as mode 0 instead of being stored as
  // they are.
  struct Case {
    int mode;
    uint8_t aspect, widescreen, ignore;
  } cases[] = {{0, 0, 0, 0}, {1, 1, 1, 0}, {2, 2, 1, 0}, {3, 3, 0, 1}, {7, 0, 0, 0}, {-1, 0, 0, 0}};
  for (const Case &c : cases) {
    // The case starts with these three settings non-zero, so the zeros expected for mode 0 have to
    // be written by apply and cannot be leftover defaults.
    read("[Graphics]\nWidescreen = 1\nIgnoreAspectRatio = 1\nDisplayAspect = 16:9\n");
    launcher_fill_records(&ls, &game, nullptr, 0);
    // Compares pointers, not text: the record borrows the title's label array, so that array has
    // to outlive the record.
    EXPECT_EQ(game.display_mode_labels, kLabels);
    EXPECT_STREQ(game.display_mode_title, "Aspect ratio");
    ls.display_mode = c.mode;
    launcher_apply_settings(&ls, nullptr);
    EXPECT_EQ(g_host_settings.DisplayAspect, c.aspect) << "mode " << c.mode;
    EXPECT_EQ(g_host_settings.Widescreen, c.widescreen) << "mode " << c.mode;
    EXPECT_EQ(g_host_settings.IgnoreAspectRatio, c.ignore) << "mode " << c.mode;
  }
}

TEST_F(BridgeTest, TheGameRecordDescribesTheTitle) {
  static const KnownRomRow rows[2] = {{"Right dump", kSha, "aa", "11", nullptr},
                                      {"Other dump", "ff", "bb", "22", "a note"}};
  d.region = "ESP";
  d.rom_sha256 = kSha;
  d.sram_path = "saves/game.srm";
  d.launcher_aspect_choice = 1;
  g_desktop.accepted = const_cast<KnownRomRow *>(rows);
  g_desktop.accepted_count = 2;
  read("");
  launcher_fill_records(&ls, &game, "my.ini", 0);
  EXPECT_STREQ(game.display_name, "Test Game");
  EXPECT_STREQ(game.region_label, "(ESP)");
  EXPECT_STREQ(game.save_path, "saves/game.srm");
  EXPECT_STREQ(game.config_path, "my.ini");
  EXPECT_STREQ(game.platform_name, "SUPER NINTENDO");
  EXPECT_STREQ(game.media_noun, "ROM");
  EXPECT_EQ(game.player_count, 2);
  EXPECT_EQ(game.generic_display_modes, 1);
  EXPECT_STREQ(game.display_mode_title, "Display aspect");
  ASSERT_EQ(game.known_dump_count, 2);
  // The flag comes from matching a row against the title's rom_sha256: the first row carries kSha,
  // the second "ff". An unsupported row stays in the list with its note, which is why the count
  // above is still 2.
  EXPECT_EQ(game.known_dumps[0].supported, 1);
  EXPECT_EQ(game.known_dumps[1].supported, 0);
  EXPECT_STREQ(game.known_dumps[1].note, "a note");
  EXPECT_EQ(game.rom_check, launcher_rom_check_callback);
  EXPECT_NE(std::string(game.rom_hint).find("Headered (.smc)"), std::string::npos);
  EXPECT_EQ(game.feature_switch_1 + game.feature_switch_2 + game.feature_switch_3 + game.feature_switch_4, 4);
  // Fills the same record a second time, so save_path still holds the first result; the in-play
  // fill has to overwrite it with null, not merely leave it unset.
  launcher_fill_records(&ls, &game, nullptr, 1);
  EXPECT_EQ(game.save_path, nullptr) << "no save path during play";
  EXPECT_EQ(game.in_game, 1);
  g_desktop.accepted = nullptr;
  g_desktop.accepted_count = 0;
}

TEST_F(BridgeTest, AcceptedDumpsGoBySha256WhenTheTitleHasOne) {
  static const char *const kAlt[1] = {"ABCDEF"};
  // A title hash of full length decides alone, ignoring letter case, and a missing row hash counts
  // as no match. "short" cannot be a SHA-256, so the SHA-1 list decides: abcdef matches ABCDEF,
  // abcdeg does not. Without a title hash, the row's own SHA-256 does not make it accepted.
  struct Case {
    const char *title_sha256;
    KnownRomRow row;
    int want;
  } cases[] = {
      {kSha, {"", kSha, "", "", nullptr}, 1},
      {kSha, {"", "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", "", "", nullptr}, 1},
      {kSha, {"", "", "abcdef", "", nullptr}, 0},  // the SHA-1 list does not count
      {kSha, {"", nullptr, nullptr, nullptr, nullptr}, 0},
      {"short", {"", "", "abcdef", "", nullptr}, 1},
      {"short", {"", "", "abcdeg", "", nullptr}, 0},
      {nullptr, {"", kSha, "", "", nullptr}, 0},
  };
  d.alt_rom_sha1 = kAlt;
  d.alt_rom_sha1_count = 1;
  for (const Case &c : cases) {
    d.rom_sha256 = c.title_sha256;
    EXPECT_EQ(launcher_rom_matches_expected(&c.row), c.want)
        << (c.title_sha256 ? c.title_sha256 : "(none)") << " vs " << (c.row.sha256 ? c.row.sha256 : "(null)") << "/"
        << (c.row.sha1 ? c.row.sha1 : "(null)");
  }
}

// The window's close followed by the bridge's rewrite, as start-up runs them,
// against the kept result: the lines of what the player changed are set,
// every other line of the player's file stays.
TEST_F(BridgeTest, WindowCloseAndApplyLeaveTheExpectedConfig) {
  g_host_descriptor = &g_game_descriptor;
  config_set_player_count(g_game_descriptor.max_players);
  std::string input = read_file(kGolden + "launcher_input.ini");
  ASSERT_FALSE(input.empty());
  read(input);
  launcher_fill_records(&ls, &game, nullptr, 0);
  LauncherWindowState st;
  launcher_window_init(&st, &ls, &game, "Launcher", nullptr);
  EXPECT_EQ(st.display_mode, 1) << "DisplayAspect = 16:9";
  EXPECT_EQ(st.vsync, 1) << "VSync = adaptive reads as on";
  st.filter = 2;
  st.vsync = 0;
  st.volume = 40;
  st.display_mode = 2;
  st.widescreen = 1;
  // Carries the window's state back into ls, so it has to run before launcher_apply_settings,
  // which takes its values from there. The window's vsync is on or off where the record has three
  // modes, so st.vsync = 0 comes out as mode 2.
  launcher_window_finish(&st, &game, &ls, nullptr, 0);
  EXPECT_EQ(ls.vsync_mode, 2);
  launcher_apply_settings(&ls, nullptr);
  EXPECT_EQ(g_host_settings.VSync, 0);
  EXPECT_STREQ(g_host_settings.Shader, "assets/shaders/crt-soft.glslp");
  EXPECT_EQ(g_host_settings.OutputMethod, 2) << "the CRT filter's preset needs the OpenGL renderer the window wrote";
  EXPECT_STREQ(g_host_settings.Renderer, "opengl");
  std::string out = read_file("config.ini");
  // With TOLVANE_REFERENCE_OUT naming a folder, the result is saved there under the kept file's
  // name. This runs before the comparison, so a new reference is written even when the check
  // fails.
  if (const char *keep = getenv("TOLVANE_REFERENCE_OUT")) write_file(std::string(keep) + "/launcher_expected.ini", out);
  EXPECT_EQ(out, read_file(kGolden + "launcher_expected.ini"));
  g_host_descriptor = nullptr;
}

// The window's close and the bridge's apply, as start-up runs them after
// Escape or Play: only what the player changed in the window is written.
// Closed without a change, a fresh config.ini and a hand-written one are
// not written at all (same bytes, same file); a change writes its own lines
// and keeps the player's key bindings, which the key map reads back.
TEST_F(BridgeTest, TheLauncherWritesBackOnlyWhatThePlayerChanged) {
  g_host_descriptor = &g_game_descriptor;
  config_set_player_count(g_game_descriptor.max_players);
  if (g_game_descriptor.hotkeys_f7_f8) config_use_f7_f8_layout();
  if (g_game_descriptor.rewind_settings) config_enable_rewind_keys();
  const std::string fresh = default_config_text();
  // The spelling is mixed to show what a write touches: a changed value replaces its whole line,
  // so "volume = 80" becomes "Volume = 40", while the unchanged "fullscreen=1" keeps its form.
  const std::string hand =
      "[Graphics]\nfullscreen=1\nWindowScale = 4\nDisplayAspect = 16:9\nWidescreen = 0\n"
      "[Sound]\nEnableAudio = 0\nvolume = 80\n[KeyMap]\nTurbo = Space\nPause = F9\n";
  write_file("game.sfc", "x");
  struct Case {
    const char *name;
    std::string config;
    bool play;   // a ROM path, as Play closes; Escape closes without one
    int volume;  // -1: left alone
    std::string want;
  } cases[] = {
      {"fresh, Escape", fresh, false, -1, fresh},
      {"fresh, Play", fresh, true, -1, fresh},
      {"hand-written, Escape", hand, false, -1, hand},
      {"hand-written, Play", hand, true, -1, hand},
      {"hand-written, volume changed", hand, true, 40,
       "[Graphics]\nfullscreen=1\nWindowScale = 4\nDisplayAspect = 16:9\nWidescreen = 0\n"
       "[Sound]\nEnableAudio = 0\nVolume = 40\n[KeyMap]\nTurbo = Space\nPause = F9\n"},
  };
  for (const Case &c : cases) {
    read(c.config);
    struct stat before;
    ASSERT_EQ(stat("config.ini", &before), 0);
    launcher_fill_records(&ls, &game, nullptr, 0);
    LauncherWindowState st;
    launcher_window_init(&st, &ls, &game, "Launcher", c.play ? "game.sfc" : nullptr);
    if (!c.play) st.rom_path[0] = 0;
    if (c.volume >= 0) st.volume = c.volume;
    char rom[1024] = "";
    launcher_window_finish(&st, &game, &ls, rom, sizeof rom);
    launcher_apply_settings(&ls, nullptr);
    EXPECT_EQ(read_file("config.ini"), c.want) << c.name;
    struct stat after;
    ASSERT_EQ(stat("config.ini", &after), 0);
    // Equal text alone would not reveal a rewrite with the same bytes. A rewrite puts a new file
    // in the place of config.ini, so an unchanged inode number shows that none took place. The
    // case with a changed volume is left out because its file has to be replaced.
    if (c.want == c.config) {
      EXPECT_EQ(after.st_ino, before.st_ino) << c.name << ": the file was not rewritten";
    }
    char turbo[160];
    keymap_keys_for_command(kCmdTurbo, turbo, sizeof turbo);
    if (c.config == hand) {
      EXPECT_STREQ(turbo, "Space") << c.name;
    }
  }
  g_host_descriptor = nullptr;
}

}  // namespace

namespace {

// The bridge's rewrite replaces config.ini through a temporary file beside it:
// a linked config.ini stays a link to the rewritten file, its mode stays, and
// nothing is left over.
TEST_F(BridgeTest, RewritesGoThroughATemporaryFileAndKeepLinks) {
  write_file("real.ini", "[Sound]\nVolume = 70\n");
  // Mode 0600 lacks the read bits for group and others that a newly made file usually has, so a
  // replacement that did not carry the mode over would be noticed.
  ASSERT_EQ(chmod("real.ini", 0600), 0);
  ASSERT_EQ(symlink("real.ini", "config.ini"), 0);
  read_file("config.ini");
  testing::internal::CaptureStderr();
  read_config(nullptr);
  testing::internal::GetCapturedStderr();
  launcher_fill_records(&ls, &game, nullptr, 0);
  ls.volume = 33;
  launcher_apply_settings(&ls, nullptr);
  struct stat st;
  // lstat looks at the link itself; stat would follow it to real.ini and could not tell a kept
  // link from a plain file put over it.
  ASSERT_EQ(lstat("config.ini", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "config.ini is still a link";
  ASSERT_EQ(stat("real.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(read_file("real.ini").find("Volume = 33\n"), std::string::npos) << read_file("real.ini");
  // real.ini and config.ini make 2. The iterator leaves out the "." and ".." entries, so a
  // forgotten temporary file would bring the count to 3.
  int entries = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path)) {
    (void)e;
    entries++;
  }
  EXPECT_EQ(entries, 2) << "no temporary file is left";
}

}  // namespace
