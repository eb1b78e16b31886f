// The package provider table: the launcher's only way into the mod runtime.
// Every slot works on the one runtime context, catches everything it raises
// and fills zeroed fixed-size records, so the launcher never holds a pointer
// into the runtime's containers.
#include "exec/coverage.h"
#include "mods/mod_archive.h"
#include "mods/mod_host.h"
#include "mods/mod_install.h"
#include "mods/mod_manifest.h"
#include "mods/mod_provider.h"
#include "mods/mod_runtime.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Adapts the C++ mod runtime to a plain table of function pointers that hand out copies of its
// data and answer with 1 or 0. The listing slots rebuild their list on each call, so an index
// holds only until the next change, and a count slot and its get slot must draw on the same list.
// The editing slots change in-memory state or installed files and finish through changed(), which
// refreshes the catalog, or refuse(), which leaves a message for provider_error; malformed
// arguments and unknown ids mostly give a bare 0 with no new message. provider_commit then hands
// the edited state to the runtime's commit.
template <size_t N> void put(char (&dst)[N], const std::string &src) { snprintf(dst, N, "%s", src.c_str()); }

// An exception must not travel out through a table slot, so a throwing body counts as 0 and the
// slot name goes into the report. The bodies are lambdas with a deduced return type, so all
// returns in one body must agree on a type; that is why sizes are cast to int32_t.
template <class Body> int32_t guarded(const char *slot, Body body) {
  try {
    return body();
  } catch (const std::exception &e) {
    mod_report_failure(slot, e.what());
  } catch (...) {
    mod_report_failure(slot, "unknown exception");
  }
  return 0;
}

ModRuntime &rt() { return mod_runtime_instance(); }

// Shared end of a successful edit. The listing slots read issues from r.catalog, so the refresh
// must follow the edit, and the message goes last so that no earlier refusal is shown after a
// success.
int32_t changed(ModRuntime &r) {
  mod_refresh_catalog(r);
  r.last_error.clear();
  return 1;
}

// Returns 0 so that a body can end with it directly. The text is copied into the runtime because
// provider_error hands out a pointer to it after the slot has returned.
int32_t refuse(ModRuntime &r, const std::string &message) {
  r.last_error = message;
  return 0;
}

// A null feature_id matches the whole package. An issue that names no feature therefore marks its
// package, but none of the package's features.
bool has_issue(const ModRuntime &r, const std::string &package_id, const std::string *feature_id) {
  for (const ModIssue &i : r.catalog.issues)
    if (i.package_id == package_id && (!feature_id || i.feature_id == *feature_id)) return true;
  return false;
}

// Uses the same filter as provider_feature_option_get, so the valid option indexes there run from
// 0 to this count less one.
int32_t count_options(const ModPackage &p, const std::string &feature_id) {
  int32_t n = 0;
  for (const ModOption &o : p.options)
    if (o.feature == feature_id) n++;
  return n;
}

// Takes a null package so that callers can pass selected_package's result straight in. A non-null
// answer also proves the package non-null, and callers dereference it on that ground.
const ModFeature *feature_of(const ModPackage *p, const char *feature_id) {
  return p && feature_id ? p->find_feature(feature_id) : nullptr;
}

// ---- listing ----

int32_t provider_package_count(void *) {
  // The visible list, not the full one: provider_package_get indexes the same list, so a hidden
  // diagnostics package leaves no gap.
  return guarded("provider_package_count", [] { return int32_t(mod_runtime_visible_packages(rt()).size()); });
}

