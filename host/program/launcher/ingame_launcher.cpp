/*
 * Runs the launcher over a live game and decides whether its choices can be applied on the spot or
 * need a new process. A session copies the settings, freezes the guest, runs g_runner on records
 * filled by the bridge, and has the bridge write the result back into g_host_settings. It then
 * compares that with the copy: the first difference that needs a restart becomes the reason, and
 * with no reason the rest goes through ingame_launcher_apply_live. The copy and the mod state must
 * be read before the runner starts, since both may have changed by the time it returns.
 */
#include "host/program/launcher/ingame_launcher.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/host_log.h"
#include "exec/title.h"
#include "host/platform/audio_out.h"
#include "host/platform/host_util.h"
#include "host/platform/host_window.h"
#include "host/platform/text.h"
#include "host/platform/video.h"
#include "host/program/desktop_main.h"
#include "host/program/gl/gl_output.h"
#include "host/program/launcher/launcher_bridge.h"
#include "host/program/launcher/launcher_window.h"
#include "host/session/frame_loop.h"
#include "host/session/gamepad.h"
#include "host/session/host_context.h"
#include "host/session/hotkeys.h"
#include "host/session/pacer.h"
#include "host/session/present.h"
#include "host/settings/cmdline.h"
#include "host/settings/config.h"
#include "host/settings/keybinds.h"
#include "host/settings/rom_identity.h"
#include "state/rewind.h"
#include "state/runahead.h"
#include "state/savestate.h"

bool g_host_guest_frozen;

namespace {

IngameLauncherRunner g_runner = launcher_run;
// This and the resume path are static so that the pointers given to frame_loop_request_restart
// stay valid after the session has returned.
char g_relaunch_rom[1024];
char g_resume_path[1024];

// The whole file, or null when it cannot be read (within the ROM limit).
char *read_whole(const char *path, uint64_t *size, uint64_t limit) {
  TextReadStatus status = TEXT_READ_OK;
  return path && path[0] ? text_read_file_limited(path, size, limit, &status) : nullptr;
}

// Whether the chosen ROM is another game image than the running one.
bool rom_changed(const char *chosen, const char *running) {
  // An empty choice means the player kept the ROM, and equal paths spare reading the files. Beyond
  // that the bytes decide, so a renamed copy of the same image is no change, while a file that
  // cannot be read counts as one.
  if (!chosen[0] || !running || strcmp(chosen, running) == 0) return false;
  uint64_t a_size = 0, b_size = 0;
  char *a = read_whole(chosen, &a_size, kRomFileLimit), *b = read_whole(running, &b_size, kRomFileLimit);
  bool same = a && b && a_size == b_size && memcmp(a, b, (size_t)a_size) == 0;
  free(a);
  free(b);
  return !same;
}

// Compares two file readings where null means unreadable. Null against text differs, null against
// null does not, so mod state that was absent both before and after the launcher asks for no
// restart.
bool texts_differ(const char *a, uint64_t a_size, const char *b, uint64_t b_size) {
  if (!a || !b) return (a == nullptr) != (b == nullptr);
  return a_size != b_size || memcmp(a, b, (size_t)a_size) != 0;
}

// Blanks both switches under the common prefix and, when the title has one, under its own: a
// prefix of ABC gives ABC_INGAME_LAUNCHER_SELFTEST. The session calls this before a self-test
// restart, so the old values are gone from this process's environment by then.
void clear_selftest_switches() {
  static const char *const kNames[2] = {"INGAME_LAUNCHER_SELFTEST", "INGAME_LAUNCHER_SELFTEST_RESTART"};
  const GameDescriptor *d = g_host_descriptor;
  for (const char *name : kNames) {
    char var[128];
    snprintf(var, sizeof var, "TOLVANE_%s", name);
    setenv(var, "", 1);
    if (d && d->env_prefix && d->env_prefix[0]) {
      snprintf(var, sizeof var, "%s_%s", d->env_prefix, name);
      setenv(var, "", 1);
    }
  }
}

// The renderer a settings record chooses; an empty choice is the one the
// output method implies.
const char *renderer_id(const HostSettings &s) {
  // Resolving the empty choice lets two records be compared by effect: with OutputMethod 2 in
  // both, an empty Renderer and "opengl" give the same id, and no restart follows.
  if (s.Renderer[0]) return s.Renderer;
  return s.OutputMethod == 2 ? "opengl" : s.OutputMethod == 1 ? "software" : "auto";
}

// Goes by the window's actual flag rather than the Fullscreen setting. Without a window the cursor
// is shown.
void sync_cursor() {
  if (g_host_window && (SDL_GetWindowFlags(g_host_window) & SDL_WINDOW_FULLSCREEN)) SDL_HideCursor();
  else SDL_ShowCursor();
}

// The frame loop's restart: resume state (when saved) and ROM for the relaunch.
void request_restart(HostContext *ctx, bool resume) {
  frame_loop_request_restart(ctx, resume ? g_resume_path : nullptr, g_relaunch_rom);
}

}  // namespace

