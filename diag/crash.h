// Crash reporting: the handlers, the post-mortem report and the fatal latch.
//
// Every run of the game ends by writing last_run_report.json in the working
// directory (one that only printed the usage or refused its command line
// writes none, crash_skip_exit_report).
// A crash also writes crash_minidump_<time>.dmp, and a crash or a latched
// fatal message keeps a copy, crash_report_<time>.json.
//
// This is the POSIX build. The fault signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE) take the place of the unhandled-exception filter and are reported
// with reason "seh" and a Windows-style exception code, so the report has one
// shape everywhere; SIGABRT (and an unhandled C++ exception, which aborts) is
// reason "signal". Handlers run on an alternate stack and use only
// async-signal-safe calls; the report is written with plain write calls,
// first and whole, before the dump, the symbolizer and the notice.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Latches a fatal message for the crash report (null is kept as "(null)")
// and logs "FATAL: %s".
void crash_set_fatal(const char *message);
// Whether a fatal message was latched.
int crash_has_fatal();
// The coming exit ends a run in which the game never started: it only
// printed the usage or refused its command line. The exit hook then writes
// no report; a fault or an abort is still reported.
void crash_skip_exit_report();
// The report of a run about to end on a fatal message, written now, before
// the host shows the message and waits on the player (a window close or a
// logout while the box is up then loses nothing): latches the message,
// writes last_run_report.json with reason "atexit" (the exit that follows)
// and its kept copy, and returns the copy's whole path ("" when it could not
// be written). The exit hook then leaves both as they are.
const char *crash_report_fatal(const char *message);
// Remembers the report identity (each non-null argument, cut to 63
// characters) and logs "host_report: %s %s".
void host_report(const char *game_name, const char *version);

// Installs everything at once, first thing at start: the fault and abort
// signal handlers on an alternate stack, the unhandled C++ exception handler,
// the exit hook, and SIGPIPE ignored (a log nobody reads never ends the game).
void crash_install_handlers();
// The abort-signal handler: banner, CPU, call stack, post_mortem("signal"),
// then the process ends at once with exit code 128 + signal.
void crash_signal_handler(int signal);
// The exit hook: post_mortem("atexit").
void crash_atexit();
// Writes the report and its companions. reason: "signal", "seh" or "atexit".
void post_mortem(const char *reason);
// Prints the CpuState line on standard error.
void crash_print_cpu();
// Once per frame-loop pass: the TOLVANE_CRASH_TEST drill.
void crash_test();

// What the report reads of recompiled-code execution, which sits beside this
// layer: the host fills the record at start. An empty slot leaves its part
// out ("(none)", depth 0, the disabled forms). The first slots must be safe
// to call from a signal handler; the FILE writers are used only outside one.
struct CrashExecHooks {
  const char *(*current_func)();         // the last generated function entered, or null
  int (*depth)();                        // call depth (may exceed the recorded levels)
  const char *(*level_name)(int level);  // recorded level (0 = outermost), null past it
  uint32_t (*interp_pc)();               // the bridge's interpreted PC
  uint64_t (*abandon_total)();
  int (*abandon_distinct)();
  uint64_t (*abandon_overflow)();
  void (*json_stack_balance)(FILE *f);
  void (*json_abandons)(FILE *f);
  void (*json_dispatch_log)(FILE *f);
};
void crash_set_exec_hooks(const CrashExecHooks &hooks);

// The host's fatal-error routine (the report first, then the message box
// with its path, "Error: %s", exit code 1), which the "die" drill calls;
// without one the drill writes the report and exits 1.
void crash_set_fatal_routine(void (*routine)(const char *message));
// What a crash tells the player once its report and dump are on disk: the
// signal ("SIGSEGV (11)") and the whole paths of the report copy and the
// dump. The host shows it in a message box where a display is up, one the
// process does not wait for: the handler ends the process right after it.
// Called from the fault handler, after every file is written; without a
// routine nothing is shown.
void crash_set_notice_routine(void (*routine)(const char *message));
// The SDL versions and drivers the report names; the host tells them once
// SDL is up (without SDL they stay empty and "(none)").
void crash_note_sdl(const char *compiled, const char *linked, const char *video_driver, const char *audio_driver);

// JSON string escaping of the report: backslash and quote escaped, \n \r \t,
// other bytes below 32 as \u00xx, well-formed UTF-8 as is and every other
// byte of 128 and above as U+FFFD (a report is always valid JSON); stops
// before a character when fewer than 6 bytes of the limit remain. Returns
// the bytes written to out (out holds at least `limit` bytes; no terminator
// counted).
size_t crash_json_escape(char *out, size_t limit, const char *text);

// Test seams: read TOLVANE_CRASH_TEST again and count from zero; list the
// threads from another folder than /proc/self/task (a missing one gives the
// threads_error member).
void crash_test_rearm();
void crash_set_task_dir_for_tests(const char *path);
// Test seam: the write call the report's kept copy is written with (a full
// disk is one that fails); null restores write().
void crash_set_copy_writer_for_tests(ssize_t (*writer)(int fd, const void *data, size_t len));
// Test seam: how long a plain exit waits for the symbolizer's answer (it
// stops waiting as soon as the answer is whole); 0 restores the usual
// limit. A test of what the names say gives addr2line the time a loaded
// machine needs; the limit itself is tested with the usual value.
void crash_set_exit_symbolize_ms_for_tests(long limit_ms);
// The report's clock text for a given time (seconds since 1970): the
// timestamp "%Y-%m-%dT%H:%M:%SZ" (iso) or the file names' "%Y%m%d_%H%M%S";
// "" / "unknown" before 1970 or after 9999. out holds 32 bytes.
void crash_utc_text(int64_t unix_seconds, bool iso, char *out);
