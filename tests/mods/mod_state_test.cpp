#include "mods/mod_manifest.h"
#include "mods/mod_model.h"

#include "mod_test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

ModRuntime runtime_at(const fs::path &root) {
  ModRuntime rt;
  rt.root = root;
  return rt;
}

}  // namespace

TEST(ModState, SaveLoadSaveIsByteIdentical) {
  ScratchDir dir;
  ModRuntime rt = runtime_at(dir.path);
  const std::string tricky = "q\"b\\s\nl\rt\t # x";
  rt.shared_resources["bios"] = "C:\\roms\\bios.bin";
  rt.shared_resources["a.first"] = tricky;
  ModPackageState &a = rt.package_states["pkg.a"];
  a.selected_version = "1.0";
  ModFeatureState &f1 = a.features["f1"];
  f1.enabled = true;
  f1.enabled_set = true;
  f1.values["speed"] = "3";
  f1.values["name"] = tricky;
  f1.resource_paths["rom"] = "/games/my \"rom\".sfc";
  f1.resource_paths["unset"] = "";
  a.features["f0"].enabled = false;  // not decided by the user
  rt.package_states["pkg.b"];        // no version known yet
  std::string error;
  ASSERT_TRUE(rt.save_state(&error)) << error;
  const std::string first = read_file(dir.path / "state.toml");
  EXPECT_EQ(first,
            "format_version = 1\n"
            "\n[[shared_resource]]\nid = \"a.first\"\npath = \"q\\\"b\\\\s\\nl\\rt\\t # x\"\n"
            "\n[[shared_resource]]\nid = \"bios\"\npath = \"C:\\\\roms\\\\bios.bin\"\n"
            "\n[[package]]\nid = \"pkg.a\"\nversion = \"1.0\"\n"
            "\n[[package]]\nid = \"pkg.b\"\nversion = \"\"\n"
            "\n[[feature]]\npackage_id = \"pkg.a\"\nid = \"f0\"\nenabled = false\n"
            "\n[[feature]]\npackage_id = \"pkg.a\"\nid = \"f1\"\nenabled = true\n"
            "\n[feature.values]\nname = \"q\\\"b\\\\s\\nl\\rt\\t # x\"\nspeed = \"3\"\n"
            "\n[[resource]]\npackage_id = \"pkg.a\"\nfeature_id = \"f1\"\nid = \"rom\"\n"
            "path = \"/games/my \\\"rom\\\".sfc\"\n");
  EXPECT_FALSE(fs::exists(dir.path / "state.toml.tmp"));

  ModRuntime back = runtime_at(dir.path);
  ASSERT_TRUE(back.load_state(&error)) << error;
  EXPECT_EQ(back.shared_resources, rt.shared_resources);
  ASSERT_EQ(back.package_states.size(), 2u);
  const ModPackageState &ba = back.package_states["pkg.a"];
  EXPECT_EQ(ba.selected_version, "1.0");
  EXPECT_EQ(back.package_states["pkg.b"].selected_version, "");
  EXPECT_TRUE(ba.features.at("f0").enabled_set);  // every feature read back counts as decided
  EXPECT_FALSE(ba.features.at("f0").enabled);
  EXPECT_EQ(ba.features.at("f1").values, f1.values);
  EXPECT_EQ(ba.features.at("f1").resource_paths, (std::map<std::string, std::string>{{"rom", f1.resource_paths["rom"]}}));
  ASSERT_TRUE(back.save_state(&error)) << error;
  EXPECT_EQ(read_file(dir.path / "state.toml"), first);
}

TEST(ModState, EmptyMissingAndFaultyFiles) {
  ScratchDir dir;
  std::string error;
  ModRuntime rt = runtime_at(dir.path / "new" / "root");
  ASSERT_TRUE(rt.load_state(&error));  // missing file: empty state
  EXPECT_TRUE(rt.package_states.empty());
  ASSERT_TRUE(rt.save_state(&error)) << error;  // creates the root
  EXPECT_EQ(read_file(dir.path / "new" / "root" / "state.toml"), "format_version = 1\n");

  ModRuntime d = runtime_at(dir.path / "d");
  fs::create_directories(dir.path / "d" / "state.toml" / "x");
  d.package_states["stale"];
  EXPECT_FALSE(d.load_state(&error));
  EXPECT_EQ(error, "cannot read mod state");
  EXPECT_TRUE(d.package_states.empty());
  // A folder under the name is not replaced, and no temporary file stays.
  d.package_states["p"].selected_version = "2";
  EXPECT_FALSE(d.save_state(&error));
  EXPECT_EQ(error, "cannot write mod state: " + (dir.path / "d" / "state.toml").string() +
                       " is not a file; not replaced");
  EXPECT_TRUE(fs::is_directory(dir.path / "d" / "state.toml" / "x"));
  for (const auto &e : fs::directory_iterator(dir.path / "d"))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  write_file(dir.path / "file", "not a directory");
  ModRuntime f = runtime_at(dir.path / "file");
  EXPECT_FALSE(f.save_state(&error));
  EXPECT_EQ(error.rfind("cannot write mod state: Unable to write " + (dir.path / "file" / "state.toml").string() +
                            ": ",
                        0),
            0u)
      << error;

  ModRuntime big = runtime_at(dir.path / "big");
  write_file(dir.path / "big" / "state.toml", std::string(MOD_TEXT_FILE_MAX_BYTES + 1, '#'));
  EXPECT_FALSE(big.load_state(&error));
  EXPECT_EQ(error, "mod state file is too large");
}