void ingame_launcher_set_runner(IngameLauncherRunner runner) { g_runner = runner ? runner : launcher_run; }

// Compares g_host_settings, already updated by the bridge, with the snapshot field by field, so
// costly steps run just for what changed. Vsync, the video settings hook and the key bindings are
// refreshed on each call. The session also comes here when a needed restart fails because the game
// could not be saved.
void ingame_launcher_apply_live(HostContext *ctx, const HostSettings *snap) {
  const HostSettings &s = g_host_settings;
  const GameDescriptor *d = g_host_descriptor;
  if (s.Fullscreen != snap->Fullscreen && g_host_window) {
    host_window_set_fullscreen(s.Fullscreen != 0);
    sync_cursor();
  }
  // A width or height of 0 means the window size follows the scale; a size set by the player is
  // left alone. The Fullscreen comparison below is there for leaving fullscreen, when the window
  // must get its scaled size back even if scale and aspect are unchanged.
  bool automatic = s.window_width == 0 || s.window_height == 0;
  if (automatic && !s.Fullscreen && g_host_window &&
      (s.WindowScale != snap->WindowScale || s.DisplayAspect != snap->DisplayAspect ||
       s.Fullscreen != snap->Fullscreen)) {
    // A scale of 0 keeps the current one. The size is then the base size times
    // g_host_window_scale: a 256x224 base at scale 3 gives 768x672.
    if (s.WindowScale) host_window_set_scale(s.WindowScale);
    SDL_SetWindowSize(g_host_window, host_window_base_width() * g_host_window_scale,
                      host_window_base_height() * g_host_window_scale);
  }
  int vsync = video_vsync_mode();
  gl_output_set_vsync(vsync);
  if (g_video_ops.settings_changed) g_video_ops.settings_changed();
  if (s.FrameBlend != snap->FrameBlend) frame_blend_configure();
  if (s.RunAhead != snap->RunAhead) runahead_set_frames(s.RunAhead);
  if (d && d->rewind_settings &&
      (s.rewind_enabled != snap->rewind_enabled || s.rewind_depth != snap->rewind_depth ||
       s.rewind_interval != snap->rewind_interval)) {
    // The new values are set before the buffers are freed and built again, so the history recorded
    // up to now is lost. That is why this runs just when one of the three values changed.
    rewind_configure(s.rewind_enabled, s.rewind_depth, s.rewind_interval);
    rewind_free();
    rewind_init();
  }
  // The start's own keybinds.ini: the command line's program path may be
  // relative to the folder the game was started from, which it has left.
  keybinds_load(g_desktop.program_file);
  bool pads_changed = false;
  for (int p = 0; p < 8; p++)
    if (s.SourceP[p] != snap->SourceP[p] || s.EnableGamepad[p] != snap->EnableGamepad[p]) pads_changed = true;
  // A rescan makes sense only once SDL's gamepad subsystem is running.
  if (pads_changed && SDL_WasInit(SDL_INIT_GAMEPAD)) pad_rescan(ctx);
}

