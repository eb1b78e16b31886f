// The Quick Mods panel and the mod-resource prompts: against a scripted
// provider, and the real mod runtime's provider for a switch.
#include "launcher/pages/cvn_quick_mods.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/cvn_state.h"
#include "mods/mod_provider.h"
#include "tests/launcher/dialog_fake.h"
#include "tests/launcher/page_driver.h"
#include "tests/mods/mod_runtime_fixture.h"

using namespace launcher_test;
using page_driver::PageDriver;
using page_driver::test_style;

namespace {

// Tests fill this by position, for example {"tex", "Texture pack", "", "*.bin,,*.rom", "", true}:
// an empty path means nothing is chosen yet, and the last value marks it required. Reordering the
// fields would silently shift those strings.
struct FakeResource {
  std::string id, label, path, patterns, format;
  bool required;
};
// Also filled by position. The four flags run quick, enabled, needs_attention, restricted, so
// true, false, false, true describes a restricted quick feature that is currently off.
struct FakeFeature {
  std::string package, feature, name, group, status;
  bool quick, enabled, needs_attention, restricted;
  std::vector<FakeResource> resources;
};
// The provider table holds plain function pointers, whose lambdas cannot capture, so the scripted
// data, the refusal switches and the log of calls live in this one global. It outlives a test,
// which is why SetUp assigns a fresh value.
struct Fake {
  std::vector<FakeFeature> features;
  std::vector<std::string> calls;
  bool refuse_enable = false, refuse_path = false;
  std::string error;
} g;

// The pointer goes into g.features, so the callers can change the entry in place. It is good only
// until a test assigns a new list; an unknown package and feature pair gives null.
FakeFeature *find(const char *pkg, const char *feat) {
  for (auto &f : g.features)
    if (f.package == pkg && f.feature == feat) return &f;
  return nullptr;
}

// Text longer than the field is cut, and the result still ends in a zero byte.
void put(char *dst, size_t size, const std::string &src) { snprintf(dst, size, "%s", src.c_str()); }

PackageProvider fake_provider() {
  PackageProvider p;
  // Zeroing first leaves the entries this fake does not fill null instead of random.
  memset(&p, 0, sizeof p);
  // The text is read from g at the time of the call, so a test can change g.error between two
  // operations without building the provider again.
  p.provider_error = [](void *) { return g.error.c_str(); };
  p.provider_feature_count = [](void *) { return (int32_t)g.features.size(); };
  p.provider_feature_get = [](void *, int32_t i, ProviderFeatureInfo *out) -> int32_t {
    // An index outside the list returns 0 and leaves the output untouched.
    if (i < 0 || i >= (int)g.features.size()) return 0;
    const FakeFeature &f = g.features[(size_t)i];
    put(out->package_id, sizeof out->package_id, f.package);
    put(out->feature_id, sizeof out->feature_id, f.feature);
    put(out->feature_name, sizeof out->feature_name, f.name);
    put(out->group, sizeof out->group, f.group);
    put(out->status, sizeof out->status, f.status);
    out->quick_toggle = f.quick;
    out->enabled = f.enabled;
    out->needs_attention = f.needs_attention;
    out->restricted = f.restricted;
    return 1;
  };
  // The call is logged before the refusal is checked, so an empty log proves that the provider was
  // not asked at all. Switching on a.pkg/main logs "enable a.pkg/main 1".
  p.provider_feature_enable = [](void *, const char *pkg, const char *feat, int32_t on) -> int32_t {
    g.calls.push_back(std::string("enable ") + pkg + "/" + feat + " " + std::to_string(on));
    FakeFeature *f = find(pkg, feat);
    if (!f || g.refuse_enable) return 0;
    f->enabled = on;
    return 1;
  };
  // An unknown feature reports no resources instead of an error.
  p.provider_feature_resource_count = [](void *, const char *pkg, const char *feat) -> int32_t {
    FakeFeature *f = find(pkg, feat);
    return f ? (int32_t)f->resources.size() : 0;
  };
  p.provider_feature_resource_get = [](void *, const char *pkg, const char *feat, int32_t i,
                                       ProviderResourceInfo *out) -> int32_t {
    FakeFeature *f = find(pkg, feat);
    if (!f || i < 0 || i >= (int)f->resources.size()) return 0;
    const FakeResource &r = f->resources[(size_t)i];
    put(out->id, sizeof out->id, r.id);
    put(out->label, sizeof out->label, r.label);
    put(out->path, sizeof out->path, r.path);
    put(out->file_patterns, sizeof out->file_patterns, r.patterns);
    put(out->format, sizeof out->format, r.format);
    out->required = r.required;
    return 1;
  };
  // Logged before refusing, like the enable call. A refusal leaves the stored path as it was, so
  // the resource still counts as missing on the next run.
  p.provider_feature_resource_set_path = [](void *, const char *pkg, const char *feat, const char *id,
                                            const char *path) -> int32_t {
    g.calls.push_back(std::string("path ") + id + " " + path);
    FakeFeature *f = find(pkg, feat);
    if (!f || g.refuse_path) return 0;
    for (auto &r : f->resources)
      if (r.id == id) r.path = path;
    return 1;
  };
  return p;
}

class QuickMods : public FakeDialogDir {
 protected:
  void SetUp() override {
    FakeDialogDir::SetUp();
    // Drops the features, calls and refusals of the test before, since g is shared by the whole
    // program.
    g = Fake();
    provider = fake_provider();
    s = make_state("snes");
    // The state gets a pointer to the fixture's own provider, seen through the launcher's table
    // type. The provider is declared before s and so is destroyed after it.
    s->mods_service = reinterpret_cast<const ModProviderTable *>(&provider);
  }
  std::function<void()> body() {
    return [&] { cvn_quick_mods_panel(s.get(), &test_style); };
  }
  // The index follows g.features, not the order the panel shows. The result is a snapshot: later
  // changes to g do not reach it.
  ProviderFeatureInfo info(int i) {
    ProviderFeatureInfo f;
    memset(&f, 0, sizeof f);
    provider.provider_feature_get(nullptr, i, &f);
    return f;
  }
  PackageProvider provider;
  StatePtr s;
  PageDriver d;
};

// Order is checked through the position of the names in the text log, because the panel draws from
// top to bottom: group Audio, then Video, then Zz.
TEST_F(QuickMods, ListsOnlyQuickFeaturesInOrder) {
  // The two Widescreen entries share group and name and are entered with b.pkg first, so only the
  // package id can put a.pkg ahead.
  g.features = {
      {"b.pkg", "main", "Widescreen", "Video", "", true, false, false, false, {}},
      {"a.pkg", "main", "Widescreen", "Video", "", true, false, false, false, {}},
      {"c.pkg", "main", "Audio fix", "Audio", "", true, false, false, false, {}},
      {"d.pkg", "main", "Hidden", "Audio", "", false, false, false, false, {}},
      {"e.pkg", "diag", "Restricted off", "Zz", "", true, false, false, true, {}},
      {"f.pkg", "diag", "Restricted on", "Zz", "", true, true, false, true, {}},
  };
  d.frame(body());
  EXPECT_TRUE(d.text("Quick Mods"));
  const std::string &log = d.log();
  size_t audio = log.find("Audio fix"), wide = log.find("Widescreen"), on = log.find("Restricted on");
  ASSERT_NE(audio, std::string::npos);
  ASSERT_NE(wide, std::string::npos);
  ASSERT_NE(on, std::string::npos);
  EXPECT_LT(audio, wide);
  EXPECT_LT(wide, on);
  EXPECT_FALSE(d.text("Hidden"));
  EXPECT_FALSE(d.text("Restricted off")) << "a restricted feature is offered only to switch it off";

  // Index 1 is a.pkg and index 0 is b.pkg. Comparing them both ways shows that the sign turns with
  // the arguments, as a sort needs.
  ProviderFeatureInfo a = info(1), b = info(0);
  EXPECT_LT(cvn_quick_mod_order(&a, &b), 0) << "same group and name: by package id";
  EXPECT_GT(cvn_quick_mod_order(&b, &a), 0);

  // With no quick feature left the heading stays, but there is no switch under it.
  for (auto &f : g.features) f.quick = false;
  d.frame(body());
  EXPECT_TRUE(d.text("Quick Mods"));
  EXPECT_FALSE(d.item("##enabled"));
}

TEST_F(QuickMods, SwitchingOnPromptsOnlyForMissingRequiredResources) {
  install();
  // One resource for each case: required and empty, optional and empty, required but already set.
  // Only the first may open a dialog. Its pattern list has an empty piece between two commas,
  // which must not reach the filter.
  g.features = {{"a.pkg",
                 "main",
                 "Remaster",
                 "Video",
                 "",
                 true,
                 false,
                 false,
                 false,
                 {{"tex", "Texture pack", "", "*.bin,,*.rom", "", true},
                  {"opt", "Optional", "", "", "", false},
                  {"set", "Already set", "/x/set.bin", "", "", true}}}};
  write_text(path("pack.bin"), "x");
  answer(path("pack.bin"), 0);
  ASSERT_TRUE(d.click("##enabled", body()));
  // The feature is switched on first and the path is set afterwards, so exactly these two calls
  // are expected, in this order.
  ASSERT_EQ(g.calls.size(), 2u);
  EXPECT_EQ(g.calls[0], "enable a.pkg/main 1");
  EXPECT_EQ(g.calls[1], "path tex " + path("pack.bin"));
  EXPECT_STREQ(s->mods_status, "Texture pack verified. Changes apply on PLAY.");
  auto log = calls();
  ASSERT_EQ(log.size(), 1u) << "one prompt: the second is optional, the third set";
  EXPECT_TRUE(has(log[0], "--title=Texture pack"));
  // The pieces of "*.bin,,*.rom" are joined by blanks, and the same text serves as the filter's
  // name and its patterns.
  EXPECT_TRUE(has(log[0], "--file-filter=*.bin *.rom | *.bin *.rom"));

  // Off prompts nothing.
  ASSERT_TRUE(d.click("##enabled", body()));
  EXPECT_EQ(g.calls.back(), "enable a.pkg/main 0");
  // The dialog log still holds the one prompt from switching on; a prompt on the way off would
  // make it two.
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(QuickMods, CancelledRefusedAndFolderPrompts) {
  install();
  // The "folder" format asks for a directory, while the second resource asks for a file. Both are
  // required and empty, so the second prompt shows whether the chain went on.
  g.features = {{"a.pkg",
                 "main",
                 "Music",
                 "Audio",
                 "",
                 true,
                 false,
                 false,
                 false,
                 {{"msu", "MSU-1 pack", "", "", "folder", true}, {"two", "Second", "", "*.bin, *.rom", "", true}}}};
  ProviderFeatureInfo f = info(0);
  // A cancelled folder picker ends the chain with a message.
  answer("", 1);
  // The result is true although the picker was cancelled: it tells whether the feature was
  // switched, and the status text tells what is still missing.
  EXPECT_TRUE(cvn_run_mod_operation(s.get(), &f, true));
  EXPECT_STREQ(s->mods_status, "MSU-1 pack not selected. Select it under Files before PLAY.");
  auto log = calls();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], (std::vector<std::string>{"--file-selection", "--directory", "--title=MSU-1 pack"}));

