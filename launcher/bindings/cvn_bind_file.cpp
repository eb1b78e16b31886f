#include "launcher/bindings/cvn_bind_file.h"

#include <cstdint>
#include <cstdio>

#include "launcher/model/cvn_files.h"

bool cvn_bind_read_lines(const char *path, std::vector<std::string> &lines) {
  lines.clear();
  if (!path || !path[0]) return false;
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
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
