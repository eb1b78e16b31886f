// Rewind ring and filmstrip. Main thread only: the image writes and loads
// take the emulation lock inside the save-state entry points; the filmstrip
// runs with the game frozen and the audio device paused.
#include "state/rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core/snes/machine.h"
#include "state/canvas.h"
#include "state/savestate.h"
#include "state/state.h"

namespace {

struct Ring {
  int active = 1;
  int initialised = 0;
  int depth = 0, interval = kRewindDefaultInterval;
  int head = 0, count = 0;
  int since_capture = 0;
  uint64_t image_size = 0;
  bool open = false;
  int selection = 0;
  RewindSlot *slots = nullptr;
  // The newest snapshot's image whole, which the next capture is written
  // over, and a second buffer of the same size an older image is rebuilt
  // in, taken at the first capture. Each older snapshot keeps its delta: the
  // blocks in which it differs from the next newer one, in the log, oldest
  // first, wrapping at its end. A ring of whole images first touched depth
  // images' worth of fresh pages (each cleared by the kernel); the log is
  // reserved as large but touched only as far as the deltas reach.
  uint8_t *buffers = nullptr;  // whole and spare in one block
  uint8_t *whole = nullptr, *spare = nullptr;
  uint8_t *log = nullptr;
  uint64_t log_capacity = 0;
  uint64_t want = 0;  // capacity of the two buffers and of every snapshot
  bool enabled = true;  // configured
  int configured_depth = 0, configured_interval = 0;
  uint32_t scratch[kRewindThumbWidth * kRewindThumbHeight];
  bool scratch_valid = false;
  int column_width = 0;
  int columns[kRewindThumbWidth];
};
Ring g_ring;
RewindHostHooks g_host;

// Slot of snapshot `back` from the newest, or -1.
int slot_of(int back) {
  const Ring &r = g_ring;
  if (!r.slots || back < 0 || back >= r.count || r.depth <= 0) return -1;
  int i = (r.head - back - 1) % r.depth;
  return i < 0 ? i + r.depth : i;
}

// A block for the ring (zeroed or not). On Linux it asks for huge pages:
// a first touch costs a page fault (a trap into the kernel and the page
// cleared), 2 MiB at a time instead of 4 KiB.
void *ring_block(size_t size, bool zero) {
#if defined(__linux__)
  constexpr size_t kHuge = 2u << 20;
  const size_t rounded = (size + kHuge - 1) / kHuge * kHuge;
  void *p = std::aligned_alloc(kHuge, rounded);
  if (!p) return nullptr;
  madvise(p, rounded, MADV_HUGEPAGE);
  if (zero) std::memset(p, 0, size);
  return p;
#else
  return zero ? std::calloc(1, size) : std::malloc(size);
#endif
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Decimal value of a set, non-empty variable clamped to lo..hi; else fallback.
int env_int(const char *name, int lo, int hi, int fallback) {
  const char *v = std::getenv(name);
  if (v && *v) return clamp(std::atoi(v), lo, hi);
  return fallback;
}

void host_line(const char *line) {
  if (g_host.log) g_host.log(line);
}

}  // namespace

void rewind_set_host_hooks(const RewindHostHooks *hooks) {
  if (hooks) g_host = *hooks;
  else g_host = RewindHostHooks{};
}

void rewind_configure(bool enabled, int depth, int interval) {
  g_ring.enabled = enabled;
  if (depth > 0) g_ring.configured_depth = depth;
  if (interval > 0) g_ring.configured_interval = interval;
}

void rewind_init() {
  Ring &r = g_ring;
  if (r.initialised) return;
  r.initialised = 1;
  const char *off = std::getenv("TOLVANE_REWIND");
  if (!r.enabled || (off && off[0] == '0')) {
    r.active = 0;
    return;
  }
  r.depth = env_int("TOLVANE_REWIND_DEPTH", kRewindMinDepth, kRewindMaxDepth,
                    r.configured_depth >= 1 ? r.configured_depth : kRewindDefaultDepth);
  r.interval = env_int("TOLVANE_REWIND_INTERVAL", kRewindMinInterval, kRewindMaxInterval,
                       r.configured_interval >= 1 ? r.configured_interval : kRewindDefaultInterval);
  r.slots = static_cast<RewindSlot *>(ring_block((size_t)r.depth * sizeof(RewindSlot), true));
  if (r.slots) {
    std::fprintf(stderr, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", r.depth, r.interval,
                 r.interval * r.depth / 60.0);
  } else {
    std::fprintf(stderr, "[snes_rewind] could not allocate %d slots; disabled\n", r.depth);
    r.active = 0;
  }
  std::fflush(stderr);
}

void rewind_free() {
  Ring &r = g_ring;
  std::free(r.slots);
  std::free(r.buffers);
  std::free(r.log);
  r.slots = nullptr;
  r.buffers = r.whole = r.spare = r.log = nullptr;
  r.log_capacity = 0;
  r.want = 0;
  r.active = 1;
  r.initialised = 0;
  r.depth = 0;
  r.head = r.count = r.since_capture = 0;
  r.image_size = 0;
  r.open = false;
  r.selection = 0;
  r.scratch_valid = false;
}

void rewind_capture_thumb(const uint32_t *pixels, int width, int height) {
  Ring &r = g_ring;
  if (!r.active || !r.slots || !pixels || width <= 0 || height <= 0 || r.open) return;
  // Only the frame whose tick takes a snapshot needs its picture.
  if (r.since_capture + 1 < r.interval) return;
  // The source column of each thumbnail column, kept while the width stays:
  // a division per pixel cost more than the rest of the downscale.
  if (r.column_width != width) {
    for (int x = 0; x < kRewindThumbWidth; x++) r.columns[x] = (int)((int64_t)width * x / kRewindThumbWidth);
    r.column_width = width;
  }
  for (int y = 0; y < kRewindThumbHeight; y++) {
    const uint32_t *row = pixels + (size_t)((int64_t)height * y / kRewindThumbHeight) * (size_t)width;
    uint32_t *out = r.scratch + y * kRewindThumbWidth;
    if (width == 2 * kRewindThumbWidth) {
      // The usual 256-column picture: every other pixel.
      for (int x = 0; x < kRewindThumbWidth; x++) out[x] = row[2 * x] | 0xFF000000u;
    } else {
      for (int x = 0; x < kRewindThumbWidth; x++) out[x] = row[r.columns[x]] | 0xFF000000u;
    }
  }
  r.scratch_valid = true;
}

// The ring's images never leave this machine: they are written and read bare.
static uint64_t held_save(uint8_t *buffer, uint64_t capacity) {
  const uint8_t was = g_savestate_held;
  g_savestate_held = 1;
  uint64_t n = savestate_save_mem(buffer, capacity);
  g_savestate_held = was;
  return n;
}

static uint64_t held_save_over(uint8_t *buffer, uint64_t capacity, uint64_t block,
                               void (*changing)(void *ctx, uint64_t block), void *ctx) {
  const uint8_t was = g_savestate_held;
  g_savestate_held = 1;
  uint64_t n = savestate_save_over(buffer, capacity, block, changing, ctx);
  g_savestate_held = was;
  return n;
}

static bool held_load(const uint8_t *image, uint64_t length) {
  const uint8_t was = g_savestate_held;
  g_savestate_held = 1;
  bool ok = savestate_load_mem(image, length);
  g_savestate_held = was;
  return ok;
}

namespace {

// ---- deltas
//
// A delta turns the next newer image (N) into the older one (O): O's length,
// the number of blocks stored, then each block of O that differs from N or
// that N does not cover whole, as its index and its bytes.
constexpr uint64_t kBlock = 256;

void put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A delta made while the newer image is written over the older one: each
// block of the older image is put out just before it first changes, and at
// the end those the newer image does not cover whole.
struct DeltaMaker {
  const uint8_t *image;  // the older image, becoming the newer one
  uint64_t older_length, blocks;
  uint8_t *start, *out;
  uint32_t changed;
  uint64_t next;  // the lowest block not yet put out or passed
};

void delta_put(DeltaMaker &d, uint64_t b) {
  const uint64_t at = b * kBlock, n = d.older_length - at < kBlock ? d.older_length - at : kBlock;
  put32(d.out, (uint32_t)b);
  std::memcpy(d.out + 4, d.image + at, n);
  d.out += 4 + n;
  d.changed++;
  d.next = b + 1;
}

void delta_changing(void *ctx, uint64_t b) {
  DeltaMaker &d = *static_cast<DeltaMaker *>(ctx);
  if (b < d.blocks) delta_put(d, b);
}

// Closes the delta once the newer image of `newer_length` bytes is whole;
// its size.
uint64_t delta_finish(DeltaMaker &d, uint64_t newer_length) {
  for (uint64_t b = newer_length / kBlock; b < d.blocks; b++) {
    const uint64_t at = b * kBlock, n = d.older_length - at < kBlock ? d.older_length - at : kBlock;
    if (b >= d.next && at + n > newer_length) delta_put(d, b);
  }
  put32(d.start, (uint32_t)d.older_length);
  put32(d.start + 4, d.changed);
  return (uint64_t)(d.out - d.start);
}

// The most a delta of an image of `length` bytes takes.
uint64_t delta_bound(uint64_t length) { return 8 + (length + kBlock - 1) / kBlock * (4 + kBlock); }

// Turns the image in `image` (of *length bytes) into the older one.
void delta_apply(const uint8_t *d, uint8_t *image, uint64_t *length) {
  const uint64_t older_length = get32(d);
  const uint32_t changed = get32(d + 4);
  const uint8_t *in = d + 8;
  for (uint32_t i = 0; i < changed; i++) {
    const uint64_t at = (uint64_t)get32(in) * kBlock, n = older_length - at < kBlock ? older_length - at : kBlock;
    std::memcpy(image + at, in + 4, n);
    in += 4 + n;
  }
  *length = older_length;
}

// The whole image of snapshot `back` (1 or more) in the spare buffer: the
// newest with the deltas of every snapshot between applied in turn.
void rebuild(int back) {
  Ring &r = g_ring;
  const RewindSlot &newest = r.slots[slot_of(0)];
  uint64_t length = newest.length;
  std::memcpy(r.spare, r.whole, length);
  for (int b = 1; b <= back; b++) delta_apply(r.slots[slot_of(b)].delta, r.spare, &length);
}

void drop_delta(RewindSlot &s) {
  s.delta = nullptr;
  s.delta_size = 0;
}

// Where the log takes a delta of `size` bytes (a capture asks for the most
// a delta can take, as its size is known only once it is written): after
// the newest one, or at the start when the end has no room. The deltas held are those of the
// snapshots 1 to count - 1 back (the oldest's already dropped when the ring
// is full), each at most delta_bound(want): with room for depth of them the
// start always has room when the end has none, and the space between the
// newest and the oldest always has room once the log has wrapped.
uint64_t log_place(uint64_t size) {
  const Ring &r = g_ring;
  const uint8_t *newest = nullptr, *oldest = nullptr;
  uint64_t newest_size = 0;
  for (int b = 1; b < r.count; b++) {
    const RewindSlot &s = r.slots[slot_of(b)];
    if (!s.delta) continue;
    if (!newest) newest = s.delta, newest_size = s.delta_size;
    oldest = s.delta;
  }
  if (!newest) return 0;
  const uint64_t end = (uint64_t)(newest - r.log) + newest_size;
  if (newest >= oldest) return end + size <= r.log_capacity ? end : 0;
  return end;
}

}  // namespace

void rewind_tick() {
  Ring &r = g_ring;
  if (!r.active || !r.slots || r.open) return;
  if (++r.since_capture < r.interval) return;
  r.since_capture = 0;
  if (r.image_size == 0) {
    // Measured by the stream alone: a null buffer only counts the bytes.
    uint64_t size = held_save(nullptr, 0);
    if (size == 0 || size > kRewindMeasureBuffer) return;
    r.image_size = size;
    std::fprintf(stderr, "[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", (size_t)size,
                 (double)r.depth * (double)size / 1048576.0);
    std::fflush(stderr);
  }
  const uint64_t want = r.image_size + r.image_size / 8 + 4096;
  if (!r.buffers) {
    const uint64_t bound = (delta_bound(want) + 63) / 64 * 64, image = (want + 63) / 64 * 64;
    r.buffers = static_cast<uint8_t *>(ring_block((size_t)(2 * image), false));
    r.log = static_cast<uint8_t *>(ring_block((size_t)(bound * (uint64_t)r.depth), false));
    if (!r.buffers || !r.log) {
      std::free(r.buffers);
      std::free(r.log);
      r.buffers = r.log = nullptr;
      return;
    }
    r.want = want;
    r.whole = r.buffers;
    r.spare = r.buffers + image;
    r.log_capacity = bound * (uint64_t)r.depth;
  }
  RewindSlot &s = r.slots[r.head];
  if (!s.capacity) s.capacity = want;
  // A capture that fails loses the slot it would have taken, as a ring of
  // whole images overwriting that slot in place did (the oldest, when the
  // ring is full: its delta goes first, making room in the log).
  drop_delta(s);
  uint64_t length = 0;
  if (r.count == 0) {
    length = held_save(r.whole, s.capacity);
  } else {
    // The new image is written over the newest so far, which becomes the
    // blocks it differs in from this one, put straight into the log.
    RewindSlot &previous = r.slots[slot_of(0)];
    DeltaMaker d = {};
    d.image = r.whole;
    d.older_length = previous.length;
    d.blocks = (previous.length + kBlock - 1) / kBlock;
    d.start = r.log + log_place(delta_bound(r.want));
    d.out = d.start + 8;
    length = held_save_over(r.whole, s.capacity, kBlock, delta_changing, &d);
    if (length == 0) {
      // The blocks already overwritten are put back: the newest stays whole.
      put32(d.start, (uint32_t)d.older_length);
      put32(d.start + 4, d.changed);
      uint64_t older_length = 0;
      delta_apply(d.start, r.whole, &older_length);
    } else {
      previous.delta = d.start;
      previous.delta_size = delta_finish(d, length);
    }
  }
  if (length == 0) {
    s.valid = 0;
    return;
  }
  s.length = length;
  s.valid = 1;
  s.has_thumb = r.scratch_valid ? 1 : 0;
  if (r.scratch_valid) std::memcpy(s.thumbnail, r.scratch, sizeof s.thumbnail);
  r.head = (r.head + 1) % r.depth;
  if (r.count < r.depth) r.count++;
}

int rewind_open() {
  Ring &r = g_ring;
  if (!r.active || !r.slots || r.count < 2) return 0;
  r.open = true;
  r.selection = 0;
  return 1;
}

int rewind_active() { return g_ring.open ? 1 : 0; }

void rewind_step(int direction) {
  Ring &r = g_ring;
  if (!r.open) return;
  r.selection = clamp(direction < 0 ? r.selection + 1 : r.selection - 1, 0, r.count > 0 ? r.count - 1 : 0);
}

void rewind_close() {
  g_ring.open = false;
  g_ring.selection = 0;
}

void rewind_apply() {
  Ring &r = g_ring;
  const int selection = r.selection;
  const int index = slot_of(selection);
  if (!r.open) return;
  rewind_close();
  if (index < 0 || !r.slots[index].valid) return;
  const uint8_t *image = r.whole;
  uint64_t length = r.slots[index].length;
  if (selection > 0) {
    rebuild(selection);
    image = r.spare;
  }
  if (!held_load(image, length)) {
    std::fprintf(stderr, "[snes_rewind] snapshot %d refused; staying put\n", selection);
    std::fflush(stderr);
    return;
  }
  // The applied snapshot is the newest now: its image is whole again and
  // the deltas of the newer ones go with them.
  if (selection > 0) {
    for (int b = 0; b < selection; b++) drop_delta(r.slots[slot_of(b)]);
    drop_delta(r.slots[index]);
    std::swap(r.whole, r.spare);
  }
  r.count -= selection;
  r.head = ((r.head - selection) % r.depth + r.depth) % r.depth;
  r.selection = 0;
  r.since_capture = 0;
}

void rewind_filmstrip_key(int key, int) {
  switch (key) {
    case kRewindKeyReturn:
    case kRewindKeySpace: rewind_apply(); break;
    case kRewindKeyEscape: rewind_close(); break;
    case kRewindKeyRight: rewind_step(1); break;
    case kRewindKeyLeft: rewind_step(-1); break;
    default: break;
  }
}

void rewind_filmstrip_loop(bool *running) {
  constexpr uint32_t kLeft = 0x40, kRight = 0x80, kA = 0x100, kB = 0x1;
  constexpr uint64_t kRepeatDelay = 350, kRepeatEvery = 90;
  host_line("rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A or Enter commits)");
  if (g_host.overlay_open) g_host.overlay_open(true);
  uint32_t pumps = 0, previous = 0;
  int held = 0;  // -1 older, 1 newer, 0 none
  uint64_t held_since = 0, last_step = 0;
  while (rewind_active() && *running) {
    overlay_pump_events(running, rewind_filmstrip_key);
    if (!*running) rewind_close();
    overlay_selftest_pad_step(pumps);
    const uint64_t now = g_host.ticks_ms ? g_host.ticks_ms() : 0;
    const uint32_t buttons = g_host.buttons ? g_host.buttons() : 0;
    const uint32_t pressed = buttons & ~previous;
    if (pressed & kLeft) rewind_step(-1);
    if (pressed & kRight) rewind_step(1);
    if (pressed & kA) rewind_apply();
    if (pressed & kB) rewind_close();
    const bool left = buttons & kLeft, right = buttons & kRight;
    const int dir = left == right ? 0 : left ? -1 : 1;
    if (dir == 0) {
      held = 0;
    } else if (dir != held) {
      held = dir;
      held_since = last_step = now;
    } else if (now - held_since >= kRepeatDelay && now - last_step >= kRepeatEvery) {
      rewind_step(dir);
      last_step = now;
    }
    previous = buttons;
    overlay_present();
    if (g_host.sleep_ms) g_host.sleep_ms(8);
    pumps++;
  }
  // Entered while quitting: the browser must not stay open with nothing to close it.
  if (!*running) rewind_close();
  if (g_host.overlay_open) g_host.overlay_open(false);
  if (g_host.loads_seen) g_host.loads_seen(snes_state_load_count());
  if (g_host.hold_buttons) g_host.hold_buttons(g_host.buttons ? g_host.buttons() : 0);
  char line[96];
  std::snprintf(line, sizeof line, "rewind filmstrip CLOSED after %u pumps - guest resuming", pumps);
  host_line(line);
  if (g_host.after_load) g_host.after_load();
}

// ---- read-back

RewindInfo rewind_info() {
  const Ring &r = g_ring;
  RewindInfo info = {};
  info.active = r.active;
  info.initialised = r.initialised;
  info.open = r.open ? 1 : 0;
  info.depth = r.depth;
  info.interval = r.interval;
  info.count = r.count;
  info.head = r.head;
  info.selection = r.selection;
  info.image_size = r.image_size;
  for (int i = 0; r.slots && i < r.depth; i++) {
    info.ring_bytes += r.slots[i].capacity;
    info.held_bytes += r.slots[i].delta_size;
  }
  if (r.whole) info.held_bytes += 2 * r.want;
  return info;
}

const RewindSlot *rewind_snapshot(int back) {
  Ring &r = g_ring;
  int i = slot_of(back);
  if (i < 0) return nullptr;
  RewindSlot &s = r.slots[i];
  s.image = nullptr;
  if (s.valid && r.whole) {
    if (back > 0) rebuild(back);
    s.image = back > 0 ? r.spare : r.whole;
  }
  return &s;
}

void rewind_time_label(int interval, int selection, char *out, size_t size) {
  const double t = (double)interval * selection / 60.0;
  int whole = (int)t;
  int tenths = (int)((t - whole) * 10 + 0.5);
  if (tenths >= 10) {
    whole++;
    tenths = 0;
  }
  std::snprintf(out, size, "-%d.%dS", whole, tenths);
}

// ---- canvas

namespace {

uint32_t g_canvas[kRewindCanvasWidth * kRewindCanvasHeight];

void draw_thumbnail(const RewindSlot *s, int x0, int y0) {
  constexpr int kW = 72, kH = 63;
  if (!s || !s->has_thumb) {
    osd_fill_rect(g_canvas, kRewindCanvasWidth, kRewindCanvasHeight, x0, y0, kW, kH, 0xFF202028);
    return;
  }
  for (int y = 0; y < kH; y++) {
    const uint32_t *src = s->thumbnail + (y * kRewindThumbHeight / kH) * kRewindThumbWidth;
    uint32_t *dst = g_canvas + (y0 + y) * kRewindCanvasWidth + x0;
    for (int x = 0; x < kW; x++) dst[x] = src[x * kRewindThumbWidth / kW] | 0xFF000000u;
  }
}

}  // namespace

int rewind_canvas(const uint32_t **pixels, int *width, int *height) {
  const Ring &r = g_ring;
  *pixels = nullptr;
  *width = *height = 0;
  if (!r.open) return 0;
  constexpr int W = kRewindCanvasWidth, H = kRewindCanvasHeight;
  uint32_t *c = g_canvas;
  for (uint32_t &p : g_canvas) p = 0xE0101014;
  osd_draw_text(c, W, H, 12, 10, "REWIND", 0xFFFFD24D, 2);
  char label[32];
  rewind_time_label(r.interval, r.selection, label, sizeof label);
  osd_draw_text(c, W, H, 500 - 16 * (int)std::strlen(label), 10, label, 0xFFE2E5EB, 2);

  osd_fill_rect(c, W, H, 12, 30, 488, 4, 0xFF303030);
  if (r.count > 1) {
    int fill = 488 - r.selection * 488 / (r.count - 1);
    if (fill < 2) fill = 2;
    osd_fill_rect(c, W, H, 12, 30, fill, 4, 0xFFE0E0E0);
  }

  osd_fill_rect(c, W, H, 0, 132, W, 44, 0xFF171B25);
  osd_draw_button(c, W, H, 12, 145, 'A', 0xFF6BE06B);
  osd_draw_text(c, W, H, 36, 150, "SELECT", 0xFFE2E5EB, 1);
  osd_draw_button(c, W, H, 120, 145, 'B', 0xFFFF6B6B);
  osd_draw_text(c, W, H, 144, 150, "BACK", 0xFFE2E5EB, 1);

  int start = r.selection - 3;
  if (start < 0) start = 0;
  if (r.count < start + 6) start = r.count - 6;
  if (start < 0) start = 0;
  for (int j = 0; j < 6; j++) {
    const int m = start + 5 - j;
    if (m < 0 || m >= r.count) continue;
    const int x = 78 * j + 11;
    draw_thumbnail(rewind_snapshot(m), x + 1, 42);
    if (m == r.selection) {
      osd_draw_rect(c, W, H, x, 41, 74, 65, 0xFFFFFFFF);
      osd_draw_rect(c, W, H, x + 1, 42, 72, 63, 0xFFFFFFFF);
    } else {
      osd_draw_rect(c, W, H, x, 41, 74, 65, 0xFF404048);
    }
  }
  *pixels = g_canvas;
  *width = W;
  *height = H;
  return 1;
}
