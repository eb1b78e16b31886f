/*
 * Runs a game session in passes. A pass reacts to state loads, failed battery saves and events,
 * then idles while paused, waits for the pacer, shows the picture again or simulates one frame.
 * The FrameLoop inside the HostContext carries the state from pass to pass, and the pacer holds
 * the next simulation and presentation times. frame_loop_begin has to come first: it fills that
 * record and sets the static context pointer the rewind hooks use. Once running is cleared the
 * passes end, and host_shutdown writes what must be kept, tears the host down and may start a new
 * process.
 */
#include "host/session/frame_loop.h"

#include <SDL3/SDL.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/input/input.h"
#include "core/snes/emu_lock.h"
#include "core/snes/snes.h"
#include "diag/crash.h"
#include "diag/host_log.h"
#include "diag/script.h"
#include "exec/bridge.h"
#include "exec/title.h"
#include "host/platform/audio_out.h"
#include "host/platform/host_util.h"
#include "host/platform/host_window.h"
#include "host/platform/platform.h"
#include "host/platform/video.h"
#include "host/session/gamepad.h"
#include "host/session/host_context.h"
#include "host/session/hotkeys.h"
#include "host/session/overlay_host.h"
#include "host/session/present.h"
#include "host/session/run_diag.h"
#include "host/session/session_hooks.h"
#include "host/settings/config.h"
#include "host/settings/keybinds.h"
#include "host/settings/keymap.h"
#include "machine/machine.h"
#include "state/runahead.h"
#include "state/state.h"

#include "core/apu/apu_sync.h"

// POSIX leaves this declaration to the program; relaunch_self passes it on so that the new process
// inherits the environment.
extern char **environ;

SessionHooks g_session_hooks;

// The context of the loop that runs, for the filmstrip's hooks.
static HostContext *s_ctx;
// The battery save's runs of failures already said on screen.
static uint32_t s_failed_runs_said;

// May be null, so callers test the result before they use a hook.
static const GameDescriptor *desc() { return g_host_descriptor; }

// The game's hook turns the monitor's rate into the rate to present at. Without a hook, or when it
// answers 0 or less, the simulation rate is used.
static double presentation_rate_for(const FrameLoop &l, double display_hz) {
  const GameDescriptor *d = desc();
  double r = d && d->display_rate ? d->display_rate(display_hz) : 0.0;
  return r > 0 ? r : l.sim_hz;
}

static void install_rewind_hooks();

void frame_loop_begin(HostContext *ctx, double sim_hz) {
  s_ctx = ctx;
  FrameLoop &l = ctx->loop;
  l.frame = 0;
  l.running = true;
  l.exit_reason = "loop ended";
  l.presentations = 0;
  // Starts as paused so that the first pass of an unpaused session sees a change and resumes the
  // audio stream.
  l.last_paused = true;
  l.sim_hz = sim_hz;
  l.next_display_poll = 0;
  // Loads made before the loop count as seen; otherwise the first pass would flush the audio and
  // rebuild the rewind history for them.
  l.load_epoch = snes_state_load_count();
  l.script_timed_out = false;
  l.start_seconds = host_seconds();
  l.start_cpu_seconds = host_process_cpu_seconds();
  l.presentation_rate = presentation_rate_for(l, host_display_refresh_hz());
  pacer_reset(&l.pacer, l.start_seconds, l.sim_hz, l.presentation_rate);
  install_rewind_hooks();
  s_failed_runs_said = sram_failed_runs();
}

void frame_loop_start_paused(HostContext *ctx) { ctx->loop.pause_after_first_frame = true; }

void frame_loop_set_rom(HostContext *ctx, const char *rom_path) { ctx->loop.rom_path = rom_path; }

// For a caller that has dealt with a load itself: with the count noted here, the next pass does
// not flush the audio and rebuild the rewind history for it.
void frame_loop_loads_seen(HostContext *ctx, uint64_t count) { ctx->loop.load_epoch = count; }

// Only records the wish: the loop goes on until running is cleared, and host_shutdown then starts
// the new process. The pointers are kept, not the texts, so both strings must stay valid until
// then.
void frame_loop_request_restart(HostContext *ctx, const char *resume_state_path, const char *rom_path) {
  ctx->loop.restart_requested = true;
  ctx->loop.resume_state_path = resume_state_path;
  ctx->loop.rom_path = rom_path;
}

// The geometry is brought up to date first, even without a descriptor. render runs before the
// frame_ready hooks because those are handed the framebuffer.
void host_end_of_frame_hooks(uint32_t frame) {
  update_frame_geometry();
  const GameDescriptor *d = desc();
  if (!d) return;
  if (d->end_of_frame) d->end_of_frame(frame);
  if (d->game_info && d->game_info->render) d->game_info->render();
  if (d->frame_ready) d->frame_ready(g_host_framebuffer, frame);
  if (d->frame_ready2) d->frame_ready2(g_host_framebuffer, frame);
}

