// The rule battery saves keep over every write, move and rotation in
// saves/: nothing that may hold the player's progress is replaced or
// removed unless the game read it whole in this session (or a newer whole
// copy of it is on disk), and save.srm is never absent while its backup is
// the only whole copy. Each test is a case of it: a backup that cannot be
// read, the legacy file beside a lone backup, the backup put in place of
// what stands at save.srm (stopped between each pair of steps), a longer
// save.srm that cannot be copied aside, an unreadable save.srm in a session
// that changes nothing, the start-up sweep, and what the player is told.
#include "state/battery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "exec/title.h"
#include "publish_faults.h"
#include "state/autosave.h"
#include "state/slots.h"
#include "state_files.h"
#include "state_machine.h"
#include "tests/support/not_a_file.h"

namespace {

constexpr size_t kRam = 8192;

class BatteryRule : public InTempFolder {
 protected:
  void TearDown() override {
    snes_set_game_hooks(nullptr);
    file_read_fault_for_tests = nullptr;
    file_publish_calls_for_tests = nullptr;
    file_exchange_refusal_for_tests = 0;
    InTempFolder::TearDown();
  }
  std::string ram() const { return std::string((const char *)g_snes->cart->sram, (size_t)g_snes->cart->sram_size); }
  void fill(uint8_t v) { std::memset(g_snes->cart->sram, v, (size_t)g_snes->cart->sram_size); }
  // A new start of the game: a fresh machine whose RAM the cartridge load
  // left as 0xEE, then the load. Its stderr goes to `err`.
  void start(std::string *err = nullptr) {
    state_machine(kRam);
    fill(0xEE);
    testing::internal::CaptureStderr();
    sram_load();
    const std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
  }
  // The game saves in play, then exits.
  int play_and_exit(uint8_t value) {
    cart_write(g_snes->cart, 0x70, 0x0010, value);
    testing::internal::CaptureStderr();
    const int ok = sram_save_at_exit();
    testing::internal::GetCapturedStderr();
    return ok;
  }
};

using Entry = SavesEntry;

// The names in "saves" under which the thing of `inode` and `type` stands.
std::vector<std::string> names_of(ino_t inode, mode_t type) {
  std::vector<std::string> out;
  for (const auto &e : saves_entries())
    if (e.second.inode == inode && e.second.type == type) out.push_back(e.first);
  return out;
}

// True when some file of "saves" holds `bytes`.
bool held_somewhere(const std::string &bytes) {
  for (const auto &e : saves_entries())
    if (e.second.type == S_IFREG && e.second.bytes == bytes) return true;
  return false;
}

// What a test plants at a name the game cannot read whole.
enum Kind { kEio, kNoPermission, kLarge, kFifo, kFolder, kSocket, kDevice, kLinkNull };

struct Planted {
  ino_t inode = 0;
  mode_t type = 0;
  int socket = -1;
  ~Planted() {
    if (socket >= 0) close(socket);
  }
};

// Puts a `kind` at `path` (files hold `head` first) and aims the read seam
// at it.
void plant(Kind kind, const std::string &path, const std::string &head, Planted *out) {
  ReadFault::open_err = ReadFault::read_err = 0;
  switch (kind) {
    case kEio:
    case kNoPermission:
      put_file(path, head);
      (kind == kEio ? ReadFault::read_err : ReadFault::open_err) = kind == kEio ? EIO : EACCES;
      break;
    case kLarge:
      put_file(path, head);
      ASSERT_EQ(truncate(path.c_str(), (64 << 20) + 1), 0);  // sparse past the first bytes
      break;
    case kFifo: ASSERT_EQ(put_not_a_file(path, S_IFIFO, ""), 0); break;
    case kFolder: ASSERT_EQ(mkdir(path.c_str(), 0777), 0); break;
    case kDevice: ASSERT_EQ(put_not_a_file(path, S_IFCHR, ""), 0); break;
    case kLinkNull: ASSERT_EQ(put_not_a_file(path, S_IFLNK, "/dev/null"), 0); break;
    case kSocket: {
      out->socket = socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(out->socket, 0);
      struct sockaddr_un addr = {};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      ASSERT_EQ(bind(out->socket, (struct sockaddr *)&addr, sizeof addr), 0);
      break;
    }
  }
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  out->inode = st.st_ino;
  out->type = st.st_mode & S_IFMT;
  ReadFault::inode = st.st_ino;
  file_read_fault_for_tests = ReadFault::hit;
}

// A save.srm.bak the game cannot read whole is moved aside as it stands,
// before any rotation could replace it, whatever save.srm is (whole,
// missing or cut short). The box at start names it and its cause, never
// "no backup". Where it cannot be moved, no save of the session replaces
// it (saves held) and the box says so. Over three sessions it keeps being
// what it was.
TEST_F(BatteryRule, UnreadableBackupsAreMovedAsideBeforeAnyRotation) {
  const std::string whole(kRam, 's'), cut(100, 'c'), head(kRam, 'h');
  struct Case {
    const char *name;
    Kind kind;
    const char *cause;  // said after "saves/save.srm.bak "
    const char *word;   // of the kept-aside name
  } cases[] = {
      {"read error (EIO)", kEio, "cannot be read (Input/output error)", "unreadable"},
      {"another owner's, mode 0600", kNoPermission, "cannot be read (Permission denied)", "unreadable"},
      {"over 64 MiB", kLarge, "is larger than 64 MiB", "large"},
      {"a FIFO", kFifo, "is a FIFO, not a file", "fifo"},
      {"a folder", kFolder, "is a folder, not a file", "folder"},
      {"a socket", kSocket, "is a socket, not a file", "socket"},
      {"a device", kDevice, "is a device, not a file", "device"},
      {"a link to /dev/null", kLinkNull, "is a link to /dev/null, a device, not a file", "link"},
  };
  struct Srm {
    const char *name;
    const std::string *bytes;  // null: no save.srm
  } srms[] = {{"save.srm whole", &whole}, {"no save.srm", nullptr}, {"save.srm cut short", &cut}};
  for (const Case &c : cases) {
    for (const Srm &srm : srms) {
      for (bool movable : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + ", " + srm.name + (movable ? "" : ", cannot be moved aside"));
        ASSERT_EQ(system("rm -rf saves"), 0);
        mkdir("saves", 0777);
        Planted planted;
        plant(c.kind, "saves/save.srm.bak", head, &planted);
        if (srm.bytes) put_file("saves/save.srm", *srm.bytes);
        const std::string prefix = std::string("save.srm.bak.") + c.word + "-";
        std::string loaded = srm.bytes == &whole ? whole : std::string(kRam, (char)0xEE);
        for (int session = 1; session <= 3; session++) {
          std::string err;
          {
            // Where it cannot be moved, every rename to a backup's kept-aside
            // name fails.
            std::optional<PublishFault> fault;
            if (!movable) fault.emplace(kPublishRename, "saves/save.srm.bak.", true);
            start(&err);
          }
          const std::string notice = sram_load_notice();
          EXPECT_TRUE(ram() == loaded) << "session " << session << ": not the RAM expected";
          EXPECT_EQ(notice.find("no backup"), std::string::npos) << notice;
          if (movable && session > 1) {
            EXPECT_EQ(notice, "") << "session " << session << " tells it again";
          } else {
            EXPECT_NE(notice.find("The backup saves/save.srm.bak " + std::string(c.cause)), std::string::npos)
                << notice;
            EXPECT_NE(notice.find(movable ? "kept aside unchanged as saves/" + prefix : "this session is not saved"),
                      std::string::npos)
                << notice;
            if (!movable) {
              EXPECT_NE(notice.find("move saves/save.srm.bak out of the saves folder"), std::string::npos) << notice;
            }
            EXPECT_NE(err.find("[saves] " + notice), std::string::npos) << "stderr says it too: " << err;
          }
          EXPECT_EQ(sram_saves_held(), !movable);
          EXPECT_EQ(play_and_exit((uint8_t)(0x40 + session)), movable ? 1 : 0) << "session " << session;
          const std::vector<std::string> at = names_of(planted.inode, planted.type);
          ASSERT_EQ(at.size(), 1u) << "session " << session << ": what stood at the backup's name is gone";
          if (movable) {
            EXPECT_EQ(at[0].rfind(prefix, 0), 0u) << at[0];
            EXPECT_TRUE(file_bytes("saves/save.srm") == ram()) << "session " << session << ": not saved";
            loaded = ram();
          } else {
            EXPECT_EQ(at[0], "save.srm.bak") << "session " << session;
          }
          if (srm.bytes == &cut) {
            EXPECT_TRUE(held_somewhere(cut)) << "session " << session << ": the cut save.srm is lost";
          }
          if (srm.bytes == &whole && (session == 1 || !movable)) {
            EXPECT_TRUE(held_somewhere(whole)) << "session " << session << ": the whole save.srm is lost";
          }
        }
        file_read_fault_for_tests = nullptr;
      }
    }
  }
}

