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

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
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

using Entry = SavesEntry;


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
// reader gets the first bytes and then the error. A second name for the file
// beside the save folder keeps its inode from going to a new file should the
// game remove it.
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
    std::remove("failing-file");
    ASSERT_EQ(link(path, "failing-file"), 0);
    file_read_fault_for_tests = hit;
  }
};

// Puts a socket at `path` (the name stays after the socket is closed).
void put_socket(const char *path) {
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(std::strlen(path), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path);
  ASSERT_EQ(bind(sock, (struct sockaddr *)&addr, sizeof addr), 0) << path;
  close(sock);
}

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
      auto files = saves_entries();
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
      files = saves_entries();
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
    // So are the times in kept-aside names: the two runs may fall in two
    // seconds.
    return std::regex_replace(text, std::regex("-[0-9]{8}-[0-9]{6}"), "-<time>");
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string full = told(c, ENOSPC), quota = told(c, EDQUOT);
    EXPECT_EQ(quota, full) << "a full quota is told otherwise than a full disk";
  }
}

// What a shape of the save folder puts at a name.
enum OddKind {
  kAbsent,
  kBestFile,    // the best copy: the newest whole battery save
  kOlderFile,   // an older whole battery save
  kCutFile,     // a file cut short
  kLongBest,    // the best copy followed by more bytes
  kHugeBest,    // the best copy, then zeros to past 64 MiB
  kFifoAt,
  kFolderAt,
  kSocketAt,
  kDeviceAt,
  kDanglingAt,  // a link to nothing
  kLinkToBest,  // a link to a file beside the save folder
  kLinkToOlder,
};

// A shape of "saves" at start: what stands at save.srm and save.srm.bak,
// whether the disk cannot read one of them past its first bytes, whether the
// legacy saves/hollowmere.srm (an older save) is there, and whether a start
// that is not killed goes on from the best copy.
struct KillShape {
  const char *name;
  OddKind srm, bak;
  bool srm_fails, bak_fails;
  bool legacy;
  bool plays_best;
};

const KillShape kKillShapes[] = {
    {"a FIFO at save.srm, the best in the backup", kFifoAt, kBestFile, false, false, false, true},
    {"a folder at save.srm, the best in the backup", kFolderAt, kBestFile, false, false, false, true},
    {"a socket at save.srm, the best in the backup", kSocketAt, kBestFile, false, false, false, true},
    {"a device at save.srm, the best in the backup", kDeviceAt, kBestFile, false, false, false, true},
    {"a link to nothing at save.srm, the best in the backup", kDanglingAt, kBestFile, false, false, false, false},
    {"save.srm a link to the best, an older backup", kLinkToBest, kOlderFile, false, false, false, true},
    {"save.srm cut, the best in the backup", kCutFile, kBestFile, false, false, false, true},
    {"save.srm longer than the RAM (the best first), an older backup", kLongBest, kOlderFile, false, false, false,
     true},
    {"save.srm over 64 MiB (the best first), no backup", kHugeBest, kAbsent, false, false, false, false},
    {"save.srm the best with a read error, no backup", kBestFile, kAbsent, true, false, false, false},
    {"save.srm older with a read error, the best in the backup", kOlderFile, kBestFile, true, false, false, true},
    {"only the backup, the best", kAbsent, kBestFile, false, false, false, false},
    {"a legacy file beside a lone backup, the best", kAbsent, kBestFile, false, false, true, false},
    {"the best in save.srm, a FIFO at the backup", kBestFile, kFifoAt, false, false, false, true},
    {"the best in save.srm, a folder at the backup", kBestFile, kFolderAt, false, false, false, true},
    {"the best in save.srm, a socket at the backup", kBestFile, kSocketAt, false, false, false, true},
    {"the best in save.srm, a device at the backup", kBestFile, kDeviceAt, false, false, false, true},
    {"the best in save.srm, a link to nothing at the backup", kBestFile, kDanglingAt, false, false, false, true},
    {"the best in save.srm, the backup a link to an older file", kBestFile, kLinkToOlder, false, false, false, true},
    {"save.srm cut, the best in a backup with a read error", kCutFile, kBestFile, false, true, false, false},
    {"a FIFO at save.srm, the best in a backup with a read error", kFifoAt, kBestFile, false, true, false, false},
};

