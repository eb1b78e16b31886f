/*
 * Keeps the installed record by pointer, so it must outlive its use, and stores it before the
 * coverage and MSU-1 setup.
 */
#include "exec/game_hooks.h"

#include "core/msu1/msu1.h"
#include "exec/coverage.h"
#include "exec/title.h"

static const GameInfo *g_game;

void snes_set_game_hooks(const GameInfo *info) {
  g_game = info;
  coverage_set_title_default(info && info->coverage_default ? 1 : 0);
  msu1_init();
}

const GameInfo *snes_game_hooks() { return g_game; }

const char *snes_game_name() { return g_game && g_game->id ? g_game->id : "unknown"; }