  // A path the provider refuses ends the chain with its text.
  std::filesystem::remove(path("args.log"));
  std::filesystem::create_directories(path("msu"));
  answer(path("msu"), 0);
  g.refuse_path = true;
  g.error = "The folder holds no tracks.";
  EXPECT_TRUE(cvn_run_mod_operation(s.get(), &f, true));
  EXPECT_STREQ(s->mods_status, "The folder holds no tracks.");
  // One dialog only: after the refusal the second resource is not asked for.
  EXPECT_EQ(calls().size(), 1u);

  // Accepted: the chain goes on to the second, whose blank stays in its
  // pattern (which can then never match, so the dialog is not shown it);
  // the same answer, a folder, is refused there by the filter.
  std::filesystem::remove(path("args.log"));
  // The refused path was not stored, so the first resource is still empty and is prompted for
  // again in this run.
  g.refuse_path = false;
  EXPECT_TRUE(cvn_run_mod_operation(s.get(), &f, true));
  log = calls();
  // The folder picker, the file picker for the second resource, and the warning that its answer
  // does not match the filter.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(has(log[1], "--title=Second"));
  EXPECT_TRUE(has(log[1], "--file-filter=*.bin | *.bin"));
  EXPECT_TRUE(has(log[2], "--warning"));
  EXPECT_STREQ(s->mods_status, "Second not selected. Select it under Files before PLAY.");
}

