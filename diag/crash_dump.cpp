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

}  // namespace crash_internal
