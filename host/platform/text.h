// Text and INI helpers shared by the configuration readers, the ROM check and
// the launchers. They work in place on NUL-terminated byte strings (UTF-8
// passes through; only ASCII letters fold) and allocate only where stated.
//
// INI grammar built from them: lines end at "\n", "#" starts a comment
// anywhere, blanks are spaces and tabs, key and value split at the first "=",
// booleans are 0/1, false/true, no/yes, off/on in any ASCII case.
#pragma once
#include <cstddef>
#include <cstdint>

// Growable byte buffer.
struct TextBuffer {
  char *data;        // owned, may be null
  uint64_t length;   // bytes in use
  uint64_t capacity; // bytes allocated
};

// Appends count bytes; growth failure is fatal ("memory allocation failed").
void text_buffer_append(TextBuffer *buffer, const void *bytes, size_t count);
// Frees *slot and sets it null.
void text_buffer_free(char **slot);

// Token up to the separator (leading blanks skipped, trailing kept); the
// cursor moves past the separator, or becomes null when there is none.
char *text_next_token(char **cursor, char separator);
// Next line, cut at "#", trimmed of blanks, "\r" and "\n" on both sides.
char *text_next_line(char **cursor);
// Next blank-separated or double-quoted token; empty at the end.
char *text_next_quoted(char **cursor);
// Whole-text boolean word: stores through out and returns 1, or returns 0.
// Without out, returns the value itself (0 also for a non-boolean).
int text_parse_bool(const char *text, bool *out);

// Outcome of a bounded whole-file read.
enum TextReadStatus {
  TEXT_READ_OK = 0,
  TEXT_READ_CANNOT_OPEN, // missing or not permitted
  TEXT_READ_NOT_FILE,    // a directory or another non-regular file
  TEXT_READ_TOO_LARGE,   // larger than the caller's limit
};
// Reads a file whole into a new NUL-terminated buffer (owned by the caller);
// null when it cannot be opened or is a directory. A short read or a failed
// allocation is fatal ("fread failed", "malloc failed").
char *text_read_file(const char *path, uint64_t *length);
// The same with an upper size limit; null with the reason in *status.
char *text_read_file_limited(const char *path, uint64_t *length, uint64_t limit,
                             TextReadStatus *status);

// New text: the directory part of path (through its last "/" or "\") + name.
char *text_path_join(const char *path, const char *name);
// Rest of text after prefix (case-sensitive), else null.
const char *text_has_prefix(const char *text, const char *prefix);
// Splits "key = value" in place: the key is cut before the first "=" (trailing
// blanks removed); returns the value without leading blanks; null without "=".
char *text_split_key_value(char *line);
// Stores a fresh copy of text in *slot, freeing the previous one.
void text_replace_dup(char **slot, const char *text);
// 1 when equal after folding A-Z.
int text_iequal(const char *a, const char *b);
// Rest of text after prefix ignoring ASCII case, else null.
const char *text_iprefix(const char *text, const char *prefix);
// Bounded formatting at the end of a NUL-terminated buffer of `size` bytes.
// Returns the formatter's result, or the current length when already full.
int text_appendf(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
