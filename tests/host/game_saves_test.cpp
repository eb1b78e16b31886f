// The player's files through the real game executable, headless, each run in
// its own temporary working folder: the autosave carries a game across a
// restart frame for frame in a file of its own, the battery save carries the
// title's boot counter (also when the game is killed during play), a
// --resume-state slot file is kept, and games killed with SIGKILL at random
// moments while they save leave every file whole and loadable.
//
// The headless way to save and load a state is the [General] Autosave
// setting (the autosave is loaded at start and saved at exit) with
// TOLVANE_RUN_FRAMES, and --resume-state for a named file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "tests/host/host_test_util.h"
#include "tests/support/not_a_file.h"
#include "tests/state/state_files.h"


namespace {

struct Game {
  std::string dir;
  std::vector<std::string> env;
};

// Starts the game in `dir`; stdout and stderr go to dir/log.txt.
pid_t start(const Game &g, const std::vector<std::string> &extra_args) {
  std::vector<std::string> args = {game_copy(), "--config", g.dir + "/config.ini"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  args.push_back(TOLVANE_STANDIN_ROM_PATH);
  std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
  env.insert(env.end(), g.env.begin(), g.env.end());
  return spawn_logged(args, env, g.dir, g.dir + "/log.txt", true);
}

int finish(pid_t pid) { return wait_exit(pid); }

uintmax_t size_of(const std::filesystem::path &path) {
  std::error_code ec;
  uintmax_t n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

// A guard against a start-up that hangs: the exit code, or -2 when the game
// had not ended after `seconds` (it is then killed), so a regression fails
// the test instead of stopping the suite.
int finish_within(pid_t pid, int seconds) {
  for (int waited = 0; waited < seconds * 20; waited++) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    struct timespec ts = {0, 50000000};
    nanosleep(&ts, nullptr);
  }
  kill(pid, SIGKILL);
  wait_exit(pid);
  return -2;
}

// The boot counter the stand-in title keeps in battery RAM ("TV" and a count).
int boot_count(const std::string &srm) { return srm.size() >= 3 && srm.substr(0, 2) == "TV" ? (uint8_t)srm[2] : -1; }

int run(const Game &g, const std::vector<std::string> &extra_env, const std::vector<std::string> &args = {}) {
  Game with = g;
  with.env.insert(with.env.end(), extra_env.begin(), extra_env.end());
  return finish(start(with, args));
}

// A whole run of `g`, timed: its exit code, and in `us` how long it took.
int timed_run(const Game &g, long *us) {
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const int code = run(g, {});
  clock_gettime(CLOCK_MONOTONIC, &t1);
  *us = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000;
  return code;
}

// Kills the started game `pid` with SIGKILL after `us` microseconds and
// reaps it. True when it had already ended by then.
bool kill_after(pid_t pid, long us) {
  struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
  nanosleep(&ts, nullptr);
  int status = 0;
  const bool ended = waitpid(pid, &status, WNOHANG) == pid;
  if (!ended) {
    kill(pid, SIGKILL);
    finish(pid);
  }
  return ended;
}

class GameSaves : public InTempFolder {
 protected:
  void SetUp() override {
    InTempFolder::SetUp();
    if (!file_there(built_game_path())) GTEST_SKIP() << "the game executable is not built in this tree";
  }
  Game game(const char *config, const char *sub) {
    Game g;
    g.dir = dir_ + "/" + sub;
    mkdir(g.dir.c_str(), 0777);
    put_file(g.dir + "/config.ini", config);
    return g;
  }
  std::string log(const Game &g) { return file_bytes(g.dir + "/log.txt"); }
};

constexpr const char *kAutosave = "[General]\nAutosave = 1\nDisableFrameDelay = 1\n";

TEST_F(GameSaves, AutosaveCarriesTheGameAcrossARestart) {
  Game straight = game("[General]\nDisableFrameDelay = 1\n", "straight");
  ASSERT_EQ(run(straight, {"TOLVANE_RUN_FRAMES=300", "TOLVANE_SCREENSHOT=" + straight.dir + "/shot.ppm",
                           "TOLVANE_SCREENSHOT_FRAME=300"}),
            0)
      << log(straight);
  Game resumed = game(kAutosave, "resumed");
  ASSERT_EQ(run(resumed, {"TOLVANE_RUN_FRAMES=180"}), 0) << log(resumed);
  ASSERT_TRUE(file_there(resumed.dir + "/saves/saveauto.sav")) << log(resumed);
  EXPECT_TRUE(file_there(resumed.dir + "/saves/saveauto.sav.thumb")) << log(resumed);
  EXPECT_FALSE(file_there(resumed.dir + "/saves/save0.sav")) << "the autosave wrote the player's first slot";
  ASSERT_EQ(run(resumed, {"TOLVANE_RUN_FRAMES=120", "TOLVANE_SCREENSHOT=" + resumed.dir + "/shot.ppm",
                          "TOLVANE_SCREENSHOT_FRAME=120"}),
            0)
      << log(resumed);
  std::string text = log(resumed);
  EXPECT_NE(text.find("*** Loading autosave: saves/saveauto.sav"), std::string::npos) << text;
  EXPECT_NE(text.find("*** Saving autosave: saves/saveauto.sav"), std::string::npos) << text;
  EXPECT_EQ(text.find("[saves]"), std::string::npos) << text;
  const std::string a = file_bytes(straight.dir + "/shot.ppm"), b = file_bytes(resumed.dir + "/shot.ppm");
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b) << "frame 120 after the restart differs from frame 300 of one straight run";
}

// The stand-in title counts its boots in battery RAM: "TV" and a counter.
TEST_F(GameSaves, BatterySaveCarriesTheBootCounter) {
  Game g = game("[General]\nDisableFrameDelay = 1\n", "battery");
  for (int boot = 1; boot <= 3; boot++) {
    ASSERT_EQ(run(g, {"TOLVANE_RUN_FRAMES=20"}), 0) << log(g);
    std::string srm = file_bytes(g.dir + "/saves/save.srm");
    ASSERT_GE(srm.size(), 3u) << log(g);
    EXPECT_EQ(srm.substr(0, 2), "TV") << "boot " << boot;
    EXPECT_EQ((int)(uint8_t)srm[2], boot) << "boot " << boot;
    if (boot > 1) {
      EXPECT_EQ((int)(uint8_t)file_bytes(g.dir + "/saves/save.srm.bak")[2], boot - 1) << "boot " << boot;
    }
  }
}

// The battery RAM reaches the disk during play: a game killed a few seconds
// after the title wrote its boot counter keeps that boot, and the next start
// counts on from it.
TEST_F(GameSaves, BatterySaveSurvivesAKilledGame) {
  Game g = game("[General]\nDisableFrameDelay = 0\n", "killed");
  ASSERT_EQ(run(g, {"TOLVANE_RUN_FRAMES=20"}), 0) << log(g);
  ASSERT_EQ((int)(uint8_t)file_bytes(g.dir + "/saves/save.srm")[2], 1) << log(g);
  pid_t pid = start(g, {});
  ASSERT_GT(pid, 0);
  struct timespec ts = {4, 500000000};
  nanosleep(&ts, nullptr);
  kill(pid, SIGKILL);
  finish(pid);
  std::string srm = file_bytes(g.dir + "/saves/save.srm");
  ASSERT_GE(srm.size(), 3u);
  EXPECT_EQ(srm.substr(0, 2), "TV");
  EXPECT_EQ((int)(uint8_t)srm[2], 2) << "the boot of the killed game was lost\n" << log(g);
  ASSERT_EQ(run(g, {"TOLVANE_RUN_FRAMES=20"}), 0) << log(g);
  EXPECT_EQ((int)(uint8_t)file_bytes(g.dir + "/saves/save.srm")[2], 3) << log(g);
}

TEST_F(GameSaves, ResumeStateKeepsASlotFileItWasGiven) {
  Game g = game(kAutosave, "resume");
  ASSERT_EQ(run(g, {"TOLVANE_RUN_FRAMES=30"}), 0) << log(g);
  put_file(g.dir + "/saves/save0.sav", file_bytes(g.dir + "/saves/saveauto.sav"));
  ASSERT_EQ(run(g, {"TOLVANE_RUN_FRAMES=2"}, {"--resume-state", "saves/save0.sav"}), 0) << log(g);
  EXPECT_TRUE(file_there(g.dir + "/saves/save0.sav"));
  EXPECT_NE(log(g).find("resume state loaded: "), std::string::npos) << log(g);
  EXPECT_NE(log(g).find("resume state kept: "), std::string::npos) << log(g);
  // The runtime's own hand-over file is used up by a successful load.
  ASSERT_EQ(std::rename((g.dir + "/saves/save0.sav").c_str(), (g.dir + "/saves/resume.sav").c_str()), 0);
  ASSERT_EQ(run(g, {"TOLVANE_RUN_FRAMES=2"}, {"--resume-state", "saves/resume.sav"}), 0) << log(g);
  EXPECT_FALSE(file_there(g.dir + "/saves/resume.sav"));
}

TEST_F(GameSaves, GamesKilledWhileSavingLeaveWholeFiles) {
  Game g = game(kAutosave, "kill");
  g.env.push_back("TOLVANE_RUN_FRAMES=10");
  // How long one whole run takes here; kills fall around its end, where the
  // slot and the battery save are written.
  long run_us = 0;
  ASSERT_EQ(timed_run(g, &run_us), 0) << log(g);
  std::mt19937 rng(2024);
  std::uniform_int_distribution<long> delay(run_us / 2, run_us + run_us / 5);
  const std::string srm0 = file_bytes(g.dir + "/saves/save.srm");
  for (int round = 0; round < 12; round++) {
    pid_t pid = start(g, {});
    ASSERT_GT(pid, 0);
    kill_after(pid, delay(rng));
    std::string srm = file_bytes(g.dir + "/saves/save.srm");
    ASSERT_EQ(srm.size(), srm0.size()) << "round " << round;
    EXPECT_EQ(srm.substr(0, 2), "TV") << "round " << round;
  }
  // Every slot file left behind loads: the next run reports no refusal.
  put_file(g.dir + "/log.txt", "");
  ASSERT_EQ(run(g, {}), 0) << log(g);
  EXPECT_NE(log(g).find("*** Loading autosave"), std::string::npos) << log(g);
  EXPECT_EQ(log(g).find("[saves]"), std::string::npos) << log(g);
}

// An autosave is written only at an orderly exit. A game killed after the
// title wrote newer battery RAM (and it reached save.srm) leaves an older
// autosave; the next start with Autosave on loads it, and its older battery
// RAM must not be published over the newer save.srm.
TEST_F(GameSaves, AnOlderAutosaveDoesNotRollTheBatterySaveBack) {
  Game g = game(kAutosave, "rollback");
  ASSERT_EQ(run(g, {"TOLVANE_RUN_FRAMES=20"}), 0) << log(g);
  ASSERT_EQ(boot_count(file_bytes(g.dir + "/saves/save.srm")), 1) << log(g);
  ASSERT_TRUE(file_there(g.dir + "/saves/saveauto.sav")) << log(g);
  // Played without the autosave: the title boots again and counts 2, the
  // battery watch flushes it, and the game is killed.
  put_file(g.dir + "/config.ini", "[General]\nDisableFrameDelay = 0\n");
  pid_t pid = start(g, {});
  ASSERT_GT(pid, 0);
  struct timespec ts = {4, 500000000};
  nanosleep(&ts, nullptr);
  kill(pid, SIGKILL);
  finish(pid);
  ASSERT_EQ(boot_count(file_bytes(g.dir + "/saves/save.srm")), 2) << "the flush during play did not happen\n"
                                                                   << log(g);
  // Started again with the autosave, which holds the count of 1.
  put_file(g.dir + "/config.ini", kAutosave);
  put_file(g.dir + "/log.txt", "");
  ASSERT_EQ(run(g, {"TOLVANE_RUN_FRAMES=200"}), 0) << log(g);
  EXPECT_NE(log(g).find("*** Loading autosave: saves/saveauto.sav"), std::string::npos) << log(g);
  EXPECT_EQ(boot_count(file_bytes(g.dir + "/saves/save.srm")), 2) << "the older autosave rolled save.srm back\n"
                                                                   << log(g);
  EXPECT_NE(log(g).find("[saves] saves/saveauto.sav is older than saves/save.srm: the battery RAM of saves/save.srm "
                        "is kept"),
            std::string::npos)
      << log(g);
}

// A battery save that fails at exit (a file stands where the saves folder
// goes) makes a failed run: the exit code says so, and so does the log,
// naming the error the write met.
TEST_F(GameSaves, AFailedBatterySaveAtExitIsAFailedRun) {
  Game g = game("[General]\nDisableFrameDelay = 1\n", "exitfail");
  put_file(g.dir + "/saves", "not a folder");
  EXPECT_NE(run(g, {"TOLVANE_RUN_FRAMES=20"}), 0) << log(g);
  EXPECT_NE(log(g).find("[saves] the battery save at exit failed: there is no previous saves/save.srm (Unable to "
                        "write saves/save.srm: Not a directory)"),
            std::string::npos)
      << log(g);
}

// What is there, for a check that reads no FIFO: the kind and the inode.
bool same_thing(const std::string &path, mode_t type, ino_t inode) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_ino == inode;
}

