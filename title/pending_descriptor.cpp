// Stand-in for this title's records until the title glue lands: enough for the
// host to start, check the ROM and run its frame loop.
#include "exec/title.h"
#include "rom_digest.h"

static void standin_run_frame() {}

const GameInfo g_game_info = {"hollowmere", nullptr, standin_run_frame, nullptr, "hollowmere", nullptr, nullptr,
                              nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr};

static GameDescriptor make_descriptor() {
  GameDescriptor d = {};
  d.display_name = "Hollowmere";
  d.region = "USA";
  d.rom_file_name = "hollowmere.sfc";
  d.rom_sha256 = TITLE_ROM_SHA256_HEX;
  d.rom_crc32 = TITLE_ROM_CRC32_HEX;
  d.game_id = TITLE_ROM_GAME_ID;
  d.version = "dev";
  d.env_prefix = "HOLLOWMERE";
  d.game_info = &g_game_info;
  d.max_players = 2;
  d.widescreen = 1;
  return d;
}
const GameDescriptor g_game_descriptor = make_descriptor();
