// Catalog resolution: which enabled features can play on the current target,
// and why the others cannot. Packages go in id order, features and resources
// in declaration order, claims in plugin-id order, so a given set of
// packages, states, files and plugins always gives the same catalog.
#include "exec/coverage.h"
#include "mods/mod_runtime.h"

std::map<std::string, ModTrustedPlugin> &mod_trusted_plugins() {
  static std::map<std::string, ModTrustedPlugin> plugins;
  return plugins;
}

void mod_register_trusted_plugin(const std::string &id, void (*activation)()) {
  mod_trusted_plugins()[id].activation = activation;
}

static void add_issue(ModCatalog &cat, const std::string &package_id, const std::string &feature_id,
                      const std::string &related_package, const std::string &related_feature, std::string key,
                      std::string message) {
  cat.ok = false;
  cat.issues.push_back({package_id, feature_id, related_package, related_feature, std::move(key), std::move(message)});
}

static bool supports_target(const ModRuntime &rt, const ModPackage &p) {
  for (const ModTarget &t : p.targets)
    if (t.game_id == rt.game_id && t.rom_sha256 == rt.rom_sha256) return true;
  return false;
}

ModCatalog mod_resolve_catalog(ModRuntime &rt) {
  ModCatalog cat;
  std::map<std::string, ModPluginClaim> claims;
  for (const ModPackage *pkg : mod_runtime_selected_packages(rt)) {
    for (const ModFeature &f : pkg->features) {
      if (!rt.feature_enabled(*pkg, f)) continue;
      if (!supports_target(rt, *pkg)) {
        add_issue(cat, pkg->id, f.id, "", "", "target:" + rt.game_id,
                  "This feature does not support the selected stock ROM.");
        continue;
      }
      for (const ModResource &r : pkg->resources) {
        if (r.feature != f.id || !r.required) continue;
        std::string status;
        if (!mod_resource_status(r, mod_runtime_resource_path(rt, *pkg, f.id, r), status))
          add_issue(cat, pkg->id, f.id, "", "", "resource:" + r.id, status);
      }
      for (const std::string &plugin : f.plugins) {
        auto reg = mod_trusted_plugins().find(plugin);
        if (reg == mod_trusted_plugins().end() || !reg->second.activation) {
          add_issue(cat, pkg->id, f.id, "", "", "plugin:" + plugin,
                    "The executable does not provide this trusted plugin.");
          continue;
        }
        auto held = claims.find(plugin);
        if (held != claims.end()) {
          // Copies: the second issue must not read a claim the first moved.
          const std::string p0 = held->second.package_id, f0 = held->second.feature_id;
          add_issue(cat, pkg->id, f.id, p0, f0, "plugin:" + plugin, "Two enabled features claim the same trusted plugin.");
          add_issue(cat, p0, f0, pkg->id, f.id, "plugin:" + plugin, "Two enabled features claim the same trusted plugin.");
          continue;
        }
        claims[plugin] = {plugin, pkg->id, f.id, reg->second.activation};
      }
    }
  }
  for (auto &entry : claims) cat.claims.push_back(entry.second);
  return cat;
}

void mod_refresh_catalog(ModRuntime &rt) { rt.catalog = mod_resolve_catalog(rt); }

std::string mod_runtime_resource_path(ModRuntime &rt, const ModPackage &package, const std::string &feature_id,
                                      const ModResource &resource) {
  if (resource.shared_key.empty()) {
    ModFeatureState &fs = rt.package_state(package).features[feature_id];
    auto it = fs.resource_paths.find(resource.id);
    return it != fs.resource_paths.end() ? it->second : std::string();
  }
  auto shared = rt.shared_resources.find(resource.shared_key);
  if (shared != rt.shared_resources.end()) return shared->second;
  // A path chosen per feature before the key was shared moves into the
  // shared table the first time it is looked up.
  for (const ModPackage *s : mod_runtime_selected_packages(rt)) {
    for (const ModResource &q : s->resources) {
      if (q.shared_key != resource.shared_key) continue;
      ModFeatureState &fs = rt.package_state(*s).features[q.feature];
      auto it = fs.resource_paths.find(q.id);
      if (it != fs.resource_paths.end() && !it->second.empty()) {
        std::string path = it->second;
        rt.shared_resources[resource.shared_key] = path;
        return path;
      }
    }
  }
  return std::string();
}

void ModRuntime::disable_plugin_conflicts(const ModPackage &package, const ModFeature &feature) {
  // The feature's ids are copied: switching states below may not touch them,
  // but a caller could pass records that a later scan replaces.
  const std::string package_id = package.id, feature_id = feature.id;
  const std::vector<std::string> wanted = feature.plugins;
  for (const ModPackage *s : mod_runtime_selected_packages(*this)) {
    for (const ModFeature &g : s->features) {
      if ((s->id == package_id && g.id == feature_id) || g.plugins.empty()) continue;
      bool shares = false;
      for (const std::string &p : g.plugins)
        for (const std::string &w : wanted)
          if (p == w) shares = true;
      if (!shares || !feature_enabled(*s, g)) continue;
      ModFeatureState &fs = package_state(*s).features[g.id];
      fs.enabled = false;
      fs.enabled_set = true;
      if (s->engine_owned) coverage_set_mod_enabled(false);
    }
  }
}
