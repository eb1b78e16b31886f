// Battery saves whose save.srm cannot be read whole, followed over several
// sessions: what each session starts from, what is kept aside and under which
// name, the advice a failed write gets; and sessions killed at random moments
// of start-up and exit with odd things in the save folder.
#include "state/battery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "exec/title.h"
#include "publish_faults.h"
#include "state_files.h"
#include "state_machine.h"
#include "tests/support/not_a_file.h"

namespace {

constexpr size_t kRam = 8192;
// What the cartridge load leaves in the battery RAM before a file is read.
constexpr char kEmpty = (char)0xEE;

class BatteryFaults : public InTempFolder {
 protected:
  void TearDown() override {
    file_read_fault_for_tests = nullptr;
    file_publish_fault_for_tests = nullptr;
    file_publish_calls_for_tests = nullptr;
    file_publish_fault_errno_for_tests = 0;
    snes_set_game_hooks(nullptr);
    InTempFolder::TearDown();
  }
};

std::string ram() { return std::string((const char *)g_snes->cart->sram, (size_t)g_snes->cart->sram_size); }

// A new session: the cartridge loaded, its battery RAM not read yet.
void new_session() {
  state_machine(kRam);
  std::memset(g_snes->cart->sram, kEmpty, kRam);
}

// Where the game's write in play lands in the battery RAM (LoROM: bank 0x70
// from 0).
constexpr size_t kPlayedByte = 0x10;

// The game saves in play: a byte of the battery RAM written through the bus,
// always to a new value.
void play(uint8_t value) {
  const uint8_t old = g_snes->cart->sram[kPlayedByte];
  cart_write(g_snes->cart, 0x70, 0x0010, value == old ? (uint8_t)~value : value);
  EXPECT_NE(g_snes->cart->sram[kPlayedByte], old) << "the write did not land in the battery RAM";
}

// Bytes of their own for each file a test puts down.
std::string pattern(size_t n, unsigned seed) {
  std::string out(n, 0);
  for (size_t i = 0; i < n; i++) out[i] = (char)((i * 131 + seed * 17 + (i >> 8) * 7) & 0xFF);
  return out;
}

// What stands at a name in "saves": its kind, inode and size, and for
// files their first MiB (enough for every comparison here; a file over
// 64 MiB is never read whole).
struct Entry {
  mode_t type;
  ino_t inode;
  off_t size;
  std::string bytes;
};

std::map<std::string, Entry> entries_in(const std::string &dir) {
  std::map<std::string, Entry> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d)) {
      if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
      const std::string path = dir + "/" + e->d_name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      Entry &entry = out[e->d_name];
      entry.type = st.st_mode & S_IFMT;
      entry.inode = st.st_ino;
      entry.size = st.st_size;
      if (S_ISREG(st.st_mode)) {
        if (FILE *f = fopen(path.c_str(), "rb")) {
          entry.bytes.resize((size_t)std::min<off_t>(st.st_size, 1 << 20));
          entry.bytes.resize(fread(&entry.bytes[0], 1, entry.bytes.size(), f));
          fclose(f);
        }
      }
    }
    closedir(d);
  }
  return out;
}

bool is_temporary(const std::string &name) { return name.find(".tmp.") != std::string::npos; }

// The name of a file (not a temporary one) in `files` that holds exactly
// `bytes`; "" when none does.
std::string holder_of(const std::map<std::string, Entry> &files, const std::string &bytes) {
  for (const auto &f : files)
    if (f.second.type == S_IFREG && !is_temporary(f.first) && (size_t)f.second.size == bytes.size() &&
        f.second.bytes == bytes)
      return f.first;
  return "";
}

// The name of what has `inode` in `files`; "" when nothing has.
std::string name_of_inode(const std::map<std::string, Entry> &files, ino_t inode) {
  for (const auto &f : files)
    if (f.second.inode == inode) return f.first;
  return "";
}

// A disk that cannot read one file, wherever it is moved: the first read
// after each open gives its bytes, every later one fails with EIO, so a
// reader gets the first bytes and then the error.
struct FailingDisk {
  static inline ino_t inode;
  static inline int reads;
  static int hit(const struct stat *st, bool reading) {
    if (st->st_ino != inode) return 0;
    if (!reading) {
      reads = 0;
      return 0;
    }
    return ++reads > 1 ? EIO : 0;
  }
  static void fail(const char *path) {
    struct stat st;
    ASSERT_EQ(lstat(path, &st), 0) << path;
    inode = st.st_ino;
    file_read_fault_for_tests = hit;
  }
};

