// Lookups on the mod records and the runtime context.
#include "mods/mod_model.h"

#include "exec/coverage.h"

// Answers lookups on mod packages and works out which version, features and option values are in
// effect. selected_package picks one version for each package id, and the list functions build on
// it. Per-package choices live in ModRuntime::package_states, where package_state creates an entry
// on first use, so some calls that look like reads change the runtime. The pointers returned lead
// into the packages and their vectors and last only while those stay unchanged.
const char *const MOD_COVERAGE_PACKAGE_ID = "tolvane.diagnostics.coverage";
const char *const MOD_COVERAGE_VERSION = "1.0.0";

const ModFeature *ModPackage::find_feature(const std::string &feature_id) const {
  for (const ModFeature &f : features)
    if (f.id == feature_id) return &f;
  return nullptr;
}

// Both ids are compared because an option id is unique only within its feature.
const ModOption *ModPackage::find_option(const std::string &feature_id, const std::string &option_id) const {
  for (const ModOption &o : options)
    if (o.feature == feature_id && o.id == option_id) return &o;
  return nullptr;
}

const ModResource *ModPackage::find_resource(const std::string &feature_id, const std::string &resource_id) const {
  for (const ModResource &r : resources)
    if (r.feature == feature_id && r.id == resource_id) return &r;
  return nullptr;
}

const ModPackage *ModRuntime::selected_package(const std::string &package_id) const {
  auto p = packages.find(package_id);
  if (p == packages.end() || p->second.empty()) return nullptr;
  auto s = package_states.find(package_id);
  // A stored version that is no longer present falls through to the last one in map order. The
  // empty() test above keeps rbegin() valid.
  if (s != package_states.end()) {
    auto v = p->second.find(s->second.selected_version);
    if (v != p->second.end()) return &v->second;
  }
  return &p->second.rbegin()->second;
}

ModPackageState &ModRuntime::package_state(const ModPackage &package) {
  ModPackageState &st = package_states[package.id];
  // An empty version means none was chosen, so the given package's version is recorded and
  // selected_package then follows it.
  if (st.selected_version.empty()) st.selected_version = package.version;
  return st;
}

bool ModRuntime::feature_enabled(const ModPackage &package, const ModFeature &feature) {
  ModFeatureState &fs = package_state(package).features[feature.id];
  // The default is copied without setting enabled_set, so a changed default still takes effect on
  // the next call.
  if (!fs.enabled_set) fs.enabled = feature.default_enabled;
  if (!package.engine_owned) return fs.enabled;
  // For an engine-owned package the choice is passed on to the coverage code, whose own answer is
  // returned and may differ from it.
  coverage_set_mod_enabled(fs.enabled);
  return coverage_enabled();
}

ModRuntime &mod_runtime_instance() {
  static ModRuntime instance;
  return instance;
}

ModRomCatalog &mod_rom_catalog() {
  static ModRomCatalog catalog;
  return catalog;
}

std::vector<const ModPackage *> mod_runtime_selected_packages(const ModRuntime &rt) {
  std::vector<const ModPackage *> out;
  for (const auto &entry : rt.packages)
    if (const ModPackage *p = rt.selected_package(entry.first)) out.push_back(p);
  return out;
}

std::vector<const ModPackage *> mod_runtime_visible_packages(const ModRuntime &rt) {
  bool show_engine = coverage_exposed() || coverage_enabled();
  std::vector<const ModPackage *> out;
  for (const ModPackage *p : mod_runtime_selected_packages(rt))
    if (show_engine || !p->engine_owned) out.push_back(p);
  return out;
}

// Engine-owned packages are included even when mod_runtime_visible_packages would leave them out.
std::vector<std::pair<const ModPackage *, const ModFeature *>> mod_runtime_list_features(const ModRuntime &rt) {
  std::vector<std::pair<const ModPackage *, const ModFeature *>> out;
  for (const ModPackage *p : mod_runtime_selected_packages(rt))
    for (const ModFeature &f : p->features) out.emplace_back(p, &f);
  return out;
}

std::string mod_option_value(ModRuntime &rt, const ModPackage &package, const std::string &feature_id,
                             const ModOption &option) {
  // Indexing may create the state entries, which is why `rt` is not const. A stored value is
  // returned without being validated again.
  ModFeatureState &fs = rt.package_state(package).features[feature_id];
  auto v = fs.values.find(option.id);
  return v != fs.values.end() ? v->second : option.default_value;
}

// An empty list counts as valid here, so callers that need a choice must test for that themselves.
bool mod_choices_invalid(const std::vector<ModOptionChoice> &choices) {
  for (const ModOptionChoice &c : choices)
    if (c.value.empty() || c.label.empty()) return true;
  return false;
}
