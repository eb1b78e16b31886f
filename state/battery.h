// Battery saves and the crash-safe file replacement every file of the
// player's goes through (battery saves, save-state slots, the autosave, the
// resume state and the thumbnails).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr const char *kSaveDir = "saves";

// Creates "saves" when it is missing (the result is not checked).
void sram_ensure_dirs();
// Fills the battery RAM from "saves/save.srm", migrating "saves/<id>.srm"
// first when only that one exists. No result. From here on the battery RAM
// is watched (sram_watch, sram_flush) until another cartridge is loaded.
void sram_load();
// Writes the battery RAM to "saves/save.srm" (the previous one becomes
// "saves/save.srm.bak"). 1 on success or without battery RAM, 0 on failure.
int sram_save();

// The battery RAM written during play. The cartridge marks every write of
// the bus into it; the frame loop calls this once a pass with a clock in
// milliseconds. Once the RAM has been unchanged for about 2 s, or has kept
// changing for 5 s, it is copied under the emulation lock and published
// outside it. Nothing is written while it equals what was last read or
// written. Does nothing before sram_load.
void sram_watch(uint64_t now_ms);
// Publishes the battery RAM now when it differs from what the file holds:
// before every state file is written or read. 1 when there was nothing to
// write or it was written, 0 on failure. Does nothing before sram_load.
int sram_flush();
// The battery save at exit: sram_flush, and also a write when no whole file
// was read at start; sram_save when sram_load never ran.
int sram_save_at_exit();
// How many times this process has published the battery RAM.
uint32_t sram_publish_count();

// Replaces `path` with `data`: the bytes go to a fresh temporary file beside
// it (made exclusively, never through a link), are flushed to the disk, then
// renamed over path and the folder flushed, so path is at every moment
// either the old file or the new one, whole. With `keep_backup` the old file
// becomes path.bak once the new one is in place. Only a file (or a link) is
// replaced. 1 on success; on failure 0, a message on stderr, path and
// path.bak as they were and no temporary file left.
int state_file_publish(const char *path, const void *data, size_t length, bool keep_backup);
// The battery save's form: keeps the backup.
int sram_publish_file(const char *path, const void *data, size_t length);

// Where the last failed replacement stopped, for callers whose message names
// the step: the temporary file could not be made, its bytes not written and
// flushed, the backup not kept, or the rename not done.
enum StatePublishStep : uint8_t { kPublishCreate = 1, kPublishWrite, kPublishBackup, kPublishRename };
StatePublishStep state_file_last_failure();

// Test seam: when set, it is asked before each step of a replacement with
// the file the step makes, writes, keeps or renames onto (the temporary
// file made, its bytes written, the old file held for the backup, a rename);
// true makes the step fail as a full or failing disk would (a failing write
// stores half of the bytes first).
extern bool (*state_file_fault_for_tests)(StatePublishStep step, const char *name);
