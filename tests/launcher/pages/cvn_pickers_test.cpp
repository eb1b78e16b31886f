/*
 * Checks how a file pick is requested, answered and delivered, with a scripted dialog program in
 * place of a real one. A request goes to the dialog, and its outcome reaches a completion callback
 * as a path or as null. When no dialog can run, the request is handed to the built-in browser in
 * cvn_browser, which holds the callback until it is finished. The results, the browser and the
 * environment variables are process-wide, so they are reset before each test, and a test that
 * expects a dialog must call install first.
 */
#include "launcher/pages/cvn_pickers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/model/cvn_state.h"
#include "tests/launcher/dialog_fake.h"

using namespace launcher_test;

namespace {

// The slot starts at -1 so that a callback that did not run differs from one called with slot 0,
// and got_path tells a null path from an empty one.
struct Completion {
  int calls = 0;
  bool got_path = false;
  std::string path;
  int slot = -1;
};
Completion g_done;

// Copies the path, so the checks do not depend on how long the caller keeps its buffer.
void record(CvnState *, int slot, const char *path) {
  g_done.calls++;
  g_done.slot = slot;
  g_done.got_path = path != nullptr;
  g_done.path = path ? path : "";
}

class CvnPickers : public FakeDialogDir {
 protected:
  void SetUp() override {
    FakeDialogDir::SetUp();
    keep("HOME");
    keep("TARVIK_DISC_HINT");
    keep("TARVIK_APPIMAGE_PATH");
    unsetenv("TARVIK_DISC_HINT");
    unsetenv("TARVIK_APPIMAGE_PATH");
    g_done = Completion();
    // Zeroing closes the browser and drops its filters and callback, so a request armed by one
    // test cannot complete in another.
    memset(&cvn_browser, 0, sizeof cvn_browser);
    cvn_picker_failed = 0;
  }
};

TEST_F(CvnPickers, TheCompletionRunsOnceWithThePathOrNone) {
  install();
  auto s = make_state("snes");
  const char *pats[] = {"*.srm"};
  struct Case {
    const char *what;
    std::string answer;
    int code;
    bool got_path;
  } cases[] = {
      {"chosen", "/saves/a.srm", 0, true},
      {"cancelled", "", 1, false},
      {"refused by the filter", "/saves/a.txt", 0, false},
  };
  for (const Case &c : cases) {
    // A fresh record for each case lets the count of 1 mean one call for this pick.
    g_done = Completion();
    answer(c.answer, c.code);
    // The slot is passed through untouched, so the callback must report the same 3. A cancel and
    // an exit code of 0 with a file outside *.srm both arrive as a null path; neither counts as a
    // dialog failure, so the built-in browser stays closed.
    cvn_browse_open_file(s.get(), "Import", pats, 1, "Saves", record, 3);
    EXPECT_EQ(g_done.calls, 1) << c.what;
    EXPECT_EQ(g_done.slot, 3) << c.what;
    EXPECT_EQ(g_done.got_path, c.got_path) << c.what;
    if (c.got_path) {
      EXPECT_EQ(g_done.path, c.answer) << c.what;
    }
    EXPECT_FALSE(cvn_browser.open) << c.what;
    EXPECT_FALSE(cvn_picker_failed) << c.what;
  }
}

TEST_F(CvnPickers, ADialogThatCannotRunArmsTheBuiltInBrowser) {
  // No dialog program at all.
  auto s = make_state("snes");
  std::filesystem::create_directories(path("roms"));
  write_text(path("roms/game.sfc"), "x");
  const char *pats[] = {"*.sfc", "*.smc"};
  CvnPickRequest r;
  cvn_pick_request(&r, CVN_PICK_OPEN, "", pats, 2, "SNES ROM");
  // The start path and the callback are filled in after cvn_pick_request, which sets up the
  // request from its arguments.
  strcpy(r.start_path, path("roms/game.sfc").c_str());
  r.on_done = record;
  r.done_state = s.get();
  r.done_slot = 1;
  cvn_browse(s.get(), &r);
  // The callback is still pending at this point: the browser has taken the request over and has no
  // answer yet.
  EXPECT_EQ(g_done.calls, 0);
  EXPECT_TRUE(cvn_picker_failed);
  ASSERT_TRUE(cvn_browser.open);
  EXPECT_STREQ(cvn_browser.title, "Select file");
  // An existing start file is split in two: its folder becomes the directory to list, while
  // file_name keeps the full path.
  EXPECT_STREQ(cvn_browser.directory, path("roms").c_str());
  EXPECT_STREQ(cvn_browser.file_name, path("roms/game.sfc").c_str());
  ASSERT_EQ(cvn_browser.filter_count, 2);
  EXPECT_STREQ(cvn_browser.filters[1], "*.smc");
  EXPECT_STREQ(cvn_browser.filter_description, "SNES ROM");
  // The browser completes once, then closes.
  cvn_browser_finish("/roms/other.sfc");
  // The first finish closes the browser, so this second one must not reach the callback; the count
  // stays 1 and the path stays other.sfc.
  cvn_browser_finish("/roms/again.sfc");
  EXPECT_EQ(g_done.calls, 1);
  EXPECT_EQ(g_done.path, "/roms/other.sfc");
  EXPECT_EQ(g_done.slot, 1);
  EXPECT_FALSE(cvn_browser.open);
}

// The start folder comes from the first source that applies: a start path that exists, the chosen
// game file, the AppImage's folder, HOME, then the current directory. A file name is preselected
// when a file is the start in open mode; folder mode keeps just its folder. An empty title gets a
// default for the mode, and a title of 200 characters is cut to 95.
TEST_F(CvnPickers, TheBuiltInBrowserStartsWhereTheRulesSay) {
  auto s = make_state("snes");
  std::filesystem::create_directories(path("home"));
  std::filesystem::create_directories(path("app"));
  std::filesystem::create_directories(path("d"));
  write_text(path("d/disc.cue"), "x");
  write_text(path("d/rom.sfc"), "x");
  setenv("HOME", path("home").c_str(), 1);
  struct Case {
    const char *what;
    int mode;
    std::string title, start, rom, appimage;
    bool home;
    std::string title_out, dir, file;
  } cases[] = {
      {"file start, folder mode", CVN_PICK_FOLDER, "", path("d/disc.cue"), "", "", true, "Select folder", path("d"), ""},
      {"file start, open mode", CVN_PICK_OPEN, "", path("d/disc.cue"), "", "", true, "Select file", path("d"),
       path("d/disc.cue")},
      {"save without title, folder start", CVN_PICK_SAVE, "", path("d"), "", "", true, "Save file", path("d"), ""},
      {"missing start, chosen rom", CVN_PICK_OPEN, "T", path("gone.cue"), path("d/rom.sfc"), "", true, "T",
       path("d"), path("d/rom.sfc")},
      {"appimage folder", CVN_PICK_OPEN, "T", "", "", path("app/Game.AppImage"), true, "T", path("app"), ""},
      {"home", CVN_PICK_OPEN, "T", "", "", "", true, "T", path("home"), ""},
      {"current directory", CVN_PICK_OPEN, std::string(200, 'x'), "", "", "", false, std::string(95, 'x'), dir_.string(),
       ""},
  };
  for (const Case &c : cases) {
    if (c.home)
      setenv("HOME", path("home").c_str(), 1);
    else
      unsetenv("HOME");
    // Each case sets or unsets every source itself, so a value from the case before cannot decide
    // the folder. The browser is not zeroed between cases, which also shows that an old file_name
    // is cleared: the AppImage case expects none right after the game-file case set one.
    if (c.appimage.empty())
      unsetenv("TARVIK_APPIMAGE_PATH");
    else
      setenv("TARVIK_APPIMAGE_PATH", c.appimage.c_str(), 1);
    strcpy(s->rom_path, c.rom.c_str());
    CvnPickRequest r;
    cvn_pick_request(&r, c.mode, c.title.c_str(), nullptr, 0, nullptr);
    strcpy(r.start_path, c.start.c_str());
    // Arms the built-in browser directly, without trying a dialog first.
    cvn_file_picker(s.get(), &r);
    EXPECT_EQ(std::string(cvn_browser.title), c.title_out) << c.what;
    EXPECT_EQ(std::string(cvn_browser.directory), c.dir) << c.what;
    EXPECT_EQ(std::string(cvn_browser.file_name), c.file) << c.what;
    EXPECT_TRUE(cvn_browser.refresh) << c.what;
  }
}

TEST_F(CvnPickers, GameFileRequestStartsAtTheDiscHintWhenTheChosenFileIsGone) {
  auto s = make_state("psx");
  write_text(path("hint.cue"), "x");
  strcpy(s->rom_path, path("gone.cue").c_str());
  setenv("TARVIK_DISC_HINT", path("hint.cue").c_str(), 1);
  // A null entry inside the pattern list is skipped and the rest move up: three entries give a
  // count of 2, with *.chd at index 1.
  const char *pats[] = {"*.cue", nullptr, "*.chd"};
  CvnPickRequest r;
  cvn_pick_game_file(s.get(), nullptr, pats, 3, "Disc image", 0, &r);
  EXPECT_STREQ(r.title, "Select game file");
  EXPECT_STREQ(r.start_path, path("hint.cue").c_str());
  ASSERT_EQ(r.filter_count, 2);
  EXPECT_STREQ(r.filters[1], "*.chd");
  // Building the request attaches no callback. Storing the chosen file is left to
  // cvn_browse_game_file, tried below.
  EXPECT_EQ(r.on_done, nullptr);
  // The chosen file of a game-file pick becomes the state's game file.
  install();
  write_text(path("game.cue"), "FILE");
  answer(path("game.cue"), 0);
  cvn_browse_game_file(s.get(), nullptr, pats, 3, "Disc image");
  EXPECT_TRUE(s->rom_selected);
  EXPECT_STREQ(s->rom_path, path("game.cue").c_str());
}

TEST_F(CvnPickers, BiosPickerFallsBackToBinAndRom) {
  install();
  // Both picks are cancelled, since the test is about the arguments the dialog receives.
  answer("", 1);
  auto s = make_state("psx");
  // The count decides, not the pointer: with 0 patterns the picker falls back to *.bin and *.rom
  // although the array is set. With a count of 1 it uses the array, and the description no longer
  // lists extensions.
  s->bios_file_pattern_count = 0;
  const char *bios_pats[] = {"*.bin"};
  s->bios_file_patterns = bios_pats;
  cvn_pick_bios(s.get(), nullptr);
  s->bios_file_pattern_count = 1;
  cvn_pick_bios(s.get(), "Choose");
  auto log = calls();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(has(log[0], "--title=Select BIOS file"));
  EXPECT_TRUE(has(log[0], "--file-filter=BIOS image (.bin .rom) | *.bin *.rom"));
  EXPECT_TRUE(has(log[1], "--title=Choose"));
  EXPECT_TRUE(has(log[1], "--file-filter=BIOS image | *.bin"));
}

TEST_F(CvnPickers, CompletionsPassThePathToTheirSetters) {
  auto s = make_state("psx");
  // The shader and MSU-1 features are marked as supported before their setters are tried.
  s->custom_shader_supported = 1;
  s->msu1_supported = 1;
  std::filesystem::create_directories(path("msu"));
  write_text(path("crt.glsl"), "void main(){}");
  write_text(path("card.mcd"), std::string(131072, '\0'));
  struct Case {
    const char *what;
    CvnPickDone done;
    int slot;
    std::string chosen;
    std::string (*read)(const CvnState *);
  } cases[] = {
      {"shader", cvn_on_pick_shader, 0, path("crt.glsl"),
       [](const CvnState *st) { return std::string(st->settings.custom_shader_path); }},
      {"msu-1 folder", cvn_on_pick_msu1_folder, 0, path("msu"),
       [](const CvnState *st) { return std::string(st->settings.msu1_folder); }},
      {"memory card in slot 2", cvn_on_pick_memory_card, 1, path("card.mcd"),
       [](const CvnState *st) { return std::string(st->settings.memcard_path[1]); }},
  };
  for (const Case &c : cases) {
    // A null path is how a cancel arrives. It runs before the real choice, while the setting is
    // still empty, so a wrongly stored value would show.
    c.done(s.get(), c.slot, nullptr);
    EXPECT_EQ(c.read(s.get()), "") << c.what << ": a cancel changes nothing";
    c.done(s.get(), c.slot, c.chosen.c_str());
    EXPECT_EQ(c.read(s.get()), c.chosen) << c.what;
  }
  // Slots count from 0, so "slot 2" is index 1. The first card must stay empty, which shows that
  // the slot number chose the entry.
  EXPECT_STREQ(s->settings.memcard_path[0], "");
}

}  // namespace
