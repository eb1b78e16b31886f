// Stand-in for the mod runtime's start-up calls until it is built: the runtime
// does not start, so the game runs without mods and says why.
#include "mods/mod_host.h"

void snes_mod_runtime_set_rom_catalog_c(const KnownRomRow *, int) {}
int snes_mod_runtime_initialize_c(const char *, const char *, const char *) { return 0; }
const char *snes_mod_runtime_last_error_c() { return "the mod runtime is not built yet"; }
int snes_mod_runtime_commit_c(const char *) { return 1; }
void snes_mod_runtime_activate_plugins_c() {}
