// The title's two static records: the descriptor (what the game is, which ROM
// it expects, which host features it offers, host callbacks) and the hook
// record (how a frame is run and drawn, hooks into save states, run-ahead,
// reset and input), plus the glue that fills their callback slots.
//
// Both records are constant data. `run_frame` is the only slot called without
// a null test; every other callback slot may be null, meaning "no such hook".
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;
struct KnownRomRow;    // host/rom_identity.h
struct LauncherGame;   // the launcher's game record
struct ModProviderTable;  // a package provider table of the launcher

struct GameInfo {
  const char *id;               // short lowercase word: coverage title, legacy save name
  void (*init)();               // SnesInit, once the machine exists
  void (*run_frame)();          // required: runs the guest for one frame
  void (*render)();             // draws the frame into the framebuffer
  const char *save_prefix;      // save-state stem: "%s/%squick.sav", "%s/%s%d.sav"
  void (*state_write)(StateStream *s);
  void (*state_read)(StateStream *s, int version);  // versions >= 5 with bytes left
  void (*state_loaded)(int version);
  void (*reset_frame)();        // restarts the frame runner at the reset vector
  void (*reset)();              // end of every console reset
  uint32_t coverage_default;    // nonzero: coverage capture on by default
  uint32_t min_state_version;   // states below it are refused
  size_t (*runahead_extra_size)();
  size_t (*runahead_write)(uint8_t *buffer, size_t capacity);  // 0 fails the capture
  int (*runahead_read)(const uint8_t *buffer, size_t size);    // 0 fails the restore
  const char *(*state_identity)();  // non-null: guarded save-state envelope
  uint8_t (*state_validate)(const uint8_t *image, size_t size);  // 0 refuses
  uint8_t (*allow_save_load)();     // 0 refuses
  uint8_t (*input_filter)(uint32_t *input);  // may rewrite; 0 skips the frame
  void (*frame_end)();          // end of snes_run_frame
};

// Handed to the descriptor's frame_stats after each emulated frame.
struct GameFrameStats {
  uint32_t frame;           // frame counter
  double seconds;           // since start-up
  double frame_seconds;     // since this frame began
  double audio_rate;        // audio output rate, or 0
};

// Presentation rectangle inside the output area.
struct GameRect {
  int32_t x, y, width, height;
};

struct GameDescriptor {
  const char *display_name;     // required
  const char *window_title;     // empty/null: "%s (Recompiled)"
  const char *launcher_title;   // empty/null: "%s — Launcher"
  const char *region;           // shown as "(%s)"
  const char *rom_file_name;    // usual file name of the expected ROM
  const char *rom_sha256;       // 64 lowercase hex digits
  const char *rom_crc32;        // 8 lowercase hex digits
  const char *game_id;          // "tolvane-" + rom_crc32; empty disables mods
  const char *version;          // null reports "dev"
  const char *env_prefix;       // second prefix of host environment switches
  const char *sram_path;        // battery-save path of the launcher's record
  const char *default_config;   // complete default config.ini, or null
  const GameInfo *game_info;    // required
  int32_t max_players;          // the host keeps 2..8 ports
  uint32_t launcher_msu1;
  uint32_t launcher_flag2;
  double simulation_hz;         // <= 0: 60.098811862
  int32_t frame_width, frame_height;  // <= 0: 256, 224
  uint32_t widescreen;          // extra columns beside the 256-pixel picture
  uint32_t hotkeys_f7_f8;
  uint32_t launcher_aspect_choice;
  uint32_t launcher_shader_choice;
  void *(*spc_player_factory)();
  const ModProviderTable *(*launcher_provider)();
  void (*config_loaded)();
  void (*rom_loaded)(const uint8_t *rom, size_t size);
  void (*console_reset)();
  void (*frame_begin)();
  void (*frame_stats)(const GameFrameStats *stats);
  int (*title_paced)();
  void (*output_size)(int output_width, int output_height, int *frame_width, int *frame_height);
  void (*end_of_frame)(uint32_t frame);
  void (*frame_ready)(const uint32_t *framebuffer, uint32_t frame);
  // Rasterises the framebuffer into dst (width x height pixels, rows
  // dst_stride bytes apart) at a blend alpha; non-zero when it drew the frame,
  // 0 to let the host copy the framebuffer itself. The presentation calls it
  // for every frame, the save-state thumbnails with alpha 1.
  int (*thumbnail_raster)(uint32_t *dst, int dst_stride, const uint32_t *framebuffer, int width, int height,
                          double alpha);
  double (*display_rate)(double display_hz);   // <= 0 none
  int (*window_base_width)(int frame_width);   // null: (width * 5 + 2) / 4
  int (*window_base_height)();                 // null: 240
  void (*present_rect)(int frame_width, int frame_height, int output_width, int output_height, GameRect *rect);
  const char *const *display_mode_labels;
  int32_t display_mode_count;
  const char *display_mode_title;  // null: "Aspect ratio"
  const char *display_mode_help;
  const char *const *alt_rom_sha1;  // used only when rom_sha256 is not 64 characters
  int32_t alt_rom_sha1_count;
  uint32_t rewind_settings;
  uint32_t ingame_launcher;
  void (*launcher_game_hook)(LauncherGame *game);
  void (*shutdown)();
  const KnownRomRow *accepted_roms;
  int32_t accepted_rom_count;
  const char *rom_hint;         // null: the built-in advice
  void (*frame_ready2)(const uint32_t *framebuffer, uint32_t frame);
};

// This title's records (title/descriptor.cpp).
extern const GameDescriptor g_game_descriptor;
extern const GameInfo g_game_info;

// ---- glue between the hook record and the frame runner
void game_run_frame();
void game_render_frame();
void game_reset_frame();

// ---- display callbacks; they read DisplayAspect and IgnoreAspectRatio of
// the host settings on every call, through the bytes the host hands over here
// at start-up (null: the setting reads 0)
void game_set_display_settings(const uint8_t *display_aspect, const uint8_t *ignore_aspect_ratio);
// Width by display mode (1: 384, 2: 352, else 256); height 224.
void game_output_size(int output_width, int output_height, int *frame_width, int *frame_height);
// 0: 4:3, 1: 16:9, 2: 16:10, anything else fills the output area.
void game_aspect_rect(int frame_width, int frame_height, int w, int h, GameRect *rect);
// Largest rectangle of the aspect centred in w x h; all zeros for an empty
// area or an aspect that is not positive.
GameRect game_fit_aspect(double aspect, int w, int h);
// Clears PAL; extra columns of modes 1 (64) and 2 (48) unless the aspect is
// ignored; otherwise none.
void game_apply_widescreen(uint32_t frame);
