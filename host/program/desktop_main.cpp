#include "host/program/desktop_main.h"

#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED
#include <SDL3/SDL_main.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "core/apu/apu_sync.h"
#include "core/cart/rom_loader.h"
#include "core/msu1/msu1.h"
#include "core/snes/machine.h"
#include "diag/crash.h"
#include "diag/framedump.h"
#include "diag/host_log.h"
#include "diag/script.h"
#include "exec/bridge.h"
#include "exec/callstack.h"
#include "exec/coverage_overrides.h"
#include "exec/dispatch.h"
#include "exec/title.h"
#include "host/platform/audio_out.h"
#include "host/platform/host_util.h"
#include "host/platform/host_window.h"
#include "host/platform/platform.h"
#include "host/platform/text.h"
#include "host/platform/video.h"
#include "host/program/gl/gl_output.h"
#include "host/program/launcher/ingame_launcher.h"
#include "host/program/launcher/launcher_bridge.h"
#include "host/program/launcher/launcher_window.h"
#include "host/session/frame_loop.h"
#include "host/session/gamepad.h"
#include "host/session/host_context.h"
#include "host/session/host_seams.h"
#include "host/session/hotkeys.h"
#include "host/session/overlay_host.h"
#include "host/session/pacer.h"
#include "host/session/present.h"
#include "host/session/run_diag.h"
#include "host/session/session_hooks.h"
#include "host/settings/cmdline.h"
#include "host/settings/config.h"
#include "host/settings/keybinds.h"
#include "host/settings/keymap.h"
#include "host/settings/rom_identity.h"
#include "launcher/codegen/codegen.h"
#include "machine/machine.h"
#include "mods/mod_host.h"
#include "state/runahead.h"
#include "state/slots.h"
#include "state/state.h"

DesktopState g_desktop;

// The state this program hands down to the session: input, pads, the loop,
// the gestures, turbo and the configuration's state.
static HostContext s_host;

static char s_stdout_buffer[4096], s_stderr_buffer[4096];

static const char kDefaultRomHint[] =
    "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not change "
    "which dump it is.";

// The launcher window is gone when play starts: a quit it left unread is its
// own, not the game's.
static void drop_pending_quit() {
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_EVENT_QUIT);
}

// A window close or a SIGTERM (SDL makes it a quit event) while start-up
// runs is kept in the queue: the frame loop's first pass reads it and the
// run ends there, through the ordinary shutdown.
static void keep_pending_quit() { SDL_PumpEvents(); }

// The mod resource check words its wrong-ROM message with the short forms.
static int mod_rom_identifier(const char *path, const KnownRomRow *rows, int count, const char *expected,
                              char *message, size_t message_size) {
  return rom_identify_file(path, rows, count, expected, nullptr, nullptr, nullptr, message, message_size);
}

static void build_accepted_list(const GameDescriptor *d) {
  DesktopState &s = g_desktop;
  int count = d->accepted_roms && d->accepted_rom_count > 0 ? d->accepted_rom_count : 0;
  free(s.accepted);
  s.accepted = static_cast<KnownRomRow *>(calloc((size_t)count + 1, sizeof(KnownRomRow)));
  s.accepted_count = 0;
  if (s.accepted) {
    if (count) memcpy(s.accepted, d->accepted_roms, sizeof(KnownRomRow) * (size_t)count);
    s.accepted_count = count;
    if (d->rom_sha256 && strlen(d->rom_sha256) == 64 && rom_find_known_dump(s.accepted, count, d->rom_sha256) < 0) {
      if (d->region && d->region[0]) snprintf(s.own_row_name, sizeof s.own_row_name, "%s (%s)", d->display_name, d->region);
      else snprintf(s.own_row_name, sizeof s.own_row_name, "%s", d->display_name);
      KnownRomRow &row = s.accepted[s.accepted_count++];
      row.name = s.own_row_name;
      row.sha256 = d->rom_sha256;
      row.crc32 = d->rom_crc32;
    }
  }
  snes_mod_runtime_set_rom_identifier(mod_rom_identifier);
  snes_mod_runtime_set_rom_catalog_c(s.accepted, s.accepted_count);
}

static void start_mods(const GameDescriptor *d) {
  if (!d->game_id || !d->game_id[0]) return;
  char root[1024];
  if (g_desktop.config_path) snprintf(root, sizeof root, "mods/preloaded");
  else if (!host_exe_relative_path("mods/preloaded", root, sizeof root)) return;
  if (snes_mod_runtime_initialize_c(root, d->game_id, d->rom_sha256 ? d->rom_sha256 : "")) {
    g_desktop.mods_active = true;
    snprintf(g_desktop.mod_state_path, sizeof g_desktop.mod_state_path, "%s/state.toml", root);
  } else {
    fprintf(stderr, "mods: unavailable: %s\n", snes_mod_runtime_last_error_c());
  }
}

