// What the config reader tells the writer (config_write.cpp) as it reads:
// the lines it refused, and the settings as the read left them, so that a
// write-back keeps a refused line as the player wrote it until its setting
// changes.
#pragma once

void config_note_refused(const char *section, const char *key);
// After a read: the refused rows' values, and every row's value as the
// file now holds it for the session's write-back.
void config_snapshot_refused(void);
// A read starts the record of what the run changed afresh: nothing marked,
// its migrations (if it raised any) still to be written.
void config_write_forget_changes(void);
