// Package scan: root/packages/<id>/<version>/manifest.toml, plus the
// built-in diagnostics package. Links are never followed at the id and
// version levels, and one bad package fails the whole scan.
#include "mods/mod_manifest.h"
#include "mods/mod_model.h"

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Rebuilds the runtime's package map from disk, then adds one package made in memory. A package
// enters the map under its id and version only after its manifest parses and both folder names
// agree with it. Expected failures come through here as false with a text, while a manifest query
// that fails for a reason other than absence throws, so callers must handle both. A failed scan
// leaves the map partly filled.
bool fail(std::string *error, const std::string &message) {
  mod_set_error(error, message);
  return false;
}

// The "missing" failures of a status query: the file or a directory on its
// path does not exist, or the name cannot exist.
bool missing(const std::error_code &ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         ec == std::errc::filename_too_long || ec == std::errc::invalid_argument;
}

// symlink_status describes the entry itself, so a link to a folder has the type symlink and is
// refused.
bool is_plain_directory(const fs::directory_entry &e) { return e.symlink_status().type() == fs::file_type::directory; }

// The target is copied from the runtime, so game_id and rom_sha256 must be set before the scan, as
// initialize does. Being engine_owned keeps this package out of commit's ROM check.
ModPackage builtin_coverage_package(const ModRuntime &rt) {
  ModPackage p;
  p.engine_owned = true;
  p.format_version = 1;
  p.id = MOD_COVERAGE_PACKAGE_ID;
  p.version = MOD_COVERAGE_VERSION;
  p.name = "Developer diagnostics";
  p.author = "tolvane";
  p.description = "Local diagnostics shared by every SNES game.";
  p.targets.push_back({rt.game_id, rt.rom_sha256});
  ModFeature f;
  f.id = "capture";
  f.name = "Coverage Capture";
  f.group = "Developer";
  f.description =
      "Record interpreted code and AOT candidates to local files. Checkpoints are saved automatically during play "
      "and on exit.";
  p.features.push_back(f);
  return p;
}

}  // namespace

bool ModRuntime::scan_packages(std::string *error) {
  packages.clear();
  const fs::path dir = root / "packages";
  std::error_code ec;
  // An existing folder is no error, so a fresh root gives an empty scan instead of a failure.
  fs::create_directories(dir, ec);
  if (ec) return fail(error, "cannot create mods directory: " + ec.message());

  fs::directory_iterator ids(dir, ec);
  if (ec) return fail(error, "cannot scan mods directory: " + ec.message());
  for (const fs::directory_entry &id_dir : ids) {
    if (!is_plain_directory(id_dir)) continue;
    fs::directory_iterator versions(id_dir.path(), ec);
    if (ec) return fail(error, "cannot scan mods directory: " + ec.message());
    for (const fs::directory_entry &version_dir : versions) {
      if (!is_plain_directory(version_dir)) continue;
      const fs::path manifest = version_dir.path() / "manifest.toml";
      fs::file_status st = fs::status(manifest, ec);
      // A version folder without a manifest is skipped and does not fail the scan. This test must
      // come before the throw, since a missing file may also set ec.
      if (st.type() == fs::file_type::not_found || (ec && missing(ec))) continue;
      if (ec) throw fs::filesystem_error("cannot query package manifest", manifest, ec);
      if (st.type() != fs::file_type::regular) continue;

      ModPackage pkg;
      if (!mod_parse_manifest(manifest, pkg, error)) return false;
      // A manifest with id "foo" and version "1.2" must lie in packages/foo/1.2. This also means
      // two folders cannot claim the same map entry.
      if (id_dir.path().filename().string() != pkg.id || version_dir.path().filename().string() != pkg.version)
        return fail(error, "package directory does not match manifest: " + mod_printable_text(manifest.string()));
      if (pkg.id == MOD_COVERAGE_PACKAGE_ID)
        return fail(error, "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
      pkg.directory = version_dir.path();
      std::string id = pkg.id, version = pkg.version;
      packages[id][version] = std::move(pkg);
    }
  }
  // Reached only when every package on disk was accepted; the id check above keeps this entry
  // free.
  packages[MOD_COVERAGE_PACKAGE_ID][MOD_COVERAGE_VERSION] = builtin_coverage_package(*this);
  return true;
}
