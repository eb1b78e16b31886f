// Battery saves and the crash-safe file replacement every file of the
// player's goes through (battery saves, save-state slots, the resume state).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr const char *kSaveDir = "saves";

// Creates "saves" when it is missing (the result is not checked).
void sram_ensure_dirs();
// Fills the battery RAM from "saves/save.srm", migrating "saves/<id>.srm"
// first when only that one exists. No result.
void sram_load();
// Writes the battery RAM to "saves/save.srm" (the previous one becomes
// "saves/save.srm.bak"). 1 on success or without battery RAM, 0 on failure.
int sram_save();

// Replaces `path` with `data`: the bytes go to path.tmp, are flushed to the
// disk, then renamed over path, so path is at every moment either the old
// file or the new one, whole. With `keep_backup` the old file is first
// linked (or copied) to path.bak. 1 on success; on failure 0, a message on
// stderr, path and path.bak as they were and no path.tmp left.
int state_file_publish(const char *path, const void *data, size_t length, bool keep_backup);
// The battery save's form: keeps the backup.
int sram_publish_file(const char *path, const void *data, size_t length);