// The ROM path as given when it names a file, else, for a relative path, the
// first of the fixed folders before it that does; made absolute when found.
// An absolute path names one file only: joining a folder before it would
// look up its tail somewhere else and run a file nobody chose or checked.
// A ROM found nowhere is reported by its name.
static void resolve_rom_path(char *rom, size_t size) {
  if (!rom[0]) return;
  char full[1024];
  bool absolute = rom[0] == '/' || rom[0] == '\\';
  for (const char *prefix : kRomSearchFolders) {
    if (absolute && prefix[0]) break;
    char candidate[2048];
    if (snprintf(candidate, sizeof candidate, "%s%.1023s", prefix, rom) >= (int)sizeof candidate) continue;
    if (platform_file_readable(candidate) && platform_full_path(candidate, full, sizeof full)) {
      if (prefix[0]) host_log("rom %s not found; using %s", rom, full);
      snprintf(rom, size, "%s", full);
      return;
    }
  }
  fprintf(stderr, "rom: %s: %s\n", rom, platform_path_exists(rom) ? "not a readable file" : "no such file");
}

static void check_debug_port() {
  const char *v = getenv("TOLVANE_DEBUG_PORT");
  if (!v || !v[0]) return;
  char *end = nullptr;
  long port = strtol(v, &end, 0);
  if (*end || port < 1 || port > 65535 || v[0] == '-' || v[0] == '+' || v[0] == ' ')
    fprintf(stderr, "[main] Ignoring invalid TOLVANE_DEBUG_PORT='%s'\n", v);
}

// What the crash report reads of the recompiled code.
static const char *crash_current_func() { return g_current_func; }
static const CrashExecHooks kCrashExecHooks = {
    crash_current_func,     callstack_depth,         callstack_level_name,        interp_current_pc,
    abandon_total_hits,     abandon_distinct_sites,  abandon_overflowed_hits,     callstack_json_stack_balance,
    callstack_json_abandons, dispatch_json_log,
};

// What a script reaches of the host and the state layer.
static void script_load_slot(int slot) {
  savestate_slot(2, slot);
  present_reset_after_load();
}
static void script_set_turbo(bool on) { hotkey_dispatch(&s_host, kCmdTurbo, on); }
static const char *script_toggle_renderer() {
  hotkey_dispatch(&s_host, 73, true);
  return (g_host_render_options & 1) ? "new" : "reference";
}
static const ScriptHostHooks kScriptHostHooks = {script_load_slot, hotkey_console_reset, script_set_turbo,
                                                 script_toggle_renderer, present_framebuffer};

// The program's file name, for messages.
static const char *host_program_name(const char *path) {
  if (!path || !path[0]) return "tolvane";
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Runs the launcher window before play; its ROM lands in the ROM path.
static int run_startup_launcher(const char *command_line_rom, const char *located) {
  DesktopState &s = g_desktop;
  host_log("launcher: opening GUI");
  static LauncherSettings settings;
  static LauncherGame game;
  launcher_fill_records(&settings, &game, s.config_path, 0);
  char initial[1024] = "";
  if (command_line_rom && command_line_rom[0]) snprintf(initial, sizeof initial, "%s", command_line_rom);
  else if (located && located[0]) snprintf(initial, sizeof initial, "%s", located);
  else host_read_rom_cfg(initial, sizeof initial);
  s.rom_path[0] = 0;
  int action = launcher_run(s.launcher_title, &settings, &game, ".", initial[0] ? initial : nullptr, s.rom_path,
                            sizeof s.rom_path);
  host_log("launcher: action=%d rom=%s", action, s.rom_path[0] ? s.rom_path : "(none)");
  if (game.close_callback) game.close_callback(0);
  if (action != kLauncherNoWindow) launcher_apply_settings(&settings, s.config_path);
  return action;
}

static bool is_power_of_two(unsigned v) { return v && !(v & (v - 1)); }

// The smallest image the cartridge loader takes.
constexpr uint64_t kSmallestRom = 32768;

static const char *read_failure_text(const char *path, TextReadStatus status) {
  static char text[200];
  switch (status) {
    case TEXT_READ_NOT_FILE: return "not a readable file (it is a folder or a device)";
    case TEXT_READ_TOO_LARGE:
      snprintf(text, sizeof text, "larger than %u MiB, far more than any Super Nintendo ROM",
               (unsigned)(kRomFileLimit >> 20));
      return text;
    default:
      if (!platform_path_exists(path)) return "no such file";
      snprintf(text, sizeof text, "cannot be read (%s)", strerror(errno));
      return text;
  }
}

// A ROM that cannot be loaded ends the run with its cause in the message box
// and on stderr; the run report keeps the message, and its copy is kept.
[[noreturn]] static void refuse_rom(const char *path, const char *cause) {
  // The file and its fault, then what to do next: the run ends here, so the
  // player picks another file at the next start, the dump the game needs.
  const DesktopState &s = g_desktop;
  const GameDescriptor *d = g_host_descriptor;
  char wanted[256] = "", next[400];
  if (d && s.expected_ok) rom_wanted_text(s.accepted, s.accepted_count, d->rom_sha256, wanted, sizeof wanted);
  if (wanted[0])
    snprintf(next, sizeof next, "Start the game again and pick another file: %s needs %s.",
             d->display_name ? d->display_name : "the game", wanted);
  else
    snprintf(next, sizeof next, "Start the game again and pick another file.");
  static char message[1900];
  snprintf(message, sizeof message, "unable to load rom\n\n%.1023s:\n%s\n\n%s", path && path[0] ? path : "(no ROM)",
           cause, next);
  fatal_error(message);
}

// What start-up hands from one step to the next.
struct Startup {
  const GameDescriptor *d;
  int argc;
  char **argv;
  HostOptions options;
  const char *program_for_files;  // the program's absolute path, or null
  bool rom_on_line;               // a ROM was named on the command line
  bool skip_check;                // the ROM needs no identity check (launcher, cache)
  char located[1024];             // a ROM found beside the game
  int window_width, window_height;
  bool window_held;               // the size was held to the display
  uint32_t window_flags;          // the SDL flags the window is created with
  int backend;                    // OutputMethod as the video backend was chosen
  char *rom;                      // the ROM file's bytes, for the whole run
};
// A step's result that lets start-up go on; any other is the exit code.
constexpr int kStartOn = -1;

// What stands at `path` when it is no plain file (a link not followed).
static const char *kind_at(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0) return nullptr;
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISLNK(st.st_mode)) return "a link";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return nullptr;
}