TEST_F(QuickMods, RefusedOperations) {
  g.features = {{"a.pkg", "main", "Remaster", "Video", "", true, false, false, false, {}}};
  ProviderFeatureInfo f = info(0);
  g.refuse_enable = true;
  g.error = "";
  EXPECT_FALSE(cvn_run_mod_operation(s.get(), &f, true));
  EXPECT_STREQ(s->mods_status, "The mod operation failed.");
  g.error = "Package a.pkg is damaged.";
  EXPECT_FALSE(cvn_run_mod_operation(s.get(), &f, true));
  EXPECT_STREQ(s->mods_status, "Package a.pkg is damaged.");
  // Nothing can be switched while the game cannot launch; the panel is disabled.
  g.refuse_enable = false;
  g.calls.clear();
  // A running build job blocks the launch. The operation must give up before it reaches the
  // provider, which the cleared call log shows.
  s->build_job_running = 1;
  EXPECT_FALSE(cvn_run_mod_operation(s.get(), &f, true));
  EXPECT_TRUE(g.calls.empty());
  // The click itself succeeds because the switch is drawn and found; that it is disabled shows
  // only in the call log staying empty.
  ASSERT_TRUE(d.click("##enabled", body()));
  EXPECT_TRUE(g.calls.empty());
  EXPECT_FALSE(cvn_run_mod_operation(s.get(), nullptr, true));
}

