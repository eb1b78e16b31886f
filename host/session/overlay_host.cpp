#include "host/session/overlay_host.h"

#include <SDL3/SDL.h>

#include "host/platform/host_util.h"
#include "host/platform/video.h"
#include "host/session/gamepad.h"
#include "host/session/hotkeys.h"
#include "host/session/present.h"
#include "host/settings/keymap.h"
#include "state/overlay_loop.h"

static_assert(kOverlayKeyEscape == SDLK_ESCAPE && kOverlayKeyBackspace == SDLK_BACKSPACE,
              "the overlays' key codes are SDL's");
static_assert(SDL_GAMEPAD_BUTTON_SOUTH == 0 && SDL_GAMEPAD_BUTTON_DPAD_DOWN == 12 &&
                  SDL_GAMEPAD_BUTTON_DPAD_LEFT == 13,
              "the self-test pad's buttons are SDL's gamepad buttons");

namespace {

uint64_t ticks_ms() { return SDL_GetTicks(); }
uint64_t perf_counter() { return SDL_GetPerformanceCounter(); }
uint64_t perf_frequency() { return SDL_GetPerformanceFrequency(); }

// Gamepad events go to the host's pad handling first; what it takes is not
// the overlay's.
bool next_event(OverlayEvent *out) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (gamepad_event(&e)) continue;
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

void selftest_seen(int mode) {
  if (mode == 1) g_pad_selftest.browser_seen = true;
  if (mode == 2) g_pad_selftest.rewind_seen = true;
}

void selftest_fail() { g_pad_selftest.failed = true; }

}  // namespace

void overlay_host_install() {
  const OverlayHooks hooks = {ticks_ms,   perf_counter, perf_frequency, next_event,    lookup_key,
                              hotkey_dispatch, begin_frame, end_frame,  last_frame,    present_draw_osd_overlays,
                              env_lookup, selftest_mode, selftest_button, selftest_seen, selftest_fail};
  overlay_install_hooks(&hooks);
}