// A file's bytes, or "" for anything that is not a file (a FIFO there would
// block the read for good).
std::string file_bytes_if_file(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? file_bytes(path) : "";
}

// The name in `dir` beginning with `prefix` that holds the thing of `inode`.
std::string kept_as(const std::string &dir, const std::string &prefix, mode_t type, ino_t inode) {
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0 && same_thing(e.path().string(), type, inode))
      return e.path().filename().string();
  return "";
}

// A save.srm the game cannot read (a folder, a FIFO, a link to a device)
// beside a whole backup: the game plays on from the backup and saves as
// usual, and what stood there is kept under a name of its own. Before, the
// game started empty and every exit failed with a box about the disk, or
// (the link) the first save rotated the link over the whole backup. Where
// it cannot be moved aside (a read-only saves folder), the run says at
// start that it is not saved and to make the folder writable first, and the
// failure at exit names that cause.
TEST_F(GameSaves, AnUnreadableBatterySaveLetsTheGamePlayOnFromItsBackup) {
  struct Case {
    const char *name;
    mode_t type;
    const char *says, *prefix;
    bool read_only;
  } cases[] = {
      {"a folder", S_IFDIR, "[saves] saves/save.srm is a folder, not a file", "save.srm.folder-", false},
      {"a FIFO", S_IFIFO, "[saves] saves/save.srm is a FIFO, not a file", "save.srm.fifo-", false},
      {"a link to /dev/null", S_IFLNK, "[saves] saves/save.srm is a link to /dev/null, a device, not a file",
       "save.srm.link-", false},
      {"a FIFO in a read-only saves folder", S_IFIFO, "[saves] saves/save.srm is a FIFO, not a file", "", true},
  };
  int round = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Game g = game("[General]\nDisableFrameDelay = 1\n", ("unreadable" + std::to_string(round++)).c_str());
    ASSERT_EQ(run(g, {"TOLVANE_RUN_FRAMES=20"}), 0) << log(g);
    const std::string saves = g.dir + "/saves", srm = saves + "/save.srm";
    const std::string whole = file_bytes(srm);
    ASSERT_EQ(boot_count(whole), 1) << log(g);
    put_file(srm + ".bak", whole);
    ASSERT_EQ(std::remove(srm.c_str()), 0);
    const int made = c.type == S_IFDIR   ? mkdir(srm.c_str(), 0777)
                     : c.type == S_IFIFO ? mkfifo(srm.c_str(), 0666)
                                         : symlink("/dev/null", srm.c_str());
    ASSERT_EQ(made, 0);
    struct stat planted;
    ASSERT_EQ(lstat(srm.c_str(), &planted), 0);
    put_file(g.dir + "/log.txt", "");
    int code;
    if (c.read_only) {
      if (geteuid() != 0 || system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace for a read-only saves folder";
      const std::string command =
          "mount --bind -o ro \"$1/saves\" \"$1/saves\" && cd \"$1\" && exec \"$0\" --config \"$1/config.ini\" \"$2\"";
      pid_t pid = spawn_logged({"unshare", "-m", "sh", "-c", command, game_copy(), g.dir, TOLVANE_STANDIN_ROM_PATH},
                               {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "TOLVANE_RUN_FRAMES=20"}, g.dir,
                               g.dir + "/log.txt");
      ASSERT_GT(pid, 0);
      code = finish_within(pid, 60);
    } else {
      Game with = g;
      with.env.push_back("TOLVANE_RUN_FRAMES=20");
      code = finish_within(start(with, {}), 60);
    }
    const std::string text = log(g);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_NE(text.find("The game goes on from its backup saves/save.srm.bak"), std::string::npos) << text;
    if (c.read_only) {
      EXPECT_EQ(code, 1) << text;
      EXPECT_NE(text.find("could not be moved aside (Read-only file system)"), std::string::npos) << text;
      EXPECT_NE(text.find("this session is not saved"), std::string::npos) << text;
      EXPECT_NE(text.find("make the saves folder writable, then move saves/save.srm out of the saves folder"),
                std::string::npos)
          << text;
      const size_t exit_line = text.find("[saves] the battery save at exit failed");
      ASSERT_NE(exit_line, std::string::npos) << text;
      const std::string line = text.substr(exit_line, text.find('\n', exit_line) - exit_line);
      EXPECT_NE(line.find("saves/save.srm is a FIFO, not a file and could not be moved aside"), std::string::npos)
          << line;
      EXPECT_EQ(line.find("disk"), std::string::npos) << line;
      EXPECT_TRUE(same_thing(srm, c.type, planted.st_ino)) << "what stood there was replaced";
      EXPECT_EQ(file_bytes_if_file(srm + ".bak"), whole) << "the backup was replaced";
    } else {
      EXPECT_EQ(code, 0) << text;
      EXPECT_EQ(boot_count(file_bytes_if_file(srm)), 2) << "the game did not go on from the backup\n" << text;
      EXPECT_EQ(file_bytes_if_file(srm + ".bak"), whole) << text;
      const std::string kept = kept_as(saves, c.prefix, c.type, planted.st_ino);
      EXPECT_FALSE(kept.empty()) << "what stood there is not kept aside\n" << text;
      EXPECT_NE(text.find("kept as saves/" + kept), std::string::npos) << text;
    }
    struct stat st;
    EXPECT_TRUE(stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode)) << "/dev/null was replaced";
  }
}

