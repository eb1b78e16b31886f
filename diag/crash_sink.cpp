// The crash reporter's signal-safe output: a buffered writer over write(),
// number and JSON text formatting, small file reads and the UTC clock text,
// none of which allocates or takes a lock.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "diag/crash_internal.h"

namespace crash_internal {

void sink_flush(Sink *s) {
  size_t off = 0;
  while (off < s->n) {
    ssize_t w = write(s->fd, s->buf + off, s->n - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that fails, or takes nothing, leaves the file short: the
      // report is then not written, whatever follows.
      s->failed = true;
      if (!s->err) s->err = w < 0 ? errno : ENOSPC;
      break;
    }
    off += (size_t)w;
  }
  s->n = 0;
}

void put_n(Sink *s, const char *p, size_t len) {
  while (len) {
    if (s->n == sizeof s->buf) sink_flush(s);
    size_t take = sizeof s->buf - s->n;
    if (take > len) take = len;
    memcpy(s->buf + s->n, p, take);
    s->n += take;
    p += take;
    len -= take;
  }
}
void put(Sink *s, const char *text) { put_n(s, text, strlen(text)); }

void put_u(Sink *s, uint64_t v) {
  char tmp[24];
  int i = sizeof tmp;
  do {
    tmp[--i] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  put_n(s, tmp + i, sizeof tmp - i);
}
void put_i(Sink *s, int64_t v) {
  if (v < 0) {
    put(s, "-");
    put_u(s, (uint64_t)0 - (uint64_t)v);
  } else {
    put_u(s, (uint64_t)v);
  }
}
void put_hex(Sink *s, uint64_t v, int digits) {
  char tmp[16];
  for (int i = digits - 1; i >= 0; i--) {
    tmp[i] = "0123456789ABCDEF"[v & 15];
    v >>= 4;
  }
  put_n(s, tmp, (size_t)digits);
}
void put_esc(Sink *s, const char *text, size_t limit) {
  char tmp[1024];
  if (limit > sizeof tmp) limit = sizeof tmp;
  put_n(s, tmp, crash_json_escape(tmp, limit, text ? text : ""));
}
void put_quoted(Sink *s, const char *text, size_t limit) {
  put(s, "\"");
  put_esc(s, text, limit);
  put(s, "\"");
}

void put_fields(Sink *s, const Field *fields, size_t count) {
  for (size_t k = 0; k < count; k++) {
    const Field &f = fields[k];
    put(s, f.head);
    switch (f.kind) {
      case 'u': put_u(s, f.u); break;
      case 'i': put_i(s, f.i); break;
      case 'x': put_hex(s, f.u, (int)f.limit); break;
      case 's': put_quoted(s, f.text, f.limit); break;
      default:
        put(s, "\"");
        put(s, f.text ? f.text : "");
        put(s, "\"");
    }
  }
}

// Writes straight to standard error.
Sink g_err_sink;
void err_begin() {
  g_err_sink.fd = 2;
  g_err_sink.n = 0;
}
void err_end() { sink_flush(&g_err_sink); }

const char *errno_text(int e) {
  switch (e) {
    case EACCES: return "Permission denied";
    case EROFS: return "Read-only file system";
    case ENOSPC: return "No space left on device";
    case ENOENT: return "No such file or directory";
    case EDQUOT: return "Disk quota exceeded";
    case EMFILE: return "Too many open files";
    case EISDIR: return "Is a directory";
    case EPERM: return "Operation not permitted";
    case EFBIG: return "File too large";
    case EIO: return "Input/output error";
    default: return "I/O error";
  }
}

int open_crash_file(const char *path, const char **why) {
  // O_NONBLOCK: a FIFO with no reader fails at once (ENXIO, as a socket
  // does) instead of waiting for one; the length is cut only once the name
  // is known to hold a regular file.
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) {
    int e = errno;
    *why = e == ENXIO || e == ELOOP ? "not a regular file" : errno_text(e);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *why = "not a regular file";
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (ftruncate(fd, 0) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *why = errno_text(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Reads a small file whole into out (terminated); returns the bytes read.
size_t read_small_file(const char *path, char *out, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out[0] = 0;
    return 0;
  }
  size_t n = 0;
  while (n + 1 < size) {
    ssize_t r = read(fd, out + n, size - 1 - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += (size_t)r;
  }
  close(fd);
  out[n] = 0;
  return n;
}

uint64_t parse_hex(const char *&p) {
  uint64_t v = 0;
  for (;; p++) {
    char c = *p;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return v;
    v = v << 4 | (uint64_t)d;
  }
}

void copy_text(char *dst, size_t size, const char *src) {
  size_t n = src ? strlen(src) : 0;
  if (n >= size) n = size - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

uint64_t meminfo_mb(const char *text, const char *key) {
  const char *p = strstr(text, key);
  if (!p) return 0;
  p += strlen(key);
  while (*p == ' ' || *p == ':' || *p == '\t') p++;
  uint64_t kb = 0;
  while (*p >= '0' && *p <= '9') kb = kb * 10 + (uint64_t)(*p++ - '0');
  return kb >> 10;
}

// UTC broken down from the epoch without the C library's time zone code.
void utc_parts(int64_t t, int *y, int *mo, int *d, int *h, int *mi, int *s) {
  int64_t days = t / 86400, rem = t % 86400;
  if (rem < 0) {
    rem += 86400;
    days--;
  }
  *h = (int)(rem / 3600);
  *mi = (int)(rem / 60 % 60);
  *s = (int)(rem % 60);
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = (int)(doy - (153 * mp + 2) / 5 + 1);
  *mo = (int)(mp < 10 ? mp + 3 : mp - 9);
  *y = (int)(yoe + era * 400 + (*mo <= 2));
}

void two(char *p, int v) {
  p[0] = (char)('0' + v / 10 % 10);
  p[1] = (char)('0' + v % 10);
}

void format_time_at(int64_t seconds, char *out, bool iso) {
  if (seconds < 0) {
    strcpy(out, iso ? "" : "unknown");
    return;
  }
  int y, mo, d, h, mi, s;
  utc_parts(seconds, &y, &mo, &d, &h, &mi, &s);
  if (y > 9999) {
    strcpy(out, iso ? "" : "unknown");
    return;
  }
  char *p = out;
  two(p, y / 100);
  two(p + 2, y % 100);
  p += 4;
  if (iso) *p++ = '-';
  two(p, mo);
  p += 2;
  if (iso) *p++ = '-';
  two(p, d);
  p += 2;
  *p++ = iso ? 'T' : '_';
  two(p, h);
  p += 2;
  if (iso) *p++ = ':';
  two(p, mi);
  p += 2;
  if (iso) *p++ = ':';
  two(p, s);
  p += 2;
  if (iso) *p++ = 'Z';
  *p = 0;
}

void format_time(char *out, bool iso) {
  timespec ts;
  format_time_at(clock_gettime(CLOCK_REALTIME, &ts) == 0 ? (int64_t)ts.tv_sec : -1, out, iso);
}

bool crash_file_path(char *out, size_t size, const char *prefix, const char *stamp, const char *suffix) {
  // The raw system call keeps this safe in a signal handler.
  char cwd[400];
  long got = syscall(SYS_getcwd, cwd, sizeof cwd);
  if (got <= 0 || cwd[0] != '/') memcpy(cwd, ".", 2);
  size_t n = 0;
  const char *parts[] = {cwd, "/", prefix, stamp, suffix};
  for (const char *part : parts) {
    size_t len = strlen(part);
    if (n + len >= size) return false;
    memcpy(out + n, part, len);
    n += len;
  }
  out[n] = 0;
  return true;
}

}  // namespace crash_internal

void crash_utc_text(int64_t unix_seconds, bool iso, char *out) { crash_internal::format_time_at(unix_seconds, out, iso); }

// The length of the well-formed UTF-8 sequence at p (2 to 4), or 0 when the
// bytes there are not one: a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF or a sequence cut short.
static int utf8_sequence(const unsigned char *p) {
  unsigned char b = p[0];
  int len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) len = 2;
  else if (b >= 0xE0 && b <= 0xEF) len = 3;
  else if (b >= 0xF0 && b <= 0xF4) len = 4;
  else return 0;
  if (b == 0xE0) lo = 0xA0;
  if (b == 0xED) hi = 0x9F;
  if (b == 0xF0) lo = 0x90;
  if (b == 0xF4) hi = 0x8F;
  if (p[1] < lo || p[1] > hi) return 0;
  for (int k = 2; k < len; k++)
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  return len;
}

size_t crash_json_escape(char *out, size_t limit, const char *text) {
  size_t n = 0;
  if (!text) return 0;
  for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
    if (limit - n < 6 || limit < 6) break;
    unsigned char ch = *p;
    if (ch >= 0x80) {
      // A name from the system (a file, a symbol, a thread) need not be
      // UTF-8, and a JSON reader refuses what is not: every byte that does
      // not start a well-formed sequence becomes U+FFFD.
      int len = utf8_sequence(p);
      if (len) {
        memcpy(out + n, p, (size_t)len);
        n += (size_t)len;
        p += len - 1;
      } else {
        memcpy(out + n, "\xEF\xBF\xBD", 3);
        n += 3;
      }
    } else if (ch == '\\' || ch == '"') {
      out[n++] = '\\';
      out[n++] = (char)ch;
    } else if (ch == '\n') {
      out[n++] = '\\';
      out[n++] = 'n';
    } else if (ch == '\r') {
      out[n++] = '\\';
      out[n++] = 'r';
    } else if (ch == '\t') {
      out[n++] = '\\';
      out[n++] = 't';
    } else if (ch < 32) {
      memcpy(out + n, "\\u00", 4);
      out[n + 4] = "0123456789abcdef"[ch >> 4];
      out[n + 5] = "0123456789abcdef"[ch & 15];
      n += 6;
    } else {
      out[n++] = (char)ch;
    }
  }
  return n;
}