enum UnreadableSrm { kEio, kLarge, kFifo, kFolder, kDevice, kDangling };
enum BackupKind { kNoBackup, kWhole, kLonger, kCut };
enum FirstLoad { kFromBackup, kFromHead, kNothing };
struct UnreadableRow {
  const char *name;
  UnreadableSrm srm;
  BackupKind bak;
  bool changes;          // every session changes the battery RAM before it exits
  FirstLoad loaded;      // what the first session starts from
  const char *word;      // what stood at save.srm is kept as save.srm.<word>-<time> (null: nothing kept)
  const char *bak_kept;  // the backup is moved to a name beginning so, named at start (null: stays)
  bool copy_fails;       // the backup's copy to save.srm fails in the first session
  const char *has;       // what the player has
};

// A save.srm that cannot be read whole (a read error, over 64 MiB, a FIFO, a
// folder or a device at the name) or a link to nothing, beside a backup that
// is whole, longer than the battery RAM, cut short or not there, followed
// over three sessions that change the battery RAM or change nothing, and a
// fourth start. In every row: the first session starts from what the game
// promises (the backup, the first bytes that could be read, or nothing); each
// later one from what the session before left; what stood at save.srm is
// kept as it is under "save.srm.<kind>-<time>" and named at start; every file
// not loaded whole keeps its bytes through every session, and where a
// backup was moved aside the notice names where it went.
void follow_sessions(const std::vector<UnreadableRow> &cases) {
  const std::string head = pattern(kRam, 1), tail = pattern(3000, 2);
  const std::string backup = pattern(kRam, 3), longer = backup + pattern(808, 4), cut = pattern(2000, 5);
  for (const UnreadableRow &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "\n  the player has: " + c.has);
    ASSERT_EQ(system("rm -rf saves"), 0);
    ASSERT_EQ(mkdir("saves", 0777), 0);
    file_read_fault_for_tests = nullptr;
    std::string srm_bytes;  // what a file at save.srm holds
    switch (c.srm) {
      case kEio:
        srm_bytes = head + tail;
        put_file("saves/save.srm", srm_bytes);
        FailingDisk::fail("saves/save.srm");
        break;
      case kLarge:
        put_file("saves/save.srm", head);
        ASSERT_EQ(truncate("saves/save.srm", (64 << 20) + 1), 0);  // sparse past the first bytes
        break;
      case kFifo: ASSERT_EQ(mkfifo("saves/save.srm", 0666), 0); break;
      case kFolder: ASSERT_EQ(mkdir("saves/save.srm", 0777), 0); break;
      case kDevice: ASSERT_EQ(put_not_a_file("saves/save.srm", S_IFCHR, ""), 0); break;
      case kDangling: ASSERT_EQ(symlink("nothing-here", "saves/save.srm"), 0); break;
    }
    struct stat planted;
    ASSERT_EQ(lstat("saves/save.srm", &planted), 0);
    const std::string bak = c.bak == kWhole ? backup : c.bak == kLonger ? longer : c.bak == kCut ? cut : "";
    if (!bak.empty()) put_file("saves/save.srm.bak", bak);
    // Files that hold what no session loaded whole: none may be lost.
    std::vector<std::string> keep;
    if (!srm_bytes.empty()) keep.push_back(srm_bytes);
    if (c.bak == kLonger || c.bak == kCut || c.bak_kept) keep.push_back(bak);

    std::string expect = c.loaded == kFromBackup ? backup : c.loaded == kFromHead ? head : std::string(kRam, kEmpty);
    for (int session = 1; session <= 4; session++) {
      SCOPED_TRACE("session " + std::to_string(session));
      new_session();
      testing::internal::CaptureStderr();
      {
        std::optional<PublishFault> fault;
        if (c.copy_fails && session == 1) fault.emplace(kPublishCreate, "saves/save.srm");
        sram_load();
      }
      testing::internal::GetCapturedStderr();
      const std::string notice = sram_load_notice();
      EXPECT_TRUE(ram() == expect) << (session == 1 ? "not what the first session starts from"
                                                    : "not what the session before left");
      auto files = entries_in("saves");
      if (session == 1) {
        if (c.word && !c.copy_fails) {
          const std::string kept = name_of_inode(files, planted.st_ino);
          EXPECT_EQ(kept.rfind(std::string("save.srm.") + c.word + "-", 0), 0u)
              << "what stood at save.srm is at \"" << kept << "\", not kept as save.srm." << c.word << "-<time>";
          if (!kept.empty()) {
            EXPECT_EQ(files[kept].type, planted.st_mode & S_IFMT) << kept;
            EXPECT_NE(notice.find("saves/" + kept), std::string::npos) << "not named: " << notice;
          }
          if (c.srm == kDevice) {
            EXPECT_NE(notice.find("device"), std::string::npos) << "not named a device: " << notice;
          }
        }
        if (c.bak_kept) {
          const std::string kept = holder_of(files, bak);
          EXPECT_TRUE(kept.rfind(c.bak_kept, 0) == 0 && kept != "save.srm.bak")
              << "the backup is at \"" << kept << "\", not moved aside as " << c.bak_kept << "...";
          if (!kept.empty()) {
            EXPECT_NE(notice.find("saves/" + kept), std::string::npos) << "not named: " << notice;
          }
        }
      }
      if (session == 4) break;
      if (c.changes) play((uint8_t)(0x40 + session));
      EXPECT_EQ(sram_save_at_exit(), 1) << sram_save_failure();
      expect = ram();
      files = entries_in("saves");
      if (!sram_saves_held()) {
        EXPECT_TRUE(files.count("save.srm") && files["save.srm"].type == S_IFREG && files["save.srm"].bytes == expect)
            << "the exit left no save.srm of the battery RAM";
      }
      for (const std::string &bytes : keep)
        EXPECT_NE(holder_of(files, bytes), "") << "a file of " << bytes.size() << " bytes is lost";
      if (c.srm != kDangling) {
        const std::string kept = name_of_inode(files, planted.st_ino);
        EXPECT_NE(kept, "") << "what stood at save.srm is gone";
        if (!kept.empty()) {
          EXPECT_EQ(files[kept].type, planted.st_mode & S_IFMT) << kept;
          if (c.srm == kLarge) {
            EXPECT_EQ(files[kept].size, (64 << 20) + 1);
            EXPECT_EQ(files[kept].bytes.substr(0, kRam), head);
          }
        }
      }
      EXPECT_TRUE(temporary_files("saves").empty());
    }
  }
}

