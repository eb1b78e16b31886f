// Every writer of a state file goes one crash-safe route: the menu, the
// resume state the in-game launcher writes (savestate_save_file), the
// autosave and the thumbnails. A full disk (the file size limited to 64 KiB
// in a child process) and a saver killed at random moments leave every
// file whole and loadable; the autosave keeps to its own file and carries an
// older autosave out of slot 0 only when it is one.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <utime.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/cart/cart.h"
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

// The files in saves/ whose names begin with `prefix`, thumbnails apart.
std::vector<std::string> kept_files(const char *prefix) {
  std::vector<std::string> out;
  if (DIR *d = opendir("saves")) {
    while (dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(prefix, 0) == 0 && name.find(".thumb") == std::string::npos) out.push_back("saves/" + name);
    }
    closedir(d);
  }
  return out;
}

// The autosave at the name of another cartridge (or of an earlier version,
// which named none) is refused at start, and before this session's autosave
// takes its name it is moved, with its thumbnail, to a name of its own: not
// over the player's files of such names, nor over the first one kept when
// it happens again. This cartridge's own autosave is replaced as always; one
// that cannot be moved stays, and no autosave is written.
TEST_F(StateFileRoute, AnotherCartridgesAutosaveIsKeptAsideBeforeTheExitReplacesIt) {
  GameInfo &bound = *cart_bound_hooks();
  struct Case {
    const char *name;
    bool other_rom, bind;  // the cartridge and hooks the autosave at the name was made with
    bool moves;            // the move aside can be made
    bool kept;
    const char *says;  // of a file kept
  } cases[] = {
      {"this cartridge's own", false, true, true, false, ""},
      {"another cartridge", true, true, true, true, "saves/saveauto.sav holds a save state of another cartridge: "},
      {"naming no cartridge", false, false, true, true,
       "saves/saveauto.sav holds a save state that names no cartridge (an older one, or another game's): "},
      {"another cartridge, the move refused", true, true, false, false, ""},
  };
  std::vector<uint32_t> theirs(256 * 224, 0xFF0000FFu), ours(256 * 224, 0xFF00FF00u);
  for (const Case &c : cases) {
    if (DIR *d = opendir("saves")) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') std::remove((std::string("saves/") + e->d_name).c_str());
      closedir(d);
    }
    // The file at the name, with its thumbnail.
    Snes *m = state_machine(8192, kCartLoRom, 9);
    if (c.other_rom) load_other_dump(m);
    snes_set_game_hooks(c.bind ? &bound : &info_);
    statemenu_capture_thumb(theirs.data(), 256, 224);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(savestate_autosave(1)) << c.name;
    testing::internal::GetCapturedStdout();
    const std::string before = file_bytes("saves/saveauto.sav"), thumb = file_bytes("saves/saveauto.sav.thumb");
    ASSERT_FALSE(thumb.empty()) << c.name;
    // Files of the player's under the names the first keeping would take.
    std::vector<std::string> players;
    for (time_t t = time(nullptr); t <= time(nullptr) + 1; t++) {
      struct tm local;
      char name[96];
      ASSERT_NE(localtime_r(&t, &local), nullptr);
      ASSERT_GT(strftime(name, sizeof name, "saves/saveauto.sav.other-%Y%m%d-%H%M%S", &local), 0u);
      put_file(name, "the player's");
      players.push_back(name);
    }
    // And one where a second keeping's thumbnail would go.
    const std::string players_thumb = players[0] + "-2.thumb";
    put_file(players_thumb, "the player's");

    // This session: the cartridge's own machine, which refuses the file.
    state_machine(8192, kCartLoRom, 1);
    snes_set_game_hooks(&bound);
    const std::vector<uint8_t> running = state_image();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool loaded = savestate_autosave(2);
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, !c.other_rom && c.bind) << c.name << ": " << err;
    if (!loaded) {
      EXPECT_TRUE(state_image() == running) << c.name;
      EXPECT_NE(err.find("saves/saveauto.sav stays as it is; the autosave at exit keeps it as "
                         "saves/saveauto.sav.other-<time>"),
                std::string::npos)
          << c.name << ": " << err;
    }

    // The exit's autosave.
    state_machine(8192, kCartLoRom, 2);
    snes_set_game_hooks(&bound);
    statemenu_capture_thumb(ours.data(), 256, 224);
    const std::vector<uint8_t> session = state_image();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool saved;
    {
      std::optional<PublishFault> refused;
      if (!c.moves) refused.emplace(kPublishRename, "saves/saveauto.sav.other-", true);
      saved = savestate_autosave(1);
    }
    testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    for (const std::string &p : players) EXPECT_EQ(file_bytes(p), "the player's") << c.name << ": " << p;
    EXPECT_EQ(file_bytes(players_thumb), "the player's") << c.name;
    std::vector<std::string> kept;
    for (const std::string &f : kept_files("saveauto.sav.other-"))
      if (file_bytes(f) != "the player's") kept.push_back(f);
    if (!c.moves) {
      EXPECT_FALSE(saved) << c.name;
      EXPECT_TRUE(file_bytes("saves/saveauto.sav") == before) << c.name << ": replaced though it could not be kept";
      EXPECT_TRUE(file_bytes("saves/saveauto.sav.thumb") == thumb) << c.name;
      EXPECT_TRUE(kept.empty()) << c.name;
      EXPECT_NE(std::string(savestate_autosave_refusal()).find("saves/saveauto.sav holds a save state of another "
                                                              "cartridge and could not be moved aside"),
                std::string::npos)
          << c.name << ": " << savestate_autosave_refusal();
      continue;
    }
    ASSERT_TRUE(saved) << c.name << ": " << err;
    EXPECT_STREQ(savestate_autosave_refusal(), "") << c.name;
    EXPECT_TRUE(loads("saves/saveauto.sav")) << c.name;
    EXPECT_TRUE(state_image() == session) << c.name << ": the session's own autosave is at the name";
    EXPECT_FALSE(file_bytes("saves/saveauto.sav.thumb") == thumb) << c.name;
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u) << c.name << ": " << err;
    if (!c.kept) continue;
    EXPECT_TRUE(file_bytes(kept[0]) == before) << c.name;
    EXPECT_TRUE(file_bytes(kept[0] + ".thumb") == thumb) << c.name << ": the thumbnail goes with it";
    EXPECT_NE(err.find(c.says + ("it is kept as " + kept[0]) + ", its thumbnail as " + kept[0] + ".thumb"),
              std::string::npos)
        << c.name << ": " << err;

    // Once more: the first one kept stays, the second gets a name of its own.
    const std::string first = kept[0];
    put_file("saves/saveauto.sav", before);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(savestate_autosave(1)) << c.name;
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(file_bytes(first) == before) << c.name;
    EXPECT_EQ(kept_files("saveauto.sav.other-").size(), players.size() + 2) << c.name;
  }
  snes_set_game_hooks(nullptr);
}

}  // namespace
