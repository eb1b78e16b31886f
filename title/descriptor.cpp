// Hollowmere's descriptor and hook record.
#include "core/cart/cart.h"
#include "core/snes/snes.h"
#include "exec/title.h"
#include "rom_digest.h"

// The supported dump's identity is a build output: the ROM built with this
// tree stands in for it until the real title's digests replace these.
static constexpr const char *kTitleRomSha256 = TITLE_ROM_SHA256_HEX;
static constexpr const char *kTitleRomCrc32 = TITLE_ROM_CRC32_HEX;
static constexpr const char *kTitleGameId = TITLE_ROM_GAME_ID;

static const char *const kDisplayModeLabels[] = {
    "4:3 (Original Clásico)",
    "16:9 Panorámico (Hack FOV)",
    "16:10 Panorámico (Steam Deck)",
    "Pantalla Completa (Estirado)",
};

// Every save-state image names the cartridge it was made on, so a state of
// another ROM (another dump, a hack, another board) is refused before it can
// touch the machine or bring its battery RAM over the player's.
static const char *game_state_identity() { return g_snes ? cart_identity(g_snes->cart) : nullptr; }

const GameInfo g_game_info = {
    .id = "hollowmere",
    .init = nullptr,
    .run_frame = game_run_frame,
    .render = game_render_frame,
    .save_prefix = "save",
    .state_write = nullptr,
    .state_read = nullptr,
    .state_loaded = nullptr,
    .reset_frame = game_reset_frame,
    .reset = nullptr,
    .coverage_default = 0,
    .min_state_version = 0,
    .runahead_extra_size = nullptr,
    .runahead_write = nullptr,
    .runahead_read = nullptr,
    .state_identity = game_state_identity,
    .state_validate = nullptr,
    .allow_save_load = nullptr,
    .input_filter = nullptr,
    .frame_end = nullptr,
};

const GameDescriptor g_game_descriptor = {
    .display_name = "Hollowmere",
    .window_title = "Hollowmere Recompiled",
    .launcher_title = nullptr,
    .region = "ESP",
    .rom_file_name = "Hollowmere (ESP).sfc",
    .rom_sha256 = kTitleRomSha256,
    .rom_crc32 = kTitleRomCrc32,
    .game_id = kTitleGameId,
    .version = "0.1.0",
    .env_prefix = nullptr,
    .sram_path = "saves/save.srm",
    .default_config = nullptr,
    .game_info = &g_game_info,
    .max_players = 1,
    .launcher_msu1 = 1,
    .launcher_flag2 = 0,
    .simulation_hz = 0,
    .frame_width = 0,
    .frame_height = 0,
    .widescreen = 1,
    .hotkeys_f7_f8 = 0,
    .launcher_aspect_choice = 1,
    .launcher_shader_choice = 1,
    .spc_player_factory = nullptr,
    .launcher_provider = nullptr,
    .config_loaded = nullptr,
    .rom_loaded = nullptr,
    .console_reset = nullptr,
    .frame_begin = nullptr,
    .frame_stats = nullptr,
    .title_paced = nullptr,
    .output_size = game_output_size,
    .end_of_frame = game_apply_widescreen,
    .frame_ready = nullptr,
    .thumbnail_raster = nullptr,
    .display_rate = nullptr,
    .window_base_width = nullptr,
    .window_base_height = nullptr,
    .present_rect = game_aspect_rect,
    .display_mode_labels = kDisplayModeLabels,
    .display_mode_count = 4,
    .display_mode_title = "Modo de Pantalla",
    .display_mode_help = "4:3 clasico original, 16:9 Panoramico, 16:10 Steam Deck o Pantalla Completa estirada.",
    .alt_rom_sha1 = nullptr,
    .alt_rom_sha1_count = 0,
    .rewind_settings = 0,
    .ingame_launcher = 0,
    .launcher_game_hook = nullptr,
    .shutdown = nullptr,
    .accepted_roms = nullptr,
    .accepted_rom_count = 0,
    .rom_hint = nullptr,
    .frame_ready2 = nullptr,
};
