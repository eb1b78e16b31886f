// The launcher bridge: fills the two launcher records (the editable settings
// and the game description) from the host settings and the title descriptor,
// applies the edited settings back and saves them, and answers the
// launcher's ROM questions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/launcher_records.h"

struct KnownRomRow;

// Fills both records for one exchange; in_game is 1 during play. The records
// are cleared first. Texts they point at live until the next fill.
void launcher_fill_records(LauncherSettings *settings, LauncherGame *game, const char *config_path, int in_game);
// Takes the edited settings into the host settings, writes the settings
// whose fields differ from the last fill into config_path (null:
// "config.ini"; every other line stays, and with no change the file is not
// written) and reloads the key and pad maps from it.
void launcher_apply_settings(const LauncherSettings *settings, const char *config_path);
// The game record's rom_check: describes a file's bytes in words.
int launcher_rom_check_callback(void *context, const uint8_t *data, size_t size, char *out, size_t out_size);
// 1 when the row is a dump this title accepts.
int launcher_rom_matches_expected(const KnownRomRow *row);