// The real runtime's provider: a package's feature is switched through it.
struct QuickModsRuntime : ModRuntimeTest {};

TEST_F(QuickModsRuntime, SwitchesAFeatureOfAnInstalledPackage) {
  package("q.pkg", "1.0.0");
  ASSERT_TRUE(init()) << error;
  auto s = make_state("snes");
  // Taken after init(), so that the installed package is already known to the runtime behind it.
  const PackageProvider *p = snes_mod_runtime_launcher_provider_c();
  s->mods_service = reinterpret_cast<const ModProviderTable *>(p);
  ProviderFeatureInfo f;
  bool found = false;
  // The search stops at the first match, which leaves f holding that feature for the operations
  // below. Clearing f in each round keeps one entry's data out of the next.
  for (int i = 0; i < p->provider_feature_count(nullptr) && !found; i++) {
    memset(&f, 0, sizeof f);
    found = p->provider_feature_get(nullptr, i, &f) == 1 && std::string(f.package_id) == "q.pkg";
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(f.quick_toggle, 0) << "the runtime marks nothing for the quick list";
  EXPECT_TRUE(cvn_run_mod_operation(s.get(), &f, true)) << s->mods_status;
  EXPECT_TRUE(feature_state("q.pkg").enabled);
  // The same snapshot f serves for switching on and off: the wanted state comes from the last
  // argument, and the runtime is asked for the outcome.
  EXPECT_TRUE(cvn_run_mod_operation(s.get(), &f, false)) << s->mods_status;
  EXPECT_FALSE(feature_state("q.pkg").enabled);
  PageDriver d;
  d.frame([&] { cvn_quick_mods_panel(s.get(), &test_style); });
  // The package is installed, yet the panel offers no switch for it, since its quick_toggle is 0.
  EXPECT_FALSE(d.item("##enabled"));
}

}  // namespace
