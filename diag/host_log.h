// The host log: one timestamped line per event on standard error.
#pragma once

// Writes "[host +%u.%03us] %s" (time since the first line logged, then the
// formatted text, cut to 191 characters) to standard error. Callable from the
// main thread and the audio thread.
void host_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
