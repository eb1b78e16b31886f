// The built-in launcher window: what it reads from config.ini and rom.cfg,
// how it finds a ROM, what it writes when it closes, and the real window
// under Xvfb, typed into as a player would.
#include "host/program/launcher/launcher_window.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/program/desktop_main.h"
#include "host/program/launcher/launcher_bridge.h"
#include "host/settings/config.h"
#include "host/settings/keymap.h"
#include "tests/host/host_test_util.h"
#include "tests/launcher/dialog_fake.h"

namespace {

struct WindowStateTest : testing::Test {
  TempDir dir;
  CwdGuard cwd;
  char root[4096];
  void SetUp() override {
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    ASSERT_TRUE(getcwd(root, sizeof root));
    g_host_frame_width = 256;  // the window sizes are those of a 256-pixel frame, whatever ran before
  }
  LauncherWindowState init(const std::string &config, const LauncherSettings *ls = nullptr,
                           const char *hint = nullptr) {
    write_file("config.ini", config);
    LauncherGame game = {};
    LauncherWindowState st;
    launcher_window_init(&st, ls, &game, "Hollowmere Launcher", hint);
    return st;
  }
};

TEST_F(WindowStateTest, ReadsItsItemsFromConfig) {
  struct Case {
    const char *config;
    int fullscreen, scale, mode, widescreen, filter, vsync, volume, card;
  } cases[] = {
      // The card lit is the one whose stored items (scale, mode, filter,
      // vsync, window size) config.ini holds, all of them; any other mix,
      // 16:9 in the scale's 4:3 window say, is the custom card.
      {"", 1, 3, 1, 1, 1, 1, 100, 3},
      {"DisplayAspect = 4:3\nWidescreen = 0\n", 1, 3, 0, 0, 1, 1, 100, 3},
      {"DisplayAspect = 4:3\nWidescreen = 0\nLinearFiltering = 0\n", 1, 3, 0, 0, 0, 1, 100, 2},
      {"DisplayAspect = 4:3\nLinearFiltering = 0\nWindowSize = Auto\n", 1, 3, 0, 1, 0, 1, 100, 2},
      {"DisplayAspect = 1:1\n", 1, 3, 3, 1, 1, 1, 100, 3},
      {"DisplayAspect = Stretch\n", 1, 3, 3, 1, 1, 1, 100, 3},
      {"DisplayAspect = nonsense\n", 1, 3, 0, 1, 1, 1, 100, 3},
      {"DisplayAspect = 16:10\nWindowScale = 2\n", 1, 2, 2, 1, 1, 1, 100, 3},
      {"DisplayAspect = 16:10\nWindowScale = 2\nWindowSize = 1280x800\n", 1, 2, 2, 1, 1, 1, 100, 1},
      {"DisplayAspect = 16:9\nWindowScale = 2\n", 1, 2, 1, 1, 1, 1, 100, 3},
      {"DisplayAspect = 16:9\nWindowSize = 1280x720\n", 1, 3, 1, 1, 1, 1, 100, 0},
      {"DisplayAspect = 16:9\nWindowSize = 1280x720\nLinearFiltering = 0\n", 1, 3, 1, 1, 0, 1, 100, 3},
      {"DisplayAspect = 16:9\nWindowSize = 1280x720\nVSync = 0\n", 1, 3, 1, 1, 1, 0, 100, 3},
      {"VSync = adaptive\nVSync=0\n", 1, 3, 1, 1, 1, 0, 100, 3},
      {"VSync = adaptive\n", 1, 3, 1, 1, 1, 1, 100, 3},
      {"Fullscreen = 0\nVolume=35\nLinearFiltering = 0\n", 0, 3, 1, 1, 0, 1, 35, 3},
      {"Shader = assets/shaders/crt-soft.glslp\n", 1, 3, 1, 1, 2, 1, 100, 3},
      {"  Fullscreen = 0\n", 1, 3, 1, 1, 1, 1, 100, 3},  // matched from the first character only
      {"Fullscreen = Alt+Return\n", 1, 3, 1, 1, 1, 1, 100, 3},
  };
  for (const Case &c : cases) {
    LauncherWindowState st = init(c.config);
    std::string name = c.config[0] ? c.config : "(empty file)";
    EXPECT_EQ(st.fullscreen, c.fullscreen) << name;
    EXPECT_EQ(st.window_scale, c.scale) << name;
    EXPECT_EQ(st.display_mode, c.mode) << name;
    EXPECT_EQ(st.widescreen, c.widescreen) << name;
    EXPECT_EQ(st.filter, c.filter) << name;
    EXPECT_EQ(st.vsync, c.vsync) << name;
    EXPECT_EQ(st.volume, c.volume) << name;
    EXPECT_EQ(st.card, c.card) << name;
  }
}

// The window reads config.ini as the game does: a byte-order mark before the
// first line is no part of it, and a file past the game's 4 MiB cap is not
// read at all (a 2 GiB one held the window for seconds).
TEST_F(WindowStateTest, ReadsConfigWithinTheGamesCap) {
  LauncherWindowState marked = init("\xEF\xBB\xBF" "Fullscreen = 0\nVolume = 35\n");
  EXPECT_EQ(marked.fullscreen, 0);
  EXPECT_EQ(marked.volume, 35);
  std::string big = "Fullscreen = 0\nVolume = 35\n";
  big.resize((4u << 20) + 1, '\n');
  testing::internal::CaptureStderr();
  LauncherWindowState capped = init(big);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(capped.fullscreen, 1) << "the defaults stay";
  EXPECT_EQ(capped.volume, 100);
  EXPECT_NE(err.find("config.ini is larger than 4 MiB; it is not read"), std::string::npos) << err;
}

TEST_F(WindowStateTest, SettingsRecordGivesTheStartValues) {
  LauncherSettings ls = {};
  ls.window_scale = 0;
  ls.display_mode = -1;
  ls.volume = 140;
  LauncherWindowState st = init("", &ls);
  EXPECT_EQ(st.window_scale, 3);
  EXPECT_EQ(st.display_mode, 1);
  EXPECT_EQ(st.volume, 100);
  ls.window_scale = 5;
  ls.display_mode = 2;
  ls.volume = 20;
  st = init("", &ls);
  EXPECT_EQ(st.window_scale, 5);
  EXPECT_EQ(st.display_mode, 2);
  EXPECT_EQ(st.volume, 20);
}

TEST_F(WindowStateTest, ResolvesRomNamesThroughTheUsualFolders) {
  ASSERT_EQ(mkdir("a", 0755), 0);
  ASSERT_EQ(mkdir("a/b", 0755), 0);
  ASSERT_EQ(mkdir("roms para recompilar", 0755), 0);
  write_file("game.smc", "x");
  write_file("roms para recompilar/other.SMC", "x");
  write_file("mygame", "x");
  ASSERT_EQ(mkdir("folder.sfc", 0755), 0);
  ASSERT_EQ(chdir("a/b"), 0);
  std::string r = root;
  struct Case {
    const char *name;
    std::string want;  // empty: not found
  } cases[] = {
      {"game.smc", r + "/game.smc"},         // through "../../"
      {"game.sfc", r + "/game.smc"},         // another ending of the same base
      {"game.SFC", r + "/game.smc"},
      {"other.sfc", r + "/roms para recompilar/other.SMC"},  // through "../../roms para recompilar/"
      {"mygame", r + "/mygame"},             // no dot: tried as given only
      {"mygame.sfc", ""},
      {"folder.sfc", ""},                    // a folder is not a ROM
      {"", ""},
      {"/nonexistent/game.smc", ""},         // an absolute name names one place
  };
  for (const Case &c : cases) {
    char out[1024] = "";
    bool found = launcher_resolve_rom(c.name, out, sizeof out);
    EXPECT_EQ(found, !c.want.empty()) << c.name;
    if (found) {
      EXPECT_EQ(std::string(out), c.want) << c.name;
    }
  }
}

TEST_F(WindowStateTest, RomComesFromTheHintThenRomCfgThenTheCandidates) {
  write_file("rom.sfc", "x");
  write_file("cached.sfc", "x");
  std::string r = root;
  EXPECT_EQ(std::string(init("").rom_path), r + "/rom.sfc") << "a candidate of the catalogue";
  write_file("rom.cfg", "cached.sfc\r\n");
  EXPECT_EQ(std::string(init("").rom_path), r + "/cached.sfc");
  write_file("rom.cfg", "gone.sfc\n");
  EXPECT_EQ(std::string(init("").rom_path), r + "/rom.sfc") << "a stale rom.cfg falls back to the candidates";
  EXPECT_EQ(std::string(init("", nullptr, "cached.smc").rom_path), r + "/cached.sfc");
  remove("rom.sfc");
  EXPECT_EQ(std::string(init("", nullptr, "typed").rom_path), "typed") << "an unknown hint stays as typed";
}

TEST_F(WindowStateTest, PresetCardsSetTheirSettings) {
  LauncherWindowState st = init("");
  launcher_apply_card(&st, 2);
  EXPECT_EQ(st.window_scale, 3);
  EXPECT_EQ(st.widescreen, 0);
  EXPECT_EQ(st.display_mode, 0);
  EXPECT_EQ(st.integer_scaling, 1);
  EXPECT_EQ(st.filter, 0);
  EXPECT_EQ(st.refresh, 60);
  EXPECT_EQ(launcher_initial_card(&st), 2);
  launcher_apply_card(&st, 1);
  EXPECT_EQ(st.display_mode, 2);
  EXPECT_EQ(st.window_scale, 2);
  EXPECT_EQ(launcher_initial_card(&st), 1);
  launcher_apply_card(&st, 3);
  EXPECT_EQ(st.display_mode, 2) << "the custom card changes nothing";
  EXPECT_EQ(st.card, 3);
}

// Each card's window is the one its label names: the wide presets open a
// window of their own shape, written as WindowSize and handed to the game's
// settings; the original one is the scale-3 window of the 4:3 picture.
TEST_F(WindowStateTest, PresetCardsOpenTheWindowTheySay) {
  struct Case {
    int card, width, height;
    const char *line;
  } cases[] = {{0, 1280, 720, "WindowSize = 1280x720\n"},
               {1, 1280, 800, "WindowSize = 1280x800\n"},
               {2, 960, 720, "WindowSize = Auto\n"}};
  for (const Case &c : cases) {
    int w = 0, h = 0;
    launcher_card_window(c.card, &w, &h);
    EXPECT_EQ(w, c.width) << c.card;
    EXPECT_EQ(h, c.height) << c.card;
    LauncherWindowState st = init("[Graphics]\nWindowSize = 640x480\n");
    EXPECT_EQ(st.window_width, 640) << "read from config.ini";
    launcher_apply_card(&st, c.card);
    LauncherSettings ls = {};
    LauncherGame game = {};
    launcher_window_finish(&st, &game, &ls, nullptr, 0);
    std::string out = read_file("config.ini");
    EXPECT_NE(out.find(c.line), std::string::npos) << c.card << "\n" << out;
    if (c.card < 2) {
      EXPECT_EQ(g_host_settings.window_width, c.width) << c.card;
      EXPECT_EQ(g_host_settings.window_height, c.height) << c.card;
    } else {
      EXPECT_EQ(g_host_settings.window_width, 0);
      EXPECT_EQ(st.window_scale * host_window_base_width(), 960);
    }
  }
  g_host_settings.window_width = g_host_settings.window_height = 0;
}

// The display-mode buttons outside the cards ("16:9 Panorámico" on the
// Picture page, "16:9 (PC/TV)" on the Play page) open the window their note
// names: the wide modes the preset window of their shape, 4:3 the scale's
// own, the stretched mode the window there is. The choice is the custom
// card, and the next start lights the card whose stored items config.ini
// holds: the custom one for a mix no card makes.
TEST_F(WindowStateTest, ModeButtonsOpenTheWindowTheyNameAndTheStoredCardIsLit) {
  struct Case {
    const char *name;
    int first_card;  // applied before the button; -1 none
    int mode, width, height;
    const char *size_line;  // null: no WindowSize line
    int filter;  // chosen after the button; -1 none
    int next_card;
  } cases[] = {
      {"16:9", -1, 1, 1280, 720, "WindowSize = 1280x720\n", -1, 0},
      {"16:9, sharp", -1, 1, 1280, 720, "WindowSize = 1280x720\n", 0, 3},
      {"16:10 at scale 3", -1, 2, 1280, 800, "WindowSize = 1280x800\n", -1, 3},
      {"16:10 after the Steam Deck card", 1, 2, 1280, 800, "WindowSize = 1280x800\n", -1, 1},
      // Back to the window the file had: nothing to write.
      {"4:3 after the wide card", 0, 0, 0, 0, nullptr, -1, 3},
      {"4:3, sharp", 0, 0, 0, 0, nullptr, 0, 2},
      {"stretched keeps the window", 0, 3, 1280, 720, "WindowSize = 1280x720\n", -1, 3},
  };
  for (const Case &c : cases) {
    g_host_settings.window_width = g_host_settings.window_height = 0;
    LauncherWindowState st = init("[Graphics]\nWindowScale = 3\n");
    if (c.first_card >= 0) launcher_apply_card(&st, c.first_card);
    launcher_window_set_mode(&st, c.mode);
    if (c.filter >= 0) st.filter = c.filter;
    EXPECT_EQ(st.card, 3) << c.name;
    EXPECT_EQ(st.display_mode, c.mode) << c.name;
    EXPECT_EQ(st.widescreen, c.mode == 1 || c.mode == 2) << c.name;
    EXPECT_EQ(st.window_width, c.width) << c.name;
    EXPECT_EQ(st.window_height, c.height) << c.name;
    int nw = 0, nh = 0;
    launcher_mode_window(c.mode, &nw, &nh);
    if (c.mode != 3) {
      EXPECT_EQ(nw, c.width) << c.name << ": the note names the window the button opens";
      EXPECT_EQ(nh, c.height) << c.name;
    }
    LauncherSettings ls = {};
    LauncherGame game = {};
    launcher_window_finish(&st, &game, &ls, nullptr, 0);
    std::string out = read_file("config.ini");
    if (c.size_line) {
      EXPECT_NE(out.find(c.size_line), std::string::npos) << c.name << "\n" << out;
    } else {
      EXPECT_EQ(out.find("WindowSize"), std::string::npos) << c.name << "\n" << out;
    }
    EXPECT_EQ(g_host_settings.window_width, c.width) << c.name << ": the game opens that window";
    EXPECT_EQ(g_host_settings.window_height, c.height) << c.name;
    // The next start, on the file this one wrote.
    LauncherWindowState next;
    launcher_window_init(&next, nullptr, &game, "Hollowmere Launcher", nullptr);
    EXPECT_EQ(next.card, c.next_card) << c.name << "\n" << out;
  }
  g_host_settings.window_width = g_host_settings.window_height = 0;
}

// The Audio page shows the rate the device opens at, which the settings
// record carries (start-up's bounds applied).
TEST_F(WindowStateTest, AudioRateShownIsTheOneTheGameOpens) {
  struct Case {
    int freq, shown;
  } cases[] = {{32000, 32000}, {48000, 48000}, {8000, 44100}, {0, 44100}};
  for (const Case &c : cases) {
    LauncherSettings ls = {};
    ls.audio_freq = c.freq;
    ls.volume = 50;
    EXPECT_EQ(init("", &ls).audio_freq, c.shown) << c.freq;
  }
}

// "verificada [OK]" only for a file that passes the identity check; a file
// too small to be a ROM, or one the loader's header rule finds no ROM, is
// refused whatever the title knows; a patched title still plays after the
// warning.
TEST_F(WindowStateTest, RomVerdictIsTheIdentityCheck) {
  write_file("notes.sfc", "these are my notes, not a ROM");
  write_file("other.sfc", std::string(65536, 'x'));
  write_file("zeros.sfc", std::string(1 << 20, '\0'));
  std::string exhi(0x410000, '\0');  // one header, at the ExHiROM place only
  exhi[0x40FFC0 + 21] = 0x35;
  exhi[0x40FFC0 + 30] = exhi[0x40FFC0 + 31] = '\xFF';
  exhi[0x40FFC0 + 61] = '\x80';
  write_file("exhirom.sfc", exhi);
  std::string title = read_file(TOLVANE_STANDIN_ROM_PATH);
  ASSERT_GT(title.size(), 0x8000u);
  title[0x7FC0 + 30] ^= 1;  // the checksum no longer matches its complement
  write_file("patched.sfc", title);
  const GameDescriptor *saved = g_host_descriptor;
  g_host_descriptor = &g_game_descriptor;
  g_desktop.expected_ok = true;
  struct Case {
    const char *path;
    int verdict;
    const char *says;
  } cases[] = {{TOLVANE_STANDIN_ROM_PATH, 0, ""},
               {"other.sfc", 4, "This file is not a Super Nintendo ROM (every byte of it is $78): no place"},
               {"patched.sfc", 2, "does not match any known dump"},
               {"zeros.sfc", 4, "This file is not a Super Nintendo ROM (every byte of it is $00): "},
               {"exhirom.sfc", 4, "Its header stands at $40FFC0, past 4 MiB: an ExHiROM image, a board this build "
                                  "does not map."},
               {"notes.sfc", 4, "too small to be a ROM (29 bytes"},
               {"missing.sfc", 4, ""},
               {".", 4, ""}};
  for (const Case &c : cases) {
    char message[1024] = "stale";
    EXPECT_EQ(launcher_rom_verdict(c.path, message, sizeof message), c.verdict) << c.path;
    EXPECT_NE(std::string(message).find(c.says), std::string::npos) << c.path << ": " << message;
  }
  g_desktop.expected_ok = false;
  g_host_descriptor = saved;
}

// The launcher's close as the game runs it: the window's lines of the items
// the player changed, then the bridge's rows of the record fields that
// changed (WriteConfigFile). Their keys replace their lines; the rest
// of the player's file stays (their key bindings too), and a new file gets
// only the keys of what changed, or is not made when nothing changed.
TEST_F(WindowStateTest, WriteConfigSetsItsKeysAndKeepsTheRest) {
  const GameDescriptor *saved = g_host_descriptor;
  g_host_descriptor = &g_game_descriptor;
  // The file's text after the window's close and after the bridge's write.
  struct Written {
    std::string window, game;
  };
  auto close = [](const char *path, void (*change)(LauncherWindowState *)) {
    g_host_settings = HostSettings{};
    config_state() = ConfigState{};
    config_set_player_count(g_game_descriptor.max_players);
    testing::internal::CaptureStderr();
    read_config(path);
    testing::internal::GetCapturedStderr();
    LauncherSettings ls;
    LauncherGame game;
    launcher_fill_records(&ls, &game, path, 0);
    LauncherWindowState st;
    launcher_window_init(&st, &ls, &game, "Launcher", nullptr);
    change(&st);
    Written w;
    launcher_window_finish(&st, &game, &ls, nullptr, 0);
    w.window = read_file(path);
    launcher_apply_settings(&ls, path);
    w.game = read_file(path);
    return w;
  };
  write_file("config.ini",
             "[General]\nAutosave = 1\n[Graphics]\nWindowScale = 5\n#Shader = x\n[KeyMap]\nScreenshot = F9\n"
             "Fullscreen = F10\nTurbo = Space\n!include extra.ini\n[Diagnostics]\nCoverageCapture = 1\n");
  Written out = close("config.ini", [](LauncherWindowState *st) {
    st->fullscreen = 1, st->window_scale = 4, st->display_mode = 3, st->filter = 2, st->vsync = 0, st->volume = 55;
  });
  for (const std::string *text : {&out.window, &out.game}) {
    const char *step = text == &out.window ? "after the window" : "after the bridge";
    for (const char *want :
         {"Autosave = 1\n", "WindowScale = 4\n", "Shader = assets/shaders/crt-soft.glslp\n", "DisplayAspect = 1:1\n",
          "IgnoreAspectRatio = 1\n", "Widescreen = 0\n", "VSync = 0\n", "Volume = 55\n", "Fullscreen = 1\n",
          "[KeyMap]\nScreenshot = F9\nFullscreen = F10\nTurbo = Space\n!include extra.ini\n",
          "[Diagnostics]\nCoverageCapture = 1\n"})
      EXPECT_NE(text->find(want), std::string::npos) << step << ": missing " << want << "in\n"
                                                      << *text;
    EXPECT_EQ(text->find("WindowScale = 5"), std::string::npos) << step << ":\n" << *text;
    EXPECT_EQ(text->find("Tab"), std::string::npos) << step << ":\n" << *text;
  }

  const std::string wide =
      "\n[Graphics]\nDisplayAspect = 16:9\nWidescreen = 1\nIgnoreAspectRatio = 0\nLinearFiltering = 1\n";
  const std::string deck =
      "\n[Graphics]\nDisplayAspect = 16:10\nWidescreen = 1\nIgnoreAspectRatio = 0\nLinearFiltering = 0\n"
      "Shader = assets/shaders/crt-soft.glslp\n";
  struct Case {
    int mode, filter;
    bool made;
    std::string window, game;
  } cases[] = {
      {0, 0, false, "", ""},  // the window's start: nothing changed
      {1, 1, true, wide, wide},
      // The CRT filter's preset is drawn by OpenGL, which the bridge writes.
      {2, 2, true, deck, deck + "OutputMethod = OpenGL\nRenderer = opengl\n"},
  };
  for (const Case &c : cases) {
    static const Case *now;
    now = &c;
    Written w = close("fresh.ini", [](LauncherWindowState *st) {
      st->display_mode = now->mode, st->filter = now->filter;
    });
    const std::string name = "mode " + std::to_string(c.mode) + ", filter " + std::to_string(c.filter);
    EXPECT_EQ(file_exists("fresh.ini"), c.made) << name;
    EXPECT_EQ(w.window, c.window) << name;
    EXPECT_EQ(w.game, c.game) << name;
    remove("fresh.ini");
  }
  g_host_descriptor = saved;
}

// Lines the game's reader reported are pointed at where the player looks
// before play; a file without one gives no line.
TEST_F(WindowStateTest, ReportedConfigLinesAreNamedInTheWindow) {
  struct Case {
    const char *config, *says;
  } cases[] = {{"[Graphics]\nWindowScale = 3\n", ""},
               {"[Graphics]\nWindowScale = abc\n", "config.ini:2: el juego no usa esta línea tal como está escrita"},
               {"[General]\nRunAhead = 6\n", ""},
               {"[Sound]\nVolume = 150\n", "config.ini:2: el juego no usa esta línea tal como está escrita (la "
                                            "ignora o la ajusta"},
               {"[Sound]\nVolume = loud\n", "config.ini:2: el juego no usa esta línea tal como está escrita"},
               {"[Graphics]\nWindowScale = abc\nVSync = maybe\n", "La configuración tiene 2 líneas que el juego "
                                                                     "no usa tal como están escritas"}};
  for (const Case &c : cases) {
    write_file("config.ini", c.config);
    testing::internal::CaptureStderr();
    read_config(nullptr);
    testing::internal::GetCapturedStderr();
    LauncherWindowState st = init(c.config);
    std::string notice = st.config_notice;
    if (!c.says[0]) {
      EXPECT_EQ(notice, "") << c.config;
    } else {
      EXPECT_NE(notice.find(c.says), std::string::npos) << c.config << notice;
    }
  }
  write_file("config.ini", "");
  testing::internal::CaptureStderr();
  read_config(nullptr);
  testing::internal::GetCapturedStderr();
}

TEST_F(WindowStateTest, ClosingWritesRomCfgAndTheResults) {
  write_file("game.sfc", "x");
  LauncherWindowState st = init("");
  snprintf(st.rom_path, sizeof st.rom_path, "game.sfc");
  st.filter = 2;
  st.vsync = 0;
  st.volume = 12;
  LauncherSettings ls = {};
  LauncherGame game = {};
  char out[8];
  write_file("rom.cfg", "/roms/last good.sfc\n");
  launcher_window_finish(&st, &game, &ls, out, sizeof out);
  std::string full = std::string(root) + "/game.sfc";
  EXPECT_EQ(read_file("rom.cfg"), "/roms/last good.sfc\n") << "the game writes rom.cfg once the ROM has loaded";
  EXPECT_EQ(std::string(out), full.substr(0, 7)) << "the ROM buffer is cut to its size";
  EXPECT_EQ(ls.vsync_mode, 2);
  EXPECT_EQ(ls.volume, 12);
  EXPECT_EQ(ls.linear_filtering, 0);
  EXPECT_STREQ(ls.shader_path, "assets/shaders/crt-soft.glslp");
  // A path typed for a file that does not exist is handed on as typed and
  // never replaces the remembered ROM.
  snprintf(st.rom_path, sizeof st.rom_path, "missing.sfc");
  char typed[64];
  launcher_window_finish(&st, &game, &ls, typed, sizeof typed);
  EXPECT_STREQ(typed, "missing.sfc");
  EXPECT_EQ(read_file("rom.cfg"), "/roms/last good.sfc\n");
  EXPECT_EQ(ls.output_method, 2) << "the window draws through OpenGL, as it writes";
}

TEST(LauncherCatalog, TheTitleIsRecognisedByItsKeyword) {
  const LauncherCatalogRow *row = launcher_catalog_find("Hollowmere");
  ASSERT_EQ(row->rom_candidate_count, 5);
  EXPECT_STREQ(row->rom_candidates[0], "Hollowmere (ESP).sfc");
  EXPECT_STREQ(row->controls[0].action, "Mover a Corvel");
  const LauncherCatalogRow *other = launcher_catalog_find("Some Other Game");
  EXPECT_STREQ(other->subtitle, "Super Nintendo - PAL/ESP");
  EXPECT_STREQ(other->controls[0].action, "Mover personaje");
  EXPECT_EQ(launcher_catalog_find(nullptr), other);
}

// ---- The real window ------------------------------------------------------

int run(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string &log,
        const std::string &cwd) {
  return wait_exit(spawn_logged(args, env, cwd, log));
}

std::string picture_rom() {
#ifdef TOLVANE_TEXT_SCENE_ROM
  return TOLVANE_TEXT_SCENE_ROM;
#else
  return TOLVANE_STANDIN_ROM_PATH;
#endif
}

#ifdef TOLVANE_XKEYS
// Started with no ROM, the game opens its launcher window. The player types
// the ROM's file name into the path field, which has the keys when no ROM is
// known, and presses Return once: the game starts on that ROM, and its frame
// 60 is the frame a headless run of the same ROM presents. Typed fast, the
// last letters and Return come in one pass of the window's loop, and Return
// still plays the whole typed path. The fresh config.ini the game made is
// left as it was.
TEST(LauncherWindow, PickingTheRomByPathStartsTheGame) {
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  struct Case {
    const char *name, *keys, *then;  // then: keys after a pause, empty for none
  } cases[] = {
      {"typed, then Return", "p i c k e d period s f c", "Return"},
      {"typed fast with Return", "--quick p i c k e d period s f c Return", ""},
  };
  for (const Case &c : cases) {
    GameTree tree;
    TempDir dir;
    std::string headless = dir.path + "/headless.ppm", shot = dir.path + "/shot.ppm";
    std::string rom = tree.bin + "/picked.sfc";
    write_file(rom, read_file(picture_rom()));
    ASSERT_EQ(run({tree.game, "--no-launcher", rom},
                  {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "TOLVANE_RUN_FRAMES=70",
                   "TOLVANE_SCREENSHOT_FRAME=60", "TOLVANE_SCREENSHOT=" + headless},
                  dir.path + "/a.txt", dir.path),
              0)
        << read_file(dir.path + "/a.txt");
    remove((tree.bin + "/config.ini").c_str());
    remove((tree.bin + "/rom.cfg").c_str());
    // The keys go in once the window says it is ready; a run that does not
    // start after the one Return is closed, as a window manager would.
    std::string script =
        "\"$GAME\" > \"$LOG\" 2>&1 & pid=$!; (sleep 300; kill $pid 2>/dev/null) & w=$!; "
        "i=0; until grep -q 'window open' \"$LOG\" || [ $i -ge 1200 ]; do sleep 0.1; i=$((i+1)); done; "
        "cp \"$CONFIG\" \"$CONFIG.open\"; \"$XKEYS\" \"$TITLE\" $KEYS; typed=$?; sleep 0.5; enter=0; "
        "[ -z \"$THEN\" ] || { \"$XKEYS\" \"$TITLE\" $THEN; enter=$?; }; "
        "i=0; until grep -q 'launcher: action=' \"$LOG\" || [ $i -ge 200 ]; do sleep 0.1; i=$((i+1)); done; "
        "grep -q 'launcher: action=' \"$LOG\" || kill $pid; "
        "wait $pid; game=$?; kill $w 2>/dev/null; cat \"$LOG\"; echo \"typed=$typed enter=$enter game=$game\"; "
        "[ $typed -eq 0 ] && [ $enter -eq 0 ] && [ $game -eq 0 ]";
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "TOLVANE_RUN_FRAMES=70",
                                    "TOLVANE_SCREENSHOT_FRAME=60", "TOLVANE_SCREENSHOT=" + shot, "GAME=" + tree.game,
                                    std::string("XKEYS=") + TOLVANE_XKEYS, "TITLE=Hollowmere \xE2\x80\x94 Launcher",
                                    "LOG=" + dir.path + "/game.txt", "ASAN_OPTIONS=detect_leaks=0",
                                    "CONFIG=" + tree.bin + "/config.ini", std::string("KEYS=") + c.keys,
                                    std::string("THEN=") + c.then};
    int code = run({"xvfb-run", "-a", "-n", child_xvfb_first_display(), "-s", "-screen 0 1280x720x24 -noreset", "sh", "-c", script}, env, dir.path + "/b.txt",
                   dir.path);
    std::string text = read_file(dir.path + "/b.txt");
    ASSERT_EQ(code, 0) << c.name << "\n" << text;
    EXPECT_FALSE(read_file(tree.bin + "/config.ini.open").empty()) << c.name << ": the game made a fresh config.ini";
    EXPECT_EQ(read_file(tree.bin + "/config.ini"), read_file(tree.bin + "/config.ini.open"))
        << c.name << ": playing with nothing changed in the window leaves config.ini as it was";
    EXPECT_NE(text.find("launcher: opening GUI"), std::string::npos) << c.name << "\n" << text;
    EXPECT_NE(text.find("launcher: action=0 rom=" + rom), std::string::npos) << c.name << "\n" << text;
    EXPECT_EQ(text.find("No file dialog"), std::string::npos) << c.name << ": Return opened the picker\n" << text;
    EXPECT_NE(text.find("rom resolved: " + rom), std::string::npos) << c.name << "\n" << text;
    EXPECT_EQ(read_file(tree.bin + "/rom.cfg"), rom + "\n") << c.name;
    std::string want = read_file(headless), got = read_file(shot);
    ASSERT_EQ(want.size(), 15u + 256 * 224 * 3) << c.name;
    ASSERT_EQ(got.size(), want.size()) << c.name;
    // The headless run named the ROM, which is not the title's dump, on its
    // command line: its note says so at the top of the picture for the first
    // seconds (at most 24 rows). The player who picked the same ROM in the
    // window read it there, and the game says nothing more. Below it the two
    // frames are the same.
    const size_t band = 15u + 24 * 256 * 3;
    EXPECT_TRUE(got.compare(band, std::string::npos, want, band, std::string::npos) == 0)
        << c.name << ": the launched game's frame 60 differs from the headless frame\n" << text;
    EXPECT_FALSE(got.compare(0, band, want, 0, band) == 0) << c.name << ": the headless run shows its note";
  }
}