TEST_F(BatteryFaults, UnreadableSaveFilesAreKeptAndEachSessionStartsFromTheLast) {
  follow_sessions({
      {"read error, no backup", kEio, kNoBackup, true, kFromHead, "unreadable", nullptr, false,
       "its first bytes loaded, the file kept aside"},
      {"a FIFO, no backup, sessions change nothing", kFifo, kNoBackup, false, kNothing, "fifo", nullptr, false,
       "starts empty and writes save.srm at exit"},
      {"read error, whole backup, sessions change nothing", kEio, kWhole, false, kFromBackup, "unreadable", nullptr,
       false, "plays from the backup, now save.srm again"},
      {"a FIFO, whole backup that cannot be copied to save.srm, sessions change nothing", kFifo, kWhole, false,
       kFromBackup, "fifo", nullptr, true,
       "plays from the backup; the exit writes save.srm (or the FIFO stays and the next session plays from the "
       "backup again)"},
      {"read error, backup longer than the RAM", kEio, kLonger, true, kFromBackup, "unreadable", nullptr, false,
       "plays from the backup's first bytes; the whole backup is copied aside first"},
      {"a FIFO, backup longer than the RAM", kFifo, kLonger, true, kFromBackup, "fifo", nullptr, false,
       "plays from the backup's first bytes; the whole backup is copied aside first"},
      {"read error, cut backup", kEio, kCut, true, kFromHead, "unreadable", "save.srm.bak.", false,
       "its first bytes loaded; both files kept aside and named"},
      {"a folder, cut backup", kFolder, kCut, true, kNothing, "folder", "save.srm.bak.", false,
       "starts empty; both kept aside and named"},
      {"a device, whole backup", kDevice, kWhole, true, kFromBackup, "device", nullptr, false,
       "plays from the backup; the device kept aside as a device"},
      {"a device, no backup", kDevice, kNoBackup, true, kNothing, "device", nullptr, false,
       "starts empty; the device kept aside as a device"},
      {"a link to nothing, whole backup", kDangling, kWhole, true, kNothing, nullptr, "save.srm.bak.kept-", false,
       "no save.srm: starts empty, the lone backup kept aside"},
      {"a link to nothing, whole backup, sessions change nothing", kDangling, kWhole, false, kNothing, nullptr,
       "save.srm.bak.kept-", false, "no save.srm: starts empty, the lone backup kept aside"},
  });
}

