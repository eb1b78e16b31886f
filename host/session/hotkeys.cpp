// Hotkey commands.
#include "host/session/hotkeys.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdio>

#include "diag/host_log.h"
#include "host/platform/audio_out.h"
#include "host/platform/host_util.h"
#include "host/platform/host_window.h"
#include "host/session/gamepad.h"
#include "host/session/host_context.h"
#include "host/session/host_seams.h"
#include "host/session/overlay_host.h"
#include "host/session/pacer.h"
#include "host/session/present.h"
#include "host/session/session_hooks.h"
#include "host/settings/config.h"
#include "host/settings/keybinds.h"
#include "state/runahead.h"
#include "state/osd.h"
#include "state/slots.h"
#include "state/state.h"

static const uint8_t kControlBits[12] = {4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11};

static bool g_cursor_visible = true;
// The pause was the dimmed one; the --paused sign is up.
static bool s_paused_dimmed, s_pause_sign;

uint16_t hotkey_control_bit(int position) {
  return position >= 0 && position < 12 ? (uint16_t)(1u << kControlBits[position]) : 0;
}

bool hotkey_cursor_visible(void) { return g_cursor_visible; }

int hotkey_player_group(int command) {
  if (command >= kCmdControls && command < kCmdControlsP2) return 0;
  if (command >= kCmdControlsP2 && command < kCmdLoad) return 1;
  if (command >= kCmdControlsP3 && command < kCmdToggleVSync) return (command - kCmdControlsP3) / 12 + 2;
  return -1;
}

static void set_bit(uint32_t *word, uint32_t bit, bool on) {
  if (on) *word |= bit;
  else *word &= ~bit;
}

static void player_button(HostInput *in, int command, bool pressed) {
  int group = hotkey_player_group(command);
  if (group < 2) {
    int position = (command - kCmdControls) % 12;
    set_bit(&in->keyboard, (uint32_t)hotkey_control_bit(position) << (12 * group), pressed);
  } else {
    int position = (command - kCmdControlsP3) % 12;
    uint32_t word = in->command_p[group];
    set_bit(&word, hotkey_control_bit(position), pressed);
    in->command_p[group] = (uint16_t)word;
  }
}

// The cursor alternates with each toggle whatever the window did, as the
// command always has; it starts shown, so the first toggle hides it.
static void toggle_fullscreen(void) {
  bool full = (g_host_window_flags & SDL_WINDOW_FULLSCREEN) == 0;
  host_window_set_fullscreen(full);
  if (g_cursor_visible) SDL_HideCursor();
  else SDL_ShowCursor();
  g_cursor_visible = !g_cursor_visible;
  g_host_settings.Fullscreen = full ? 1 : 0;
  g_host_settings.config_dirty = 1;
}

void hotkey_dim_target(SDL_Renderer *renderer) {
  if (!renderer) return;
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0x9F);
  SDL_RenderFillRect(renderer, nullptr);
}

// SDL leaves the back buffer undefined after a present, so the last frame is
// drawn again before it is darkened; the OpenGL output does the same itself.
static void dim_picture(void) {
  SDL_Renderer *renderer = video_sdl_renderer();
  if (!renderer) {
    if (g_session_hooks.gl_redraw_dimmed) g_session_hooks.gl_redraw_dimmed();
    return;
  }
  video_sdl_redraw_last_frame();
  hotkey_dim_target(renderer);
  SDL_RenderPresent(renderer);
}

static void end_pause_sign(void) {
  if (!s_pause_sign) return;
  s_pause_sign = false;
  osd_toast("Resumed", 1000);
}

void hotkey_pause_sign(void) {
  char keys[160];
  keymap_keys_for_command(kCmdPauseDimmed, keys, sizeof keys);
  if (!keys[0]) keymap_keys_for_command(kCmdPause, keys, sizeof keys);
  char text[200];
  if (keys[0]) snprintf(text, sizeof text, "PAUSED: %s resumes", keys);
  else snprintf(text, sizeof text, "PAUSED");
  // Up until the pause ends: nothing runs out while the picture is frozen.
  overlay_host_notice(text, nullptr, 24 * 3600 * 1000);
  s_pause_sign = true;
}

