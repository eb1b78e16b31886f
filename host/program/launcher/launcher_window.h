// The built-in launcher window: a Dear ImGui window over SDL and OpenGL 3.3,
// in Spanish, where the player picks the ROM and the display, filter and
// volume settings before play (or during play, for a title that allows it).
// It reads config.ini and rom.cfg itself, writes back the items the player
// changed when it closes and reports the choice through the settings record
// and a ROM path buffer.
#pragma once
#include <cstddef>

#include "launcher/model/launcher_records.h"

struct SDL_Window;

// What the window returns.
enum LauncherAction { kLauncherPlay = 0, kLauncherQuit = 1, kLauncherNoWindow = 2 };

// Runs the window (the base folder is not used). rom_hint may be null.
int launcher_run(const char *launcher_title, LauncherSettings *settings, const LauncherGame *game,
                 const char *base_folder, const char *rom_hint, char *out_rom, size_t out_size);
int runtime_launcher_window(const char *launcher_title, LauncherSettings *settings, const LauncherGame *game,
                            const char *base_folder, const char *rom_hint, char *out_rom, size_t out_size);
// The keys the window's last run saw held as it closed, indexed by SDL
// scancode (all clear before a run).
const bool *launcher_window_keys_held_at_close(void);
// The ROM picker: the system's file dialog, starting at path. True when a
// file was chosen; it is copied into path.
bool launcher_open_rom_dialog(SDL_Window *window, char *path, size_t size);
// Finds a ROM file by name: as given, then behind the usual folders, each
// also with the .sfc, .smc and .SMC endings. True with the full path.
bool launcher_resolve_rom(const char *name, char *out, size_t size);
// Writes the window's config.ini (null or empty: "config.ini") as it closes:
// the lines of the items in mask (those the player changed, as
// launcher_window_finish finds them: fullscreen, scale, display mode with
// its Widescreen and IgnoreAspectRatio, filter, vsync, volume, window size,
// shader), and no other line, so whatever the player wrote beside them
// (their key bindings, renderer, audio lines) stays as it is. A window size
// of 0 by 0 is "Auto"; the CRT filter (2) writes its preset as the shader,
// else shader_path (or none). A file that cannot be read or written is left
// as it is.
void launcher_write_config(const char *config_path, unsigned mask, int fullscreen, int window_scale,
                           int display_mode, int filter, int vsync, int volume, const char *shader_path,
                           int window_width, int window_height);

// The window's state, kept apart from the window so it can be checked alone.
constexpr size_t kLauncherPathMax = 1024;
// The items closing writes back, as a run opened with them.
struct LauncherWindowItems {
  int fullscreen, window_scale, display_mode, filter, vsync, volume, window_width, window_height;
};
struct LauncherWindowState {
  int fullscreen;       // 0/1
  int window_scale;
  int display_mode;     // 0 "4:3", 1 "16:9", 2 "16:10", 3 stretched
  int widescreen;       // 0/1
  int filter;           // 0 Sharp, 1 Smooth, 2 CRT
  int vsync;            // 0/1
  int volume;           // 0..100
  int integer_scaling;  // shown only
  int colours;          // 0 raw, 1 TV; shown only
  int refresh;          // 0 Auto, else 60/144/240/360; shown only
  int window_width, window_height;  // a preset's window size; 0: the scale's
  int audio_freq;       // the rate the game opens the device at; shown only
  int card;             // preset card 0..3
  int page;             // 0 Play, 1 Picture, 2 Controls, 3 Audio
  char rom_path[kLauncherPathMax];
  LauncherWindowItems opened;  // the items as init left them
  char notice[320];            // a line for the player under the ROM path; empty: none
  char config_notice[320];     // the lines of config.ini the game's reader reported; empty: none
};
// The ROM picker for a run: a chosen file replaces the ROM path; where no
// dialog can open, the notice says so and how to name the ROM instead. True
// when a file was chosen.
bool launcher_window_pick_rom(LauncherWindowState *state, SDL_Window *window);

// One title of the catalogue: what the window offers for it.
struct LauncherControlRow {
  const char *action, *keyboard, *gamepad;
};
struct LauncherCatalogRow {
  const char *keyword;  // null: the row for any other title
  const char *const *rom_candidates;
  int rom_candidate_count;
  const char *subtitle;
  const LauncherControlRow *controls;  // eight rows
};
const LauncherCatalogRow *launcher_catalog_find(const char *title);

// One row of the Controls page's command list: what it does, the [KeyMap]
// key that binds it, and the keys and pad buttons that press it now.
struct LauncherCommandRow {
  const char *what;        // in Spanish; the [KeyMap] name for a command without one
  const char *config_key;  // the [KeyMap] row's name
  char keys[160];          // empty: no key
  char pad[96];            // empty: no button
};
constexpr int kLauncherCommandRows = 40;
// Every command the key map holds but the console's buttons (which
// keybinds.ini binds), in the key map's order, from the key and pad tables
// as they stand: the save and load slots as one row each, OpenLauncher only
// for a title with the in-game launcher. Returns the row count.
int launcher_controls_commands(LauncherCommandRow *rows, int max);

// The state a run starts with: settings record, then config.ini (the game
// record's config_path, else "config.ini"), then the ROM (hint, rom.cfg in
// the working directory, the title's candidates) and the preset card; the
// items it opens with are kept in `opened`.
void launcher_window_init(LauncherWindowState *state, const LauncherSettings *settings, const LauncherGame *game,
                          const char *launcher_title, const char *rom_hint);
// Reads the window's items from a config.ini (a regular file only).
void launcher_window_read_config(LauncherWindowState *state, const char *path);
// The first line of rom.cfg at `path` without its line end; empty when there
// is none or it is no regular file.
void launcher_window_read_rom_cfg(const char *path, char *out, size_t size);
// The preset card whose stored items config.ini holds; 3 (custom) for any
// other mix.
int launcher_initial_card(const LauncherWindowState *state);
// The window a preset card opens (cards 0..2; 0 x 0 otherwise).
void launcher_card_window(int card, int *width, int *height);
// The window a display mode opens: the wide modes (1, 2) that of the
// preset card of their shape, 4:3 (0) the scale's own (0 x 0); the stretched
// mode keeps the window there is (-1 x -1).
void launcher_mode_window(int mode, int *width, int *height);
// The smallest launcher window; every page fits in it.
constexpr int kLauncherMinWidth = 1024, kLauncherMinHeight = 600;
// A display mode chosen outside the cards: the mode, widescreen with it, the
// window of that mode, and the custom card.
void launcher_window_set_mode(LauncherWindowState *state, int mode);
// Applies a preset card's settings (cards 0..2; 3 changes nothing).
void launcher_apply_card(LauncherWindowState *state, int card);
// A non-empty path of a readable file.
bool launcher_rom_valid(const char *path);
// The identity check of a ROM path, as the game makes it (the title's
// digest and accepted dumps; without a digest, the least size of a ROM):
// 0 verified, 1 a known other dump, 2 unknown, 3 an archive, 4 unreadable,
// empty or too small; a message for the player when not 0.
int launcher_rom_verdict(const char *path, char *message, size_t message_size);
// The dump the game needs, "NAME (SHA-256 HEX)"; empty when it names none.
void launcher_wanted_rom(char *out, size_t size);
// The closing writes and results: the items changed since init into
// config.ini (nothing else, and no write without a change) and into the
// settings record, and the ROM buffer (rom.cfg is written by the game once
// the ROM has loaded).
void launcher_window_finish(const LauncherWindowState *state, const LauncherGame *game, LauncherSettings *settings,
                            char *out_rom, size_t out_size);
