// Battery saves and the crash-safe replacement, in a temporary working
// folder: the backup generations, failures that leave the old files, the
// legacy migration, short and long files, and a writer killed at random
// moments while it saves in a loop.
#include "state/battery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <dirent.h>

#include <cstring>
#include <map>
#include <optional>
#include <vector>
#include <random>
#include <string>

#include "exec/title.h"
#include "publish_faults.h"
#include "state/slots.h"
#include "state_files.h"
#include "state_machine.h"

namespace {

class Battery : public InTempFolder {
 protected:
  void TearDown() override {
    snes_set_game_hooks(nullptr);
    InTempFolder::TearDown();
  }
  std::string ram() const { return std::string((const char *)g_snes->cart->sram, (size_t)g_snes->cart->sram_size); }
  void fill(uint8_t v) { std::memset(g_snes->cart->sram, v, (size_t)g_snes->cart->sram_size); }
};

TEST_F(Battery, SavesKeepThePreviousGenerationAsBackup) {
  state_machine(8192);
  fill(0x11);
  ASSERT_EQ(sram_save(), 1) << "a missing saves folder is created";
  EXPECT_EQ(file_bytes("saves/save.srm"), std::string(8192, 0x11));
  EXPECT_FALSE(file_there("saves/save.srm.bak")) << "a first save has nothing to keep";
  fill(0x22);
  ASSERT_EQ(sram_save(), 1);
  fill(0x33);
  ASSERT_EQ(sram_save(), 1);
  EXPECT_EQ(file_bytes("saves/save.srm"), std::string(8192, 0x33));
  EXPECT_EQ(file_bytes("saves/save.srm.bak"), std::string(8192, 0x22));
  EXPECT_TRUE(temporary_files("saves").empty());
}

TEST_F(Battery, NoBatteryRamWritesNothing) {
  state_machine(0);
  EXPECT_EQ(sram_save(), 1);
  EXPECT_FALSE(file_there("saves/save.srm"));
}

TEST_F(Battery, FailedWritesLeaveSaveAndBackupAsTheyWere) {
  state_machine(8192);
  fill(0x11);
  ASSERT_EQ(sram_save(), 1);
  fill(0x22);
  ASSERT_EQ(sram_save(), 1);
  struct Case {
    const char *name;
    StatePublishStep step;
    const char *file;  // the file whose step fails
    const char *says;
  } cases[] = {
      {"temporary file cannot be made", kPublishCreate, "saves/save.srm", "Unable to write saves/save.srm: "},
      {"temporary file cannot be written", kPublishWrite, "saves/save.srm", "Unable to write saves/save.srm: "},
      {"old file cannot be kept", kPublishBackup, "saves/save.srm",
       "Unable to rotate saves/save.srm to saves/save.srm.bak"},
      {"new file cannot be renamed in place", kPublishRename, "saves/save.srm", "Unable to publish saves/save.srm"},
  };
  for (const Case &c : cases) {
    fill(0x99);
    testing::internal::CaptureStderr();
    int result;
    {
      PublishFault fault(c.step, c.file);
      result = sram_save();
      EXPECT_GE(PublishFault::hits(), 1) << c.name << ": the step was never reached";
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0) << c.name << ": a failed save reported as done";
    EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(file_bytes("saves/save.srm"), std::string(8192, 0x22)) << c.name;
    EXPECT_EQ(file_bytes("saves/save.srm.bak"), std::string(8192, 0x11)) << c.name;
    EXPECT_TRUE(temporary_files("saves").empty()) << c.name << ": " << temporary_files("saves")[0];
  }
  // The new file in place but the backup not renamed: the save is done, and
  // the backup stays the older generation.
  fill(0x99);
  testing::internal::CaptureStderr();
  {
    PublishFault fault(kPublishRename, "saves/save.srm.bak");
    EXPECT_EQ(sram_save(), 1);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[saves] saves/save.srm saved, but saves/save.srm.bak still holds an older copy"),
            std::string::npos)
      << err;
  EXPECT_EQ(file_bytes("saves/save.srm"), std::string(8192, (char)0x99));
  EXPECT_EQ(file_bytes("saves/save.srm.bak"), std::string(8192, 0x11));
  EXPECT_TRUE(temporary_files("saves").empty());

  EXPECT_EQ(sram_publish_file(nullptr, "x", 1), 0);
  EXPECT_EQ(sram_publish_file("", "x", 1), 0);
  EXPECT_EQ(sram_publish_file("saves/x", nullptr, 1), 0);
}

// Temporary files get a fresh name each time: a file or a link planted
// under a name the replacement might use is neither written through nor
// published.
TEST_F(Battery, PlantedTemporaryNamesAreNotUsed) {
  state_machine(8192);
  mkdir("saves", 0777);
  put_file("victim", "keep me");
  for (const char *name : {"saves/save.srm.tmp", "saves/save.srm.bak.tmp"})
    ASSERT_EQ(symlink("../victim", name), 0) << name;
  fill(0x11);
  ASSERT_EQ(sram_save(), 1);
  fill(0x22);
  ASSERT_EQ(sram_save(), 1);
  EXPECT_EQ(file_bytes("victim"), "keep me");
  EXPECT_EQ(file_bytes("saves/save.srm"), std::string(8192, 0x22));
  EXPECT_EQ(file_bytes("saves/save.srm.bak"), std::string(8192, 0x11));
  struct stat st;
  ASSERT_EQ(lstat("saves/save.srm", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Only a file is replaced: a folder, a FIFO or a socket under the name is
// refused and stays what it was (all of them made in the test's folder).
TEST_F(Battery, OnlyFilesAreReplaced) {
  mkdir("saves", 0777);
  ASSERT_EQ(mkdir("saves/folder", 0777), 0);
  ASSERT_EQ(mkfifo("saves/fifo", 0666), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, "saves/socket");
  ASSERT_EQ(bind(sock, (struct sockaddr *)&addr, sizeof addr), 0);
  struct Case {
    const char *path;
    mode_t type;
  } cases[] = {{"saves/folder", S_IFDIR}, {"saves/fifo", S_IFIFO}, {"saves/socket", S_IFSOCK}};
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(state_file_publish(c.path, "x", 1, false), 0) << c.path;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("[saves] ") + c.path + " is not a file; not replaced"), std::string::npos) << err;
    struct stat st;
    ASSERT_EQ(lstat(c.path, &st), 0) << c.path;
    EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.path << " was replaced";
  }
  close(sock);
  EXPECT_TRUE(temporary_files("saves").empty());
}

TEST_F(Battery, LoadReadsUpToTheRamAndSaysWhenShort) {
  struct Case {
    const char *name;
    size_t file_size;
    bool complains;
  } cases[] = {{"exact", 8192, false}, {"longer", 9000, false}, {"shorter", 100, true}};
  for (const Case &c : cases) {
    state_machine(8192);
    mkdir("saves", 0777);
    std::string bytes(c.file_size, 0);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(i * 13 + 5);
    put_file("saves/save.srm", bytes);
    fill(0xEE);
    testing::internal::CaptureStderr();
    sram_load();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Error reading saves/save.srm") != std::string::npos, c.complains) << c.name << ": " << err;
    if (c.complains) {
      // A cut file loads not in part but not at all.
      EXPECT_EQ(ram(), std::string(8192, (char)0xEE)) << c.name << ": the battery RAM is as it was";
      continue;
    }
    EXPECT_EQ(ram(), bytes.substr(0, 8192)) << c.name;
  }
}

// The files in "saves" and what each holds.
std::map<std::string, std::string> saves_files() {
  std::map<std::string, std::string> out;
  if (DIR *d = opendir("saves")) {
    while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] != '.') out[e->d_name] = file_bytes(std::string("saves/") + e->d_name);
    }
    closedir(d);
  }
  return out;
}