void hotkey_redraw_paused(HostContext *ctx) {
  if (!ctx->paused) return;
  present_frame();
  if (s_paused_dimmed) dim_picture();
}

void hotkey_console_reset(void) {
  host_log("console reset");
  snes_console_reset(1);
  // The machine's reset restarts the audio pull; the title's music player
  // starts again from silence with it.
  audio_reset_title_player();
  present_reset_after_load();
}

static void toggle_vsync(void) {
  g_host_settings.VSync = g_host_settings.VSync == 0 ? 1 : 0;
  g_host_settings.config_dirty = 1;
  int mode = video_vsync_mode();
  if (g_session_hooks.gl_set_vsync) g_session_hooks.gl_set_vsync(mode);
  video_settings_changed(mode);
}

void hotkey_dispatch(HostContext *ctx, int command, bool pressed) {
  if (hotkey_player_group(command) >= 0) {
    player_button(&ctx->input, command, pressed);
    return;
  }
  if (command == kCmdTurbo) {
    ctx->turbo = pressed;
    return;
  }
  if (!pressed) return;
  if (command >= kCmdLoad && command < kCmdSave) {
    savestate_slot(2, command - kCmdLoad);
    present_reset_after_load();
    return;
  }
  if (command >= kCmdSave && command < kCmdFullscreen) {
    // A save that failed is shown as well as logged: the player would
    // otherwise count on a state that is not there.
    int slot = command - kCmdSave;
    if (!savestate_slot_ok(1, slot)) {
      char text[64];
      snprintf(text, sizeof text, "SAVE TO SLOT %02d FAILED", slot + 1);
      overlay_host_notice(text, nullptr, 4000);
    }
    return;
  }
  HostSettings &s = g_host_settings;
  switch (command) {
    case kCmdFullscreen: toggle_fullscreen(); break;
    case kCmdReset: hotkey_console_reset(); break;
    case kCmdPause:
      ctx->paused = !ctx->paused;
      s_paused_dimmed = false;
      if (!ctx->paused) end_pause_sign();
      break;
    case kCmdPauseDimmed:
      ctx->paused = !ctx->paused;
      s_paused_dimmed = ctx->paused;
      if (ctx->paused) dim_picture();
      else end_pause_sign();
      break;
    case kCmdWindowBigger: host_window_scale_step(+1); break;
    case kCmdWindowSmaller: host_window_scale_step(-1); break;
    case kCmdDisplayPerf: osd_toggle_fps(); break;
    case kCmdToggleRenderer:
      // A trial switch of the line renderer: not written back to config.ini.
      host_set_render_options(g_host_render_options ^ 1);
      s.NewRenderer = g_host_render_options & 1;
      printf("New renderer = %x\n", s.NewRenderer);
      overlay_host_notice(s.NewRenderer ? "Renderer: layered (new)" : "Renderer: per-pixel (reference)", nullptr,
                          2000);
      break;
    case kCmdToggleWidescreen:
      // The launcher's Play and Picture pages choose the wide modes.
      printf("Widescreen is a per-title presentation setting; the launcher's Picture page chooses it.\n");
      overlay_host_notice("Widescreen: set in launcher", nullptr, 2500);
      break;
    case kCmdVolumeUp: audio_volume_step(+1); break;
    case kCmdVolumeDown: audio_volume_step(-1); break;
    case kCmdSaveStateMenu: ctx->requests[kRequestMenu] = true; break;
    case kCmdRewind: ctx->requests[kRequestRewind] = true; break;
    case kCmdScreenshot: hotkey_screenshot(); break;
    case kCmdOpenLauncher:
      if (host_title_ingame_launcher()) ctx->requests[kRequestLauncher] = true;
      break;
    case kCmdToggleVSync: toggle_vsync(); break;
    case kCmdToggleFrameBlend:
      s.FrameBlend = !s.FrameBlend;
      s.config_dirty = 1;
      frame_blend_configure();
      break;
    case kCmdToggleRunAhead:
    {
      // One more per press; a count that would be negative (or past the
      // counter's end, where it would wrap) is off. The count is stored as it
      // is; at most kRunaheadMaxFrames frames of it are run.
      int64_t next = (int64_t)s.RunAhead + 1;
      s.RunAhead = next < 0 || next > INT32_MAX ? 0 : (int32_t)next;
      s.config_dirty = 1;
      runahead_set_frames(s.RunAhead);
      char text[64];
      if (s.RunAhead > kRunaheadMaxFrames)
        snprintf(text, sizeof text, "Run-ahead: %d (%d frames run)", (int)s.RunAhead, kRunaheadMaxFrames);
      else if (s.RunAhead)
        snprintf(text, sizeof text, "Run-ahead: %d frame%s", (int)s.RunAhead, s.RunAhead > 1 ? "s" : "");
      else snprintf(text, sizeof text, "Run-ahead off");
      overlay_host_notice(text, nullptr, 2000);
      break;
    }
    default: break;
  }
}