TEST(ModState, LoaderIsLenient) {
  ScratchDir dir;
  ModRuntime rt = runtime_at(dir.path);
  ModPackage pkg;
  pkg.id = "pkg.a";
  pkg.version = "1.0";
  pkg.features = {ModFeature{}, ModFeature{}};
  pkg.features[0].id = "first";
  pkg.features[1].id = "second";
  ModResource res;
  res.feature = "second";
  res.id = "rom";
  pkg.resources.push_back(res);
  rt.packages["pkg.a"]["1.0"] = pkg;
  write_file(dir.path / "state.toml",
             "format_version = 2\r\n"
             "stray = \"ignored\"\r\n"
             "# a comment\r\n"
             "\r\n"
             "[[package]]\r\n"
             "version = \"ignored: no id yet\"\r\n"
             "id   =   \"pkg.a\"   # trailing\r\n"
             "version=\"1.0\"\r\n"
             "[[feature]]\n"
             "package_id = \"pkg.a\"\n"
             "id = \"first\"\n"
             "[[unknown]]\n"
             "enabled = true\n"
             "enabled = \"false\"\n"  // quoted: not a boolean, so ignored
             "[feature.values]\n"
             "opt = \"v\"\n"
             "bare = v\n"
             "[[resource]]\n"
             "package_id = \"pkg.a\"\n"
             "id = \"rom\"\n"
             "path = \"/inferred.sfc\"\n"
             "[[resource]]\n"
             "package_id = \"pkg.a\"\n"
             "id = \"nobody\"\n"
             "path = \"/dropped.sfc\"\n"
             "[[resource]]\n"
             "package_id = \"not.installed\"\n"
             "id = \"rom\"\n"
             "path = \"/dropped.sfc\"\n");
  std::string error;
  ASSERT_TRUE(rt.load_state(&error)) << error;
  ASSERT_EQ(rt.package_states.count("pkg.a"), 1u);
  const ModPackageState &a = rt.package_states["pkg.a"];
  EXPECT_EQ(a.selected_version, "1.0");
  const ModFeatureState &first = a.features.at("first");
  EXPECT_TRUE(first.enabled);
  EXPECT_TRUE(first.enabled_set);
  EXPECT_EQ(first.values, (std::map<std::string, std::string>{{"opt", "v"}}));
  EXPECT_EQ(a.features.at("second").resource_paths,
            (std::map<std::string, std::string>{{"rom", "/inferred.sfc"}}));
  EXPECT_EQ(a.features.size(), 2u);
  EXPECT_TRUE(rt.package_states["not.installed"].features.empty());
}

TEST(ModState, QuoteIsReversedByParse) {
  for (const std::string &s : {std::string(""), std::string("plain"), std::string("\"\\\n\r\t#"),
                              std::string("nul\0inside", 10), std::string("\xC3\xA9t\xC3\xA9")}) {
    std::string back;
    ASSERT_TRUE(mod_toml_parse_string(mod_toml_quote(s), back)) << s;
    EXPECT_EQ(back, s);
  }
}

// Links planted where the old writer put its temporary file (and at a name
// the new one might pick) are never written through: the file they point
// to, outside the folder, stays, and state.toml becomes a file of its own.
TEST(ModState, PlantedLinksAtTheTemporaryNameAreNotFollowed) {
  ScratchDir dir;
  write_file(dir.path / "victim", "keep me");
  fs::create_directories(dir.path / "n");
  write_file(dir.path / "n" / "state.toml", "format_version = 1\n# earlier\n");
  fs::create_symlink(dir.path / "victim", dir.path / "n" / "state.toml.tmp");
  ModRuntime n = runtime_at(dir.path / "n");
  n.package_states["p"].selected_version = "3";
  std::string error;
  ASSERT_TRUE(n.save_state(&error)) << error;
  EXPECT_EQ(read_file(dir.path / "victim"), "keep me");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path / "n" / "state.toml")));
  EXPECT_NE(read_file(dir.path / "n" / "state.toml").find("version = \"3\""), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path / "n" / "state.toml.tmp")));
}

