// Mod records and the runtime context. Plain value types over standard
// containers: lists keep declaration order, maps walk their keys byte-wise.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct KnownRomRow;  // the host's accepted-ROM row; only pointers are kept here

struct ModTarget {
  std::string game_id;
  std::string rom_sha256;
};

struct ModFeature {
  std::string id;
  std::string name;
  std::string description;
  std::string group = "General";
  bool default_enabled = false;
  bool presentation_only = false;
  std::vector<std::string> plugins;
};

struct ModOptionChoice {
  std::string value;
  std::string label;
};

enum : int32_t { MOD_OPTION_BOOLEAN = 0, MOD_OPTION_CHOICE = 1, MOD_OPTION_INTEGER = 2 };

struct ModOption {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group;
  int32_t type = MOD_OPTION_BOOLEAN;
  std::string default_value = "false";  // the manifest key "default"
  int64_t min = 0;
  int64_t max = 1;
  int64_t step = 1;
  std::vector<ModOptionChoice> choices;

  // Whether `value` is acceptable for this option; the message (naming the
  // label) goes to `error` when given.
  bool validate_value(const std::string &value, std::string *error) const;
};

struct ModResource {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string format;
  std::string identity;
  std::string normalized_sha1;
  std::string normalized_sha256;
  std::string shared_key;
  std::string file_patterns;
  std::string file_description;
  int64_t size = 0;
  bool required = true;
  std::string sha256;

  bool is_directory() const { return format == "directory" || format == "folder"; }
};

struct ModBootPoke {
  uint32_t address = 0;
  uint8_t value = 0;
};

struct ModVariant {
  std::string feature;
  std::string id;
  std::string display_name;
  std::string module;
  std::string save_namespace;
  std::string selector_group;
  int64_t selector_order = 0;
  bool selector_wram_set = false;
  uint32_t selector_wram_address = 0;
  uint8_t selector_wram_value = 0;
  std::string source_rom;
  std::string patch;
  std::vector<ModBootPoke> boot_pokes;
  uint32_t boot_entry = 0;
};

struct ModPatch {
  std::string feature;
  std::string id;
  std::string file;
  std::string target_sha256;
};

struct ModPackage {
  bool engine_owned = false;
  int32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::string description;
  std::string license;
  std::filesystem::path directory;
  std::vector<ModTarget> targets;
  std::vector<ModFeature> features;
  std::vector<ModOption> options;
  std::vector<ModResource> resources;
  std::vector<ModVariant> variants;
  std::vector<ModPatch> patches;

  // First match in declaration order, or null.
  const ModFeature *find_feature(const std::string &feature_id) const;
  const ModOption *find_option(const std::string &feature_id, const std::string &option_id) const;
  const ModResource *find_resource(const std::string &feature_id, const std::string &resource_id) const;
};

struct ModFeatureState {
  bool enabled = false;
  bool enabled_set = false;  // decided by the user or the state file
  std::map<std::string, std::string> values;          // option id -> value
  std::map<std::string, std::string> resource_paths;  // resource id -> path
};

struct ModPackageState {
  std::string selected_version;
  std::map<std::string, ModFeatureState> features;
};

struct ModIssue {
  std::string package_id;
  std::string feature_id;
  std::string related_package_id;
  std::string related_feature_id;
  std::string key;
  std::string message;
};

struct ModPluginClaim {
  std::string plugin_id;
  std::string package_id;
  std::string feature_id;
  void (*activation)() = nullptr;
};

struct ModCatalog {
  bool ok = true;
  std::vector<ModIssue> issues;
  std::vector<ModPluginClaim> claims;
};

using ModVersionMap = std::map<std::string, ModPackage>;

struct ModRuntime {
  std::filesystem::path root;
  std::string game_id;
  std::string rom_sha256;
  std::map<std::string, ModVersionMap> packages;
  std::map<std::string, ModPackageState> package_states;
  std::map<std::string, std::string> shared_resources;
  ModCatalog catalog;
  ModCatalog launch_plan;
  std::string last_error;
  bool initialized = false;

  // The state's selected version when installed, else the greatest installed
  // version in byte order; null when the id has no installed version.
  const ModPackage *selected_package(const std::string &package_id) const;
  // The package's state, inserted if missing; an empty selected version
  // becomes the package's version.
  ModPackageState &package_state(const ModPackage &package);
  // The feature's enabled state (inserted if missing, following the default
  // until decided); the engine-owned package answers with coverage capture.
  bool feature_enabled(const ModPackage &package, const ModFeature &feature);

  // Start afresh on `root` for the target: scan, load the state file,
  // resolve and register the variants. False (message in `error` and
  // last_error) leaves the runtime uninitialized.
  bool initialize(const std::filesystem::path &root, const std::string &game_id, const std::string &rom_sha256,
                  std::string *error);
  // Check the ROM when a package feature is on (an empty path skips the
  // check), resolve, save the state, take the launch plan, publish the MSU-1
  // pack and register the variants.
  // Before a successful initialize: true, nothing done.
  bool commit(const std::filesystem::path &rom_path, std::string *error);
  // Switch off every other enabled feature that names one of the feature's
  // plugins (the feature switched on last keeps them).
  void disable_plugin_conflicts(const ModPackage &package, const ModFeature &feature);

  // Rebuild `packages` from root/packages and add the built-in package.
  bool scan_packages(std::string *error);
  // Write or read root/state.toml. A file with lines the reader cannot use
  // (damaged, or edited by hand) is said so on stderr and kept aside as
  // root/state.toml.damaged (or .damaged.2 to .damaged.9) before any save
  // replaces it; when no copy can be made, the file is left as it is and
  // save_state refuses to replace it.
  bool save_state(std::string *error);
  bool load_state(std::string *error);
  // A damaged state file that could not be kept aside: not replaced.
  bool state_file_held = false;
  // What the player is told on screen of a damaged state file ("" when the
  // file read whole).
  std::string state_notice;
};

// The one process-wide context, built on first use.
ModRuntime &mod_runtime_instance();

// The host's accepted-ROM rows (not copied) and a generation counter that
// changes with every hand-over.
struct ModRomCatalog {
  const KnownRomRow *rows = nullptr;
  uint32_t count = 0;
  uint32_t generation = 0;
};
ModRomCatalog &mod_rom_catalog();

// The selected package of every installed id, ascending by id.
std::vector<const ModPackage *> mod_runtime_selected_packages(const ModRuntime &rt);
// The selected packages without the engine-owned one, unless the coverage
// package is exposed or capture is on.
std::vector<const ModPackage *> mod_runtime_visible_packages(const ModRuntime &rt);
// Every feature of every selected package (engine-owned included), by package
// id, then declaration order.
std::vector<std::pair<const ModPackage *, const ModFeature *>> mod_runtime_list_features(const ModRuntime &rt);
// The option's stored value, else its default; inserts the states it reads.
std::string mod_option_value(ModRuntime &rt, const ModPackage &package, const std::string &feature_id,
                             const ModOption &option);
// True when some choice has an empty value or label.
bool mod_choices_invalid(const std::vector<ModOptionChoice> &choices);

// The built-in diagnostics package.
extern const char *const MOD_COVERAGE_PACKAGE_ID;  // "tolvane.diagnostics.coverage"
extern const char *const MOD_COVERAGE_VERSION;     // "1.0.0"
