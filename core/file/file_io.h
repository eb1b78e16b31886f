// The two ways every layer touches the player's files: a reader that opens
// regular files only, and the one crash-safe writer every file the game
// writes goes through.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

struct stat;

// Opens `path` for reading when it is a regular file. It is opened without
// blocking (a FIFO with no writer would wait for one for good), checked with
// fstat and only then made blocking. -1 when it cannot be opened or is not a
// file; then `found` (when given) names what is there instead ("a FIFO",
// "a device", "a folder", "a socket"), or is null when nothing could be
// opened (errno says why).
int file_open_regular(const char *path, const char **found);
// file_open_regular as a stdio stream ("rb").
FILE *file_fopen_regular(const char *path, const char **found);
// Opens `path` for writing (emptied, or with `append` at its end) when it is
// a regular file or nothing: a link is not followed, and a FIFO, a device or
// a folder there is not written (nor waited on); then `found` (when given)
// names what stands there ("a link", "a FIFO", ...). For files written as
// they go (dumps, logs); a file that must never be seen half-written goes
// through file_publish.
FILE *file_fopen_write(const char *path, bool append, const char **found);
// file_fopen_write for a log line: when the file is not opened, `why` says
// why ("a FIFO stands there, not a file", or the system's reason).
FILE *file_fopen_write_why(const char *path, bool append, char *why, size_t size);
// What stands at `path` when it is not a regular file, as above; null for a
// file, a missing name or a link to nothing.
const char *file_kind_at(const char *path);
// Reads a whole regular file of at most `limit` bytes into `out`. 0 on
// success; 1 when it cannot be opened or is no file (`found` as above), 2
// when it is larger than `limit`, 3 when reading failed (errno says why).
int file_read_regular(const char *path, size_t limit, std::string *out, const char **found);

// The steps of a replacement, for messages and the test seam: the temporary
// file could not be made, its bytes not written and flushed, the old file not
// kept as the backup, or the rename not done.
enum FilePublishStep : uint8_t { kPublishCreate = 1, kPublishWrite, kPublishBackup, kPublishRename };

// Replaces `path` with `data`: the bytes go to a fresh temporary file beside
// it ("<path>.tmp." and six letters or digits, made with O_EXCL|O_NOFOLLOW,
// so never through a link or over a file already there), are flushed to the
// disk, then renamed over path and the folder flushed: path is at every
// moment either the old file or the new one, whole. With `keep_backup` the
// old file becomes path.bak once the new one is in place. Only a file (or a
// link, which is replaced, not followed) is replaced; a file replaced keeps
// its permissions. Only a file becomes the backup: a link to a file is kept
// as a copy of that file's bytes, and a link to anything else (a device, a
// FIFO, nothing) leaves path.bak as it was.
// 1 on success; on failure 0, path and path.bak as they were and no
// temporary file left, errno telling the fault (a file that could not be
// made or written, a rename refused). `message` (when given) gets one line naming path and
// the fault, also on a success with a warning (the backup not rotated);
// empty otherwise. Prints nothing.
int file_publish(const char *path, const void *data, size_t length, bool keep_backup, std::string *message);
// Puts `data` under `path`, which must not exist yet: a fresh temporary file
// as above, flushed, then given the name without replacing anything there.
// 1 on success; 0 on failure with nothing left, errno telling the fault
// (EEXIST: the name is taken) and `message` as above.
int file_publish_new(const char *path, const void *data, size_t length, std::string *message);
// Renames `from` (whatever it is; a link is moved, not followed) to `to`,
// which must not exist yet: never replaces anything. 0 on success; -1 with
// errno (EEXIST: `to` is taken).
int file_move_new(const char *from, const char *to);
// Puts what stands at `a` in place of what stands at `b` without a moment
// when `b` names nothing: both are swapped in one step, so `a` then names
// what stood at `b`. Where the file system has no such swap (EINVAL,
// ENOSYS, ENOTSUP), what stands at `b` (anything but a folder) first gets
// the free name `spare` as a second name, then `a` is renamed over `b`:
// `spare` names what stood at `b` and `a` is gone. The folder is flushed.
// The test seams below see each step before it is made:
// file_publish_fault_for_tests as kPublishRename with `b` (the swap) and
// `spare` (the second name); file_publish_calls_for_tests as "exchange"
// (a, b), "link" (b, spare) and "rename" (a, b).
// 0 on success, with `*swapped` telling which way was taken (true: the
// swap); -1 with errno when nothing was changed (EISDIR: a folder at `b`
// and no swap; EEXIST: `spare` is taken).
int file_exchange(const char *a, const char *b, const char *spare, bool *swapped);
// Test seam: when not 0, the one-step swap of file_exchange fails with this
// errno, as on a file system that has none (EINVAL).
extern int file_exchange_refusal_for_tests;
// Where the last failed file_publish stopped.
FilePublishStep file_publish_last_failure();
// The name file_publish's temporary files get: `base` + ".tmp." + six of
// [A-Za-z0-9]. True when `name` is one for a base ending in one of
// `suffixes` (null-terminated list).
bool file_is_temporary_name(const char *name, const char *const *suffixes);
// Removes the temporary files in `dir` (not below it) whose names
// file_is_temporary_name takes and that were last changed before `before`:
// those a killed writer left. Links and other kinds are left alone. How many
// were removed.
int file_remove_stale_temporaries(const char *dir, const char *const *suffixes, struct timespec before);
// The same for whole names: `name` is a temporary file of one of `bases`
// itself ("config.ini.tmp.Ab3dE9" of "config.ini", not of "myconfig.ini").
bool file_is_temporary_of(const char *name, const char *const *bases);
int file_remove_stale_temporaries_of(const char *dir, const char *const *bases, struct timespec before);
// The same for bases `base_is_ours` takes (given the base name and its
// length, without ".tmp." and the six characters).
int file_remove_stale_temporaries_if(const char *dir, bool (*base_is_ours)(const char *base, size_t length),
                                     struct timespec before);

// Test seam: when set, it is asked before each step of a replacement with
// the file the step makes, writes, keeps or renames onto (also before
// file_publish_new's naming and file_move_new's rename, as kPublishRename
// with the new name); true makes the step fail as a full or failing disk
// would (a failing write stores half of the bytes first).
extern bool (*file_publish_fault_for_tests)(FilePublishStep step, const char *name);
// Test seam: the errno a step failed by file_publish_fault_for_tests reports
// (EDQUOT for a quota, say); 0 keeps each step's own (EACCES for the
// temporary file, ENOSPC for the write, EIO for the backup and the rename).
extern int file_publish_fault_errno_for_tests;
// Test seam: when set, asked about every file the regular-file reader opens
// (`reading` false, once opened) and before each read from it (`reading`
// true); an errno returned (not 0) makes the open or the read fail so, as
// a file the player may not read (EACCES) or a failing disk (EIO) would.
extern int (*file_read_fault_for_tests)(const struct stat *st, bool reading);
// Test seam: when set, told of each flush and rename a replacement makes, in
// the order made: "flush" with the file flushed, "flush folder" with the
// folder, "rename" with the file and the name it is renamed onto (`onto`,
// null for the flushes).
extern void (*file_publish_calls_for_tests)(const char *call, const char *name, const char *onto);
