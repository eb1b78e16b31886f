// Captures what a block of code prints on standard error.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Points descriptor 2 at a temporary file, so writes that bypass stdio are caught too. take() puts
// the old descriptor back; a second call, such as the destructor's, returns an empty string.
struct StderrCapture {
  int saved = -1;
  FILE *file = nullptr;
  StderrCapture() {
    // Flushed first, or text buffered earlier could land in the capture.
    fflush(stderr);
    file = tmpfile();
    saved = dup(2);
    if (file) dup2(fileno(file), 2);
  }
  std::string take() {
    fflush(stderr);
    if (saved >= 0) {
      dup2(saved, 2);
      close(saved);
      saved = -1;
    }
    std::string text;
    if (file) {
      rewind(file);
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
      fclose(file);
      file = nullptr;
    }
    return text;
  }
  ~StderrCapture() { take(); }
};
