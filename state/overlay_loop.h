// The modal overlay loops' shared pieces (event pump, overlay presentation
// with its one-shot picture dump, the self-test pad's steps) and the hooks
// through which the overlays reach the host: time, events, key bindings,
// the video backend and the virtual pad. The host installs them at start-up;
// the state library itself never touches SDL.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Key codes the overlays act on; they are SDL's key codes.
constexpr int kOverlayKeyBackspace = 0x08;
constexpr int kOverlayKeyEscape = 0x1B;

struct OverlayEvent {
  enum Kind { kNone, kQuit, kKeyDown, kKeyUp, kOther } kind;
  int key;        // SDL key code (key events)
  int modifiers;  // SDL modifier state (key events)
  bool repeat;    // a key-down repeated by the keyboard
};

struct OverlayHooks {
  // SDL ticks in ms, and the performance counter with its frequency.
  uint64_t (*ticks_ms)();
  uint64_t (*perf_counter)();
  uint64_t (*perf_frequency)();
  // The next pending event not taken by the host's gamepad handling; false
  // when the queue is empty.
  bool (*next_event)(OverlayEvent *event);
  // The host command bound to a key (0 none), and acting on a command.
  int (*lookup_key)(int key, int modifiers);
  void (*dispatch)(int command, bool pressed);
  // The video backend's frame: a width x height buffer (pixels null when
  // none), then upload and present.
  void (*begin_frame)(int width, int height, uint32_t **pixels, int *pitch_bytes);
  void (*end_frame)();
  // The last presented game frame (false when none was presented yet).
  bool (*last_frame)(const uint32_t **pixels, int *width, int *height);
  // Blends the toast and volume overlays into a frame.
  void (*draw_osd)(uint32_t *frame, int pitch_bytes, int width, int height, int divisor);
  // The host's environment lookup (TOLVANE_ or the title's prefix).
  const char *(*env)(const char *name);
  // The self-test pad: its mode (0 no pad, 1 save-state menu, 2 filmstrip),
  // a button of it, the overlays seen open and the failure mark.
  int (*selftest_mode)();
  void (*selftest_button)(int button, bool down);
  void (*selftest_seen)(int mode);
  void (*selftest_fail)();
};

// Installs the hooks (copied; null members fall back to a steady clock, an
// empty event queue and no video). Null restores the fallbacks.
void overlay_install_hooks(const OverlayHooks *hooks);
const OverlayHooks &overlay_hooks();

uint64_t overlay_ticks_ms();

// Drains the pending events: quit clears *running; key events go to the
// key callback (keys bound to player 1's pad buttons are pressed for the
// menu first) and key-ups release their bound command.
void overlay_pump_events(bool *running, void (*key_callback)(int key, int repeat));
// Draws and presents one picture: the last game frame at twice its size with
// the open overlay over it.
void overlay_present();
void overlay_selftest_pad_step(uint32_t pump_count);
void overlay_selftest_pad_release();

// Test seam: forget which overlay kinds were dumped.
void overlay_reset_dumps();
// Test seam: writes the dump's bytes in place of fwrite when set (a write
// that fails and leaves the stream's error flag raised).
extern size_t (*overlay_dump_write_for_tests)(const void *data, size_t size, size_t count, FILE *f);