// A save.srm cut short (a full disk) lets the game play on and be saved:
// from its whole backup when there is one, else from an empty battery RAM;
// the cut file is kept aside. Before, every later run ended with exit 1 and
// nothing of it was saved until the player deleted the file.
TEST_F(GameSaves, ACutBatterySaveLetsTheGamePlayOn) {
  struct Case {
    const char *name;
    bool backup;     // a whole backup from the run before
    int boot;        // the boot counter save.srm holds after the run
    const char *says;
  } cases[] = {
      {"whole backup", true, 2, "goes on from its backup saves/save.srm.bak"},
      {"no backup", false, 1, "there is no backup. The game starts without a battery save and saves as usual"},
  };
  for (const Case &c : cases) {
    Game g = game("[General]\nDisableFrameDelay = 1\n", c.backup ? "cut_backup" : "cut_alone");
    ASSERT_EQ(run(g, {"TOLVANE_RUN_FRAMES=20"}), 0) << c.name << log(g);
    const std::string whole = file_bytes(g.dir + "/saves/save.srm");
    ASSERT_EQ(boot_count(whole), 1) << c.name << log(g);
    if (c.backup) put_file(g.dir + "/saves/save.srm.bak", whole);
    put_file(g.dir + "/saves/save.srm", whole.substr(0, whole.size() / 2));
    EXPECT_EQ(run(g, {"TOLVANE_RUN_FRAMES=20"}), 0) << c.name << log(g);
    EXPECT_NE(log(g).find("[saves] saves/save.srm was cut short"), std::string::npos) << c.name << log(g);
    EXPECT_NE(log(g).find(c.says), std::string::npos) << c.name << log(g);
    EXPECT_EQ(boot_count(file_bytes(g.dir + "/saves/save.srm")), c.boot) << c.name << log(g);
    bool kept = false;
    for (const auto &e : std::filesystem::directory_iterator(g.dir + "/saves"))
      kept |= e.path().filename().string().rfind("save.srm.cut-", 0) == 0 && size_of(e.path()) == whole.size() / 2;
    EXPECT_TRUE(kept) << c.name << ": the cut file is not kept";
  }
}