// For a kept frame, data points to a frame count and the hooks get that count plus one: 41 gives
// 42. That matches the direct path, which calls them after l.frame has been raised.
void host_runahead_frame_callback(void *data, bool kept) {
  const uint32_t *frame = static_cast<const uint32_t *>(data);
  if (kept) {
    host_end_of_frame_hooks((frame ? *frame : 0) + 1);
    return;
  }
  // A frame that is not kept is only rendered; end_of_frame and the frame_ready hooks do not hear
  // of it, so they see each game frame once.
  const GameDescriptor *d = desc();
  if (d && d->game_info && d->game_info->render) d->game_info->render();
}

static bool audio_open_now() { return g_audio_out.stream && g_audio_out.device; }

static void set_audio_paused(bool paused) {
  if (!g_audio_out.stream) return;
  if (paused) SDL_PauseAudioStreamDevice(g_audio_out.stream);
  else SDL_ResumeAudioStreamDevice(g_audio_out.stream);
}

// Sleeps in whole milliseconds and stops short of the target, since a sleep can overrun. With 10
// ms left it asks for 9; from 1.5 ms down it only yields and reads the clock again. A target
// already past returns at once.
static void wait_until(double target) {
  double now = host_seconds();
  double wait_start = now;
  while (target > now) {
    double ms = (target - now) * 1000.0;
    SDL_Delay(ms > 1.5 ? (Uint32)(ms - 0.5) : 0);
    now = host_seconds();
  }
  run_diag_stage(kStageDeadlineWait, now - wait_start);
}

// The buttons held now, without the second pad's stick, which frame_opportunity adds itself,
// shifted up by 12 bits.
static uint32_t p12_held_bits(const HostContext *ctx) {
  const HostInput &in = ctx->input;
  return ctx->pads[0].stick_dpad | in.keyboard | in.pad;
}

// Buttons down when an overlay closes must not act in the game. They stay masked until let go, and
// frame_opportunity drops each bit once its button is up.
void frame_loop_hold_held(HostContext *ctx) { ctx->loop.held_at_close |= p12_held_bits(ctx); }

// Guards the change from another window to the game. The guard time starts now and starts again at
// the first focus gain, because the window may get the keyboard much later than this call.
void frame_loop_hand_over(HostContext *ctx, uint64_t now_ms) {
  ctx->loop.hand_over_until = now_ms + kHandOverGuardMs;
  ctx->loop.hand_over_focus_pending = true;
  keybinds_withhold_held(SDL_GetKeyboardState(nullptr));
}

// Zero in held_over_since means the quiet time has not begun; held_over_have_keyboard starts it
// once the game window is known to receive keys. A null key array changes nothing.
void frame_loop_hand_over_held(HostContext *ctx, const bool *held) {
  if (!held) return;
  keybinds_hold_until_up(held);
  ctx->loop.held_over_since = 0;
  ctx->loop.held_over_pending = true;
}

// The game window has the keyboard (its focus, or a key event that shows it):
// the held-over keys' quiet time starts.
static void held_over_have_keyboard(HostContext *ctx) {
  if (!ctx->loop.held_over_pending || ctx->loop.held_over_since) return;
  ctx->loop.held_over_since = SDL_GetTicks();
  // Zero is taken for "not started", so a tick count of 0 is stored as 1.
  if (!ctx->loop.held_over_since) ctx->loop.held_over_since = 1;
}

// A key event: a key that goes down under the hand-over guard is withheld, a
// withheld key's presses and repeats set no player button through the key
// map either, and a key let go ends the withholding of every key no longer
// held. Everything else goes to the hotkeys.
static void route_key(HostContext *ctx, const SDL_KeyboardEvent *key) {
  const bool down = key->type == SDL_EVENT_KEY_DOWN;
  const int scancode = (int)key->scancode;
  held_over_have_keyboard(ctx);
  keybinds_until_up_event(scancode, down, SDL_GetTicks());
  // A key held over from the launcher window fires no command either: its
  // first repeat here looks like a new press.
  if (down && keybinds_until_up(scancode)) return;
  if (!down) keybinds_release_withheld(SDL_GetKeyboardState(nullptr));
  if (down && SDL_GetTicks() < ctx->loop.hand_over_until) keybinds_withhold_key(scancode);
  // Only presses that map to a player's button are dropped here. Other commands on a withheld key
  // still work, and releases pass through.
  if (down && keybinds_key_withheld(scancode) && hotkey_player_group(hotkey_lookup_key(key->key, key->mod)) >= 0)
    return;
  hotkey_key_event(ctx, key);
}

