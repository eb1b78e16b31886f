// POSIX platform layer.
#include "host/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host_test_util.h"

namespace {

TEST(PlatformPaths, FullPathOfExistingAndMissingFiles) {
  TempDir dir;
  CwdGuard cwd;
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  char real[4096];
  ASSERT_TRUE(realpath(dir.path.c_str(), real));
  write_file("a.sfc", "x");
  struct Case {
    const char *in;
    std::string want;
  } cases[] = {{"a.sfc", std::string(real) + "/a.sfc"},
               {"./sub/../missing.sfc", std::string(real) + "/missing.sfc"},
               {"/x//y/./z/..", "/x/y"}};
  for (const Case &c : cases) {
    char out[1024];
    ASSERT_EQ(platform_full_path(c.in, out, sizeof out), 1) << c.in;
    EXPECT_EQ(out, c.want) << c.in;
  }
  char tiny[4];
  EXPECT_EQ(platform_full_path("a.sfc", tiny, sizeof tiny), 0);
  EXPECT_EQ(platform_full_path("", tiny, sizeof tiny), 0);
}

TEST(PlatformPaths, ModulePathAndOverride) {
  char out[1024];
  ASSERT_GT(platform_module_path(out, sizeof out), 0u);
  EXPECT_EQ(out[0], '/');
  platform_set_module_path_override("/opt/game/bin/game");
  EXPECT_EQ(platform_module_path(out, sizeof out), 18u);
  EXPECT_STREQ(out, "/opt/game/bin/game");
  EXPECT_EQ(platform_module_path(out, 10), 0u);
  platform_set_module_path_override(nullptr);
}

TEST(PlatformFiles, DirectoriesAreNotReadableFiles) {
  TempDir dir;
  std::string f = dir.path + "/f";
  write_file(f, "x");
  EXPECT_EQ(platform_file_readable(f.c_str()), 1);
  EXPECT_EQ(platform_file_readable(dir.path.c_str()), 0);
  EXPECT_EQ(platform_file_readable((dir.path + "/none").c_str()), 0);
  EXPECT_EQ(platform_is_directory(dir.path.c_str()), 1);
  int count = 0;
  EXPECT_EQ(platform_list_directory(
                dir.path.c_str(), [](const char *, void *d) { return ++*(int *)d, 1; }, &count),
            1);
  EXPECT_EQ(count, 1);
}

TEST(PlatformFiles, WriteProbeNeverFollowsOrClobbers) {
  TempDir dir;
  std::string target = dir.path + "/precious";
  write_file(target, "keep me");
  std::string probe = dir.path + "/probe";
  ASSERT_EQ(symlink(target.c_str(), probe.c_str()), 0);
  EXPECT_EQ(platform_write_probe(probe.c_str()), 0);
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_TRUE(file_exists(probe));
  std::string fresh = dir.path + "/fresh";
  EXPECT_EQ(platform_write_probe(fresh.c_str()), 1);
  EXPECT_FALSE(file_exists(fresh)) << "the probe is removed after use";
}

TEST(PlatformDialog, ReportsNoDialogAndCanBeReplaced) {
  char out[64] = "stale";
  EXPECT_EQ(platform_open_rom_dialog(out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  platform_set_open_rom_dialog([](char *o, size_t n) { return snprintf(o, n, "/x.sfc"), 1; });
  EXPECT_EQ(platform_open_rom_dialog(out, sizeof out), 1);
  EXPECT_STREQ(out, "/x.sfc");
  platform_set_open_rom_dialog(nullptr);
}

}  // namespace