// The folder's saves, slots and settings belong to one running copy: a
// second one started on the same folder (a double-click done twice) would
// replace the first one's slot saves and, quitting later, its battery save
// and config.ini. It ends before it writes anything.
static int lock_working_folder(const GameDescriptor *d) {
  int held = platform_lock_folder(kFolderLockName);
  if (held == 1) return kStartOn;
  const int err = errno;
  char folder[1024];
  if (!platform_get_cwd(folder, sizeof folder)) snprintf(folder, sizeof folder, ".");
  const char *what = kind_at(kFolderLockName);
  if (held == 2) {
    if (what)
      host_log("folder lock: %s/%s is %s, not a file; the folder itself is locked instead", folder, kFolderLockName,
               what);
    else
      host_log("folder lock: %s/%s cannot be opened (%s); the folder itself is locked instead", folder,
               kFolderLockName, strerror(err));
    return kStartOn;
  }
  if (held < 0) {
    char probe[64];
    snprintf(probe, sizeof probe, "%s.%ld", kFolderLockName, (long)getpid());
    if (!platform_write_probe(probe)) {
      // A folder nothing can be written to: nothing this copy writes there
      // could replace another's files either.
      host_log("folder lock: %s/%s cannot be made (%s) and the folder cannot be written; it is not kept to one copy",
               folder, kFolderLockName, what ? what : strerror(err));
      return kStartOn;
    }
    // Saves can be written, but a second copy would not be kept out.
    char cause[160];
    if (what) snprintf(cause, sizeof cause, "is %s, not a file", what);
    else snprintf(cause, sizeof cause, "cannot be opened (%s)", strerror(err));
    char text[1800];
    snprintf(text, sizeof text,
             "%s/%s %s, and the folder cannot be locked instead, so this folder is not kept to one running copy: a "
             "second copy started here would write over this one's saves, slots and settings.\n\nStart only one "
             "copy here. Remove %s to have the folder kept to one copy again.",
             folder, kFolderLockName, cause, kFolderLockName);
    fprintf(stderr, "[folder] %s/%s %s, and the folder cannot be locked; it is not kept to one copy\n", folder,
            kFolderLockName, cause);
    host_log("folder lock: %s/%s %s, and the folder cannot be locked; it is not kept to one copy", folder,
             kFolderLockName, cause);
    platform_message_box(1, g_host_window_title, text);
    return kStartOn;
  }
  char text[1400];
  snprintf(text, sizeof text,
           "%s is already running in this folder (%s).\n\nThis copy does not start, so that it does not write over "
           "that copy's saves, slots and settings. Close the other copy first.",
           d->display_name, folder);
  // What the other copy holds: the lock file, or the folder itself where
  // something other than a file stands at the lock's name.
  char holds[160];
  if (what) snprintf(holds, sizeof holds, "%s is %s, not a file: it holds the folder itself", kFolderLockName, what);
  else snprintf(holds, sizeof holds, "it holds %s", kFolderLockName);
  fprintf(stderr, "[folder] %s is already running in %s (%s); this copy ends without writing there\n",
          d->display_name, folder, holds);
  fflush(stderr);
  platform_message_box(0, g_host_window_title, text);
  // Not even the run report: last_run_report.json in this folder is the
  // running copy's. Nothing else is open yet that an exit would close.
  fflush(stdout);
  fflush(stderr);
  _exit(1);
}

