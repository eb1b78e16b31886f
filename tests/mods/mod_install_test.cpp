/*
 * Installs archives built in one scratch directory into a mods root in another, then compares the
 * resulting directory tree and error text with what is expected. A successful install ends up in
 * packages/<id>/<version>, both names taken from the manifest. The failing cases cover bad
 * archives, symbolic links on the way to that directory and a rename that fails. After each
 * install the tests also look for leftover staging directories in the mods root.
 */
#include "mods/mod_install.h"

#include "mods/mod_model.h"
#include "mod_test_util.h"

#include <gtest/gtest.h>

namespace {

// The strings start empty, so a test can tell whether a refused install wrote to id.
struct Install {
  bool ok;
  std::string id, version, error;
};

Install install(const fs::path &root, const fs::path &archive, bool replace = false) {
  Install r;
  r.ok = mod_install_archive(root, archive, &r.id, &r.version, &r.error, replace);
  return r;
}

fs::path archive_at(const fs::path &dir, const std::string &file, const std::vector<ZipItem> &items) {
  write_bytes(dir / file, make_zip(items));
  return dir / file;
}

// Entries of `dir` whose name begins with ".staging-".
int staging_left(const fs::path &root) {
  int n = 0;
  // A refused install may never have created the root, and directory_iterator throws on a missing
  // path.
  if (!fs::exists(root)) return 0;
  // rfind() with position 0 matches only at the start of the name; the comparison adds 0 or 1.
  for (const auto &e : fs::directory_iterator(root)) n += e.path().filename().string().rfind(".staging-", 0) == 0;
  return n;
}

// Order matters: a test below corrupts the entry at index 2, data/level.bin, and expects its name
// in the error.
std::vector<ZipItem> package_items(const std::string &id, const std::string &version, const std::string &payload) {
  return {{"manifest.toml", bytes_of(manifest_text(id, version))},
          {"data/", {}, 0},
          {"data/level.bin", bytes_of(payload)},
          {"readme.txt", bytes_of("read me"), 0}};
}

}  // namespace

TEST(ModInstall, InstallsAndRescanFindsIt) {
  // The archives lie outside the root, so whatever appears in the root came from the installer.
  ScratchDir in, root;
  fs::path archive = archive_at(in.path, "demo.snesmod", package_items("demo.pkg", "1.2.0", "first"));
  Install r = install(root.path, archive);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.id, "demo.pkg");
  EXPECT_EQ(r.version, "1.2.0");
  const fs::path dest = root.path / "packages" / "demo.pkg" / "1.2.0";
  // Directories are listed with a trailing slash and empty content.
  std::vector<std::pair<std::string, std::string>> want = {{"data/", ""},
                                                           {"data/level.bin", "first"},
                                                           {"manifest.toml", manifest_text("demo.pkg", "1.2.0")},
                                                           {"readme.txt", "read me"}};
  EXPECT_EQ(tree_of(dest), want);
  EXPECT_EQ(staging_left(root.path), 0);

  // A new runtime has no memory of the install, so it can find the package only by scanning the
  // disk.
  ModRuntime rt;
  rt.root = root.path;
  std::string error;
  ASSERT_TRUE(rt.scan_packages(&error)) << error;
  EXPECT_EQ(rt.packages.count("demo.pkg"), 1u);
  // This package was in no archive; the scan is expected to list it as well.
  EXPECT_EQ(rt.packages.count(MOD_COVERAGE_PACKAGE_ID), 1u);

  // Again without replace: refused, the first stays.
  fs::path second = archive_at(in.path, "demo2.snesmod", package_items("demo.pkg", "1.2.0", "second"));
  // The archive has another file name but the same id and version, so the refusal rests on the
  // manifest.
  Install again = install(root.path, second);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, "demo.pkg 1.2.0 is already installed");
  EXPECT_EQ(tree_of(dest), want);
  EXPECT_EQ(staging_left(root.path), 0);

  // With replace: the new files only.
  std::vector<ZipItem> smaller = {{"manifest.toml", bytes_of(manifest_text("demo.pkg", "1.2.0"))},
                                  {"new.bin", bytes_of("new")}};
  Install replaced = install(root.path, archive_at(in.path, "demo3.snesmod", smaller), true);
  ASSERT_TRUE(replaced.ok) << replaced.error;
  // data/level.bin and readme.txt are gone: replacing swaps the whole version directory and
  // doesn't merge into it.
  EXPECT_EQ(tree_of(dest), (std::vector<std::pair<std::string, std::string>>{
                               {"manifest.toml", manifest_text("demo.pkg", "1.2.0")}, {"new.bin", "new"}}));
  EXPECT_EQ(staging_left(root.path), 0);
}

