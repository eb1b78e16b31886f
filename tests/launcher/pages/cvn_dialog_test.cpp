#include "launcher/pages/cvn_dialog.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/launcher/dialog_fake.h"

using namespace launcher_test;

namespace {

// The extension is what follows the last dot after the last separator of either kind. That is
// ".gz" for "/a/pack.tar.gz", which "*.tar.gz" does not equal, and nothing for "/a/b.cue/game".
// One matching pattern is enough.
TEST(CvnDialogFilter, PatternsMatchTheLastExtensionIgnoringCase) {
  const char *disc[] = {"*.cue", "*.bin"};
  const char *any[] = {"*.cue", "*"};
  const char *any2[] = {"*.*"};
  const char *tar[] = {"*.tar.gz"};
  // Passing a count of 4 leaves out "*.png", so the same array serves both for skipping odd
  // patterns and for finding no match.
  const char *odd[] = {nullptr, "", "*.", "cue", "*.png"};
  struct Case {
    const char *what;
    const char *const *patterns;
    int count;
    const char *path;
    bool accepted;
  } cases[] = {
      {"capital extension", disc, 2, "/games/game.CUE", true},
      {"other extension", disc, 2, "/games/game.img", false},
      {"no extension", disc, 2, "/games/game", false},
      {"no extension with *", any, 2, "/games/game", true},
      {"*.* takes anything", any2, 1, "README", true},
      {"two-dot pattern never matches", tar, 1, "/a/pack.tar.gz", false},
      {"dot in a folder only", disc, 2, "/a/b.cue/game", false},
      {"backslash separator", disc, 2, "C:\\x.bin\\game.cue", true},
      {"missing and bare patterns skipped", odd, 5, "shot.PNG", true},
      {"bare patterns never match", odd, 4, "shot.png", false},
      {"no patterns", nullptr, 0, "anything.xyz", true},
      {"count below one", disc, 0, "anything.xyz", true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(cvn_dialog_filter_accepts(c.patterns, c.count, c.path), c.accepted) << c.what;
}

class CvnDialog : public FakeDialogDir {};

enum Kind { OPEN, SAVE, FOLDER };

TEST_F(CvnDialog, EachKindReportsChosenCancelledRefusedAndFailed) {
  install();
  // The folder has to exist, so that the save case is answered with a real folder and is turned
  // down for it.
  std::filesystem::create_directories(path("folder"));
  const char *pats[] = {"*.cue", "*.bin"};
  struct Case {
    const char *what;
    Kind kind;
    std::string answer;
    // The program's exit code: 0 with an answer is a choice, 1 a cancel, and 5 is reported as a
    // failure.
    int code;
    int result;
    std::string out;
    bool warned;
  } cases[] = {
      {"open chosen", OPEN, "/games/Game.CUE", 0, 1, "/games/Game.CUE", false},
      {"open refused by the filter", OPEN, "/games/game.img", 0, 0, "", true},
      {"open cancelled", OPEN, "", 1, 0, "", false},
      {"open with an empty answer", OPEN, "", 0, 0, "", false},
      {"open program failed", OPEN, "", 5, -1, "", false},
      {"save chosen, no filter check", SAVE, "/saves/new.img", 0, 1, "/saves/new.img", false},
      {"save answered with a folder", SAVE, path("folder"), 0, 0, "", false},
      {"folder chosen", FOLDER, path("folder"), 0, 1, path("folder"), false},
      {"folder cancelled", FOLDER, "", 1, 0, "", false},
  };
  for (const Case &c : cases) {
    // The log is cleared, so the count below covers this case alone.
    std::filesystem::remove(path("args.log"));
    answer(c.answer, c.code);
    // Old text in the buffer shows that a result of 0 or -1 also empties it.
    char out[512] = "stale";
    int r = c.kind == OPEN   ? cvn_dialog_open_file("Pick", pats, 2, "Discs", out, sizeof out)
            : c.kind == SAVE ? cvn_dialog_save_file("Pick", pats, 2, "Discs", out, sizeof out)
                             : cvn_dialog_select_folder("Pick", nullptr, out, sizeof out);
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(std::string(out), c.out) << c.what;
    auto log = calls();
    // A pick refused by the filter starts the program a second time, to show the warning; the
    // other outcomes start it once.
    ASSERT_EQ(log.size(), c.warned ? 2u : 1u) << c.what;
    if (c.warned) {
      EXPECT_TRUE(has(log[1], "--warning")) << c.what;
      EXPECT_TRUE(has(log[1], "--title=Pick")) << c.what;
      // The fake logs one line at a time; the message has two.
      EXPECT_TRUE(has(log[1], "--text=That file type is not allowed for this picker.")) << c.what;
      EXPECT_TRUE(has(log[1], "Please choose a file matching the filter (for PlayStation discs, select the .cue sheet)."))
          << c.what;
    }
  }
}

TEST_F(CvnDialog, ArgumentsCarryTitlesPatternsAndStartFolderAsGiven) {
  install();
  // Each dialog is cancelled, as just the arguments matter here. A refused pick would add a
  // warning to the log and shift the entries.
  answer("", 1);
  // The empty pattern and "-x" must be missing from the filter argument.
  const char *pats[] = {"*.srm", "", "-x", "*.sav"};
  // Shell words in a title reach the program as one plain argument.
  char out[512];
  cvn_dialog_open_file("$(touch pwned) `x` \"q\"", pats, 4, "Battery save (.srm .sav)", out, sizeof out);
  cvn_dialog_save_file(nullptr, nullptr, 0, nullptr, out, sizeof out);
  cvn_dialog_select_folder("", "/start/here", out, sizeof out);
  cvn_dialog_open_file(nullptr, pats, 4, nullptr, out, sizeof out);
  auto log = calls();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], (std::vector<std::string>{"--file-selection", "--title=$(touch pwned) `x` \"q\"",
                                               "--file-filter=Battery save (.srm .sav) | *.srm *.sav"}));
  // A null title falls back to a default for the kind of dialog, and the empty title in the next
  // call does the same. With no patterns, the filter argument is left out.
  EXPECT_EQ(log[1], (std::vector<std::string>{"--file-selection", "--save", "--title=Save file"}));
  // The start folder is passed with a slash added at its end.
  EXPECT_EQ(log[2], (std::vector<std::string>{"--file-selection", "--directory", "--title=Select folder",
                                               "--filename=/start/here/"}));
  // Without a description, the joined patterns also serve as the filter's label.
  EXPECT_EQ(log[3], (std::vector<std::string>{"--file-selection", "--title=Select file",
                                               "--file-filter=*.srm *.sav | *.srm *.sav"}));
  EXPECT_FALSE(exists(path("pwned")));
}

TEST_F(CvnDialog, KdialogAnswersOnAKdeDesktop) {
  // Both programs are present, so the desktop variable alone decides which one runs.
  install("zenity");
  install("kdialog");
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  answer("/games/a.bin", 0);
  const char *pats[] = {"*.bin"};
  char out[512];
  EXPECT_EQ(cvn_dialog_open_file("T", pats, 1, "BIOS", out, sizeof out), 1);
  EXPECT_STREQ(out, "/games/a.bin");
  EXPECT_EQ(cvn_dialog_select_folder("T", "-odd", out, sizeof out), 1);
  auto log = calls();
  ASSERT_EQ(log.size(), 2u);
  // Here the patterns come before the label, the reverse of zenity's order, and "." fills the
  // place of the start folder that was not given.
  EXPECT_EQ(log[0], (std::vector<std::string>{"--title=T", "--getopenfilename", ".", "*.bin|BIOS"}));
  // The "./" in front keeps a folder name that begins with a dash from being read as an option.
  EXPECT_EQ(log[1], (std::vector<std::string>{"--title=T", "--getexistingdirectory", "./-odd"}));
}

TEST_F(CvnDialog, NoBufferNoProgramOrNoDisplayCannotRun) {
  install();
  answer("/x.cue", 0);
  char out[512] = "stale";
  // A null buffer and a zero size are each turned down before a program is started, which the
  // absent log confirms.
  EXPECT_EQ(cvn_dialog_open_file("T", nullptr, 0, nullptr, nullptr, 10), -1);
  EXPECT_EQ(cvn_dialog_open_file("T", nullptr, 0, nullptr, out, 0), -1);
  EXPECT_EQ(cvn_dialog_select_folder("T", nullptr, nullptr, 10), -1);
  EXPECT_FALSE(exists(path("args.log"))) << "a missing buffer shows no dialog";

  unsetenv("DISPLAY");
  EXPECT_EQ(cvn_dialog_open_file("T", nullptr, 0, nullptr, out, sizeof out), -1);
  // A failure with a usable buffer still clears the "stale" text.
  EXPECT_STREQ(out, "");
  // The display is restored, so that the missing program is the one reason left for the next
  // failure.
  setenv("DISPLAY", ":77", 1);
  std::filesystem::remove(path("bin/zenity"));
  EXPECT_EQ(cvn_dialog_save_file("T", nullptr, 0, nullptr, out, sizeof out), -1);
  EXPECT_FALSE(exists(path("args.log")));
}

TEST_F(CvnDialog, APathTooLongForTheBufferIsRefusedNotCut) {
  install();
  // The answer has 7 + 40 + 4 = 51 characters for a buffer of 16. No patterns are given, so the
  // filter cannot be what refuses it, and the result is 0, as for a cancel.
  answer("/games/" + std::string(40, 'a') + ".cue", 0);
  char out[16];
  EXPECT_EQ(cvn_dialog_open_file("T", nullptr, 0, nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

}  // namespace
