/*
 * Drives the launcher's function table the way a mod screen would, against packages written to a
 * scratch folder. Each test writes its packages first, then calls start(), which initializes the
 * shared runtime and fetches the table. Calls answer with 1 or 0, or a count, fill a caller's
 * struct, and leave their message in the runtime's last_error. The tests follow changes from the
 * table into the runtime state and the disk, and check that refused calls leave both as they were.
 */
#include "exec/coverage.h"

#include "mod_runtime_fixture.h"

#include <cstring>

namespace {

struct Provider : ModRuntimeTest {
  const PackageProvider *p = nullptr;
  // Call it after the packages are written, because init() reads them from disk. Until then p is
  // null.
  void start() {
    ASSERT_TRUE(init()) << error;
    p = snes_mod_runtime_launcher_provider_c();
    ASSERT_NE(p, nullptr);
  }
};

// Appended to the manifest's "main" feature. It opens new sections, so a key meant for the feature
// itself has to come before this text. With min 0 and step 2, "speed" accepts 0, 2, 4 and so on up
// to 100.
const std::string kFeatureExtras =
    "[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\ndefault = \"2\"\n"
    "min = 0\nmax = 100\nstep = 2\n"
    "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
    "[[option.choice]]\nvalue = \"a\"\nlabel = \"Alpha\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"Beta\"\n"
    "[[resource]]\nfeature = \"main\"\nid = \"data\"\nlabel = \"Data\"\n";

TEST_F(Provider, TableTexts) {
  start();
  EXPECT_STREQ(p->archive_extension, ".snesmod");
  EXPECT_STREQ(p->archive_description, "Tolvane mod package (.snesmod)");
  EXPECT_EQ(p->user, nullptr);
  EXPECT_EQ(p->empty_slot, nullptr);
  EXPECT_EQ(p->restricted_hidden, 0);
  for (uint8_t b : p->reserved) EXPECT_EQ(b, 0);
}

TEST_F(Provider, ListingPackagesAndFeatures) {
  package("b.pkg", "1.0.0", kFeatureExtras);
  package("a.pkg", "1.0.0", "default_enabled = true\n");
  start();
  // Capture is neither exposed nor on: the built-in package is not listed,
  // its feature is, marked restricted.
  ASSERT_FALSE(coverage_exposed());
  ASSERT_FALSE(coverage_enabled());
  ASSERT_EQ(p->provider_package_count(nullptr), 2);
  ProviderPackageInfo pkg;
  // A recognizable fill shows whether a refused call wrote to the struct, and later that a
  // successful one zeroes the reserved bytes.
  memset(&pkg, 0x55, sizeof pkg);
  EXPECT_EQ(p->provider_package_get(nullptr, 2, &pkg), 0);
  EXPECT_EQ(pkg.id[0], 0x55);  // untouched
  EXPECT_EQ(p->provider_package_get(nullptr, -1, &pkg), 0);
  // Packages come in id order, not in the order they were written: "a.pkg" was created second.
  ASSERT_EQ(p->provider_package_get(nullptr, 0, &pkg), 1);
  EXPECT_STREQ(pkg.id, "a.pkg");
  EXPECT_STREQ(pkg.status, "Enabled");
  EXPECT_EQ(pkg.enabled, 1);
  EXPECT_EQ(pkg.removable, 1);
  ASSERT_EQ(p->provider_package_get(nullptr, 1, &pkg), 1);
  EXPECT_STREQ(pkg.id, "b.pkg");
  EXPECT_STREQ(pkg.status, "Installed");
  EXPECT_EQ(pkg.option_count, 2);
  for (char c : pkg.reserved0) EXPECT_EQ(c, 0);

  // Three features against two packages: the built-in package's feature is counted although the
  // package is not listed.
  ASSERT_EQ(p->provider_feature_count(nullptr), 3);
  ProviderFeatureInfo f;
  ASSERT_EQ(p->provider_feature_get(nullptr, 2, &f), 1);
  EXPECT_STREQ(f.package_id, "tolvane.diagnostics.coverage");
  EXPECT_STREQ(f.feature_id, "capture");
  EXPECT_EQ(f.restricted, 1);
  EXPECT_EQ(std::string(f.status), std::string("Disabled (") + coverage_source() + ")");
  ASSERT_EQ(p->provider_feature_get(nullptr, 1, &f), 1);
  EXPECT_STREQ(f.package_id, "b.pkg");
  EXPECT_STREQ(f.status, "Disabled");
  EXPECT_EQ(f.option_count, 2);
  EXPECT_EQ(f.restricted, 0);

  ProviderOptionInfo o;
  ASSERT_EQ(p->provider_feature_option_get(nullptr, "b.pkg", "main", 1, &o), 1);
  EXPECT_STREQ(o.id, "mode");
  EXPECT_STREQ(o.value, "a");
  EXPECT_EQ(o.type, 1);
  EXPECT_EQ(o.choice_count, 2);
  EXPECT_EQ(p->provider_feature_option_get(nullptr, "b.pkg", "main", 2, &o), 0);
  ProviderChoiceInfo ch;
  ASSERT_EQ(p->provider_feature_choice_get(nullptr, "b.pkg", "main", "mode", 1, &ch), 1);
  EXPECT_STREQ(ch.value, "b");
  EXPECT_STREQ(ch.label, "Beta");
  // "speed" is an integer option without choices, so even index 0 is out of range.
  EXPECT_EQ(p->provider_feature_choice_get(nullptr, "b.pkg", "main", "speed", 0, &ch), 0);
  // The package info counts two options, but the package-level getters return none of them;
  // options are reached through their feature.
  EXPECT_EQ(p->provider_option_get(nullptr, "b.pkg", 0, &o), 0);
  EXPECT_EQ(p->provider_choice_get(nullptr, "b.pkg", "mode", 0, &ch), 0);
}

TEST_F(Provider, ChangesAndTheirRefusals) {
  package("b.pkg", "1.0.0", kFeatureExtras);
  start();
  struct Case {
    const char *name;
    int32_t result;
    const char *error;  // last_error afterwards; null: left as it was
  };
  // A known text to start from, so that calls which should not touch last_error can be told from
  // those that clear it.
  rt().last_error = "earlier";
  // The calls run in order while this array is being filled, so later ones act on the state left
  // by earlier ones. For "speed", 3 is off the step (0, 2, 4), while "+04" reads as 4 and is
  // accepted. The null diagnostic pointer is harmless only because the negative index is refused
  // first.
  Case cases[] = {
      {"unknown package", p->provider_feature_enable(nullptr, "zz.pkg", "main", 1), nullptr},
      {"unknown feature", p->provider_feature_enable(nullptr, "b.pkg", "nope", 1), nullptr},
      {"null argument", p->provider_feature_set_option(nullptr, "b.pkg", "main", nullptr, "4"), nullptr},
      {"negative index", p->provider_diagnostic_get(nullptr, "b.pkg", "main", -1, nullptr), nullptr},
      {"value off the step", p->provider_feature_set_option(nullptr, "b.pkg", "main", "speed", "3"),
       "Speed is outside its allowed range"},
      {"unknown choice", p->provider_feature_set_option(nullptr, "b.pkg", "main", "mode", "c"),
       "Mode has an unknown choice"},
      {"integer stored as typed", p->provider_feature_set_option(nullptr, "b.pkg", "main", "speed", "+04"), ""},
      {"package-level option", p->provider_set_option(nullptr, "b.pkg", "speed", "4"),
       "Package-level options are not used; edit the feature."},
      {"unknown version", p->provider_select(nullptr, "b.pkg", "9.9"), "Unknown package version."},
      {"enable the feature", p->provider_feature_enable(nullptr, "b.pkg", "main", 1), ""},
      {"clear a required path", p->provider_feature_resource_set_path(nullptr, "b.pkg", "main", "data", ""), ""},
  };
  // Matched to the cases by position, so a case added or moved above needs the same change here.
  const int32_t want[] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1};
  std::string last = "earlier";
  for (size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(cases[i].result, want[i]) << cases[i].name;
    // Carries the last expected text forward; last_error is compared once, after all calls have
    // run.
    if (cases[i].error) last = cases[i].error;
  }
  EXPECT_EQ(rt().last_error, last);
  // The text is stored as the user typed it, not rewritten as "4".
  EXPECT_EQ(feature_state("b.pkg").values["speed"], "+04");

