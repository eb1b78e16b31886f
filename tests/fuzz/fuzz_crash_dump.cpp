// The crash dump's reader over arbitrary bytes (a dump a player sends may be
// cut or damaged): every pointer it hands back lies inside the input, and
// every range it finds reads back through the address look-up.
#include <cstdint>
#include <cstdlib>

#include "diag/crash_dump.h"

namespace {

bool inside(const uint8_t *data, size_t size, const void *p, uint64_t len) {
  const uint8_t *q = static_cast<const uint8_t *>(p);
  return q >= data && q <= data + size && len <= (uint64_t)(data + size - q);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static CrashDump dump;
  if (!crash_dump_read(data, size, &dump)) return 0;
  for (int i = 0; i < dump.thread_count; i++) {
    const CrashDumpThread &t = dump.threads[i];
    if (!inside(data, size, t.regs, t.regs_len) || !inside(data, size, t.frames, (uint64_t)t.frame_count * 8)) abort();
  }
  for (int i = 0; i < dump.module_count; i++) {
    const CrashDumpModule &m = dump.modules[i];
    if (!inside(data, size, m.build_id, m.build_id_len) || !inside(data, size, m.path, m.path_len)) abort();
  }
  for (int i = 0; i < dump.range_count; i++) {
    const CrashDumpRange &r = dump.ranges[i];
    if (!inside(data, size, r.bytes, r.len)) abort();
    if (r.len && !crash_dump_bytes_at(&dump, r.start, r.len)) abort();
    crash_dump_bytes_at(&dump, r.start + r.len, 1);
    crash_dump_bytes_at(&dump, r.start - 1, 2);
  }
  if (dump.maps && !inside(data, size, dump.maps, dump.maps_len)) abort();
  return 0;
}
