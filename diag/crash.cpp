// Crash handlers and the post-mortem report (POSIX build): the handlers and
// the calls of crash.h; capture, symbols, the dump file, the report and its
// signal-safe writer are in the crash_*.cpp beside it.
//
// Deliberate divergences from the Windows reporter:
// - Fault signals stand in for structured exceptions: reason "seh", code
//   0xC0000005 for SIGSEGV/SIGBUS, 0xC000001D SIGILL, 0xC0000094 SIGFPE,
//   plus "signal" and "signal_name" members; access and fault_addr come from
//   the x86-64 page-fault error code and si_addr, and only for faults the
//   kernel raised (a signal sent by kill or raise has no faulting address).
//   The format's words stay, and the signal stands beside each: "signal":
//   "SIGSEGV (11)" after the format's own members, just before the threads
//   (which stay last), "signal", "signal_name" and "signal_code" after the
//   seh block's own members (which keep the format's order), and
//   "(signal 11 SIGSEGV)" before the banner's code=0xC0000005.
// - Order: the report is written first and whole, then a crash's dump, and
//   only then the symbolizer runs (bounded); what it finds is written into
//   the report again, by a rename, so a whole report is on disk throughout.
//   Then the notice routine tells the player where the files are.
// - After a fault report the signal is raised again with its default action,
//   so the process ends by that signal; SIGABRT ends with 128 + 6.
// - os: "platform" "linux", "version" the kernel release, "arch" 9 (x86-64),
//   12 (arm64) or 0, memory from /proc/meminfo; modules are the file-backed
//   mappings of /proc/self/maps; pe_timestamp is the program file's mtime.
// - threads: every thread of /proc/self/task with its name. All other
//   threads are asked at once, with a real-time signal of our own, to record
//   their registers and stacks (glibc backtrace) from their own handlers. A
//   thread that blocks that signal (the graphics drivers' workers do) or does
//   not answer within one short wait for all is read from outside by a
//   helper process (ptrace): its registers and the one frame it stopped in;
//   only where attaching is refused is it listed with zero registers and no
//   frames. In a crash every thread stays stopped until the dump holds its
//   stack.
// - Frames in the game's own executable get their function, file and line
//   from binutils' addr2line, started on the recorded addresses (a bare clone
//   and exec) for every report, a plain exit's too (after a return from main
//   the report writer's own frame is the only one of ours); an exit waits
//   for it 120 ms at most, a crash 3 s. Without it, and for code with
//   no line information (the entry stub), frames keep the backtrace name and
//   "?" line 0.
// - A run that ends on a fatal message has its report (and the kept copy)
//   written at the message, before the host's box waits on the player, and
//   the exit leaves it; the die drill goes that way too.
// - The dump file is our own format (crash_dump.h, with its reader), not a
//   minidump: every thread of the report with its registers and stack, the
//   loaded ELF objects with their build ids and the scan's counts of what
//   points into them, the memory the registers and stacks point at, and the
//   mappings. The list of unloaded modules has no counterpart here (the
//   dynamic loader keeps none), so there is none.
// - Escaping: a byte of 128 or above that starts no well-formed UTF-8
//   sequence is written as U+FFFD, not as it is, so a file, symbol or thread
//   name in another encoding still gives valid JSON.
// - A kept copy that could not be written whole is removed, and stderr says
//   so ("[post_mortem] cannot keep a copy of the report as %s: %s"); the
//   format's copy fails in silence.
// - addr2line is looked for only in PATH's folders named from the root.
// - Inside a signal handler the exec sections are written from their figures
//   (the abandon rows are left out), the coverage share is "disabled".
#include "diag/crash.h"

#include <errno.h>
#include <execinfo.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "diag/crash_internal.h"
#include "diag/host_log.h"

using namespace crash_internal;

namespace crash_internal {

void (*g_fatal_routine)(const char *);
volatile bool g_fatal_reported;
CrashExecHooks g_exec;

int exec_depth() { return g_exec.depth ? g_exec.depth() : 0; }
const char *exec_level(int i) { return g_exec.level_name ? g_exec.level_name(i) : nullptr; }
const char *exec_current() { return g_exec.current_func ? g_exec.current_func() : nullptr; }
const char *g_task_dir = "/proc/self/task";

const char *last_func() {
  const char *f = exec_current();
  return f && f[0] ? f : "(none)";
}

}  // namespace crash_internal

namespace {

alignas(16) char g_alt_stack[128 * 1024];
void (*g_notice_routine)(const char *);

void append(char *out, size_t size, size_t *n, const char *text) {
  for (; *text && *n + 1 < size; text++) out[(*n)++] = *text;
  out[*n] = 0;
}

// Tells the player where the crash's files are (the host shows it where a
// display is up), once both are on disk.
void give_notice(int signal) {
  if (!g_notice_routine) return;
  static char text[1400];
  char number[12];
  size_t n = 0, k = sizeof number - 1;
  number[k] = 0;
  int v = signal;
  do {
    number[--k] = (char)('0' + v % 10);
    v /= 10;
  } while (v && k);
  append(text, sizeof text, &n, "The game stopped on ");
  append(text, sizeof text, &n, signal_name(signal));
  append(text, sizeof text, &n, " (");
  append(text, sizeof text, &n, number + k);
  append(text, sizeof text, &n, ").\n\nCrash report: ");
  append(text, sizeof text, &n, g_crash_files.report[0] ? g_crash_files.report : "(not written)");
  append(text, sizeof text, &n, "\nDump: ");
  append(text, sizeof text, &n, g_crash_files.dump[0] ? g_crash_files.dump : "(not written)");
  g_notice_routine(text);
}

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
  give_notice(n);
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
bool g_no_exit_report;
unsigned g_crash_test_calls;

}  // namespace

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
  find_argument_strings();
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

void crash_atexit() {
  if (!g_no_exit_report && !g_fatal_reported) write_report("atexit", nullptr, false);
}

const char *crash_report_fatal(const char *message) {
  crash_set_fatal(message);
  write_report("atexit", nullptr, false);
  g_fatal_reported = true;
  return g_crash_files.report;
}

void post_mortem(const char *reason) { write_report(reason, nullptr, false); }

void crash_print_cpu() {
  err_begin();
  print_cpu(&g_err_sink);
  err_end();
}

void crash_set_exec_hooks(const CrashExecHooks &hooks) { g_exec = hooks; }

void crash_set_fatal_routine(void (*routine)(const char *message)) { g_fatal_routine = routine; }

void crash_set_notice_routine(void (*routine)(const char *message)) { g_notice_routine = routine; }


void crash_skip_exit_report() { g_no_exit_report = true; }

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
    crash_report_fatal("TOLVANE_CRASH_TEST=die drill");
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
