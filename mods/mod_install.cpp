// Package installer. Either the whole package arrives at its place or nothing
// does: every failure after staging was created removes it again, an
// exception included.
#include "mods/mod_install.h"

#include "mods/mod_archive.h"
#include "mods/mod_manifest.h"
#include "mods/mod_model.h"

#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool fail(std::string *error, const std::string &message) {
  mod_set_error(error, message);
  return false;
}

void remove_staging(const fs::path &staging) {
  std::error_code ignored;
  fs::remove_all(staging, ignored);
}

bool has_snesmod_extension(const fs::path &archive) {
  std::string name = archive.filename().string();
  size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot, std::string::npos, ".snesmod") == 0;
}

// Install the extracted package in `staging`; the caller removes staging on
// failure.
bool publish(const fs::path &root, const fs::path &staging, std::string *id_out, std::string *version_out,
             std::string *error, bool replace) {
  ModPackage pkg;
  if (!mod_parse_manifest(staging / "manifest.toml", pkg, error)) return false;
  // Both names become directories. Beyond "." "..", separators and ":", the
  // element check refuses what Windows would rename or treat as a device
  // ("1.0." becomes "1.0", "con" is the console); such a package would never
  // match its directory again and would fail every later scan.
  if (!mod_path_element_safe(pkg.version))
    return fail(error, "package version '" + pkg.version + "' cannot be used as a directory name");
  if (!mod_path_element_safe(pkg.id))
    return fail(error, "package id '" + pkg.id + "' cannot be used as a directory name");

  const fs::path dest = root / "packages" / fs::path(std::u8string(pkg.id.begin(), pkg.id.end())) /
                        fs::path(std::u8string(pkg.version.begin(), pkg.version.end()));
  std::error_code ec;
  fs::file_status st = fs::symlink_status(dest, ec);
  if (ec && st.type() != fs::file_type::not_found) throw fs::filesystem_error("cannot query installed package", dest, ec);
  if (st.type() != fs::file_type::not_found) {
    if (!replace) return fail(error, pkg.id + " " + pkg.version + " is already installed");
    fs::remove_all(dest, ec);
    if (ec) return fail(error, "cannot replace the installed package: " + ec.message());
  }
  fs::create_directories(dest.parent_path(), ec);
  if (!ec) fs::rename(staging, dest, ec);
  if (ec) return fail(error, "cannot publish installed package: " + ec.message());
  if (id_out) *id_out = pkg.id;
  if (version_out) *version_out = pkg.version;
  return true;
}

}  // namespace

bool mod_install_archive(const fs::path &root, const fs::path &archive, std::string *id_out, std::string *version_out,
                         std::string *error, bool replace) {
  if (!has_snesmod_extension(archive)) return fail(error, "SNES mod archives must use the .snesmod extension");
  std::vector<uint8_t> data;
  std::vector<ModZipEntry> entries;
  if (!mod_read_archive_file(archive, data, error) || !mod_zip_read_directory(data, entries, error)) return false;
  bool has_manifest = false;
  for (const ModZipEntry &e : entries) has_manifest = has_manifest || (e.name == "manifest.toml" && !e.is_directory);
  if (!has_manifest) return fail(error, "archive has no root manifest.toml");

  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  const fs::path staging = root / (".staging-" + std::to_string(ns.count()));
  bool created = false;
  try {
    bool ok = mod_zip_extract(data, entries, staging, error, &created);
    data.clear();
    data.shrink_to_fit();
    if (ok) ok = publish(root, staging, id_out, version_out, error, replace);
    if (!ok && created) remove_staging(staging);
    return ok;
  } catch (...) {
    if (created) remove_staging(staging);
    throw;
  }
}
