// The crash dump file, a format of our own (see write_minidump).
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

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

// A stack record: tag, length, u64 thread id (TSTK only), u64 start
// address, then up to `limit` bytes from sp within the mapping that holds it.
bool put_stack(int fd, const char tag[4], const uint64_t *tid, uint64_t sp, uint64_t limit) {
  uint64_t len = mapping_rest(g_maps, sp);
  if (len > limit) len = limit;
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

// The dump: "TVDUMP01" then records {4-byte tag, u32 length, payload}:
//   INFO  u32 signal, i32 si_code, u64 fault address, u64 pc, u64 sp,
//         u64 thread id, i64 UTC seconds
//   REGS  the general registers of the signal context as the kernel saved
//         them (x86-64: the 23 gregs of ucontext in their REG_* order)
//   STAK  u64 start address, then up to 256 KiB of the stack from sp
//   THRD  one per thread of the report, the faulting one included: u64
//         thread id, 64 bytes of name, u64 pc, sp, bp, u32 register bytes
//         then those bytes (the thread's general registers, as in its
//         ThreadStack; 0 for a thread that did not answer), u32 frame count
//         then the u64 frame addresses
//   TSTK  one per other thread that answered: u64 thread id, u64 start
//         address, then up to 64 KiB of its stack from its sp
//   MAPS  the text of /proc/self/maps
// The threads are those collect_threads gathered, held in their handlers
// while this runs. Returns true when the file was written whole; its whole
// path is in `path`.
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
  put_record(fd, "MAPS", g_maps, (uint32_t)maps_len);
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path);
  return ok;
}

}  // namespace crash_internal