// An autosave that cannot be written at exit (a folder stands where it
// goes) makes a failed run, as a failed battery save does: the next start
// would resume an older moment. Before, the run ended with exit 0 and no word.
TEST_F(GameSaves, AFailedAutosaveAtExitIsAFailedRun) {
  Game g = game(kAutosave, "autosavefail");
  ASSERT_EQ(mkdir((g.dir + "/saves").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((g.dir + "/saves/saveauto.sav").c_str(), 0777), 0);
  EXPECT_EQ(run(g, {"TOLVANE_RUN_FRAMES=20"}), 1) << log(g);
  EXPECT_NE(log(g).find("[saves] the autosave at exit failed: there is no previous autosave in saves/saveauto.sav"), std::string::npos)
      << log(g);
  EXPECT_EQ(log(g).find("the battery save at exit failed"), std::string::npos) << log(g);
  EXPECT_EQ(boot_count(file_bytes(g.dir + "/saves/save.srm")), 1) << "the battery save is still written\n" << log(g);
}

// Temporary files that killed saves left are removed at the next start:
// only those of the names the game writes in the save folder (kept-aside
// names included), only older than the run; a player's own file of another
// name that happens to end like one stays.
TEST_F(GameSaves, StaleTemporariesOfOurNamesAreRemovedAtStart) {
  Game g = game("[General]\nDisableFrameDelay = 1\n", "stale");
  ASSERT_EQ(mkdir((g.dir + "/saves").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((g.dir + "/other").c_str(), 0777), 0);
  struct Case {
    const char *name;
    bool old;
    bool removed;
  } cases[] = {
      {"saves/save.srm.tmp.Ab3dE9", true, true},   {"saves/save.srm.bak.tmp.zzzzzz", true, true},
      {"saves/save2.sav.tmp.q1W2e3", true, true},  {"saves/saveauto.sav.thumb.tmp.000000", true, true},
      {"saves/save.srm.tmp.Ab3dE", true, false},    // not six characters
      {"saves/notes.txt.tmp.Ab3dE9", true, false},  // not one of our names
      {"saves/save.srm.tmp.Ab-dE9", true, false},   // not our characters
      {"saves/save1.sav.tmp.NewOne", false, false}, // younger than the run
      {"other/save.srm.tmp.Ab3dE9", true, false},   // not the save folder
      // A copy to a kept-aside name killed half-way; the kept files stay.
      {"saves/save.srm.cut-20250101-120000.tmp.Ab3dE9", true, true},
      {"saves/save.srm.bak.long-20250101-120000-2.tmp.q1W2e3", true, true},
      {"saves/save.srm.cut-20250101-120000", true, false},       // a kept file itself
      {"saves/save.srm.cut-2025.tmp.Ab3dE9", true, false},       // not a kept-aside name
      {"saves/save.srm.cut-20250101-120000-x.tmp.Ab3dE9", true, false},
      // The player's own files, of names the game never writes.
      {"saves/my.srm.tmp.Ab3dE9", true, false},
      {"saves/old.sav.tmp.keep01", true, false},
      {"saves/my.sav.thumb.tmp.friend", true, false},
  };
  for (const Case &c : cases) {
    std::string path = g.dir + "/" + c.name;
    put_file(path, "left over");
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += c.old ? -3600 : 3600;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << c.name;
  }
  ASSERT_EQ(symlink("../other/save.srm.tmp.Ab3dE9", (g.dir + "/saves/save0.sav.tmp.link00").c_str()), 0);
  ASSERT_EQ(run(g, {"TOLVANE_RUN_FRAMES=5"}), 0) << log(g);
  for (const Case &c : cases)
    EXPECT_EQ(file_there(g.dir + "/" + c.name), !c.removed) << c.name << "\n" << log(g);
  struct stat st;
  EXPECT_EQ(lstat((g.dir + "/saves/save0.sav.tmp.link00").c_str(), &st), 0) << "a link is left alone";
  EXPECT_NE(log(g).find("*** Removed 6 temporary files that interrupted saves left in saves"), std::string::npos)
      << log(g);
}

// What killed writes and installs leave outside saves/ goes too: the
// temporary files of config.ini, rom.cfg and keybinds.ini in the game's
// folder, and the mods' staging folders and state temporaries, when older
// than the run; other names and younger ones stay.
TEST_F(GameSaves, StaleTemporariesOutsideSavesAreRemovedAtStart) {
  Game g = game("[General]\nDisableFrameDelay = 1\n", "stale2");
  std::error_code ec;
  std::filesystem::create_directories(g.dir + "/mods/preloaded", ec);
  ASSERT_FALSE(ec) << ec.message();
  struct Case {
    const char *name;
    bool folder, old, removed;
  } cases[] = {
      {"config.ini.tmp.Ab3dE9", false, true, true},
      {"rom.cfg.tmp.zzzzzz", false, true, true},
      {"keybinds.ini.tmp.000000", false, true, true},
      {"notes.ini.tmp.Ab3dE9", false, true, false},  // not one of our names
      {"config.ini.tmp.NewOne", false, false, false},  // younger than the run
      {"mods/preloaded/state.toml.tmp.q1W2e3", false, true, true},
      {"mods/preloaded/.staging-1234567890", true, true, true},
      {"mods/preloaded/.staging-987", true, false, false},    // younger than the run
      {"mods/preloaded/.staging-mine", true, true, false},    // not our name
      {"mods/preloaded/.staging-55555", false, true, false},  // a file, not our folder
  };
  for (const Case &c : cases) {
    std::string path = g.dir + "/" + c.name;
    if (c.folder) {
      ASSERT_EQ(mkdir(path.c_str(), 0777), 0) << c.name;
      put_file(path + "/manifest.toml", "half extracted");
    } else {
      put_file(path, "left over");
    }
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += c.old ? -3600 : 3600;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << c.name;
  }
  ASSERT_EQ(run(g, {"TOLVANE_RUN_FRAMES=5"}), 0) << log(g);
  for (const Case &c : cases)
    EXPECT_EQ(file_there(g.dir + "/" + c.name), !c.removed) << c.name << "\n" << log(g);
  EXPECT_NE(log(g).find("*** Removed 3 temporary files that interrupted writes left in "), std::string::npos)
      << log(g);
  EXPECT_NE(log(g).find("mods: removed 1 staging folder and 1 temporary file"), std::string::npos) << log(g);
}

// A FIFO (or a device) in place of a start-up file does not hang the
// start: each reader opens regular files only and says what it found.
TEST_F(GameSaves, FifosInPlaceOfStartUpFilesAreReportedNotWaitedFor) {
  enum Role { kFolderFile, kRom, kScript };
  struct Case {
    const char *file;  // in the game's folder
    const char *says;
    Role role = kFolderFile;  // or named on the command line as the ROM or the script
    bool moved_aside = false;  // kept under a name of its own
  } cases[] = {
      {"config.ini", "config.ini is a FIFO, not a file; it is not read"},
      {"inc.ini", "inc.ini is a FIFO, not a file; it is not read"},
      {"keybinds.ini", "keybinds.ini is a FIFO, not a file; it is not read and the default keys apply"},
      {"saves/save.srm", "[saves] saves/save.srm is a FIFO, not a file", kFolderFile, true},
      {"saves/saveauto.sav", "[saves] autosave: saves/saveauto.sav is a FIFO, not a file; not loaded"},
      {"game.sfc", "not a readable file", kRom},
      {"run.txt", "run.txt' is a FIFO, not a file", kScript},
  };
  int round = 0;
  for (const Case &c : cases) {
    Game g = game("[General]\nAutosave = 1\nDisableFrameDelay = 1\n!include inc.ini\n",
                  ("fifo" + std::to_string(round++)).c_str());
    put_file(g.dir + "/inc.ini", "[Sound]\nVolume = 50\n");
    // The game's own copy, so that keybinds.ini beside it is this test's.
    const std::string exe = g.dir + "/hollowmere";
    std::error_code ec;
    std::filesystem::copy_file(built_game_path(), exe, ec);
    ASSERT_FALSE(ec) << ec.message();
    chmod(exe.c_str(), 0755);
    mkdir((g.dir + "/saves").c_str(), 0777);
    const std::string fifo = g.dir + "/" + c.file;
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0) << c.file;
    struct stat planted;
    ASSERT_EQ(lstat(fifo.c_str(), &planted), 0);
    std::vector<std::string> args = {exe, "--config", g.dir + "/config.ini"};
    if (c.role == kScript) args.insert(args.end(), {"--script", fifo});
    args.push_back(c.role == kRom ? fifo : std::string(TOLVANE_STANDIN_ROM_PATH));
    pid_t pid = spawn_logged(args, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "TOLVANE_RUN_FRAMES=10"},
                             g.dir, g.dir + "/log.txt");
    ASSERT_GT(pid, 0);
    int code = finish_within(pid, 60);
    EXPECT_NE(code, -2) << c.file << ": the start waited on the FIFO\n" << log(g);
    EXPECT_NE(log(g).find(c.says), std::string::npos) << c.file << "\n" << log(g);
    // The FIFO stays, at save.srm under a name of its own (the battery save
    // moves what it cannot read aside and saves as usual).
    const bool kept = c.moved_aside ? !kept_as(g.dir + "/saves", "save.srm.fifo-", S_IFIFO, planted.st_ino).empty()
                                    : same_thing(fifo, S_IFIFO, planted.st_ino);
    EXPECT_TRUE(kept) << c.file << ": the FIFO was replaced";
  }
}