// A state already on disk is not written again (the file keeps its inode),
// so a game folder that cannot be written still starts; a changed state is.
TEST(ModState, UnchangedStateIsNotRewritten) {
  ScratchDir dir;
  ModRuntime rt = runtime_at(dir.path);
  rt.package_states["p"].selected_version = "1";
  std::string error;
  ASSERT_TRUE(rt.save_state(&error)) << error;
  const fs::path file = dir.path / "state.toml";
  struct stat before, after;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_TRUE(rt.save_state(&error)) << error;
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged state was written again";
  rt.package_states["p"].selected_version = "2";
  ASSERT_TRUE(rt.save_state(&error)) << error;
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "a changed state was not written";
  EXPECT_NE(read_file(file).find("version = \"2\""), std::string::npos);
}

namespace {

// What load_state prints on stderr.
std::string load_said(ModRuntime &rt) {
  std::string error;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(rt.load_state(&error)) << error;
  return testing::internal::GetCapturedStderr();
}

const char kGoodState[] =
    "format_version = 1\n"
    "\n[[package]]\nid = \"pkg.a\"\nversion = \"1.0\"\n"
    "\n[[feature]]\npackage_id = \"pkg.a\"\nid = \"f1\"\nenabled = true\n"
    "\n[feature.values]\nspeed = \"3\"\n"
    "\n[[resource]]\npackage_id = \"pkg.a\"\nfeature_id = \"f1\"\nid = \"rom\"\npath = \"/roms/game.sfc\"\n";

}  // namespace

// A state file with lines the reader cannot use is said so, naming the file
// and the first such line, and its bytes are kept aside before the save
// rewrites it from what could be read. A file the writer made, or one the
// reader takes as it is (another format version, CR LF, comments), is not.
TEST(ModState, DamagedFileIsSaidAndKeptAside) {
  const std::string good = kGoodState;
  const std::string cut = good.substr(0, good.size() - 8);  // inside the last quoted path
  std::string binary = good.substr(0, 32);  // through "[[package]]"
  binary += std::string("\0\x89PNG\r\n\x1a\n\xff\xfe", 12);
  struct Case {
    const char *name;
    std::string text;
    size_t line;        // first damaged line; 0 for a file taken as it is
    const char *fault;
  } cases[] = {
      {"cut inside a value", cut, 19, "a value that is not quoted text"},
      {"binary bytes after the start", binary, 4, "neither a setting nor a section"},
      {"a key its section does not have", good + "pth = \"/x\"\n", 20, "a setting its section does not have"},
      {"enabled neither true nor false", "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = yes\n", 4,
       "enabled is neither true nor false"},
      {"a section the file does not have", "format_version = 1\n[[plugin]]\nid = \"x\"\n", 2,
       "a section the state file does not have"},
      {"a setting before any section", "version = \"1\"\n", 1, "a setting before any section"},
      {"the writer's own file", good, 0, nullptr},
      {"another format version, CR LF and comments", "format_version = 2\r\n# note\r\n[[package]]\r\nid = \"p\"\r\n",
       0, nullptr},
      {"empty", "", 0, nullptr},
  };
  for (const Case &c : cases) {
    ScratchDir dir;
    const fs::path file = dir.path / "state.toml", copy = dir.path / "state.toml.damaged";
    write_file(file, c.text);
    ModRuntime rt = runtime_at(dir.path);
    const std::string said = load_said(rt);
    if (!c.line) {
      EXPECT_EQ(said, "") << c.name;
      EXPECT_EQ(rt.state_notice, "") << c.name;
      EXPECT_FALSE(fs::exists(copy)) << c.name;
      continue;
    }
    EXPECT_NE(said.find("mods: " + file.string() + " is damaged: line " + std::to_string(c.line) + " is " + c.fault),
              std::string::npos)
        << c.name << ": " << said;
    EXPECT_NE(said.find("the file is kept as " + copy.string()), std::string::npos) << c.name << ": " << said;
    EXPECT_EQ(read_file(copy), c.text) << c.name << ": the copy is the damaged file, byte for byte";
    EXPECT_EQ(rt.state_notice, "Mod choices damaged: kept as state.toml.damaged") << c.name;
    // The save rewrites the file from what could be read; the copy stays.
    std::string error;
    ASSERT_TRUE(rt.save_state(&error)) << c.name << ": " << error;
    EXPECT_NE(read_file(file), c.text) << c.name;
    EXPECT_EQ(read_file(copy), c.text) << c.name;
    ModRuntime again = runtime_at(dir.path);
    EXPECT_EQ(load_said(again), "") << c.name << ": the rewritten file reads whole";
  }
  // What could be read is kept: the cut file still selects the version and
  // the feature.
  ScratchDir dir;
  write_file(dir.path / "state.toml", cut);
  ModRuntime rt = runtime_at(dir.path);
  load_said(rt);
  EXPECT_EQ(rt.package_states["pkg.a"].selected_version, "1.0");
  EXPECT_TRUE(rt.package_states["pkg.a"].features["f1"].enabled);
  EXPECT_EQ(rt.package_states["pkg.a"].features["f1"].values["speed"], "3");
}

