// Rewind ring and filmstrip. Every few frames the ring keeps a save-state
// image of the machine with a 128 x 112 thumbnail, in a fixed number of slots
// reused oldest first. The newest image is kept whole and each older one as
// the blocks in which it differs from the next newer one, so the ring holds
// about what changes between captures instead of depth whole images. The filmstrip freezes the game, shows six thumbnails
// around the selected snapshot, scrubs older or newer, and applies one:
// applying loads it and forgets every newer snapshot.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kRewindThumbWidth = 128, kRewindThumbHeight = 112;
constexpr int kRewindCanvasWidth = 512, kRewindCanvasHeight = 176;
constexpr int kRewindDefaultDepth = 60, kRewindMinDepth = 4, kRewindMaxDepth = 240;
constexpr int kRewindDefaultInterval = 6, kRewindMinInterval = 1, kRewindMaxInterval = 60;
// The first image is measured against this size: an image larger than it
// is never captured, so no snapshot of the ring is larger than
// (2 MiB + 2 MiB / 8 + 4096) bytes.
constexpr uint64_t kRewindMeasureBuffer = 2097152;

// The filmstrip's keys (the host's key codes).
constexpr int kRewindKeyReturn = 0x0D, kRewindKeyEscape = 0x1B, kRewindKeySpace = 0x20;
constexpr int kRewindKeyRight = 0x4000004F, kRewindKeyLeft = 0x40000050;

struct RewindSlot {
  uint8_t *image;      // the whole image: set for the slot rewind_snapshot returns, until the next ring call
  uint64_t length;
  uint64_t capacity;   // the most its image may take (an eighth over the first image, plus 4096)
  uint8_t *delta;      // older snapshots: the blocks that differ from the next newer image
  uint64_t delta_size;
  uint32_t thumbnail[kRewindThumbWidth * kRewindThumbHeight];
  uint32_t has_thumb;
  uint32_t valid;
};

// What the filmstrip's modal loop asks of the host. Each may be null.
struct RewindHostHooks {
  void (*log)(const char *line);          // one host-log line
  void (*overlay_open)(bool open);        // open: overlay mark on, audio device paused; close: mark off,
                                          // queued audio flushed, device resumed unless the host is paused
  uint32_t (*buttons)();                  // player 1's held buttons (stick, keyboard and command words)
  void (*hold_buttons)(uint32_t buttons); // kept from the game until released
  void (*loads_seen)(uint64_t count);     // the load counter the host has taken into account
  void (*after_load)();                   // the host's after-load steps
  uint64_t (*ticks_ms)();
  void (*sleep_ms)(uint32_t ms);
};
void rewind_set_host_hooks(const RewindHostHooks *hooks);

// Settings rewind_init uses; depth and interval only when above 0.
void rewind_configure(bool enabled, int depth, int interval);
// Builds the ring once (TOLVANE_REWIND, TOLVANE_REWIND_DEPTH and
// TOLVANE_REWIND_INTERVAL over the configured values).
void rewind_init();
// Frees the ring and returns to the uninitialised state, capture on.
void rewind_free();
// Per frame after the picture: the capture step every interval frames.
void rewind_tick();
// Downscales the current frame into the thumbnail the next capture keeps.
void rewind_capture_thumb(const uint32_t *framebuffer, int width, int height);
// The browser: open needs capture on and at least 2 snapshots.
int rewind_open();
int rewind_active();
// Negative: one older; otherwise one newer. Clamped.
void rewind_step(int direction);
void rewind_close();
// Loads the selected snapshot and forgets the newer ones; a refused image
// keeps the machine and the whole history.
void rewind_apply();
// The filmstrip canvas while the browser is open (512 x 176 ARGB).
int rewind_canvas(const uint32_t **pixels, int *width, int *height);
void rewind_filmstrip_key(int key, int repeat);
// The modal filmstrip, entered after a successful rewind_open; clears
// *running on a quit event.
void rewind_filmstrip_loop(bool *running);

// Read-back for the host's report, tests and the benchmark.
struct RewindInfo {
  int active, initialised, open;
  int depth, interval, count, head, selection;
  uint64_t image_size;   // measured at the first capture, 0 before
  uint64_t ring_bytes;   // the most the slots' images may take (depth x capacity once every slot is used)
  uint64_t held_bytes;   // bytes the images take: the newest two whole and the older ones' blocks
};
RewindInfo rewind_info();
// Slot of snapshot i back from the newest (0 newest), or null.
const RewindSlot *rewind_snapshot(int back);
// The "-%d.%dS" label of a selection at an interval.
void rewind_time_label(int interval, int selection, char *out, size_t size);
