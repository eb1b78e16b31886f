// What the desktop start-up calls of the mod runtime.
#pragma once
#include <cstddef>

struct KnownRomRow;
struct PackageProvider;

void snes_mod_runtime_set_rom_catalog_c(const KnownRomRow *rows, int count);
// 1 when the runtime started on the packages root, else 0.
int snes_mod_runtime_initialize_c(const char *root, const char *game_id, const char *rom_sha256);
const char *snes_mod_runtime_last_error_c();
// After initialize: one short line for the screen when the state file was
// damaged (what was done with it), else "".
const char *snes_mod_runtime_state_notice_c();
// 1 when the launch plan was committed for the ROM, 0 when rejected.
int snes_mod_runtime_commit_c(const char *rom_path);
void snes_mod_runtime_activate_plugins_c();
// The package provider table while the runtime is initialized, else null.
const PackageProvider *snes_mod_runtime_launcher_provider_c();

// The host's ROM identifier (verdict 0 verified, 1 another known dump, 2 not
// a known dump, 3 an archive, 4 unreadable), asked with no title for the
// short message forms. The mods sit below the host, so the host hands it over
// at start-up; without it a wrong ROM gets the generic message.
typedef int (*ModRomIdentifier)(const char *path, const KnownRomRow *rows, int count, const char *expected_sha256,
                                char *message, size_t message_size);
void snes_mod_runtime_set_rom_identifier(ModRomIdentifier identifier);