constexpr off_t kHugeSize = (64 << 20) + 1;

// Puts `kind` at `path`; a link's file goes beside the save folder.
void put_odd(const char *path, OddKind kind, const std::string &best, const std::string &older) {
  switch (kind) {
    case kAbsent: break;
    case kBestFile: put_file(path, best); break;
    case kOlderFile: put_file(path, older); break;
    case kCutFile: put_file(path, std::string(4096, 'c')); break;
    case kLongBest: put_file(path, best + std::string(808, 'l')); break;
    case kHugeBest:
      put_file(path, best);
      ASSERT_EQ(truncate(path, kHugeSize), 0);
      break;
    case kFifoAt: ASSERT_EQ(mkfifo(path, 0666), 0); break;
    case kFolderAt: ASSERT_EQ(mkdir(path, 0777), 0); break;
    case kSocketAt: put_socket(path); break;
    case kDeviceAt: ASSERT_EQ(put_not_a_file(path, S_IFCHR, ""), 0); break;
    case kDanglingAt: ASSERT_EQ(symlink("nothing-here", path), 0); break;
    case kLinkToBest:
    case kLinkToOlder:
      put_file("elsewhere.srm", kind == kLinkToBest ? best : older);
      ASSERT_EQ(symlink("../elsewhere.srm", path), 0);
      break;
  }
}

// Bytes that must stay in some file: `prefix` at the start of a file of
// `size` bytes (0: of any size from the prefix's on).
struct Kept {
  std::string prefix;
  off_t size;
};

bool still_there(const Kept &want) {
  auto files = saves_entries();
  // A link at a save name leaves the file it points at alone.
  Entry elsewhere;
  if (saves_entry_at("elsewhere.srm", &elsewhere)) files["../elsewhere.srm"] = elsewhere;
  for (const auto &f : files) {
    const Entry &e = f.second;
    if (e.type != S_IFREG || is_temporary(f.first)) continue;
    if (want.size ? e.size != want.size : e.size < (off_t)want.prefix.size()) continue;
    if (e.bytes.compare(0, want.prefix.size(), want.prefix) == 0) return true;
  }
  return false;
}

// The child's stop at a chosen call of the replacement's seams (each step
// asked of the fault seam, each flush and rename told): killed right there,
// as a power cut would stop it. With no stop chosen, only counted.
struct SeamStop {
  static inline int calls, stop_at;
  static void reached() {
    if (++calls == stop_at) kill(getpid(), SIGKILL);
  }
  static bool step(FilePublishStep, const char *) {
    reached();
    return false;
  }
  static void call(const char *, const char *, const char *) { reached(); }
};

const GameInfo kLegacyGame = [] {
  GameInfo info{};
  info.id = "hollowmere";
  return info;
}();

// How one round of the kill test ended, for the tally.
struct KillRound {
  std::string lost, not_played, not_continued;  // what went wrong ("" nothing)
};

// A session started in a child: the load, a change in play or none, the
// battery save at exit. With `stop_at` killed at that seam call; the number
// of seam calls goes to `count_fd` when it finishes. Never returns.
[[noreturn]] void killable_session(bool changes, uint8_t value, int stop_at, int count_fd) {
  int log = open("child.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
  }
  SeamStop::calls = 0;
  SeamStop::stop_at = stop_at;
  file_publish_fault_for_tests = SeamStop::step;
  file_publish_calls_for_tests = SeamStop::call;
  sram_load();
  if (changes) cart_write(g_snes->cart, 0x70, 0x0010, value);
  sram_save_at_exit();
  if (count_fd >= 0 && write(count_fd, &SeamStop::calls, sizeof SeamStop::calls) != sizeof SeamStop::calls) _exit(2);
  _exit(0);
}

