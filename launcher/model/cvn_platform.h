// Platform names ("snes", "psx", ...) and the platform block of LauncherGame.
#pragma once

struct LauncherGame;

// 1 when `name` is one of that console's words (ASCII capitals folded); null gives 0.
int cvn_platform_is_psx(const char *name);
int cvn_platform_is_snes(const char *name);
int cvn_platform_is_nes(const char *name);
int cvn_platform_is_genesis(const char *name);
int cvn_platform_is_gbc(const char *name);
int cvn_platform_is_gb(const char *name);
int cvn_platform_is_nds(const char *name);

// Fills the platform block of `game` for the named console; 1 when the name is
// known. An unknown, empty or null name sets only the medium "ROM" and a null
// platform id, and gives 0. A null game gives 0 and writes nothing.
int cvn_platform_profile(const char *name, LauncherGame *game);