// Empties the event queue, offering each event to the gamepad code first. A quit only clears
// running; the events behind it are still handled, and frame_loop_pass ends afterwards.
static void route_events(HostContext *ctx) {
  SDL_Event e;
  bool redraw = false;
  while (SDL_PollEvent(&e)) {
    if (gamepad_event(ctx, &e)) continue;
    switch (e.type) {
      case SDL_EVENT_QUIT:
        ctx->loop.running = false;
        ctx->loop.exit_reason = "SDL_QUIT event";
        break;
      case SDL_EVENT_KEY_DOWN:
      case SDL_EVENT_KEY_UP:
        route_key(ctx, &e.key);
        break;
      case SDL_EVENT_WINDOW_FOCUS_GAINED:
        held_over_have_keyboard(ctx);
        if (ctx->loop.hand_over_focus_pending) {
          ctx->loop.hand_over_focus_pending = false;
          // The guard is timed afresh from the moment the window really has the keyboard, and only
          // for the first focus gain after a hand-over.
          ctx->loop.hand_over_until = SDL_GetTicks() + kHandOverGuardMs;
        }
        break;
      case SDL_EVENT_MOUSE_BUTTON_DOWN:
        if (e.button.button == SDL_BUTTON_LEFT && e.button.clicks == 2 && g_host_window &&
            !(g_host_window_flags & SDL_WINDOW_FULLSCREEN) && (SDL_GetModState() & SDL_KMOD_SHIFT)) {
          host_window_toggle_borderless();
        }
        break;
      case SDL_EVENT_MOUSE_WHEEL:
        if ((SDL_GetModState() & SDL_KMOD_CTRL) && e.wheel.y != 0) host_window_scale_step(e.wheel.y > 0 ? 1 : -1);
        break;
      case SDL_EVENT_WINDOW_RESIZED:
      case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
      case SDL_EVENT_WINDOW_EXPOSED:
        redraw = true;
        break;
      default:
        break;
    }
  }
  // No frame comes while paused: the window's new size gets the picture now.
  if (redraw && ctx->paused) hotkey_redraw_paused(ctx);
}

static void after_load_refresh() { present_reset_after_load(); }

static void statemenu_key_callback(int key, int repeat) { statemenu_key(key, repeat); }

// While the picture is frozen (the save-state browser, the rewind filmstrip)
// a pass waits for the next event instead of a fixed step: at most
// kFrozenIdleMs while nothing is held, so a toast still runs out in time,
// and the given step while a button is held, which the overlays repeat by
// the clock.
static void frozen_wait(const HostContext *ctx, uint32_t step_ms) {
  // With a null event pointer SDL leaves the event in the queue, so the overlay's own pump still
  // receives it.
  SDL_WaitEventTimeout(nullptr, (Sint32)(p12_held_bits(ctx) ? step_ms : kFrozenIdleMs));
}

// Runs the browser as a modal loop inside one pass. No guest frame is simulated until it closes,
// and the sound is stopped meanwhile.
static void run_state_browser(HostContext *ctx) {
  FrameLoop &l = ctx->loop;
  host_log("save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace on the keyboard)");
  l.browser_open = true;
  if (g_audio_out.stream) set_audio_paused(true);
  uint32_t pumps = 0;
  while (statemenu_active() && l.running) {
    overlay_pump_events(&l.running, statemenu_key_callback);
    if (!l.running) {
      l.exit_reason = "SDL_QUIT event";
      // Closing the menu lets it end in order; running alone would already stop this loop.
      statemenu_close();
    }
    overlay_selftest_pad_step(pumps);
    hotkey_read_keyboard_pads(ctx);  // keys bound to pad buttons steer the menu too
    statemenu_pad(p12_held_bits(ctx), SDL_GetTicks());
    overlay_present();
    frozen_wait(ctx, 8);
    pumps++;
  }
  l.browser_open = false;
  // The flush comes before the resume, so sound queued before the browser opened is not heard
  // after it. The stream then follows the session's own pause state, which may still be paused.
  audio_flush();
  set_audio_paused(ctx->paused);
  // The press that closed the browser may still be down. Buttons are masked through held_at_close
  // and keys are withheld, so neither reaches the game.
  l.held_at_close |= p12_held_bits(ctx);
  keybinds_withhold_held(SDL_GetKeyboardState(nullptr));
  host_log("save-state browser CLOSED after %u pumps - guest resuming", pumps);
  after_load_refresh();
}