// The descriptor, the titles and geometry, crash handling and output.
static int start_descriptor(Startup &st) {
  DesktopState &s = g_desktop;
  const GameDescriptor *d = st.d;
  // 1. Descriptor.
  if (!d || !d->display_name || !d->game_info) {
    fprintf(stderr, "tolvane_desktop_main: descriptor needs display_name and game_info\n");
    return 2;
  }
  // 2. Titles and geometry.
  g_host_descriptor = d;
  if (d->window_title && d->window_title[0])
    snprintf(g_host_window_title, sizeof g_host_window_title, "%s", d->window_title);
  else
    snprintf(g_host_window_title, sizeof g_host_window_title, "%s (Recompiled)", d->display_name);
  if (d->launcher_title && d->launcher_title[0])
    snprintf(s.launcher_title, sizeof s.launcher_title, "%s", d->launcher_title);
  else
    snprintf(s.launcher_title, sizeof s.launcher_title, "%s \xE2\x80\x94 Launcher", d->display_name);
  s.simulation_hz = d->simulation_hz > 0 ? d->simulation_hz : kDefaultSimHz;
  present_set_frame_size(d->frame_width >= 1 ? d->frame_width : 256, d->frame_height >= 1 ? d->frame_height : 224);
  host_set_frame_width(g_frame_geometry.frame_width);
  // 3. Crash handling and output.
  crash_install_handlers();
  crash_set_exec_hooks(kCrashExecHooks);
  crash_set_fatal_routine(fatal_error);
  crash_set_notice_routine(host_crash_notice);
  interp_install_dump_hook();  // the write-log halt prints the bridge's recent history
  setvbuf(stdout, s_stdout_buffer, _IOFBF, sizeof s_stdout_buffer);
  setvbuf(stderr, s_stderr_buffer, _IOFBF, sizeof s_stderr_buffer);
  host_report(d->display_name, d->version ? d->version : "dev");
  return kStartOn;
}

// Command line, working directory, script, configuration and what follows from it.
static int start_paths_and_config(Startup &st) {
  DesktopState &s = g_desktop;
  HostSettings &cfg = g_host_settings;
  const GameDescriptor *d = st.d;
  HostOptions &options = st.options;
  host_context_init(&s_host);
  config_state_use(&s_host.config);
  // 4. Command line.
  s.program_path = st.argc >= 1 ? st.argv[0] : nullptr;
  // Every path from the command line is made absolute before anchoring moves
  // the working directory: a relative program path (build/bin/hollowmere)
  // would otherwise name a folder below the executable's own.
  static char program_file[1024];
  host_program_file(s.program_path, program_file, sizeof program_file);
  st.program_for_files = program_file[0] ? program_file : nullptr;
  s.program_file = st.program_for_files;
  int rc = host_handle_command_line(&st.argc, &st.argv, &options);
  if (rc >= 0) {
    // The usage printed or the command line refused: the game never ran, so
    // the run leaves no report where the player stands.
    crash_skip_exit_report();
    return rc;
  }
  // The frame budget of an automated run is checked with the command line: a
  // value that is no count refuses the run before anything is written.
  if (!run_diag_read_frame_budget()) {
    crash_skip_exit_report();
    return 1;
  }
  // 5. Working directory.
  if (!options.config) host_anchor_working_dir(st.program_for_files);
  // The folder's lock first: the stale names swept next could be a running
  // copy's files in flight.
  rc = lock_working_folder(d);
  if (rc >= 0) return rc;
  host_remove_stale_temporaries(options.config);
  // A script is read whole before anything starts: one that does not parse
  // ends the run here.
  if (options.script) {
    script_set_host_hooks(kScriptHostHooks);
    int script_rc = script_load(options.script);
    if (script_rc != kScriptLoaded) return script_rc;
  }
  // 6. Configuration.
  if (d->hotkeys_f7_f8) config_use_f7_f8_layout();
  if (d->ingame_launcher) config_enable_launcher_hotkey();
  config_set_player_count(d->max_players);
  read_config(options.config);
  s.config_path = options.config;
  if (d->rewind_settings) config_enable_rewind_keys();
  if (d->config_loaded) d->config_loaded();
  audio_update_gain();
  // 7. Key-map dump.
  if (env_lookup("KEYMAP_DUMP")) {
    keymap_dump_probe();
    fflush(stderr);
  }
  // 8. Migrations.
  if (config_volume_keys_migrated()) {
    host_log("config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - (rewriting config.ini)");
    WriteConfigFile(s.config_path);
  }
  if (config_deadzone_migrated()) {
    host_log("config: GamepadDeadzone moved from the former default 10000 (30%%) to %d (10%%) (rewriting config.ini)",
             3277);
    WriteConfigFile(s.config_path);
  }
  // 9.
  host_log("config parsed: output=%d new_renderer=%d scale=%d fullscreen=%d audio=%d freq=%d samples=%d",
           cfg.OutputMethod, cfg.NewRenderer, cfg.WindowScale, cfg.Fullscreen, cfg.EnableAudio, cfg.AudioFreq,
           cfg.AudioSamples);
  unsigned code_page = 0;
  if (!platform_code_page_is_utf8(&code_page))
    host_log("windows: process code page is %u, not UTF-8; paths with non-ASCII characters may fail", code_page);
  // 10. Pad gestures.
  pad_gesture_parse(&s_host.rewind_gesture, cfg.RewindGesture, "Select+R3", "rewind", "RewindGesture");
  if (d->ingame_launcher)
    pad_gesture_parse(&s_host.launcher_gesture, cfg.LauncherGesture, "Select+L3", "launcher", "LauncherGesture");
  // 11. Coverage overrides.
  coverage_set_overrides(options.expose_coverage_mod || cfg.ExposeCoverageMod, cfg.CoverageCapture,
                         options.coverage_capture);
  return kStartOn;
}

