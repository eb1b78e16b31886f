// state.toml: the user's package, feature, option and resource choices. The
// writer's bytes depend on the state alone (maps walk in byte order), because
// the host compares the file before and after the in-game launcher. It goes
// through the crash-safe writer (a fresh temporary name, never a link), and
// only when its bytes change.
//
// Deliberate divergence: a line the reader cannot use (no setting or section,
// a key its section does not have, a value of the wrong form, a section the
// file does not have) still changes nothing, but it marks the file damaged:
// the reader says so, naming the first such line, and keeps the file's bytes
// aside before the next save rewrites it from what could be read.
#include "core/file/file_io.h"
#include "mods/mod_manifest.h"
#include "mods/mod_model.h"

#include <cstdio>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

bool ModRuntime::save_state(std::string *error) {
  if (state_file_held) {
    mod_set_error(error, "the damaged mod state file could not be kept aside, so it is not replaced");
    return false;
  }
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

bool all_digits(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Copies the damaged file's bytes to the first of state.toml.damaged,
// .damaged.2 ... .damaged.9 that is free (or already holds the same bytes).
// The copy's name, or "" when none could be made.
std::string keep_damaged_state(const fs::path &file) {
  std::string bytes;
  if (file_read_regular(file.c_str(), MOD_TEXT_FILE_MAX_BYTES, &bytes, nullptr) != 0) return "";
  for (int n = 1; n <= 9; n++) {
    fs::path copy = file;
    copy += n == 1 ? std::string(".damaged") : ".damaged." + std::to_string(n);
    std::error_code ec;
    fs::file_status st = fs::symlink_status(copy, ec);
    if (st.type() == fs::file_type::regular) {
      std::string kept;
      if (file_read_regular(copy.c_str(), bytes.size(), &kept, nullptr) == 0 && kept == bytes) return copy.string();
      continue;
    }
    if (st.type() != fs::file_type::not_found) continue;
    if (file_publish(copy.c_str(), bytes.data(), bytes.size(), false, nullptr)) return copy.string();
    return "";
  }
  return "";
}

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
  // Lines the reader cannot use: how many, and the first with its fault.
  size_t damaged = 0, first_damaged = 0;
  const char *first_fault = nullptr;
  auto damage = [&](size_t n, const char *fault) {
    if (damaged++ == 0) {
      first_damaged = n;
      first_fault = fault;
    }
  };
  for (size_t n = 1; n <= lines.size(); n++) {
    const std::string &raw = lines[n - 1];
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
    if (eq == std::string::npos) {
      // An unknown header leaves the section as it was.
      damage(n, line[0] == '[' ? "a section the state file does not have" : "neither a setting nor a section");
      continue;
    }
    std::string key = mod_toml_trim(line.substr(0, eq));
    std::string value = mod_toml_trim(line.substr(eq + 1));
    std::string text;
    bool is_text = mod_toml_parse_string(value, text);

    // What the section takes: its keys, each with a quoted value ("enabled"
    // a bare boolean); the option values any key.
    static const char *const kKeys[][4] = {
        {},                                          // none: format_version only
        {"id", "version"},                           // package
        {"package_id", "id"},                        // feature, and enabled
        {},                                          // values
        {"package_id", "feature_id", "id", "path"},  // resource
        {"id", "path"},                              // shared_resource
    };
    uint8_t flag = 0;
    if (section == StateSection::none) {
      if (key != "format_version" || !all_digits(value)) damage(n, "a setting before any section");
    } else if (section == StateSection::feature && key == "enabled") {
      if (!mod_toml_parse_bool(value, flag)) damage(n, "enabled is neither true nor false");
    } else {
      bool known = section == StateSection::values;
      for (const char *k : kKeys[int(section)])
        if (k && key == k) known = true;
      if (!known) damage(n, "a setting its section does not have");
      else if (!is_text) damage(n, "a value that is not quoted text");
    }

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
  if (damaged) {
    // Said before anything replaces the file: the next save writes only
    // what could be read.
    const std::string where = mod_printable_text(file.string());
    const std::string copy = keep_damaged_state(file);
    std::fprintf(stderr, "mods: %s is damaged: line %zu is %s (%zu line%s in all cannot be read); ", where.c_str(),
                 first_damaged, first_fault, damaged, damaged == 1 ? "" : "s");
    if (!copy.empty()) {
      std::fprintf(stderr, "the choices that could be read are used, and the file is kept as %s\n",
                   mod_printable_text(copy).c_str());
      state_notice = "Mod choices damaged: kept as " + mod_printable_text(fs::path(copy).filename().string());
    } else {
      state_file_held = true;
      state_notice = "Mod choices damaged: not saved this run";
      std::fprintf(stderr,
                   "no copy of it could be kept, so it is left as it is and this run's mod choices are not saved\n");
    }
    std::fflush(stderr);
  }
  return true;
}
