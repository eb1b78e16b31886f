/*
 * Resolves catalogs from packages written to disk and compares their issues and plugin claims with
 * expected text. The tests register plugins and write manifests before init(), and enable features
 * only after it, since both helpers work on the loaded runtime. The later tests follow a shared
 * resource key from one package to another, and drive the launcher's feature switch to see which
 * rivals it turns off.
 */
#include "mod_runtime_fixture.h"

namespace {

using Catalog = ModRuntimeTest;

// The two empty functions only supply non-null addresses to register; the tests look at claims and
// issues, not at activation.
void activate_a() {}
void activate_b() {}

// Has no "required" key, yet the cases expect a "Required" issue for it: a resource is required
// unless its manifest says otherwise.
const std::string kRequired = "[[resource]]\nfeature = \"main\"\nid = \"data\"\nlabel = \"Data\"\n";
const std::string kRequiredFolder =
    "[[resource]]\nfeature = \"main\"\nid = \"dir\"\nlabel = \"Dir\"\nformat = \"directory\"\n";
const std::string kOptional =
    "[[resource]]\nfeature = \"main\"\nid = \"opt\"\nlabel = \"Opt\"\nrequired = false\n";

// Each call yields one more table, so joined results keep their manifest order and may name the
// same plugin twice.
std::string plugin(const std::string &id) { return "[[plugin]]\nfeature = \"main\"\nid = \"" + id + "\"\n"; }

// Flattens a catalog, keeping the order of both lists, so a comparison also pins the order. An
// issue without a related feature prints "[/]", and an empty result means neither issues nor
// claims.
std::string describe(const ModCatalog &cat) {
  std::string out;
  for (const ModIssue &i : cat.issues)
    out += i.package_id + "/" + i.feature_id + " [" + i.related_package_id + "/" + i.related_feature_id + "] " +
           i.key + ": " + i.message + "\n";
  for (const ModPluginClaim &c : cat.claims) out += "claim " + c.plugin_id + " by " + c.package_id + "\n";
  return out;
}

TEST_F(Catalog, IssuesOfEnabledFeatures) {
  mod_register_trusted_plugin("shared", activate_a);
  mod_register_trusted_plugin("alpha", activate_b);
  // Registered without a function: the cases expect the same issue as for "zeta", which is never
  // registered.
  mod_register_trusted_plugin("nulled", nullptr);
  struct Pkg {
    std::string id, extra;
    bool enabled;
    // Defaults to false, so most rows can stop after the enabled flag.
    bool other_target = false;
  };
  struct Case {
    const char *name;
    std::vector<Pkg> pkgs;
    // In a conflict between packages the one that loses the plugin is reported first, then the
    // mirrored issue of the keeper. Claims are sorted: a.pkg lists "shared" before "alpha", but
    // "alpha" prints first.
    std::string expected;
  } cases[] = {
      {"nothing enabled", {{"a.pkg", kRequired + plugin("missing"), false}}, ""},
      {"another game: one issue, keyed with the runtime's game id",
       {{"a.pkg", kRequired + plugin("missing"), true, true}},
       "a.pkg/main [/] target:hollowmere: This feature does not support the selected stock ROM.\n"},
      {"required file and folder without a path, optional skipped",
       {{"a.pkg", kRequired + kOptional + kRequiredFolder, true}},
       "a.pkg/main [/] resource:data: Required: select a file\n"
       "a.pkg/main [/] resource:dir: Required: select a folder\n"},
      {"two plugins the executable lacks, in order",
       {{"a.pkg", plugin("zeta") + plugin("nulled"), true}},
       "a.pkg/main [/] plugin:zeta: The executable does not provide this trusted plugin.\n"
       "a.pkg/main [/] plugin:nulled: The executable does not provide this trusted plugin.\n"},
      {"one feature naming a plugin twice conflicts with itself",
       {{"a.pkg", plugin("shared") + plugin("shared"), true}},
       "a.pkg/main [a.pkg/main] plugin:shared: Two enabled features claim the same trusted plugin.\n"
       "a.pkg/main [a.pkg/main] plugin:shared: Two enabled features claim the same trusted plugin.\n"
       "claim shared by a.pkg\n"},
      {"two packages share a plugin: the smaller id keeps it; claims by plugin id",
       {{"b.pkg", plugin("shared"), true}, {"a.pkg", plugin("shared") + plugin("alpha"), true}},
       "b.pkg/main [a.pkg/main] plugin:shared: Two enabled features claim the same trusted plugin.\n"
       "a.pkg/main [b.pkg/main] plugin:shared: Two enabled features claim the same trusted plugin.\n"
       "claim alpha by a.pkg\nclaim shared by a.pkg\n"},
  };
  for (const Case &c : cases) {
    ScratchDir d;
    root = d.path / "mods";
    for (const Pkg &p : c.pkgs) {
      fs::path dir = package(p.id, "1.0.0", p.extra);
      if (p.other_target) {
        std::string text = read_file(dir / "manifest.toml");
        // The length 10 is that of "hollowmere". If the fixture's manifest stopped naming that
        // game, find() would return npos and replace() would throw.
        text.replace(text.find("hollowmere"), 10, "othergame");
        write_file(dir / "manifest.toml", text);
      }
    }
    ASSERT_TRUE(init()) << c.name << ": " << error;
    for (const Pkg &p : c.pkgs)
      if (p.enabled) enable(p.id);
    ModCatalog cat = mod_resolve_catalog(rt());
    EXPECT_EQ(describe(cat), c.expected) << c.name;
    // A conflict still leaves a claim for the keeper, so ok must follow the issues and not the
    // claims.
    EXPECT_EQ(cat.ok, cat.issues.empty()) << c.name;
  }
}

TEST_F(Catalog, ASharedResourceIsFoundByEveryPackageThatSharesTheKey) {
  const std::string shared = "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nshared_key = \"msu\"\n";
  package("a.pkg", "1.0.0", shared);
  package("b.pkg", "1.0.0", shared);
  write_file(dir.path / "pack.bin", "x");
  ASSERT_TRUE(init()) << error;
  // A path chosen per feature before the key was shared moves to the table.
  feature_state("b.pkg").resource_paths["pack"] = (dir.path / "pack.bin").string();
  const ModPackage *a = rt().selected_package("a.pkg");
  const ModResource *r = a->find_resource("main", "pack");
  // The path was stored under b.pkg, but the lookup is made for a.pkg. It also has a side effect,
  // checked next: the path is entered under "msu".
  EXPECT_EQ(mod_runtime_resource_path(rt(), *a, "main", *r), (dir.path / "pack.bin").string());
  EXPECT_EQ(rt().shared_resources["msu"], (dir.path / "pack.bin").string());
  enable("a.pkg");
  enable("b.pkg");
  EXPECT_TRUE(mod_resolve_catalog(rt()).ok);
  // Once the key is in the table, even an empty path there is the answer.
  rt().shared_resources["msu"] = "";
  // One empty entry yields two issues, one for each enabled package that uses the key.
  EXPECT_EQ(describe(mod_resolve_catalog(rt())),
            "a.pkg/main [/] resource:pack: Required: select a file\n"
            "b.pkg/main [/] resource:pack: Required: select a file\n");
}

TEST_F(Catalog, SwitchingAFeatureOnSwitchesOffItsRivals) {
  mod_register_trusted_plugin("shared", activate_a);
  package("a.pkg", "1.0.0", plugin("shared"));
  package("b.pkg", "1.0.0", plugin("other") + plugin("shared"));
  package("c.pkg", "1.0.0", plugin("unrelated"));
  ASSERT_TRUE(init()) << error;
  enable("a.pkg");
  enable("c.pkg");
  const PackageProvider *p = snes_mod_runtime_launcher_provider_c();
  // b.pkg also names the unregistered "other"; the call still succeeds and the conflict over
  // "shared" is still settled.
  ASSERT_EQ(p->provider_feature_enable(nullptr, "b.pkg", "main", 1), 1);
  EXPECT_FALSE(feature_state("a.pkg").enabled);
  // The rival is left with an explicit "off", not returned to the unset state.
  EXPECT_TRUE(feature_state("a.pkg").enabled_set);
  EXPECT_TRUE(feature_state("b.pkg").enabled);
  EXPECT_TRUE(feature_state("c.pkg").enabled);
  // The test doesn't resolve again here, so the call itself must have refreshed the runtime's
  // catalog. "other" and "unrelated" are not registered and make no claim.
  ASSERT_EQ(rt().catalog.claims.size(), 1u);
  EXPECT_EQ(rt().catalog.claims[0].package_id, "b.pkg");
}

}  // namespace
