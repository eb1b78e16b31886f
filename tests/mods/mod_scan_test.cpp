/*
 * Builds package trees in a scratch directory, runs the ModRuntime scan over them, and checks
 * which packages come out, which entries are passed over and which errors end the scan. Each tree
 * has to be complete before scan is called, since the runtime is filled by that single call. The
 * tests then compare the flattened package list, or the error text, with literal values.
 */
#include "mods/mod_model.h"

#include "mod_test_util.h"

#include <gtest/gtest.h>

namespace {

// Same digits as the rom_sha256 in manifest_text, so installed test packages target the ROM that
// scan sets.
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Keeps the runtime beside the result, so a test can also look at what a failed scan left behind.
struct Scan {
  bool ok;
  std::string error;
  ModRuntime rt;
};

Scan scan(const fs::path &root) {
  Scan s;
  s.rt.root = root;
  s.rt.game_id = "hollowmere";
  s.rt.rom_sha256 = kSha;
  s.ok = s.rt.scan_packages(&s.error);
  return s;
}

// Directory names and manifest fields are separate arguments so that a case can make them
// disagree: "pkg", "1.0", "pkg", "1.0.0" writes packages/pkg/1.0/manifest.toml declaring version
// 1.0.0.
void install(const fs::path &root, const std::string &dir_id, const std::string &dir_version, const std::string &id,
             const std::string &version) {
  write_file(root / "packages" / dir_id / dir_version / "manifest.toml", manifest_text(id, version));
}

// Entries come out in the iteration order of the two maps, so expected lists must be written by
// id, then by version.
std::vector<std::string> listed(const ModRuntime &rt) {
  std::vector<std::string> out;
  for (const auto &[id, versions] : rt.packages)
    for (const auto &[version, pkg] : versions) out.push_back(id + " " + version);
  return out;
}

}  // namespace

TEST(ModScan, MissingDirectoryGivesOnlyTheBuiltInPackage) {
  ScratchDir dir;
  // Only dir.path exists here; the scan itself has to create both "mods" and "packages" below it.
  Scan s = scan(dir.path / "mods");
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_TRUE(fs::is_directory(dir.path / "mods" / "packages"));
  EXPECT_EQ(listed(s.rt), std::vector<std::string>{"tolvane.diagnostics.coverage 1.0.0"});
  const ModPackage &cov = s.rt.packages.at(MOD_COVERAGE_PACKAGE_ID).at(MOD_COVERAGE_VERSION);
  EXPECT_TRUE(cov.engine_owned);
  EXPECT_EQ(cov.name, "Developer diagnostics");
  EXPECT_EQ(cov.author, "tolvane");
  ASSERT_EQ(cov.targets.size(), 1u);
  EXPECT_EQ(cov.targets[0].game_id, "hollowmere");
  EXPECT_EQ(cov.targets[0].rom_sha256, kSha);
  ASSERT_EQ(cov.features.size(), 1u);
  EXPECT_EQ(cov.features[0].id, "capture");
  EXPECT_EQ(cov.features[0].name, "Coverage Capture");
  EXPECT_EQ(cov.features[0].group, "Developer");
  EXPECT_FALSE(cov.features[0].default_enabled);
  EXPECT_TRUE(cov.directory.empty());
}

TEST(ModScan, SkipsWhatIsNotAPackage) {
  ScratchDir dir;
  const fs::path root = dir.path;
  const fs::path pk = root / "packages";
  install(root, "good", "1.0", "good", "1.0");
  install(root, "good", "2.0", "good", "2.0");
  write_file(pk / "loose-file", "x");
  write_file(pk / "good" / "loose-file", "x");
  fs::create_directories(pk / "empty" / "1.0");                      // no manifest
  fs::create_directories(pk / "dirman" / "1.0" / "manifest.toml");  // manifest is a directory
  fs::create_directories(pk / "linkdir" / "1.0");
  fs::create_directory_symlink(pk / "empty", pk / "linkdir" / "1.0" / "manifest.toml");
  fs::create_directories(pk / "dangling" / "1.0");
  fs::create_symlink(root / "nowhere", pk / "dangling" / "1.0" / "manifest.toml");
  write_file(root / "elsewhere" / "linked.toml", manifest_text("linked", "1.0"));
  fs::create_directories(pk / "linked" / "1.0");
  // A manifest that is a link to a regular file does count, so "linked 1.0" is expected below.
  fs::create_symlink(root / "elsewhere" / "linked.toml", pk / "linked" / "1.0" / "manifest.toml");
  install(root / "outside", "symid", "1.0", "symid", "1.0");
  // The manifest behind this link is valid, yet a linked id directory is skipped; the symver lines
  // do the same one level down, at the version directory.
  fs::create_directory_symlink(root / "outside" / "packages" / "symid", pk / "symid");
  install(root / "outside", "symver", "1.0", "symver", "1.0");
  fs::create_directories(pk / "symver");
  fs::create_directory_symlink(root / "outside" / "packages" / "symver" / "1.0", pk / "symver" / "1.0");

  Scan s = scan(root);
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(listed(s.rt), (std::vector<std::string>{"good 1.0", "good 2.0", "linked 1.0",
                                                    "tolvane.diagnostics.coverage 1.0.0"}));
  EXPECT_EQ(s.rt.packages["good"]["2.0"].directory, pk / "good" / "2.0");
}

TEST(ModScan, OneBadPackageFailsTheScan) {
  struct Case {
    const char *name;
    std::string dir_id, dir_version, id, version;
    std::string message;  // a "@" stands for the manifest path
  } cases[] = {
      {"version mismatch", "pkg", "1.0", "pkg", "1.0.0", "package directory does not match manifest: @"},
      {"id letter case", "Foo", "1.0", "foo", "1.0", "package directory does not match manifest: @"},
      {"engine-owned id", MOD_COVERAGE_PACKAGE_ID, "1.0.0", MOD_COVERAGE_PACKAGE_ID, "1.0.0",
       "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."},
      {"invalid manifest", "pkg", "1.0", "Bad Id", "1.0", "manifest is missing required package fields"},
  };
  for (const Case &c : cases) {
    ScratchDir dir;
    install(dir.path, c.dir_id, c.dir_version, c.id, c.version);
    Scan s = scan(dir.path);
    EXPECT_FALSE(s.ok) << c.name;
    std::string want = c.message;
    // Messages without a "@" are compared as they stand.
    if (size_t at = want.find('@'); at != std::string::npos)
      want.replace(at, 1, (dir.path / "packages" / c.dir_id / c.dir_version / "manifest.toml").string());
    EXPECT_EQ(s.error, want) << c.name;
    // After a failure not even the built-in package is registered.
    EXPECT_EQ(s.rt.packages.count(MOD_COVERAGE_PACKAGE_ID), 0u) << c.name;
  }
  ScratchDir dir;
  write_file(dir.path / "packages", "a file where the directory should be");
  Scan s = scan(dir.path);
  EXPECT_FALSE(s.ok);
  // rfind from position 0 tests for a prefix, leaving the end of the message open.
  EXPECT_EQ(s.error.rfind("cannot create mods directory: ", 0), 0u) << s.error;
}
