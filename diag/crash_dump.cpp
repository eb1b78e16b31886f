// The crash dump file, a format of our own (crash_dump.h): the threads,
// their stacks, the loaded objects, the memory the registers and stacks
// refer to, and the mappings, written from a signal handler with plain
// system calls and fixed tables.
#include <elf.h>
#include <link.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "diag/crash_dump.h"
#include "diag/crash_internal.h"

namespace crash_internal {

char g_maps[256 * 1024];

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

// Writes `len` bytes from `at` through write(), which refuses an unreadable
// page with EFAULT instead of faulting; false when not all went out.
bool put_memory(int fd, uint64_t at, uint64_t len) {
  uint64_t done = 0;
  while (done < len) {
    ssize_t w = write(fd, reinterpret_cast<const char *>(at) + done, (size_t)(len - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += (uint64_t)w;
  }
  return true;
}

// ---- what the dump leaves out ------------------------------------------------

// The argument and environment strings the kernel put at the top of the
// main thread's stack: the command line and every variable (tokens,
// passwords in URLs) would go to whoever the player sends the dump. From the
// first of those strings to the end of the mapping that holds them (the
// program's file name after them too), nothing is dumped. 0 when unknown.
uint64_t g_strings_start;

void find_argument_strings() {
  // /proc/self/stat: after the command name in parentheses, field 3 on;
  // arg_start and env_start are fields 48 and 50.
  static char stat[4096];
  read_small_file("/proc/self/stat", stat, sizeof stat);
  const char *p = strrchr(stat, ')');
  g_strings_start = 0;
  if (!p) return;
  p++;
  uint64_t fields[52] = {};
  for (int field = 3; field <= 51 && *p; field++) {
    while (*p == ' ') p++;
    uint64_t v = 0;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; p++, digits = true) v = v * 10 + (uint64_t)(*p - '0');
    while (*p && *p != ' ') p++;
    fields[field] = digits ? v : 0;
  }
  uint64_t arg_start = fields[48], env_start = fields[50];
  g_strings_start = arg_start && env_start ? (arg_start < env_start ? arg_start : env_start) : arg_start | env_start;
}

// The end of [lo, hi) that may be dumped: cut where the strings begin.
uint64_t dumpable_end(uint64_t lo, uint64_t hi) {
  if (!g_strings_start || hi <= g_strings_start) return hi;
  uint64_t strings_end = g_strings_start + mapping_rest(g_maps, g_strings_start);
  if (lo >= strings_end) return hi;
  return lo < g_strings_start ? g_strings_start : lo;
}

// ---- the mappings, read without faulting -----------------------------------

struct Mapping {
  uint64_t lo, hi, offset;
  bool readable, executable;
  const char *path;  // into g_maps; "" for an anonymous mapping
  size_t path_len;
};
constexpr int kMaxMappings = 8192;
Mapping g_mappings[kMaxMappings];
int g_mapping_count;

void parse_mappings() {
  g_mapping_count = 0;
  for (const char *p = g_maps; *p && g_mapping_count < kMaxMappings;) {
    const char *nl = strchr(p, '\n');
    const char *end = nl ? nl : p + strlen(p);
    Mapping &m = g_mappings[g_mapping_count];
    const char *q = p;
    m.lo = parse_hex(q);
    if (*q == '-') q++;
    m.hi = parse_hex(q);
    while (q < end && *q == ' ') q++;
    m.readable = q < end && q[0] == 'r';
    m.executable = end - q > 2 && q[2] == 'x';
    while (q < end && *q != ' ') q++;
    while (q < end && *q == ' ') q++;
    m.offset = parse_hex(q);
    // Then dev, inode and the path.
    for (int field = 0; field < 2; field++) {
      while (q < end && *q == ' ') q++;
      while (q < end && *q != ' ') q++;
    }
    while (q < end && *q == ' ') q++;
    m.path = q;
    m.path_len = (size_t)(end - q);
    if (m.hi > m.lo) g_mapping_count++;
    if (!nl) break;
    p = nl + 1;
  }
}

const Mapping *mapping_of(uint64_t addr) {
  int lo = 0, hi = g_mapping_count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (g_mappings[mid].hi <= addr) lo = mid + 1;
    else hi = mid;
  }
  return lo < g_mapping_count && addr >= g_mappings[lo].lo ? &g_mappings[lo] : nullptr;
}

bool path_is(const Mapping &m, const char *text) {
  size_t n = strlen(text);
  return m.path_len >= n && memcmp(m.path, text, n) == 0;
}

// Copies len bytes of this process's memory at addr into dst through a pipe:
// write() refuses an unreadable page with EFAULT where a plain read would
// fault. len at most 4096 (the pipe takes it whole).
int g_copy_pipe[2] = {-1, -1};
bool safe_copy(void *dst, uint64_t addr, size_t len) {
  if (g_copy_pipe[0] < 0 && pipe2(g_copy_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  ssize_t w = write(g_copy_pipe[1], reinterpret_cast<const void *>(addr), len);
  if (w <= 0) return false;
  ssize_t r = read(g_copy_pipe[0], dst, (size_t)w);
  return w == (ssize_t)len && r == w;
}

// ---- the loaded objects ----------------------------------------------------

struct Module {
  uint64_t base, end, bias;
  uint32_t references;
  uint8_t build_id[64];
  uint32_t build_id_len;
  const char *path;
  size_t path_len;
};
Module g_modules[kCrashDumpMaxModules];
int g_module_count;

// The GNU build-id of the object whose program headers are at phdr.
void read_build_id(Module *mod, uint64_t phdr, int count) {
  for (int i = 0; i < count; i++) {
    ElfW(Phdr) ph;
    if (!safe_copy(&ph, phdr + (uint64_t)i * sizeof ph, sizeof ph)) return;
    if (ph.p_type != PT_NOTE) continue;
    uint64_t at = mod->bias + ph.p_vaddr, end = at + ph.p_memsz;
    while (at + 12 <= end) {
      uint32_t head[3];  // name size, description size, type
      if (!safe_copy(head, at, sizeof head)) break;
      uint64_t name = at + 12, desc = name + ((head[0] + 3) & ~3u);
      uint64_t next = desc + ((head[1] + 3) & ~3u);
      char owner[4];
      if (head[2] == NT_GNU_BUILD_ID && head[0] == 4 && head[1] <= sizeof mod->build_id &&
          safe_copy(owner, name, 4) && memcmp(owner, "GNU", 4) == 0 && safe_copy(mod->build_id, desc, head[1])) {
        mod->build_id_len = head[1];
        return;
      }
      if (next <= at) break;
      at = next;
    }
  }
}

// Every ELF object mapped: a readable file mapping at offset 0 that starts
// with the ELF magic, spanning the lines of the same file that follow it.
void find_modules() {
  g_module_count = 0;
  for (int i = 0; i < g_mapping_count && g_module_count < kCrashDumpMaxModules; i++) {
    const Mapping &m = g_mappings[i];
    if (m.offset != 0 || !m.readable || !(path_is(m, "/") || path_is(m, "[vdso]"))) continue;
    ElfW(Ehdr) eh;
    if (!safe_copy(&eh, m.lo, sizeof eh) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) continue;
    Module &mod = g_modules[g_module_count++];
    mod = {};
    mod.base = m.lo;
    mod.end = m.hi;
    mod.path = m.path;
    mod.path_len = m.path_len;
    for (int k = i + 1; k < g_mapping_count; k++) {
      const Mapping &n = g_mappings[k];
      if (n.path_len != m.path_len || memcmp(n.path, m.path, m.path_len) != 0 || n.offset == 0) break;
      mod.end = n.hi;
    }
    // The bias: where the segment at file offset 0 was placed, less its address.
    uint64_t phdr = m.lo + eh.e_phoff;
    mod.bias = m.lo;
    for (int k = 0; k < eh.e_phnum; k++) {
      ElfW(Phdr) ph;
      if (!safe_copy(&ph, phdr + (uint64_t)k * sizeof ph, sizeof ph)) break;
      if (ph.p_type == PT_LOAD) {
        mod.bias = m.lo - (ph.p_vaddr - ph.p_offset);
        break;
      }
    }
    read_build_id(&mod, phdr, eh.e_phnum);
  }
}

void put_modules(int fd) {
  static char rec[32 + 64 + 4096];
  for (int i = 0; i < g_module_count; i++) {
    const Module &m = g_modules[i];
    uint64_t size = m.end - m.base;
    size_t path_len = m.path_len < 4096 ? m.path_len : 4096;
    memcpy(rec, &m.base, 8);
    memcpy(rec + 8, &size, 8);
    memcpy(rec + 16, &m.bias, 8);
    memcpy(rec + 24, &m.references, 4);
    memcpy(rec + 28, &m.build_id_len, 4);
    memcpy(rec + 32, m.build_id, m.build_id_len);
    memcpy(rec + 32 + m.build_id_len, m.path, path_len);
    put_record(fd, "MODL", rec, (uint32_t)(32 + m.build_id_len + path_len));
  }
}

// ---- memory the registers and stacks refer to --------------------------------

constexpr uint64_t kWindowBefore = 256, kWindowAfter = 768;
constexpr int kMaxWindows = 8192;
constexpr uint64_t kReferencedBudget = 8u << 20;  // bytes of MEMR at most
struct Window {
  uint64_t lo, hi;
};
Window g_windows[kMaxWindows];
int g_window_count;
// The stacks the dump holds already.
Window g_dumped[kCrashDumpMaxThreads + 1];
int g_dumped_count;

// One value of a register or a stack word: counts it for the module it
// points into (the scan) and, when it points at data, keeps a window around it.
void note_value(uint64_t v) {
  const Mapping *m = mapping_of(v);
  if (!m || !m->readable) return;
  for (int i = 0; i < g_module_count; i++) {
    if (v >= g_modules[i].base && v < g_modules[i].end) {
      g_modules[i].references++;
      break;
    }
  }
  // Code is in the objects named above; a device's memory is not read.
  if (m->executable || path_is(*m, "/dev/") || path_is(*m, "[vvar")) return;
  for (int i = 0; i < g_dumped_count; i++)
    if (v >= g_dumped[i].lo && v < g_dumped[i].hi) return;
  if (g_window_count >= kMaxWindows) return;
  uint64_t lo = v - m->lo >= kWindowBefore ? v - kWindowBefore : m->lo;
  uint64_t hi = m->hi - v > kWindowAfter ? v + kWindowAfter : m->hi;
  // A pointer into the argument strings (argv, an environ entry) brings
  // nothing of them.
  if (dumpable_end(v, v + 1) == v) return;
  hi = dumpable_end(lo, hi);
  if (hi > lo) g_windows[g_window_count++] = {lo, hi};
}

void note_registers(const ThreadStack *t) {
  for (uint32_t k = 0; k + 8 <= t->regs_len; k += 8) {
    uint64_t v;
    memcpy(&v, t->regs + k, 8);
    note_value(v);
  }
}

// The words of a dumped stack, read in pages.
void note_stack(const Window &w) {
  static uint64_t words[512];
  for (uint64_t at = w.lo & ~7ull; at < w.hi;) {
    uint64_t n = w.hi - at < sizeof words ? w.hi - at : sizeof words;
    n &= ~7ull;
    if (!n || !safe_copy(words, at, (size_t)n)) break;
    for (uint64_t k = 0; k < n / 8; k++) note_value(words[k]);
    at += n;
  }
}

// Sorts the windows by start (heap sort: no allocation) and merges those
// that touch or overlap.
void merge_windows() {
  auto sift = [](int root, int count) {
    for (;;) {
      int child = 2 * root + 1;
      if (child >= count) return;
      if (child + 1 < count && g_windows[child + 1].lo > g_windows[child].lo) child++;
      if (g_windows[root].lo >= g_windows[child].lo) return;
      Window t = g_windows[root];
      g_windows[root] = g_windows[child];
      g_windows[child] = t;
      root = child;
    }
  };
  int n = g_window_count;
  for (int i = n / 2 - 1; i >= 0; i--) sift(i, n);
  for (int end = n - 1; end > 0; end--) {
    Window t = g_windows[0];
    g_windows[0] = g_windows[end];
    g_windows[end] = t;
    sift(0, end);
  }
  int out = 0;
  for (int i = 0; i < n; i++) {
    if (out && g_windows[i].lo <= g_windows[out - 1].hi) {
      if (g_windows[i].hi > g_windows[out - 1].hi) g_windows[out - 1].hi = g_windows[i].hi;
    } else {
      g_windows[out++] = g_windows[i];
    }
  }
  g_window_count = out;
}

// The merged windows as MEMR records (64 KiB at most each), within the
// budget; a page that cannot be read is left out, and the record ends there.
void put_referenced(int fd) {
  constexpr size_t kMost = 64 * 1024;
  static char rec[8 + kMost];
  uint64_t spent = 0, start = 0;
  size_t held = 0;
  auto flush = [&]() {
    if (held) {
      memcpy(rec, &start, 8);
      put_record(fd, "MEMR", rec, (uint32_t)(8 + held));
      spent += held;
    }
    held = 0;
  };
  for (int i = 0; i < g_window_count && spent < kReferencedBudget; i++) {
    for (uint64_t at = g_windows[i].lo; at < g_windows[i].hi && spent + held < kReferencedBudget;) {
      uint64_t page_end = (at | 4095) + 1;
      uint64_t end = g_windows[i].hi < page_end ? g_windows[i].hi : page_end;
      size_t n = (size_t)(end - at);
      if (held + n > kMost) flush();
      if (!held) start = at;
      if (safe_copy(rec + 8 + held, at, n)) held += n;
      else flush();
      at = end;
    }
    flush();
  }
}

// The bytes of a stack the dump holds: up to `limit` from sp within the
// mapping that holds it, short of the argument strings.
uint64_t stack_bytes(uint64_t sp, uint64_t limit) {
  uint64_t len = mapping_rest(g_maps, sp);
  if (len > limit) len = limit;
  return dumpable_end(sp, sp + len) - sp;
}

// A stack record: tag, length, u64 thread id (TSTK only), u64 start
// address, then the stack's bytes (stack_bytes).
bool put_stack(int fd, const char tag[4], const uint64_t *tid, uint64_t sp, uint64_t limit) {
  uint64_t len = stack_bytes(sp, limit);
  char head[24];
  uint32_t fixed = tid ? 16 : 8;
  uint32_t rec = (uint32_t)(fixed + len);
  memcpy(head, tag, 4);
  memcpy(head + 4, &rec, 4);
  if (tid) memcpy(head + 8, tid, 8);
  memcpy(head + 8 + (tid ? 8 : 0), &sp, 8);
  if (write(fd, head, 8 + fixed) != (ssize_t)(8 + fixed)) return false;
  return put_memory(fd, sp, len);
}

// The dump (crash_dump.h has the format). The threads are those
// collect_threads gathered, held while this runs. Returns true when the file
// was written whole; its whole path is in `path`.
bool write_minidump(const CrashInfo &c, const char *stamp, char *path, size_t path_size) {
  if (!crash_file_path(path, path_size, "crash_minidump_", stamp, ".dmp")) return false;
  const char *why;
  int fd = open_crash_file(path, &why);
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
  parse_mappings();
  find_modules();
  // The stacks the dump holds, as put_stack cuts them.
  g_dumped_count = 0;
  auto dumped = [](uint64_t sp, uint64_t limit) { g_dumped[g_dumped_count++] = {sp, sp + stack_bytes(sp, limit)}; };
  if (c.sp) dumped(c.sp, 256 * 1024);
  for (int i = 0; i < g_thread_count && g_dumped_count <= kCrashDumpMaxThreads; i++)
    if (g_threads[i].rsp && g_threads[i].tid != (long)info.tid) dumped(g_threads[i].rsp, 64 * 1024);
  // The scan and the windows: every thread's registers and stack words.
  g_window_count = 0;
  for (int i = 0; i < g_thread_count; i++) note_registers(&g_threads[i]);
  for (int i = 0; i < g_dumped_count; i++) note_stack(g_dumped[i]);
  merge_windows();
  if (c.sp) ok = ok && put_stack(fd, "STAK", nullptr, c.sp, 256 * 1024);
  for (int i = 0; ok && i < g_thread_count; i++) {
    const ThreadStack *t = &g_threads[i];
    static char rec[8 + 64 + 24 + 4 + sizeof t->regs + 4 + kMaxFrames * 8];
    size_t n = 0;
    uint64_t tid = (uint64_t)t->tid;
    auto add = [&](const void *p, size_t len) {
      memcpy(rec + n, p, len);
      n += len;
    };
    add(&tid, 8);
    add(t->name, 64);
    add(&t->rip, 8);
    add(&t->rsp, 8);
    add(&t->rbp, 8);
    add(&t->regs_len, 4);
    add(t->regs, t->regs_len);
    uint32_t count = (uint32_t)t->count;
    add(&count, 4);
    for (int f = 0; f < t->count; f++) {
      uint64_t pc = (uint64_t)(uintptr_t)t->pcs[f];
      add(&pc, 8);
    }
    put_record(fd, "THRD", rec, (uint32_t)n);
  }
  for (int i = 0; ok && i < g_thread_count; i++) {
    const ThreadStack *t = &g_threads[i];
    if (!t->rsp || t->tid == (long)info.tid) continue;
    uint64_t tid = (uint64_t)t->tid;
    ok = put_stack(fd, "TSTK", &tid, t->rsp, 64 * 1024);
  }
  if (ok) put_modules(fd);
  if (ok) put_referenced(fd);
  put_record(fd, "MAPS", g_maps, (uint32_t)maps_len);
  for (int &end : g_copy_pipe) {
    if (end >= 0) close(end);
    end = -1;
  }
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path);
  return ok;
}

}  // namespace crash_internal
