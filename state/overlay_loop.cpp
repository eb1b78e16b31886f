// The modal overlay loops' event pump and presentation, and the self-test
// pad's steps. Everything that touches SDL comes through the host's hooks.
#include "state/overlay_loop.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/file/file_io.h"
#include "state/canvas.h"
#include "state/state.h"
#include "state/statemenu.h"

namespace {

// A monotonic clock, so changes to the system time do not disturb deadlines. Its zero point is
// arbitrary; only differences mean anything.
uint64_t steady_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
uint64_t steady_counter() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}
// Ticks per second of steady_counter, which counts nanoseconds; the two must stay in step.
uint64_t steady_frequency() { return 1000000000ull; }
bool no_event(OverlayEvent *) { return false; }
int no_binding(int, int) { return 0; }
void no_dispatch(int, bool) {}
// The null picture makes overlay_present return before it draws anything.
void no_frame(int, int, uint32_t **pixels, int *pitch) {
  *pixels = nullptr;
  *pitch = 0;
}
void no_end_frame() {}
bool no_last_frame(const uint32_t **, int *, int *) { return false; }
void no_osd(uint32_t *, int, int, int, int) {}
const char *no_env(const char *) { return nullptr; }
int no_pad() { return 0; }
void no_button(int, bool) {}
void no_seen(int) {}
void no_fail() {}

// Filled by position, so the order must follow the members of OverlayHooks.
const OverlayHooks kFallback = {steady_ms,     steady_counter, steady_frequency, no_event, no_binding,
                                no_dispatch,   no_frame,       no_end_frame,     no_last_frame, no_osd,
                                no_env,        no_pad,         no_button,        no_seen,  no_fail};
OverlayHooks s_hooks = kFallback;

// A null hook takes the fallback, which lets the rest of the code call every hook without testing
// it.
template <typename T>
void take(T *dst, T src, T fallback) {
  *dst = src ? src : fallback;
}

// These index s_dumped and s_refusal_said, which keep the menu's and the filmstrip's dumps apart.
constexpr int kKindMenu = 0, kKindFilmstrip = 1;
bool s_dumped[2];
bool s_refusal_said[2];  // a link, FIFO or device at the dump's name was named

constexpr int kPadDown = 12, kPadLeft = 13, kPadSouth = 0, kPadButtons = 15;
constexpr int kFirstPadCommand = 1, kLastPadCommand = 12;

// The whole output as a binary PPM; false when the file cannot be written.
// Only a file is written: a link at the name is not followed, and a FIFO or
// a device there is neither waited on nor written (`found` names it).
bool dump_ppm(const char *path, const uint32_t *pixels, int pitch_bytes, int width, int height,
              const char **found) {
  FILE *f = file_fopen_write(path, false, found);
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  for (int y = 0; y < height; y++) {
    // The pitch is in bytes and may exceed width * 4, so the row address is worked out on a byte
    // pointer. The 64-bit product keeps large pictures from overflowing an int.
    const auto *row = reinterpret_cast<const uint32_t *>(reinterpret_cast<const unsigned char *>(pixels) +
                                                         static_cast<int64_t>(y) * pitch_bytes);
    for (int x = 0; x < width; x++) {
      // PPM wants red, green, blue, which are the second, third and lowest bytes of the ARGB
      // value. Alpha is dropped.
      unsigned char rgb[3] = {static_cast<unsigned char>(row[x] >> 16), static_cast<unsigned char>(row[x] >> 8),
                              static_cast<unsigned char>(row[x])};
      if (overlay_dump_write_for_tests) overlay_dump_write_for_tests(rgb, 1, 3, f);
      else std::fwrite(rgb, 1, 3, f);
    }
  }
  // The error flag must be read before the stream is closed. Closing flushes what is still
  // buffered, so a full disk may show up just there; the file counts as written when both succeed.
  // fclose stands first in the test below so that it runs after a failed write too.
  bool written = !std::ferror(f);
  return std::fclose(f) == 0 && written;
}

}  // namespace

