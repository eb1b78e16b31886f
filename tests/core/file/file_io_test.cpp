// The regular-file reader and the crash-safe writer's names, in a temporary
// folder: what stands in place of a file is named and never waited on, a
// link planted at a name the writer might pick is not written through, and
// only the writer's own stale temporaries are removed.
#include "core/file/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

TEST(FileRead, OnlyRegularFilesAreOpened) {
  TempDir dir{"file_io"};
  temp_write(dir / "file", "bytes");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0777), 0);
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "none").c_str(), (dir / "dangling").c_str()), 0);
  struct Case {
    std::string path;
    bool opens;
    const char *found;  // what the reader says stands there instead
  } cases[] = {
      {dir / "file", true, nullptr},       {dir / "link", true, nullptr},
      {dir / "fifo", false, "a FIFO"},     {"/dev/null", false, "a device"},
      {dir / "folder", false, "a folder"}, {dir / "missing", false, nullptr},
      {dir / "dangling", false, nullptr},  {"", false, nullptr},
  };
  for (const Case &c : cases) {
    const char *found = "unset";
    int fd = file_open_regular(c.path.c_str(), &found);
    EXPECT_EQ(fd >= 0, c.opens) << c.path;
    if (fd >= 0) close(fd);
    if (c.found) {
      EXPECT_STREQ(found, c.found) << c.path;
    } else {
      EXPECT_EQ(found, nullptr) << c.path;
    }
    if (!c.opens) {
      EXPECT_STREQ(file_kind_at(c.path.c_str()), c.found) << c.path;
    }
  }
  std::string text;
  EXPECT_EQ(file_read_regular((dir / "file").c_str(), 5, &text, nullptr), 0);
  EXPECT_EQ(text, "bytes");
  EXPECT_EQ(file_read_regular((dir / "file").c_str(), 4, &text, nullptr), 2) << "over the limit";
  EXPECT_EQ(file_read_regular((dir / "fifo").c_str(), 4, &text, nullptr), 1);
}

// A link or a file planted at the old fixed temporary name, or a link at the
// target, is not written through; the target becomes a file of its own.
TEST(FilePublish, PlantedLinksAreReplacedNotFollowed) {
  TempDir dir{"file_io"};
  temp_write(dir / "victim", "keep me");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "save.tmp").c_str()), 0);
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "save").c_str()), 0);
  std::string message;
  ASSERT_EQ(file_publish((dir / "save").c_str(), "new", 3, false, &message), 1) << message;
  EXPECT_EQ(temp_read(dir / "victim"), "keep me");
  EXPECT_EQ(temp_read(dir / "save"), "new");
  struct stat st;
  ASSERT_EQ(lstat((dir / "save").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // A failure names the file the player knows, not the temporary one.
  EXPECT_EQ(file_publish((dir / "missing/save").c_str(), "x", 1, false, &message), 0);
  EXPECT_EQ(message, "Unable to write " + (dir / "missing/save") + ": No such file or directory");
  EXPECT_EQ(errno, ENOENT);
}

// Only a file becomes the backup: a link at the name is replaced by the new
// file, and what it named is either copied into the backup (a file) or, when
// it is no file, leaves the whole backup there as it was. Nothing is written
// through a link, and the devices stay devices.
TEST(FilePublish, OnlyAFileBecomesTheBackup) {
  struct Case {
    const char *name;
    std::string target;  // what the link at the name points to
    const char *backup;  // the backup's bytes afterwards
  } cases[] = {
      {"a link to /dev/null", "/dev/null", "whole backup"},
      {"a link to /dev/zero", "/dev/zero", "whole backup"},
      {"a link to nothing", "missing", "whole backup"},
      {"a link to a file", "other", "the other file"},
  };
  for (const Case &c : cases) {
    TempDir dir{"file_io"};
    const std::string save = dir / "save", other = dir / "other";
    temp_write(save + ".bak", "whole backup");
    temp_write(other, "the other file");
    ASSERT_EQ(symlink(c.target.c_str(), save.c_str()), 0) << c.name;
    std::string message;
    ASSERT_EQ(file_publish(save.c_str(), "new", 3, true, &message), 1) << c.name << ": " << message;
    struct stat st;
    ASSERT_EQ(lstat(save.c_str(), &st), 0);
    // (Nothing is read through a link here: one to /dev/zero has no end.)
    if (!S_ISREG(st.st_mode)) {
      ADD_FAILURE() << c.name << ": the link is still there";
      continue;
    }
    EXPECT_EQ(temp_read(save), "new") << c.name;
    ASSERT_EQ(lstat((save + ".bak").c_str(), &st), 0) << c.name;
    if (!S_ISREG(st.st_mode)) {
      ADD_FAILURE() << c.name << ": what is not a file became the backup";
      continue;
    }
    EXPECT_EQ(temp_read(save + ".bak"), c.backup) << c.name;
    EXPECT_EQ(temp_read(other), "the other file") << c.name << ": written through the link";
  }
  struct stat st;
  EXPECT_TRUE(stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode));
  EXPECT_TRUE(stat("/dev/zero", &st) == 0 && S_ISCHR(st.st_mode));
}