int32_t provider_package_get(void *, int32_t index, ProviderPackageInfo *out) {
  return guarded("provider_package_get", [&] {
    if (!out || index < 0) return 0;
    ModRuntime &r = rt();
    auto list = mod_runtime_visible_packages(r);
    if (size_t(index) >= list.size()) return 0;
    const ModPackage &p = *list[size_t(index)];
    int32_t enabled = 0, options = 0;
    for (const ModFeature &f : p.features) {
      // May insert feature states, which live apart from the package records, so p and the list
      // stay valid during the loop.
      if (r.feature_enabled(p, f)) enabled = 1;
      // Summed feature by feature, so an option that names an undeclared feature is not counted.
      options += count_options(p, f.id);
    }
    const int32_t attention = has_issue(r, p.id, nullptr) ? 1 : 0;
    // Cleared only after every lookup has succeeded: a call that returns 0 leaves the caller's
    // record untouched. Clearing also zeroes the reserved areas and the bytes behind each text.
    memset(out, 0, sizeof *out);
    put(out->id, p.id);
    put(out->version, p.version);
    put(out->name, p.name);
    put(out->author, p.author);
    put(out->description, p.description);
    put(out->license, p.license);
    // Attention outranks the switch: a package with an issue and an enabled feature reads "Needs
    // attention" while its enabled field is still 1.
    put(out->status, attention ? "Needs attention" : enabled ? "Enabled" : "Installed");
    out->enabled = enabled;
    out->option_count = options;
    // Tells only whether the package is built in. provider_remove still refuses the selected
    // version while one of its features is on.
    out->removable = p.engine_owned ? 0 : 1;
    out->needs_attention = attention;
    return 1;
  });
}

// Options belong to features, so the package-level lookups find nothing. They leave the out-record
// untouched and need no guard, as nothing in them can throw.
int32_t provider_option_get(void *, const char *, int32_t, void *) { return 0; }
int32_t provider_choice_get(void *, const char *, const char *, int32_t, void *) { return 0; }

int32_t provider_version_count(void *, const char *package_id) {
  return guarded("provider_version_count", [&] {
    if (!package_id) return 0;
    // Uses find because operator[] would add an empty entry for an unknown id, and that id would
    // then look installed.
    auto it = rt().packages.find(package_id);
    return it == rt().packages.end() ? 0 : int32_t(it->second.size());
  });
}

// The index follows the map's byte order, not numeric version order: "1.10.0" comes before
// "1.9.0", because '1' sorts before '9'.
int32_t provider_version_get(void *, const char *package_id, int32_t index, ProviderVersionInfo *out) {
  return guarded("provider_version_get", [&] {
    if (!package_id || !out || index < 0) return 0;
    ModRuntime &r = rt();
    auto it = r.packages.find(package_id);
    if (it == r.packages.end() || size_t(index) >= it->second.size()) return 0;
    auto v = it->second.begin();
    std::advance(v, index);
    const ModPackage *sel = r.selected_package(package_id);
    // Comparing addresses works because both pointers lead into r.packages. A match also proves
    // sel non-null for the loop below.
    const bool selected = sel == &v->second;
    bool in_use = false;
    if (selected)
      for (const ModFeature &f : sel->features)
        if (r.feature_enabled(*sel, f)) in_use = true;
    memset(out, 0, sizeof *out);
    put(out->version, v->first);
    out->selected = selected ? 1 : 0;
    // Feature switches are stored per package id, not per version, so only the selected version
    // can be in use. An unselected one stays removable even while the package's features are on.
    out->removable = selected && in_use ? 0 : 1;
    return 1;
  });
}

// Counts the built-in package's features even while that package is hidden from the package list;
// provider_feature_get marks them as restricted instead.
int32_t provider_feature_count(void *) {
  return guarded("provider_feature_count", [] { return int32_t(mod_runtime_list_features(rt()).size()); });
}

