// The crash dump's reader (the format is in crash_dump.h).
#include <cstring>

#include "diag/crash_dump.h"

namespace {

// Turns the raw bytes of a dump into the arrays of a CrashDump without copying payloads.
// crash_dump_read checks the magic, walks the records in file order and hands thread, module and
// memory payloads to small readers that check the length before adding an entry. The entries point
// into the caller's bytes, so those must outlive the CrashDump. crash_dump_bytes_at then answers
// address lookups from the ranges collected.
uint64_t u64_at(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

uint32_t u32_at(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

void read_thread(const uint8_t *p, uint32_t len, CrashDump *d) {
  if (len < 8 + 64 + 24 + 4 || d->thread_count >= kCrashDumpMaxThreads) return;
  CrashDumpThread t = {};
  t.tid = u64_at(p);
  memcpy(t.name, p + 8, 64);
  t.name[64] = 0;
  t.pc = u64_at(p + 72);
  t.sp = u64_at(p + 80);
  t.bp = u64_at(p + 88);
  t.regs_len = u32_at(p + 96);
  // Summed in 64 bits, so a huge count in the file cannot wrap past the check. With 184 register
  // bytes the frame count sits at 284 and the frames start at 288.
  if ((uint64_t)100 + t.regs_len + 4 > len) return;
  t.regs = p + 100;
  t.frame_count = u32_at(p + 100 + t.regs_len);
  if ((uint64_t)104 + t.regs_len + (uint64_t)t.frame_count * 8 > len) return;
  t.frames = p + 104 + t.regs_len;
  d->threads[d->thread_count++] = t;
}

void read_module(const uint8_t *p, uint32_t len, CrashDump *d) {
  if (len < 32 || d->module_count >= kCrashDumpMaxModules) return;
  CrashDumpModule m = {};
  m.base = u64_at(p);
  m.size = u64_at(p + 8);
  m.bias = u64_at(p + 16);
  m.references = u32_at(p + 24);
  m.build_id_len = u32_at(p + 28);
  if ((uint64_t)32 + m.build_id_len > len) return;
  m.build_id = p + 32;
  m.path = reinterpret_cast<const char *>(p + 32 + m.build_id_len);
  // The path is whatever the build id leaves: a 72-byte payload with a 20-byte id has 20 bytes of
  // path.
  m.path_len = len - 32 - m.build_id_len;
  d->modules[d->module_count++] = m;
}

void read_range(const char *tag, const uint8_t *p, uint32_t len, CrashDump *d) {
  bool has_tid = strcmp(tag, "TSTK") == 0;
  uint32_t fixed = has_tid ? 16 : 8;
  if (len < fixed || d->range_count >= kCrashDumpMaxRanges) return;
  CrashDumpRange r = {};
  memcpy(r.tag, tag, 5);
  r.tid = has_tid ? u64_at(p) : 0;
  // The start address is the last fixed field: offset 0 for STAK and MEMR, 8 for TSTK, whose
  // thread id comes first.
  r.start = u64_at(p + fixed - 8);
  r.bytes = p + fixed;
  r.len = len - fixed;
  d->ranges[d->range_count++] = r;
}

}  // namespace

bool crash_dump_read(const uint8_t *data, size_t size, CrashDump *out) {
  memset(out, 0, sizeof *out);
  if (size < 8 || memcmp(data, "TVDUMP01", 8) != 0) return false;
  size_t at = 8;
  char last[5] = "";
  bool inside = true;
  while (at < size) {
    if (size - at < 8) {
      inside = false;
      break;
    }
    char tag[5];
    memcpy(tag, data + at, 4);
    tag[4] = 0;
    uint32_t len = u32_at(data + at + 4);
    // Compared with what is left rather than added to at; the check above ensures the subtraction
    // cannot go below zero.
    if (len > size - at - 8) {
      inside = false;
      break;
    }
    const uint8_t *p = data + at + 8;
    if (strcmp(tag, "INFO") == 0 && len >= 48) {
      out->has_info = true;
      out->signal = u32_at(p);
      memcpy(&out->si_code, p + 4, 4);
      out->fault_addr = u64_at(p + 8);
      out->pc = u64_at(p + 16);
      out->sp = u64_at(p + 24);
      out->tid = u64_at(p + 32);
      memcpy(&out->utc, p + 40, 8);
    } else if (strcmp(tag, "THRD") == 0) {
      read_thread(p, len, out);
    } else if (strcmp(tag, "MODL") == 0) {
      read_module(p, len, out);
    } else if (strcmp(tag, "STAK") == 0 || strcmp(tag, "TSTK") == 0 || strcmp(tag, "MEMR") == 0) {
      read_range(tag, p, len, out);
    } else if (strcmp(tag, "MAPS") == 0) {
      out->maps = reinterpret_cast<const char *>(p);
      out->maps_len = len;
    }
    memcpy(last, tag, 5);
    at += 8 + (size_t)len;
  }
  // last holds the last record that fitted, so a cut after MAPS still needs inside to tell.
  out->whole = inside && strcmp(last, "MAPS") == 0;
  return true;
}

const uint8_t *crash_dump_bytes_at(const CrashDump *dump, uint64_t address, size_t len) {
  for (int i = 0; i < dump->range_count; i++) {
    const CrashDumpRange &r = dump->ranges[i];
    // Written with differences because address + len could wrap. For a range at 0x1000 of 0x100
    // bytes, address 0x10F0 has offset 0xF0, so at most 16 bytes can be asked for.
    if (address >= r.start && address - r.start <= r.len && len <= r.len - (address - r.start))
      return r.bytes + (address - r.start);
  }
  return nullptr;
}