// A game folder the game cannot write still starts and plays: start-up
// writes nothing that has not changed (the mod state), and saves that fail
// say so. Needs a read-only mount (a mount namespace) or a user that the
// folder's permissions hold back.
TEST_F(GameSaves, AReadOnlyGameFolderStillStarts) {
  Game g = game("[General]\nDisableFrameDelay = 1\n", "readonly");
  const std::string exe = g.dir + "/hollowmere";
  std::error_code ec;
  std::filesystem::copy_file(built_game_path(), exe, ec);
  ASSERT_FALSE(ec) << ec.message();
  chmod(exe.c_str(), 0755);
  // A first start writes what a game folder holds.
  std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "TOLVANE_RUN_FRAMES=20"};
  ASSERT_EQ(wait_exit(spawn_logged({exe, "--config", g.dir + "/config.ini", TOLVANE_STANDIN_ROM_PATH}, env, g.dir,
                                   g.dir + "/log.txt")),
            0)
      << log(g);
  const std::string log_path = dir_ + "/readonly.log";
  std::string command = "exec \"$0\" --config \"$1/config.ini\" \"$2\"";
  std::vector<std::string> args;
  if (geteuid() == 0) {
    if (system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace for a read-only folder";
    // The working folder is entered again after the mount: the one the
    // shell started in is still the writable mount underneath.
    command = "mount --bind -o ro \"$1\" \"$1\" && cd \"$1\" && " + command;
    args = {"unshare", "-m", "sh", "-c", command, exe, g.dir, TOLVANE_STANDIN_ROM_PATH};
  } else {
    args = {"sh", "-c", command, exe, g.dir, TOLVANE_STANDIN_ROM_PATH};
  }
  if (geteuid() != 0) chmod(g.dir.c_str(), 0555);
  pid_t pid = spawn_logged(args, env, g.dir, log_path);
  ASSERT_GT(pid, 0);
  int code = finish_within(pid, 60);
  if (geteuid() != 0) chmod(g.dir.c_str(), 0755);
  const std::string text = file_bytes(log_path);
  EXPECT_EQ(text.find("plan rejected"), std::string::npos) << text;
  EXPECT_EQ(text.find("cannot write mod state"), std::string::npos) << "an unchanged mod state was written\n" << text;
  EXPECT_NE(text.find("exit: RUN_FRAMES reached after 20 frames"), std::string::npos) << "the game did not play\n" << text;
  // The title counted this boot in battery RAM, which cannot be saved: said,
  // and the run ends as a failed one.
  EXPECT_NE(text.find("[saves] the battery save at exit failed"), std::string::npos) << text;
  EXPECT_EQ(code, 1) << text;
  EXPECT_EQ(boot_count(file_bytes(g.dir + "/saves/save.srm")), 1) << "the folder was written\n" << text;
}

