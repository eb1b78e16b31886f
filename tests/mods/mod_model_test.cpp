/*
 * Checks the mod data model in memory, without disk or manifest parsing. Small helper-built
 * packages go into a ModRuntime, then version selection, option lookup and feature state are read
 * back through it. State is kept per package and feature, apart from the package versions, so the
 * tests watch what a lookup writes there and what outlives a change of version. The last test also
 * reaches a coverage switch outside the runtime object, which it must put back.
 */
#include "mods/mod_model.h"

#include "exec/coverage.h"

#include <gtest/gtest.h>

namespace {

ModPackage package(const std::string &id, const std::string &version) {
  ModPackage p;
  p.id = id;
  p.version = version;
  ModFeature f;
  f.id = "main";
  p.features.push_back(f);
  return p;
}

}  // namespace

TEST(ModModel, Defaults) {
  ModFeature f;
  EXPECT_EQ(f.group, "General");
  EXPECT_FALSE(f.default_enabled);
  ModOption o;
  EXPECT_EQ(o.group, "");
  EXPECT_EQ(o.type, MOD_OPTION_BOOLEAN);
  EXPECT_EQ(o.default_value, "false");
  EXPECT_EQ(o.min, 0);
  EXPECT_EQ(o.max, 1);
  EXPECT_EQ(o.step, 1);
  ModResource r;
  EXPECT_TRUE(r.required);
  EXPECT_EQ(r.size, 0);
  ModCatalog c;
  EXPECT_TRUE(c.ok);
  for (const char *fmt : {"directory", "folder"}) {
    r.format = fmt;
    EXPECT_TRUE(r.is_directory()) << fmt;
  }
  // The match is exact: case, a trailing slash or a shortened word makes the format a plain file.
  for (const char *fmt : {"Directory", "folder/", "dir", ""}) {
    r.format = fmt;
    EXPECT_FALSE(r.is_directory()) << fmt;
  }
  // One choice with an empty second string spoils the whole list, even beside a good one.
  EXPECT_TRUE(mod_choices_invalid({{"a", "A"}, {"b", ""}}));
  EXPECT_FALSE(mod_choices_invalid({{"a", "A"}}));
}

// Versions compare as strings, not as numbers: "1.9.0" and "1.10.0" first differ at '9' against
// '1', so "1.9.0" is the greater.
TEST(ModModel, SelectedVersionIsGreatestByBytes) {
  struct Case {
    const char *name;
    std::vector<std::string> installed;
    std::string selected;  // in the state; "" = no state
    std::string want;
  } cases[] = {
      {"1.9.0 over 1.10.0", {"1.10.0", "1.9.0"}, "", "1.9.0"},
      {"2.0 over 10.0", {"10.0", "2.0"}, "", "2.0"},
      {"state picks an installed one", {"1.10.0", "1.9.0"}, "1.10.0", "1.10.0"},
      {"state names a removed one", {"1.0", "2.0"}, "3.0", "2.0"},
  };
  for (const Case &c : cases) {
    ModRuntime rt;
    for (const std::string &v : c.installed) rt.packages["p"][v] = package("p", v);
    if (!c.selected.empty()) rt.package_states["p"].selected_version = c.selected;
    const ModPackage *p = rt.selected_package("p");
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->version, c.want) << c.name;
    // Falling back to an installed version must not rewrite the stored choice: "3.0" stays in the
    // state while "2.0" is returned.
    if (!c.selected.empty()) {
      EXPECT_EQ(rt.package_states["p"].selected_version, c.selected) << c.name;
    }
  }
  ModRuntime rt;
  EXPECT_EQ(rt.selected_package("none"), nullptr);
}

TEST(ModModel, LookupsInsertStateAndFollowDefaults) {
  ModRuntime rt;
  ModPackage p = package("p", "1.0");
  p.features[0].default_enabled = true;
  ModOption speed;
  speed.feature = "main";
  speed.id = "speed";
  speed.default_value = "2";
  // Two options share the id "speed" under different features, so a lookup by id alone could
  // return the wrong default.
  ModOption other = speed;
  other.feature = "other";
  other.default_value = "9";
  p.options = {speed, other};
  rt.packages["p"]["1.0"] = p;
  const ModPackage &pk = rt.packages["p"]["1.0"];

  EXPECT_EQ(pk.find_option("other", "speed")->default_value, "9");
  EXPECT_EQ(pk.find_option("main", "speed")->default_value, "2");
  EXPECT_EQ(pk.find_option("main", "nope"), nullptr);

  EXPECT_TRUE(rt.feature_enabled(pk, pk.features[0]));
  // at() throws on a missing key, so this also proves that the feature_enabled call above inserted
  // the package and feature entries.
  ModFeatureState &st = rt.package_states.at("p").features.at("main");
  EXPECT_EQ(rt.package_states.at("p").selected_version, "1.0");
  st.enabled = false;  // not decided: the default wins again
  EXPECT_TRUE(rt.feature_enabled(pk, pk.features[0]));
  st.enabled = false;
  st.enabled_set = true;
  EXPECT_FALSE(rt.feature_enabled(pk, pk.features[0]));

  EXPECT_EQ(mod_option_value(rt, pk, "main", pk.options[0]), "2");
  st.values["speed"] = "5";
  EXPECT_EQ(mod_option_value(rt, pk, "main", pk.options[0]), "5");

  // A feature's choices survive switching the selected version: the new
  // version's default would turn the feature on, and its option default
  // differs from the stored value.
  ModPackage v2 = package("p", "2.0");
  // The stored "off" and "5" must beat this version's defaults of on and "7".
  v2.features[0].default_enabled = true;
  v2.options = {speed};
  v2.options[0].default_value = "7";
  rt.packages["p"]["2.0"] = v2;
  rt.package_states["p"].selected_version = "2.0";
  const ModPackage *now = rt.selected_package("p");
  ASSERT_EQ(now->version, "2.0");
  EXPECT_FALSE(rt.feature_enabled(*now, now->features[0]));
  EXPECT_EQ(mod_option_value(rt, *now, "main", now->options[0]), "5");
}

TEST(ModModel, EngineOwnedFeatureDrivesCoverage) {
  ModRuntime rt;
  ModPackage cov = package(MOD_COVERAGE_PACKAGE_ID, MOD_COVERAGE_VERSION);
  cov.engine_owned = true;
  rt.packages[cov.id][cov.version] = cov;
  rt.packages["a.pkg"]["1"] = package("a.pkg", "1");
  const ModPackage &c = rt.packages[cov.id][cov.version];

  EXPECT_FALSE(rt.feature_enabled(c, c.features[0]));
  EXPECT_FALSE(coverage_enabled());
  std::vector<const ModPackage *> visible = mod_runtime_visible_packages(rt);
  // While capture is off its package is hidden from this list only; the selected packages and the
  // features still count it.
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(visible[0]->id, "a.pkg");
  EXPECT_EQ(mod_runtime_selected_packages(rt).size(), 2u);
  EXPECT_EQ(mod_runtime_list_features(rt).size(), 2u);

  ModFeatureState &st = rt.package_states[cov.id].features["main"];
  st.enabled = true;
  st.enabled_set = true;
  // This query is what passes the stored choice on to the coverage switch; writing the state
  // fields alone does not.
  EXPECT_TRUE(rt.feature_enabled(c, c.features[0]));
  EXPECT_TRUE(coverage_enabled());
  EXPECT_EQ(mod_runtime_visible_packages(rt).size(), 2u);
  // The switch outlives the local runtime, so it is turned off for the tests that follow.
  coverage_set_mod_enabled(false);
}
