// Installing a ".snesmod" archive as a package version under the mod root.
#pragma once
#include <filesystem>
#include <string>
#include <system_error>

// Extract into a fresh staging directory under `root`, read its manifest and
// rename it to root/packages/<id>/<version>. With `replace` an installed
// version of the same id and version is removed first. On success the id and
// version go to the out texts that are given; every message goes to `error`.
bool mod_install_archive(const std::filesystem::path &root, const std::filesystem::path &archive, std::string *id_out,
                         std::string *version_out, std::string *error, bool replace);

// Removes the staging directories under `root` (".staging-" and digits)
// last changed before `before`: what an install killed half-way left. Links
// and files of those names are left alone. How many were removed.
int mod_remove_stale_staging(const std::filesystem::path &root, std::filesystem::file_time_type before);

// Test seam: when set, replaces the rename that publishes the staging
// directory, so that a failed publish can be exercised.
extern void (*mod_install_rename_for_tests)(const std::filesystem::path &from, const std::filesystem::path &to,
                                             std::error_code &ec);