  // The cleared path shows as the feature's diagnostic.
  ASSERT_EQ(p->provider_diagnostic_count(nullptr, "b.pkg", "main"), 1);
  ProviderDiagnosticInfo d;
  ASSERT_EQ(p->provider_diagnostic_get(nullptr, "b.pkg", "main", 0, &d), 1);
  EXPECT_EQ(d.severity, 2);
  EXPECT_STREQ(d.key, "resource:data");
  EXPECT_STREQ(d.message, "Required: select a file");
  ProviderFeatureInfo f;
  ASSERT_EQ(p->provider_feature_get(nullptr, 0, &f), 1);
  EXPECT_STREQ(f.status, "Needs attention");
  ProviderResourceInfo r;
  ASSERT_EQ(p->provider_feature_resource_count(nullptr, "b.pkg", "main"), 1);
  ASSERT_EQ(p->provider_feature_resource_get(nullptr, "b.pkg", "main", 0, &r), 1);
  EXPECT_STREQ(r.status, "Required: select a file");
  EXPECT_EQ(r.status_ok, 0);
  EXPECT_EQ(r.required, 1);
  // The feature was enabled above and its required file is missing, so the commit is refused
  // before Play.
  EXPECT_EQ(p->provider_commit(nullptr, rom.c_str()), 0);
  EXPECT_STREQ(p->provider_error(nullptr), "Resolve the highlighted mod conflicts before Play.");
  // The resource declares neither size nor digest, so any existing file satisfies it.
  write_file(dir.path / "d.bin", "d");
  ASSERT_EQ(p->provider_feature_resource_set_path(nullptr, "b.pkg", "main", "data", (dir.path / "d.bin").c_str()), 1);
  EXPECT_EQ(p->provider_commit(nullptr, rom.c_str()), 1);
  EXPECT_STREQ(p->provider_error(nullptr), "");
}