// A text file, or a file of zeros, under the title's ROM name beside the
// game is found, but not "verified": Return does not play it and opens the
// desktop dialog instead (a fake zenity that cancels); Escape then quits,
// and rom.cfg still names the ROM that played last.
struct LauncherFakeDialog : launcher_test::FakeDialogDir {};

TEST_F(LauncherFakeDialog, AFileThatIsNoRomIsNotPlayed) {
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  install("zenity");
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {{"a text file", "these are my notes, not a ROM"}, {"1 MiB of zeros", std::string(1 << 20, '\0')}};
  for (const Case &c : cases) {
    answer("", 0);  // SDL asks zenity --version first; an empty answer is no file
    remove(path("args.log").c_str());  // each case counts its own calls
    GameTree tree;
    TempDir dir;
    write_file(tree.bin + "/Hollowmere (ESP).sfc", c.bytes);
    write_file(tree.bin + "/rom.cfg", "/roms/last good.sfc\n");
    std::string script =
        "\"$GAME\" > \"$LOG\" 2>&1 & pid=$!; (sleep 300; kill $pid 2>/dev/null) & w=$!; "
        "i=0; until grep -q 'window open' \"$LOG\" || [ $i -ge 1200 ]; do sleep 0.1; i=$((i+1)); done; "
        "\"$XKEYS\" \"$TITLE\" Return; enter=$?; sleep 1; \"$XKEYS\" \"$TITLE\" Escape; esc=$?; "
        "wait $pid; game=$?; kill $w 2>/dev/null; cat \"$LOG\"; echo \"enter=$enter esc=$esc game=$game\"; "
        "[ $enter -eq 0 ] && [ $esc -eq 0 ] && [ $game -eq 0 ]";
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "SDL_FILE_DIALOG_DRIVER=zenity",
                                    "GAME=" + tree.game, std::string("XKEYS=") + TOLVANE_XKEYS,
                                    "TITLE=Hollowmere \xE2\x80\x94 Launcher", "LOG=" + dir.path + "/game.txt",
                                    "ASAN_OPTIONS=detect_leaks=0"};
    int code = run({"xvfb-run", "-a", "-n", child_xvfb_first_display(), "-s", "-screen 0 1280x720x24 -noreset", "sh", "-c", script}, env,
                   dir.path + "/b.txt", dir.path);
    std::string text = read_file(dir.path + "/b.txt");
    ASSERT_EQ(code, 0) << c.name << "\n" << text;
    EXPECT_NE(text.find("launcher: action=1"), std::string::npos) << c.name << ": not played\n" << text;
    bool asked = false;
    for (const auto &call : calls()) asked |= has(call, "--file-selection");
    EXPECT_TRUE(asked) << c.name << ": Return opened the dialog\n" << text;
    EXPECT_EQ(read_file(tree.bin + "/rom.cfg"), "/roms/last good.sfc\n") << c.name;
  }
}

