// Crash handlers and the post-mortem report (POSIX build).
//
// Deliberate divergences from the Windows reporter:
// - Fault signals stand in for structured exceptions: reason "seh", code
//   0xC0000005 for SIGSEGV/SIGBUS, 0xC000001D SIGILL, 0xC0000094 SIGFPE,
//   plus "signal" and "signal_name" members; access and fault_addr come from
//   the x86-64 page-fault error code and si_addr, and only for faults the
//   kernel raised (a signal sent by kill or raise has no faulting address).
// - After a fault report the signal is raised again with its default action,
//   so the process ends by that signal; SIGABRT ends with 128 + 6.
// - os: "platform" "linux", "version" the kernel release, "arch" 9 (x86-64),
//   12 (arm64) or 0, memory from /proc/meminfo; modules are the file-backed
//   mappings of /proc/self/maps; pe_timestamp is the program file's mtime.
// - threads: every thread of /proc/self/task with its name. Each other thread
//   is asked, with a real-time signal of our own, to record its registers and
//   its stack (glibc backtrace) from its own handler; it runs on once that is
//   done. A thread that does not answer within a short wait is listed with
//   zero registers and no frames.
// - Frames in the game's own executable get their function, file and line
//   from binutils' addr2line, started on the recorded addresses (fork and
//   exec, which a handler may call); without it they keep the backtrace name
//   and "?" line 0.
// - The dump file is our own format (see write_minidump), not a minidump.
// - Inside a signal handler the exec sections are written from their figures
//   (the abandon rows are left out), the coverage share is "disabled".
#include "diag/crash.h"

#include <dirent.h>
#include <link.h>
#include <poll.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/snes/cpu_state.h"
#include "core/snes/machine.h"
#include "diag/host_log.h"