TEST(ModInstall, RefusalsLeaveNothingBehind) {
  const std::vector<ZipItem> good = package_items("demo.pkg", "1.0", "x");
  std::vector<ZipItem> nested = {{"sub/manifest.toml", bytes_of(manifest_text("demo.pkg", "1.0"))}};
  // The trailing slash makes this entry a directory, which doesn't count as a manifest.
  std::vector<ZipItem> dir_entry = {{"manifest.toml/", {}, 0}};
  std::vector<ZipItem> bad_manifest = {{"manifest.toml", bytes_of("format_version = 1\n")}, {"a.bin", bytes_of("a")}};
  std::vector<ZipItem> bad_crc = good;
  // Only the stored checksum is changed; the data of data/level.bin stays as it was.
  bad_crc[2].crc = 7;
  std::vector<ZipItem> traversal = good;
  traversal.push_back({"../../escaped.txt", bytes_of("x")});
  // The version passes through TOML, which resolves escapes a second time. "a\\\\b" in this source
  // is a\\b in the manifest and a\b as the version; "1\\t0" ends up with a real tab, which the
  // error prints as \x09.
  auto with_version = [](const std::string &v) {
    return std::vector<ZipItem>{{"manifest.toml", bytes_of(manifest_text("demo.pkg", v))}, {"a.bin", bytes_of("a")}};
  };
  const std::string unusable = "cannot be used as a directory name";
  std::vector<ZipItem> long_element = good;
  // One path element of 256 bytes. The version case further down uses the same length for a
  // directory name.
  long_element.push_back({"data/" + std::string(256, 'n'), bytes_of("x")});
  // "aux", like "nul" below, is a reserved device name on Windows and can't be an ordinary
  // directory there.
  std::vector<ZipItem> device_id = {{"manifest.toml", bytes_of(manifest_text("aux", "1.0"))}};
  // Two manifests: extracting both would install the second, while the
  // archive shows the first.
  std::vector<ZipItem> two_manifests = good;
  two_manifests.push_back({"manifest.toml", bytes_of(manifest_text("other.pkg", "9.9"))});
  std::vector<ZipItem> two_payloads = good;
  // A different spelling of data/level.bin. Both would be written to the same file, so names have
  // to be compared by the path they lead to, while the error quotes the entry as written.
  two_payloads.push_back({"data/./level.bin", bytes_of("replaced")});

  struct Case {
    const char *name;
    std::string file;
    std::vector<ZipItem> items;
    std::string message;  // a leading "~" means "contains"
  } cases[] = {
      {"extension in capitals", "demo.SNESMOD", good, "SNES mod archives must use the .snesmod extension"},
      {"zip extension", "demo.zip", good, "SNES mod archives must use the .snesmod extension"},
      {"name is only the extension", ".snesmod", good, "SNES mod archives must use the .snesmod extension"},
      {"manifest only in a sub-directory", "a.snesmod", nested, "archive has no root manifest.toml"},
      {"manifest is a directory entry", "a.snesmod", dir_entry, "archive has no root manifest.toml"},
      {"invalid manifest", "a.snesmod", bad_manifest, "manifest is missing required package fields"},
      {"bad CRC", "a.snesmod", bad_crc, "ZIP entry checksum failed: data/level.bin"},
      {"traversal", "a.snesmod", traversal, "unsafe ZIP path: ../../escaped.txt"},
      {"version ..", "a.snesmod", with_version(".."), "~" + unusable},
      {"version with a slash", "a.snesmod", with_version("a/b"), "~" + unusable},
      {"version with a backslash", "a.snesmod", with_version("a\\\\b"), "~" + unusable},
      {"version with a colon", "a.snesmod", with_version("1:0"), "~" + unusable},
      {"version with a trailing dot", "a.snesmod", with_version("1.0."), "~" + unusable},
      {"version is a device name", "a.snesmod", with_version("nul"), "~" + unusable},
      {"version with a tab", "a.snesmod", with_version("1\\t0"), "package version '1\\x090' " + unusable},
      {"version of 256 bytes", "a.snesmod", with_version(std::string(256, 'v')),
       "package version '" + std::string(256, 'v') + "' " + unusable},
      {"element longer than a file name", "a.snesmod", long_element,
       "unsafe ZIP path: data/" + std::string(256, 'n')},
      {"id is a device name", "a.snesmod", device_id, "package id 'aux' cannot be used as a directory name"},
      {"two manifest.toml entries", "a.snesmod", two_manifests, "ZIP entry name appears twice: manifest.toml"},
      {"a file named twice", "a.snesmod", two_payloads, "ZIP entry name appears twice: data/./level.bin"},
  };
  for (const Case &c : cases) {
    ScratchDir in, root;
    Install r;
    // The mods root is one level below the scratch directory and does not exist yet. From a
    // staging directory in it, ../../escaped.txt would land beside "mods", where the listing below
    // would show it.
    EXPECT_NO_THROW(r = install(root.path / "mods", archive_at(in.path, c.file, c.items))) << c.name;
    EXPECT_FALSE(r.ok) << c.name;
    if (c.message[0] == '~') {
      EXPECT_NE(r.error.find(c.message.substr(1)), std::string::npos) << c.name << ": " << r.error;
    } else {
      EXPECT_EQ(r.error, c.message) << c.name;
    }
    // Holds even where the manifest itself was readable, as with the bad checksum: the id is not
    // reported for a refused archive.
    EXPECT_EQ(r.id, "") << c.name;
    // Nothing under the packages directory, no staging, nothing beside the
    // mods root.
    EXPECT_FALSE(fs::exists(root.path / "mods" / "packages")) << c.name;
    EXPECT_EQ(staging_left(root.path / "mods"), 0) << c.name;
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(root.path)) names.push_back(e.path().filename().string());
    // The installer may or may not have created the mods root before refusing; both are accepted,
    // but no other name is.
    EXPECT_TRUE(names.empty() || names == std::vector<std::string>{"mods"}) << c.name;
  }
}