// What the rewind filmstrip asks of the host around its modal loop.
static void rewind_log(const char *line) { host_log("%s", line); }
// Does for the filmstrip what run_state_browser does around its own loop. Held pad buttons are not
// masked here; they come through rewind_hold_buttons.
static void rewind_overlay_open(bool open) {
  s_ctx->loop.browser_open = open;
  if (open) {
    if (g_audio_out.stream) set_audio_paused(true);
    return;
  }
  audio_flush();
  set_audio_paused(s_ctx->paused);
  keybinds_withhold_held(SDL_GetKeyboardState(nullptr));
}
static uint32_t rewind_held_bits() { return p12_held_bits(s_ctx); }
static void rewind_hold_buttons(uint32_t buttons) { s_ctx->loop.held_at_close |= buttons; }
// A load the filmstrip reports is marked as seen, so the next pass does not throw the rewind
// history away for it.
static void rewind_loads_seen(uint64_t count) { s_ctx->loop.load_epoch = count; }
static uint64_t rewind_ticks() { return SDL_GetTicks(); }
static void rewind_sleep(uint32_t ms) { frozen_wait(s_ctx, ms); }

// The hooks are given by address, so the table is static and outlives this call. Its entries are
// positional and must keep the order of RewindHostHooks.
static void install_rewind_hooks() {
  static const RewindHostHooks hooks = {rewind_log,        rewind_overlay_open, rewind_held_bits, rewind_hold_buttons,
                                        rewind_loads_seen, after_load_refresh,  rewind_ticks,  rewind_sleep};
  rewind_set_host_hooks(&hooks);
}

static_assert(kRewindKeyReturn == SDLK_RETURN && kRewindKeyEscape == SDLK_ESCAPE && kRewindKeySpace == SDLK_SPACE &&
                  kRewindKeyRight == SDLK_RIGHT && kRewindKeyLeft == SDLK_LEFT,
              "the filmstrip's keys are SDL's key codes");

// Keeps the count between 2 and 8 whatever the descriptor says: 0 becomes 2 and 12 becomes 8.
// Without a descriptor it is 2.
static int player_count() {
  const GameDescriptor *d = desc();
  int n = d ? d->max_players : 2;
  if (n < 2) n = 2;
  if (n > 8) n = 8;
  return n;
}

// Shows one picture. When the presentation rate differs from the simulation rate, the pacer gives
// a blend factor for the moment between two simulated frames; in other cases it is 1.0. The pacer
// is advanced by the caller's time, not by the time after the upload.
static void present_now(FrameLoop &l, bool title_paced, double now) {
  g_present_alpha = title_paced && l.presentation_rate != l.sim_hz ? pacer_blend_alpha(&l.pacer, now) : 1.0;
  double present_start = host_seconds();
  present_frame();
  double present_end = host_seconds();
  run_diag_stage(kStageUploadPresent, present_end - present_start);
  run_diag_timing_row(l.frame, present_end);
  l.presentations++;
  pacer_advance_present(&l.pacer, now);
}

