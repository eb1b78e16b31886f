#include "host/session/overlay_host.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/platform/host_util.h"
#include "host/platform/video.h"
#include "host/session/gamepad.h"
#include "host/session/host_context.h"
#include "host/session/hotkeys.h"
#include "host/session/present.h"
#include "host/settings/cmdline.h"
#include "host/settings/config.h"
#include "host/settings/keymap.h"
#include "mods/mod_host.h"
#include "state/osd.h"
#include "state/overlay_loop.h"
#include "state/rewind.h"

static_assert(kOverlayKeyEscape == SDLK_ESCAPE && kOverlayKeyBackspace == SDLK_BACKSPACE,
              "the overlays' key codes are SDL's");
static_assert(SDL_GAMEPAD_BUTTON_SOUTH == 0 && SDL_GAMEPAD_BUTTON_DPAD_DOWN == 12 &&
                  SDL_GAMEPAD_BUTTON_DPAD_LEFT == 13,
              "the self-test pad's buttons are SDL's gamepad buttons");

namespace {

// The context the overlays' events and commands go to.
HostContext *s_ctx;

uint64_t ticks_ms() { return SDL_GetTicks(); }
uint64_t perf_counter() { return SDL_GetPerformanceCounter(); }
uint64_t perf_frequency() { return SDL_GetPerformanceFrequency(); }

// Gamepad events go to the host's pad handling first; what it takes is not
// the overlay's.
bool next_event(OverlayEvent *out) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (gamepad_event(s_ctx, &e)) continue;
    *out = OverlayEvent{};
    switch (e.type) {
      case SDL_EVENT_QUIT: out->kind = OverlayEvent::kQuit; break;
      case SDL_EVENT_KEY_DOWN:
      case SDL_EVENT_KEY_UP:
        out->kind = e.type == SDL_EVENT_KEY_DOWN ? OverlayEvent::kKeyDown : OverlayEvent::kKeyUp;
        out->key = static_cast<int>(e.key.key);
        out->modifiers = e.key.mod;
        out->repeat = e.key.repeat;
        break;
      default: out->kind = OverlayEvent::kOther; break;
    }
    return true;
  }
  return false;
}

int lookup_key(int key, int modifiers) {
  return hotkey_lookup_key(static_cast<SDL_Keycode>(key), static_cast<SDL_Keymod>(modifiers));
}

void begin_frame(int width, int height, uint32_t **pixels, int *pitch) {
  *pixels = nullptr;
  *pitch = 0;
  if (g_video_ops.begin_frame) g_video_ops.begin_frame(width, height, pixels, pitch);
}

void end_frame() {
  if (g_video_ops.end_frame) g_video_ops.end_frame();
}

bool last_frame(const uint32_t **pixels, int *width, int *height) { return present_last_frame(pixels, width, height); }

int selftest_mode() { return g_pad_selftest.joystick ? g_pad_selftest.phase : 0; }

void selftest_button(int button, bool down) {
  if (g_pad_selftest.joystick) SDL_SetJoystickVirtualButton(g_pad_selftest.joystick, button, down);
}

void selftest_seen(int mode) { pad_selftest_seen(mode); }

void selftest_fail() { pad_selftest_fail(); }

void dispatch(int command, bool pressed) { hotkey_dispatch(s_ctx, command, pressed); }

}  // namespace

void overlay_host_install(HostContext *ctx) {
  s_ctx = ctx;
  const OverlayHooks hooks = {ticks_ms,   perf_counter, perf_frequency, next_event,    lookup_key,
                              dispatch,        begin_frame, end_frame,  last_frame,    present_draw_osd_overlays,
                              env_lookup, selftest_mode, selftest_button, selftest_seen, selftest_fail};
  overlay_install_hooks(&hooks);
}

// ---- Notices --------------------------------------------------------------

// The toast is drawn 2 pixels in from the picture's left edge, 8 pixels a
// character with 2 pixels of margin on each side (its canvas at half size).
int overlay_host_toast_columns(void) {
  const FrameGeometry &g = g_frame_geometry;
  int width = g.frame_width - 2 * g.extra_columns;
  if (width <= 0) width = 256;
  int columns = (width - 6) / 8;
  return columns < 1 ? 1 : columns;
}

void overlay_host_fit_toast(const char *text, int columns, char *out, size_t size) {
  if (!out || !size) return;
  out[0] = 0;
  if (!text) return;
  size_t n = strlen(text), limit = columns > 0 ? (size_t)columns : 1;
  if (n > limit) {
    size_t cut = limit;
    while (cut > 0 && text[cut] != ' ') cut--;
    while (cut > 0 && (text[cut - 1] == ' ' || text[cut - 1] == ',' || text[cut - 1] == ':')) cut--;
    n = cut > 0 ? cut : limit;
  }
  if (n >= size) n = size - 1;
  memcpy(out, text, n);
  out[n] = 0;
}

void overlay_host_notice(const char *toast, const char *detail, int duration_ms) {
  if (detail && *detail) {
    fprintf(stderr, "%s\n", detail);
    fflush(stderr);
  }
  if (!toast || !*toast) return;
  char fitted[64];
  overlay_host_fit_toast(toast, overlay_host_toast_columns(), fitted, sizeof fitted);
  osd_toast(fitted, duration_ms);
}

