// The title's hook record the machine runs: installed once by the host before
// bring-up, read by the frame entry, the console reset and the state loader.
#pragma once

struct GameInfo;

// Installs the title's hook record (may be null): coverage's capture default
// and the MSU-1 configuration follow it.
void snes_set_game_hooks(const GameInfo *info);
const GameInfo *snes_game_hooks();
// The hook record's id, or "unknown".
const char *snes_game_name();