// The frame opportunity: false ends the pass early (a modal loop ran or the
// game is paused); the loop ends when running was cleared.
static void frame_opportunity(HostContext *ctx, bool pacing, bool title_paced, double now) {
  FrameLoop &l = ctx->loop;
  const HostInput &in = ctx->input;
  const PadSlot *pads = ctx->pads;
  const GameDescriptor *d = desc();

  // The keyboard is read before the held bits are gathered, so this frame already sees keys bound
  // to pad buttons.
  hotkey_read_keyboard_pads(ctx);
  overlay_selftest_load_step(l.frame);

  uint32_t buttons = statemenu_take_buttons(p12_held_bits(ctx));
  // A masked button stays masked only while it is held. With bits 0x3 masked and 0x1 still down,
  // 0x1 remains, and a new press of 0x2 counts again.
  l.held_at_close &= buttons;
  overlay_selftest_browser_step(l.frame);

  if (d && d->ingame_launcher) {
    bool selftest =
        g_session_hooks.ingame_launcher_selftest_step && g_session_hooks.ingame_launcher_selftest_step(l.frame);
    // Checked before the request and kept in its own variable, so the gesture's tracker is fed on
    // each pass that gets here and is not skipped by a short-circuit.
    bool gesture = pad_gesture_check(&ctx->launcher_gesture, buttons, pads[0].held) != 0;
    bool requested = hotkey_take_request(ctx, kRequestLauncher) || selftest;
    // The launcher does not open over another overlay. When it has run, the pass ends without a
    // simulated frame, and keys still down are withheld from the game.
    if ((requested || gesture) && !rewind_active() && !statemenu_active()) {
      if (g_session_hooks.ingame_launcher_session) g_session_hooks.ingame_launcher_session(ctx, &l.running, &l.exit_reason);
      keybinds_withhold_held(SDL_GetKeyboardState(nullptr));
      return;
    }
  }
  // Drops a launcher request that a game without the in-game launcher cannot answer. Left set, it
  // would keep a paused session from taking the idle branch in frame_loop_pass.
  hotkey_take_request(ctx, kRequestLauncher);
  bool rewind_gesture = pad_gesture_check(&ctx->rewind_gesture, buttons, pads[0].held) != 0;
  if (hotkey_take_request(ctx, kRequestRewind) || rewind_gesture) {
    // rewind_open may refuse; the pass then goes on and simulates its frame as usual.
    if (!rewind_active() && !statemenu_active() && rewind_open()) {
      rewind_filmstrip_loop(&l.running);
      if (!l.running) l.exit_reason = "SDL_QUIT event";
      return;
    }
  }
  // Buttons still held from the last overlay are masked out, so the press that closed the menu
  // cannot open it again at once.
  statemenu_open_gesture(buttons & ~l.held_at_close);
  if (hotkey_take_request(ctx, kRequestMenu)) {
    if (!statemenu_active()) statemenu_open_gesture(0x804);
  }
  if (statemenu_active()) {
    run_state_browser(ctx);
    return;
  }
  // A paused session comes this far only because a menu, rewind or launcher request was pending.
  // If nothing opened, it still must not simulate.
  if (ctx->paused) return;

  uint32_t script_bits = script_step();
  double guest_start = host_seconds();
  // The script is stepped before the frame runs, so the pass in which it finishes simulates
  // nothing. A timed-out wait is remembered, as host_shutdown turns it into exit code 3.
  if (script_finished()) {
    l.script_timed_out = script_until_timed_out();
    l.exit_reason = l.script_timed_out ? "script until timed out" : "script quit";
    l.running = false;
    return;
  }
  int count = player_count();
  int seats = snes_multitap_seats();
  // Pads beyond the seats plugged in are not set. With 5 players and 4 seats, pads 2 and 3 are
  // set; with fewer than two seats the loop does nothing. The first two players travel in the
  // input word below.
  if (seats < count) count = seats < 2 ? 2 : seats;
  for (int p = 2; p < count; p++)
    snes_set_pad(p, (uint16_t)(pads[p].stick_dpad | in.pad_p[p] | in.keyboard_p[p] | in.command_p[p]));
  if (d && d->frame_begin) d->frame_begin();

  double frame_start = host_seconds();
  EmuThreadState *t = emu_thread_state();
  // True only while a paced frame with open audio is simulated; it is cleared again after the
  // frame's work.
  t->in_paced_frame = pacing && audio_open_now();
  uint32_t present = script_present_bits();
  // A port counts as connected when a gamepad is open on it, its source setting is not 0, or the
  // script says so.
  bool port1 = pads[0].instance_id >= 0 || g_host_settings.SourceP[0] != 0 || (present & 1);
  bool port2 = pads[1].instance_id >= 0 || g_host_settings.SourceP[1] != 0 || (present & 2);
  // The first player's buttons lie from bit 0, the second's from bit 12, and bits 30 and 31 say
  // which ports are connected. A second stick value of 0x010 thus becomes 0x10000. held_at_close
  // masks only the player's own buttons, not the script's.
  uint32_t input = script_bits | (buttons & ~l.held_at_close) | ((uint32_t)pads[1].stick_dpad << 12) | ((uint32_t)port1 << 30) |
                   ((uint32_t)port2 << 31);
  // Turbo leaves run-ahead out. A result of 0 means run-ahead did not run the frame, so the plain
  // call does.
  bool via_runahead = !ctx->turbo && runahead_frame(input) != 0;
  if (!via_runahead) snes_run_frame(input);
  script_apply_forcepokes();
  osd_fps_tick();
  run_diag_stage(kStageGuest, host_seconds() - guest_start);
  l.frame++;
  g_present_frame_number = l.frame;
  if (d && d->frame_stats) {
    double since = host_seconds() - l.start_seconds;
    GameFrameStats stats = {l.frame, since, host_seconds() - frame_start,
                            audio_open_now() ? (double)g_host_settings.AudioFreq : 0.0};
    double hook_start = host_seconds();
    d->frame_stats(&stats);
    run_diag_stage(kStageGameHook, host_seconds() - hook_start);
  }
  if (l.frame == 1) host_log("first frame simulated");
  else if (l.frame % 3600 == 0) host_log("heartbeat: frame=%u", l.frame);
  // Turbo shows one frame in 16: frame 16, then 32. The skip flag is set before the end-of-frame
  // hooks below, which render the picture.
  bool turbo_skip = ctx->turbo && l.frame % 16 != 0;
  if (g_snes) g_snes->present_skip = turbo_skip;
  osd_turbo(ctx->turbo);
  double raster_start = host_seconds();
  // With run-ahead, host_runahead_frame_callback has already run these hooks for the kept frame; a
  // second call would count it twice.
  if (!via_runahead) host_end_of_frame_hooks(l.frame);
  // (The save-state menu takes its thumbnail from the frame when it saves;
  // rewind takes one on the frames it captures.)
  if (g_snes && g_snes->ppu) {
    bool wide = d && d->widescreen;
    int w = wide ? g_frame_geometry.frame_width : 256;
    rewind_capture_thumb(g_host_framebuffer, w, g_frame_geometry.frame_height);
  }
  rewind_tick();
  run_diag_stage(kStageRasterCapture, host_seconds() - raster_start);
  run_diag_state_trace(l.frame);
  t->in_paced_frame = 0;

  // Read again because the simulation took time, and the pacer must judge by the clock after it.
  now = host_seconds();
  // Without pacing the schedule is restarted at each frame, so when turbo ends the pacer does not
  // try to make up for deadlines that passed meanwhile.
  if (pacing) pacer_advance_sim(&l.pacer, now, d && d->title_paced && d->title_paced() != 0, snes_apu_ratio());
  else pacer_reset(&l.pacer, now, l.sim_hz, l.presentation_rate);

  bool last_frame = g_run_frames && l.frame >= g_run_frames;
  if (l.pause_after_first_frame && !ctx->paused) hotkey_pause_sign();  // on the picture that stays
  // A game without its own display rate presents each simulated frame; one with it waits until a
  // presentation is due. The last frame of a limited run is shown even if not due, though a turbo
  // skip still holds it back.
  if (!turbo_skip && (!title_paced || pacer_present_due(&l.pacer, now) || last_frame)) present_now(l, title_paced, now);
  if (last_frame) {
    l.exit_reason = "RUN_FRAMES reached";
    l.running = false;
  }
  // The pause comes after the first frame so that there is a picture to stand still on. The flag
  // is cleared first and so works once.
  if (l.pause_after_first_frame) {
    l.pause_after_first_frame = false;
    if (!ctx->paused) {
      host_log("paused at start (--paused); the pause key resumes");
      hotkey_dispatch(ctx, kCmdPauseDimmed, true);
    }
  }
}

