// The host's side of the overlays' hooks: SDL time and events, the key
// bindings, the video backend, the kept frame and the self-test pad; and
// the notices the host shows the player as toasts.
#pragma once
#include <cstddef>

struct HostContext;

// Installs the hooks; once SDL is up. The overlays' pad events and commands
// go to ctx.
void overlay_host_install(HostContext *ctx);

// A short message where the player looks: the toast, fitted to the picture's
// width, for duration_ms; and, when given, the whole detail line on stderr.
void overlay_host_notice(const char *toast, const char *detail, int duration_ms);
// Characters one toast line holds on the picture the player sees.
int overlay_host_toast_columns(void);
// text fitted to columns characters: whole when it fits, else cut after the
// last whole word that fits; one word longer than the line is cut at its end.
void overlay_host_fit_toast(const char *text, int columns, char *out, size_t size);
// Once play starts: what start-up settled in silence (configuration lines it
// refused, a rewind length the environment asked outside its bounds) said
// on screen, one note after the other, and on stderr.
void overlay_host_startup_notes(void);
// Shows the next start-up note once the toast before it has gone; called
// with every presented frame.
void overlay_host_next_note(void);
// A battery save that failed during play (`path`, the system's error `err`):
// the file and the cause on screen at once, what to do in the note after it
// (the cause in a note of its own when the line cannot hold both).
void overlay_host_save_failed(const char *path, int err);
