// Helpers of the diagnostics tests: temporary folders, child processes and
// a small JSON syntax check.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/watched_child.h"

// The shared test folder: removed with everything in it (also read-only
// folders) when the test ends.
using DiagTempDir = TempDir;

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here.
inline std::string diag_read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Names in a folder that start with prefix.
inline std::vector<std::string> diag_list(const std::string &dir, const std::string &prefix) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// Runs body in a forked child whose working directory is dir and whose
// standard error goes to err_path; the child exits 0 when body returns.
inline ChildResult run_child(const std::string &dir, const std::string &err_path, const std::function<void()> &body) {
  // Empties the stdio buffers before the fork; otherwise the child would inherit pending output
  // and its exit(0) would write it a second time.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Opened before chdir, so a relative err_path is resolved against the parent's working
    // directory and not against dir.
    int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 2);
    // _exit skips the atexit handlers and stdio flushing inherited from the parent; status 90
    // stands for a failed chdir.
    if (chdir(dir.c_str()) != 0) _exit(90);
    body();
    exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF, no sequence cut short).
inline bool utf8_well_formed(const std::string &text) {
  const unsigned char *p = (const unsigned char *)text.data(), *end = p + text.size();
  while (p < end) {
    unsigned char b = *p;
    if (b < 0x80) {
      p++;
      continue;
    }
    // Length 0 marks a byte that cannot lead a sequence: continuation bytes 0x80 to 0xBF, 0xC0 and
    // 0xC1 (overlong forms), and 0xF5 upwards.
    int len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (!len || end - p < len) return false;
    // Four lead bytes narrow the range of the second byte. ED A0 80 would decode to U+D800, a
    // surrogate, and fails because A0 is above 9F.
    unsigned char lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80, hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi) return false;
    for (int k = 2; k < len; k++)
      if (p[k] < 0x80 || p[k] > 0xBF) return false;
    p += len;
  }
  return true;
}

// Strict JSON syntax check (RFC 8259, no extensions; the text is UTF-8).
class JsonCheck {
 public:
  // Keeps a reference, not a copy, so the string must outlive the checker.
  explicit JsonCheck(const std::string &t) : s_(t) {}
  // Text left after the first value fails: for "1 2" the value ends at index 1, ws() moves to 2,
  // and the size is 3.
  bool ok() {
    i_ = 0;
    if (!utf8_well_formed(s_)) return false;
    if (!value()) return false;
    ws();
    return i_ == s_.size();
  }

 private:
  const std::string &s_;
  // Read position shared by the helpers. On success they leave it just past what they accepted; on
  // failure it may stand anywhere, because one failure ends the whole check.
  size_t i_ = 0;
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) i_++;
  }
  bool lit(const char *w) {
    size_t n = strlen(w);
    if (s_.compare(i_, n, w) != 0) return false;
    i_ += n;
    return true;
  }
  bool str() {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    for (i_++; i_ < s_.size(); i_++) {
      unsigned char c = (unsigned char)s_[i_];
      if (c == '"') {
        i_++;
        return true;
      }
      if (c < 32) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        char e = s_[i_];
        if (e == 'u') {
          for (int k = 0; k < 4; k++)
            if (++i_ >= s_.size() || !isxdigit((unsigned char)s_[i_])) return false;
        } else if (!strchr("\"\\/bfnrt", e)) {
          return false;
        }
      }
    }
    return false;
  }
  bool num() {
    size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') i_++;
    size_t digits = i_;
    while (i_ < s_.size() && isdigit((unsigned char)s_[i_])) i_++;
    if (i_ == digits) return false;
    // A lone 0 passes, while 012 fails because it has three digits and starts with 0.
    if (s_[digits] == '0' && i_ - digits > 1) return false;
    if (i_ < s_.size() && s_[i_] == '.') {
      size_t f = ++i_;
      while (i_ < s_.size() && isdigit((unsigned char)s_[i_])) i_++;
      if (i_ == f) return false;
    }
    return i_ > start;
  }
  bool value() {
    ws();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') {
      i_++;
      ws();
      // The empty object is settled before the loop, since the loop demands a key; for the same
      // reason {"a":1,} fails at str() after the comma.
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      for (;;) {
        ws();
        if (!str()) return false;
        ws();
        if (i_ >= s_.size() || s_[i_++] != ':') return false;
        if (!value()) return false;
        ws();
        if (i_ < s_.size() && s_[i_] == ',') {
          i_++;
          continue;
        }
        return i_ < s_.size() && s_[i_++] == '}';
      }
    }
    if (c == '[') {
      i_++;
      ws();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      for (;;) {
        if (!value()) return false;
        ws();
        if (i_ < s_.size() && s_[i_] == ',') {
          i_++;
          continue;
        }
        return i_ < s_.size() && s_[i_++] == ']';
      }
    }
    if (c == '"') return str();
    if (c == 't') return lit("true");
    if (c == 'f') return lit("false");
    if (c == 'n') return lit("null");
    // Any other character lands in num(), which fails without a digit; that is how the ] in [1,]
    // is refused.
    return num();
  }
};
