// Crash reporting services the rest of the runtime calls.
#pragma once

// Latches a fatal message for the crash report (null is kept as "(null)")
// and logs "FATAL: %s".
void crash_set_fatal(const char *message);

// Handlers the desktop main installs first thing: the abort-signal handler
// and the exit hook (the unhandled-exception filter has no POSIX counterpart;
// the fault signals are caught by the signal handler's installation).
void crash_signal_handler(int signal);
void crash_atexit();
// Remembers the report identity and logs "host_report: %s %s".
void host_report(const char *game_name, const char *version);
// Once per frame-loop pass: the TOLVANE_CRASH_TEST drill.
void crash_test();