// One index runs across all selected packages. With two features in package "a" and one in "b",
// index 2 is the first feature of "b".
int32_t provider_feature_get(void *, int32_t index, ProviderFeatureInfo *out) {
  return guarded("provider_feature_get", [&] {
    if (!out || index < 0) return 0;
    ModRuntime &r = rt();
    auto list = mod_runtime_list_features(r);
    if (size_t(index) >= list.size()) return 0;
    const ModPackage &p = *list[size_t(index)].first;
    const ModFeature &f = *list[size_t(index)].second;
    const bool enabled = r.feature_enabled(p, f);
    const bool attention = has_issue(r, p.id, &f.id);
    std::string status;
    // The built-in package shows its capture state and coverage source in place of an issue,
    // though needs_attention is still set when there is one.
    if (p.engine_owned) status = std::string(enabled ? "Capturing" : "Disabled") + " (" + coverage_source() + ")";
    else status = attention ? "Needs attention" : enabled ? "Enabled" : "Disabled";
    memset(out, 0, sizeof *out);
    put(out->feature_id, f.id);
    put(out->package_id, p.id);
    put(out->version, p.version);
    put(out->package_name, p.name);
    put(out->feature_name, f.name);
    put(out->author, p.author);
    put(out->description, f.description);
    put(out->group, f.group);
    put(out->status, status);
    out->enabled = enabled ? 1 : 0;
    out->option_count = count_options(p, f.id);
    out->needs_attention = attention ? 1 : 0;
    out->restricted = p.engine_owned && !coverage_exposed() ? 1 : 0;
    return 1;
  });
}

int32_t provider_feature_option_get(void *, const char *package_id, const char *feature_id, int32_t index,
                                    ProviderOptionInfo *out) {
  return guarded("provider_feature_option_get", [&] {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    ModRuntime &r = rt();
    const ModPackage *p = r.selected_package(package_id);
    if (!feature_of(p, feature_id)) return 0;
    int32_t n = 0;
    for (const ModOption &o : p->options) {
      // The order of the two tests matters: n goes up only for options of this feature. With
      // options of features A, B, A and index 1 for A, the first A compares 0 and raises n to 1, B
      // is skipped, and the second A compares 1 and is returned.
      if (o.feature != feature_id || n++ != index) continue;
      // Read before the record is cleared, since this call can insert states and could throw.
      const std::string value = mod_option_value(r, *p, feature_id, o);
      memset(out, 0, sizeof *out);
      put(out->id, o.id);
      put(out->label, o.label);
      put(out->description, o.description);
      put(out->group, o.group);
      put(out->value, value);
      put(out->default_value, o.default_value);
      out->type = o.type;
      out->min = o.min;
      out->max = o.max;
      out->step = o.step;
      out->choice_count = int32_t(o.choices.size());
      return 1;
    }
    // Reached when the index is past the feature's last option.
    return 0;
  });
}

int32_t provider_feature_choice_get(void *, const char *package_id, const char *feature_id, const char *option_id,
                                    int32_t index, ProviderChoiceInfo *out) {
  return guarded("provider_feature_choice_get", [&] {
    if (!package_id || !feature_id || !option_id || !out || index < 0) return 0;
    const ModPackage *p = rt().selected_package(package_id);
    const ModOption *o = p ? p->find_option(feature_id, option_id) : nullptr;
    // An option without choices has an empty list, so every index is refused. The test for a null
    // option must stay ahead of the size test, which dereferences it.
    if (!feature_of(p, feature_id) || !o || size_t(index) >= o->choices.size()) return 0;
    memset(out, 0, sizeof *out);
    put(out->value, o->choices[size_t(index)].value);
    put(out->label, o->choices[size_t(index)].label);
    return 1;
  });
}

// The pointers lead into r.catalog.issues and go stale when the catalog is rebuilt, so callers use
// them within the same call and copy the texts out.
std::vector<const ModIssue *> issues_of(const ModRuntime &r, const char *package_id, const char *feature_id) {
  std::vector<const ModIssue *> out;
  for (const ModIssue &i : r.catalog.issues)
    if (i.package_id == package_id && i.feature_id == feature_id) out.push_back(&i);
  return out;
}

// Does not check that the package or feature exists; unknown ids simply match no issue and give 0.
int32_t provider_diagnostic_count(void *, const char *package_id, const char *feature_id) {
  return guarded("provider_diagnostic_count", [&] {
    if (!package_id || !feature_id) return 0;
    return int32_t(issues_of(rt(), package_id, feature_id).size());
  });
}

