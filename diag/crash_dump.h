// The crash dump file (crash_minidump_<time>.dmp): its format and its reader.
//
// "TVDUMP01", then records {4-byte tag, u32 length, payload}, all numbers
// little-endian as the machine writes them:
//   INFO  u32 signal, i32 si_code, u64 fault address, u64 pc, u64 sp,
//         u64 thread id, i64 UTC seconds
//   REGS  the general registers of the signal context as the kernel saved
//         them (x86-64: the mcontext, its 23 gregs in their REG_* order first)
//   STAK  u64 start address, then up to 256 KiB of the crashing stack from sp
//   THRD  one per thread of the report, the crashing one included: u64
//         thread id, 64 bytes of name, u64 pc, sp, bp, u32 register bytes then
//         those bytes (x86-64: the 23 gregs in REG_* order; AArch64: x0-x30,
//         sp, pc, pstate; 0 for a thread that could not be read), u32 frame
//         count then the u64 frame addresses
//   TSTK  one per other thread with registers: u64 thread id, u64 start
//         address, then up to 64 KiB of its stack from its sp
//   MODL  one per loaded ELF object (the program, its libraries, the vDSO):
//         u64 base (its first mapping), u64 size (to the end of its last
//         mapping), u64 load bias, u32 references (the scan: how many
//         registers and stack words of all threads point into it), u32
//         build-id length then the GNU build-id bytes, then its path (no
//         terminator)
//   MEMR  memory the registers and stacks refer to: u64 start address, then
//         the bytes. Every register and stack word that points into a
//         readable mapping (not code, not a device, not a stack already in the
//         dump) brings a window from 256 bytes before it to 768 after, cut to
//         its mapping; windows that touch are merged
//   MAPS  the text of /proc/self/maps, last: a dump that ends with it is whole
// No record holds the argument and environment strings the kernel put at
// the top of the main thread's stack (the command line and every variable):
// STAK and TSTK end where they begin, and MEMR leaves them out.
// Readers skip the tags they do not know.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kCrashDumpMaxThreads = 64;
constexpr int kCrashDumpMaxModules = 512;
constexpr int kCrashDumpMaxRanges = 8192;

struct CrashDumpThread {
  uint64_t tid;
  char name[65];
  uint64_t pc, sp, bp;
  const uint8_t *regs;  // regs_len bytes, in the order above
  uint32_t regs_len;
  uint32_t frame_count;
  const uint8_t *frames;  // frame_count u64 addresses
};

struct CrashDumpModule {
  uint64_t base, size, bias;
  uint32_t references;
  const uint8_t *build_id;
  uint32_t build_id_len;
  const char *path;  // path_len bytes, not terminated
  uint32_t path_len;
};

// Bytes of the process's memory the dump holds: a stack (STAK, TSTK) or a
// referenced window (MEMR).
struct CrashDumpRange {
  char tag[5];
  uint64_t tid;  // TSTK: whose stack
  uint64_t start;
  const uint8_t *bytes;
  uint32_t len;
};

// A dump as read: every pointer points into the bytes given to the reader.
struct CrashDump {
  bool whole;  // the magic, every record inside the file, and MAPS last
  bool has_info;
  uint32_t signal;
  int32_t si_code;
  uint64_t fault_addr, pc, sp, tid;
  int64_t utc;
  int thread_count;
  CrashDumpThread threads[kCrashDumpMaxThreads];
  int module_count;
  CrashDumpModule modules[kCrashDumpMaxModules];
  int range_count;
  CrashDumpRange ranges[kCrashDumpMaxRanges];
  const char *maps;
  uint32_t maps_len;
};

// Reads a dump's bytes into out (its pointers into data); false when the
// magic is not there. Records past the arrays' room are skipped.
bool crash_dump_read(const uint8_t *data, size_t size, CrashDump *out);
// The len bytes the dump holds at address, from any one range; null when no
// range holds all of them.
const uint8_t *crash_dump_bytes_at(const CrashDump *dump, uint64_t address, size_t len);