// Escape closes the window: the game ends at once with code 0, and a
// config.ini the player changed nothing of in the window is left byte for
// byte, whether they wrote it (with their own key bindings) or the game made
// it on this first run.
TEST(LauncherWindow, EscapeQuitsAndKeepsThePlayersLines) {
  if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed (Debian xvfb)";
  struct Case {
    const char *name;
    bool fresh;
  } cases[] = {{"hand-written", false}, {"fresh", true}};
  for (const Case &c : cases) {
    GameTree tree;
    TempDir dir;
    std::string config = c.fresh ? tree.bin + "/config.ini" : dir.path + "/config.ini";
    std::string written =
        "[Graphics]\nWindowScale = 4\n[KeyMap]\nScreenshot = F9\nTurbo = Space\n[Diagnostics]\nCoverageCapture = 1\n";
    if (c.fresh) remove(config.c_str());
    else write_file(config, written);
    // The game makes a fresh config.ini before its window opens; the copy
    // taken then is what Escape must leave.
    std::string script =
        std::string("\"$GAME\" ") + (c.fresh ? "" : "--config \"$CONFIG\" ") +
        "> \"$LOG\" 2>&1 & pid=$!; (sleep 300; kill $pid 2>/dev/null) & w=$!; "
        "i=0; until grep -q 'window open' \"$LOG\" || [ $i -ge 1200 ]; do sleep 0.1; i=$((i+1)); done; "
        "cp \"$CONFIG\" \"$CONFIG.open\"; \"$XKEYS\" \"$TITLE\" Escape; keys=$?; "
        "wait $pid; game=$?; kill $w 2>/dev/null; cat \"$LOG\"; echo \"keys=$keys game=$game\"; "
        "[ $keys -eq 0 ] && [ $game -eq 0 ]";
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "GAME=" + tree.game,
                                    "CONFIG=" + config, std::string("XKEYS=") + TOLVANE_XKEYS,
                                    "TITLE=Hollowmere \xE2\x80\x94 Launcher", "LOG=" + dir.path + "/game.txt",
                                    "ASAN_OPTIONS=detect_leaks=0"};
    int code = run({"xvfb-run", "-a", "-n", child_xvfb_first_display(), "-s", "-screen 0 1280x720x24 -noreset", "sh", "-c", script}, env,
                   dir.path + "/b.txt", dir.path);
    std::string text = read_file(dir.path + "/b.txt");
    ASSERT_EQ(code, 0) << c.name << "\n" << text;
    EXPECT_NE(text.find("launcher: action=1 rom=(none)"), std::string::npos) << c.name << "\n" << text;
    EXPECT_NE(text.find("exit: player quit from the launcher"), std::string::npos) << c.name << "\n" << text;
    std::string opened = read_file(config + ".open");
    if (!c.fresh) {
      EXPECT_EQ(opened, written) << c.name;
    }
    EXPECT_FALSE(opened.empty()) << c.name;
    EXPECT_EQ(read_file(config), opened) << c.name << ": config.ini is left as it was";
    EXPECT_FALSE(file_exists(dir.path + "/rom.cfg")) << "no ROM, no rom.cfg";
  }
}
#endif

}  // namespace