int32_t provider_diagnostic_get(void *, const char *package_id, const char *feature_id, int32_t index,
                                ProviderDiagnosticInfo *out) {
  return guarded("provider_diagnostic_get", [&] {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    auto list = issues_of(rt(), package_id, feature_id);
    if (size_t(index) >= list.size()) return 0;
    const ModIssue &i = *list[size_t(index)];
    memset(out, 0, sizeof *out);
    out->severity = 2;
    put(out->key, i.key);
    put(out->message, i.message);
    put(out->related_package_id, i.related_package_id);
    put(out->related_feature_id, i.related_feature_id);
    return 1;
  });
}

// Needs a real package, so callers test with feature_of first. Declaration order is kept, which
// makes the index stable between count and get.
std::vector<const ModResource *> resources_of(const ModPackage &p, const char *feature_id) {
  std::vector<const ModResource *> out;
  for (const ModResource &res : p.resources)
    if (res.feature == feature_id) out.push_back(&res);
  return out;
}

int32_t provider_feature_resource_count(void *, const char *package_id, const char *feature_id) {
  return guarded("provider_feature_resource_count", [&] {
    if (!package_id || !feature_id) return 0;
    const ModPackage *p = rt().selected_package(package_id);
    if (!feature_of(p, feature_id)) return 0;
    return int32_t(resources_of(*p, feature_id).size());
  });
}

int32_t provider_feature_resource_get(void *, const char *package_id, const char *feature_id, int32_t index,
                                      ProviderResourceInfo *out) {
  return guarded("provider_feature_resource_get", [&] {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    ModRuntime &r = rt();
    const ModPackage *p = r.selected_package(package_id);
    if (!feature_of(p, feature_id)) return 0;
    auto list = resources_of(*p, feature_id);
    if (size_t(index) >= list.size()) return 0;
    const ModResource &res = *list[size_t(index)];
    const std::string path = mod_runtime_resource_path(r, *p, feature_id, res);
    std::string status;
    // Judged on the same path that is reported below, so path, status text and status_ok describe
    // one state.
    const bool ok = mod_resource_status(res, path, status);
    memset(out, 0, sizeof *out);
    put(out->id, res.id);
    put(out->label, res.label);
    put(out->description, res.description);
    put(out->path, path);
    put(out->status, status);
    put(out->file_patterns, res.file_patterns);
    put(out->file_description, res.file_description);
    out->required = res.required ? 1 : 0;
    out->status_ok = ok ? 1 : 0;
    put(out->format, res.format);
    return 1;
  });
}

// Has its own handlers because guarded can only return an integer. The pointer leads into
// last_error and goes stale when that string next changes, so the caller must copy the text before
// the next call. With no message it is an empty text; null comes only from an exception.
const char *provider_error(void *) {
  try {
    return rt().last_error.c_str();
  } catch (const std::exception &e) {
    mod_report_failure("provider_error", e.what());
  } catch (...) {
    mod_report_failure("provider_error", "unknown exception");
  }
  return nullptr;
}

// ---- changes ----

int32_t provider_install(void *, const char *archive_path) {
  return guarded("provider_install", [&] {
    if (!archive_path) return 0;
    ModRuntime &r = rt();
    std::string id, version, error;
    if (!mod_install_archive(r.root, fs::path(archive_path), &id, &version, &error, false)) return refuse(r, error);
    // The rescan must come before the selection, so that the new version is in r.packages when it
    // is looked up. If it fails, the previous selection stands.
    if (!r.scan_packages(&error)) return refuse(r, error);
    // Only the version is replaced. Feature switches, values and paths already stored under this
    // id carry over to the new version.
    r.package_states[id].selected_version = version;
    return changed(r);
  });
}

// Removal takes only a version the scan found, below real directories: a
// linked id or version directory (which the scan skips) is never walked
// into, and no name can reach outside the packages folder.
bool removable_directory(const ModRuntime &r, const std::string &id, const std::string &version, fs::path &dir) {
  // Both names become parts of a path that is deleted recursively, so they are checked before any
  // path is built from them.
  if (!mod_path_element_safe(id) || !mod_path_element_safe(version)) return false;
  auto ids = r.packages.find(id);
  if (ids == r.packages.end() || !ids->second.count(version)) return false;
  const fs::path id_dir = r.root / "packages" / id;
  dir = id_dir / version;
  std::error_code ec;
  // symlink_status does not follow links, so a linked directory reports as a link and is refused.
  // The id directory needs its own test: checking only the version directory would pass through a
  // linked parent.
  if (fs::symlink_status(id_dir, ec).type() != fs::file_type::directory || ec) return false;
  if (fs::symlink_status(dir, ec).type() != fs::file_type::directory || ec) return false;
  return true;
}

