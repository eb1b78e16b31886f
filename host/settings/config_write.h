// What the config reader tells the writer (config_write.cpp) as it reads:
// the lines it refused, and the settings as the read left them, so that a
// write-back keeps a refused line as the player wrote it until its setting
// changes.
#pragma once

void config_note_refused(const char *section, const char *key);
void config_snapshot_refused(void);
