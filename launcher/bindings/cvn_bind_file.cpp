/*
 * Loads text files as lines and puts new text back in their place. A read first takes the whole
 * file into memory and splits it only when nothing went wrong. Its outcome goes into a
 * process-wide list of refused paths, which the write path consults before it replaces anything. A
 * refused read therefore blocks writes to that path until a later read succeeds or the file has
 * disappeared.
 */
#include "launcher/bindings/cvn_bind_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "launcher/model/cvn_files.h"

namespace {

// Files whose last read was refused after they were opened. A writer holding
// such a file's lines holds none or a cut part of them; publishing those back
// would lose the rest.
std::vector<std::string> g_unreadable;
long g_fail_reads_after = -1;

// Keeps at most one entry per path. Paths are compared as text, so two spellings of one file count
// as two.
void note_unreadable(const char *path, bool unreadable) {
  for (size_t i = 0; i < g_unreadable.size(); i++)
    if (g_unreadable[i] == path) {
      if (!unreadable) g_unreadable.erase(g_unreadable.begin() + (long)i);
      return;
    }
  if (unreadable) g_unreadable.push_back(path);
}

bool is_unreadable(const char *path) {
  for (const std::string &p : g_unreadable)
    if (p == path) return true;
  return false;
}

// The whole file into text; false, with a message naming the file and the
// fault, when it is too large or a read fails.
bool read_whole(const char *path, FILE *f, std::string &text) {
  char buf[4096];
  for (;;) {
    size_t n = fread(buf, 1, sizeof buf, f);
    // The limit counts bytes of one file: with 5000, the first 4096 pass and the next chunk is cut
    // to 904.
    if (g_fail_reads_after >= 0 && text.size() + n > (size_t)g_fail_reads_after) {
      n = (size_t)g_fail_reads_after - text.size();
      errno = EIO;
      text.append(buf, n);
      fprintf(stderr, "launcher: %s: read failed after %zu bytes (%s); it is not used\n", path, text.size(),
              strerror(errno));
      return false;
    }
    // Tested before appending, so the text stays within the limit; a file of exactly 1 MiB still
    // passes.
    if (text.size() + n > CVN_BIND_FILE_MAX) {
      fprintf(stderr, "launcher: %s: larger than %d KiB; it is not used\n", path, CVN_BIND_FILE_MAX >> 10);
      return false;
    }
    text.append(buf, n);
    // A short count means either end of file or an error; ferror below tells them apart.
    if (n < sizeof buf) break;
  }
  if (ferror(f)) {
    fprintf(stderr, "launcher: %s: read failed after %zu bytes (%s); it is not used\n", path, text.size(),
            strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

void cvn_bind_fail_reads_after(long bytes) { g_fail_reads_after = bytes; }

bool cvn_bind_read_lines(const char *path, std::vector<std::string> &lines) {
  lines.clear();
  if (!path || !path[0]) return false;
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  std::string text;
  bool whole = read_whole(path, f, text);
  fclose(f);
  fflush(stderr);
  note_unreadable(path, !whole);
  if (!whole) return false;
  // "a\r\nb" gives "a" and "b", "a\n" gives just "a", and an empty file gives no lines but still
  // succeeds.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t len = end - start;
    if (len && text[end - 1] == '\r') len--;
    lines.push_back(text.substr(start, len));
    start = end + 1;
  }
  return true;
}

bool cvn_bind_write_text(const char *path, const std::string &text) {
  if (path && is_unreadable(path)) {
    // A refused file that has since gone has nothing left to lose, so its entry is dropped and the
    // write goes ahead.
    if (access(path, F_OK) == 0) {
      fprintf(stderr, "launcher: %s is kept as it is (it could not be read whole); the change is not saved\n", path);
      fflush(stderr);
      return false;
    }
    note_unreadable(path, false);
  }
  return cvn_write_file_atomic(path, (const uint8_t *)text.data(), text.size());
}

bool cvn_bind_write_lines(const char *path, const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) {
    text += l;
    text += '\n';
  }
  return cvn_bind_write_text(path, text);
}

void cvn_bind_report(const char *path, int line, const char *what) {
  fprintf(stderr, "launcher: %s:%d: %s\n", path ? path : "", line, what);
  fflush(stderr);
}

void cvn_bind_report_kept(const char *path, int line) {
  fprintf(stderr, "launcher: %s is kept as it is (line %d cannot be read); the change is not saved\n",
          path ? path : "", line);
  fflush(stderr);
}