// The accepted ROMs and the mods found, then the ROM: from the command line, the
// launcher or the cache, with its identity checked.
static int start_rom_choice(Startup &st) {
  DesktopState &s = g_desktop;
  HostSettings &cfg = g_host_settings;
  const GameDescriptor *d = st.d;
  HostOptions &options = st.options;
  // 12. Accepted ROMs; 13. mods; 14. expected identity.
  build_accepted_list(d);
  start_mods(d);
  s.expected_ok = host_parse_expected_rom_identity(s.expected_sha256, &s.expected_crc32) != 0;
  // 15. ROM candidate.
  st.rom_on_line = options.rom && options.rom[0];
  char *located = st.located;
  located[0] = 0;
  if (!st.rom_on_line && !locate_rom(located, sizeof located)) located[0] = 0;
  // 16. The launcher decision.
  const char *video_driver = getenv("SDL_VIDEODRIVER");
  const char *no_launcher_env = getenv("TOLVANE_NO_LAUNCHER");
  bool launcher_skipped = options.script || options.framedump || options.paused ||
                          (video_driver && !strcmp(video_driver, "dummy")) || options.no_launcher ||
                          (no_launcher_env && no_launcher_env[0]);
  bool open_launcher = false;
  if (!launcher_skipped) {
    if (options.launcher) {
      open_launcher = true;
    } else if (!st.rom_on_line) {
      char cached[1024];
      if (cfg.SkipLauncher && host_read_rom_cfg(cached, sizeof cached) && cached[0] &&
          platform_file_readable(cached)) {
        snprintf(s.rom_path, sizeof s.rom_path, "%s", cached);
        host_log("launcher skipped (SkipLauncher=1, cached rom)");
        st.skip_check = true;
      } else {
        open_launcher = true;
      }
    }
  }
  // 17. The launcher window.
  if (open_launcher) {
    // The launcher's Controls page shows the keys the game will read.
    keybinds_load(st.program_for_files);
    int action = run_startup_launcher(st.rom_on_line ? options.rom : nullptr, located);
    if (action == kLauncherQuit) {
      host_log("exit: player quit from the launcher");
      return 0;
    }
    if (action == 3) {
      platform_unlock_folder();  // the rebuilt game takes the folder over
      codegen_relaunch(s.rom_path);  // the rebuild: does not return
      return 0;
    }
    if (action == kLauncherPlay) {
      if (!s.rom_path[0]) {
        fprintf(stderr, "launcher: LAUNCH returned without a ROM path%s; refusing to fall back to a file picker\n", "");
        return 1;
      }
      drop_pending_quit();
      st.skip_check = true;
    }
  }
  // 18. ROM choice with the identity check.
  if (!st.skip_check) {
    const char *candidate = st.rom_on_line ? options.rom : located[0] ? located : nullptr;
    RomChoiceContext ctx = {s.expected_ok ? d->rom_sha256 : nullptr, s.accepted, s.accepted_count, d->display_name,
                            d->rom_hint && d->rom_hint[0] ? d->rom_hint : kDefaultRomHint};
    const char *values[2] = {s.program_path ? s.program_path : "tolvane", candidate};
    if (!host_choose_rom(candidate ? 2 : 1, values, s.rom_path, sizeof s.rom_path, &ctx)) {
      host_print_usage(s.program_path, nullptr);
      fprintf(stderr, "\nYou must legally own a copy of %s.\n", d->display_name);
      fflush(stderr);
      // Started from a menu or a file manager, nobody reads stderr.
      // What was looked for, and a remembered ROM that has gone, are said
      // here too: stderr is not where a player started from a file manager looks.
      char gone[1100] = "", remembered[1024] = "";
      if (host_read_rom_cfg(remembered, sizeof remembered) && remembered[0] && !platform_path_exists(remembered))
        snprintf(gone, sizeof gone, "\n\nrom.cfg names %s, which is no longer there.", remembered);
      char text[2600];
      snprintf(text, sizeof text,
               "No ROM to run: none was named, found beside the game (it looks for \"%s\" or rom.sfc) or "
               "chosen.%s\n\nStart the game with the ROM's path (%s <rom>), or without --no-launcher to choose it "
               "in the launcher.\n\nYou must legally own a copy of %s.",
               d->rom_file_name && d->rom_file_name[0] ? d->rom_file_name : "rom.sfc", gone,
               host_program_name(s.program_path), d->display_name);
      platform_message_box(0, g_host_window_title, text);
      return 1;
    }
  }
  // 19. ROM path.
  resolve_rom_path(s.rom_path, sizeof s.rom_path);
  host_log("rom resolved: %s", s.rom_path);
  return kStartOn;
}

// The mod plan for the chosen ROM, and the debug port.
static int start_mods(Startup &) {
  DesktopState &s = g_desktop;
  // 20. Mod plan.
  if (s.mods_active && !snes_mod_runtime_commit_c(s.rom_path)) {
    fprintf(stderr, "mods: plan rejected: %s\n", snes_mod_runtime_last_error_c());
    return 1;
  }
  // 21. Debug port.
  check_debug_port();
  return kStartOn;
}