// A fresh folder the game cannot write: the folder for saves cannot be made,
// which is said with why, and the failed battery save at exit keeps no
// previous file, since there is none; the run still plays.
TEST_F(GameSaves, AFreshReadOnlyFolderSaysWhatCannotBeMade) {
  Game g = game("[General]\nDisableFrameDelay = 1\n", "fresh-readonly");
  std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "TOLVANE_RUN_FRAMES=20"};
  const std::string log_path = dir_ + "/fresh-readonly.log";
  std::string command = "exec \"$0\" --config \"$1/config.ini\" \"$2\"";
  std::vector<std::string> args;
  if (geteuid() == 0) {
    if (system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace for a read-only folder";
    command = "mount --bind -o ro \"$1\" \"$1\" && cd \"$1\" && " + command;
    args = {"unshare", "-m", "sh", "-c", command, game_copy(), g.dir, TOLVANE_STANDIN_ROM_PATH};
  } else {
    args = {"sh", "-c", command, game_copy(), g.dir, TOLVANE_STANDIN_ROM_PATH};
  }
  if (geteuid() != 0) chmod(g.dir.c_str(), 0555);
  pid_t pid = spawn_logged(args, env, g.dir, log_path);
  ASSERT_GT(pid, 0);
  int code = finish_within(pid, 60);
  if (geteuid() != 0) chmod(g.dir.c_str(), 0755);
  const std::string text = file_bytes(log_path);
  EXPECT_NE(text.find("exit: RUN_FRAMES reached after 20 frames"), std::string::npos) << text;
  EXPECT_NE(text.find("[saves] cannot create the folder saves: "), std::string::npos) << text;
  EXPECT_NE(text.find("[saves] the battery save at exit failed: there is no previous saves/save.srm"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("keeps the previous file"), std::string::npos) << text;
  EXPECT_EQ(code, 1) << text;
  EXPECT_FALSE(file_there(g.dir + "/saves")) << text;
}

// The real game killed at random moments of its start-up and exit, with odd
// things in saves/ and the newest whole battery save (boot count 50) in one
// of them: after every kill the next whole run still has it. Where a whole
// copy can be loaded (the backup beside something that is no save, a whole
// save.srm beside a backup that is no file) the next run goes on from it and
// counts 51 or more; a backup on its own (also beside the legacy file) is
// kept, not loaded, and its bytes stay in saves/.
TEST_F(GameSaves, KilledAtStartOrExitWithOddFilesNoRunLosesTheNewestSave) {
  Game g = game("[General]\nDisableFrameDelay = 1\n", "odd");
  g.env.push_back("TOLVANE_RUN_FRAMES=10");
  long run_us = 0;
  ASSERT_EQ(timed_run(g, &run_us), 0) << log(g);
  const std::string saves = g.dir + "/saves", srm = saves + "/save.srm", bak = srm + ".bak";
  std::string best = file_bytes(srm);
  ASSERT_EQ(boot_count(best), 1) << log(g);
  best[2] = 50;
  std::string older = best;
  older[2] = 3;
  enum Where { kInBackup, kInSave, kLoneBackup };
  struct Case {
    const char *name;
    Where best_in;
    mode_t other;  // what stands at the other name (0: a cut file, S_IFREG: the legacy file beside)
  } cases[] = {
      {"a FIFO at save.srm", kInBackup, S_IFIFO},
      {"a folder at save.srm", kInBackup, S_IFDIR},
      {"a link to a device at save.srm", kInBackup, S_IFLNK},
      {"a cut save.srm", kInBackup, 0},
      {"a FIFO at save.srm.bak", kInSave, S_IFIFO},
      {"a folder at save.srm.bak", kInSave, S_IFDIR},
      {"a lone backup beside the legacy file", kLoneBackup, S_IFREG},
  };
  std::mt19937 rng(20261218);
  std::uniform_int_distribution<long> delay(0, run_us + run_us / 5);
  int ended_before = 0;
  for (const Case &c : cases) {
    for (int round = 0; round < 6; round++) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      ASSERT_EQ(system(("rm -rf '" + saves + "'").c_str()), 0);
      ASSERT_EQ(mkdir(saves.c_str(), 0777), 0);
      const std::string other = c.best_in == kInSave ? bak : srm;
      put_file(c.best_in == kInSave ? srm : bak, best);
      if (c.other == S_IFREG) put_file(saves + "/hollowmere.srm", older);
      else if (c.other == 0) put_file(other, best.substr(0, 100));
      else if (c.other == S_IFDIR) ASSERT_EQ(mkdir(other.c_str(), 0777), 0);
      else ASSERT_EQ(put_not_a_file(other, c.other, c.other == S_IFLNK ? "/dev/zero" : ""), 0);
      pid_t pid = start(g, {});
      ASSERT_GT(pid, 0);
      ended_before += kill_after(pid, delay(rng));
      put_file(g.dir + "/log.txt", "");
      ASSERT_EQ(finish_within(start(g, {}), 60), 0) << log(g);
      if (c.best_in == kLoneBackup) {
        bool kept = false;
        for (const auto &e : saves_entries(saves)) kept |= e.second.type == S_IFREG && e.second.bytes == best;
        EXPECT_TRUE(kept) << "the lone backup's bytes are gone\n" << log(g);
      } else {
        EXPECT_GE(boot_count(file_bytes_if_file(srm)), 51) << "the next run did not go on from the newest save\n"
                                                           << log(g);
      }
    }
  }
  struct stat st;
  EXPECT_TRUE(stat("/dev/zero", &st) == 0 && S_ISCHR(st.st_mode)) << "/dev/zero was replaced";
  // Not a condition of the test: how many runs ended before their kill.
  std::printf("[kill test] %d of %zu runs had ended before their kill\n", ended_before, std::size(cases) * 6);
}

}  // namespace