// The names in `files` that begin with `prefix`.
std::vector<std::string> named(const std::map<std::string, std::string> &files, const std::string &prefix) {
  std::vector<std::string> out;
  for (const auto &f : files)
    if (f.first.rfind(prefix, 0) == 0) out.push_back(f.first);
  return out;
}

// A battery file that is not whole (cut short, longer than the RAM, or a
// backup without its save.srm) is never rotated away unread: over two later
// sessions every file that was not loaded whole keeps its bytes in a file of
// "saves", each session is saved, and the player is told once, naming the
// files. Each case says what the player had before this handling and has now.
TEST_F(Battery, CutLongAndLoneFilesAreKeptAndTheGameGoesOn) {
  constexpr size_t kRam = 8192;
  const std::string cut(4096, 'c'), backup(kRam, 'b'), cut_backup(2000, 'd');
  const std::string longer = std::string(kRam, 's') + std::string(808, 'x');
  const std::string none;  // no file
  const std::string empty_ram(kRam, (char)0xEE);
  struct Case {
    const char *name;
    const std::string &srm, &bak;
    const std::string &loaded;                   // the battery RAM after the load
    std::vector<std::string> says;               // in the notice shown at start ("" none)
    std::vector<std::string> aside;              // names begun by the files kept aside
    const char *before, *after;                  // what the player keeps
  } cases[] = {
      {"save.srm cut, backup whole", cut, backup, backup,
       {"saves/save.srm was cut short (it holds 4096 of the 8192 bytes", "goes on from its backup saves/save.srm.bak",
        "The cut file is kept as saves/save.srm.cut-"},
       {"save.srm.cut-"},
       "started empty, every later session unsaved (exit 1, a box about the disk) until the file was deleted",
       "plays on from the backup, saved as usual; the cut file kept aside"},
      {"save.srm cut, no backup", cut, none, empty_ram,
       {"saves/save.srm was cut short (it holds 4096 of the 8192 bytes of a battery save) and there is no backup",
        "starts without a battery save and saves as usual", "the cut file is kept as saves/save.srm.cut-"},
       {"save.srm.cut-"},
       "started empty, every later session unsaved (exit 1, a box about the disk) until the file was deleted",
       "starts empty and is saved; the cut file kept aside"},
      {"save.srm cut, backup cut", cut, cut_backup, empty_ram,
       {"and so was its backup saves/save.srm.bak (2000 bytes)", "kept as saves/save.srm.cut-",
        " and saves/save.srm.bak.cut-"},
       {"save.srm.cut-", "save.srm.bak.cut-"},
       "started empty, every later session unsaved (exit 1, a box about the disk) until the file was deleted",
       "starts empty and is saved; both cut files kept aside"},
      {"only the backup", none, backup, empty_ram,
       {"saves/save.srm is missing, but a backup of an earlier battery save was there",
        "the backup is kept as saves/save.srm.bak.kept-", "rename that file to save.srm"},
       {"save.srm.bak.kept-"},
       "started empty without a word; the second session rotated the backup away",
       "starts empty, told once where the backup is kept and how to use it; its bytes stay"},
      {"save.srm longer than the RAM", longer, none, longer.substr(0, kRam), {""}, {"save.srm.long-"},
       "its first 8192 bytes loaded; the rest dropped by the second save's rotation",
       "its first 8192 bytes loaded; the whole file kept aside"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "\n  before: " + c.before + "\n  after: " + c.after);
    ASSERT_EQ(system("rm -rf saves"), 0);
    mkdir("saves", 0777);
    if (!c.srm.empty()) put_file("saves/save.srm", c.srm);
    if (!c.bak.empty()) put_file("saves/save.srm.bak", c.bak);
    // What has to outlive the sessions: every file not loaded whole.
    std::vector<std::string> keep;
    if (!c.srm.empty() && c.srm != c.loaded) keep.push_back(c.srm);
    if (!c.bak.empty() && c.bak != c.loaded) keep.push_back(c.bak);

    for (int session = 1; session <= 3; session++) {
      state_machine(kRam);
      fill(0xEE);  // as the cartridge load left it
      testing::internal::CaptureStderr();
      sram_load();
      std::string err = testing::internal::GetCapturedStderr();
      const std::string notice = sram_load_notice();
      if (session == 1) {
        EXPECT_EQ(ram(), c.loaded);
        for (const std::string &text : c.says) {
          if (text.empty()) {
            EXPECT_EQ(notice, "") << "nothing to tell on screen";
          } else {
            EXPECT_NE(notice.find(text), std::string::npos) << notice;
          }
        }
        if (!notice.empty()) {
          EXPECT_NE(err.find("[saves] " + notice), std::string::npos) << "stderr says it too: " << err;
        }
        EXPECT_EQ(notice.find("disk"), std::string::npos) << notice;
        for (const std::string &prefix : c.aside) {
          std::vector<std::string> kept = named(saves_files(), prefix);
          EXPECT_EQ(kept.size(), 1u) << prefix;
          if (kept.empty()) continue;
          EXPECT_TRUE(notice.find("saves/" + kept[0]) != std::string::npos ||
                      err.find("saves/" + kept[0]) != std::string::npos)
              << kept[0] << " is named: " << notice << err;
        }
      } else {
        EXPECT_EQ(notice, "") << "session " << session << " tells it again";
      }
      // The game saves in play; the exit keeps it.
      cart_write(g_snes->cart, 0x70, 0x0010, (uint8_t)(0x40 + session));
      EXPECT_EQ(sram_save_at_exit(), 1) << "session " << session;
      EXPECT_EQ(file_bytes("saves/save.srm"), ram()) << "session " << session;
      const auto files = saves_files();
      for (const std::string &bytes : keep) {
        bool there = false;
        for (const auto &f : files) there |= f.second == bytes;
        EXPECT_TRUE(there) << "session " << session << ": a file of " << bytes.size() << " bytes is lost";
      }
      for (const std::string &prefix : c.aside)
        EXPECT_EQ(named(files, prefix).size(), 1u) << "session " << session << ": " << prefix;
      EXPECT_TRUE(temporary_files("saves").empty());
    }
  }
}