// A window larger than the display would open partly off the screen, and one
// beyond what the window system takes fails (X refuses 99999x99999) or stalls
// the start for seconds: it is held to the primary display's usable area, and
// the line that asked for it is named.
static void fit_window_to_display(Startup &st) {
  SDL_Rect usable = {0, 0, 0, 0};
  SDL_DisplayID display = SDL_GetPrimaryDisplay();
  if (!display || !SDL_GetDisplayUsableBounds(display, &usable)) return;
  // The window manager's frame is not known before the window exists: the
  // picture itself is held to the usable area.
  const HostBorders borders = {0, 0, 0, 0};
  bool explicit_size = g_host_settings.window_width > 0 && g_host_settings.window_height > 0;
  HostWindowFit fit = {st.window_width, st.window_height, explicit_size ? 0 : (int)g_host_window_scale};
  if (!host_window_fit(&fit, usable, borders)) return;
  const char *place = explicit_size ? config_window_size_place() : config_window_scale_place();
  const char *where = place[0] ? place : "[video]";
  if (explicit_size)
    fprintf(stderr, "%s: WindowSize = %dx%d is larger than the screen shows (%dx%d); the window opens at %dx%d\n",
            where, st.window_width, st.window_height, usable.w, usable.h, fit.width, fit.height);
  else
    fprintf(stderr, "%s: WindowScale = %d makes a %dx%d window, larger than the screen shows (%dx%d); the window "
            "opens at %dx%d (scale %d)\n", where, (int)g_host_window_scale, st.window_width, st.window_height,
            usable.w, usable.h, fit.width, fit.height, fit.scale);
  // An explicit size the screen cannot show counts with the refused lines;
  // a scale is only too large for this screen (the reader names one beyond 10).
  if (place[0] && explicit_size) config_report_place(place);
  st.window_width = fit.width;
  st.window_height = fit.height;
  st.window_held = true;
  if (!explicit_size) host_window_set_scale(fit.scale);
}

// Settings made safe, SDL, the keys, the window size and the video backend.
static int start_platform(Startup &st) {
  DesktopState &s = g_desktop;
  HostSettings &cfg = g_host_settings;
  const GameDescriptor *d = st.d;
  // 22. Settings made safe.
  pad_slots_reset(&s_host);
  s.widescreen_columns = d->widescreen ? (g_frame_geometry.frame_width - 256) / 2 : 0;
  s.widescreen_flag = s.widescreen_columns != 0;
  host_set_render_options((uint32_t)cfg.NoSpriteLimits << 3 | cfg.NewRenderer);
  present_set_render_flags(g_host_render_options);
  st.window_flags = SDL_WINDOW_RESIZABLE;
  if (cfg.Fullscreen == 1 || cfg.Fullscreen == 2) st.window_flags |= SDL_WINDOW_FULLSCREEN;
  host_window_set_scale(cfg.WindowScale == 0 ? 2 : cfg.WindowScale);
  if (cfg.AudioFreq < 11025 || cfg.AudioFreq > 48000) cfg.AudioFreq = 44100;
  if (cfg.AudioChannels < 1 || cfg.AudioChannels > 2) cfg.AudioChannels = 2;
  if (!is_power_of_two(cfg.AudioSamples)) cfg.AudioSamples = 2048;
  // 23. SDL.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_SetMainReady();
  if (!SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    host_log("SDL_Init FAILED: %s", SDL_GetError());
    printf("Failed to init SDL: %s\n", SDL_GetError());
    return 1;
  }
  platform_x11_guard_errors();
  overlay_host_install(&s_host);
  const char *vd = SDL_GetCurrentVideoDriver(), *ad = SDL_GetCurrentAudioDriver();
  host_log("SDL init ok: video=%s audio=%s", vd ? vd : "(none)", ad ? ad : "(none)");
  {
    char compiled[32], linked[32];
    int v = SDL_GetVersion();
    snprintf(compiled, sizeof compiled, "%d.%d.%d", SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_MICRO_VERSION);
    snprintf(linked, sizeof linked, "%d.%d.%d", SDL_VERSIONNUM_MAJOR(v), SDL_VERSIONNUM_MINOR(v), SDL_VERSIONNUM_MICRO(v));
    crash_note_sdl(compiled, linked, vd, ad);
  }
  // 24. Keys.
  keybinds_load(st.program_for_files);
  // 25. Window size.
  if (cfg.window_width > 0 && cfg.window_height > 0) {
    st.window_width = cfg.window_width;
    st.window_height = cfg.window_height;
  } else {
    int fw = g_frame_geometry.frame_width;
    st.window_width = (d->window_base_width ? d->window_base_width(fw) : (fw * 5 + 2) / 4) * g_host_window_scale;
    st.window_height = (d->window_base_height ? d->window_base_height() : 240) * g_host_window_scale;
  }
  fit_window_to_display(st);
  // 26. Video backend.
  choose_renderer(find_configured_renderer());
  st.backend = cfg.OutputMethod;
  if (st.backend == 2) {
    gl_output_set_vsync(video_vsync_mode());
    gl_output_set_present_hook(d->present_rect);
    gl_output_install(&g_video_ops);
    st.window_flags |= SDL_WINDOW_OPENGL;
  } else {
    g_video_ops = kVideoSdlOps;
  }
  return kStartOn;
}

