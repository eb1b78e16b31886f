// Crash reporting services the rest of the runtime calls.
#pragma once

// Latches a fatal message for the crash report (null is kept as "(null)")
// and logs "FATAL: %s".
void crash_set_fatal(const char *message);