size_t (*overlay_dump_write_for_tests)(const void *data, size_t size, size_t count, FILE *f);

// Replaces the whole set: an entry left null goes back to its fallback, not to the hook installed
// before. A null pointer restores all the fallbacks.
void overlay_install_hooks(const OverlayHooks *hooks) {
  if (!hooks) {
    s_hooks = kFallback;
    return;
  }
  take(&s_hooks.ticks_ms, hooks->ticks_ms, kFallback.ticks_ms);
  take(&s_hooks.perf_counter, hooks->perf_counter, kFallback.perf_counter);
  take(&s_hooks.perf_frequency, hooks->perf_frequency, kFallback.perf_frequency);
  take(&s_hooks.next_event, hooks->next_event, kFallback.next_event);
  take(&s_hooks.lookup_key, hooks->lookup_key, kFallback.lookup_key);
  take(&s_hooks.dispatch, hooks->dispatch, kFallback.dispatch);
  take(&s_hooks.begin_frame, hooks->begin_frame, kFallback.begin_frame);
  take(&s_hooks.end_frame, hooks->end_frame, kFallback.end_frame);
  take(&s_hooks.last_frame, hooks->last_frame, kFallback.last_frame);
  take(&s_hooks.draw_osd, hooks->draw_osd, kFallback.draw_osd);
  take(&s_hooks.env, hooks->env, kFallback.env);
  take(&s_hooks.selftest_mode, hooks->selftest_mode, kFallback.selftest_mode);
  take(&s_hooks.selftest_button, hooks->selftest_button, kFallback.selftest_button);
  take(&s_hooks.selftest_seen, hooks->selftest_seen, kFallback.selftest_seen);
  take(&s_hooks.selftest_fail, hooks->selftest_fail, kFallback.selftest_fail);
}

const OverlayHooks &overlay_hooks() { return s_hooks; }
uint64_t overlay_ticks_ms() { return s_hooks.ticks_ms(); }

// Drains every waiting event. A quit clears the caller's flag but does not stop the draining.
void overlay_pump_events(bool *running, void (*key_callback)(int key, int repeat)) {
  OverlayEvent e;
  while (s_hooks.next_event(&e)) {
    switch (e.kind) {
      case OverlayEvent::kQuit:
        if (running) *running = false;
        break;
      case OverlayEvent::kKeyDown:
        // In the save-state browser, keys bound to commands 1 to 12 are also dispatched as
        // presses. The callback then gets the raw key as well, whether or not it was dispatched.
        if (key_callback == statemenu_key) {
          int command = s_hooks.lookup_key(e.key, e.modifiers);
          if (command >= kFirstPadCommand && command <= kLastPadCommand) s_hooks.dispatch(command, true);
        }
        if (key_callback) key_callback(e.key, e.repeat ? 1 : 0);
        break;
      case OverlayEvent::kKeyUp:
        // Releases go out for any bound command, whichever overlay is open, so a key held since
        // before the overlay opened does not stay pressed.
        if (int command = s_hooks.lookup_key(e.key, e.modifiers)) s_hooks.dispatch(command, false);
        break;
      default:
        break;
    }
  }
}