// Something put in saves/ while the game runs was not read by it: a file or
// a FIFO put at the backup's name is moved aside before a save's rotation
// would replace it, and a file put at save.srm becomes the backup and is
// kept aside at the next save. Three saves later each still stands.
TEST_F(BatteryRule, WhatAppearsDuringTheSessionIsNotRotatedAway) {
  const std::string first(kRam, '1'), second(kRam, '2'), theirs(kRam, 't');
  struct Case {
    const char *name;
    const char *at;  // where it appears
    mode_t type;     // S_IFREG (a file of `theirs`) or S_IFIFO
    const char *kept_as;
  } cases[] = {
      {"a file at the backup's name", "saves/save.srm.bak", S_IFREG, "save.srm.bak.kept-"},
      {"a FIFO at the backup's name", "saves/save.srm.bak", S_IFIFO, "save.srm.bak.fifo-"},
      {"a file at save.srm", "saves/save.srm", S_IFREG, "save.srm.bak.kept-"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(system("rm -rf saves"), 0);
    mkdir("saves", 0777);
    put_file("saves/save.srm", second);
    put_file("saves/save.srm.bak", first);
    start();
    ASSERT_STREQ(sram_load_notice(), "");
    const std::string tmp = std::string(c.at) + ".new";
    if (c.type == S_IFREG) put_file(tmp, theirs);
    else ASSERT_EQ(put_not_a_file(tmp, S_IFIFO, ""), 0);
    ASSERT_EQ(rename(tmp.c_str(), c.at), 0);
    struct stat planted;
    ASSERT_EQ(lstat(c.at, &planted), 0);
    for (int save = 1; save <= 3; save++) {
      fill((uint8_t)(0x40 + save));
      testing::internal::CaptureStderr();
      EXPECT_EQ(sram_save(), 1) << "save " << save;
      testing::internal::GetCapturedStderr();
      const std::vector<std::string> at = names_of(planted.st_ino, planted.st_mode & S_IFMT);
      ASSERT_EQ(at.size(), 1u) << "save " << save << ": what appeared is gone";
      if (save > 1) {
        EXPECT_EQ(at[0].rfind(c.kept_as, 0), 0u) << at[0];
      }
      EXPECT_TRUE(file_bytes("saves/save.srm") == ram()) << "save " << save;
    }
  }
}

// The legacy "saves/hollowmere.srm" stays after every migration, so every
// player migrated once has it. Beside a lone backup (the player removed
// save.srm) it is not migrated: the lone backup is kept aside as it always
// is, and the legacy file is not put in place of newer saves. Before, the
// legacy file was loaded and the first exit rotated the backup away.
TEST_F(BatteryRule, ALegacyFileBesideALoneBackupIsNotMigrated) {
  GameInfo info{};
  info.id = "hollowmere";
  mkdir("saves", 0777);
  const std::string legacy(kRam, 0x5A), lone(kRam, 0x33);
  put_file("saves/hollowmere.srm", legacy);
  put_file("saves/save.srm.bak", lone);
  for (int session = 1; session <= 2; session++) {
    state_machine(kRam);
    snes_set_game_hooks(&info);
    fill(0xEE);
    testing::internal::CaptureStderr();
    sram_load();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string notice = sram_load_notice();
    EXPECT_EQ(err.find("migrated"), std::string::npos) << err;
    if (session == 1) {
      EXPECT_EQ(ram(), std::string(kRam, (char)0xEE)) << "the legacy file was loaded";
      EXPECT_NE(notice.find("saves/save.srm is missing, but a backup"), std::string::npos) << notice;
      EXPECT_NE(notice.find("the backup is kept as saves/save.srm.bak.kept-"), std::string::npos) << notice;
    }
    EXPECT_EQ(play_and_exit((uint8_t)(0x40 + session)), 1);
    EXPECT_TRUE(held_somewhere(lone)) << "session " << session << ": the lone backup is lost";
    EXPECT_EQ(file_bytes("saves/hollowmere.srm"), legacy) << "the legacy file stays";
  }
}

// With something the game cannot read at save.srm (a FIFO, a folder, a file
// with a read error) and a whole backup, the backup's copy is swapped into
// save.srm's place in one step (or, where the file system cannot swap,
// what stands there gets a second name before the copy is renamed over
// it). The start is stopped before each of its file steps in turn: after
// every stop save.srm still names something, and the next start plays from
// the backup and keeps what stood there. Before, what stood there was
// moved away first, and a stop after that left no save.srm: the next start
// took the backup for one the player left and began without the save.
TEST_F(BatteryRule, TheBackupIsSwappedInPlaceStoppedAtEveryStep) {
  const std::string backup(kRam, 'b');
  struct Case {
    const char *name;
    Kind kind;
    bool swap;  // the file system swaps names in one step
  } cases[] = {
      {"a FIFO", kFifo, true},
      {"a folder", kFolder, true},
      {"a file with a read error", kEio, true},
      {"a FIFO, no swap", kFifo, false},
      {"a file with a read error, no swap", kEio, false},
  };
  static int stop_at, calls;
  for (const Case &c : cases) {
    int steps = 0;
    for (int k = 1; k <= 40; k++) {
      SCOPED_TRACE(std::string(c.name) + ", stopped before step " + std::to_string(k));
      ASSERT_EQ(system("rm -rf saves"), 0);
      mkdir("saves", 0777);
      Planted planted;
      plant(c.kind, "saves/save.srm", std::string(kRam, 'h'), &planted);
      put_file("saves/save.srm.bak", backup);
      file_exchange_refusal_for_tests = c.swap ? 0 : EINVAL;
      state_machine(kRam);
      std::fflush(stdout);
      std::fflush(stderr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        if (!freopen("child.log", "w", stderr)) _exit(3);
        stop_at = k;
        calls = 0;
        file_publish_calls_for_tests = [](const char *, const char *, const char *) {
          if (++calls == stop_at) _exit(7);
        };
        sram_load();
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      const int code = WEXITSTATUS(status);
      ASSERT_TRUE(code == 0 || code == 7) << code;
      struct stat st;
      EXPECT_EQ(lstat("saves/save.srm", &st), 0) << "save.srm is absent while the backup is the only whole copy";
      // The next start.
      std::string err;
      start(&err);
      EXPECT_TRUE(ram() == backup) << "the next start does not play from the backup: " << sram_load_notice();
      EXPECT_FALSE(sram_saves_held()) << sram_save_failure();
      EXPECT_EQ(file_bytes("saves/save.srm"), backup);
      EXPECT_EQ(file_bytes("saves/save.srm.bak"), backup);
      const std::vector<std::string> at = names_of(planted.inode, planted.type);
      ASSERT_FALSE(at.empty()) << "what stood at save.srm is gone";
      EXPECT_TRUE(at[0].rfind("save.srm.", 0) == 0 && at[0] != "save.srm" && at[0].find(".tmp.") == std::string::npos)
          << "what stood at save.srm is not under a kept-aside name: " << at[0];
      file_read_fault_for_tests = nullptr;
      if (code == 0) {
        steps = k - 1;
        break;
      }
    }
    EXPECT_GE(steps, 3) << c.name << ": the start made fewer file steps than a copy and a swap";
  }
}

// Where the backup's copy cannot be made (a full disk), or a folder stands
// at save.srm on a file system that cannot swap names, what stands at
// save.srm stays, the session plays from the backup with its saves held,
// and the box says so. Before, what stood there was moved away first and a
// full disk then left no save.srm at all.
TEST_F(BatteryRule, WhenTheBackupCannotBePutInPlaceWhatStandsThereStays) {
  const std::string backup(kRam, 'b');
  struct Case {
    const char *name;
    Kind kind;
    bool swap;
    std::vector<std::string> says;
  } cases[] = {
      {"a FIFO, the disk full", kFifo, true,
       {"could not be moved aside (No space left on device)", "Free some space on the disk"}},
      {"a folder, no swap", kFolder, false, {"could not be moved aside (Is a directory)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(system("rm -rf saves"), 0);
    mkdir("saves", 0777);
    Planted planted;
    plant(c.kind, "saves/save.srm", "", &planted);
    put_file("saves/save.srm.bak", backup);
    file_exchange_refusal_for_tests = c.swap ? 0 : EINVAL;
    {
      std::optional<PublishFault> full;
      if (c.swap) full.emplace(kPublishWrite, "saves/save.srm", true);
      start();
    }
    const std::string notice = sram_load_notice();
    EXPECT_TRUE(ram() == backup);
    EXPECT_NE(notice.find("The game goes on from its backup saves/save.srm.bak"), std::string::npos) << notice;
    EXPECT_NE(notice.find("this session is not saved"), std::string::npos) << notice;
    for (const std::string &text : c.says) EXPECT_NE(notice.find(text), std::string::npos) << notice;
    EXPECT_TRUE(sram_saves_held());
    EXPECT_EQ(play_and_exit(0x41), 0);
    EXPECT_EQ(names_of(planted.inode, planted.type), std::vector<std::string>{"save.srm"});
    EXPECT_EQ(file_bytes("saves/save.srm.bak"), backup);
    EXPECT_TRUE(temporary_files("saves").empty());
    file_exchange_refusal_for_tests = 0;
  }
}

// A save.srm longer than the battery RAM whose whole cannot be copied aside
// (a full disk, every kept-aside name taken): the session is not saved,
// and the box at start says so and what to do. Before, the whole session
// played unsaved with the text on stderr only.
TEST_F(BatteryRule, ALongerSaveThatCannotBeCopiedAsideIsSaidAtStart) {
  const std::string longer = std::string(kRam, 's') + std::string(100, 'x');
  struct Case {
    const char *name;
    bool disk_full;  // else every kept-aside name is taken
    std::vector<std::string> says;
  } cases[] = {
      {"the disk full", true, {"(No space left on device)", "Free some space on the disk"}},
      {"every kept-aside name taken", false,
       {"(File exists)", "remove old kept copies (save.srm.<what>-<time>) from the saves folder"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(system("rm -rf saves"), 0);
    mkdir("saves", 0777);
    put_file("saves/save.srm", longer);
    if (!c.disk_full) {
      const time_t now = time(nullptr);
      for (time_t t = now - 1; t <= now + 4; t++)
        for (int n = 1; n <= 99; n++) put_file(aside_at("long", t, n), "taken");
    }
    {
      std::optional<PublishFault> full;
      if (c.disk_full) full.emplace(kPublishWrite, "saves/save.srm.long-", true);
      start();
    }
    const std::string notice = sram_load_notice();
    EXPECT_EQ(ram(), longer.substr(0, kRam));
    EXPECT_NE(notice.find("saves/save.srm holds 8292 bytes, more than the battery RAM's 8192"), std::string::npos)
        << notice;
    EXPECT_NE(notice.find("this session is not saved"), std::string::npos) << notice;
    for (const std::string &text : c.says) EXPECT_NE(notice.find(text), std::string::npos) << notice;
    EXPECT_TRUE(sram_saves_held());
    EXPECT_EQ(play_and_exit(0x41), 0);
    EXPECT_EQ(file_bytes("saves/save.srm"), longer);
  }
}

// A save.srm over 64 MiB, or one with a read error, and no backup: the game
// goes on from the first bytes it could read, and those count as not on
// disk (the file was moved aside), so even a session that changes nothing
// leaves a save.srm. Before, it left none, and the next start began
// without the save.
TEST_F(BatteryRule, AnUnreadableSaveWithoutBackupIsWrittenEvenUnchanged) {
  const std::string head(kRam, 'h');
  for (Kind kind : {kLarge, kEio}) {
    SCOPED_TRACE(kind == kLarge ? "over 64 MiB" : "a read error");
    ASSERT_EQ(system("rm -rf saves"), 0);
    mkdir("saves", 0777);
    Planted planted;
    plant(kind, "saves/save.srm", head, &planted);
    start();
    EXPECT_TRUE(ram() == head);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sram_save_at_exit(), 1);
    testing::internal::GetCapturedStderr();
    file_read_fault_for_tests = nullptr;
    EXPECT_TRUE(file_bytes("saves/save.srm") == head) << "the exit left no save.srm";
    start();
    EXPECT_TRUE(ram() == head) << "the next start does not go on from the first bytes";
  }
}

// The start-up sweep takes only the temporary files of names the game
// itself writes in saves/: save.srm, its backup, the kept-aside names, and
// the title's slot, quick-save and autosave files and their thumbnails (as
// state/slots.cpp and state/autosave.cpp name them, for a title with a
// save prefix, with only an id, and with neither). The player's own files
// of other names stay, whatever they end in. Before, every
// "<anything>.srm.tmp.XXXXXX" (and .sav, .thumb) went.
TEST_F(BatteryRule, TheSweepTakesOnlyTemporariesOfTheGamesOwnNames) {
  GameInfo with_prefix{}, with_id{};
  with_prefix.id = with_id.id = "hollowmere";
  with_prefix.save_prefix = "save";
  struct Case {
    const char *name;
    const GameInfo *game;
    std::vector<std::string> players;  // names of the player's own files
  } cases[] = {
      {"a save prefix", &with_prefix, {"hollowmere_save1.sav", "hollowmere_quick.sav", "quick.sav", "save123.sav"}},
      {"an id only", &with_id, {"save1.sav", "savequick.sav", "hollowmere_save.sav"}},
      {"neither", nullptr, {"hollowmere_save1.sav", "savequick.sav", "saveauto.sav"}},
  };
  const std::vector<std::string> common_players = {
      "my.srm",      "old.sav",          "my.sav.thumb",  "notes.txt",     "hollowmere.srm",
      "save.srm.x",  "save.srm.bak.old", "save.sav.bak",  "xsave.srm",     "save.srm.cut-2025"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(system("rm -rf saves"), 0);
    mkdir("saves", 0777);
    state_machine(kRam);
    snes_set_game_hooks(c.game);
    std::vector<std::string> ours = {"saves/save.srm", "saves/save.srm.bak",
                                     "saves/save.srm.cut-20250101-120000",
                                     "saves/save.srm.bak.fifo-20250101-120000-2"};
    for (int slot = 0; slot <= kQuickSlot; slot++) {
      char path[192];
      savestate_slot_path(slot, path, sizeof path);
      ours.push_back(path);
      ours.push_back(std::string(path) + ".thumb");
    }
    char autosave[192];
    savestate_autosave_path(autosave, sizeof autosave);
    ours.push_back(autosave);
    ours.push_back(std::string(autosave) + ".thumb");
    std::vector<std::string> players;
    for (const std::string &p : common_players) players.push_back("saves/" + p);
    for (const std::string &p : c.players) players.push_back("saves/" + p);
    struct timespec old_times[2];
    clock_gettime(CLOCK_REALTIME, &old_times[0]);
    old_times[0].tv_sec -= 3600;
    old_times[1] = old_times[0];
    for (const auto *names : {&ours, &players})
      for (const std::string &name : *names) {
        for (const char *tail : {".tmp.Ab3dE9", ".tmp.keep01"}) {
          const std::string tmp = name + tail;
          put_file(tmp, "left over");
          ASSERT_EQ(utimensat(AT_FDCWD, tmp.c_str(), old_times, 0), 0) << tmp;
        }
      }
    testing::internal::CaptureStdout();
    const int removed = state_remove_stale_temporaries();
    testing::internal::GetCapturedStdout();
    for (const std::string &name : ours)
      EXPECT_FALSE(file_there(name + ".tmp.Ab3dE9")) << name << ": a temporary of the game's own is left";
    for (const std::string &name : players) {
      EXPECT_TRUE(file_there(name + ".tmp.Ab3dE9")) << name << ": a player's file was removed";
      EXPECT_TRUE(file_there(name + ".tmp.keep01")) << name << ": a player's file was removed";
    }
    EXPECT_EQ(removed, (int)ours.size() * 2);
  }
}

// What the player is told names the file, the cause and what to do: a
// saves folder that is a link to nothing, and a save.srm that is a link to
// a file (read, never written through: the first save puts a file of its
// own there, and the box says so once, naming where the link pointed).
TEST_F(BatteryRule, LinksAtTheSaveNamesAreSaidAtStart) {
  // The saves folder a link to nothing.
  ASSERT_EQ(symlink("gone", "saves"), 0);
  std::string said;
  start(&said);
  EXPECT_NE(std::string(sram_load_notice())
                .find("The saves folder saves is a link to gone, which does not exist, so no battery save or state "
                      "can be written. Make the folder it points to (gone), or remove the link saves"),
            std::string::npos)
      << sram_load_notice();
  // Said once on stderr, not again by the save that follows.
  testing::internal::CaptureStderr();
  sram_ensure_dirs();
  said += testing::internal::GetCapturedStderr();
  size_t times = 0;
  for (size_t at = said.find("is a link to gone"); at != std::string::npos; at = said.find("is a link to gone", at + 1))
    times++;
  EXPECT_EQ(times, 1u) << said;
  ASSERT_EQ(std::remove("saves"), 0);

  // save.srm a link to a file.
  mkdir("saves", 0777);
  const std::string real(kRam, 'r');
  put_file("real.srm", real);
  ASSERT_EQ(symlink("../real.srm", "saves/save.srm"), 0);
  std::string err;
  start(&err);
  const std::string notice = sram_load_notice();
  EXPECT_EQ(ram(), real);
  EXPECT_NE(notice.find("saves/save.srm is a link to ../real.srm. The game reads its battery save from there, but a "
                        "link is never written through: the first save puts a file of its own at saves/save.srm, "
                        "and ../real.srm stays as it is."),
            std::string::npos)
      << notice;
  EXPECT_NE(err.find("[saves] " + notice), std::string::npos) << err;
  EXPECT_EQ(play_and_exit(0x41), 1);
  struct stat st;
  ASSERT_EQ(lstat("saves/save.srm", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was written through";
  EXPECT_EQ(file_bytes("saves/save.srm"), ram());
  EXPECT_EQ(file_bytes("real.srm"), real);
  EXPECT_EQ(file_bytes("saves/save.srm.bak"), real);
  start();
  EXPECT_STREQ(sram_load_notice(), "") << "said once";
}

}  // namespace