bool hotkey_repeats(int command) {
  return hotkey_player_group(command) >= 0 || command == kCmdTurbo || command == kCmdVolumeUp ||
         command == kCmdVolumeDown || command == kCmdWindowBigger || command == kCmdWindowSmaller;
}

bool hotkey_take_request(HostContext *ctx, HostRequest request) {
  bool raised = ctx->requests[request];
  ctx->requests[request] = false;
  return raised;
}

void hotkey_read_keyboard_pads(HostContext *ctx) {
  HostInput &in = ctx->input;
  const bool *keys = SDL_GetKeyboardState(nullptr);
  uint32_t kb = 0;
  if (g_host_settings.SourceP[0] == 1 || g_host_settings.SourceP[0] == 2) kb |= keybinds_read_pad(keys, 1);
  if (g_host_settings.SourceP[1] == 1) kb |= (uint32_t)keybinds_read_pad(keys, 2) << 12;
  in.keyboard = kb;
  for (int p = 3; p <= 8; p++)
    in.keyboard_p[p - 1] = g_host_settings.SourceP[p - 1] == 1 ? keybinds_read_pad(keys, p) : 0;
}

void hotkey_key_event(HostContext *ctx, const SDL_KeyboardEvent *event) {
  if (!event) return;
  bool down = event->type == SDL_EVENT_KEY_DOWN;
  int command = hotkey_lookup_key(event->key, event->mod);
  if (!command) return;
  // A key held down repeats its press; a toggle acts once per press (Alt+Return
  // held would otherwise switch the window back and forth), and only the steps
  // of a level (volume, window size) go on while the key is held.
  if (down && event->repeat && !hotkey_repeats(command)) return;
  if (down && hotkey_player_group(command) < 0) {
    keybinds_withhold_key((int)event->scancode);
    static const struct {
      SDL_Keymod mod;
      SDL_Scancode key;
    } kModifiers[6] = {{SDL_KMOD_LSHIFT, SDL_SCANCODE_LSHIFT}, {SDL_KMOD_RSHIFT, SDL_SCANCODE_RSHIFT},
                       {SDL_KMOD_LCTRL, SDL_SCANCODE_LCTRL},   {SDL_KMOD_RCTRL, SDL_SCANCODE_RCTRL},
                       {SDL_KMOD_LALT, SDL_SCANCODE_LALT},     {SDL_KMOD_RALT, SDL_SCANCODE_RALT}};
    for (const auto &m : kModifiers)
      if (event->mod & m.mod) keybinds_withhold_key((int)m.key);
  }
  hotkey_dispatch(ctx, command, down);
}