// The ROM read whole and the machine started on it.
static int start_machine(Startup &st) {
  DesktopState &s = g_desktop;
  HostSettings &cfg = g_host_settings;
  const GameDescriptor *d = st.d;
  // 27. ROM and machine: the whole file, within the largest plausible ROM.
  // The identity check read this file already and hashed it: its bytes and
  // digest come over together, so the ROM is neither read nor hashed again.
  uint64_t rom_size = 0;
  RomCheckedFile checked;
  RomDigest digest;
  bool have_digest = host_take_checked_rom(s.rom_path, &checked) != 0;
  char *rom;
  if (have_digest) {
    rom = reinterpret_cast<char *>(checked.data);
    rom_size = checked.size;
    digest.offset = checked.hashed_offset;
    digest.size = checked.hashed_size;
    memcpy(digest.sha256, checked.sha256, sizeof digest.sha256);
  } else {
    TextReadStatus status = TEXT_READ_OK;
    rom = text_read_file_limited(s.rom_path, &rom_size, kRomFileLimit, &status);
    if (!rom) refuse_rom(s.rom_path, read_failure_text(s.rom_path, status));
  }
  st.rom = rom;
  if (rom_size < kSmallestRom) {
    char cause[160];
    snprintf(cause, sizeof cause, "rom too small (%u bytes; a Super Nintendo ROM holds at least 32 KiB)",
             (unsigned)rom_size);
    refuse_rom(s.rom_path, cause);
  }
  host_log("rom loaded: %u bytes", (unsigned)rom_size);
  const uint8_t *rom_bytes = reinterpret_cast<const uint8_t *>(rom);
  char no_rom[320];
  if (!snes_rom_has_header(rom_bytes, (size_t)rom_size, no_rom, sizeof no_rom)) {
    // A fault that says what the file is not ("not a Super Nintendo ROM")
    // follows the file's name; one about its header ("its header stands at
    // ...") is a sentence of its own, as the launcher shows it.
    if (strncmp(no_rom, "not ", 4) == 0) refuse_rom(s.rom_path, no_rom);
    char sentence[sizeof no_rom + 2];
    snprintf(sentence, sizeof sentence, "%c%s.", toupper((unsigned char)no_rom[0]), no_rom + 1);
    refuse_rom(s.rom_path, sentence);
  }
  if (d->rom_loaded) d->rom_loaded(rom_bytes, (size_t)rom_size);
  snes_set_game_hooks(d->game_info);
  msu1_set_rom_path(s.rom_path);  // an automatic MSU-1 pack lives beside the ROM
  Snes *machine = SnesInitWithDigest(rom_bytes, (size_t)rom_size, have_digest ? &digest : nullptr);
  host_log("SnesInit: %s", machine ? "ok" : "FAILED");
  if (!machine)
    refuse_rom(s.rom_path, "the machine could not start this file as a cartridge (its header names a board this "
                           "build does not run)");
  // Remembered only now that it has loaded: a file that fails to load keeps
  // the ROM that last played.
  host_write_rom_cfg(s.rom_path);
  if (s.mods_active) snes_mod_runtime_activate_plugins_c();
  frame_blend_configure();
  runahead_set_frames(cfg.RunAhead);
  runahead_from_env();
  return kStartOn;
}