// Earlier copies are never replaced: another damaged file goes to the next
// free name, the same one again reuses its copy; with no name left the file
// is left as it is and the save refuses to replace it.
TEST(ModState, DamagedCopiesNeverReplaceEachOther) {
  ScratchDir dir;
  const fs::path file = dir.path / "state.toml";
  write_file(dir.path / "state.toml.damaged", "an earlier copy");
  write_file(file, "garbage one\n");
  ModRuntime rt = runtime_at(dir.path);
  EXPECT_NE(load_said(rt).find("kept as " + (dir.path / "state.toml.damaged.2").string()), std::string::npos);
  EXPECT_EQ(read_file(dir.path / "state.toml.damaged"), "an earlier copy");
  EXPECT_EQ(read_file(dir.path / "state.toml.damaged.2"), "garbage one\n");
  ModRuntime same = runtime_at(dir.path);
  EXPECT_NE(load_said(same).find("kept as " + (dir.path / "state.toml.damaged.2").string()), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path / "state.toml.damaged.3")) << "the same bytes are kept once";

  ScratchDir full;
  const fs::path held = full.path / "state.toml";
  fs::create_directories(full.path / "state.toml.damaged");
  for (int n = 2; n <= 9; n++) fs::create_directories(full.path / ("state.toml.damaged." + std::to_string(n)));
  write_file(held, "garbage two\n");
  ModRuntime h = runtime_at(full.path);
  const std::string said = load_said(h);
  EXPECT_NE(said.find("no copy of it could be kept, so it is left as it is"), std::string::npos) << said;
  EXPECT_EQ(h.state_notice, "Mod choices damaged: not saved this run");
  h.package_states["p"].selected_version = "1";
  std::string error;
  EXPECT_FALSE(h.save_state(&error));
  EXPECT_EQ(error, "the damaged mod state file could not be kept aside, so it is not replaced");
  EXPECT_EQ(read_file(held), "garbage two\n");
}

// An earlier copy is this file's own only when it holds the same bytes. One
// of other bytes that is no longer than the file (as long, the file's own
// start, empty, the same but for the last byte after many) belongs to
// another file: it stays, and this file goes to the next free name.
TEST(ModState, AnEarlierCopyOfOtherBytesIsNotTakenAsThisFilesCopy) {
  const std::string long_file = std::string(100000, '#') + "\ngarbage one\n";
  std::string long_other = long_file;
  long_other[long_other.size() - 2] = 'f';
  struct Case {
    const char *name;
    std::string earlier, file;
  } cases[] = {
      {"as long", "garbage two\n", "garbage one\n"},
      {"the file's own start", "garbage o", "garbage one\n"},
      {"empty", "", "garbage one\n"},
      {"the same but for the last byte", long_other, long_file},
  };
  for (const Case &c : cases) {
    ScratchDir dir;
    const fs::path earlier = dir.path / "state.toml.damaged", next = dir.path / "state.toml.damaged.2";
    write_file(earlier, c.earlier);
    write_file(dir.path / "state.toml", c.file);
    ModRuntime rt = runtime_at(dir.path);
    const std::string said = load_said(rt);
    EXPECT_NE(said.find("kept as " + next.string()), std::string::npos) << c.name << ": " << said;
    EXPECT_EQ(rt.state_notice, "Mod choices damaged: kept as state.toml.damaged.2") << c.name;
    EXPECT_EQ(read_file(earlier), c.earlier) << c.name << ": the earlier copy is another file's";
    EXPECT_EQ(read_file(next), c.file) << c.name;
  }
}