// The writers of kept-aside names never replace what is already there (a
// file, a link, a folder): they refuse with EEXIST and leave no temporary
// file; a free name is written or moved to.
TEST(FilePublish, NewNamesNeverReplaceOneTaken) {
  TempDir dir{"file_io"};
  temp_write(dir / "victim", "keep me");
  temp_write(dir / "file", "taken");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0777), 0);
  temp_write(dir / "moved", "to move");
  for (const char *taken : {"file", "link", "folder"}) {
    const std::string name = dir / taken;
    struct stat before, after;
    ASSERT_EQ(lstat(name.c_str(), &before), 0);
    std::string message;
    errno = 0;
    EXPECT_EQ(file_publish_new(name.c_str(), "new", 3, &message), 0) << taken;
    EXPECT_EQ(errno, EEXIST) << taken;
    EXPECT_EQ(file_move_new((dir / "moved").c_str(), name.c_str()), -1) << taken;
    EXPECT_EQ(errno, EEXIST) << taken;
    ASSERT_EQ(lstat(name.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << taken << " was replaced";
  }
  EXPECT_EQ(temp_read(dir / "file"), "taken");
  EXPECT_EQ(temp_read(dir / "victim"), "keep me");
  EXPECT_EQ(temp_read(dir / "moved"), "to move");
  std::string message;
  EXPECT_EQ(file_publish_new((dir / "free").c_str(), "new", 3, &message), 1) << message;
  EXPECT_EQ(temp_read(dir / "free"), "new");
  EXPECT_EQ(file_move_new((dir / "moved").c_str(), (dir / "free2").c_str()), 0);
  EXPECT_EQ(temp_read(dir / "free2"), "to move");
  int left = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path))
    left += e.path().filename().string().find(".tmp.") != std::string::npos;
  EXPECT_EQ(left, 0) << "a temporary file was left";
}

// The calls a replacement makes, as the seam tells them.
struct PublishCall {
  std::string call, name, onto;
};
std::vector<PublishCall> g_publish_calls;

// The new bytes are on the disk before the name points at them, and the
// rename is made durable after it: a power loss at any moment leaves the old
// file or the whole new one under the name, never a file of the new name
// whose bytes never reached the disk.
TEST(FilePublish, TheNewFileIsFlushedBeforeItsRenameAndTheFolderAfter) {
  struct Case {
    const char *name;
    bool existing, keep_backup;
  } cases[] = {
      {"a new file", false, false},
      {"over a file", true, false},
      {"over a file, keeping the backup", true, true},
  };
  for (const Case &c : cases) {
    TempDir dir{"file_io"};
    const std::string save = dir / "save";
    if (c.existing) temp_write(save, "old");
    g_publish_calls.clear();
    file_publish_calls_for_tests = [](const char *call, const char *name, const char *onto) {
      g_publish_calls.push_back({call, name, onto ? onto : ""});
    };
    std::string message;
    const int ok = file_publish(save.c_str(), "new", 3, c.keep_backup, &message);
    file_publish_calls_for_tests = nullptr;
    ASSERT_EQ(ok, 1) << c.name << ": " << message;
    EXPECT_EQ(temp_read(save), "new") << c.name;
    const std::vector<PublishCall> &calls = g_publish_calls;
    std::string seen;
    for (const PublishCall &k : calls) seen += k.call + " " + k.name + (k.onto.empty() ? "" : " -> " + k.onto) + "\n";
    size_t rename_at = calls.size();
    for (size_t i = 0; i < calls.size(); i++)
      if (calls[i].call == "rename" && calls[i].onto == save) rename_at = i;
    ASSERT_LT(rename_at, calls.size()) << c.name << ": no rename onto the file\n" << seen;
    const std::string fresh = calls[rename_at].name;
    EXPECT_EQ(fresh.rfind(save + ".tmp.", 0), 0u) << c.name << ": renamed from " << fresh;
    bool flushed = false, folder = false;
    for (size_t i = 0; i < rename_at; i++) flushed = flushed || (calls[i].call == "flush" && calls[i].name == fresh);
    for (size_t i = rename_at + 1; i < calls.size(); i++)
      folder = folder || (calls[i].call == "flush folder" && calls[i].name == dir.path);
    EXPECT_TRUE(flushed) << c.name << ": the new file was not flushed before its rename\n" << seen;
    EXPECT_TRUE(folder) << c.name << ": the folder was not flushed after the rename\n" << seen;
    if (c.keep_backup) {
      EXPECT_EQ(temp_read(save + ".bak"), "old") << c.name;
    }
  }
}

