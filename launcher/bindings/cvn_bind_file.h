// Line access shared by the binding files: reading a file as lines, putting
// a new text in place through a temporary file and a rename, and reporting a
// line that cannot be read.
#pragma once
#include <string>
#include <vector>

// Lines split at "\n"; a carriage return before the "\n" is dropped and a
// last line without "\n" counts. False (and no lines) when it cannot be opened.
bool cvn_bind_read_lines(const char *path, std::vector<std::string> &lines);
// Replaces the file with the text, never leaving it half-written.
bool cvn_bind_write_text(const char *path, const std::string &text);
// Every line followed by "\n".
bool cvn_bind_write_lines(const char *path, const std::vector<std::string> &lines);
// "launcher: <file>:<line>: <what>" on standard error.
void cvn_bind_report(const char *path, int line, const char *what);
// The message for a file that is kept as it is because of a damaged line.
void cvn_bind_report_kept(const char *path, int line);
// Longest line the readers take; a longer one counts as damaged.
enum { CVN_BIND_LINE_MAX = 255 };
