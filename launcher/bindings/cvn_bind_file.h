// Line access shared by the binding files: reading a file as lines, putting
// a new text in place through a temporary file and a rename, and reporting a
// line that cannot be read.
#pragma once
#include <string>
#include <vector>

// Lines split at "\n"; a carriage return before the "\n" is dropped and a
// last line without "\n" counts. False (and no lines) when it cannot be
// opened, is larger than CVN_BIND_FILE_MAX or a read fails part-way; the last
// two are reported, and the file is then kept from every writer (below) until
// it is read whole again or is gone.
bool cvn_bind_read_lines(const char *path, std::vector<std::string> &lines);
// Replaces the file with the text, never leaving it half-written. False, with
// a message and the file untouched, when its last read was refused: what a
// writer holds then is at best a cut copy of it.
bool cvn_bind_write_text(const char *path, const std::string &text);
// Every line followed by "\n".
bool cvn_bind_write_lines(const char *path, const std::vector<std::string> &lines);
// "launcher: <file>:<line>: <what>" on standard error.
void cvn_bind_report(const char *path, int line, const char *what);
// The message for a file that is kept as it is because of a damaged line.
void cvn_bind_report_kept(const char *path, int line);
// Longest line the readers take; a longer one counts as damaged.
enum { CVN_BIND_LINE_MAX = 255 };
// Largest binding file the readers take (1 MiB); the files we write are a few
// KiB.
enum { CVN_BIND_FILE_MAX = 1 << 20 };
// For tests: every read fails (EIO) once this many bytes of a file have been
// read; -1 (the default) turns it off.
void cvn_bind_fail_reads_after(long bytes);
