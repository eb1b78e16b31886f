// Battery saves and the crash-safe file replacement every file of the
// player's goes through (battery saves, save-state slots, the autosave, the
// resume state and the thumbnails).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "core/file/file_io.h"

constexpr const char *kSaveDir = "saves";

// Creates "saves" when it is missing (the result is not checked; a folder
// that cannot be made, or a "saves" that is a link to nothing, is said once
// on stderr).
void sram_ensure_dirs();
// Removes the temporary files (name + ".tmp.XXXXXX") of the names the game
// itself writes in the save folder that are older than this run: what saves
// killed half-way left. Those names are save.srm, save.srm.bak, the
// kept-aside names, and the title's slot, quick-save and autosave files and
// their ".thumb" (as state/slots.cpp and state/autosave.cpp name them).
// Files of other names (a player's "my.srm.tmp.friend"), links and other
// folders are left alone. How many were removed (said on stdout when any).
// sram_load calls it.
int state_remove_stale_temporaries();
// Fills the battery RAM from "saves/save.srm", migrating "saves/<id>.srm"
// first when neither save.srm nor its backup exists (only regular files are
// read). A save.srm cut short, or one that cannot be read whole (a read
// error, no permission, over 64 MiB, or a FIFO, folder, socket, device or a
// link to one at the name), is not loaded in part: a whole
// "saves/save.srm.bak" is loaded and its copy put in place of save.srm
// (swapped in one step with what stood there, so save.srm never names
// nothing); without one the RAM starts as the cartridge load left it (or
// from the first bytes of a file too large or failing further on, which the
// first save writes to save.srm). A backup that cannot be read whole is
// moved aside as it stands before anything else. A cut file, whatever could
// not be read, the whole contents of a file longer than the RAM, and a
// backup without its save.srm are kept aside under names of their own
// ("saves/save.srm.cut-<time>", ".fifo-", ".link-", ".unreadable-",
// ".long-", "saves/save.srm.bak.kept-<time>", "saves/save.srm.bak.fifo-"
// ..., with "-2", "-3" ... when a name is taken; none is ever replaced), so
// no save rotates them away. When one cannot be kept aside, no battery save
// is written in this run (see sram_saves_held), and the notice says so. No
// result. From here on the battery RAM is watched (sram_watch, sram_flush)
// until another cartridge is loaded.
void sram_load();
// What the last sram_load has to tell the player on screen ("" when
// nothing): a cut or unreadable save.srm or backup and what was done with
// it, a backup found without its save.srm, a save.srm that is a link (the
// first save puts a file there), a "saves" that is a link to nothing. Also
// said on stderr.
const char *sram_load_notice();
// True when a file found at start could not be kept aside, so that no
// battery save of this run replaces it or its backup.
bool sram_saves_held();
// Why the battery save fails ("" when nothing failed): with sram_saves_held
// what stands in the way and what to do; else the line the last failed write
// gave, naming the file and the system's error.
const char *sram_save_failure();
// Writes the battery RAM to "saves/save.srm" (the previous one becomes
// "saves/save.srm.bak"; a backup this session did not read is first moved
// aside as "saves/save.srm.bak.<what>-<time>"). 1 on success or without
// battery RAM, 0 on failure.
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
// Called right after `state_path`, last written at `state_written`, was
// loaded: a state brings the battery RAM of its own moment, and a state
// older than "saves/save.srm" must not put older in-game saves over it.
// When the file is newer and holds other RAM, its RAM is put back; when the
// state is newer, its RAM stays. Either way, when the two differ, stderr
// says which was kept. 1 when the file's RAM was put back.
int sram_keep_newer_file(const char *state_path, const struct timespec *state_written);

// Replaces `path` with `data` through file_publish (core/file/file_io.h):
// a fresh temporary file, flushed, renamed over path, the folder flushed;
// with `keep_backup` the old file becomes path.bak. 1 on success; on failure
// 0, a "[saves]" line on stderr naming path and the fault, path and path.bak
// as they were and no temporary file left.
int state_file_publish(const char *path, const void *data, size_t length, bool keep_backup);
// The battery save's form: keeps the backup.
int sram_publish_file(const char *path, const void *data, size_t length);

// Where the last failed replacement stopped (the steps of file_publish).
using StatePublishStep = FilePublishStep;
StatePublishStep state_file_last_failure();
// (The test seam is file_publish_fault_for_tests, core/file/file_io.h.)
