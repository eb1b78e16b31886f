// The operating-system services the host shell needs, behind one small layer:
// module path, full paths, file kinds, directory listing, process times, the
// message box and the ROM open dialog. This is the POSIX build of it.
#pragma once
#include <cstddef>

// Path of the running executable (/proc/self/exe). Returns its length, or 0
// when it is unavailable or does not fit in `size` - 1 bytes.
size_t platform_module_path(char *out, size_t size);
// Test seam: a module path to report instead of the real one (null restores).
void platform_set_module_path_override(const char *path);

// Absolute form of a path: the resolved path when it exists, else the working
// directory joined with it and "." / ".." folded. 1 when it fits in `size`.
int platform_full_path(const char *path, char *out, size_t size);

// 1 when the path opens for reading as a file (a directory does not).
int platform_file_readable(const char *path);
// 1 when anything exists at the path (without following a final symlink).
int platform_path_exists(const char *path);
// 1 when the path is a directory.
int platform_is_directory(const char *path);
// Calls fn for each entry name of a directory except "." and ".."; stops early
// when fn returns 0. Returns 0 when the directory cannot be opened.
int platform_list_directory(const char *path, int (*fn)(const char *name, void *data), void *data);

// Working directory into out (empty on failure); 1 on success.
int platform_get_cwd(char *out, size_t size);
// Changes the working directory; 1 on success.
int platform_chdir(const char *path);
// Creates one directory; returns 0 on success, -1 on failure.
int platform_mkdir(const char *path);

// Creates `path` exclusively (no symlink followed, nothing existing reused),
// closes it and removes it again: 1 when that worked.
int platform_write_probe(const char *path);

// One running copy per folder: an exclusive lock on the file at lock_path
// (created when missing) and on the folder that holds it, held until
// platform_unlock_folder or the process ends. 1 held; 2 held on the folder
// alone, since something other than a file (a folder, a link, a FIFO)
// stands at lock_path or the file cannot be made or opened; 0 another
// process holds it; -1 the file cannot be made or opened (errno says why)
// and the folder cannot be locked either; -2 the same with something other
// than a file at lock_path.
int platform_lock_folder(const char *lock_path);
void platform_unlock_folder(void);
// 1 when another process holds that lock, on the file at lock_path or on the
// folder that holds it; nothing is created, opened for writing or changed,
// so it may be asked of a folder before this process writes anything there.
// Asked before this process takes the lock (its own lock would count).
int platform_folder_lock_held(const char *lock_path);

// Monotonic seconds since an arbitrary origin.
double platform_seconds(void);
// User plus kernel CPU time of the process in seconds, or -1.
double platform_process_cpu_seconds(void);

// Whether the process code page handles non-ASCII paths. Paths are bytes on
// POSIX, so this always holds here.
int platform_code_page_is_utf8(unsigned *code_page);

// Message boxes. Without a user to see them (the dummy video driver) they are
// skipped. kind: 0 error, 1 warning. Each box is drawn by a process of its
// own (this executable started again) that holds no descriptor of the game
// and ends when the game does. SIGTERM and SIGINT end the process while a
// box is open, and the box with it.
void platform_message_box(int kind, const char *title, const char *text);
// A box the process does not wait for: it stays up on its own once the
// process has ended (a crash's notice). Safe in a signal handler.
void platform_notice_box(int kind, const char *title, const char *text);
// The longest line a message box shows: its text is wrapped there at blanks
// (a longer word is cut), so the box fits a 1024-pixel screen.
constexpr int kMessageBoxColumns = 64;
// Wraps `text` into `out` at `columns` (its own line breaks kept, blanks at
// a break dropped); cut at size - 1 bytes.
void platform_wrap_message(const char *text, char *out, size_t size, int columns);
// Test seam: observe boxes instead of showing them (null restores).
void platform_set_message_box_hook(void (*hook)(int kind, const char *title, const char *text));

// Called after SDL's video starts: where it draws through X11, an event that
// reaches a window already closed (SDL's wake-up of a window that a key has
// just closed) is logged and dropped instead of ending the game; every
// other X error ends it as before. Nothing elsewhere; calling it again is
// harmless.
void platform_x11_guard_errors(void);

// The ROM open dialog: SDL's file dialog (the desktop portal or zenity),
// else the launcher library's zenity or kdialog; where none of them can run
// it says so on stderr and reports a cancel. Returns 1 with a path in out
// when a file was chosen.
int platform_open_rom_dialog(char *out, size_t size);
// Test seam: a dialog stand-in (null restores the default).
void platform_set_open_rom_dialog(int (*dialog)(char *out, size_t size));
