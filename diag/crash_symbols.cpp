// File and line for the native frames: binutils' addr2line, started once on
// every recorded address of the game's own executable, and glibc's
// backtrace names where it finds nothing.
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diag/crash_internal.h"

namespace crash_internal {

// The game's own executable, as addr2line needs it: its path, the bias its
// addresses were loaded at, and the range its code occupies. Found at start.
struct ProgramImage {
  char path[512];
  uint64_t bias, lo, hi;
  char addr2line[512];
};
ProgramImage g_image;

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

// Starts addr2line once on every frame of the game's executable (clone and
// exec, allowed in a handler) and reads its function, file and line pairs
// back, for at most limit_ms.
int symbolize_threads(long limit_ms) {
  if (!g_image.addr2line[0] || !g_image.path[0]) return 0;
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
  if (!n) return 0;
  int argc = 0;
  argv[argc++] = "addr2line";
  argv[argc++] = "-f";
  argv[argc++] = "-C";
  argv[argc++] = "-e";
  argv[argc++] = g_image.path;
  for (int i = 0; i < n; i++) argv[argc++] = addresses[i];
  argv[argc] = nullptr;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 0;
  // A bare clone rather than fork(): fork's own handlers take locks (the
  // allocator's) that the crashed thread may hold. The child only execs.
  pid_t child = (pid_t)syscall(SYS_clone, (long)SIGCHLD, 0L, 0L, 0L, 0L);
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return 0;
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
    if (waited_ms >= limit_ms || got + 1 >= sizeof answer) break;
    pollfd pfd = {fds[0], POLLIN, 0};
    int ready = poll(&pfd, 1, (int)(limit_ms - waited_ms));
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
  int named = 0;
  for (int i = 0; i < n; i++) {
    char func[160], where[512];
    if (!next_line(&p, func, sizeof func) || !next_line(&p, where, sizeof where)) break;
    ThreadStack *t = &g_threads[which_thread[i]];
    int f = which_frame[i];
    if (strcmp(func, "??") != 0) {
      copy_text(t->func[f], sizeof t->func[f], func);
      named++;
    }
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
  return named;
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

// The game's executable, where its code was loaded, and addr2line in the
// first folder of PATH, named from the root, that has one.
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
    // Only a folder named from the root: a relative entry ("tools", "." or
    // an empty one) names a folder below wherever the game runs, where
    // anything may stand under that name.
    if (len && path[0] == '/' && len + 11 < sizeof candidate) {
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

}  // namespace crash_internal
