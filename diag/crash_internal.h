// What the pieces of the crash reporter share: the signal-safe writer, the
// crash being reported, the threads and their stacks, the symbolizer and the
// dump file. Only diag/crash*.cpp include this.
#pragma once
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "diag/crash.h"
#include "diag/crash_dump.h"
#include "diag/host_log.h"

namespace crash_internal {

// ---- signal-safe output (crash_sink.cpp) -----------------------------------

// A buffered writer over a file descriptor that only calls write().
struct Sink {
  int fd;
  bool failed;
  int err;  // the errno of the first failed write
  size_t n;
  char buf[8192];
};

void sink_flush(Sink *s);
void put_n(Sink *s, const char *p, size_t len);
void put(Sink *s, const char *text);
void put_u(Sink *s, uint64_t v);
void put_i(Sink *s, int64_t v);
void put_hex(Sink *s, uint64_t v, int digits);
void put_esc(Sink *s, const char *text, size_t limit);
void put_quoted(Sink *s, const char *text, size_t limit);

// One member of the report (or one value of a banner line): the text that
// stands before its value (separator, indentation, the quoted key and its
// colon) and the value. The report's sections are tables of these.
struct Field {
  const char *head;
  char kind;         // 'u' unsigned, 'i' signed, 'x' hex, 's' escaped string, 'r' string as it is
  uint64_t u;        // 'u', 'x'
  int64_t i;         // 'i'
  const char *text;  // 's', 'r'
  size_t limit;      // 's': the escaping limit; 'x': the digits
};
constexpr Field field_u(const char *head, uint64_t v) { return {head, 'u', v, 0, nullptr, 0}; }
constexpr Field field_i(const char *head, int64_t v) { return {head, 'i', 0, v, nullptr, 0}; }
constexpr Field field_x(const char *head, uint64_t v, int digits) { return {head, 'x', v, 0, nullptr, (size_t)digits}; }
constexpr Field field_s(const char *head, const char *text, size_t limit) { return {head, 's', 0, 0, text, limit}; }
// Generated function and signal names, written as they are.
constexpr Field field_r(const char *head, const char *text) { return {head, 'r', 0, 0, text, 0}; }
void put_fields(Sink *s, const Field *fields, size_t count);
template <size_t N>
void put_fields(Sink *s, const Field (&fields)[N]) {
  put_fields(s, fields, N);
}

// Writes straight to standard error.
extern Sink g_err_sink;
void err_begin();
void err_end();

const char *errno_text(int e);
// Opens a crash file for writing, created or cut to nothing, without waiting
// on what stands at its name: a FIFO, socket, device, folder or link there is
// refused, not opened. -1 on failure, with the reason for the player in why.
int open_crash_file(const char *path, const char **why);
// Reads a small file whole into out (terminated); returns the bytes read.
size_t read_small_file(const char *path, char *out, size_t size);
uint64_t parse_hex(const char *&p);
void copy_text(char *dst, size_t size, const char *src);
uint64_t meminfo_mb(const char *text, const char *key);
// "%Y-%m-%dT%H:%M:%SZ" (iso) or "%Y%m%d_%H%M%S"; "" / "unknown" without a clock.
void format_time(char *out, bool iso);
// The same for a given time (seconds since 1970, UTC).
void format_time_at(int64_t seconds, char *out, bool iso);
// The whole path of a crash file in the working folder: the folder, "/",
// then prefix, stamp and suffix ("." for the folder when it cannot be
// read); false when it does not fit.
bool crash_file_path(char *out, size_t size, const char *prefix, const char *stamp, const char *suffix);

// ---- what the handlers were told (crash.cpp) -------------------------------

extern void (*g_fatal_routine)(const char *);
// The run's report was written at its fatal message; the exit leaves it.
extern volatile bool g_fatal_reported;
extern CrashExecHooks g_exec;
constexpr int kStackLevels = 64;  // levels the call stack records

int exec_depth();
const char *exec_level(int i);
const char *exec_current();
const char *last_func();
extern const char *g_task_dir;

// ---- state gathered before any crash (crash_capture.cpp) -------------------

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
extern StaticInfo g_info;
void gather_static_info();

// ---- the crash being reported (crash_capture.cpp) --------------------------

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

const char *signal_name(int n);
uint32_t windows_code(int n);
const char *access_text(int a);
void fill_registers(CrashInfo *c, const ucontext_t *uc);

// ---- threads and their stacks (crash_capture.cpp) --------------------------

constexpr int kMaxFrames = 24;
constexpr int kMaxThreads = kCrashDumpMaxThreads;  // the dump's room for them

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
  // The general registers as the kernel saved them (x86-64: the 23 gregs;
  // AArch64: x0-x30, sp, pc, pstate); regs_len 0 without them.
  uint8_t regs[288];
  uint32_t regs_len;
};
extern ThreadStack g_threads[kMaxThreads];
extern int g_thread_count;

// The real-time signal another thread records itself on (0 when none).
extern int g_capture_signal;
void on_capture(int, siginfo_t *, void *context);
// Every thread of the task folder into g_threads; false when it cannot be
// read. All other threads are asked at once and answer within one short
// wait; one that blocks the capture signal is not asked, and it and any
// that did not answer are read from outside (ptrace, from a helper). With
// hold, every thread stays stopped (those that answered in their handlers)
// until release_threads.
bool collect_threads(const CrashInfo *c, bool hold);
void release_threads();

// ---- file and line (crash_symbols.cpp) -------------------------------------

bool next_line(char **p, char *out, size_t size);
// Fills file and line of the recorded frames from addr2line, waiting for it
// at most limit_ms; returns the frames it named. Every report runs it, a
// plain exit's too: a crash waits up to kSymbolizeCrashMs, an exit only
// kSymbolizeExitMs (addr2line names a few frames of the game in some 20 ms),
// so that no exit is held up by more than 0.2 s.
constexpr long kSymbolizeCrashMs = 3000;
constexpr long kSymbolizeExitMs = 120;
int symbolize_threads(long limit_ms);
void backtrace_names(const ThreadStack *t, char (*names)[256]);
void find_symbolizer();

// ---- the dump file (crash_dump.cpp) ----------------------------------------

// Large scratch for /proc/self/maps, kept out of the (alternate) stack.
extern char g_maps[256 * 1024];
bool write_minidump(const CrashInfo &c, const char *stamp, char *path, size_t path_size);
// Finds where the argument and environment strings lie, which the dump
// leaves out (once, at start).
void find_argument_strings();

// ---- the report (crash_report.cpp) -----------------------------------------

void print_cpu(Sink *s);
void print_callstack(Sink *s);
// Writes the report and its companions. The files of a crash, for the
// notice the handler gives: the report copy and the dump, whole paths ("" for
// one not written).
struct CrashFiles {
  char report[512];
  char dump[512];
};
extern CrashFiles g_crash_files;
void write_report(const char *reason, const CrashInfo *c, bool in_signal);

}  // namespace crash_internal