// The game window and its renderer.
static int start_window(Startup &st) {
  HostSettings &cfg = g_host_settings;
  // 28. Window.
  if (!host_window_create(st.window_width, st.window_height, st.window_flags)) {
    host_log("SDL_CreateWindow FAILED: %s", SDL_GetError());
    printf("Failed to create window: %s\n", SDL_GetError());
    return 1;
  }
  // Held to the display, the window is also placed on it.
  if (st.window_held) SDL_SetWindowPosition(g_host_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  SDL_SetWindowHitTest(g_host_window, host_window_hit_test, nullptr);
  host_log("window created: %dx%d flags=0x%x", st.window_width, st.window_height, (unsigned)g_host_window_flags);
  SDL_ShowWindow(g_host_window);
  SDL_RaiseWindow(g_host_window);
  keep_pending_quit();
  // 29. Renderer.
  if (!g_video_ops.init(g_host_window)) {
    host_log("renderer init FAILED (output_method=%d)", cfg.OutputMethod);
    return 1;
  }
  host_log("renderer initialized: %s", st.backend == 2 ? "opengl" : st.backend == 1 ? "sdl-software" : "sdl");
  return kStartOn;
}

// The emulation lock, the title's music player and the audio device.
// Without a sound device the game does not start. Started from a menu or a
// file manager nobody reads standard output, so the message box says it too,
// with the two ways to play without one.
static void tell_no_sound_device() {
  const char *why = SDL_GetError();
  char config[1100], cwd[1024];
  if (g_desktop.config_path && g_desktop.config_path[0])
    snprintf(config, sizeof config, "%s", g_desktop.config_path);
  else if (platform_get_cwd(cwd, sizeof cwd))
    snprintf(config, sizeof config, "%s/config.ini", cwd);
  else
    snprintf(config, sizeof config, "config.ini");
  char text[1600];
  snprintf(text, sizeof text,
           "Failed to open audio device: %s\n\nThe game needs a sound device to start. To play without sound, "
           "set EnableAudio = 0 under [Sound] in %s, or start the game with SDL's dummy sound driver "
           "(SDL_AUDIODRIVER=dummy in the environment).",
           why && why[0] ? why : "no device", config);
  fflush(stdout);  // the line above the box, for a log read while it is open
  platform_message_box(0, g_host_window_title, text);
}

static int start_audio(Startup &st) {
  HostSettings &cfg = g_host_settings;
  const GameDescriptor *d = st.d;
  // 30. Emulation lock.
  if (!audio_lock_create()) fatal_error("No mutex");
  // 31. The title's music player.
  audio_start_title_player(d->spc_player_factory);
  // 32. Audio.
  if (cfg.EnableAudio) {
    if (!audio_open(cfg.AudioFreq, cfg.AudioSamples)) {
      tell_no_sound_device();
      return 1;
    }
  } else {
    host_log("audio disabled in config");
  }
  return kStartOn;
}

// Saves, pads, resume state, the loop's state and overlays, then the frame loop.
static int run_loop(Startup &st) {
  DesktopState &s = g_desktop;
  HostSettings &cfg = g_host_settings;
  const GameDescriptor *d = st.d;
  HostOptions &options = st.options;
  // 33-34.
  update_frame_geometry();
  sram_ensure_dirs();
  sram_load();
  // A cut battery save or a backup without its save, and what was done.
  if (sram_load_notice()[0]) platform_message_box(1, g_host_window_title, sram_load_notice());
  // 35. Pad self-test.
  pad_selftest_begin();
  // 36. Gamepads.
  pad_scan_at_start(&s_host);
  // 37-38. Autosave and resume state.
  if (cfg.Autosave) {
    savestate_autosave(2);
    present_reset_after_load();
  }
  if (options.resume_state) {
    if (savestate_load_file(options.resume_state)) {
      present_reset_after_load();
      host_log("resume state %s: %s", "loaded", options.resume_state);
      // Only the runtime's own hand-over file is used up by the load. A slot
      // file named here stays, and so does an older image that carries no
      // processor block: it cannot resume the guest before the first frame.
      const char *slash = strrchr(options.resume_state, '/');
      const char *name = slash ? slash + 1 : options.resume_state;
      if (strcmp(name, "resume.sav") == 0 && savestate_loaded_processor()) remove(options.resume_state);
      else host_log("resume state kept: %s", options.resume_state);
    } else {
      host_log("resume state %s: %s", "FAILED to load (kept)", options.resume_state);
    }
  }
  // 39-40.
  if (options.framedump && framedump_begin(options.framedump)) snes_set_frame_end_callback(framedump_frame_end);
  if (d->rewind_settings) rewind_configure(cfg.rewind_enabled, cfg.rewind_depth, cfg.rewind_interval);
  snes_enable_guest_clock();
  // 41. What the session reaches of the program: the in-game launcher.
  g_session_hooks.ingame_launcher_selftest_step = ingame_launcher_selftest_step;
  g_session_hooks.ingame_launcher_session = ingame_launcher_session;
  // 42-44. Loop state, switches, clocks and pacer.
  frame_loop_begin(&s_host, s.simulation_hz);
  if (options.paused) frame_loop_start_paused(&s_host);
  frame_loop_set_rom(&s_host, s.rom_path);
  runahead_set_capture(host_runahead_frame_callback, &s_host.loop.frame);
  run_diag_read();
  // 45. Overlays.
  rewind_init();
  overlay_host_startup_notes();
  const char *osd = env_lookup("OSD_FPS");
  if ((osd && strtol(osd, nullptr, 10) != 0) || cfg.DisplayPerfInTitle) osd_show_fps(true);
  frame_loop_loads_seen(&s_host, snes_state_load_count());
  statemenu_set_screenshot(present_capture_thumbnail);
  // 46.
  host_log("entering main loop");
  keep_pending_quit();
  // A key still held from the launcher window (Return to play) does not
  // press the game's button until it is let go, repeats included.
  frame_loop_hand_over(&s_host, SDL_GetTicks());
  frame_loop_hand_over_held(&s_host, launcher_window_keys_held_at_close());
  frame_loop_run(&s_host);
  return kStartOn;
}

// The configuration written back, the relaunch if one was asked for, and the
// exit code.
static int shut_down(Startup &st) {
  int code = host_shutdown(&s_host, g_desktop.config_path);
  free(st.rom);
  fflush(stdout);
  fflush(stderr);
  return code;
}

// Start-up in its fixed order, one step at a time; the first step that fails
// ends the run with its exit code.
int tolvane_desktop_main(const GameDescriptor *d, int argc, char **argv) {
  static Startup st;
  st = Startup{};
  st.d = d;
  st.argc = argc;
  st.argv = argv;
  using Step = int (*)(Startup &);
  static const Step kSteps[] = {start_descriptor, start_paths_and_config, start_rom_choice, start_mods,
                                start_platform,   start_machine,          start_window,     start_audio,
                                run_loop};
  for (Step step : kSteps) {
    int rc = step(st);
    if (rc != kStartOn) return rc;
  }
  return shut_down(st);
}
