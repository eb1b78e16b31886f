/*
 * Follows the mod runtime through a whole start: initialize reads packages and state from the
 * root, commit checks the choices and the ROM, saves the state and sets the launch plan, and
 * activation then runs the plugins that plan claims. Both the C entry points and the C++ methods
 * are used on the one shared instance. Failures have to leave a message and, where mods are simply
 * off, let the host go on. The restart and damage tests compare the saved state file byte by byte.
 */
#include "mod_runtime_fixture.h"

#include <stdexcept>

namespace {

using Runtime = ModRuntimeTest;

// A resource section without a path chosen: once the feature is on, it blocks the commit.
const std::string kRequiredFile = "[[resource]]\nfeature = \"main\"\nid = \"data\"\nlabel = \"Data\"\n";

// The digest must be exactly 64 lower-case hex digits and the game id must not be empty. After a
// refusal the runtime stays uninitialized, so there is no provider table either.
TEST_F(Runtime, InitializeRefusesABadTargetIdentity) {
  std::string upper = kTargetSha;
  for (char &c : upper) c = char(toupper(c));
  struct Case {
    const char *name;
    std::string game_id, sha;
  } cases[] = {
      {"empty game id", "", kTargetSha},
      {"upper-case digest", "hollowmere", upper},
      {"63 digits", "hollowmere", kTargetSha.substr(1)},
      {"empty digest", "hollowmere", ""},
  };
  for (const Case &c : cases) {
    // Cleared so that the text compared below comes from this call.
    error.clear();
    EXPECT_FALSE(rt().initialize(root, c.game_id, c.sha, &error)) << c.name;
    EXPECT_EQ(error, "invalid SNES mod target identity") << c.name;
    EXPECT_EQ(rt().last_error, error) << c.name;
    EXPECT_FALSE(rt().initialized) << c.name;
    EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr) << c.name;
  }
}

TEST_F(Runtime, FlatInterfaceStartsOnAPackageRootAndCommits) {
  package("demo.pkg", "1.0.0", "default_enabled = true\n");
  ASSERT_EQ(snes_mod_runtime_initialize_c(root.c_str(), "hollowmere", kTargetSha.c_str()), 1)
      << snes_mod_runtime_last_error_c();
  EXPECT_NE(snes_mod_runtime_launcher_provider_c(), nullptr);
  EXPECT_TRUE(rt().launch_plan.issues.empty() && rt().launch_plan.claims.empty());
  ASSERT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << snes_mod_runtime_last_error_c();
  const char *err = snes_mod_runtime_last_error_c();
  // Without an error the C entry gives an empty string, not null, so a caller can print it
  // directly.
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err, "");
  EXPECT_TRUE(fs::exists(root / "state.toml"));
  // Nobody set this choice; it was turned on by the manifest's default and is now held in the
  // state.
  EXPECT_TRUE(feature_state("demo.pkg").enabled);
}

// The start a player makes with a damaged state file: the commit rewrites
// it from what could be read, but only after its bytes were kept aside, and
// the screen is told.
TEST_F(Runtime, ADamagedStateFileIsKeptAsideBeforeTheStartRewritesIt) {
  package("demo.pkg", "1.0.0", "default_enabled = true\n");
  fs::create_directories(root);
  const std::string damaged = "format_version = 1\n[[feature]]\npackage_id = \"demo.pkg\"\nid = \"main\"\n"
                              "enabled = tr\xff\n[[resource]]\npath = \"/cut";
  write_file(root / "state.toml", damaged);
  // Capturing starts before initialize, so the report is caught whichever of the two calls prints
  // it.
  testing::internal::CaptureStderr();
  ASSERT_EQ(snes_mod_runtime_initialize_c(root.c_str(), "hollowmere", kTargetSha.c_str()), 1)
      << snes_mod_runtime_last_error_c();
  ASSERT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << snes_mod_runtime_last_error_c();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("mods: " + (root / "state.toml").string() + " is damaged: line 5 is enabled is neither true "
                      "nor false (2 lines in all cannot be read)"),
            std::string::npos)
      << said;
  // The copy must match byte for byte, invalid byte included, so nothing the player had is lost by
  // the rewrite.
  EXPECT_EQ(read_file(root / "state.toml.damaged"), damaged);
  EXPECT_NE(read_file(root / "state.toml"), damaged) << "the start saves the state it plays with";
  EXPECT_STREQ(snes_mod_runtime_state_notice_c(), "Mod choices damaged: kept as state.toml.damaged");
}

// A host without mods still calls commit. It gets 1 even for a ROM that does not exist, the user's
// own TOLVANE_MSU1 is left alone, and no mods folder is created.
TEST_F(Runtime, CommitBeforeInitializeChangesNothing) {
  setenv("TOLVANE_MSU1", "user-pack", 1);
  EXPECT_EQ(snes_mod_runtime_commit_c("/no/such/rom.sfc"), 1);
  ASSERT_NE(getenv("TOLVANE_MSU1"), nullptr);
  EXPECT_STREQ(getenv("TOLVANE_MSU1"), "user-pack");
  EXPECT_FALSE(fs::exists(root));
  snes_mod_runtime_activate_plugins_c();  // does nothing either
}

