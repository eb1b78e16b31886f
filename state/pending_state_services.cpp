// Stand-ins for the save-state, rewind and overlay services until they are
// built. Each one a user can reach says so on stderr, one line per use,
// flushed at once (the host runs with fully buffered output); none reports a
// success it did not have.
#include <cstdio>

#include "state/state.h"

static void not_built(const char *what) {
  std::fprintf(stderr, "[state] %s is not built yet\n", what);
  std::fflush(stderr);
}

uint32_t statemenu_take_buttons(uint32_t buttons) { return buttons; }

// The menu would open on a new press of Select+R (all of 0x804 held, not all
// held before), from the pad gesture or from the menu key's request.
static uint32_t s_menu_buttons;
int statemenu_open_gesture(uint32_t buttons) {
  bool now = (buttons & 0x804) == 0x804, before = (s_menu_buttons & 0x804) == 0x804;
  s_menu_buttons = buttons;
  if (now && !before) not_built("the save-state menu");
  return 0;
}
int statemenu_active() { return 0; }
void statemenu_close() {}
void statemenu_pad(uint32_t, uint64_t) {}
void statemenu_key(int, int) {}
void statemenu_capture_thumb(const uint32_t *, int, int) {}
void statemenu_set_screenshot(bool (*)(uint32_t *, int *, int *)) {}

void overlay_pump_events(bool *, void (*)(int, int)) {}
void overlay_present() {}
void overlay_selftest_pad_step(uint32_t) {}
void overlay_selftest_pad_release() {}

void osd_fps_tick() {}
void osd_show_fps(bool on) {
  if (on) not_built("the FPS counter");
}
void osd_toggle_fps() { not_built("the FPS counter"); }
// Called every frame: said once per turbo press.
void osd_turbo(bool on) {
  static bool shown;
  if (on && !shown) not_built("the TURBO label");
  shown = on;
}
void osd_volume(int value) {
  char what[64];
  std::snprintf(what, sizeof what, "the volume bar (volume %d)", value < 0 ? 0 : value > 100 ? 100 : value);
  not_built(what);
}
int osd_toast_canvas(const uint32_t **image, int *width, int *height) {
  *image = nullptr;
  *width = *height = 0;
  return 0;
}
int osd_volume_canvas(const uint32_t **image, int *width, int *height) {
  *image = nullptr;
  *width = *height = 0;
  return 0;
}
void osd_presented() {}