TEST(FileTemporaries, OnlyOurOwnStaleNamesAreRemoved) {
  const char *const suffixes[] = {".srm", ".sav", nullptr};
  struct Case {
    const char *name;
    bool ours;
  } names[] = {
      {"save.srm.tmp.aB3xY9", true},  {"save1.sav.tmp.000000", true}, {"save.srm.tmp.aB3xY", false},
      {"save.srm.tmp.aB3xY90", false}, {"save.srm.tmp.aB-xY9", false}, {"notes.txt.tmp.aB3xY9", false},
      {".srm.tmp.aB3xY9", false},     {"save.srm", false},
  };
  for (const Case &c : names) EXPECT_EQ(file_is_temporary_name(c.name, suffixes), c.ours) << c.name;

  TempDir dir{"file_io"};
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  auto plant = [&](const char *name, long age) {
    temp_write(dir / name, "left");
    struct timespec t[2] = {{now.tv_sec - age, 0}, {now.tv_sec - age, 0}};
    utimensat(AT_FDCWD, (dir / name).c_str(), t, 0);
  };
  plant("save.srm.tmp.old001", 600);
  plant("save.srm.tmp.new001", -600);
  plant("other.txt.tmp.old002", 600);
  EXPECT_EQ(file_remove_stale_temporaries(dir.path.c_str(), suffixes, now), 1);
  EXPECT_NE(access((dir / "save.srm.tmp.old001").c_str(), F_OK), 0);
  EXPECT_EQ(access((dir / "save.srm.tmp.new001").c_str(), F_OK), 0) << "younger than the run";
  EXPECT_EQ(access((dir / "other.txt.tmp.old002").c_str(), F_OK), 0) << "not our name";
}

// Whole names: the temporary files of exactly those files, for folders
// that hold other files of the same endings.
TEST(FileTemporaries, WholeNamesMatchOnlyThoseFiles) {
  const char *const bases[] = {"config.ini", "rom.cfg", nullptr};
  struct Case {
    const char *name;
    bool ours;
  } names[] = {
      {"config.ini.tmp.aB3xY9", true},   {"rom.cfg.tmp.000000", true},     {"myconfig.ini.tmp.aB3xY9", false},
      {"config.ini.tmp.aB3xY", false},   {"config.ini.tmp.a-3xY9", false}, {"config.ini", false},
      {"rom.cfg.bak.tmp.aB3xY9", false}, {".tmp.aB3xY9", false},
  };
  for (const Case &c : names) EXPECT_EQ(file_is_temporary_of(c.name, bases), c.ours) << c.name;
  TempDir dir{"file_io"};
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  for (const char *name : {"config.ini.tmp.old001", "myconfig.ini.tmp.old002"}) {
    temp_write(dir / name, "left");
    struct timespec t[2] = {{now.tv_sec - 600, 0}, {now.tv_sec - 600, 0}};
    utimensat(AT_FDCWD, (dir / name).c_str(), t, 0);
  }
  EXPECT_EQ(file_remove_stale_temporaries_of(dir.path.c_str(), bases, now), 1);
  EXPECT_EQ(access((dir / "myconfig.ini.tmp.old002").c_str(), F_OK), 0) << "not our name";
}

// The writer of files written as they go (dumps, logs): a file or nothing
// at the name is written, anything else is refused at once and left as it
// is, a link and the file it names included.
TEST(FileWrite, OnlyFilesAreWrittenAndLinksNotFollowed) {
  TempDir dir{"file_io"};
  temp_write(dir / "victim", "keep me");
  temp_write(dir / "old", "old bytes");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0777), 0);
  struct Case {
    const char *name;
    bool append, opens;
    const char *found;   // what the refusal names
    const char *result;  // the file's bytes afterwards
  } cases[] = {
      {"new", false, true, nullptr, "x"},
      {"old", false, true, nullptr, "x"},
      {"old", true, true, nullptr, "xx"},
      {"link", false, false, "a link", nullptr},
      {"fifo", false, false, "a FIFO", nullptr},
      {"folder", false, false, "a folder", nullptr},
  };
  for (const Case &c : cases) {
    const char *found = "stale";
    FILE *f = file_fopen_write((dir / c.name).c_str(), c.append, &found);
    EXPECT_EQ(f != nullptr, c.opens) << c.name;
    if (f) {
      EXPECT_EQ(found, nullptr) << c.name;
      std::fputs("x", f);
      std::fclose(f);
      EXPECT_EQ(temp_read(dir / c.name), c.result) << c.name;
    } else {
      EXPECT_STREQ(found, c.found) << c.name;
    }
  }
  EXPECT_EQ(temp_read(dir / "victim"), "keep me");
  struct stat st;
  ASSERT_EQ(lstat((dir / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