TEST_F(Runtime, CommitChecksTheStockRom) {
  // 512 extra bytes in front give the size of a ROM with a copier header, which is skipped before
  // hashing, so the digest still matches.
  std::string headered = std::string(512, 'H') + standin_rom();
  std::string other = standin_rom();
  other[100] ^= 1;
  write_file(dir.path / "headered.smc", headered);
  write_file(dir.path / "other.sfc", other);
  const std::string missing = (dir.path / "missing.sfc").string(), stock = rom.string(),
                    headered_path = (dir.path / "headered.smc").string(), other_path = (dir.path / "other.sfc").string();
  struct Case {
    const char *name;
    const char *path;  // null: no ROM check
    bool ok;
    std::string message;
  } cases[] = {
      {"the stock ROM", stock.c_str(), true, ""},
      {"with a copier header", headered_path.c_str(), true, ""},
      {"null path skips the check", nullptr, true, ""},
      {"empty path skips the check", "", true, ""},
      {"another ROM", other_path.c_str(), false, "The selected ROM does not match this mod catalog target."},
      {"a missing file", missing.c_str(), false, "cannot open " + missing},
  };
  package("demo.pkg", "1.0.0", "default_enabled = true\n");
  for (const Case &c : cases) {
    // Initialized again for each case. The package's feature is on by default, so the ROM check
    // really takes place.
    ASSERT_TRUE(init()) << error;
    EXPECT_EQ(snes_mod_runtime_commit_c(c.path), c.ok ? 1 : 0) << c.name;
    EXPECT_EQ(std::string(snes_mod_runtime_last_error_c()), c.message) << c.name;
    std::string out;
    // The C++ commit takes an empty path where the C entry takes null, and must give the same
    // verdict and text. On success the text is empty.
    EXPECT_EQ(rt().commit(c.path ? fs::path(c.path) : fs::path(), &out), c.ok) << c.name;
    EXPECT_EQ(out, c.message) << c.name;
  }
}

// Only packages made for the stock ROM need it: without any of their
// features on, the ROM the host accepted starts as it is.
TEST_F(Runtime, CommitSkipsTheRomCheckWhenNoPackageIsInUse) {
  std::string other = standin_rom();
  other[100] ^= 1;
  write_file(dir.path / "other.sfc", other);
  package("demo.pkg", "1.0.0");
  ASSERT_TRUE(init()) << error;
  EXPECT_TRUE(rt().commit(dir.path / "other.sfc", &error)) << error;
  // The file does not exist, yet the commit passes: with no feature on, the ROM is not even
  // opened.
  EXPECT_TRUE(rt().commit(dir.path / "absent.sfc", &error)) << error;
  enable("demo.pkg");
  EXPECT_FALSE(rt().commit(dir.path / "other.sfc", &error));
  EXPECT_EQ(error, "The selected ROM does not match this mod catalog target.");
}

TEST_F(Runtime, UnresolvedIssuesRejectThePlanAndKeepTheOldOne) {
  package("demo.pkg", "1.0.0", kRequiredFile);
  ASSERT_TRUE(init()) << error;
  // Leaves a good plan and a saved state behind, which the refused commit below must not replace.
  ASSERT_TRUE(rt().commit(rom, &error)) << error;  // nothing enabled yet
  enable("demo.pkg");
  EXPECT_FALSE(rt().commit(rom, &error));
  EXPECT_EQ(error, "Resolve the highlighted mod conflicts before Play.");
  // Still the plan of the first commit. The problems of the rejected one are found in the
  // catalog's issues instead.
  EXPECT_TRUE(rt().launch_plan.ok);
  ASSERT_EQ(rt().catalog.issues.size(), 1u);
  EXPECT_EQ(rt().catalog.issues[0].message, "Required: select a file");
  // The state written by the first commit does not yet know the feature is on.
  EXPECT_EQ(read_file(root / "state.toml").find("enabled = true"), std::string::npos);
}