// Composes one output frame from the back forwards: the last game picture or black, then the
// browser or the filmstrip, then the toasts and bars. The filmstrip is asked for when the browser
// has no canvas, so the browser wins if both are open.
void overlay_present() {
  const uint32_t *menu = nullptr, *strip = nullptr;
  int mw = 0, mh = 0, sw = 0, sh = 0;
  if (!statemenu_canvas(&menu, &mw, &mh)) rewind_canvas(&strip, &sw, &sh);
  const uint32_t *game = nullptr;
  int gw = 0, gh = 0;
  bool have_game = s_hooks.last_frame(&game, &gw, &gh) && game && gw > 0 && gh > 0;
  // Twice the game picture: 256 x 224 gives 512 x 448, the size also used when there is no
  // picture.
  int W = have_game ? 2 * gw : 512, H = have_game ? 2 * gh : 448;
  uint32_t *out = nullptr;
  int pitch = 0;
  s_hooks.begin_frame(W, H, &out, &pitch);
  // Without a target nothing is drawn or dumped, and end_frame is not called.
  if (!out) return;
  if (have_game) {
    osd_scale_nearest(out, pitch, W, H, game, gw * 4, gw, gh);
  } else {
    for (int y = 0; y < H; y++)
      std::memset(reinterpret_cast<unsigned char *>(out) + static_cast<int64_t>(y) * pitch, 0, size_t(W) * 4);
  }
  if (menu) {
    osd_blit_fit(out, pitch, W, H, menu, mw, mh);
  } else if (strip) {
    // A strip up to half the output height keeps its own height; a taller one is squeezed to a
    // third. At H = 448 a strip of 60 sits at row 388, while one of 300 becomes 149 high and
    // starts at row 299. It always spans the full width.
    int s = sh <= (have_game ? gh : H / 2) ? sh : H / 3;
    osd_blit_scaled(out, pitch, W, H, strip, sw, sh, 0, H - s, W, s);
  }
  s_hooks.draw_osd(out, pitch, W, H, W < 512 ? 2 : 1);
  int kind = menu ? kKindMenu : kKindFilmstrip;
  if (menu || strip) {
    const char *path = s_hooks.env(menu ? "OVERLAY_DUMP" : "REWIND_DUMP");
    const char *found = nullptr;
    // Runs after all drawing, so the dump shows the complete frame. The mark is set on success
    // alone: each kind is written once, and a failed attempt is repeated at the next present.
    if (path && *path && !s_dumped[kind] && dump_ppm(path, out, pitch, W, H, &found)) {
      s_dumped[kind] = true;
      std::fprintf(stderr, "[overlay_dump] wrote %s (%dx%d, %s)\n", path, W, H,
                   menu ? "save-state browser" : "rewind filmstrip");
      std::fflush(stderr);
    } else if (found && !s_refusal_said[kind]) {
      // Said once; the name is tried again on each pass, as a missing
      // folder is, in case the player puts a file there.
      s_refusal_said[kind] = true;
      std::fprintf(stderr, "[overlay_dump] cannot write %s: %s stands there, not a file\n", path, found);
      std::fflush(stderr);
    }
  }
  s_hooks.end_frame();
}

// Plays a fixed script of pad input, one step per pass, so the caller must count `pass` up from 0.
// All buttons are released at 2, a direction is held from 6 to 9 (down in mode 1, left in mode 2),
// and South is pressed at 14. The overlay should close from that; if pass 40 still comes, the test
// fails and the overlay is closed from here.
void overlay_selftest_pad_step(uint32_t pass) {
  int mode = s_hooks.selftest_mode();
  if (mode != 1 && mode != 2) return;
  switch (pass) {
    case 0: s_hooks.selftest_seen(mode); break;
    case 2: overlay_selftest_pad_release(); break;
    case 6: s_hooks.selftest_button(mode == 1 ? kPadDown : kPadLeft, true); break;
    case 9: s_hooks.selftest_button(mode == 1 ? kPadDown : kPadLeft, false); break;
    case 14: s_hooks.selftest_button(kPadSouth, true); break;
    case 40:
      std::fprintf(stderr, "[overlay_selftest_pad] FAIL: %s did not close from the pad within 40 pumps\n",
                   mode == 1 ? "save-state browser" : "rewind");
      std::fflush(stderr);
      s_hooks.selftest_fail();
      if (mode == 1) statemenu_close();
      else rewind_close();
      break;
    default: break;
  }
}

// Covers buttons 0 to 14, which includes the three the script presses.
void overlay_selftest_pad_release() {
  for (int b = 0; b < kPadButtons; b++) s_hooks.selftest_button(b, false);
}

// Lets both kinds be dumped, and a refusal be reported, once more.
void overlay_reset_dumps() { s_dumped[0] = s_dumped[1] = s_refusal_said[0] = s_refusal_said[1] = false; }