// Lays out `shape` in a fresh "saves".
void lay_out(const KillShape &shape, const std::string &best, const std::string &older) {
  ASSERT_EQ(system("rm -rf saves elsewhere.srm"), 0);
  ASSERT_EQ(mkdir("saves", 0777), 0);
  file_read_fault_for_tests = nullptr;
  put_odd("saves/save.srm", shape.srm, best, older);
  put_odd("saves/save.srm.bak", shape.bak, best, older);
  if (shape.legacy) put_file("saves/hollowmere.srm", older);
  if (shape.srm_fails) FailingDisk::fail("saves/save.srm");
  if (shape.bak_fails) FailingDisk::fail("saves/save.srm.bak");
}

// A new session of the shape's game.
void start_session(const KillShape &shape) {
  new_session();
  if (shape.legacy) snes_set_game_hooks(&kLegacyGame);
}

// After the killed session: the temporary files the next start sweeps are
// removed, then three whole sessions (one that changes nothing, two that
// change the RAM) and a fourth start. The best copy (the newest whole battery
// save, which a session that started from it and saved a change replaces)
// must stay in a file throughout; the first start must go on from it where
// the shape promises so; each later start from what the session before
// saved.
KillRound after_the_kill(const KillShape &shape, std::string best, const std::string &changed) {
  KillRound round;
  for (const std::string &name : temporary_files("saves")) {
    struct stat st;
    const std::string path = "saves/" + name;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
  }
  std::vector<Kept> whole;
  if (shape.srm == kLongBest) whole.push_back({best + std::string(808, 'l'), (off_t)kRam + 808});
  if (shape.srm == kHugeBest) whole.push_back({best, kHugeSize});
  // The killed session's change, once it is in a file, is the best copy.
  if (!changed.empty() && still_there({changed, (off_t)kRam})) best = changed;
  std::string left;  // what the session before saved
  for (int session = 1; session <= 4; session++) {
    start_session(shape);
    testing::internal::CaptureStderr();
    sram_load();
    testing::internal::GetCapturedStderr();
    const std::string got = ram(), where = "start " + std::to_string(session) + " (" + sram_load_notice() + ")";
    if (session == 1 && shape.plays_best && got != best && round.not_played.empty())
      round.not_played = where + ": not from the best copy";
    if (session > 1 && !left.empty() && got != left && round.not_continued.empty())
      round.not_continued = where + ": not from what the session before saved";
    if (session == 4) break;
    if (session > 1) play((uint8_t)(0x30 + session));
    const bool from_best = got == best;
    left = sram_save_at_exit() == 1 ? ram() : "";
    if (from_best && !left.empty()) best = left;
    std::vector<Kept> wanted = whole;
    wanted.push_back({best, 0});
    for (const Kept &want : wanted)
      if (!still_there(want) && round.lost.empty())
        round.lost = "after session " + std::to_string(session) + ": a file of " +
                     (want.size ? std::to_string(want.size) : "the best copy's") + " bytes is gone";
  }
  return round;
}