TEST_F(Provider, SelectingAVersionKeepsTheFeatureChoices) {
  package("b.pkg", "1.0.0", kFeatureExtras);
  package("b.pkg", "2.0.0", kFeatureExtras);
  start();
  ASSERT_EQ(p->provider_version_count(nullptr, "b.pkg"), 2);
  ProviderVersionInfo v;
  // Versions are listed in ascending order, and with nothing chosen yet the last one, "2.0.0", is
  // selected.
  ASSERT_EQ(p->provider_version_get(nullptr, "b.pkg", 1, &v), 1);
  EXPECT_STREQ(v.version, "2.0.0");
  EXPECT_EQ(v.selected, 1);
  ASSERT_EQ(p->provider_feature_set_option(nullptr, "b.pkg", "main", "speed", "8"), 1);
  ASSERT_EQ(p->provider_select(nullptr, "b.pkg", "1.0.0"), 1);
  ProviderFeatureInfo f;
  ASSERT_EQ(p->provider_feature_get(nullptr, 0, &f), 1);
  EXPECT_STREQ(f.version, "1.0.0");
  ProviderOptionInfo o;
  ASSERT_EQ(p->provider_feature_option_get(nullptr, "b.pkg", "main", 0, &o), 1);
  // The choice belongs to the package and feature, not to a version: "8" was set under 2.0.0 and
  // still holds under 1.0.0, while the default is read from the manifest.
  EXPECT_STREQ(o.value, "8");
  EXPECT_STREQ(o.default_value, "2");
}