// The same for a save.srm whose first bytes are loaded (a read error further
// on, or over 64 MiB) without a backup, in sessions that change nothing: the
// file was moved aside, so the exit must write the battery RAM to save.srm
// although it still equals what was read.
TEST_F(BatteryFaults, AnUnchangedSessionWritesTheFirstBytesOfAFileMovedAside) {
  follow_sessions({
      {"read error, no backup, sessions change nothing", kEio, kNoBackup, false, kFromHead, "unreadable", nullptr,
       false, "its first bytes, written to save.srm at exit; the next session starts from them (before: the exit "
       "wrote nothing, and the next session started without the save)"},
      {"over 64 MiB, no backup, sessions change nothing", kLarge, kNoBackup, false, kFromHead, "large", nullptr,
       false, "its first bytes, written to save.srm at exit; the next session starts from them (before: the exit "
       "wrote nothing, and the next session started without the save)"},
  });
}

// The write errors of a full disk and of a full quota get the same advice:
// each case fails one write at start, once with ENOSPC and once with EDQUOT,
// and what the player is told at start and at exit reads the same but for
// the system's error.
TEST_F(BatteryFaults, AQuotaErrorGetsTheAdviceOfAFullDisk) {
  const std::string backup = pattern(kRam, 3), longer = backup + "tail";
  struct Case {
    const char *name;
    bool srm_fifo;  // a FIFO at save.srm, else a cut file
    const std::string &bak;
    const char *fails;  // the name whose write fails
    bool prefix;
    bool at_start;  // the write fails at start (else at exit)
  } cases[] = {
      {"the cut file's copy", false, backup, "saves/save.srm.cut-", true, true},
      {"the backup put in place of a cut file", false, backup, "saves/save.srm", false, true},
      {"the longer backup's copy, beside a cut file", false, longer, "saves/save.srm.bak.long-", true, true},
      {"the longer backup's copy, beside a FIFO", true, longer, "saves/save.srm.bak.long-", true, true},
      {"the battery save at exit", false, backup, "saves/save.srm", false, false},
  };
  auto told = [](const Case &c, int err) {
    EXPECT_EQ(system("rm -rf saves"), 0);
    mkdir("saves", 0777);
    if (c.srm_fifo) EXPECT_EQ(mkfifo("saves/save.srm", 0666), 0);
    else put_file("saves/save.srm", std::string(4096, 'c'));
    put_file("saves/save.srm.bak", c.bak);
    new_session();
    file_publish_fault_errno_for_tests = err;
    testing::internal::CaptureStderr();
    std::string text;
    {
      std::optional<PublishFault> fault;
      if (c.at_start) fault.emplace(kPublishWrite, c.fails, c.prefix);
      sram_load();
      text = std::string("at start: ") + sram_load_notice();
      play(0x77);
      if (!c.at_start) fault.emplace(kPublishWrite, c.fails, c.prefix);
      EXPECT_EQ(sram_save_at_exit(), 0) << "the save at exit was not held back or failed";
      EXPECT_GE(PublishFault::hits(), 1) << "the write was never made";
    }
    testing::internal::GetCapturedStderr();
    file_publish_fault_errno_for_tests = 0;
    text += std::string("\nat exit: ") + sram_save_failure();
    // The system's error named, and then left out of the comparison.
    const std::string error = std::strerror(err);
    EXPECT_NE(text.find(error), std::string::npos) << "the error is not named: " << text;
    for (size_t at; (at = text.find(error)) != std::string::npos;) text.replace(at, error.size(), "<error>");
    return text;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string full = told(c, ENOSPC), quota = told(c, EDQUOT);
    EXPECT_EQ(quota, full) << "a full quota is told otherwise than a full disk";
  }
}

}  // namespace