using Entry = SavesEntry;

bool is_device(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

// A save.srm that cannot be read whole, with a whole backup beside it (or
// none): the backup is loaded and the game plays on. What stands at the
// name is moved aside as it is, under a name of its own, and saving goes on;
// where it cannot be moved, the player is told at start that this session
// is not saved and what to do, nothing in the folder is replaced, and the
// exit's failure names that cause, not the disk. Links are never followed
// to write, and the backup's bytes survive every session. Each case says
// what the player had before this handling and has now.
TEST_F(Battery, UnreadableSaveFilesAreMovedAsideAndTheBackupPlaysOn) {
  constexpr size_t kRam = 8192;
  const std::string backup(kRam, 'b'), head(kRam, 's');
  enum Kind { kEio, kNoPermission, kLarge, kFifo, kFolder, kSocket, kLinkNull, kLinkZero };
  struct Case {
    const char *name;
    Kind kind;
    bool with_backup;
    const char *cause;  // said after "saves/save.srm "
    const char *word;   // of the kept-aside name
    mode_t type;        // of what is moved aside
    const char *before, *after;
  } cases[] = {
      {"read error (EIO)", kEio, true, "cannot be read (Input/output error)", "unreadable", S_IFREG,
       "its first bytes loaded, or none; no session saved (exit 1, a box about the disk); the backup never used",
       "plays on from the backup, saved as usual; the file kept aside"},
      {"another owner's, mode 0600", kNoPermission, true, "cannot be read (Permission denied)", "unreadable",
       S_IFREG, "started empty; no session saved (exit 1, a box about the disk); the backup never used",
       "plays on from the backup, saved as usual; the file kept aside"},
      {"over 64 MiB", kLarge, true, "is larger than 64 MiB", "large", S_IFREG,
       "its first bytes loaded; no session saved (exit 1, a box about the disk); the backup never used",
       "plays on from the backup, saved as usual; the file kept aside"},
      {"over 64 MiB, no backup", kLarge, false, "is larger than 64 MiB", "large", S_IFREG,
       "its first bytes loaded; no session saved (exit 1, a box about the disk)",
       "its first bytes loaded, saved as usual; the file kept aside"},
      {"a FIFO", kFifo, true, "is a FIFO, not a file", "fifo", S_IFIFO,
       "started empty; no session saved (exit 1, a box about the disk); the backup never used",
       "plays on from the backup, saved as usual; the FIFO kept aside"},
      {"a FIFO, no backup", kFifo, false, "is a FIFO, not a file", "fifo", S_IFIFO,
       "started empty; no session saved (exit 1, a box about the disk)",
       "starts empty, saved as usual; the FIFO kept aside"},
      {"a folder", kFolder, true, "is a folder, not a file", "folder", S_IFDIR,
       "started empty; no session saved (exit 1, a box about the disk); the backup never used",
       "plays on from the backup, saved as usual; the folder kept aside"},
      {"a socket", kSocket, true, "is a socket, not a file", "socket", S_IFSOCK,
       "started empty; no session saved (exit 1, a box about the disk); the backup never used",
       "plays on from the backup, saved as usual; the socket kept aside"},
      {"a link to /dev/null", kLinkNull, true, "is a link to /dev/null, a device, not a file", "link", S_IFLNK,
       "started empty; the first save rotated the link over the whole backup, unread and without a word",
       "plays on from the backup, saved as usual; the link kept aside"},
      {"a link to /dev/zero", kLinkZero, true, "is a link to /dev/zero, a device, not a file", "link", S_IFLNK,
       "started empty; the first save rotated the link over the whole backup, unread and without a word",
       "plays on from the backup, saved as usual; the link kept aside"},
  };
  for (const Case &c : cases) {
    for (bool movable : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (movable ? "" : ", cannot be moved aside") + "\n  before: " + c.before +
                   "\n  after: " + (movable ? c.after : "as above, but told at start this session is not saved and to "
                                                        "move the file; nothing replaced"));
      ASSERT_EQ(system("rm -rf saves"), 0);
      mkdir("saves", 0777);
      int sock = -1;
      ReadFault::open_err = ReadFault::read_err = 0;
      switch (c.kind) {
        case kEio:
        case kNoPermission:
          put_file("saves/save.srm", head);
          (c.kind == kEio ? ReadFault::read_err : ReadFault::open_err) = c.kind == kEio ? EIO : EACCES;
          break;
        case kLarge:
          put_file("saves/save.srm", head);
          ASSERT_EQ(truncate("saves/save.srm", (64 << 20) + 1), 0);  // sparse past the first bytes
          break;
        case kFifo: ASSERT_EQ(mkfifo("saves/save.srm", 0666), 0); break;
        case kFolder: ASSERT_EQ(mkdir("saves/save.srm", 0777), 0); break;
        case kSocket: {
          sock = socket(AF_UNIX, SOCK_STREAM, 0);
          ASSERT_GE(sock, 0);
          struct sockaddr_un addr = {};
          addr.sun_family = AF_UNIX;
          strcpy(addr.sun_path, "saves/save.srm");
          ASSERT_EQ(bind(sock, (struct sockaddr *)&addr, sizeof addr), 0);
          break;
        }
        case kLinkNull: ASSERT_EQ(symlink("/dev/null", "saves/save.srm"), 0); break;
        case kLinkZero: ASSERT_EQ(symlink("/dev/zero", "saves/save.srm"), 0); break;
      }
      struct stat planted;
      ASSERT_EQ(lstat("saves/save.srm", &planted), 0);
      ReadFault::inode = planted.st_ino;
      file_read_fault_for_tests = ReadFault::hit;
      if (c.with_backup) put_file("saves/save.srm.bak", backup);
      const std::string prefix = std::string("save.srm.") + c.word + "-";
      const std::string fault_name = "saves/" + prefix;
      // What the load brings: the backup (or the first bytes, or nothing),
      // then what the session before saved.
      std::string loaded = c.with_backup ? backup : c.kind == kLarge ? head : std::string(kRam, (char)0xEE);
      for (int session = 1; session <= 3; session++) {
        state_machine(kRam);
        fill(0xEE);
        std::map<std::string, Entry> files;
        testing::internal::CaptureStderr();
        {
          // Where it cannot be moved, every rename to a kept-aside name fails.
          std::optional<PublishFault> fault;
          if (!movable) fault.emplace(kPublishRename, fault_name.c_str(), true);
          sram_load();
          const std::string notice = sram_load_notice();
          EXPECT_TRUE(ram() == loaded) << "session " << session << ": not the RAM expected";
          if (movable && session > 1) {
            EXPECT_EQ(notice, "") << "session " << session << " tells it again";
          } else {
            EXPECT_NE(notice.find("saves/save.srm " + std::string(c.cause)), std::string::npos) << notice;
            EXPECT_EQ(notice.find("disk"), std::string::npos) << notice;
            if (movable) {
              EXPECT_NE(notice.find("kept as saves/" + prefix), std::string::npos) << notice;
            } else {
              EXPECT_NE(notice.find("this session is not saved"), std::string::npos) << notice;
              EXPECT_NE(notice.find("move saves/save.srm out of the saves folder"), std::string::npos) << notice;
            }
          }
          EXPECT_EQ(sram_saves_held(), !movable);
          cart_write(g_snes->cart, 0x70, 0x0010, (uint8_t)(0x40 + session));
          EXPECT_EQ(sram_save_at_exit(), movable ? 1 : 0) << "session " << session;
          if (!movable) {
            const std::string why = sram_save_failure();
            EXPECT_NE(why.find("saves/save.srm " + std::string(c.cause) + " and could not be moved aside"),
                      std::string::npos)
                << why;
            EXPECT_EQ(why.find("disk"), std::string::npos) << why;
          }
          files = saves_entries();
        }
        testing::internal::GetCapturedStderr();
        const std::vector<std::string> aside = [&] {
          std::vector<std::string> out;
          for (const auto &f : files)
            if (f.first.rfind(prefix, 0) == 0) out.push_back(f.first);
          return out;
        }();
        ASSERT_TRUE(files.count("saves/save.srm") || files.count("save.srm")) << "session " << session;
        const Entry &srm = files["save.srm"];
        if (movable) {
          ASSERT_EQ(aside.size(), 1u) << "session " << session;
          EXPECT_EQ(files[aside[0]].type, c.type) << aside[0] << ": not what stood at the name";
          EXPECT_EQ(files[aside[0]].inode, planted.st_ino) << aside[0] << ": not what stood at the name";
          EXPECT_EQ(srm.type, (mode_t)S_IFREG);
          EXPECT_TRUE(srm.bytes == ram()) << "session " << session << ": not saved";
          if (session == 1 && c.with_backup) {
            EXPECT_TRUE(files["save.srm.bak"].bytes == backup) << "the backup is not the generation before";
          }
          loaded = ram();
        } else {
          EXPECT_TRUE(aside.empty()) << aside[0];
          EXPECT_EQ(srm.inode, planted.st_ino) << "session " << session << ": what stood there was replaced";
          EXPECT_EQ(srm.type, c.type);
          if (c.with_backup) {
            EXPECT_EQ(files["save.srm.bak"].type, (mode_t)S_IFREG) << "session " << session;
            EXPECT_TRUE(files["save.srm.bak"].bytes == backup) << "session " << session << ": the backup was replaced";
          }
        }
        EXPECT_TRUE(temporary_files("saves").empty());
      }
      file_read_fault_for_tests = nullptr;
      if (sock >= 0) close(sock);
      EXPECT_TRUE(is_device("/dev/null") && is_device("/dev/zero")) << "a device was replaced";
    }
  }
}