// Does at most one simulated frame and returns whether the loop should go on. The caller repeats
// it, so events are routed again between waits, presentations and frames.
bool frame_loop_pass(HostContext *ctx) {
  FrameLoop &l = ctx->loop;
  if (!l.running) return false;
  uint64_t epoch = snes_state_load_count();
  // A state was loaded since the last pass: queued sound and the rewind history belong to the
  // moment before it, so both are dropped and the history starts anew.
  if (epoch != l.load_epoch) {
    audio_flush();
    rewind_free();
    rewind_init();
    l.load_epoch = epoch;
  }
  run_diag_pass_begin(l.frame + 1);
  sram_watch((uint64_t)(host_seconds() * 1000.0));
  // A battery save that begins to fail is said when it fails, not at exit
  // (also one that failed before a state was saved or loaded).
  if (sram_failed_runs() != s_failed_runs_said) {
    s_failed_runs_said = sram_failed_runs();
    char path[64];
    snprintf(path, sizeof path, "%s/save.srm", kSaveDir);
    overlay_host_save_failed(path, sram_failed_errno());
  }
  crash_test();
  double pump_start = host_seconds();
  route_events(ctx);
  if (!l.running) return false;
  // Keys held over from the launcher may lapse only once the quiet time has a start. When none is
  // left, the pending flag ends this check.
  if (l.held_over_pending && l.held_over_since) {
    uint64_t now_ms = SDL_GetTicks();
    keybinds_until_up_lapse(l.held_over_since, now_ms, kHandOverQuietMs);
    if (!keybinds_any_until_up()) l.held_over_pending = false;
  }
  pad_selftest_step(l.frame);
  run_diag_volume_demo(l.frame);
  run_diag_stage(kStageEventPump, host_seconds() - pump_start);
  // last_paused changes only while a stream exists, so a pause or resume made without audio is
  // still applied when a stream appears.
  if (ctx->paused != l.last_paused && g_audio_out.stream) {
    set_audio_paused(ctx->paused);
    l.last_paused = ctx->paused;
  }
  const bool *requests = ctx->requests;
  // A pending overlay request lets a paused session go on, so menus open over the pause. Otherwise
  // the pacer is reset each time, and resuming finds no backlog of missed frames.
  if (ctx->paused && !requests[kRequestMenu] && !requests[kRequestRewind] && !requests[kRequestLauncher]) {
    pacer_reset(&l.pacer, host_seconds(), l.sim_hz, l.presentation_rate);
    SDL_Delay(16);
    return l.running;
  }
  pad_keyboard_takes_dpad(ctx);
  bool pacing = !ctx->turbo && !g_host_settings.DisableFrameDelay;
  const GameDescriptor *d = desc();
  // A rate of 0 asks only whether the game sets its own presentation rate; the real one comes from
  // presentation_rate_for.
  bool title_paced = pacing && d && d->display_rate && d->display_rate(0) > 0;
  double now = host_seconds();
  // The monitor's rate can change during play, for instance when the window moves to another
  // screen, so it is asked for again every quarter second at most.
  if (now >= l.next_display_poll) {
    double rate = presentation_rate_for(l, host_display_refresh_hz());
    if (rate != l.presentation_rate) {
      l.presentation_rate = rate;
      pacer_set_present_hz(&l.pacer, now, rate);
    }
    l.next_display_poll = now + 0.25;
  }
  if (pacer_take_resync()) pacer_reset(&l.pacer, now, l.sim_hz, l.presentation_rate);
  // No simulation is due yet. A title-paced game may present between simulated frames: at 60
  // simulated and 144 shown per second, that is 2.4 pictures a frame. Other games just wait for
  // the next simulation time.
  if (pacing && !pacer_sim_due(&l.pacer, now)) {
    if (pacer_present_due(&l.pacer, now)) {
      if (title_paced) {
        present_now(l, true, host_seconds());
        wait_until(pacer_next_deadline(&l.pacer));
      } else {
        wait_until(l.pacer.next_sim);
      }
    } else {
      wait_until(title_paced ? pacer_next_deadline(&l.pacer) : l.pacer.next_sim);
    }
    return l.running;
  }
  frame_opportunity(ctx, pacing, title_paced, now);
  return l.running;
}