namespace {

// "Examinar..." where no file dialog can open (no desktop portal, no
// zenity): the window's state gets a line for the player saying so and how
// to name the ROM; a dialog that opens and is answered replaces the path
// and clears the line.
struct WindowRomPicker : launcher_test::FakeDialogDir {
  void SetUp() override {
    FakeDialogDir::SetUp();
    keep("SDL_FILE_DIALOG_DRIVER");
    setenv("SDL_FILE_DIALOG_DRIVER", "zenity", 1);
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_EVENTS)) << SDL_GetError();
  }
  void TearDown() override {
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    FakeDialogDir::TearDown();
  }
};

TEST_F(WindowRomPicker, NoDialogIsSaidInTheWindow) {
  LauncherWindowState st = {};
  snprintf(st.rom_path, sizeof st.rom_path, "typed.sfc");
  setenv("PATH", path("bin").c_str(), 1);  // no zenity anywhere
  testing::internal::CaptureStderr();
  EXPECT_FALSE(launcher_window_pick_rom(&st, nullptr));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(st.rom_path, "typed.sfc");
  EXPECT_NE(std::string(st.notice).find("No hay ningún selector de archivos"), std::string::npos) << st.notice;
  EXPECT_NE(std::string(st.notice).find("Escribe la ruta de la ROM"), std::string::npos) << st.notice;
  EXPECT_NE(err.find("[Launcher] No file dialog is available"), std::string::npos) << err;

  setenv("PATH", (path("bin") + ":/usr/bin:/bin").c_str(), 1);
  install("zenity");
  answer("/roms/chosen.sfc", 0);
  EXPECT_TRUE(launcher_window_pick_rom(&st, nullptr));
  EXPECT_STREQ(st.rom_path, "/roms/chosen.sfc");
  EXPECT_STREQ(st.notice, "") << "a dialog that opened clears the line";
}

