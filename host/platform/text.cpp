// Text and INI helpers.
#include "host/platform/text.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/file/file_io.h"
#include "host/platform/host_util.h"

// Cuts INI-like text apart in place and supplies the file reading, path, comparison and append
// helpers around that. A loaded file is one writable heap string; the cursor functions write
// terminators into it and return pointers inside it, so the tokens last only as long as that
// string. Lines come off first, with comments and outer blanks removed, and are then split into
// key and value or into tokens. Letter case is folded for ASCII only, independent of the locale.
static bool text_is_blank(char c) { return c == ' ' || c == '\t'; }
static char text_fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Grows to the larger of the exact need and one and a half times the capacity plus 8: a full
// buffer of 8 taking 1 more byte goes to 20. No terminator is added, so length alone marks the
// end.
void text_buffer_append(TextBuffer *buffer, const void *bytes, size_t count) {
  uint64_t need = buffer->length + count;
  if (need > buffer->capacity) {
    uint64_t grown = buffer->capacity + buffer->capacity / 2 + 8;
    uint64_t cap = need > grown ? need : grown;
    char *p = (char *)realloc(buffer->data, cap);
    if (!p) fatal_error("memory allocation failed");
    buffer->data = p;
    buffer->capacity = cap;
  }
  if (count) memcpy(buffer->data + buffer->length, bytes, count);
  buffer->length = need;
}

void text_buffer_free(char **slot) {
  if (!slot) return;
  free(*slot);
  *slot = nullptr;
}

// A null cursor means the input is used up. The last token sets it to null, so "a," gives "a",
// then an empty token, then null.
char *text_next_token(char **cursor, char separator) {
  char *s = *cursor;
  if (!s) return nullptr;
  while (text_is_blank(*s)) s++;
  char *sep = strchr(s, separator);
  // strchr finds the terminator when asked for a zero separator; this test keeps the cursor from
  // stepping past it, and the whole rest becomes one token.
  if (sep && separator) {
    *sep = 0;
    *cursor = sep + 1;
  } else {
    *cursor = nullptr;
  }
  return s;
}

char *text_next_line(char **cursor) {
  char *s = *cursor;
  if (!s) return nullptr;
  char *nl = strchr(s, '\n');
  if (nl) {
    *nl = 0;
    *cursor = nl + 1;
  } else {
    *cursor = nullptr;
  }
  // The cut ignores quotes, so a value cannot contain '#'. A line with only a comment comes back
  // empty, not null.
  char *hash = strchr(s, '#');
  if (hash) *hash = 0;
  size_t n = strlen(s);
  while (n && (text_is_blank(s[n - 1]) || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = 0;
  while (text_is_blank(*s)) s++;
  return s;
}

// Unlike the other cursor functions, this leaves the cursor on the terminator at the end, so the
// caller sees empty tokens there, not null.
char *text_next_quoted(char **cursor) {
  char *s = *cursor;
  if (!s) return nullptr;
  while (text_is_blank(*s)) s++;
  char *token;
  char *end;
  if (*s == '"') {
    token = s + 1;
    end = strchr(token, '"');
    if (!end) end = token + strlen(token);
  } else {
    token = s;
    end = token;
    while (*end && !text_is_blank(*end)) end++;
  }
  char *rest = end;
  if (*rest) {
    *rest = 0;
    rest++;
  }
  while (text_is_blank(*rest)) rest++;
  *cursor = rest;
  return token;
}

int text_parse_bool(const char *text, bool *out) {
  static const char *const kFalse[] = {"0", "false", "no", "off"};
  static const char *const kTrue[] = {"1", "true", "yes", "on"};
  if (!text) return 0;
  for (const char *w : kFalse)
    if (text_iequal(text, w)) {
      if (!out) return 0;
      *out = false;
      return 1;
    }
  for (const char *w : kTrue)
    if (text_iequal(text, w)) {
      if (out) *out = true;
      return 1;
    }
  return 0;
}

char *text_read_file_limited(const char *path, uint64_t *length, uint64_t limit,
                             TextReadStatus *status) {
  TextReadStatus local;
  if (!status) status = &local;
  *status = TEXT_READ_CANNOT_OPEN;
  if (!path || !*path) return nullptr;
  // Only a regular file is read: a FIFO would wait for a writer for good, a
  // folder or a device is no text.
  const char *found = nullptr;
  FILE *f = file_fopen_regular(path, &found);
  if (!f) {
    if (found) *status = TEXT_READ_NOT_FILE;
    return nullptr;
  }
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    *status = TEXT_READ_NOT_FILE;
    return nullptr;
  }
  // A file of exactly the limit is accepted.
  if ((uint64_t)size > limit) {
    fclose(f);
    *status = TEXT_READ_TOO_LARGE;
    return nullptr;
  }
  // The extra byte holds the terminator, so an empty file gives an empty string, which the caller
  // frees.
  char *data = (char *)malloc((size_t)size + 1);
  if (!data) fatal_error("malloc failed");
  if (size && fread(data, 1, (size_t)size, f) != (size_t)size) fatal_error("fread failed");
  fclose(f);
  data[size] = 0;
  if (length) *length = (uint64_t)size;
  *status = TEXT_READ_OK;
  return data;
}

char *text_read_file(const char *path, uint64_t *length) {
  return text_read_file_limited(path, length, UINT64_MAX, nullptr);
}

// Replaces the last component: "saves/a.ini" with "b.ini" gives "saves/b.ini".
char *text_path_join(const char *path, const char *name) {
  size_t dir = 0;
  if (path)
    for (size_t i = 0; path[i]; i++)
      if (path[i] == '/' || path[i] == '\\') dir = i + 1;
  size_t n = strlen(name);
  char *out = (char *)malloc(dir + n + 1);
  if (!out) fatal_error("malloc failed");
  if (dir) memcpy(out, path, dir);
  memcpy(out + dir, name, n + 1);
  return out;
}

const char *text_has_prefix(const char *text, const char *prefix) {
  size_t n = strlen(prefix);
  return strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

// For "Key = 5" the terminators land on the blank and on '=', leaving "Key" in line and returning
// "5".
char *text_split_key_value(char *line) {
  char *eq = strchr(line, '=');
  if (!eq) return nullptr;
  char *k = eq;
  while (k > line && text_is_blank(k[-1])) k--;
  *k = 0;
  *eq = 0;
  char *v = eq + 1;
  while (text_is_blank(*v)) v++;
  return v;
}

void text_replace_dup(char **slot, const char *text) {
  char *copy = nullptr;
  if (text) {
    // Copied before the free, so text may point into the old string.
    copy = strdup(text);
    if (!copy) fatal_error("malloc failed");
  }
  free(*slot);
  *slot = copy;
}

int text_iequal(const char *a, const char *b) {
  while (*a && text_fold(*a) == text_fold(*b)) a++, b++;
  return *a == 0 && *b == 0;
}

const char *text_iprefix(const char *text, const char *prefix) {
  while (*prefix) {
    if (text_fold(*text) != text_fold(*prefix)) return nullptr;
    text++, prefix++;
  }
  return text;
}

int text_appendf(char *buffer, size_t size, const char *format, ...) {
  size_t len = strlen(buffer);
  if (len + 1 >= size) return (int)len;
  va_list ap;
  va_start(ap, format);
  int r = vsnprintf(buffer + len, size - len, format, ap);
  va_end(ap);
  return r;
}
