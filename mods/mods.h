// The mod system's contract: records and the runtime context, manifest and
// state-file text, package archives and their DEFLATE decoder, the package
// scan and the installer. Inside, failures travel as exceptions and returned
// texts; the flat interface catches every exception.
#pragma once
#include "mods/mod_archive.h"   // mod_read_archive_file, mod_zip_read_directory, mod_zip_extract
#include "mods/mod_inflate.h"   // mod_inflate, mod_inflate_build_huffman
#include "mods/mod_install.h"   // mod_install_archive
#include "mods/mod_manifest.h"  // mod_parse_manifest, mod_toml_*, mod_valid_id, mod_valid_sha256
#include "mods/mod_model.h"     // ModPackage ... ModRuntime, mod_runtime_instance, lookups
#include "mods/mod_provider.h"  // PackageProvider, mod_package_provider and its out-records
#include "mods/mod_runtime.h"   // initialize/commit helpers: status, resolution, launch plan, hooks