void frame_loop_run(HostContext *ctx) {
  while (frame_loop_pass(ctx)) {
  }
}

// Saves first, tears down second, relaunches last. Failures are gathered along the way, because
// the message boxes need the window's title and the exit code must reflect them.
int host_shutdown(HostContext *ctx, const char *config_path) {
  FrameLoop &l = ctx->loop;
  const GameDescriptor *d = desc();
  double end = host_seconds();
  double end_cpu = host_process_cpu_seconds();
  double wall = end - l.start_seconds;
  host_log("exit: %s after %u frames", l.exit_reason, l.frame);
  host_log("video totals: simulations=%u presentations=%llu seconds=%.3f", l.frame,
           (unsigned long long)l.presentations, wall);
  // -1 marks a CPU time that cannot be given: the first reading was negative or the second is
  // smaller.
  double cpu = l.start_cpu_seconds >= 0 && end_cpu >= l.start_cpu_seconds ? end_cpu - l.start_cpu_seconds : -1.0;
  double fps = wall > 0 ? l.frame / wall : 0.0;
  host_log("frame service: implementation=%s seconds=%.9f fps=%.3f cpu_seconds=%.9f", "HLE", wall, fps, cpu);
  char reasons[512];
  interp_reason_summary(reasons, sizeof reasons);
  host_log("slice ends by reason (quiescent: the spin detector's ends and the waits the loop skip carried out): %s", reasons);
  run_diag_shutdown(l.frame);
  // The autosave the next start resumes from; one that failed is said as a
  // failed battery save is, since the next start would resume an older moment.
  char autosave[128] = "";
  bool autosave_failed = false, autosave_previous = false;
  if (g_host_settings.Autosave) {
    savestate_autosave_path(autosave, sizeof autosave);
    // Looked up before the new autosave is tried, so a failure message can tell whether an older
    // file was there. Saving while savestates are not allowed is not counted as a failure.
    autosave_previous = platform_file_readable(autosave);
    autosave_failed = savestate_allowed() && !savestate_autosave(1);
  }
  // A failed settings write gets its own box and leaves the exit code alone, unlike a failed
  // battery save or autosave.
  if (g_host_settings.config_dirty && !WriteConfigFile(config_path)) {
    char text[400];
    snprintf(text, sizeof text,
             "The settings changed during play (the volume, the window and the like) could not be written to "
             "config.ini (%s), so the next start will not have them.",
             config_write_failure()[0] ? config_write_failure() : "not written");
    platform_message_box(1, g_host_window_title, text);
  }
  const bool battery_saved = sram_save_at_exit() != 0;
  char text[1600] = "";
  // The disk's advice closes the box only for a write that failed.
  bool write_failed = false;
  if (!battery_saved) {
    // Said as it is: a first run in a folder that cannot be written has no
    // previous file to keep.
    const bool previous = platform_path_exists("saves/save.srm");
    const char *kept = previous ? "saves/save.srm keeps the previous file" : "there is no previous saves/save.srm";
    const char *why = sram_save_failure()[0] ? sram_save_failure() : "not written";
    if (sram_saves_held()) {
      // A file found at start stands in the way, not the disk.
      host_log("exit: battery save FAILED: %s", why);
      fprintf(stderr, "[saves] the battery save at exit failed: %s\n", why);
      snprintf(text, sizeof text, "The battery save was not written, so the progress of this session is not saved: %s",
               why);
    } else {
      write_failed = true;
      host_log("exit: battery save FAILED: %s (%s)", kept, why);
      fprintf(stderr, "[saves] the battery save at exit failed: %s (%s)\n", kept, why);
      snprintf(text, sizeof text,
               previous ? "The battery save could not be written to saves/save.srm (%s), so the progress of this "
                          "session is not saved there (the previous file is kept)."
                        : "The battery save could not be written to saves/save.srm (%s), so the progress of this "
                          "session is not saved.",
               why);
    }
  }
  if (autosave_failed && savestate_autosave_refusal()[0]) {
    // Another cartridge's autosave stands at the name and could not be moved
    // aside: the disk may be fine, the sentence says what to do.
    host_log("exit: autosave NOT WRITTEN: %s", savestate_autosave_refusal());
    // Appended to the battery save's message, if there is one, with a blank line between, so both
    // failures appear in one box.
    size_t n = strlen(text);
    snprintf(text + n, sizeof text - n, "%s%s", n ? "\n\n" : "", savestate_autosave_refusal());
  } else if (autosave_failed) {
    write_failed = true;
    host_log("exit: autosave FAILED: %s", autosave_previous ? "the previous autosave is kept" : "there is none");
    fprintf(stderr, "[saves] the autosave at exit failed: %s %s\n",
            autosave_previous ? autosave : "there is no previous autosave in",
            autosave_previous ? "keeps the previous autosave" : autosave);
    size_t n = strlen(text);
    snprintf(text + n, sizeof text - n,
             autosave_previous
                 ? "%sThe autosave could not be written to %s, so the next start resumes the older moment that file "
                   "holds, not the end of this session."
                 : "%sThe autosave could not be written to %s, so the next start does not resume this session.",
             n ? "\n\n" : "", autosave);
  }
  if (text[0]) {
    size_t n = strlen(text);
    if (write_failed)
      snprintf(text + n, sizeof text - n,
               " Check that the game's folder can be written to and that the disk is not full.");
    platform_message_box(0, g_host_window_title, text);
  }
  // The game's shutdown hook runs while audio, video and window still exist. SDL_Quit comes last,
  // after the parts that use SDL have closed.
  rewind_free();
  runahead_free();
  frame_blend_shutdown();
  if (d && d->shutdown) d->shutdown();
  audio_close();
  if (g_video_ops.destroy) g_video_ops.destroy();
  pad_shutdown(ctx);
  pad_selftest_end();
  host_window_destroy();
  SDL_Quit();
  if (l.restart_requested) {
    // Everything is written: the new copy takes the folder over.
    platform_unlock_folder();
    // At most seven entries are used: the launcher switch and three pairs.
    const char *args[8];
    int n = 0;
    args[n++] = "--no-launcher";
    if (config_path) {
      args[n++] = "--config";
      args[n++] = config_path;
    }
    if (l.resume_state_path) {
      args[n++] = "--resume-state";
      args[n++] = l.resume_state_path;
    }
    // Added without a test, unlike the other two: relaunch_self refuses a null argument, so a
    // restart needs a ROM path.
    args[n++] = "--rom";
    args[n++] = l.rom_path;
    if (!relaunch_self(n, args)) {
      host_log("in-game launcher: restart FAILED; start the game again");
      return 1;
    }
    host_log("in-game launcher: restarted");
  }
  // A battery save or autosave that failed at exit is a failed run, whatever
  // else went well.
  return l.script_timed_out ? 3 : battery_saved && !autosave_failed ? 0 : 1;
}