namespace {

constexpr int kNoteMs = 5000;
constexpr int kNotes = 6;
char s_notes[kNotes][64];
int s_note_count, s_note_next;

void add_note(const char *text) {
  if (s_note_count < kNotes) snprintf(s_notes[s_note_count++], sizeof s_notes[0], "%s", text);
}

// Puts `texts` before the notes still to come (the last of those give way
// when all do not fit).
void notes_first(const char *const *texts, int count) {
  char notes[kNotes][64];
  int n = 0;
  for (int i = 0; i < count && n < kNotes; i++) snprintf(notes[n++], sizeof notes[0], "%s", texts[i]);
  for (int i = s_note_next; i < s_note_count && n < kNotes; i++) memcpy(notes[n++], s_notes[i], sizeof notes[0]);
  memcpy(s_notes, notes, (size_t)n * sizeof notes[0]);
  s_note_count = n;
  s_note_next = 0;
}

// The value the rewind ring uses against the one its environment variable
// asked for: a note when they differ. toast_format names the value in use
// (%d) and then, after its first ", ", the one asked for (%s); where the
// whole does not fit the toast's line, the toast ends before that ", ", so
// that it still reads as a sentence (stderr names both values).
void rewind_note(const char *variable, const char *toast_format, int used, int lo, int hi) {
  const char *asked = getenv(variable);
  if (!asked || !*asked) return;
  char *end = nullptr;
  long v = strtol(asked, &end, 10);
  bool number = end != asked && *end == 0;
  if (number && v == used) return;
  char detail[256], toast[256];
  snprintf(detail, sizeof detail, "[snes_rewind] %s=%s is %s %d-%d; the ring uses %d", variable, asked,
           number ? "outside" : "not a number within", lo, hi, used);
  fprintf(stderr, "%s\n", detail);
  snprintf(toast, sizeof toast, toast_format, used, asked);
  const char *asked_part = strstr(toast_format, ", ");
  int room = overlay_host_toast_columns();
  if (room > (int)sizeof s_notes[0] - 1) room = (int)sizeof s_notes[0] - 1;
  if ((int)strlen(toast) > room && asked_part) {
    char used_format[64];
    snprintf(used_format, sizeof used_format, "%.*s", (int)(asked_part - toast_format), toast_format);
    snprintf(toast, sizeof toast, used_format, used);
  }
  add_note(toast);
}

// prefix and a file's name as one toast line: a name too long for the line
// keeps its start and ends in "..".
void file_note(const char *prefix, const char *name) {
  char text[64];
  int room = overlay_host_toast_columns() - (int)strlen(prefix);
  int n = (int)strlen(name);
  if (room < 3) room = 3;
  if (n <= room) snprintf(text, sizeof text, "%s%s", prefix, name);
  else snprintf(text, sizeof text, "%s%.*s..", prefix, room - 2, name);
  add_note(text);
}

}  // namespace

void overlay_host_startup_notes(void) {
  s_note_count = s_note_next = 0;
  // A ROM named on the command line that plays unverified: what stderr says
  // of it, first, with the file's name.
  const char *rom = "";
  int warning = host_rom_start_warning(&rom);
  if (warning) file_note(warning == 2 ? "Cut short: " : "Not verified: ", rom);
  const char *first = "";
  int lines = config_reported_lines(&first);
  char text[64];
  if (lines == 1) {
    snprintf(text, sizeof text, "Check %s", first);
    add_note(text);
  } else if (lines > 1) {
    snprintf(text, sizeof text, "%d lines to check: %s", lines, first);
    add_note(text);
  }
  // The launcher's choices that could not be stored (a read-only folder):
  // the game plays with them, the next start will not have them.
  if (config_write_failure()[0]) add_note("Settings not saved (config.ini)");
  // A damaged mod state file: kept aside, or left as it was (stderr names it).
  const char *mods = snes_mod_runtime_state_notice_c();
  if (mods && mods[0]) add_note(mods);
  RewindInfo ring = rewind_info();
  if (ring.initialised && ring.active) {
    rewind_note("TOLVANE_REWIND_DEPTH", "Rewind keeps %d steps, not %s", ring.depth, kRewindMinDepth,
                kRewindMaxDepth);
    rewind_note("TOLVANE_REWIND_INTERVAL", "Rewind every %d frames, not %s", ring.interval, kRewindMinInterval,
                kRewindMaxInterval);
  }
  fflush(stderr);
  overlay_host_next_note();
}

void overlay_host_next_note(void) {
  if (s_note_next >= s_note_count || osd_toast_text()[0]) return;
  overlay_host_notice(s_notes[s_note_next++], nullptr, kNoteMs);
}

void overlay_host_save_failed(const char *path, int err) {
  char file[64], cause[64], both[140];
  snprintf(file, sizeof file, "Not saved: %s", path ? path : "");
  snprintf(cause, sizeof cause, "%s", strerror(err ? err : EIO));
  snprintf(both, sizeof both, "%s (%s)", file, cause);
  const char *advice =
      err == ENOSPC || err == EDQUOT ? "Free some space on the disk" : "Make the saves folder writable";
  // At once, over any toast on screen; the rest follows as notes do.
  if ((int)strlen(both) <= overlay_host_toast_columns()) {
    overlay_host_notice(both, nullptr, kNoteMs);
    notes_first(&advice, 1);
  } else {
    overlay_host_notice(file, nullptr, kNoteMs);
    const char *rest[] = {cause, advice};
    notes_first(rest, 2);
  }
}