int32_t provider_remove(void *, const char *package_id, const char *version) {
  return guarded("provider_remove", [&] {
    if (!package_id || !version) return 0;
    ModRuntime &r = rt();
    const ModPackage *sel = r.selected_package(package_id);
    if (sel && sel->engine_owned) return 0;
    // Only the selected version can be in use, so other versions may go while features are on. The
    // check stands before the deletion because nothing here could restore the files.
    if (sel && sel->version == version)
      for (const ModFeature &f : sel->features)
        if (r.feature_enabled(*sel, f)) return refuse(r, "Disable this package's features before removing it.");
    fs::path dir;
    if (!removable_directory(r, package_id, version, dir)) return refuse(r, "Cannot remove package version.");
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) return refuse(r, "Cannot remove package version.");
    std::string error;
    // Replaces the package records, so sel must not be used after this. When the selected version
    // was removed, selected_package falls back to the greatest version left.
    if (!r.scan_packages(&error)) return refuse(r, error);
    return changed(r);
  });
}

int32_t provider_enable(void *, const char *package_id, int32_t enabled) {
  return guarded("provider_enable", [&] {
    if (!package_id) return 0;
    ModRuntime &r = rt();
    const ModPackage *p = r.selected_package(package_id);
    if (!p) return 0;
    for (const ModFeature &f : p->features) {
      ModFeatureState &fs = r.package_state(*p).features[f.id];
      fs.enabled = enabled != 0;
      // Setting enabled_set as well makes this a decision: without it the feature would go on
      // following its manifest default.
      fs.enabled_set = true;
      // Runs once per feature, in order, so the last one wins a shared plugin. If A and B both
      // name plugin x, A is switched on, then B is switched on and A off again.
      if (enabled) r.disable_plugin_conflicts(*p, f);
    }
    return changed(r);
  });
}

int32_t provider_select(void *, const char *package_id, const char *version) {
  return guarded("provider_select", [&] {
    if (!package_id || !version) return 0;
    ModRuntime &r = rt();
    auto it = r.packages.find(package_id);
    // Refusing an absent version keeps selected_package from quietly falling back to another one
    // after a reported success.
    if (it == r.packages.end() || !it->second.count(version)) return refuse(r, "Unknown package version.");
    r.package_states[package_id].selected_version = version;
    return changed(r);
  });
}

int32_t provider_set_option(void *, const char *, const char *, const char *) {
  // Refuses with a message, unlike the package-level getters, so the launcher can tell the user
  // where to make the edit.
  return guarded("provider_set_option",
                 [] { return refuse(rt(), "Package-level options are not used; edit the feature."); });
}

int32_t provider_commit(void *, const char *rom_path) {
  return guarded("provider_commit", [&] {
    ModRuntime &r = rt();
    // A null path becomes an empty one, which skips the ROM check. commit resolves the catalog
    // itself, so this slot does not end in changed().
    if (!r.commit(rom_path ? fs::path(rom_path) : fs::path(), nullptr)) return 0;
    r.last_error.clear();
    return 1;
  });
}

int32_t provider_feature_enable(void *, const char *package_id, const char *feature_id, int32_t enabled) {
  return guarded("provider_feature_enable", [&] {
    if (!package_id || !feature_id) return 0;
    ModRuntime &r = rt();
    const ModPackage *p = r.selected_package(package_id);
    const ModFeature *f = feature_of(p, feature_id);
    if (!f) return 0;
    ModFeatureState &fs = r.package_state(*p).features[f->id];
    fs.enabled = enabled != 0;
    fs.enabled_set = true;
    // For the built-in package feature_enabled answers from coverage capture, so storing the
    // switch alone would not show in the listings.
    if (p->engine_owned) coverage_set_mod_enabled(enabled != 0);
    if (enabled) r.disable_plugin_conflicts(*p, *f);
    return changed(r);
  });
}

