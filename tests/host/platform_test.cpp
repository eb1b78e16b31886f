// POSIX platform layer.
#include "host/platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host_test_util.h"
#include "tests/launcher/dialog_fake.h"

namespace {

TEST(PlatformPaths, FullPathOfExistingAndMissingFiles) {
  TempDir dir;
  CwdGuard cwd;
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  char real[4096];
  ASSERT_TRUE(realpath(dir.path.c_str(), real));
  write_file("a.sfc", "x");
  struct Case {
    const char *in;
    std::string want;
  } cases[] = {{"a.sfc", std::string(real) + "/a.sfc"},
               {"./sub/../missing.sfc", std::string(real) + "/missing.sfc"},
               {"/x//y/./z/..", "/x/y"}};
  for (const Case &c : cases) {
    char out[1024];
    ASSERT_EQ(platform_full_path(c.in, out, sizeof out), 1) << c.in;
    EXPECT_EQ(out, c.want) << c.in;
  }
  char tiny[4];
  EXPECT_EQ(platform_full_path("a.sfc", tiny, sizeof tiny), 0);
  EXPECT_EQ(platform_full_path("", tiny, sizeof tiny), 0);
}

TEST(PlatformPaths, ModulePathAndOverride) {
  char out[1024];
  ASSERT_GT(platform_module_path(out, sizeof out), 0u);
  EXPECT_EQ(out[0], '/');
  platform_set_module_path_override("/opt/game/bin/game");
  EXPECT_EQ(platform_module_path(out, sizeof out), 18u);
  EXPECT_STREQ(out, "/opt/game/bin/game");
  EXPECT_EQ(platform_module_path(out, 10), 0u);
  platform_set_module_path_override(nullptr);
}

TEST(PlatformFiles, DirectoriesAreNotReadableFiles) {
  TempDir dir;
  std::string f = dir.path + "/f";
  write_file(f, "x");
  EXPECT_EQ(platform_file_readable(f.c_str()), 1);
  EXPECT_EQ(platform_file_readable(dir.path.c_str()), 0);
  EXPECT_EQ(platform_file_readable((dir.path + "/none").c_str()), 0);
  // A FIFO is no file, and asking must not wait for a writer.
  ASSERT_EQ(mkfifo((dir.path + "/fifo").c_str(), 0666), 0);
  EXPECT_EQ(platform_file_readable((dir.path + "/fifo").c_str()), 0);
  EXPECT_EQ(platform_file_readable("/dev/null"), 0);
  std::remove((dir.path + "/fifo").c_str());
  EXPECT_EQ(platform_is_directory(dir.path.c_str()), 1);
  int count = 0;
  EXPECT_EQ(platform_list_directory(
                dir.path.c_str(), [](const char *, void *d) { return ++*(int *)d, 1; }, &count),
            1);
  EXPECT_EQ(count, 1);
}

// Message boxes are as wide as their longest line: the text is wrapped at
// blanks, a word longer than a line is cut, the text's own breaks stay.
TEST(PlatformMessages, TextIsWrappedToFitASmallScreen) {
  struct Case {
    const char *name, *text;
    int columns;
    const char *wrapped;
  } cases[] = {
      {"short", "Saved.", 20, "Saved."},
      {"at blanks", "one two three four five", 9, "one two\nthree\nfour five"},
      {"own breaks kept", "first line\nsecond", 20, "first line\nsecond"},
      {"long word cut", "abcdefghijkl", 8, "abcdefgh\nijkl"},
  };
  for (const Case &c : cases) {
    char out[256];
    platform_wrap_message(c.text, out, sizeof out, c.columns);
    EXPECT_STREQ(out, c.wrapped) << c.name;
  }
  // The exit box's text, at the columns the boxes use.
  const char *exit_text =
      "The battery save could not be written to saves/save.srm, so the progress of this session is not saved there "
      "(the previous file is kept). Check that the game's folder can be written to and that the disk is not full.";
  char out[512];
  platform_wrap_message(exit_text, out, sizeof out, kMessageBoxColumns);
  int longest = 0, column = 0;
  for (const char *p = out; *p; p++) column = *p == '\n' ? 0 : column + 1, longest = column > longest ? column : longest;
  EXPECT_LE(longest, kMessageBoxColumns) << out;
  std::string joined = out;
  for (char &ch : joined)
    if (ch == '\n') ch = ' ';
  EXPECT_EQ(joined, exit_text) << "words were lost or changed";
}

TEST(PlatformFiles, WriteProbeNeverFollowsOrClobbers) {
  TempDir dir;
  std::string target = dir.path + "/precious";
  write_file(target, "keep me");
  std::string probe = dir.path + "/probe";
  ASSERT_EQ(symlink(target.c_str(), probe.c_str()), 0);
  EXPECT_EQ(platform_write_probe(probe.c_str()), 0);
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_TRUE(file_exists(probe));
  std::string fresh = dir.path + "/fresh";
  EXPECT_EQ(platform_write_probe(fresh.c_str()), 1);
  EXPECT_FALSE(file_exists(fresh)) << "the probe is removed after use";
}

// The ROM dialog under a fake desktop dialog program (zenity or kdialog
// first on PATH): SDL's dialog runs zenity; where SDL has no dialog, the
// launcher library's route runs kdialog; with neither, the stand-in says so.
struct RomDialog : launcher_test::FakeDialogDir {
  void SetUp() override {
    FakeDialogDir::SetUp();
    keep("SDL_FILE_DIALOG_DRIVER");
    // No desktop portal: the fake is the only dialog there is.
    setenv("SDL_FILE_DIALOG_DRIVER", "zenity", 1);
  }
  int open(char *out, size_t size, std::string *err) {
    testing::internal::CaptureStderr();
    int r = platform_open_rom_dialog(out, size);
    *err = testing::internal::GetCapturedStderr();
    return r;
  }
};

TEST_F(RomDialog, SdlDialogRunsZenityAndReturnsTheChosenFile) {
  install("zenity");
  struct Case {
    const char *name;
    int code, want;
    const char *path;
  // SDL asks "zenity --version" first, which the fake answers the same way;
  // a cancel is an empty answer.
  } cases[] = {{"a file chosen", 0, 1, "/roms/My Game (USA).sfc"}, {"cancelled", 0, 0, ""}};
  for (const Case &c : cases) {
    remove(path("args.log").c_str());
    answer(c.path, c.code);
    char out[256] = "stale";
    std::string err;
    EXPECT_EQ(open(out, sizeof out, &err), c.want) << c.name << "\n" << err;
    EXPECT_STREQ(out, c.path) << c.name;
    int asked = 0;
    for (const auto &call : calls())
      if (has(call, "--file-selection")) {
        asked++;
        EXPECT_TRUE(has(call, "Select SNES ROM")) << c.name << ": SDL passes the title as a word of its own";
        EXPECT_TRUE(has(call, "--file-filter=SNES ROMs (*.sfc;*.smc) | *.sfc *.smc")) << c.name;
      }
    EXPECT_EQ(asked, 1) << c.name << ": SDL's dialog ran the program, and nothing after it";
    EXPECT_EQ(err.find("No file dialog is available"), std::string::npos) << c.name << ": no stand-in";
  }
}

TEST_F(RomDialog, WithoutSdlsDialogTheLauncherRouteAsks) {
  install("kdialog");  // SDL has no kdialog route; the launcher library has
  answer("/roms/game.smc", 0);
  char out[256];
  std::string err;
  ASSERT_EQ(open(out, sizeof out, &err), 1) << err;
  EXPECT_STREQ(out, "/roms/game.smc");
  auto log = calls();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(has(log[0], "--getopenfilename"));
  EXPECT_TRUE(has(log[0], "--title=Select SNES ROM"));
}

TEST_F(RomDialog, WhereNoneCanRunTheStandInSaysSoAndCanBeReplaced) {
  unsetenv("DISPLAY");
  char out[64] = "stale";
  std::string err;
  EXPECT_EQ(open(out, sizeof out, &err), 0);
  EXPECT_STREQ(out, "");
  EXPECT_NE(err.find("[Launcher] No file dialog is available in this build.\n"), std::string::npos) << err;
  platform_set_open_rom_dialog([](char *o, size_t n) { return snprintf(o, n, "/x.sfc"), 1; });
  EXPECT_EQ(platform_open_rom_dialog(out, sizeof out), 1);
  EXPECT_STREQ(out, "/x.sfc");
  platform_set_open_rom_dialog(nullptr);
}

}  // namespace