// A kept-aside name already taken is never used again: with the names of
// the next few seconds taken in advance (by a file, a link to another file
// and a folder), two cut files in a row each get a name of their own, and
// everything planted keeps what it was. Both ways a file is kept aside: a
// copy (the backup goes on) and a move (no backup).
TEST_F(Battery, KeptAsideNamesAlreadyTakenAreNotUsedAgain) {
  constexpr size_t kRam = 8192;
  const std::string backup(kRam, 'b');
  for (bool with_backup : {true, false}) {
    SCOPED_TRACE(with_backup ? "copied aside (a whole backup goes on)" : "moved aside (no backup)");
    ASSERT_EQ(system("rm -rf saves victim"), 0);
    mkdir("saves", 0777);
    put_file("victim", "keep me");
    const time_t now = time(nullptr);
    std::vector<std::string> files, links, folders;
    for (time_t t = now - 1; t <= now + 5; t++) {
      files.push_back(aside_at("cut", t));
      put_file(files.back(), "planted " + files.back());
      links.push_back(aside_at("cut", t, 2));
      ASSERT_EQ(symlink("../victim", links.back().c_str()), 0);
      folders.push_back(aside_at("cut", t, 3));
      ASSERT_EQ(mkdir(folders.back().c_str(), 0777), 0);
    }
    std::vector<std::string> cuts;
    for (int round = 0; round < 2; round++) {
      const std::string cut(1000 + round, (char)('0' + round));
      cuts.push_back(cut);
      put_file("saves/save.srm", cut);
      if (with_backup) put_file("saves/save.srm.bak", backup);
      state_machine(kRam);
      testing::internal::CaptureStderr();
      sram_load();
      testing::internal::GetCapturedStderr();
      EXPECT_NE(std::string(sram_load_notice()).find("kept as saves/save.srm.cut-"), std::string::npos)
          << sram_load_notice();
      EXPECT_FALSE(sram_saves_held()) << sram_save_failure();
      if (!with_backup) std::remove("saves/save.srm.bak");
    }
    for (const std::string &f : files) EXPECT_EQ(file_bytes(f), "planted " + f) << f << " was replaced";
    for (const std::string &l : links) {
      struct stat st;
      EXPECT_TRUE(lstat(l.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << l << " was replaced";
    }
    for (const std::string &d : folders) {
      struct stat st;
      EXPECT_TRUE(lstat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << d << " was replaced";
    }
    EXPECT_EQ(file_bytes("victim"), "keep me") << "written through a planted link";
    // Each cut file under a name of its own.
    for (const std::string &cut : cuts) {
      int kept = 0;
      for (const auto &e : saves_entries())
        kept += e.first.rfind("save.srm.cut-", 0) == 0 && e.second.type == S_IFREG && e.second.bytes == cut;
      EXPECT_EQ(kept, 1) << "the cut file of " << cut.size() << " bytes";
    }
  }
}

// What failed is said, with the system's error, where a full disk stops the
// keeping aside of a cut file, of a longer backup's whole, or the putting of
// the backup in place; and where a lone backup cannot be moved aside. In
// each case nothing in the folder is replaced in the session (a save would
// rotate the file away), and the exit's failure says why.
TEST_F(Battery, WhatFailedIsSaidWhenTheDiskIsFull) {
  constexpr size_t kRam = 8192;
  const std::string cut(4096, 'c'), backup(kRam, 'b'), longer = std::string(kRam, 'b') + "tail";
  const std::string none;
  struct Case {
    const char *name;
    const std::string &srm, &bak;
    StatePublishStep step;
    const char *fails;  // the name whose step fails (prefix)
    bool prefix;
    std::vector<std::string> says, never;  // in the notice
  } cases[] = {
      {"the cut file's copy", cut, backup, kPublishWrite, "saves/save.srm.cut-", true,
       {"The cut file could not be kept aside (No space left on device)", "Free some space on the disk"},
       {}},
      {"the backup put in place", cut, backup, kPublishWrite, "saves/save.srm", false,
       {"The cut file is kept as saves/save.srm.cut-",
        "but the backup could not be put in place of saves/save.srm (No space left on device)",
        "Free some space on the disk"},
       {"The cut file could not be kept aside"}},
      {"the longer backup's copy", cut, longer, kPublishWrite, "saves/save.srm.bak.long-", true,
       {"The cut file is kept as saves/save.srm.cut-",
        "the whole of the backup, longer than a battery save, could not be kept aside (No space left on device)"},
       {"The cut file could not be kept aside"}},
      {"the lone backup's move", none, backup, kPublishRename, "saves/save.srm.bak.kept-", true,
       {"The backup could not be moved aside (Input/output error)", "this session is not saved",
        "rename it to save.srm"},
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(system("rm -rf saves"), 0);
    mkdir("saves", 0777);
    if (!c.srm.empty()) put_file("saves/save.srm", c.srm);
    put_file("saves/save.srm.bak", c.bak);
    for (int session = 1; session <= 2; session++) {
      state_machine(kRam);
      testing::internal::CaptureStderr();
      {
        PublishFault fault(c.step, c.fails, c.prefix);
        sram_load();
        EXPECT_GE(PublishFault::hits(), 1) << "the step was never reached";
      }
      testing::internal::GetCapturedStderr();
      const std::string notice = sram_load_notice();
      for (const std::string &text : c.says) EXPECT_NE(notice.find(text), std::string::npos) << notice;
      for (const std::string &text : c.never) EXPECT_EQ(notice.find(text), std::string::npos) << notice;
      EXPECT_TRUE(sram_saves_held());
      cart_write(g_snes->cart, 0x70, 0x0010, 0x77);
      EXPECT_EQ(sram_save_at_exit(), 0);
      EXPECT_NE(std::string(sram_save_failure()).find(" in this session"), std::string::npos) << sram_save_failure();
      EXPECT_TRUE(file_bytes("saves/save.srm.bak") == c.bak) << "session " << session << ": the backup was replaced";
      EXPECT_TRUE(file_bytes("saves/save.srm") == c.srm) << "session " << session << ": save.srm was replaced";
      EXPECT_TRUE(temporary_files("saves").empty());
    }
  }
  // A battery save that fails in play or at exit keeps the line it gave, for
  // the exit's box: the file and the system's error.
  state_machine(kRam);
  std::remove("saves/save.srm");
  std::remove("saves/save.srm.bak");
  sram_load();
  cart_write(g_snes->cart, 0x70, 0x0010, 0x78);
  testing::internal::CaptureStderr();
  {
    PublishFault fault(kPublishWrite, "saves/save.srm");
    EXPECT_EQ(sram_save_at_exit(), 0);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(sram_saves_held());
  EXPECT_STREQ(sram_save_failure(), "Unable to write saves/save.srm: No space left on device");
  EXPECT_EQ(sram_save_at_exit(), 1);
  EXPECT_STREQ(sram_save_failure(), "") << "a save that worked leaves no failure";
}

TEST_F(Battery, LegacyFileIsMigratedOnce) {
  GameInfo info{};
  info.id = "hollowmere";
  state_machine(8192);
  snes_set_game_hooks(&info);
  mkdir("saves", 0777);
  put_file("saves/hollowmere.srm", std::string(8192, 0x5A));
  testing::internal::CaptureStderr();
  sram_load();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[saves] migrated legacy saves/hollowmere.srm -> saves/save.srm"), std::string::npos) << err;
  EXPECT_EQ(ram(), std::string(8192, 0x5A));
  EXPECT_TRUE(file_there("saves/hollowmere.srm")) << "the legacy file stays";
  put_file("saves/hollowmere.srm", std::string(8192, 0x01));
  testing::internal::CaptureStderr();
  sram_load();
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("migrated"), std::string::npos) << "the new file exists: " << err;
  EXPECT_EQ(ram(), std::string(8192, 0x5A));
}

TEST_F(Battery, BatterySaveSurvivesARestart) {
  state_machine(8192, kCartLoRom, 7);
  const std::string saved = ram();
  ASSERT_EQ(sram_save(), 1);
  state_machine(8192, kCartLoRom, 8);
  ASSERT_NE(ram(), saved);
  sram_load();
  EXPECT_EQ(ram(), saved);
}

// On boards whose coprocessor writes the battery RAM itself, past the bus's
// mark, a change is still found and written a few seconds later; on the
// others only the bus's mark is looked at.
TEST_F(Battery, ACoprocessorsOwnWritesAreFound) {
  struct Case {
    const char *name;
    CartType type;
    bool found;
  } cases[] = {{"SuperFX", kCartSuperFx, true}, {"SA-1", kCartSa1, true}, {"Cx4", kCartCx4, true},
               {"LoROM, written past the bus", kCartLoRom, false}};
  for (const Case &c : cases) {
    state_machine(8192, c.type, 1);
    std::remove("saves/save.srm");
    sram_load();
    const uint32_t before = sram_publish_count();
    uint64_t now = 50000;
    sram_watch(now);
    g_snes->cart->sram[100] ^= 0xFF;  // as the chip's own store would
    for (int frame = 0; frame < 300; frame++) sram_watch(now += 16);
    EXPECT_EQ(sram_publish_count() - before, c.found ? 1u : 0u) << c.name;
    if (c.found) {
      EXPECT_EQ(file_bytes("saves/save.srm"), ram()) << c.name;
    }
  }
}

// A child saves the battery RAM and a slot in a loop, each round with new
// contents, and is killed at a random moment. Every file is then the old
// version or the new one, whole, and the slot loads.
TEST_F(Battery, KilledWhileSavingLeavesWholeFiles) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 150000);
  state_machine(8192, kCartLoRom, 1);
  fill(0xFF);
  ASSERT_EQ(sram_save(), 1);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(savestate_slot_ok(1, 0));
  testing::internal::GetCapturedStdout();
  int killed_mid_write = 0;
  for (int round = 0; round < 40; round++) {
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Silence the slot lines; only the files matter here.
      if (!freopen("/dev/null", "w", stdout)) _exit(3);
      for (uint32_t i = 0;; i++) {
        std::memset(g_snes->cart->sram, (int)(i & 0xFF), (size_t)g_snes->cart->sram_size);
        g_snes->wram[0] = (uint8_t)i;
        sram_save();
        savestate_slot_ok(1, 0);
      }
    }
    struct timespec ts = {0, (long)delay_us(rng) * 1000};
    nanosleep(&ts, nullptr);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    std::vector<std::string> left = temporary_files("saves");
    if (!left.empty()) killed_mid_write++;
    for (const std::string &name : left) std::remove(("saves/" + name).c_str());

    std::string srm = file_bytes("saves/save.srm");
    ASSERT_EQ(srm.size(), 8192u) << "round " << round;
    EXPECT_TRUE(srm == std::string(8192, srm[0])) << "round " << round << ": a battery save mixes two versions";
    if (file_there("saves/save.srm.bak")) {
      std::string bak = file_bytes("saves/save.srm.bak");
      EXPECT_TRUE(bak == std::string(8192, bak.empty() ? 0 : bak[0])) << "round " << round << ": the backup is not whole";
    }
    state_machine(8192, kCartLoRom, 9);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool loaded = savestate_slot_ok(2, 0);
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << "round " << round << ": " << err;
  }
  // Not a condition of the test: how often the kill landed inside a write.
  std::printf("[kill test] %d of 40 kills left a temporary file behind\n", killed_mid_write);
}

}  // namespace
