// The desktop's file dialogs: open a file, choose a folder, save to a file,
// and the warning shown when a chosen file matches none of a picker's
// patterns. The dialogs are zenity's or kdialog's, found on PATH and started
// with an argument vector (never through a shell).
//
// Results: 1 a path was chosen (copied into out), 0 the user cancelled or
// the file was refused (out empty), -1 no buffer, or no dialog could run
// (no program, no display, or the program failed); the last prints one line
// on stderr.
#pragma once
#include <cstddef>

int cvn_dialog_open_file(const char *title, const char *const *patterns, int pattern_count,
                         const char *description, char *out, size_t out_size);
int cvn_dialog_select_folder(const char *title, const char *default_path, char *out, size_t out_size);
int cvn_dialog_save_file(const char *title, const char *const *patterns, int pattern_count,
                         const char *description, char *out, size_t out_size);
// 0 when the path matches a pattern (or there are none); 1 when it is refused,
// after the warning box and with the path emptied.
int cvn_dialog_reject_filtered(const char *title, const char *const *patterns, int pattern_count, char *path);
// Whether the file name at the end of `path` matches one of the patterns
// ("*", "*.*" or "*.ext", the extension compared ignoring ASCII case).
bool cvn_dialog_filter_accepts(const char *const *patterns, int pattern_count, const char *path);

// The message of the warning box for a refused file.
extern const char *const cvn_dialog_filter_message;