// Sessions killed at random moments of start-up and exit, with odd things
// at save.srm and save.srm.bak and the best copy in one of them: in half the
// rounds a SIGKILL after a random delay, in the other half a stop at a
// random call of the replacement's seams; the session changes the RAM or
// not. Then later whole sessions run; in no round may one of them lose the
// best copy's bytes, start elsewhere than from the best copy where the
// shape's start goes on from it, or start elsewhere than from what the
// session before saved. Each shape's tally is printed.
TEST_F(BatteryFaults, SessionsKilledAtRandomMomentsLoseNoCopy) {
  constexpr int kRoundsPerShape = 20;
  std::mt19937 rng(20261218);
  const std::string best = pattern(kRam, 7), older = pattern(kRam, 8);
  int rounds = 0, by_delay = 0, killed = 0, mid_write = 0, by_seam = 0;
  std::string summary;
  for (const KillShape &shape : kKillShapes) {
    SCOPED_TRACE(shape.name);
    // What one whole session of this shape takes, and how many seam calls
    // it makes, with a change and without.
    long duration_us[2] = {0, 0};
    int calls[2] = {0, 0};
    for (int changes = 0; changes < 2; changes++) {
      lay_out(shape, best, older);
      ASSERT_FALSE(HasFatalFailure());
      start_session(shape);
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      fflush(nullptr);
      struct timespec t0, t1;
      clock_gettime(CLOCK_MONOTONIC, &t0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) killable_session(changes, 0x5A, 0, fds[1]);
      close(fds[1]);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      clock_gettime(CLOCK_MONOTONIC, &t1);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the session did not finish";
      ASSERT_EQ(read(fds[0], &calls[changes], sizeof calls[changes]), (ssize_t)sizeof calls[changes]);
      close(fds[0]);
      duration_us[changes] = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000;
    }
    int lost = 0, not_played = 0, not_continued = 0;
    std::string example;
    for (int r = 0; r < kRoundsPerShape; r++) {
      const bool changes = rng() % 2, by_kill = r % 2 == 0;
      lay_out(shape, best, older);
      ASSERT_FALSE(HasFatalFailure());
      start_session(shape);
      // The change the killed session makes, to the best copy when it
      // starts from it.
      const uint8_t value = (uint8_t)~(uint8_t)best[kPlayedByte];
      std::string changed;
      if (changes) {
        changed = best;
        changed[kPlayedByte] = (char)value;
      }
      const int stop_at = by_kill || calls[changes] == 0 ? 0 : 1 + (int)(rng() % (unsigned)calls[changes]);
      const long delay = by_kill ? (long)(rng() % (unsigned long)(duration_us[changes] + 1)) : 0;
      fflush(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) killable_session(changes, value, stop_at, -1);
      if (by_kill) {
        struct timespec ts = {delay / 1000000, (delay % 1000000) * 1000};
        nanosleep(&ts, nullptr);
        kill(pid, SIGKILL);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      rounds++;
      const bool stopped = WIFSIGNALED(status);
      if (by_kill) {
        by_delay++;
        killed += stopped;
        mid_write += stopped && !temporary_files("saves").empty();
      } else {
        by_seam += stopped;
      }
      const KillRound round = after_the_kill(shape, best, changed);
      lost += !round.lost.empty();
      not_played += !round.not_played.empty();
      not_continued += !round.not_continued.empty();
      const std::string how = by_kill ? "killed after " + std::to_string(delay) + " us"
                                      : "stopped at seam call " + std::to_string(stop_at) + " of " +
                                            std::to_string(calls[changes]);
      const std::string what = !round.lost.empty() ? round.lost : !round.not_played.empty() ? round.not_played
                                                                                              : round.not_continued;
      if (example.empty() && !what.empty())
        example = "round " + std::to_string(r) + ", " + how + (changes ? ", a changing" : ", an unchanged") +
                  " session: " + what;
    }
    if (lost + not_played + not_continued > 0)
      summary += std::string("\n  ") + shape.name + ": " + std::to_string(lost) + " lost the best copy, " +
                 std::to_string(not_played) + " did not start from it, " + std::to_string(not_continued) +
                 " did not start from the session before; e.g. " + example;
  }
  // Not conditions of the test: where the kills landed.
  std::printf("[kill test] %d rounds: %d killed after a random delay (%d before the session ended, %d of them "
              "inside a write), %d stopped at a seam call\n",
              rounds, by_delay, killed, mid_write, by_seam);
  EXPECT_EQ(summary, "") << "rounds of " << kRoundsPerShape << " per shape where a later session went wrong:";
}

}  // namespace
