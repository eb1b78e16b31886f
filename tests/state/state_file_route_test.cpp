// Every writer of a state file goes one crash-safe route: the menu, the
// resume state the in-game launcher writes (savestate_save_file), the
// autosave and the thumbnails. A full disk (the file size limited to 64 KiB
// in a child process) and a saver killed at random moments leave every
// file whole and loadable; the autosave keeps to its own file and carries an
// older autosave out of slot 0 only when it is one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <utime.h>

#include <random>
#include <string>
#include <vector>

#include "exec/title.h"
#include "publish_faults.h"
#include "state/state.h"
#include "state_files.h"
#include "state_machine.h"

namespace {

class StateFileRoute : public InTempFolder {
 protected:
  void SetUp() override {
    InTempFolder::SetUp();
    statemenu_reset();
    info_ = GameInfo{};
    info_.save_prefix = "save";
    sram_ensure_dirs();
  }
  void TearDown() override {
    snes_set_game_hooks(nullptr);
    statemenu_reset();
    InTempFolder::TearDown();
  }
  void machine(uint8_t seed) {
    state_machine(8192, kCartLoRom, seed);
    snes_set_game_hooks(&info_);
  }
  // Runs `save` in a child whose files may not grow past 64 KiB; its result.
  static bool save_on_a_full_disk(bool (*save)()) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
      if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(3);
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {65536, 65536};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      _exit(save() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3) << "the child could not limit its files";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  static bool loads(const std::string &path) {
    std::string bytes = file_bytes(path);
    return !bytes.empty() && savestate_load_mem((const uint8_t *)bytes.data(), bytes.size());
  }
  GameInfo info_;
};

TEST_F(StateFileRoute, AFullDiskKeepsThePreviousFileOfEveryWriter) {
  struct Case {
    const char *name;
    const char *file;
    bool (*save)();
  } cases[] = {
      {"menu, SLOT 01", "saves/save0.sav", [] { return statemenu_save_slot(0) == 1; }},
      {"menu, QUICK", "saves/savequick.sav", [] { return statemenu_save_slot(kQuickSlot) == 1; }},
      {"hotkey slot", "saves/save5.sav", [] { return savestate_slot_ok(1, 5); }},
      {"resume state", "saves/resume.sav", [] { return savestate_save_file("saves/resume.sav"); }},
      {"autosave", "saves/saveauto.sav", [] { return savestate_autosave(1); }},
  };
  for (const Case &c : cases) {
    machine(1);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(c.save()) << c.name;
    testing::internal::GetCapturedStdout();
    const std::string before = file_bytes(c.file);
    const std::vector<uint8_t> first = state_image();
    machine(2);
    EXPECT_FALSE(save_on_a_full_disk(c.save)) << c.name << ": a save cut short was reported as done";
    EXPECT_EQ(file_bytes(c.file), before) << c.name << ": the previous file was damaged";
    EXPECT_TRUE(loads(c.file)) << c.name;
    EXPECT_TRUE(state_image() == first) << c.name << ": the previous file does not load as it was saved";
    EXPECT_TRUE(temporary_files("saves").empty()) << c.name;
  }
}

// A menu saver killed at random moments, each round with a new machine and
// a new thumbnail: the slot file and its thumbnail are each the previous
// version or the new one, whole.
TEST_F(StateFileRoute, AMenuSaverKilledAtRandomLeavesWholeFiles) {
  machine(1);
  std::vector<uint32_t> frame(256 * 224, 0xFF000001u);
  statemenu_capture_thumb(frame.data(), 256, 224);
  ASSERT_EQ(statemenu_save_slot(2), 1);
  std::mt19937 rng(777);
  std::uniform_int_distribution<int> delay_us(0, 120000);
  int interrupted = 0;
  for (int round = 0; round < 30; round++) {
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (uint32_t i = 2;; i++) {
        g_snes->wram[0] = (uint8_t)i;
        std::fill(frame.begin(), frame.end(), 0xFF000000u | i);
        statemenu_capture_thumb(frame.data(), 256, 224);
        statemenu_save_slot(2);
      }
    }
    struct timespec ts = {0, (long)delay_us(rng) * 1000};
    nanosleep(&ts, nullptr);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::vector<std::string> left = temporary_files("saves");
    if (!left.empty()) interrupted++;
    for (const std::string &name : left) std::remove(("saves/" + name).c_str());

    machine(9);
    EXPECT_TRUE(loads("saves/save2.sav")) << "round " << round << ": the slot file is not whole";
    std::string thumb = file_bytes("saves/save2.sav.thumb");
    ASSERT_EQ(thumb.size(), 12u + kThumbWidth * kThumbHeight * 4) << "round " << round;
    bool uniform = true;
    for (size_t at = 16; at < thumb.size(); at++) uniform = uniform && thumb[at] == thumb[12 + (at - 12) % 4];
    EXPECT_TRUE(uniform) << "round " << round << ": the thumbnail mixes two versions";
  }
  std::printf("[kill test] %d of 30 kills left a temporary file behind\n", interrupted);
}