namespace {

// ---- signal-safe output ---------------------------------------------------

// A buffered writer over a file descriptor that only calls write().
struct Sink {
  int fd;
  bool failed;
  size_t n;
  char buf[8192];
};

void sink_flush(Sink *s) {
  size_t off = 0;
  while (off < s->n) {
    ssize_t w = write(s->fd, s->buf + off, s->n - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      s->failed = true;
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
    default: return "I/O error";
  }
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

// ---- state gathered before any crash --------------------------------------

struct StaticInfo {
  char os_version[65];
  int arch;
  long cpus;
  char cpu_brand[49];
  uint64_t ram_total_mb;
  int64_t pe_timestamp;
  char sdl_compiled[32];
  char sdl_linked[32];
  char video_driver[64];
  char audio_driver[64];
};
StaticInfo g_info = {"", 0, 0, "", 0, 0, "", "", "(none)", "(none)"};

void (*g_fatal_routine)(const char *);
volatile bool g_orderly_exit;
CrashExecHooks g_exec;
constexpr int kStackLevels = 64;  // levels the call stack records

int exec_depth() { return g_exec.depth ? g_exec.depth() : 0; }
const char *exec_level(int i) { return g_exec.level_name ? g_exec.level_name(i) : nullptr; }
const char *exec_current() { return g_exec.current_func ? g_exec.current_func() : nullptr; }
const char *g_task_dir = "/proc/self/task";
std::atomic_flag g_report_lock = ATOMIC_FLAG_INIT;
std::atomic<int> g_report_owner{0};

alignas(16) char g_alt_stack[128 * 1024];

// Large scratch kept out of the (alternate) stack.
HostLogSnapshot g_snap;
char g_maps[256 * 1024];
Sink g_report;

void copy_text(char *dst, size_t size, const char *src) {
  size_t n = src ? strlen(src) : 0;
  if (n >= size) n = size - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

void gather_static_info() {
  utsname u;
  if (uname(&u) == 0) copy_text(g_info.os_version, sizeof g_info.os_version, u.release);
#if defined(__x86_64__)
  g_info.arch = 9;
#elif defined(__aarch64__)
  g_info.arch = 12;
#else
  g_info.arch = 0;
#endif
  g_info.cpus = sysconf(_SC_NPROCESSORS_ONLN);
  if (g_info.cpus < 0) g_info.cpus = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) && a >= 0x80000004u) {
    unsigned words[12];
    for (unsigned leaf = 0; leaf < 3; leaf++)
      __get_cpuid(0x80000002u + leaf, &words[leaf * 4], &words[leaf * 4 + 1], &words[leaf * 4 + 2], &words[leaf * 4 + 3]);
    memcpy(g_info.cpu_brand, words, 48);
    g_info.cpu_brand[48] = 0;
  }
#endif
  struct stat st;
  if (stat("/proc/self/exe", &st) == 0) g_info.pe_timestamp = (int64_t)st.st_mtime;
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

// "%Y-%m-%dT%H:%M:%SZ" (iso) or "%Y%m%d_%H%M%S"; "" / "unknown" without a clock.
void format_time(char *out, bool iso) {
  timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) {
    strcpy(out, iso ? "" : "unknown");
    return;
  }
  int y, mo, d, h, mi, s;
  utc_parts(ts.tv_sec, &y, &mo, &d, &h, &mi, &s);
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

// ---- the crash being reported ---------------------------------------------

struct CrashInfo {
  bool is_fault;
  int signal;
  int si_code;
  bool kernel;  // raised by the kernel (has a faulting address)
  uint64_t fault_addr;
  uint64_t pc, sp, bp;
  int access;  // 0 read, 1 write, 2 execute, -1 unknown
  const ucontext_t *uc;
};

const char *signal_name(int n) {
  switch (n) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "?";
  }
}

uint32_t windows_code(int n) {
  switch (n) {
    case SIGILL: return 0xC000001Du;
    case SIGFPE: return 0xC0000094u;
    default: return 0xC0000005u;
  }
}

const char *access_text(int a) { return a == 0 ? "read" : a == 1 ? "write" : "execute"; }

void fill_registers(CrashInfo *c, const ucontext_t *uc) {
  c->uc = uc;
  c->access = -1;
  if (!uc) return;
#if defined(__x86_64__)
  const greg_t *g = uc->uc_mcontext.gregs;
  c->pc = (uint64_t)g[REG_RIP];
  c->sp = (uint64_t)g[REG_RSP];
  c->bp = (uint64_t)g[REG_RBP];
  if (c->kernel && (c->signal == SIGSEGV || c->signal == SIGBUS)) {
    uint64_t err = (uint64_t)g[REG_ERR];
    c->access = (err & 16) ? 2 : (err & 2) ? 1 : 0;
  }
#elif defined(__aarch64__)
  c->pc = uc->uc_mcontext.pc;
  c->sp = uc->uc_mcontext.sp;
  c->bp = uc->uc_mcontext.regs[29];
  if (c->kernel && (c->signal == SIGSEGV || c->signal == SIGBUS)) c->access = 0;
#endif
}

const char *last_func() {
  const char *f = exec_current();
  return f && f[0] ? f : "(none)";
}

void print_cpu(Sink *s) {
  const CpuState &c = g_cpu;
  put(s, "  CpuState: A=");
  put_hex(s, c.A, 4);
  put(s, " X=");
  put_hex(s, c.X, 4);
  put(s, " Y=");
  put_hex(s, c.Y, 4);
  put(s, " S=");
  put_hex(s, c.S, 4);
  put(s, " D=");
  put_hex(s, c.D, 4);
  put(s, " DB=");
  put_hex(s, c.DB, 2);
  put(s, " PB=");
  put_hex(s, c.PB, 2);
  put(s, " P=");
  put_hex(s, c.P, 2);
  put(s, " m=");
  put_u(s, c.flag_m);
  put(s, " x=");
  put_u(s, c.flag_x);
  put(s, " e=");
  put_u(s, c.flag_e);
  put(s, "\n");
}

void print_callstack(Sink *s) {
  int depth = exec_depth();
  put(s, "Tarvik call stack (");
  put_i(s, depth);
  put(s, " deep):\n");
  int recorded = depth < kStackLevels ? depth : kStackLevels;
  for (int i = recorded - 1; i >= 0; i--) {
    const char *name = exec_level(i);
    put(s, "  [");
    put_i(s, i);
    put(s, "] ");
    put(s, name ? name : "?");
    put(s, "\n");
  }
}

// ---- dump file ------------------------------------------------------------

void put_record(int fd, const char tag[4], const void *data, uint32_t len) {
  char head[8];
  memcpy(head, tag, 4);
  memcpy(head + 4, &len, 4);
  if (write(fd, head, 8) != 8) return;
  const char *p = static_cast<const char *>(data);
  while (len) {
    ssize_t w = write(fd, p, len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    len -= (uint32_t)w;
  }
}

// Bytes of the mapping that holds `addr` from addr to the mapping's end, per
// the maps text; 0 when no mapping holds it.
uint64_t mapping_rest(const char *maps, uint64_t addr) {
  for (const char *p = maps; *p;) {
    const char *q = p;
    uint64_t lo = parse_hex(q);
    if (*q == '-') q++;
    uint64_t hi = parse_hex(q);
    if (addr >= lo && addr < hi) return hi - addr;
    const char *nl = strchr(p, '\n');
    if (!nl) break;
    p = nl + 1;
  }
  return 0;
}

// The dump: "TVDUMP01" then records {4-byte tag, u32 length, payload}:
//   INFO  u32 signal, i32 si_code, u64 fault address, u64 pc, u64 sp,
//         u64 thread id, i64 UTC seconds
//   REGS  the general registers of the signal context as the kernel saved
//         them (x86-64: the 23 gregs of ucontext in their REG_* order)
//   STAK  u64 start address, then up to 256 KiB of the stack from sp
//   MAPS  the text of /proc/self/maps
// Returns true when the file was written whole; the path is in out.
bool write_minidump(const CrashInfo &c, const char *stamp, char *path, size_t path_size) {
  static const char kDir[] = ".";
  size_t n = 0;
  const char *parts[] = {kDir, "/crash_minidump_", stamp, ".dmp"};
  for (const char *part : parts) {
    size_t len = strlen(part);
    if (n + len >= path_size) return false;
    memcpy(path + n, part, len);
    n += len;
  }
  path[n] = 0;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, "TVDUMP01", 8) == 8;
  struct {
    uint32_t signal;
    int32_t code;
    uint64_t fault_addr, pc, sp, tid;
    int64_t utc;
  } info = {(uint32_t)c.signal, c.si_code, c.fault_addr, c.pc, c.sp, (uint64_t)syscall(SYS_gettid), 0};
  timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) == 0) info.utc = ts.tv_sec;
  put_record(fd, "INFO", &info, sizeof info);
  if (c.uc) put_record(fd, "REGS", &c.uc->uc_mcontext, (uint32_t)sizeof c.uc->uc_mcontext);
  size_t maps_len = read_small_file("/proc/self/maps", g_maps, sizeof g_maps);
  if (c.sp) {
    uint64_t len = mapping_rest(g_maps, c.sp);
    if (len > 256 * 1024) len = 256 * 1024;
    // The stack bytes go out through write(), which refuses an unreadable
    // page with EFAULT instead of faulting.
    char head[16];
    uint32_t rec = (uint32_t)(8 + len);
    memcpy(head, "STAK", 4);
    memcpy(head + 4, &rec, 4);
    memcpy(head + 8, &c.sp, 8);
    ok = ok && write(fd, head, 16) == 16;
    uint64_t done = 0;
    while (ok && done < len) {
      ssize_t w = write(fd, reinterpret_cast<const char *>(c.sp) + done, (size_t)(len - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += (uint64_t)w;
    }
  }
  put_record(fd, "MAPS", g_maps, (uint32_t)maps_len);
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path);
  return ok;
}

// ---- report sections ------------------------------------------------------

void crash_json_build(Sink *s) {
  put(s, "  \"build\": {\"game\": ");
  put_quoted(s, g_snap.game, 128);
  put(s, ", \"version\": ");
  put_quoted(s, g_snap.version, 128);
  put(s, ", \"pe_timestamp\": ");
  put_i(s, g_info.pe_timestamp);
  put(s, "},\n");
}

void crash_json_os(Sink *s) {
  static char meminfo[4096];
  read_small_file("/proc/meminfo", meminfo, sizeof meminfo);
  put(s, "  \"os\": {\"platform\": \"linux\", \"version\": ");
  put_quoted(s, g_info.os_version, 128);
  put(s, ", \"arch\": ");
  put_i(s, g_info.arch);
  put(s, ", \"cpus\": ");
  put_i(s, g_info.cpus);
  put(s, ", \"cpu_brand\": ");
  put_quoted(s, g_info.cpu_brand, 128);
  put(s, ", \"ram_total_mb\": ");
  put_u(s, meminfo_mb(meminfo, "MemTotal"));
  put(s, ", \"ram_avail_mb\": ");
  put_u(s, meminfo_mb(meminfo, "MemAvailable"));
  put(s, "},\n");
}

void crash_json_sdl(Sink *s) {
  put(s, "  \"sdl\": {\"compiled\": ");
  put_quoted(s, g_info.sdl_compiled, 64);
  put(s, ", \"linked\": ");
  put_quoted(s, g_info.sdl_linked, 64);
  put(s, ", \"video_driver\": ");
  put_quoted(s, g_info.video_driver, 64);
  put(s, ", \"audio_driver\": ");
  put_quoted(s, g_info.audio_driver, 64);
  put(s, "},\n");
}

// File-backed mappings of /proc/self/maps, one entry per run of lines with
// the same path.
void crash_json_modules(Sink *s) {
  read_small_file("/proc/self/maps", g_maps, sizeof g_maps);
  put(s, "  \"modules\": [");
  int count = 0;
  const char *cur_path = nullptr;
  size_t cur_len = 0;
  uint64_t base = 0, end = 0;
  auto emit = [&]() {
    if (!cur_path || count >= 256) return;
    char path[1024];
    size_t n = cur_len < sizeof path - 1 ? cur_len : sizeof path - 1;
    memcpy(path, cur_path, n);
    path[n] = 0;
    put(s, count ? ",\n    " : "\n    ");
    put(s, "{\"base\": ");
    put_u(s, base);
    put(s, ", \"size\": ");
    put_u(s, end - base);
    put(s, ", \"path\": ");
    put_quoted(s, path, 1024);
    put(s, "}");
    count++;
  };
  for (const char *p = g_maps; *p;) {
    const char *nl = strchr(p, '\n');
    const char *line_end = nl ? nl : p + strlen(p);
    const char *q = p;
    uint64_t lo = parse_hex(q);
    if (*q == '-') q++;
    uint64_t hi = parse_hex(q);
    // Fields: range perms offset dev inode path.
    int field = 1;
    while (q < line_end && field < 5) {
      while (q < line_end && *q == ' ') q++;
      while (q < line_end && *q != ' ') q++;
      field++;
    }
    while (q < line_end && *q == ' ') q++;
    if (q < line_end && *q == '/') {
      size_t len = (size_t)(line_end - q);
      if (cur_path && len == cur_len && memcmp(q, cur_path, len) == 0) {
        if (hi > end) end = hi;
      } else {
        emit();
        cur_path = q;
        cur_len = len;
        base = lo;
        end = hi;
      }
    }
    if (!nl) break;
    p = nl + 1;
  }
  emit();
  put(s, count ? "\n  ],\n" : "],\n");
}

void crash_json_breadcrumbs(Sink *s) {
  put(s, "  \"breadcrumbs\": {\"write_idx\": ");
  put_u(s, g_snap.write_idx);
  put(s, ", \"events\": [");
  for (uint32_t i = 0; i < g_snap.count; i++) {
    put(s, i ? ",\n    {\"t_ms\": " : "\n    {\"t_ms\": ");
    put_u(s, g_snap.lines[i].t_ms);
    put(s, ", \"msg\": ");
    put_quoted(s, g_snap.lines[i].msg, 384);
    put(s, "}");
  }
  put(s, "\n  ]},\n");
  if (g_snap.has_fatal) {
    put(s, "  \"fatal\": ");
    put_quoted(s, g_snap.fatal, 1024);
    put(s, ",\n");
  }
}

void crash_json_context(Sink *s) {
  crash_json_build(s);
  crash_json_os(s);
  crash_json_sdl(s);
  crash_json_modules(s);
  crash_json_breadcrumbs(s);
}

void crash_json_seh(Sink *s, const CrashInfo *c) {
  if (!c || !c->is_fault) {
    put(s, "  \"seh\": null,\n");
    return;
  }
  put(s, "  \"seh\": {\n    \"code\": ");
  put_u(s, windows_code(c->signal));
  put(s, ",\n    \"address\": ");
  put_u(s, c->pc);
  put(s, ",\n    \"last_tarvik_func\": \"");
  put(s, last_func());
  put(s, "\",\n    \"signal\": ");
  put_i(s, c->signal);
  put(s, ",\n    \"signal_name\": \"");
  put(s, signal_name(c->signal));
  put(s, "\",\n    \"signal_code\": ");
  put_i(s, c->si_code);
  if (windows_code(c->signal) == 0xC0000005u && c->kernel) {
    put(s, ",\n    \"access\": \"");
    put(s, c->access < 0 ? "read" : access_text(c->access));
    put(s, "\",\n    \"fault_addr\": ");
    put_u(s, c->fault_addr);
  }
  put(s, "\n  },\n");
}

void crash_json_status(Sink *s) {
  put(s, "  \"status\": {\n    \"frame\": ");
  put_i(s, (int32_t)g_frame);
  put(s, ",\n    \"main_cycles\": ");
  put_u(s, g_cpu.master_clock);
  put(s, ",\n    \"trace_write_idx\": 0,\n    \"dbpb_write_idx\": 0,\n    \"interp_pc\": ");
  put_u(s, g_exec.interp_pc ? g_exec.interp_pc() & 0xFFFFFF : 0);
  put(s, "\n  },\n");
}

void crash_json_cpu_wram(Sink *s) {
  const CpuState &c = g_cpu;
  put(s, "  \"cpu\": {\n    \"A\": ");
  put_u(s, c.A);
  put(s, ", \"X\": ");
  put_u(s, c.X);
  put(s, ", \"Y\": ");
  put_u(s, c.Y);
  put(s, ", \"S\": ");
  put_u(s, c.S);
  put(s, ", \"D\": ");
  put_u(s, c.D);
  put(s, ",\n    \"DB\": ");
  put_u(s, c.DB);
  put(s, ", \"PB\": ");
  put_u(s, c.PB);
  put(s, ", \"P\": ");
  put_u(s, c.P);
  put(s, ",\n    \"m_flag\": ");
  put_u(s, c.flag_m);
  put(s, ", \"x_flag\": ");
  put_u(s, c.flag_x);
  put(s, ", \"emulation\": ");
  put_u(s, c.flag_e);
  put(s, "\n  },\n  \"wram\": {\n");
  static const struct {
    const char *label;
    uint32_t at, count;
  } probes[] = {{"GameMode_0100", 0x0100, 16},     {"DP_0080", 0x0080, 32},          {"DP_low_0000", 0x0000, 32},
                {"sprite_type_009E", 0x009E, 12},  {"sprite_status_14C8", 0x14C8, 12}, {"player_state_1925", 0x1925, 32},
                {"init_sig_7F8000", 0x18000, 4}};
  bool first = true;
  for (const auto &p : probes) {
    put(s, first ? "    \"" : ",\n    \"");
    first = false;
    put(s, p.label);
    put(s, "\": [");
    for (uint32_t i = 0; i < p.count; i++) {
      if (i) put(s, ",");
      put_u(s, g_ram[(p.at + i) & 0x1FFFF]);
    }
    put(s, "]");
  }
  put(s, "\n  },\n");
}

void crash_json_tarvik_stack(Sink *s) {
  int depth = exec_depth();
  put(s, "  \"tarvik_stack\": {\n    \"top\": ");
  put_i(s, depth);
  put(s, ",\n    \"last_func\": \"");
  put(s, last_func());
  put(s, "\",\n    \"frames\": [");
  int recorded = depth < kStackLevels ? depth : kStackLevels;
  for (int i = recorded - 1, k = 0; i >= 0; i--, k++) {
    if (k) put(s, ",");
    const char *name = exec_level(i);
    put_quoted(s, name ? name : "?", 256);
  }
  put(s, "]\n  },\n");
}

// The recompiled-code sections. Outside a signal handler their own writers
// run; inside one the figures are written here without stdio.
void crash_json_exec(Sink *s, bool in_signal) {
  if (!in_signal && g_exec.json_stack_balance && g_exec.json_abandons && g_exec.json_dispatch_log) {
    char *text = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&text, &len);
    if (f) {
      g_exec.json_stack_balance(f);
      g_exec.json_abandons(f);
      g_exec.json_dispatch_log(f);
      fclose(f);
      if (text) put_n(s, text, len);
      free(text);
      return;
    }
  }
  put(s, "  \"stack_balance\": [],\n  \"stack_balance_disabled\": true,\n");
  put(s, "  \"unresolved_abandons\": {\n    \"total_hits\": ");
  put_u(s, g_exec.abandon_total ? g_exec.abandon_total() : 0);
  put(s, ",\n    \"distinct_sites\": ");
  put_i(s, g_exec.abandon_distinct ? g_exec.abandon_distinct() : 0);
  put(s, ",\n    \"overflowed_hits\": ");
  put_u(s, g_exec.abandon_overflow ? g_exec.abandon_overflow() : 0);
  put(s, ",\n    \"sites\": [\n    ]\n  },\n");
  put(s, "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
}

void crash_json_disabled_sections(Sink *s) {
  put(s, "  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n");
  put(s, "  \"wram_probes\": {\"disabled\":true},\n");
  put(s, "  \"dma_events\": {\"disabled\":true,\"events\":[]},\n");
}

void crash_json_disabled_tail(Sink *s) {
  put(s, "  \"execution_share\": {\"disabled\":true},\n");
  put(s, "  \"trace_recent\": {\"disabled\": true},\n");
  put(s, "  \"dbpb_recent\": {\"disabled\": true},\n");
  put(s, "  \"scoped_tripwire\": {\"disabled\": true},\n");
  put(s, "  \"px_tripwire\": {\"disabled\": true},\n");
}

// ---- threads and their stacks ---------------------------------------------

constexpr int kMaxFrames = 24;
constexpr int kMaxThreads = 64;

struct ThreadStack {
  long tid;
  char name[64];
  uint64_t rip, rsp, rbp;
  int count;
  void *pcs[kMaxFrames];
  // What the symbolizer found for each frame ("" when it found nothing).
  char func[kMaxFrames][160];
  char file[kMaxFrames][256];
  uint32_t line[kMaxFrames];
};
ThreadStack g_threads[kMaxThreads];
int g_thread_count;

// The game's own executable, as addr2line needs it: its path, the bias its
// addresses were loaded at, and the range its code occupies. Found at start.
struct ProgramImage {
  char path[512];
  uint64_t bias, lo, hi;
  char addr2line[512];
};
ProgramImage g_image;

// The capture asked of another thread: the crashing thread fills `target`
// and signals it; that thread's handler fills `stack` and sets done.
int g_capture_signal;
std::atomic<long> g_capture_target{0};
std::atomic<int> g_capture_done{0};
std::atomic<ThreadStack *> g_capture_stack{nullptr};

void registers_of(const ucontext_t *uc, uint64_t *rip, uint64_t *rsp, uint64_t *rbp) {
  *rip = *rsp = *rbp = 0;
  if (!uc) return;
#if defined(__x86_64__)
  *rip = (uint64_t)uc->uc_mcontext.gregs[REG_RIP];
  *rsp = (uint64_t)uc->uc_mcontext.gregs[REG_RSP];
  *rbp = (uint64_t)uc->uc_mcontext.gregs[REG_RBP];
#elif defined(__aarch64__)
  *rip = uc->uc_mcontext.pc;
  *rsp = uc->uc_mcontext.sp;
  *rbp = uc->uc_mcontext.regs[29];
#endif
}

// The stack as seen from inside a handler, from the interrupted frame on:
// backtrace unwinds through the signal frame, whose first frame is the
// interrupted pc itself. Without a pc (no context) only the handler's own
// frames are dropped.
void record_stack(ThreadStack *t, uint64_t pc, int own_frames) {
  void *pcs[kMaxFrames + 16];
  int n = backtrace(pcs, kMaxFrames + 16);
  int first = own_frames < n ? own_frames : n;
  if (pc) {
    for (int i = 0; i < n; i++) {
      if ((uint64_t)(uintptr_t)pcs[i] == pc) {
        first = i;
        break;
      }
    }
  }
  int count = n - first;
  if (count > kMaxFrames) count = kMaxFrames;
  for (int i = 0; i < count; i++) t->pcs[i] = pcs[first + i];
  t->count = count;
}

void on_capture(int, siginfo_t *, void *context) {
  int saved_errno = errno;
  long me = syscall(SYS_gettid);
  ThreadStack *t = g_capture_target.load() == me ? g_capture_stack.load() : nullptr;
  if (t) {
    registers_of(static_cast<const ucontext_t *>(context), &t->rip, &t->rsp, &t->rbp);
    record_stack(t, t->rip, 1);
    g_capture_target.store(0);
    g_capture_done.store(1);
  }
  errno = saved_errno;
}

// Asks thread tid to record itself into t; false when it did not answer in
// about a quarter of a second (gone, blocking the signal, or itself stuck).
bool capture_other_thread(long tid, ThreadStack *t) {
  if (!g_capture_signal) return false;
  g_capture_stack = t;
  g_capture_done.store(0);
  g_capture_target.store(tid);
  if (syscall(SYS_tgkill, (long)getpid(), tid, g_capture_signal) != 0) {
    g_capture_target.store(0);
    return false;
  }
  for (int waited = 0; waited < 250 && !g_capture_done.load(); waited++) {
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  bool done = g_capture_done.load() != 0;
  g_capture_target.store(0);
  g_capture_stack = nullptr;
  if (!done) {
    t->rip = t->rsp = t->rbp = 0;
    t->count = 0;
  }
  return done;
}

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// Every thread of the task folder into g_threads; false when it cannot be read.
bool collect_threads(const CrashInfo *c) {
  g_thread_count = 0;
  int dir = open(g_task_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  long self = syscall(SYS_gettid);
  alignas(8) static char entries[8192];
  for (;;) {
    long got = syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (got <= 0) break;
    for (long off = 0; off < got && g_thread_count < kMaxThreads;) {
      const LinuxDirent64 *e = reinterpret_cast<const LinuxDirent64 *>(entries + off);
      off += e->d_reclen;
      const char *nm = e->d_name;
      if (nm[0] < '0' || nm[0] > '9') continue;
      long tid = 0;
      for (const char *p = nm; *p >= '0' && *p <= '9'; p++) tid = tid * 10 + (*p - '0');
      char path[256];
      size_t dl = strlen(g_task_dir), nl = strlen(nm);
      if (dl + nl + 7 >= sizeof path) continue;
      ThreadStack *t = &g_threads[g_thread_count++];
      memset(t, 0, sizeof *t);
      t->tid = tid;
      memcpy(path, g_task_dir, dl);
      path[dl] = '/';
      memcpy(path + dl + 1, nm, nl);
      memcpy(path + dl + 1 + nl, "/comm", 6);
      size_t cl = read_small_file(path, t->name, sizeof t->name);
      while (cl && (t->name[cl - 1] == '\n')) t->name[--cl] = 0;
      if (tid == self && c && c->uc) {
        t->rip = c->pc;
        t->rsp = c->sp;
        t->rbp = c->bp;
        record_stack(t, t->rip, 0);
      } else if (tid == self) {
        t->rip = (uint64_t)(uintptr_t)__builtin_return_address(0);
        t->rsp = (uint64_t)(uintptr_t)__builtin_frame_address(0);
        t->rbp = t->rsp;
        record_stack(t, 0, 1);
      } else {
        capture_other_thread(tid, t);
      }
    }
  }
  close(dir);
  return true;
}

// ---- file and line --------------------------------------------------------

void put_hex_text(char *out, uint64_t v) {
  char tmp[16];
  int n = 0;
  do {
    tmp[n++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  out[0] = '0';
  out[1] = 'x';
  for (int i = 0; i < n; i++) out[2 + i] = tmp[n - 1 - i];
  out[2 + n] = 0;
}

// The address addr2line looks up for a frame of the game's executable, or 0
// for a frame elsewhere. A return address points past its call, so every
// frame but a fault's own pc is looked up one byte earlier.
uint64_t image_address(uint64_t pc, bool exact) {
  if (!g_image.path[0] || pc < g_image.lo || pc >= g_image.hi) return 0;
  return pc - g_image.bias - (exact ? 0 : 1);
}

// One line of addr2line's answer from *p (cut at the newline); false at the end.
bool next_line(char **p, char *out, size_t size) {
  if (!**p) return false;
  char *nl = strchr(*p, '\n');
  size_t len = nl ? (size_t)(nl - *p) : strlen(*p);
  size_t keep = len < size - 1 ? len : size - 1;
  memcpy(out, *p, keep);
  out[keep] = 0;
  *p += len + (nl ? 1 : 0);
  return true;
}

// Starts addr2line once on every frame of the game's executable (fork and
// exec, allowed in a handler) and reads its function, file and line pairs
// back, for at most a few seconds.
void symbolize_threads() {
  if (!g_image.addr2line[0] || !g_image.path[0]) return;
  constexpr int kMaxLookups = kMaxThreads * kMaxFrames;
  static char addresses[kMaxLookups][20];
  static const char *argv[kMaxLookups + 8];
  static short which_thread[kMaxLookups];
  static signed char which_frame[kMaxLookups];
  int n = 0;
  for (int ti = 0; ti < g_thread_count; ti++) {
    ThreadStack *t = &g_threads[ti];
    for (int i = 0; i < t->count; i++) {
      bool exact = i == 0 && (uint64_t)(uintptr_t)t->pcs[0] == t->rip;
      uint64_t a = image_address((uint64_t)(uintptr_t)t->pcs[i], exact);
      if (!a) continue;
      put_hex_text(addresses[n], a);
      which_thread[n] = (short)ti;
      which_frame[n] = (signed char)i;
      n++;
    }
  }
  if (!n) return;
  int argc = 0;
  argv[argc++] = "addr2line";
  argv[argc++] = "-f";
  argv[argc++] = "-C";
  argv[argc++] = "-e";
  argv[argc++] = g_image.path;
  for (int i = 0; i < n; i++) argv[argc++] = addresses[i];
  argv[argc] = nullptr;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (child == 0) {
    dup2(fds[1], 1);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 2);
    }
    execv(g_image.addr2line, const_cast<char *const *>(argv));
    _exit(127);
  }
  close(fds[1]);
  static char answer[256 * 1024];
  size_t got = 0;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long waited_ms = (long)(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited_ms >= 5000 || got + 1 >= sizeof answer) break;
    pollfd pfd = {fds[0], POLLIN, 0};
    int ready = poll(&pfd, 1, (int)(5000 - waited_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t r = read(fds[0], answer + got, sizeof answer - 1 - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += (size_t)r;
  }
  answer[got] = 0;
  close(fds[0]);
  kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Two lines per address: the function, then "file:line" ("??" and
  // "??:0" or "?" when unknown; a line may carry " (discriminator N)").
  char *p = answer;
  for (int i = 0; i < n; i++) {
    char func[160], where[512];
    if (!next_line(&p, func, sizeof func) || !next_line(&p, where, sizeof where)) break;
    ThreadStack *t = &g_threads[which_thread[i]];
    int f = which_frame[i];
    if (strcmp(func, "??") != 0) copy_text(t->func[f], sizeof t->func[f], func);
    char *space = strstr(where, " (");
    if (space) *space = 0;
    char *colon = strrchr(where, ':');
    if (!colon) continue;
    *colon = 0;
    uint32_t line = 0;
    for (const char *d = colon + 1; *d >= '0' && *d <= '9'; d++) line = line * 10 + (uint32_t)(*d - '0');
    if (line == 0 || strcmp(where, "??") == 0) continue;
    copy_text(t->file[f], sizeof t->file[f], where);
    t->line[f] = line;
  }
}

// Names of a thread's frames without addr2line: glibc's backtrace_symbols_fd
// through a pipe (it does not allocate once loaded).
void backtrace_names(const ThreadStack *t, char (*names)[256]) {
  static char text[32 * 1024];
  text[0] = 0;
  int fds[2];
  if (t->count > 0 && pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    backtrace_symbols_fd(const_cast<void *const *>(t->pcs), t->count, fds[1]);
    close(fds[1]);
    size_t got = 0;
    for (;;) {
      ssize_t r = read(fds[0], text + got, sizeof text - 1 - got);
      if (r <= 0) break;
      got += (size_t)r;
    }
    text[got] = 0;
    close(fds[0]);
  }
  char *p = text;
  for (int i = 0; i < t->count; i++) {
    if (!next_line(&p, names[i], sizeof names[i])) strcpy(names[i], "?");
  }
}

void crash_json_stack_frames(Sink *s, const ThreadStack *t) {
  static char names[kMaxFrames][256];
  backtrace_names(t, names);
  for (int i = 0; i < t->count; i++) {
    put(s, i ? ",{\"i\":" : "{\"i\":");
    put_i(s, i);
    put(s, ",\"pc\":");
    put_u(s, (uint64_t)(uintptr_t)t->pcs[i]);
    put(s, ",\"name\":");
    put_quoted(s, t->func[i][0] ? t->func[i] : names[i], 256);
    put(s, ",\"file\":");
    put_quoted(s, t->file[i][0] ? t->file[i] : "?", 512);
    put(s, ",\"line\":");
    put_u(s, t->line[i]);
    put(s, "}");
  }
}

// File and line are looked up for the reports that are kept (a crash or a
// latched fatal message); an orderly exit's report keeps the plain names, so
// quitting never waits for the symbolizer.
void crash_json_threads(Sink *s, const CrashInfo *c, bool symbolize) {
  if (!collect_threads(c)) {
    put(s, "  \"threads\": [],\n  \"threads_error\": \"snapshot_failed\"\n");
    return;
  }
  if (symbolize) symbolize_threads();
  put(s, "  \"threads\": [\n");
  for (int ti = 0; ti < g_thread_count; ti++) {
    const ThreadStack *t = &g_threads[ti];
    put(s, ti ? ",\n    {\"tid\":" : "    {\"tid\":");
    put_i(s, t->tid);
    put(s, ",\"name\":");
    put_quoted(s, t->name, 256);
    put(s, ",\"rip\":");
    put_u(s, t->rip);
    put(s, ",\"rsp\":");
    put_u(s, t->rsp);
    put(s, ",\"rbp\":");
    put_u(s, t->rbp);
    put(s, ",\"frames\":[");
    crash_json_stack_frames(s, t);
    put(s, "]}");
  }
  put(s, "\n  ]\n");
}

// The game's executable, where its code was loaded, and addr2line on PATH.
int find_program_image(dl_phdr_info *info, size_t, void *) {
  // The first object listed is the program itself.
  g_image.bias = (uint64_t)info->dlpi_addr;
  uint64_t lo = UINT64_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    uint64_t a = g_image.bias + ph.p_vaddr;
    if (a < lo) lo = a;
    if (a + ph.p_memsz > hi) hi = a + ph.p_memsz;
  }
  g_image.lo = lo == UINT64_MAX ? 0 : lo;
  g_image.hi = hi;
  return 1;
}

void find_symbolizer() {
  ssize_t n = readlink("/proc/self/exe", g_image.path, sizeof g_image.path - 1);
  g_image.path[n > 0 ? n : 0] = 0;
  dl_iterate_phdr(find_program_image, nullptr);
  g_image.addr2line[0] = 0;
  const char *chosen = getenv("TOLVANE_ADDR2LINE");
  if (chosen && chosen[0]) {
    if (access(chosen, X_OK) == 0) copy_text(g_image.addr2line, sizeof g_image.addr2line, chosen);
    return;
  }
  const char *path = getenv("PATH");
  if (!path || !path[0]) path = "/usr/bin:/bin";
  while (*path) {
    const char *end = strchr(path, ':');
    size_t len = end ? (size_t)(end - path) : strlen(path);
    char candidate[512];
    if (len && len + 11 < sizeof candidate) {
      memcpy(candidate, path, len);
      memcpy(candidate + len, "/addr2line", 11);
      if (access(candidate, X_OK) == 0) {
        copy_text(g_image.addr2line, sizeof g_image.addr2line, candidate);
        return;
      }
    }
    path += len + (end ? 1 : 0);
  }
}

// ---- the report -----------------------------------------------------------

// Copies the report under the archive name; true on success.
bool archive_report(const char *src, const char *stamp, char *copy, size_t copy_size) {
  size_t n = 0;
  // The copy is named by its whole path, which the banner prints. The raw
  // system call keeps this safe in a signal handler.
  char cwd[400];
  long got = syscall(SYS_getcwd, cwd, sizeof cwd);
  if (got <= 0 || cwd[0] != '/') memcpy(cwd, ".", 2);
  const char *parts[] = {cwd, "/crash_report_", stamp, ".json"};
  for (const char *part : parts) {
    size_t len = strlen(part);
    if (n + len >= copy_size) return false;
    memcpy(copy + n, part, len);
    n += len;
  }
  copy[n] = 0;
  int in = open(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(copy, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  char chunk[4096];
  bool ok = true;
  for (;;) {
    ssize_t r = read(in, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    if (write(out, chunk, (size_t)r) != r) {
      ok = false;
      break;
    }
  }
  close(in);
  if (close(out) != 0) ok = false;
  return ok;
}

void report_lock() {
  int me = (int)syscall(SYS_gettid);
  if (g_report_owner.load() == me) return;  // a crash while this thread writes a report
  while (g_report_lock.test_and_set(std::memory_order_acquire)) {
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  g_report_owner.store(me);
}
void report_unlock() {
  g_report_owner.store(0);
  g_report_lock.clear(std::memory_order_release);
}

void write_report(const char *reason, const CrashInfo *c, bool in_signal) {
  report_lock();
  bool crash = c != nullptr;
  char stamp[32];
  format_time(stamp, false);
  Sink *e = &g_err_sink;
  if (crash) {
    char dump[512];
    if (write_minidump(*c, stamp, dump, sizeof dump)) {
      if (!in_signal) host_log("minidump written: %s", dump);
      else {
        err_begin();
        put(e, "[post_mortem] dump written: ");
        put(e, dump);
        put(e, "\n");
        err_end();
      }
    }
  }
  static const char kReport[] = "./last_run_report.json";
  int fd = open(kReport, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    int err = errno;
    err_begin();
    put(e, "[post_mortem] cannot write ");
    put(e, kReport);
    put(e, ": ");
    put(e, errno_text(err));
    put(e, "\n");
    err_end();
    report_unlock();
    return;
  }
  host_log_snapshot(&g_snap, in_signal ? 200 : 2000);
  Sink *s = &g_report;
  s->fd = fd;
  s->n = 0;
  s->failed = false;
  char timestamp[32];
  format_time(timestamp, true);
  put(s, "{\n  \"reason\": ");
  put_quoted(s, reason && reason[0] ? reason : "unknown", 128);
  put(s, ",\n  \"timestamp\": \"");
  put(s, timestamp);
  put(s, "\",\n");
  crash_json_context(s);
  crash_json_seh(s, c);
  crash_json_status(s);
  crash_json_cpu_wram(s);
  crash_json_tarvik_stack(s);
  crash_json_exec(s, in_signal);
  crash_json_disabled_sections(s);
  crash_json_disabled_tail(s);
  // Kept: a crash, or a fatal message that did not end in an orderly exit.
  bool kept = crash || (g_snap.has_fatal && !g_orderly_exit);
  crash_json_threads(s, c, kept);
  put(s, "}\n");
  sink_flush(s);
  close(fd);
  if (kept) {
    char copy[512];
    if (archive_report(kReport, stamp, copy, sizeof copy)) {
      err_begin();
      put(e, "[post_mortem] crash report preserved: ");
      put(e, copy);
      put(e, "\n");
      err_end();
    }
  }
  report_unlock();
}

// ---- handlers -------------------------------------------------------------

void on_signal(int n, siginfo_t *si, void *context) {
  int saved_errno = errno;
  CrashInfo c = {};
  c.signal = n;
  c.is_fault = n != SIGABRT;
  c.si_code = si ? si->si_code : 0;
  c.kernel = si && si->si_code > 0;
  c.fault_addr = c.kernel ? (uint64_t)(uintptr_t)si->si_addr : 0;
  fill_registers(&c, static_cast<const ucontext_t *>(context));

  Sink *e = &g_err_sink;
  err_begin();
  if (c.is_fault) {
    put(e, "\n*** CRASH (signal ");
    put_i(e, n);
    put(e, " ");
    put(e, signal_name(n));
    put(e, ") code=0x");
    put_hex(e, windows_code(n), 8);
    put(e, " at 0x");
    put_hex(e, c.pc, 16);
    put(e, ", last tarvik func: ");
    put(e, last_func());
    put(e, " ***\n");
    if (c.access >= 0) {
      put(e, "    access violation: ");
      put(e, access_text(c.access));
      put(e, " at 0x");
      put_hex(e, c.fault_addr, 16);
      put(e, "\n");
    }
  } else {
    put(e, "\n*** CRASH (signal ");
    put_i(e, n);
    put(e, ") in tarvik func: ");
    const char *f = exec_current();
    put(e, f && f[0] && strcmp(f, "(none)") != 0 ? f : "(unknown)");
    put(e, " ***\n");
  }
  print_cpu(e);
  print_callstack(e);
  err_end();
  void *pcs[24];
  int depth = backtrace(pcs, 24);
  backtrace_symbols_fd(pcs, depth, 2);

  write_report(c.is_fault ? "seh" : "signal", &c, true);
  if (n == SIGABRT) _exit(128 + n);
  // End by the signal itself, as the system would have without us.
  signal(n, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, n);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  errno = saved_errno;
  raise(n);
  _exit(128 + n);
}

void on_terminate() {
  const char *what = "unknown exception";
  char text[160];
  if (std::exception_ptr p = std::current_exception()) {
    try {
      std::rethrow_exception(p);
    } catch (const std::exception &ex) {
      copy_text(text, sizeof text, ex.what());
      what = text;
    } catch (...) {
    }
  } else {
    what = "terminate called without an exception";
  }
  host_log("unhandled C++ exception: %s", what);
  abort();
}

const char *g_crash_test_mode;
bool g_crash_test_read;
unsigned g_crash_test_calls;

}  // namespace

size_t crash_json_escape(char *out, size_t limit, const char *text) {
  size_t n = 0;
  if (!text) return 0;
  for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
    if (limit - n < 6 || limit < 6) break;
    unsigned char ch = *p;
    if (ch == '\\' || ch == '"') {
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

void crash_install_handlers() {
  gather_static_info();
  // The first backtrace loads the unwinder; do it now, not inside a handler.
  void *warm[2];
  backtrace(warm, 2);

  stack_t ss = {};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  sigaltstack(&ss, nullptr);

  struct sigaction sa = {};
  sa.sa_sigaction = on_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int n : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(n, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The other threads record their own stacks on a signal of ours.
  find_symbolizer();
  g_capture_signal = SIGRTMIN + 3;
  struct sigaction capture = {};
  capture.sa_sigaction = on_capture;
  capture.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&capture.sa_mask);
  if (sigaction(g_capture_signal, &capture, nullptr) != 0) g_capture_signal = 0;
  std::set_terminate(on_terminate);
  atexit(crash_atexit);
}

void crash_signal_handler(int signal) { on_signal(signal, nullptr, nullptr); }

void crash_atexit() { write_report("atexit", nullptr, false); }

void post_mortem(const char *reason) { write_report(reason, nullptr, false); }

void crash_print_cpu() {
  err_begin();
  print_cpu(&g_err_sink);
  err_end();
}

void crash_set_exec_hooks(const CrashExecHooks &hooks) { g_exec = hooks; }

void crash_set_fatal_routine(void (*routine)(const char *message)) { g_fatal_routine = routine; }

void crash_set_orderly_exit() { g_orderly_exit = true; }

void crash_note_sdl(const char *compiled, const char *linked, const char *video_driver, const char *audio_driver) {
  copy_text(g_info.sdl_compiled, sizeof g_info.sdl_compiled, compiled);
  copy_text(g_info.sdl_linked, sizeof g_info.sdl_linked, linked);
  copy_text(g_info.video_driver, sizeof g_info.video_driver, video_driver && video_driver[0] ? video_driver : "(none)");
  copy_text(g_info.audio_driver, sizeof g_info.audio_driver, audio_driver && audio_driver[0] ? audio_driver : "(none)");
}

// The drill makes a real fault: the undefined-behaviour checker must not turn
// it into an exit.
__attribute__((no_sanitize("undefined"))) void crash_test() {
  if (!g_crash_test_read) {
    g_crash_test_read = true;
    const char *v = getenv("TOLVANE_CRASH_TEST");
    g_crash_test_mode = v && v[0] ? v : nullptr;
  }
  if (!g_crash_test_mode) return;
  if (++g_crash_test_calls != 120) return;
  host_log("TOLVANE_CRASH_TEST firing (mode=%s)", g_crash_test_mode);
  if (strcmp(g_crash_test_mode, "die") == 0) {
    if (g_fatal_routine) g_fatal_routine("TOLVANE_CRASH_TEST=die drill");
    crash_set_fatal("TOLVANE_CRASH_TEST=die drill");
    exit(1);
  }
  // A write to address 0 that the compiler cannot turn into a trap.
  volatile int *volatile target = nullptr;
  *target = 1;
}

void crash_test_rearm() {
  g_crash_test_read = false;
  g_crash_test_calls = 0;
}

void crash_set_task_dir_for_tests(const char *path) { g_task_dir = path ? path : "/proc/self/task"; }
