// state.toml: the user's package, feature, option and resource choices. The
// writer's bytes depend on the state alone (maps walk in byte order), because
// the host compares the file before and after the in-game launcher. It goes
// through the crash-safe writer (a fresh temporary name, never a link), and
// only when its bytes change.
#include "core/file/file_io.h"
#include "mods/mod_manifest.h"
#include "mods/mod_model.h"

#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

bool ModRuntime::save_state(std::string *error) {
  const std::map<std::string, ModPackageState> states = package_states;
  std::error_code ec;
  fs::create_directories(root, ec);
  const fs::path file = root / "state.toml";
  std::ostringstream f;
  f << "format_version = 1\n";
  for (const auto &[key, path] : shared_resources)
    f << "\n[[shared_resource]]\nid = " << mod_toml_quote(key) << "\npath = " << mod_toml_quote(path) << "\n";
  for (const auto &[id, st] : states)
    f << "\n[[package]]\nid = " << mod_toml_quote(id) << "\nversion = " << mod_toml_quote(st.selected_version) << "\n";
  for (const auto &[id, st] : states) {
    for (const auto &[fid, feature] : st.features) {
      f << "\n[[feature]]\npackage_id = " << mod_toml_quote(id) << "\nid = " << mod_toml_quote(fid)
        << "\nenabled = " << (feature.enabled ? "true" : "false") << "\n";
      if (!feature.values.empty()) {
        f << "\n[feature.values]\n";
        for (const auto &[key, value] : feature.values) f << key << " = " << mod_toml_quote(value) << "\n";
      }
      for (const auto &[rid, path] : feature.resource_paths) {
        if (path.empty()) continue;
        f << "\n[[resource]]\npackage_id = " << mod_toml_quote(id) << "\nfeature_id = " << mod_toml_quote(fid)
          << "\nid = " << mod_toml_quote(rid) << "\npath = " << mod_toml_quote(path) << "\n";
      }
    }
  }
  // A state that is already on disk is not written again: a game folder the
  // game cannot write still starts.
  const std::string text = f.str();
  std::string old;
  if (file_read_regular(file.c_str(), text.size(), &old, nullptr) == 0 && old == text) return true;
  std::string message;
  if (!file_publish(file.c_str(), text.data(), text.size(), false, &message)) {
    mod_set_error(error, "cannot write mod state: " + message);
    return false;
  }
  return true;
}

namespace {

enum class StateSection { none, package, feature, values, resource, shared_resource };

}  // namespace

bool ModRuntime::load_state(std::string *error) {
  package_states.clear();
  shared_resources.clear();
  const fs::path file = root / "state.toml";
  std::error_code ec;
  fs::file_status st = fs::status(file, ec);
  if (st.type() == fs::file_type::not_found) return true;
  if (ec) throw fs::filesystem_error("cannot query mod state", file, ec);

  std::vector<std::string> lines;
  int r = mod_read_text_lines(file, lines);
  if (r == 2) {
    mod_set_error(error, "mod state file is too large");
    return false;
  }
  if (r != 0) {
    mod_set_error(error, "cannot read mod state");
    return false;
  }

  StateSection section = StateSection::none;
  std::string pkg, feat, res;
  for (const std::string &raw : lines) {
    std::string line = mod_toml_trim(mod_toml_strip_comment(raw));
    if (line.empty()) continue;
    if (line == "[[package]]" || line == "[[feature]]" || line == "[[resource]]") {
      section = line == "[[package]]" ? StateSection::package
                : line == "[[feature]]" ? StateSection::feature
                                        : StateSection::resource;
      pkg.clear();
      feat.clear();
      res.clear();
      continue;
    }
    if (line == "[[shared_resource]]") {
      section = StateSection::shared_resource;
      res.clear();
      continue;
    }
    if (line == "[feature.values]") {
      section = StateSection::values;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = mod_toml_trim(line.substr(0, eq));
    std::string value = mod_toml_trim(line.substr(eq + 1));
    std::string text;
    bool is_text = mod_toml_parse_string(value, text);

    switch (section) {
      case StateSection::none: break;
      case StateSection::package:
        if (key == "id" && is_text) {
          pkg = text;
          package_states[pkg];
        } else if (key == "version" && is_text && !pkg.empty()) {
          package_states[pkg].selected_version = text;
        }
        break;
      case StateSection::feature:
        if (key == "package_id" && is_text) {
          pkg = text;
          package_states[pkg];
        } else if (key == "id" && is_text) {
          feat = text;
          if (!pkg.empty()) package_states[pkg].features[feat];
        } else if (key == "enabled" && !pkg.empty() && !feat.empty()) {
          uint8_t b;
          if (mod_toml_parse_bool(value, b)) {
            ModFeatureState &state = package_states[pkg].features[feat];
            state.enabled = b != 0;
            state.enabled_set = true;
          }
        }
        break;
      case StateSection::values:
        if (is_text && !pkg.empty() && !feat.empty()) package_states[pkg].features[feat].values[key] = text;
        break;
      case StateSection::resource:
        if (key == "package_id" && is_text) {
          pkg = text;
          package_states[pkg];
        } else if (key == "feature_id" && is_text) {
          feat = text;
          if (!pkg.empty()) package_states[pkg].features[feat];
        } else if (key == "id" && is_text) {
          res = text;
          if (!pkg.empty() && feat.empty()) {
            if (const ModPackage *p = selected_package(pkg)) {
              for (const ModFeature &f : p->features) {
                if (p->find_resource(f.id, res)) {
                  feat = f.id;
                  package_states[pkg].features[feat];
                  break;
                }
              }
            }
          }
          if (!pkg.empty() && !feat.empty()) package_states[pkg].features[feat].resource_paths[res];
        } else if (key == "path" && is_text && !pkg.empty() && !feat.empty() && !res.empty()) {
          package_states[pkg].features[feat].resource_paths[res] = text;
        }
        break;
      case StateSection::shared_resource:
        if (key == "id" && is_text) {
          res = text;
        } else if (key == "path" && is_text && !res.empty()) {
          shared_resources[res] = text;
        }
        break;
    }
  }
  return true;
}