TEST_F(StateFileRoute, AutosaveHasAFileOfItsOwn) {
  machine(1);
  std::vector<uint32_t> frame(256 * 224, 0xFF123456u);
  statemenu_capture_thumb(frame.data(), 256, 224);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(savestate_slot_ok(1, 0));  // the player's slot 0
  const std::string slot = file_bytes("saves/save0.sav");
  machine(2);
  ASSERT_TRUE(savestate_autosave(1));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("*** Saving autosave: saves/saveauto.sav"), std::string::npos) << out;
  EXPECT_EQ(file_bytes("saves/save0.sav"), slot) << "the autosave wrote over slot 0";
  EXPECT_FALSE(file_there("saves/save0.sav.thumb"));
  EXPECT_EQ(file_bytes("saves/saveauto.sav.thumb").size(), 12u + kThumbWidth * kThumbHeight * 4);
  const std::vector<uint8_t> autosaved = state_image();
  machine(3);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(savestate_autosave(2));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(state_image() == autosaved) << "the autosave loaded something else";

  char path[64];
  struct Case {
    const char *prefix, *id, *path;
  } cases[] = {
      {"save", "hm", "saves/saveauto.sav"}, {nullptr, "hm", "saves/hm_auto.sav"}, {nullptr, nullptr, "saves/auto.sav"}};
  for (const Case &c : cases) {
    GameInfo info{};
    info.save_prefix = c.prefix;
    info.id = c.id;
    snes_set_game_hooks(&info);
    savestate_autosave_path(path, sizeof path);
    EXPECT_STREQ(path, c.path);
  }
  snes_set_game_hooks(nullptr);
}

// An older version kept the autosave in slot 0 and wrote the battery save
// right after it at exit. Such a slot 0 is copied to the autosave file once;
// a slot 0 that does not look like one is left to the player alone.
TEST_F(StateFileRoute, AnOlderAutosaveInSlotZeroIsCarriedOverOnce) {
  constexpr int kNone = -100000;
  struct Case {
    const char *name;
    // Times of the battery save and of the slot's thumbnail after the slot
    // file's, in seconds; kNone: no such file.
    int battery_after_s, thumbnail_after_s;
    bool carried;
  } cases[] = {
      {"autosave at exit", 1, kNone, true},
      {"autosave, thumbnail of an older menu save", 1, -600, true},
      {"no battery save", kNone, kNone, false},
      {"battery saved before the slot (a killed run)", -60, kNone, false},
      {"battery saved long after", 600, kNone, false},
      {"saved from the menu", 1, 0, false},
  };
  for (const Case &c : cases) {
    for (const char *f : {"saves/save0.sav", "saves/save0.sav.thumb", "saves/save.srm", "saves/saveauto.sav"})
      std::remove(f);
    machine(4);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(savestate_slot_ok(1, 0)) << c.name;
    testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> slot_state = state_image();
    const std::string slot = file_bytes("saves/save0.sav");
    const time_t t = time(nullptr) - 3600;
    struct utimbuf at = {t, t};
    ASSERT_EQ(utime("saves/save0.sav", &at), 0);
    if (c.battery_after_s != kNone) {
      put_file("saves/save.srm", std::string(8192, 0x01));
      struct utimbuf b = {t + c.battery_after_s, t + c.battery_after_s};
      ASSERT_EQ(utime("saves/save.srm", &b), 0);
    }
    if (c.thumbnail_after_s != kNone) {
      put_file("saves/save0.sav.thumb", "thumb");
      struct utimbuf th = {t + c.thumbnail_after_s, t + c.thumbnail_after_s};
      ASSERT_EQ(utime("saves/save0.sav.thumb", &th), 0);
    }
    machine(5);
    const std::vector<uint8_t> running = state_image();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool loaded = savestate_autosave(2);
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, c.carried) << c.name;
    EXPECT_EQ(file_there("saves/saveauto.sav"), c.carried) << c.name;
    EXPECT_EQ(file_bytes("saves/save0.sav"), slot) << c.name << ": slot 0 was touched";
    if (c.carried) {
      EXPECT_TRUE(state_image() == slot_state) << c.name;
      EXPECT_NE(err.find("[saves] the autosave an older version kept in saves/save0.sav now has a file of its own"),
                std::string::npos)
          << c.name << ": " << err;
      // Once: a later start does not look at slot 0 again.
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      savestate_autosave(2);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(testing::internal::GetCapturedStderr().find("[saves]"), std::string::npos) << c.name;
    } else {
      EXPECT_TRUE(state_image() == running) << c.name << ": something was loaded";
      EXPECT_EQ(err.find("[saves]"), std::string::npos) << c.name << ": " << err;
    }
  }
}

}  // namespace
