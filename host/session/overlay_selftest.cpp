// Self-tests that drive the save-state browser at a chosen frame, for
// unattended runs: OVERLAY_SELFTEST opens it and presses X (save) and, with
// OVERLAY_SELFTEST_SAVELOAD, A (load); OVERLAY_SELFTEST_LOADAT opens it and
// presses A. Each switch is read once, at the first frame that reaches it.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "host/platform/host_util.h"
#include "host/session/present.h"
#include "host/session/run_diag.h"
#include "state/overlay_loop.h"
#include "state/state.h"

namespace {

constexpr uint32_t kPadA = 0x100, kPadX = 0x200, kSelectR = 0x804;

long frame_switch(const char *name) {
  const char *v = env_lookup(name);
  return v ? strtol(v, nullptr, 0) : -1;
}

// Opens the browser as the Select+R gesture does; true when it is open.
bool open_browser() {
  statemenu_open_gesture(0);
  statemenu_open_gesture(kSelectR);
  return statemenu_active() != 0;
}

void press(uint32_t bit, uint64_t tick) {
  statemenu_pad(bit, tick);
  statemenu_pad(0, tick + 1);
}

}  // namespace

void overlay_selftest_load_step(uint32_t frame) {
  static bool read = false;
  static long at = -1;
  if (!read) {
    read = true;
    at = frame_switch("OVERLAY_SELFTEST_LOADAT");
  }
  if (at < 0 || (long)frame != at) return;
  fprintf(stderr, "[overlay_selftest] loading the state saved earlier, at frame %ld\n", at);
  at = -1;
  if (open_browser()) {
    press(kPadA, SDL_GetTicks());
    if (statemenu_active()) statemenu_close();
    present_reset_after_load();
    fprintf(stderr, "[overlay_selftest] load issued\n");
  }
  fflush(stderr);
}

void overlay_selftest_browser_step(uint32_t frame) {
  static bool read = false;
  static long at = -1;
  if (!read) {
    read = true;
    at = frame_switch("OVERLAY_SELFTEST");
  }
  if (at < 0 || (long)frame != at) return;
  fprintf(stderr, "[overlay_selftest] opening save-state browser at frame %ld\n", at);
  at = -1;
  if (!open_browser()) {
    fprintf(stderr, "[overlay_selftest] FAILED: gesture did not open it\n");
    fflush(stderr);
    return;
  }
  for (int i = 0; i < 30; i++) overlay_present();
  uint64_t tick = SDL_GetTicks();
  if (env_lookup("OVERLAY_SELFTEST_SAVEONLY")) {
    fprintf(stderr, "[overlay_selftest] pad X (save) only\n");
    press(kPadX, tick);
  } else if (env_lookup("OVERLAY_SELFTEST_SAVELOAD")) {
    fprintf(stderr, "[overlay_selftest] pad X (save)...\n");
    press(kPadX, tick);
    overlay_present();
    fprintf(stderr, "[overlay_selftest] pad A (load)...\n");
    press(kPadA, tick + 2);
    fprintf(stderr, "[overlay_selftest] after load, menu is %s\n", statemenu_active() ? "open" : "closed");
  }
  if (statemenu_active()) statemenu_close();
  fprintf(stderr, "[overlay_selftest] pumped 30 present passes, closed: %s\n", statemenu_active() ? "STILL OPEN" : "ok");
  fflush(stderr);
  present_reset_after_load();
}