// Starts this executable again with the given arguments and returns 1 once the process is
// launched, without waiting for it. Any refusal or failure returns 0, and the caller decides what
// to do.
int relaunch_self(int count, const char *const *arguments) {
  char exe[1024];
  if (!platform_module_path(exe, sizeof exe)) {
    fprintf(stderr, "[relaunch] cannot determine this executable's path\n");
    return 0;
  }
  // argv has 66 places: the executable, up to 64 arguments and the closing null.
  if (count < 0 || count > 64) return 0;
  // The arguments go to the new process as a list, never through a shell; the
  // length bound is the one a command line of the same arguments would have.
  char *argv[66];
  size_t length = strlen(exe);
  argv[0] = exe;
  for (int i = 0; i < count; i++) {
    if (!arguments[i]) return 0;
    // Counts a space and two quotes for each argument: "--rom" adds 1 + 5 + 2 = 8.
    length += 1 + strlen(arguments[i]) + 2;
    argv[i + 1] = const_cast<char *>(arguments[i]);
  }
  argv[count + 1] = nullptr;
  if (length > 8191) return 0;
  pid_t pid;
  int rc = posix_spawn(&pid, exe, nullptr, nullptr, argv, environ);
  // posix_spawn returns the error number itself and need not set errno, so rc goes to strerror.
  if (rc != 0) {
    fprintf(stderr, "[relaunch] posix_spawn failed (%d): %s\n", rc, strerror(rc));
    return 0;
  }
  return 1;
}
