// The mod runtime's two central operations, initialize and commit, and the
// flat entry points the host calls. No exception leaves an entry point: each
// catches everything and reports it with mod_report_failure.
#include "mods/mod_host.h"
#include "mods/mod_manifest.h"
#include "mods/mod_runtime.h"

#include <time.h>

#include <cstdio>
#include <exception>

#include "core/file/file_io.h"
#include "mods/mod_install.h"

namespace fs = std::filesystem;

void mod_report_failure(const char *entry, const std::string &message) {
  fprintf(stderr, "mods: %s failed: %s\n", entry, message.c_str());
  fflush(stderr);
  mod_runtime_instance().last_error = "Mods are unavailable: " + message;
}

namespace {

// When this run started: staging folders and temporary state files older
// than that are no install or save in progress of this run.
const fs::file_time_type s_run_started = fs::file_time_type::clock::now();
const struct timespec s_run_started_real = [] {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}();

// What killed installs and state writes left under the mod root.
void remove_stale_files(const fs::path &root) {
  int folders = mod_remove_stale_staging(root, s_run_started);
  static const char *const kStateNames[] = {"state.toml", nullptr};
  int files = file_remove_stale_temporaries_of(root.c_str(), kStateNames, s_run_started_real);
  if (folders > 0 || files > 0) {
    fprintf(stderr, "mods: removed %d staging folder%s and %d temporary file%s that interrupted installs left in %s\n",
            folders, folders == 1 ? "" : "s", files, files == 1 ? "" : "s", mod_printable_text(root.string()).c_str());
    fflush(stderr);
  }
}

}  // namespace

bool ModRuntime::initialize(const fs::path &root_in, const std::string &game_id_in, const std::string &sha_in,
                            std::string *error) {
  // The arguments may be this runtime's own fields, which the reset clears.
  const fs::path new_root = root_in;
  const std::string new_game = game_id_in, new_sha = sha_in;
  *this = ModRuntime();
  root = new_root;
  game_id = new_game;
  rom_sha256 = new_sha;
  if (game_id.empty() || !mod_valid_sha256(rom_sha256)) {
    last_error = "invalid SNES mod target identity";
    mod_set_error(error, last_error);
    return false;
  }
  remove_stale_files(root);
  if (!scan_packages(&last_error) || !load_state(&last_error)) {
    mod_set_error(error, last_error);
    return false;
  }
  mod_refresh_catalog(*this);
  mod_register_variants(*this);
  initialized = true;
  last_error.clear();
  return true;
}

bool ModRuntime::commit(const fs::path &rom_path, std::string *error) {
  if (!initialized) return true;
  auto fail = [&](const std::string &message) {
    last_error = message;
    mod_set_error(error, last_error);
    return false;
  };
  // The ROM check guards packages made for the stock ROM. With none of their
  // features on there is nothing to guard, and a ROM the host accepted with a
  // warning must still start.
  bool packages_in_use = false;
  for (const ModPackage *pkg : mod_runtime_selected_packages(*this))
    if (!pkg->engine_owned)
      for (const ModFeature &f : pkg->features)
        if (feature_enabled(*pkg, f)) packages_in_use = true;
  if (!rom_path.empty() && packages_in_use) {
    std::string hash, why;
    if (!mod_file_sha256_hex(rom_path, hash, &why)) return fail(why);
    if (hash != rom_sha256) return fail("The selected ROM does not match this mod catalog target.");
  }
  mod_refresh_catalog(*this);
  if (!catalog.ok) return fail("Resolve the highlighted mod conflicts before Play.");
  std::string why;
  // A folder the game cannot write still plays: the choices hold for this
  // run and the next start asks again.
  if (!save_state(&why)) std::fprintf(stderr, "mods: %s; the choices hold for this run only\n", why.c_str());
  why.clear();
  launch_plan = catalog;
  if (!mod_apply_msu1_resource(*this, &why)) return fail(why);
  mod_register_variants(*this);
  last_error.clear();
  return true;
}

void snes_mod_runtime_set_rom_catalog_c(const KnownRomRow *rows, int count) {
  try {
    ModRomCatalog &cat = mod_rom_catalog();
    cat.rows = count >= 1 ? rows : nullptr;
    cat.count = count >= 1 && rows ? uint32_t(count) : 0;
    cat.generation++;
  } catch (...) {
    // Nothing above can throw; the entry keeps the rule all the same.
  }
}

int snes_mod_runtime_initialize_c(const char *root, const char *game_id, const char *rom_sha256) {
  try {
    ModRuntime &rt = mod_runtime_instance();
    return rt.initialize(fs::path(root ? root : "mods"), game_id ? game_id : "", rom_sha256 ? rom_sha256 : "",
                         nullptr)
               ? 1
               : 0;
  } catch (const std::exception &e) {
    mod_report_failure("snes_mod_runtime_initialize_c", e.what());
  } catch (...) {
    mod_report_failure("snes_mod_runtime_initialize_c", "unknown exception");
  }
  return 0;
}

int snes_mod_runtime_commit_c(const char *rom_path) {
  try {
    ModRuntime &rt = mod_runtime_instance();
    return rt.commit(rom_path ? fs::path(rom_path) : fs::path(), nullptr) ? 1 : 0;
  } catch (const std::exception &e) {
    mod_report_failure("snes_mod_runtime_commit_c", e.what());
  } catch (...) {
    mod_report_failure("snes_mod_runtime_commit_c", "unknown exception");
  }
  return 0;
}

const char *snes_mod_runtime_last_error_c() {
  try {
    return mod_runtime_instance().last_error.c_str();
  } catch (...) {
    return nullptr;
  }
}

const char *snes_mod_runtime_state_notice_c() {
  try {
    return mod_runtime_instance().state_notice.c_str();
  } catch (...) {
    return "";
  }
}
