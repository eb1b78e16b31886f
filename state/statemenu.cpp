// The save-state menu: its state, input, actions, thumbnails and canvas.
//
// Deliberate divergence: thumbnails are written like the state files, whole
// through a temporary file and a rename, so one is never seen half-written.
#include "state/statemenu.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "state/battery.h"
#include "state/canvas.h"
#include "state/osd.h"
#include "state/overlay_loop.h"
#include "state/savestate.h"
#include "state/slots.h"
#include "state/state.h"

namespace {

constexpr int kQuickEntry = 12;
// Select and R are two bits, 0x800 and 0x004, so the gesture holds only when the masked word
// equals the whole constant; a nonzero test would accept either button alone.
constexpr uint32_t kSelectR = 0x804, kB = 0x1, kA = 0x100, kX = 0x200, kUp = 0x10, kDown = 0x20;
constexpr int kThumbPixels = kThumbWidth * kThumbHeight;
constexpr int kShotPixels = 262144;
constexpr uint64_t kRepeatFirstMs = 350, kRepeatNextMs = 90;

// The one menu's whole state. The pad fields are kept up to date while it is closed too, because
// opening and closing both depend on what was already held. `thumbs` are the pictures read from
// files, `thumb` is the last captured frame waiting to be saved, and `dirty` means the canvas no
// longer matches the rest.
struct StateMenu {
  bool open;
  int selection;
  uint32_t last_pad;
  // Buttons that were down when the menu closed and have not been released since;
  // statemenu_take_buttons hides them from its caller.
  uint32_t held_mask;
  int held_dir;
  uint64_t next_repeat;
  char status[48];
  // Cleared at each opening, so the first render reads the files again.
  bool thumbs_loaded;
  uint32_t thumbs[kStateMenuEntries][kThumbPixels];
  bool thumb_present[kStateMenuEntries];
  uint32_t thumb[kThumbPixels];
  bool thumb_valid;
  uint32_t shot[kShotPixels];
  bool (*screenshot)(uint32_t *out, int *width, int *height);
  bool dirty;
  uint32_t canvas[kStateMenuWidth * kStateMenuHeight];
};

StateMenu s_menu;

// Clears everything, the installed screenshot hook included, so the hook must be set again
// afterwards.
void menu_init() {
  std::memset(&s_menu, 0, sizeof s_menu);
  s_menu.dirty = true;
}

// Static storage starts zeroed: the start sets only what is not zero, so
// the menu's buffers (the thumbnails, the screenshot, the canvas: some
// megabytes) stay pages the process never touched until the menu opens.
struct MenuStart {
  MenuStart() { s_menu.dirty = true; }
} s_menu_start;

// Formats without a conversion simply ignore the extra number. The text is cut to 47 characters.
void set_status(const char *format, int number = 0) {
  std::snprintf(s_menu.status, sizeof s_menu.status, format, number);
  s_menu.dirty = true;
}

void clear_status() {
  s_menu.status[0] = 0;
  s_menu.dirty = true;
}

void entry_path(int index, char *buffer, size_t size) { savestate_slot_path(index, buffer, size); }

// The suffix goes after the whole state file name, as in "save0.sav.thumb".
void thumb_path(int index, char *buffer, size_t size) {
  char path[192];
  entry_path(index, path, sizeof path);
  std::snprintf(buffer, size, "%s.thumb", path);
}

void select(int index) {
  s_menu.selection = index;
  clear_status();
}

// Least significant byte first whatever the host's byte order: kThumbMagic becomes 53 54 48 42,
// which reads "STHB" in the file.
void put_u32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t get_u32(const unsigned char *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Reads one thumbnail file; false when it is missing, short or another kind.
bool read_thumb(const char *path, uint32_t *out) {
  FILE *f = file_fopen_regular(path, nullptr);
  if (!f) return false;
  unsigned char head[12];
  // Static to keep 57344 bytes off the stack; the function is therefore not reentrant.
  static unsigned char bytes[kThumbPixels * 4];
  // The pixels are read only once magic, width and height match, and `out` is filled only after
  // the full read, so a refused file leaves it untouched.
  bool ok = std::fread(head, 1, sizeof head, f) == sizeof head && get_u32(head) == kThumbMagic &&
            get_u32(head + 4) == kThumbWidth && get_u32(head + 8) == kThumbHeight &&
            std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
  std::fclose(f);
  if (!ok) return false;
  for (int i = 0; i < kThumbPixels; i++) out[i] = get_u32(bytes + 4 * i);
  return true;
}

// An empty file counts as no state at all. `when` is written only on success.
bool state_file_time(int index, time_t *when) {
  char path[256];
  entry_path(index, path, sizeof path);
  struct stat st;
  if (stat(path, &st) != 0 || st.st_size <= 0) return false;
  *when = st.st_mtime;
  return true;
}

}  // namespace

// The layout read_thumb expects: magic, width and height as 12 bytes, then 14336 pixels of 4
// bytes, 57356 in all.
int statemenu_publish_thumb(const char *path, const uint32_t *pixels) {
  static unsigned char bytes[12 + kThumbPixels * 4];
  put_u32(bytes, kThumbMagic);
  put_u32(bytes + 4, kThumbWidth);
  put_u32(bytes + 8, kThumbHeight);
  for (int i = 0; i < kThumbPixels; i++) put_u32(bytes + 12 + 4 * i, pixels[i]);
  return state_file_publish(path, bytes, sizeof bytes, false);
}

// Opens on the step from "not both held" to "both held", so 0x800 followed by 0x804 opens it,
// while a combination still held after closing does not open it again. The word is recorded on
// every call, even when nothing opens, since the next call compares with it. The selection stays
// where it was.
int statemenu_open_gesture(uint32_t buttons) {
  bool before = (s_menu.last_pad & kSelectR) == kSelectR;
  s_menu.last_pad = buttons;
  if (s_menu.open || (buttons & kSelectR) != kSelectR || before) return 0;
  s_menu.open = true;
  s_menu.status[0] = 0;
  s_menu.thumbs_loaded = false;
  s_menu.held_dir = 0;
  s_menu.dirty = true;
  return 1;
}

int statemenu_active() { return s_menu.open ? 1 : 0; }

void statemenu_close() {
  s_menu.status[0] = 0;
  s_menu.open = false;
  s_menu.held_dir = 0;
  // The press that closed the menu, B for instance, must not also act in the game.
  s_menu.held_mask = s_menu.last_pad;
  s_menu.dirty = true;
}

// Each button stays hidden until its first release. With 0x100 in the mask, 0x110 gives 0x010;
// once a call comes without 0x100 the bit leaves the mask, and the next press goes through.
uint32_t statemenu_take_buttons(uint32_t buttons) {
  uint32_t out = buttons & ~s_menu.held_mask;
  s_menu.held_mask &= buttons;
  return out;
}

void statemenu_move(int delta) {
  // The remainder of a negative number is negative in C++, hence the added count: from 0 up by
  // one, -1 % 13 is -1, plus 13 gives 12, the quick entry. From 12 down by one gives 0.
  s_menu.selection = ((s_menu.selection + delta) % kStateMenuEntries + kStateMenuEntries) % kStateMenuEntries;
  clear_status();
}

// At most one action per call, in the order close, load, save, move.
void statemenu_pad(uint32_t buttons, uint64_t now) {
  uint32_t before = s_menu.last_pad;
  s_menu.last_pad = buttons;
  if (!s_menu.open) return;
  uint32_t pressed = buttons & ~before;
  // At least one of the two buttons must be newly pressed. The press that opened the menu is
  // already in last_pad, so holding it does not close the menu at once.
  if (((pressed & kSelectR) && (buttons & kSelectR) == kSelectR) || (pressed & kB)) {
    statemenu_close();
    return;
  }
  if (pressed & kA) {
    statemenu_act(0);
    return;
  }
  if (pressed & kX) {
    statemenu_act(1);
    return;
  }
  // Taken from the held buttons, not the new ones, so that holding repeats. Down wins when both
  // are held.
  int dir = (buttons & kDown) ? 1 : (buttons & kUp) ? -1 : 0;
  if (dir == 0) {
    s_menu.held_dir = 0;
    return;
  }
  // A new direction moves at once. Pressed at 1000 ms, it moves again from 1350, then from 1440.
  // The next time counts from `now`, so a late call makes one step and no burst.
  if (dir == s_menu.held_dir) {
    if (now < s_menu.next_repeat) return;
    s_menu.next_repeat = now + kRepeatNextMs;
  } else {
    s_menu.held_dir = dir;
    s_menu.next_repeat = now + kRepeatFirstMs;
  }
  statemenu_move(dir);
}

void statemenu_key(int key, int repeat) {
  if (!s_menu.open || repeat) return;
  if (key == kOverlayKeyEscape || key == kOverlayKeyBackspace) {
    statemenu_close();
    return;
  }
  // The number row in keyboard order: 1 to 9 pick entries 0 to 8, then 0, - and = pick 9, 10 and
  // 11.
  if (key >= '1' && key <= '9') select(key - '1');
  else if (key == '0') select(9);
  else if (key == '-') select(10);
  else if (key == '=') select(11);
  else if (key == 'q') select(kQuickEntry);
}

int statemenu_slot_exists(int index) {
  time_t when;
  return state_file_time(index, &when) ? 1 : 0;
}

// The thumbnail of the frame as it is now, through the host's screenshot
// hook: taken when a save needs it, not every frame.
namespace {
void grab_shot() {
  // Without a hook, or when it fails, the previously captured thumbnail stays in use.
  if (!s_menu.screenshot) return;
  int w = 0, h = 0;
  if (s_menu.screenshot(s_menu.shot, &w, &h) && w > 0 && h > 0 && int64_t{w} * h <= kShotPixels)
    statemenu_grab_thumb(s_menu.shot, w, h);
}
}  // namespace

// The result speaks for the state file alone. The thumbnail is written only after the state is in
// place, so a failed save leaves the old pair together.
int statemenu_save_slot(int index) {
  sram_ensure_dirs();
  char path[256];
  entry_path(index, path, sizeof path);
  if (!savestate_save_file(path)) return 0;
  grab_shot();
  // Slots past the quick one have no menu entry, so they get no thumbnail.
  if (index > kQuickEntry) return 1;
  if (s_menu.thumb_valid) {
    char thumb[256];
    thumb_path(index, thumb, sizeof thumb);
    statemenu_publish_thumb(thumb, s_menu.thumb);  // a failure leaves the previous thumbnail or none
  }
  statemenu_load_thumbs();
  s_menu.dirty = true;
  return 1;
}

void statemenu_act(int save) {
  sram_ensure_dirs();
  int index = s_menu.selection;
  bool quick = index == kQuickEntry;
  char path[256];
  entry_path(index, path, sizeof path);
  if (save) {
    if (statemenu_save_slot(index)) {
      if (quick) {
        set_status("QUICK STATE SAVED");
        osd_toast("Quick state saved", 2000);
      } else {
        set_status("SAVED SLOT %02d", index + 1);
        osd_toast_slot_saved(index + 1);
      }
    } else {
      if (quick) set_status("QUICK SAVE FAILED");
      else set_status("SAVE FAILED: SLOT %02d", index + 1);
    }
    return;
  }
  // Checked first so that an empty slot gets its own message instead of a load failure.
  if (!statemenu_slot_exists(index)) {
    if (quick) {
      set_status("QUICK SLOT IS EMPTY");
      osd_toast("Quick slot is empty", 2000);
    } else {
      set_status("SLOT %02d IS EMPTY", index + 1);
      osd_toast_slot_empty(index + 1);
    }
    return;
  }
  if (savestate_load_file(path)) {
    if (quick) osd_toast("Quick state loaded", 2000);
    else osd_toast_slot_loaded(index + 1);
    // A failed load keeps the menu open with its status line; only success returns to the game.
    statemenu_close();
  } else {
    if (quick) set_status("QUICK LOAD FAILED");
    else set_status("LOAD FAILED: SLOT %02d", index + 1);
  }
}

void statemenu_load_thumbs() {
  for (int i = 0; i < kStateMenuEntries; i++) {
    char path[256];
    thumb_path(i, path, sizeof path);
    s_menu.thumb_present[i] = read_thumb(path, s_menu.thumbs[i]);
  }
  s_menu.thumbs_loaded = true;
}

// Picks the nearest source pixel without blending and forces it opaque. Rows must be packed,
// `width` pixels each.
void statemenu_grab_thumb(const uint32_t *pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return;
  for (int r = 0; r < kThumbHeight; r++) {
    const uint32_t *row = pixels + int64_t{height} * r / kThumbHeight * width;
    for (int c = 0; c < kThumbWidth; c++)
      s_menu.thumb[r * kThumbWidth + c] = row[int64_t{width} * c / kThumbWidth] | 0xFF000000u;
  }
  s_menu.thumb_valid = true;
}

// Ignored while the menu is open, so the thumbnail keeps the last frame given before it opened.
void statemenu_capture_thumb(const uint32_t *framebuffer, int width, int height) {
  if (s_menu.open || !framebuffer || width <= 0 || height <= 0) return;
  statemenu_grab_thumb(framebuffer, width, height);
}

void statemenu_set_screenshot(bool (*copy_frame)(uint32_t *out, int *width, int *height)) {
  s_menu.screenshot = copy_frame;
}

// The picture belongs to the menu and is redrawn in place, so the pointer's contents change with a
// later render.
int statemenu_canvas(const uint32_t **image, int *width, int *height) {
  if (!s_menu.open) {
    *image = nullptr;
    *width = *height = 0;
    return 0;
  }
  if (s_menu.dirty) statemenu_render();
  *image = s_menu.canvas;
  *width = kStateMenuWidth;
  *height = kStateMenuHeight;
  return 1;
}

void statemenu_render() {
  uint32_t *c = s_menu.canvas;
  constexpr int W = kStateMenuWidth, H = kStateMenuHeight;
  constexpr uint32_t kGold = 0xFFFFD24D, kBand = 0xFF171B25, kHint = 0xFFB8BDC8, kDim = 0xFF7F8796,
                     kWord = 0xFFE2E5EB, kThumbEdge = 0xFF3A4352;
  osd_fill_rect(c, W, H, 0, 0, W, H, 0xFF0F1118);
  osd_fill_rect(c, W, H, 0, 0, W, 40, kBand);
  osd_draw_text(c, W, H, 20, 12, "SAVE STATES", kGold, 2);
  osd_draw_text(c, W, H, 384, 16, "SELECT+R MENU", kHint, 1);
  if (!s_menu.thumbs_loaded) statemenu_load_thumbs();

  // Three entries are shown with the selection in the middle, except at the ends: selection 5
  // shows 4 to 6, 0 shows 0 to 2, and 12 is held at 10 to 12.
  int f = s_menu.selection - 1;
  if (f < 0) f = 0;
  if (f > 10) f = 10;
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d / %02d", f + 1, f + 3, kStateMenuEntries);
  osd_draw_text(c, W, H, 20, 42, text, kDim, 1);
  for (int j = f; j <= f + 2; j++) {
    // Card tops fall at 52, 164 and 276; the last ends at 382, just above the footer at 388.
    int y0 = 52 + 112 * (j - f);
    bool sel = j == s_menu.selection;
    osd_fill_rect(c, W, H, 20, y0, 472, 106, sel ? 0xFF2B2830 : 0xFF191D27);
    osd_draw_rect(c, W, H, 20, y0, 472, 106, sel ? kGold : 0xFF303746);
    if (j == kQuickEntry) std::snprintf(text, sizeof text, "QUICK");
    else std::snprintf(text, sizeof text, "SLOT %02d", j + 1);
    osd_draw_text(c, W, H, 32, y0 + 14, text, sel ? kGold : kWord, 1);
    time_t when = 0;
    bool exists = state_file_time(j, &when);
    // The picture and the date come from separate files, so either can appear without the other.
    if (s_menu.thumb_present[j]) {
      const uint32_t *t = s_menu.thumbs[j];
      // Shrinks 128 x 112 to 116 x 100 by nearest pixel; the last one, x = 115 and y = 99, reads
      // column 126 of row 110.
      for (int y = 0; y < 100; y++)
        for (int x = 0; x < 116; x++)
          c[(y0 + 3 + y) * W + 108 + x] = t[(y * kThumbHeight / 100) * kThumbWidth + x * kThumbWidth / 116] | 0xFF000000u;
      osd_draw_rect(c, W, H, 108, y0 + 3, 116, 100, kThumbEdge);
    } else {
      osd_fill_rect(c, W, H, 108, y0 + 3, 116, 100, 0xFF242A35);
      osd_draw_rect(c, W, H, 108, y0 + 3, 116, 100, kThumbEdge);
      osd_draw_text(c, W, H, 142, y0 + 46, exists ? "SAVED" : "NEW", exists ? 0xFF9AA3B2 : 0xFF707887, 1);
    }
    if (exists) {
      struct tm local;
      localtime_r(&when, &local);
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    } else {
      std::snprintf(text, sizeof text, "NEW SLOT");
    }
    osd_draw_text(c, W, H, 242, y0 + 42, text, sel ? 0xFFFFFFFF : 0xFFB2B8C2, 1);
    if (sel) osd_draw_text(c, W, H, 420, y0 + 84, "SELECT", kGold, 1);
  }

  osd_fill_rect(c, W, H, 0, 388, W, 60, kBand);
  osd_draw_button(c, W, H, 20, 398, 'A', 0xFF6BE06B);
  osd_draw_text(c, W, H, 44, 402, "LOAD", kWord, 1);
  osd_draw_button(c, W, H, 116, 398, 'X', 0xFF5FA8FF);
  osd_draw_text(c, W, H, 140, 402, "SAVE", kWord, 1);
  osd_draw_button(c, W, H, 212, 398, 'B', 0xFFFF6B6B);
  osd_draw_text(c, W, H, 236, 402, "BACK", kWord, 1);
  osd_draw_text(c, W, H, 316, 402, "UP DOWN SLOT", kDim, 1);
  osd_draw_text(c, W, H, 20, 422, "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK", kHint, 1);
  if (s_menu.status[0]) osd_draw_text(c, W, H, 20, 436, s_menu.status, kGold, 1);
  s_menu.dirty = false;
}

int statemenu_selection() { return s_menu.selection; }
const char *statemenu_status() { return s_menu.status; }
// The pointer is to the menu's own buffer, which the next capture overwrites.
const uint32_t *statemenu_current_thumb() {
  // (A save outside the menu, the autosave, asks for it here; while the menu
  // is open the frame is not taken.)
  if (!s_menu.open) grab_shot();
  return s_menu.thumb_valid ? s_menu.thumb : nullptr;
}
void statemenu_reset() { menu_init(); }
