// keybinds.ini: the default file, reading it back, and the per-frame poll.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/settings/keybinds.h"
#include "launcher/bindings/cvn_snes_keybinds.h"
#include "host_test_util.h"

namespace {

std::string load_from(const TempDir &dir, const std::string &text) {
  if (!text.empty()) write_file(dir.path + "/keybinds.ini", text);
  std::string exe = dir.path + "/game";
  keybinds_load(exe.c_str());
  return read_file(dir.path + "/keybinds.ini");
}

TEST(Keybinds, MissingFileGetsTheDefaultText) {
  TempDir dir;
  std::string text = load_from(dir, "");
  EXPECT_EQ(std::string(g_keybinds_path), dir.path + "/keybinds.ini");
  const std::string player1 =
      "[player1]\n"
      "a       = X\n"
      "b       = Z\n"
      "x       = S\n"
      "y       = A\n"
      "l       = C\n"
      "r       = V\n"
      "start   = Return\n"
      "select  = Right Shift\n"
      "up      = Up\n"
      "down    = Down\n"
      "left    = Left\n"
      "right   = Right\n"
      "\n";
  EXPECT_EQ(text.rfind("# SNES Controller Keybinds\n# Edit values to customize. Restart the game to apply.\n", 0), 0u);
  EXPECT_NE(text.find("BOTH players on the keyboard -- rebind one if you do.\n\n" + player1), std::string::npos);
  std::string player2 = player1;
  player2.replace(7, 1, "2");
  EXPECT_EQ(text.substr(text.size() - player2.size()), player2);
  EXPECT_EQ(text.find("[player3]"), std::string::npos);
}

TEST(Keybinds, DefaultTextReadsBackToTheSameTable) {
  TempDir dir;
  load_from(dir, "");
  Keybinds written = g_keybinds;
  keybinds_load((dir.path + "/game").c_str());
  EXPECT_EQ(memcmp(&written, &g_keybinds, sizeof written), 0);
}

TEST(Keybinds, LinesOfAFile) {
  struct Case {
    const char *name;
    const char *text;
    int player, key;  // index into the table (key order a b x y l r start select up down left right)
    int scancode;
  } cases[] = {
      {"a key moves, the rest keep defaults", "[player1]\nstart = Space\n", 0, 6, SDL_SCANCODE_SPACE},
      {"untouched key keeps its default", "[player1]\nstart = Space\n", 0, 0, SDL_SCANCODE_X},
      {"player 2 keeps its defaults", "[player1]\nstart = Space\n", 1, 6, SDL_SCANCODE_RETURN},
      {"names compare in lower case", "[player1]\n  START = Tab  \n", 0, 6, SDL_SCANCODE_TAB},
      {"section names are case-sensitive", "[Player1]\nstart = Tab\n", 0, 6, SDL_SCANCODE_RETURN},
      {"None unbinds", "[player2]\nselect = None\n", 1, 7, 0},
      {"aliases of the key-name list", "[player1]\nup = esc\n", 0, 8, SDL_SCANCODE_ESCAPE},
      {"keys before any section are ignored", "start = Tab\n[player1]\n", 0, 6, SDL_SCANCODE_RETURN},
      {"comments and lines without =", "[player1]\n# start = Tab\n; a = Tab\nstart Tab\n", 0, 6, SDL_SCANCODE_RETURN},
      {"players 3 to 8", "[player5]\nl = Q\n", 4, 4, SDL_SCANCODE_Q},
      {"player9 selects nobody", "[player9]\nl = Q\n", 0, 4, SDL_SCANCODE_C},
  };
  for (const Case &c : cases) {
    TempDir dir;
    load_from(dir, c.text);
    EXPECT_EQ(g_keybinds.key[c.player][c.key], c.scancode) << c.name;
  }
}

// A section of a player the table has no row for ([player9], [player0],
// [player10]) selects nobody: its lines change nothing, neither a row of the
// table nor anything beside it (the file's path, the withheld keys, the
// players the default text writes). Its keys are ModeSwitch, scancode 257,
// whose bytes 1, 1, 0, 0 read as raised flags wherever a row stored past the
// table lands; the sanitizer tree sees such a store itself.
TEST(Keybinds, SectionsOfPlayersPastTheTableChangeNothing) {
  std::string lines;
  for (const char *key : {"a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right"})
    lines += std::string(key) + " = ModeSwitch\n";
  TempDir plain;
  load_from(plain, "[player2]\nstart = Tab\n");
  const Keybinds want = g_keybinds;
  char want_text[8192];
  keybinds_default_text(want_text, sizeof want_text);
  for (const char *section : {"[player9]", "[player0]", "[player10]", "[player8x]"}) {
    TempDir dir;
    keybinds_clear_withheld();
    load_from(dir, std::string("[player2]\nstart = Tab\n") + section + "\n" + lines);
    EXPECT_EQ(memcmp(&g_keybinds, &want, sizeof want), 0) << section;
    EXPECT_EQ(std::string(g_keybinds_path), dir.path + "/keybinds.ini") << section;
    std::string withheld;
    for (int code = 1; code < SDL_SCANCODE_COUNT; code++)
      if (keybinds_key_withheld(code)) withheld += " " + std::to_string(code);
    EXPECT_EQ(withheld, "") << section << ": scancodes withheld";
    char text[8192];
    keybinds_default_text(text, sizeof text);
    EXPECT_STREQ(text, want_text) << section;
  }
  keybinds_clear_withheld();
}

TEST(Keybinds, SeenOrBoundPlayersAreWrittenToo) {
  TempDir dir;
  load_from(dir, "[player4]\n");
  char text[8192];
  keybinds_default_text(text, sizeof text);
  std::string s = text;
  EXPECT_NE(s.find("[player4]\na       = None\n"), std::string::npos);
  EXPECT_EQ(s.find("[player3]"), std::string::npos);
}

TEST(Keybinds, PathWithoutADirectoryUsesTheWorkingDirectory) {
  TempDir dir;
  CwdGuard guard;
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  keybinds_load("game");
  EXPECT_STREQ(g_keybinds_path, "keybinds.ini");
  EXPECT_TRUE(file_exists(dir.path + "/keybinds.ini"));
  keybinds_load(nullptr);
  EXPECT_STREQ(g_keybinds_path, "keybinds.ini");
}

TEST(Keybinds, AFileThatCannotBeMadeIsReported) {
  TempDir dir;
  std::string exe = dir.path + "/missing/game";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  keybinds_load(exe.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "[Keybinds] Could not write " + dir.path +
                     "/missing/keybinds.ini: No such file or directory; the default keys apply\n");
  EXPECT_EQ(out, "") << "no Wrote line for a file that was not written";
  EXPECT_EQ(g_keybinds.key[0][6], SDL_SCANCODE_RETURN) << "the defaults are in force";
}

// A dangling keybinds.ini link is not written through (the file it names,
// outside the folder, is not made) and stays; a FIFO or a folder there is
// not read (a FIFO would wait for a writer for good). Each says what it found
// and the default keys apply.
TEST(Keybinds, OnlyAFileIsReadAndNothingIsWrittenThroughALink) {
  struct Case {
    const char *name;
    void (*plant)(const std::string &file, const std::string &outside);
    const char *says;
  } cases[] = {
      {"dangling link", [](const std::string &f, const std::string &o) { ASSERT_EQ(symlink(o.c_str(), f.c_str()), 0); },
       " is a link to a missing file; the default keys apply and nothing is written\n"},
      {"FIFO", [](const std::string &f, const std::string &) { ASSERT_EQ(mkfifo(f.c_str(), 0666), 0); },
       " is a FIFO, not a file; it is not read and the default keys apply\n"},
      {"folder", [](const std::string &f, const std::string &) { ASSERT_EQ(mkdir(f.c_str(), 0777), 0); },
       " is a folder, not a file; it is not read and the default keys apply\n"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    const std::string file = dir.path + "/keybinds.ini", outside = dir.path + "/elsewhere.ini";
    c.plant(file, outside);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    keybinds_load((dir.path + "/game").c_str());
    std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "[Keybinds] " + file + c.says) << c.name;
    EXPECT_FALSE(file_exists(outside)) << c.name << ": written through the link";
    struct stat st;
    EXPECT_EQ(lstat(file.c_str(), &st), 0) << c.name << ": the thing there was removed";
    EXPECT_FALSE(S_ISREG(st.st_mode)) << c.name << ": replaced by a file";
    EXPECT_EQ(g_keybinds.key[0][6], SDL_SCANCODE_RETURN) << c.name << ": the defaults are in force";
  }
}

// A name the key list does not know, or a line naming no button, is said
// with the file and the line; the button keeps the key it had.
TEST(Keybinds, UnknownNamesAreReportedWithTheirLine) {
  TempDir dir;
  testing::internal::CaptureStderr();
  load_from(dir, "[player1]\nstart = Spcae\njump = Space\nselect = None\n");
  std::string err = testing::internal::GetCapturedStderr();
  std::string file = dir.path + "/keybinds.ini";
  EXPECT_NE(err.find(file + ":2: unknown key name 'Spcae' for start; the button keeps Return\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find(file + ":3: 'jump' is no button"), std::string::npos) << err;
  EXPECT_EQ(err.find(":4:"), std::string::npos) << "None unbinds quietly\n" << err;
  EXPECT_EQ(g_keybinds.key[0][6], SDL_SCANCODE_RETURN);
  EXPECT_EQ(g_keybinds.key[0][7], 0);
}

// The file the launcher writes holds rows for pads with more buttons (l2,
// r2, l3, r3): they press no button here and are read without a word, and
// every button of this pad gets the key the launcher wrote for it.
TEST(Keybinds, TheLaunchersOwnFileIsReadWithoutAWord) {
  TempDir dir;
  const std::string file = dir.path + "/keybinds.ini";
  cvn_snes_keybinds_forget();
  testing::internal::CaptureStdout();
  cvn_snes_keybinds_write(file.c_str());
  testing::internal::GetCapturedStdout();
  int written[2][12];
  for (int p = 0; p < 2; p++)
    for (int r = 0; r < 12; r++) written[p][r] = cvn_snes_keybinds_get(p + 1, r);
  cvn_snes_keybinds_forget();
  const std::string text = read_file(file);
  for (const char *row : {"\nl2      = ", "\nr2      = ", "\nl3      = ", "\nr3      = "})
    ASSERT_NE(text.find(row), std::string::npos) << "the launcher's file has no row" << row << "\n" << text;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  keybinds_load((dir.path + "/game").c_str());
  std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "") << text;
  for (int p = 0; p < 2; p++)
    for (int r = 0; r < 12; r++) EXPECT_EQ(g_keybinds.key[p][r], written[p][r]) << "player " << p + 1 << " row " << r;
  // A row that is no button of any pad is still said.
  testing::internal::CaptureStderr();
  load_from(dir, text + "[player1]\nl4 = Q\n");
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("'l4' is no button"), std::string::npos) << err;
}

// A withheld key reads as released until it is let go; pressed again, it
// counts. Modal loops withhold every key held when they close.
TEST(Keybinds, WithheldKeysWaitForTheirRelease) {
  TempDir dir;
  load_from(dir, "");
  keybinds_clear_withheld();
  bool state[SDL_SCANCODE_COUNT] = {};
  state[SDL_SCANCODE_RETURN] = state[SDL_SCANCODE_X] = true;
  keybinds_withhold_key(SDL_SCANCODE_RETURN);
  EXPECT_EQ(keybinds_read_pad(state, 1), 1 << 8) << "A counts, Start (Return) is withheld";
  state[SDL_SCANCODE_RETURN] = false;
  EXPECT_EQ(keybinds_read_pad(state, 1), 1 << 8);
  state[SDL_SCANCODE_RETURN] = true;
  EXPECT_EQ(keybinds_read_pad(state, 1), (1 << 8) | (1 << 3)) << "pressed again, Start counts";
  keybinds_withhold_held(state);
  EXPECT_EQ(keybinds_read_pad(state, 1), 0) << "everything held at a modal loop's close";
  EXPECT_TRUE(keybinds_key_withheld(SDL_SCANCODE_X));
  state[SDL_SCANCODE_X] = false;
  keybinds_release_withheld(state);
  EXPECT_FALSE(keybinds_key_withheld(SDL_SCANCODE_X));
  EXPECT_TRUE(keybinds_key_withheld(SDL_SCANCODE_RETURN));
  keybinds_clear_withheld();
}

TEST(Keybinds, PollSetsTheJoypadBits) {
  TempDir dir;
  load_from(dir, "");
  bool state[SDL_SCANCODE_COUNT] = {};
  EXPECT_EQ(keybinds_read_pad(nullptr, 1), 0);
  state[SDL_SCANCODE_LEFT] = state[SDL_SCANCODE_RIGHT] = true;  // both reported
  EXPECT_EQ(keybinds_read_pad(state, 1), (1 << 6) | (1 << 7));
  state[SDL_SCANCODE_LEFT] = state[SDL_SCANCODE_RIGHT] = false;
  struct Case {
    SDL_Scancode key;
    int bit;
  } cases[] = {{SDL_SCANCODE_Z, 0},  {SDL_SCANCODE_A, 1},      {SDL_SCANCODE_RSHIFT, 2}, {SDL_SCANCODE_RETURN, 3},
               {SDL_SCANCODE_UP, 4}, {SDL_SCANCODE_DOWN, 5},   {SDL_SCANCODE_X, 8},      {SDL_SCANCODE_S, 9},
               {SDL_SCANCODE_C, 10}, {SDL_SCANCODE_V, 11}};
  for (const Case &c : cases) {
    state[c.key] = true;
    EXPECT_EQ(keybinds_read_pad(state, 2), 1 << c.bit) << SDL_GetScancodeName(c.key);
    EXPECT_EQ(keybinds_read_pad(state, 9), 1 << c.bit) << "out-of-range player reads player 1";
    EXPECT_EQ(keybinds_read_pad(state, 3), 0) << "players 3 to 8 start unbound";
    state[c.key] = false;
  }
}

}  // namespace