TEST(ModInstall, LinksOnTheWayAreRefused) {
  struct Case {
    const char *name;
    std::string link;  // below the mods root
    bool replace;
  } cases[] = {
      {"packages is a link", "packages", false},
      {"packages is a link, replacing", "packages", true},
      {"id directory is a link", "packages/demo.pkg", false},
      {"id directory is a link, replacing", "packages/demo.pkg", true},
  };
  for (const Case &c : cases) {
    ScratchDir in, root, outside;
    // What the link leads to: a file of its own and, for a replacing
    // install, the version it would replace.
    write_file(outside.path / "keep.txt", "keep");
    // The link stands for a different level in each case. If it replaces "packages", the target
    // must hold demo.pkg/1.0; if it replaces the id directory, the target holds 1.0 directly.
    const fs::path version_there =
        c.link == "packages" ? outside.path / "demo.pkg" / "1.0" : outside.path / "1.0";
    // Gives a replacing install something to remove, so following the link would change the tree
    // compared below.
    if (c.replace) write_file(version_there / "old.bin", "old");
    // Taken after the target is filled and before the install, to be compared afterwards.
    const auto before = tree_of(outside.path);
    // Creates only the directories above the link; the link's own name must still be free.
    fs::create_directories((root.path / c.link).parent_path());
    fs::create_directory_symlink(outside.path, root.path / c.link);

    fs::path archive = archive_at(in.path, "demo.snesmod", package_items("demo.pkg", "1.0", "x"));
    Install r = install(root.path, archive, c.replace);
    EXPECT_FALSE(r.ok) << c.name;
    // The error names the link relative to the mods root, so it tells which level was refused.
    EXPECT_EQ(r.error, "cannot publish installed package: " + c.link + " is a symbolic link") << c.name;
    EXPECT_EQ(tree_of(outside.path), before) << c.name;
    EXPECT_EQ(staging_left(root.path), 0) << c.name;
  }
}

TEST(ModInstall, FailedPublishRemovesOnlyWhatItMade) {
  struct Case {
    const char *name;
    // Tell which directories exist beforehand. id_before needs packages_before as well, since
    // creating the version directory also creates "packages".
    bool packages_before, id_before;
  } cases[] = {
      {"nothing installed yet", false, false},
      {"another package installed", true, false},
      {"another version installed", true, true},
  };
  // Makes the publishing rename fail for as long as the object lives. The destructor clears the
  // hook even if the install throws, so later tests don't inherit the failure.
  struct RenameFails {
    RenameFails() {
      mod_install_rename_for_tests = [](const fs::path &, const fs::path &, std::error_code &ec) {
        // Reports through the error code without throwing, as the std::filesystem::rename overload
        // with an error_code does.
        ec = std::make_error_code(std::errc::no_space_on_device);
      };
    }
    ~RenameFails() { mod_install_rename_for_tests = nullptr; }
  };
  for (const Case &c : cases) {
    ScratchDir in, root;
    if (c.packages_before) fs::create_directories(root.path / "packages" / "other.pkg");
    if (c.id_before) fs::create_directories(root.path / "packages" / "demo.pkg" / "0.9");
    fs::path archive = archive_at(in.path, "demo.snesmod", package_items("demo.pkg", "1.0", "x"));
    Install r;
    {
      // The inner block ends the failure before the checks run.
      RenameFails fails;
      r = install(root.path, archive);
    }
    EXPECT_FALSE(r.ok) << c.name;
    // The message text differs between platforms, so it is taken from the same error code and not
    // spelled out.
    EXPECT_EQ(r.error, "cannot publish installed package: " + std::make_error_code(std::errc::no_space_on_device).message())
        << c.name;
    // Directories the install created must go again, and those present before must stay. With only
    // other.pkg installed, "packages" stays but "demo.pkg" is removed; with version 0.9 there,
    // "demo.pkg" stays too.
    EXPECT_EQ(fs::exists(root.path / "packages"), c.packages_before) << c.name;
    EXPECT_EQ(fs::exists(root.path / "packages" / "demo.pkg"), c.id_before) << c.name;
    EXPECT_EQ(fs::exists(root.path / "packages" / "demo.pkg" / "0.9"), c.id_before) << c.name;
    EXPECT_EQ(staging_left(root.path), 0) << c.name;
  }
}
