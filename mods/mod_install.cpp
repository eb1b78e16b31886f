// Package installer. Either the whole package arrives at its place or nothing
// does: every failure after staging was created removes it again, an
// exception included, and a failed publish removes the directories it made.
// No symbolic link is followed on the way from the mods root to the package.
#include "mods/mod_install.h"

#include "mods/mod_archive.h"
#include "mods/mod_manifest.h"
#include "mods/mod_model.h"

#include <chrono>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

void (*mod_install_rename_for_tests)(const fs::path &, const fs::path &, std::error_code &) = nullptr;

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

// A directory on the way to the destination that is a symbolic link would
// carry the package, and a replacing install's removal, outside the mods
// root; the scan would not even list it. Returns the first such directory
// below `root`, or "".
std::string linked_directory_on_the_way(const fs::path &root, const std::vector<fs::path> &below_root) {
  for (const fs::path &rel : below_root) {
    std::error_code ec;
    if (fs::symlink_status(root / rel, ec).type() == fs::file_type::symlink) return rel.generic_string();
  }
  return "";
}

// Create the directories of `below_root` that are missing, outermost first,
// recording each one this call made.
bool create_recorded(const fs::path &root, const std::vector<fs::path> &below_root, std::vector<fs::path> &made,
                     std::error_code &ec) {
  for (const fs::path &rel : below_root) {
    if (fs::create_directory(root / rel, ec)) made.push_back(root / rel);
    if (ec) return false;
  }
  return true;
}

// Install the extracted package in `staging`; the caller removes staging on
// failure.
bool publish(const fs::path &root, const fs::path &staging, std::string *id_out, std::string *version_out,
             std::string *error, bool replace) {
  ModPackage pkg;
  if (!mod_parse_manifest(staging / "manifest.toml", pkg, error)) return false;
  // Both names become directories. Beyond "." "..", separators and ":", the
  // element check refuses what Windows would rename or treat as a device
  // ("1.0." becomes "1.0", "con" is the console) and what is longer than a
  // file name can be; such a package would never match its directory again
  // and would fail every later scan.
  if (!mod_path_element_safe(pkg.version))
    return fail(error, "package version '" + mod_printable_text(pkg.version) + "' cannot be used as a directory name");
  if (!mod_path_element_safe(pkg.id))
    return fail(error, "package id '" + mod_printable_text(pkg.id) + "' cannot be used as a directory name");

  const fs::path id_rel = fs::path("packages") / fs::path(std::u8string(pkg.id.begin(), pkg.id.end()));
  const std::vector<fs::path> parents = {"packages", id_rel};
  std::string linked = linked_directory_on_the_way(root, parents);
  if (!linked.empty()) return fail(error, "cannot publish installed package: " + linked + " is a symbolic link");

  const fs::path dest = root / id_rel / fs::path(std::u8string(pkg.version.begin(), pkg.version.end()));
  std::error_code ec;
  fs::file_status st = fs::symlink_status(dest, ec);
  if (ec && st.type() != fs::file_type::not_found) throw fs::filesystem_error("cannot query installed package", dest, ec);
  if (st.type() != fs::file_type::not_found) {
    if (!replace) return fail(error, pkg.id + " " + mod_printable_text(pkg.version) + " is already installed");
    fs::remove_all(dest, ec);
    if (ec) return fail(error, "cannot replace the installed package: " + ec.message());
  }
  // A publish that fails takes back the directories it made, so that the
  // packages directory is left as it was.
  std::vector<fs::path> made;
  if (create_recorded(root, parents, made, ec)) {
    // Checked again now that every directory exists, so that none has been
    // swapped for a link since the first look.
    linked = linked_directory_on_the_way(root, parents);
    if (!linked.empty()) {
      std::error_code ignored;
      for (auto m = made.rbegin(); m != made.rend(); ++m) fs::remove(*m, ignored);
      return fail(error, "cannot publish installed package: " + linked + " is a symbolic link");
    }
    if (mod_install_rename_for_tests)
      mod_install_rename_for_tests(staging, dest, ec);
    else
      fs::rename(staging, dest, ec);
  }
  if (ec) {
    std::error_code ignored;
    for (auto m = made.rbegin(); m != made.rend(); ++m) fs::remove(*m, ignored);
    return fail(error, "cannot publish installed package: " + ec.message());
  }
  if (id_out) *id_out = pkg.id;
  if (version_out) *version_out = pkg.version;
  return true;
}

}  // namespace

int mod_remove_stale_staging(const fs::path &root, fs::file_time_type before) {
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  std::vector<fs::path> stale;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".staging-", 0) != 0 || name.size() == 9 ||
        name.find_first_not_of("0123456789", 9) != std::string::npos)
      continue;
    std::error_code kind;
    if (!fs::is_directory(fs::symlink_status(it->path(), kind)) || kind) continue;
    fs::file_time_type changed = fs::last_write_time(it->path(), kind);
    if (!kind && changed < before) stale.push_back(it->path());
  }
  int removed = 0;
  for (const fs::path &dir : stale) {
    std::error_code gone;
    fs::remove_all(dir, gone);
    if (!gone) removed++;
  }
  return removed;
}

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