// The Controls page lists every command of the key map (but the console's
// buttons, which keybinds.ini binds), each once, with the keys that press it
// now (here those of a fresh config.ini): a command the key map gains is
// listed without a change to the page.
TEST_F(WindowStateTest, ControlsListEveryCommandOfTheKeyMap) {
  const GameDescriptor *saved = g_host_descriptor;
  GameDescriptor with_launcher = {};
  with_launcher.ingame_launcher = 1;
  g_host_descriptor = nullptr;
  write_file("config.ini", default_config_text());
  testing::internal::CaptureStderr();
  read_config(nullptr);
  testing::internal::GetCapturedStderr();
  for (const GameDescriptor *d : {(const GameDescriptor *)nullptr, (const GameDescriptor *)&with_launcher}) {
    g_host_descriptor = d;
    LauncherCommandRow rows[kLauncherCommandRows];
    int n = launcher_controls_commands(rows, kLauncherCommandRows);
    for (int r = 1; r < kKeyRowCount; r++) {
      std::string name = kKeys[r].name;
      int listed = 0;
      for (int i = 0; i < n; i++) listed += name == rows[i].config_key;
      bool want = name.rfind("Controls", 0) != 0 && (name != "OpenLauncher" || d);
      EXPECT_EQ(listed, want ? 1 : 0) << name;
    }
    for (int i = 0; i < n; i++) {
      std::string bare = std::string(rows[i].config_key) + " (" + rows[i].config_key + ")";
      EXPECT_NE(rows[i].what, bare) << rows[i].config_key << ": no words for the player";
    }
  }
  struct Case {
    const char *key, *keys;
  } cases[] = {{"PauseDimmed", "P"},          {"Pause", "Shift+P"},        {"WindowBigger", "Ctrl+Up"},
               {"WindowSmaller", "Ctrl+Down"}, {"DisplayPerf", "F"},        {"ToggleRenderer", "R"},
               {"Turbo", "Tab"},              {"Load", "F1 a F10"},       {"Save", "Shift+F1 a Shift+F10"},
               {"ToggleVSync", ""}};
  LauncherCommandRow rows[kLauncherCommandRows];
  int n = launcher_controls_commands(rows, kLauncherCommandRows);
  for (const Case &c : cases) {
    const LauncherCommandRow *row = nullptr;
    for (int i = 0; i < n; i++)
      if (!strcmp(rows[i].config_key, c.key)) row = &rows[i];
    ASSERT_NE(row, nullptr) << c.key;
    EXPECT_STREQ(row->keys, c.keys) << c.key;
  }
  g_host_descriptor = saved;
}

}  // namespace
