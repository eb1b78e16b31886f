// The configuration file's replacement: a fresh temporary name each time, so
// a file left at an older run's temporary name, or a link planted there,
// neither blocks the write nor receives it; a link to the file stays a link
// and the file keeps its permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/settings/config.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ConfigReplace, TemporaryNamesAreFresh) {
  TempDir dir("config_replace");
  const std::string path = dir / "config.ini";
  temp_write(path, "old\n");
  // The name a temporary file of this process once had, and a link there.
  const std::string stale = path + ".tmp" + std::to_string((long)getpid());
  temp_write(stale, "stale\n");
  temp_write(dir / "victim", "keep me\n");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_TRUE(config_replace_file(path.c_str(), "new\n", 4));
  EXPECT_EQ(temp_read(path), "new\n");
  EXPECT_EQ(temp_read(stale), "stale\n");
  EXPECT_EQ(temp_read(dir / "victim"), "keep me\n");
  ASSERT_TRUE(config_replace_file(path.c_str(), "newer\n", 6)) << "the second write in a process";
  EXPECT_EQ(temp_read(path), "newer\n");
  int entries = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path)) entries += e.exists() || e.is_symlink();
  EXPECT_EQ(entries, 4) << "a temporary file was left behind";  // the file, the stale one, the link, its target
}

TEST(ConfigReplace, ALinkStaysALinkAndTheModeIsKept) {
  TempDir dir("config_replace");
  const std::string real = dir / "real.ini", link = dir / "config.ini";
  temp_write(real, "old\n");
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(config_replace_file(link.c_str(), "new\n", 4));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(temp_read(real), "new\n");
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