namespace {

// The file as editors and players leave it: a UTF-8 byte-order mark before
// the first section, a comment longer than any line buffer (its tail is no
// binding), CRLF line ends; and a file far past the size of any key list is
// refused by name without being read.
TEST(Keybinds, FilesAsEditorsWriteThem) {
  struct Case {
    const char *name;
    std::string text;
    int player, key;
    int scancode;
    const char *says;  // on stderr, or "" for nothing
  } cases[] = {
      {"a byte-order mark before the first section", "\xEF\xBB\xBF[player1]\nstart = Space\n", 0, 6,
       SDL_SCANCODE_SPACE, ""},
      {"a long comment stays a comment", "[player1]\n# " + std::string(300, 'x') + " start = Tab\n", 0, 6,
       SDL_SCANCODE_RETURN, ""},
      {"a long comment before a binding", "[player1]\n;" + std::string(600, ' ') + "a = Q\nb = W\n", 0, 1,
       SDL_SCANCODE_W, ""},
      {"the long comment's tail binds nothing", "[player1]\n;" + std::string(600, ' ') + "a = Q\n", 0, 0,
       SDL_SCANCODE_X, ""},
      {"CRLF line ends", "[player2]\r\nup = W\r\n", 1, 8, SDL_SCANCODE_W, ""},
  };
  for (const Case &c : cases) {
    TempDir dir;
    testing::internal::CaptureStderr();
    load_from(dir, c.text);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_keybinds.key[c.player][c.key], c.scancode) << c.name;
    EXPECT_EQ(err, c.says) << c.name;
  }

  // Past the cap: 5 MiB, its first line a binding that must not be taken.
  TempDir dir;
  const std::string path = dir.path + "/keybinds.ini";
  write_file(path, "[player1]\nstart = Space\n");
  ASSERT_EQ(truncate(path.c_str(), 5 << 20), 0);
  testing::internal::CaptureStderr();
  keybinds_load((dir.path + "/game").c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_keybinds.key[0][6], SDL_SCANCODE_RETURN) << "the default key stays";
  EXPECT_NE(err.find(path + " is larger than 4 MiB; it is not read and the default keys apply"), std::string::npos)
      << err;
}

}  // namespace
