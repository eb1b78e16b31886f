// What the desktop start-up calls of the mod runtime.
#pragma once

struct KnownRomRow;

void snes_mod_runtime_set_rom_catalog_c(const KnownRomRow *rows, int count);
// 1 when the runtime started on the packages root, else 0.
int snes_mod_runtime_initialize_c(const char *root, const char *game_id, const char *rom_sha256);
const char *snes_mod_runtime_last_error_c();
// 1 when the launch plan was committed for the ROM, 0 when rejected.
int snes_mod_runtime_commit_c(const char *rom_path);
void snes_mod_runtime_activate_plugins_c();
