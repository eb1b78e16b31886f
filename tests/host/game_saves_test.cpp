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
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "tests/host/host_test_util.h"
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

int run(const Game &g, const std::vector<std::string> &extra_env, const std::vector<std::string> &args = {}) {
  Game with = g;
  with.env.insert(with.env.end(), extra_env.begin(), extra_env.end());
  return finish(start(with, args));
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
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  ASSERT_EQ(run(g, {}), 0) << log(g);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const long run_us = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000;
  std::mt19937 rng(2024);
  std::uniform_int_distribution<long> delay(run_us / 2, run_us + run_us / 5);
  const std::string srm0 = file_bytes(g.dir + "/saves/save.srm");
  for (int round = 0; round < 12; round++) {
    pid_t pid = start(g, {});
    ASSERT_GT(pid, 0);
    long us = delay(rng);
    struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
    nanosleep(&ts, nullptr);
    kill(pid, SIGKILL);
    finish(pid);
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

}  // namespace