TEST_F(Runtime, ChoicesSurviveARestart) {
  package("demo.pkg", "1.0.0",
          kRequiredFile + "[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\n"
                          "default = \"1\"\nmin = 0\nmax = 10\n");
  write_file(dir.path / "data.bin", "data");
  ASSERT_TRUE(init()) << error;
  const PackageProvider *p = snes_mod_runtime_launcher_provider_c();
  ASSERT_NE(p, nullptr);
  const std::string data = (dir.path / "data.bin").string();
  // The choices are made through the launcher's table, as a player would make them, so the test
  // covers the path from there to the file and back.
  ASSERT_EQ(p->provider_feature_enable(nullptr, "demo.pkg", "main", 1), 1);
  ASSERT_EQ(p->provider_feature_resource_set_path(nullptr, "demo.pkg", "main", "data", data.c_str()), 1);
  ASSERT_EQ(p->provider_feature_set_option(nullptr, "demo.pkg", "main", "speed", "7"), 1);
  ASSERT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << snes_mod_runtime_last_error_c();
  // Kept to compare with the file written after the restart.
  const std::string saved = read_file(root / "state.toml");

  // A new start: the context is rebuilt from the disk alone.
  rt() = ModRuntime();
  ASSERT_EQ(snes_mod_runtime_initialize_c(root.c_str(), "hollowmere", kTargetSha.c_str()), 1)
      << snes_mod_runtime_last_error_c();
  EXPECT_TRUE(rt().catalog.ok);
  ModFeatureState &fs = feature_state("demo.pkg");
  EXPECT_TRUE(fs.enabled && fs.enabled_set);
  EXPECT_EQ(fs.resource_paths["data"], data);
  EXPECT_EQ(fs.values["speed"], "7");
  ASSERT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << snes_mod_runtime_last_error_c();
  // Loading and saving unchanged choices must reproduce the same bytes, so the file does not drift
  // from one start to the next.
  EXPECT_EQ(read_file(root / "state.toml"), saved);
}

TEST_F(Runtime, ABadPackageKeepsModsOff) {
  // The manifest names "other.id" but lies under "demo.pkg", and one such mismatch fails the whole
  // initialize.
  write_file(root / "packages" / "demo.pkg" / "1.0.0" / "manifest.toml", manifest_text("other.id", "1.0.0"));
  EXPECT_FALSE(init());
  // rfind with position 0 tests for a prefix, since the text may go on after it.
  EXPECT_EQ(error.rfind("package directory does not match manifest", 0), 0u) << error;
  EXPECT_FALSE(rt().initialized);
  // Mods are off but the host may still start, hence 1 and not a failure.
  EXPECT_EQ(snes_mod_runtime_commit_c(nullptr), 1);
  EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
}

TEST_F(Runtime, RomCatalogHandOver) {
  KnownRomRow *rows = reinterpret_cast<KnownRomRow *>(this);  // never read here
  // The counter belongs to the process and earlier tests may have raised it, so only the
  // difference is checked.
  const uint32_t g0 = mod_rom_catalog().generation;
  snes_mod_runtime_set_rom_catalog_c(rows, 3);
  EXPECT_EQ(mod_rom_catalog().rows, rows);
  EXPECT_EQ(mod_rom_catalog().count, 3u);
  snes_mod_runtime_set_rom_catalog_c(rows, 0);
  // Rows and count are kept consistent: a count of 0 drops the pointer, and a null pointer drops
  // the count.
  EXPECT_EQ(mod_rom_catalog().rows, nullptr);
  EXPECT_EQ(mod_rom_catalog().count, 0u);
  snes_mod_runtime_set_rom_catalog_c(nullptr, 5);
  EXPECT_EQ(mod_rom_catalog().count, 0u);
  // Each of the three calls raised the generation by one, the two that emptied the catalog
  // included. Verdict messages made under an older catalog are remade on the strength of this.
  EXPECT_EQ(mod_rom_catalog().generation, g0 + 3);
}

void throwing_activation() { throw std::runtime_error("plugin exploded"); }
// Stays 0 as long as the second plugin has not run.
int g_after_throw = 0;
void counting_activation() { g_after_throw++; }

TEST_F(Runtime, AnExceptionInsideIsReportedAndStopsAtTheEntry) {
  // Both are registered before init; SetUp has emptied the plugin registry, so no other plugins
  // take part.
  mod_register_trusted_plugin("boom", throwing_activation);
  mod_register_trusted_plugin("later", counting_activation);
  package("demo.pkg", "1.0.0",
          "default_enabled = true\n[[plugin]]\nfeature = \"main\"\nid = \"boom\"\n"
          "[[plugin]]\nfeature = \"main\"\nid = \"later\"\n");
  ASSERT_TRUE(init()) << error;
  // Activation works from the plan's claims, so the commit has to come first.
  ASSERT_TRUE(rt().commit(rom, &error)) << error;
  // Both plugins were due to run, so the zero below means that the exception stopped the second
  // one.
  ASSERT_EQ(rt().launch_plan.claims.size(), 2u);
  g_after_throw = 0;
  testing::internal::CaptureStderr();
  snes_mod_runtime_activate_plugins_c();
  std::string err = testing::internal::GetCapturedStderr();
  // The exception ends at the C entry, which names itself on stderr; the launcher's text goes to
  // last_error in different words.
  EXPECT_EQ(err, "mods: snes_mod_runtime_activate_plugins_c failed: plugin exploded\n");
  EXPECT_EQ(rt().last_error, "Mods are unavailable: plugin exploded");
  EXPECT_EQ(g_after_throw, 0);  // claims run in plugin-id order: "boom" first
}

}  // namespace