int32_t provider_feature_set_option(void *, const char *package_id, const char *feature_id, const char *option_id,
                                    const char *value) {
  return guarded("provider_feature_set_option", [&] {
    if (!package_id || !feature_id || !option_id || !value) return 0;
    ModRuntime &r = rt();
    const ModPackage *p = r.selected_package(package_id);
    const ModOption *o = feature_of(p, feature_id) ? p->find_option(feature_id, option_id) : nullptr;
    if (!o) return 0;
    std::string message;
    // Checked before storing, so a refused value leaves the previous one in place. The rules are
    // those of the selected version's option.
    if (!o->validate_value(value, &message)) return refuse(r, message);
    r.package_state(*p).features[feature_id].values[option_id] = value;
    return changed(r);
  });
}

int32_t provider_feature_resource_set_path(void *, const char *package_id, const char *feature_id,
                                           const char *resource_id, const char *path) {
  return guarded("provider_feature_resource_set_path", [&] {
    if (!package_id || !feature_id || !resource_id || !path) return 0;
    ModRuntime &r = rt();
    const ModPackage *p = r.selected_package(package_id);
    const ModResource *res = feature_of(p, feature_id) ? p->find_resource(feature_id, resource_id) : nullptr;
    if (!res) return 0;
    // A resource with a shared key has one path for the whole runtime: setting it through one
    // feature replaces the entry for every resource with that key. Others keep their path under
    // their own feature. The path is stored unchecked; provider_feature_resource_get reports its
    // status.
    if (!res->shared_key.empty()) r.shared_resources[res->shared_key] = path;
    else r.package_state(*p).features[feature_id].resource_paths[resource_id] = path;
    return changed(r);
  });
}

}  // namespace

// Designated initializers must follow the order of the fields in PackageProvider. The user pointer
// is null because the slots reach their context through rt().
const PackageProvider mod_package_provider = {
    .user = nullptr,
    .provider_package_count = provider_package_count,
    .provider_package_get = provider_package_get,
    .provider_option_get = provider_option_get,
    .provider_choice_get = provider_choice_get,
    .provider_version_count = provider_version_count,
    .provider_version_get = provider_version_get,
    .provider_install = provider_install,
    .provider_remove = provider_remove,
    .provider_enable = provider_enable,
    .provider_select = provider_select,
    .provider_set_option = provider_set_option,
    .provider_commit = provider_commit,
    .provider_error = provider_error,
    .provider_feature_count = provider_feature_count,
    .provider_feature_get = provider_feature_get,
    .provider_feature_option_get = provider_feature_option_get,
    .provider_feature_choice_get = provider_feature_choice_get,
    .provider_feature_enable = provider_feature_enable,
    .provider_feature_set_option = provider_feature_set_option,
    .provider_diagnostic_count = provider_diagnostic_count,
    .provider_diagnostic_get = provider_diagnostic_get,
    .archive_extension = ".snesmod",
    .archive_description = "Tolvane mod package (.snesmod)",
    .empty_slot = nullptr,
    .provider_feature_resource_count = provider_feature_resource_count,
    .provider_feature_resource_get = provider_feature_resource_get,
    .provider_feature_resource_set_path = provider_feature_resource_set_path,
    .reserved = {},
    .restricted_hidden = 0,
};

// Gives null until the runtime has been initialized. The slots do not repeat that test, so the
// launcher should get the table only from here. The table is a constant, so the pointer stays
// valid.
const PackageProvider *snes_mod_runtime_launcher_provider_c() {
  try {
    return mod_runtime_instance().initialized ? &mod_package_provider : nullptr;
  } catch (const std::exception &e) {
    mod_report_failure("snes_mod_runtime_launcher_provider_c", e.what());
  } catch (...) {
    mod_report_failure("snes_mod_runtime_launcher_provider_c", "unknown exception");
  }
  return nullptr;
}