void ingame_launcher_session(HostContext *ctx, bool *running, const char **exit_reason) {
  DesktopState &ds = g_desktop;
  host_log("in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)");
  static HostSettings snapshot;
  snapshot = g_host_settings;
  hotkey_dispatch(ctx, kCmdTurbo, false);  // Turbo let go
  uint64_t mods_size = 0;
  // Kept as text so that the state after the launcher can be compared with it; freed at the end of
  // the session.
  char *mods_before = ds.mods_active ? read_whole(ds.mod_state_path, &mods_size, kConfigFileLimit) : nullptr;
  g_host_guest_frozen = true;
  if (g_audio_out.stream) SDL_PauseAudioStreamDevice(g_audio_out.stream);
  if (g_host_window) SDL_HideWindow(g_host_window);

  static LauncherSettings settings;
  static LauncherGame game;
  launcher_fill_records(&settings, &game, ds.config_path, 1);
  char chosen[1024] = "";
  const char *running_rom = ds.rom_path[0] ? ds.rom_path : nullptr;
  int action = g_runner(ds.launcher_title, &settings, &game, ".", running_rom, chosen, sizeof chosen);
  host_log("in-game launcher: action=%d rom=%s", action, chosen[0] ? chosen : "(unchanged)");
  // Runs for quitting as well as for resuming, so changes made before a quit are still saved. When
  // no window could be opened the records hold no choice of the player's, and the game simply
  // resumes.
  if (action != kLauncherNoWindow) launcher_apply_settings(&settings, ds.config_path);

  if (g_host_window) {
    SDL_ShowWindow(g_host_window);
    SDL_RaiseWindow(g_host_window);
  }
  // Pumping first moves waiting system events into SDL's queue, so the flush catches a quit
  // request that was still on its way. Left in the queue, it could end the game the player wants
  // to resume.
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_EVENT_QUIT);
  sync_cursor();
  if (g_video_ops.settings_changed) g_video_ops.settings_changed();

  if (action == kLauncherQuit) {
    *running = false;
    *exit_reason = "player quit from the in-game launcher";
  } else if (action == kLauncherPlay) {
    const HostSettings &s = g_host_settings;
    const char *reason = nullptr;
    // The first match wins, and the ROM has to come first: its reason is the one that forbids a
    // resume state. If both the ROM and the audio rate changed, the restart must not load the old
    // game's state into the new one.
    if (rom_changed(chosen, running_rom)) reason = "a different ROM";
    else if (s.EnableAudio != snapshot.EnableAudio) reason = "audio output";
    else if (s.OutputMethod != snapshot.OutputMethod || strcmp(renderer_id(s), renderer_id(snapshot)) != 0)
      reason = "the renderer";
    else if (s.AudioFreq != snapshot.AudioFreq) reason = "the audio rate";
    else if (ds.mods_active) {
      uint64_t now_size = 0;
      char *mods_now = read_whole(ds.mod_state_path, &now_size, kConfigFileLimit);
      if (texts_differ(mods_before, mods_size, mods_now, now_size)) reason = "the mods";
      free(mods_now);
    }
    if (!reason && env_lookup("INGAME_LAUNCHER_SELFTEST_RESTART")) {
      clear_selftest_switches();
      reason = "the self-test";
    }
    // With no reason the game goes on in this process; otherwise the relaunch ROM is the chosen
    // one, else the running one, cut to 1023 bytes and terminated.
    if (!reason) {
      ingame_launcher_apply_live(ctx, &snapshot);
      host_log("in-game launcher CLOSED - settings applied, guest resuming");
      if (env_lookup("INGAME_LAUNCHER_SELFTEST")) hotkey_screenshot();
    } else {
      const char *rom = chosen[0] ? chosen : running_rom ? running_rom : "";
      size_t n = strnlen(rom, sizeof g_relaunch_rom - 1);
      memcpy(g_relaunch_rom, rom, n);
      g_relaunch_rom[n] = 0;
      bool resume = false, restart = false;
      if (strcmp(reason, "a different ROM") == 0) {
        restart = true;  // another game: nothing of this one carries over
      } else {
        host_mkdir("saves");
        if (!host_full_path("saves/resume.sav", g_resume_path, sizeof g_resume_path))
          snprintf(g_resume_path, sizeof g_resume_path, "saves/resume.sav");
        // The restart depends on this save. If it fails the game keeps running with what can be
        // applied live, so no progress is lost; the new settings are already in the config file.
        if (savestate_save_file(g_resume_path)) {
          resume = restart = true;
        } else {
          host_log("in-game launcher: %s changed but the game could not be saved to restart; it applies next time the "
                   "game starts",
                   reason);
          ingame_launcher_apply_live(ctx, &snapshot);
        }
      }
      if (restart) {
        request_restart(ctx, resume);
        *running = false;
        *exit_reason = "in-game launcher: restarting to apply a setting";
        host_log("in-game launcher: %s changed, which a running game cannot take; restarting%s", reason,
                 resume ? " from this moment" : "");
      }
    }
  }

  free(mods_before);
  g_host_guest_frozen = false;
  audio_flush();
  // A game that was paused before the launcher opened stays silent.
  if (g_audio_out.stream && !ctx->paused) SDL_ResumeAudioStreamDevice(g_audio_out.stream);
  frame_loop_hold_held(ctx);
  // The keys held over the launcher window (Return to resume) neither.
  frame_loop_hand_over(ctx, SDL_GetTicks());
  pacer_request_resync();
}

// Reads the switch on the first call and keeps it, so later changes to the environment have no
// effect. Base 0 lets strtol take 60 or 0x3C alike. The frame must match exactly, so a frame
// already passed when this is first called does not fire; after firing, -1 disarms it.
bool ingame_launcher_selftest_step(uint32_t frame) {
  static bool read = false;
  static long at = -1;
  if (!read) {
    read = true;
    const char *v = env_lookup("INGAME_LAUNCHER_SELFTEST");
    at = v ? strtol(v, nullptr, 0) : -1;
  }
  if (at < 0 || (long)frame != at) return false;
  fprintf(stderr, "[ingame_launcher_selftest] opening the launcher at frame %ld\n", at);
  fflush(stderr);
  at = -1;
  return true;
}
