// The crash dump's reader over arbitrary bytes (a dump a player sends may be
// cut or damaged): every pointer it hands back lies inside the input, and
// every read it asks of the address look-up (a range's own bytes, and reads
// one byte past either of its ends) gets the answer the ranges give.
#include <cstdint>
#include <cstdlib>

#include "diag/crash_dump.h"

namespace {

bool inside(const uint8_t *data, size_t size, const void *p, uint64_t len) {
  const uint8_t *q = static_cast<const uint8_t *>(p);
  return q >= data && q <= data + size && len <= (uint64_t)(data + size - q);
}

// Asks the look-up for len bytes at address and checks the answer against
// the ranges read: a pointer only where one range holds every byte asked
// for, and then to the first of them in that range; null where none does.
void check_bytes_at(const CrashDump &dump, uint64_t address, size_t len) {
  const uint8_t *p = crash_dump_bytes_at(&dump, address, len);
  bool held = false, points_right = false;
  for (int i = 0; i < dump.range_count; i++) {
    const CrashDumpRange &r = dump.ranges[i];
    if (address < r.start || (unsigned __int128)address + len > (unsigned __int128)r.start + r.len) continue;
    held = true;
    if (p == r.bytes + (address - r.start)) points_right = true;
  }
  if (held ? !points_right : p != nullptr) abort();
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
    check_bytes_at(dump, r.start, r.len);
    check_bytes_at(dump, r.start + 1, r.len);
    check_bytes_at(dump, r.start + r.len, 1);
    check_bytes_at(dump, r.start - 1, 2);
  }
  if (dump.maps && !inside(data, size, dump.maps, dump.maps_len)) abort();
  return 0;
}
