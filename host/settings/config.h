// config.ini: the settings record, the reader (with config.local.ini and
// include lines), the migrations, the default text and the in-place writer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/platform/host_settings.h"
#include "host/settings/config_state.h"



// Installs the defaults, reads path (null: "config.ini") and then
// "config.local.ini" over it, and completes the key and pad bindings.
void read_config(const char *path);
// The lines of the last read_config that were reported on stderr, and where
// the first of them is ("config.ini:12"; "" when none), for a note on screen.
int config_reported_lines(const char **first);
// Counts one more reported line, at place ("config.ini:7"), for a setting
// start-up could not use as read.
void config_report_place(const char *place);
// Where [Graphics] WindowSize and WindowScale were last read ("config.ini:7"),
// empty when no line set them.
const char *config_window_size_place(void);
const char *config_window_scale_place(void);
// One file and its includes; false only when the file cannot be read. An
// include is refused (with its file and line) when it would nest deeper than
// kConfigIncludeDepth, loops back to a file open above it, or the file and
// its includes have already read kConfigIncludeFiles files or would read
// more than kConfigIncludeBytes.
bool parse_ini_file(const char *path, int depth);
// Applies one line of a section; false makes the reader report it.
bool handle_config_key(const char *section, const char *key, const char *value);
// DisplayAspect word -> mode 0..3 ("4:3", "16:9", "16:10", "1:1" and their
// other names), -1 for an unknown word.
int config_display_aspect_word(const char *value);
// "adaptive"/"2" -> 2, a boolean word -> 0/1; false otherwise.
bool config_parse_vsync(const char *value, uint8_t *out);
// Sets each line's key in its section of path (null or empty: "config.ini"),
// keeping every other line; a missing file is started. False when the file
// exists but cannot be read, or cannot be written.
struct ConfigLine {
  const char *section, *key, *value;
};
bool config_set_lines(const char *path, const ConfigLine *lines, int count);
// A setting among those the writer owns (the 38 rows: [Graphics] WindowScale,
// [Sound] Volume, ...).
struct ConfigKey {
  const char *section, *key;
};
// Marks settings the player changed outside play (the launcher's choices)
// for the next WriteConfigFile.
void config_mark_changed(const ConfigKey *keys, int count);
// Every setting WriteConfigFile owns, in its row order (*count of them).
const ConfigKey *config_writer_keys(int *count);
// The game's one configuration write, after a launcher window, after a
// migration at start-up and at shutdown when config_dirty is set. Into path
// (null: "config.ini"), in place, it puts what this run changed and the file
// does not hold yet, and keeps every other line and byte:
// - the reader's migrations (VolumeUp / VolumeDown items of Shift+= /
//   Shift+- become Keypad + / Keypad -, a GamepadDeadzone of 10000 becomes
//   3277), once a read raised them;
// - the settings config_mark_changed named;
// - with config_dirty, those of the settings the commands in play change
//   (Fullscreen, VSync, FrameBlend, RunAhead, Volume) that differ from what
//   config.ini was last read or written with (a command that changes another
//   setting must be added to that list); config_dirty is then cleared.
// A line the reader refused stays as written while its setting holds what
// the read left; a player beyond the title's count keeps their lines. With
// nothing to write the file is not touched. False when it could not be read
// or written (config_write_failure says why); what failed stays to be
// written.
bool WriteConfigFile(const char *path);
// Writes data to path through a temporary file beside it and a rename, so a
// failed write leaves the old file whole; false on failure.
bool config_replace_file(const char *path, const char *data, size_t size);
// "config.ini: Permission denied" for the last configuration write of this
// run that failed (the launcher's choices, the session's changes); empty
// when none failed.
const char *config_write_failure(void);
// A read starts the run's record afresh.
void config_write_failure_clear(void);
// The text written to a new config.ini.
const char *default_config_text(void);
bool config_volume_keys_migrated(void);
bool config_deadzone_migrated(void);
void config_enable_rewind_keys(void);
// Whether SourceP<player + 1> was read; false outside 0..7.
bool config_source_explicit(int player);
// For tests and the fuzzer, which read configurations without end: frees
// every configuration text kept so far, with Shader and config_text cleared
// (they point into those texts).
void config_release_texts(void);