TEST_F(Provider, RemovalTakesOnlyAnInstalledVersionDirectory) {
  package("b.pkg", "1.0.0");
  package("b.pkg", "2.0.0", "default_enabled = true\n");
  fs::create_directories(root / "packages" / "b.pkg" / "stray");  // no manifest: not installed
  fs::create_directories(dir.path / "elsewhere" / "9.0");
  write_file(dir.path / "elsewhere" / "9.0" / "keep.txt", "keep");
  // Makes "linked/9.0" resolve to a folder outside the packages root. Removing through it would
  // delete keep.txt there.
  fs::create_directory_symlink(dir.path / "elsewhere", root / "packages" / "linked");
  start();
  // The one successful removal comes last, so the refusals before it run with both versions
  // installed. "2.0.0" counts as in use because it is selected and its feature is on by default.
  struct Case {
    const char *name;
    const char *id, *version;
    int32_t result;
    const char *error;  // null: last_error unchanged
  } cases[] = {
      {"engine-owned package", "tolvane.diagnostics.coverage", "1.0.0", 0, nullptr},
      {"selected version in use", "b.pkg", "2.0.0", 0, "Disable this package's features before removing it."},
      {"dot dot", "b.pkg", "..", 0, "Cannot remove package version."},
      {"a slash", "b.pkg/2.0.0", "x", 0, "Cannot remove package version."},
      {"empty version", "b.pkg", "", 0, "Cannot remove package version."},
      {"not installed", "b.pkg", "stray", 0, "Cannot remove package version."},
      {"through a linked id", "linked", "9.0", 0, "Cannot remove package version."},
      {"unknown id", "zz.pkg", "1.0.0", 0, "Cannot remove package version."},
      {"the other version, while the selected one is in use", "b.pkg", "1.0.0", 1, ""},
  };
  for (const Case &c : cases) {
    // Reset for each case, so a message left by the previous one cannot pass for this one's.
    rt().last_error = "before";
    EXPECT_EQ(p->provider_remove(nullptr, c.id, c.version), c.result) << c.name;
    EXPECT_EQ(rt().last_error, c.error ? c.error : "before") << c.name;
  }
  EXPECT_FALSE(fs::exists(root / "packages" / "b.pkg" / "1.0.0"));
  EXPECT_TRUE(fs::exists(root / "packages" / "b.pkg" / "2.0.0" / "manifest.toml"));
  // The refused names must still be on disk, whatever the return value said.
  EXPECT_TRUE(fs::exists(root / "packages" / "b.pkg" / "stray"));
  EXPECT_TRUE(fs::exists(dir.path / "elsewhere" / "9.0" / "keep.txt"));
  EXPECT_EQ(p->provider_version_count(nullptr, "b.pkg"), 1);
}

// "1.5.0" is less than the installed "2.0.0", so it can become the selected version only if the
// install records it in the state, not by the greatest-version rule.
TEST_F(Provider, InstallSelectsTheNewVersion) {
  package("b.pkg", "2.0.0");
  start();
  std::string text = manifest_text("b.pkg", "1.5.0");
  text.replace(text.find(kManifestSha), kManifestSha.size(), kTargetSha);
  const fs::path archive = dir.path / "b.snesmod";
  write_bytes(archive, make_zip({{"manifest.toml", bytes_of(text)}, {"data/x.bin", bytes_of("x")}}));
  ASSERT_EQ(p->provider_install(nullptr, archive.c_str()), 1) << p->provider_error(nullptr);
  EXPECT_EQ(rt().package_states["b.pkg"].selected_version, "1.5.0");
  EXPECT_EQ(rt().selected_package("b.pkg")->version, "1.5.0");
  // The older version stays installed next to the new one.
  EXPECT_EQ(p->provider_version_count(nullptr, "b.pkg"), 2);
  // The same archive again: the installer's message, nothing replaced.
  EXPECT_EQ(p->provider_install(nullptr, archive.c_str()), 0);
  EXPECT_STREQ(p->provider_error(nullptr), "b.pkg 1.5.0 is already installed");
}

}  // namespace
