/*
 * Translates between the host's settings and title descriptor and the plain records the launcher
 * window works on. launcher_fill_records builds both records and keeps a copy of the settings as
 * filled; launcher_apply_settings compares the edited record with that copy, updates
 * g_host_settings, and writes the changed keys to the config file. A fill must therefore come
 * before each apply. Strings and tables the records point to live in g_bridge, which the next fill
 * or apply overwrites.
 */
#include "host/program/launcher/launcher_bridge.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec/title.h"
#include "host/platform/audio_out.h"
#include "host/platform/host_util.h"
#include "host/platform/video.h"
#include "host/program/desktop_main.h"
#include "host/session/gamepad.h"
#include "host/settings/config.h"
#include "host/settings/keymap.h"
#include "host/settings/rom_identity.h"
#include "launcher/codegen/codegen.h"
#include "launcher/model/cvn_platform.h"
#include "mods/mod_host.h"

namespace {

const char kDefaultRomHint[] =
    "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not change "
    "which dump it is.";

// The generic display-mode list. The settings know four modes; the fourth,
// which a title without its own list can still hold, is the stretched one.
const char *const kGenericModes[4] = {"4:3 (CRT)", "8:7 (Square pixels)", "1:1 (Square frame)", "Stretched"};

// Backing store for pointers handed out in LauncherGame and g_host_settings, so it has to outlive
// each launcher run.
struct BridgeState {
  LauncherSettings filled;  // the settings record as the last fill left it
  char region_label[64];
  char shader[512];
  // Owned here and allocated by fill_known_dumps, which frees the previous table first. A
  // LauncherGame from an earlier fill must not be used after that.
  CvnKnownDump *known;
  int known_count;
};
BridgeState g_bridge;

const GameDescriptor *desc() { return g_host_descriptor; }

bool has_own_modes(const GameDescriptor *d) { return d && d->display_mode_labels && d->display_mode_count > 0; }

// Compares hex digests without regard to case by folding A to F. Texts of different length differ,
// because the shorter one's terminator meets a digit.
bool hex_text_equal(const char *a, const char *b) {
  for (;; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'F') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'F') y = (char)(y - 'A' + 'a');
    if (x != y) return false;
    if (!x) return true;
  }
}

// The launcher chooses a pad as a 1-based position in the connected list;
// the pad assignment keeps a device's instance id + 1.
uint32_t pad_device_instance(int position) {
  if (position <= 0 || !SDL_WasInit(SDL_INIT_GAMEPAD)) return 0;
  int count = 0;
  SDL_JoystickID *ids = SDL_GetGamepads(&count);
  // The added 1 keeps 0 free for "no device". With connected ids 3 and 7, position 2 gives 8, and
  // position 3 gives 0.
  uint32_t id = ids && position <= count ? (uint32_t)ids[position - 1] + 1 : 0;
  SDL_free(ids);
  return id;
}

// Turns the host's values into the launcher's own codes. The record arrives zeroed, so fields
// skipped here, such as rewind for a title without it, stay 0. launcher_apply_settings holds the
// reverse conversions, and the two must be changed together.
void fill_settings(LauncherSettings *ls, const GameDescriptor *d) {
  const HostSettings &s = g_host_settings;
  ls->output_method = s.OutputMethod;
  ls->window_scale = s.WindowScale ? s.WindowScale : 2;
  ls->fullscreen = s.Fullscreen;
  ls->ignore_aspect_ratio = s.IgnoreAspectRatio;
  ls->linear_filtering = s.LinearFiltering;
  // An index outside the title's list, or outside the four generic modes, falls back to the first
  // mode so that the launcher never indexes past its labels.
  if (has_own_modes(d))
    ls->display_mode = s.DisplayAspect < d->display_mode_count ? s.DisplayAspect : 0;
  else
    ls->display_mode = s.DisplayAspect < 4 ? s.DisplayAspect : 0;
  if (s.Shader) snprintf(ls->shader_path, sizeof ls->shader_path, "%s", s.Shader);
  ls->enable_audio = s.EnableAudio;
  ls->audio_freq = s.AudioFreq;
  ls->volume = s.Volume;
  for (int p = 0; p < 8; p++) {
    // A source written in the config is taken as it is. Otherwise it is worked out from
    // EnableGamepad: 2 stands for a pad, and without one player 1 gets 1 and the others 0.
    if (config_source_explicit(p))
      ls->input_source[p] = s.SourceP[p];
    else if (p == 0)
      ls->input_source[p] = s.EnableGamepad[0] ? 2 : 1;
    else
      ls->input_source[p] = s.EnableGamepad[p] ? 2 : 0;
    // Rounds to the nearest percent of 32767: 10000 gives 1016383 / 32767 = 31. Applying 31 stores
    // 10158, which reads back as 31, so the percentage survives the round trip.
    ls->deadzone_percent[p] = (s.GamepadDeadzone * 100 + 16383) / 32767;
  }
  ls->skip_launcher = s.SkipLauncher;
  ls->frame_blend = s.FrameBlend ? 1 : 0;
  ls->run_ahead = s.RunAhead;
  // The codes differ on the two sides: 2 becomes 3, 1 stays 1, and anything else becomes 2.
  ls->vsync_mode = s.VSync == 2 ? 3 : s.VSync == 1 ? 1 : 2;
  ls->renderer_index = find_configured_renderer();
  if (d && d->rewind_settings) {
    ls->rewind_enabled = s.rewind_enabled;
    ls->rewind_depth = s.rewind_depth;
    ls->rewind_interval = s.rewind_interval;
  }
}

// The count is set only after the allocation succeeded, so a failure leaves a null table with
// count 0 and not a count without rows.
void fill_known_dumps(LauncherGame *g) {
  free(g_bridge.known);
  g_bridge.known = nullptr;
  g_bridge.known_count = 0;
  const DesktopState &ds = g_desktop;
  if (ds.accepted && ds.accepted_count > 0) {
    g_bridge.known = static_cast<CvnKnownDump *>(calloc((size_t)ds.accepted_count, sizeof(CvnKnownDump)));
    if (g_bridge.known) {
      for (int i = 0; i < ds.accepted_count; i++) {
        const KnownRomRow &r = ds.accepted[i];
        g_bridge.known[i] = {r.name, r.sha256, r.sha1, r.crc32, launcher_rom_matches_expected(&r), r.note};
      }
      g_bridge.known_count = ds.accepted_count;
    }
  }
  g->known_dumps = g_bridge.known;
  g->known_dump_count = g_bridge.known_count;
}

// Fills the game record and also corrects display_mode and shader_path in the settings record, so
// it has to run after fill_settings. Without a descriptor the record holds just the platform
// profile.
void fill_game(LauncherGame *g, LauncherSettings *ls, const GameDescriptor *d, const char *config_path, int in_game) {
  const HostSettings &s = g_host_settings;
  memset(g, 0, sizeof *g);
  cvn_platform_profile("snes", g);
  if (!d) return;
  g->display_name = d->display_name;
  if (d->region && d->region[0]) {
    snprintf(g_bridge.region_label, sizeof g_bridge.region_label, "(%s)", d->region);
    g->region_label = g_bridge.region_label;
  }
  // No save path is offered while the game is running.
  g->save_path = in_game ? nullptr : d->sram_path;
  g->player_count = d->max_players > 1 ? d->max_players : 1;
  g->expected_crc32 = g_desktop.expected_crc32;
  g->has_expected_sha256 = g_desktop.expected_ok ? 1 : 0;
  g->expected_sha256 = g_desktop.expected_ok ? g_desktop.expected_sha256 : nullptr;
  g->expected_sha256_present = g_desktop.expected_ok ? 1 : 0;
  g->alt_rom_sha1 = d->alt_rom_sha1;
  g->alt_rom_sha1_count = d->alt_rom_sha1 ? d->alt_rom_sha1_count : 0;
  fill_known_dumps(g);
  g->rom_hint = d->rom_hint && d->rom_hint[0] ? d->rom_hint : kDefaultRomHint;
  g->rom_check = launcher_rom_check_callback;
  g->rom_check_context = nullptr;
  g->msu1_supported = (int32_t)d->launcher_msu1;
  g->launcher_flag2 = (int32_t)d->launcher_flag2;
  // A title's own mode list takes precedence; the generic one serves titles that offer the aspect
  // choice but bring no list.
  if (d->launcher_aspect_choice && !has_own_modes(d)) {
    ls->display_mode = s.DisplayAspect < 4 ? s.DisplayAspect : 0;
    g->display_mode_labels = kGenericModes;
    g->display_mode_count = 4;
    g->generic_display_modes = 1;
    g->display_mode_title = "Display aspect";
    g->display_mode_help =
        "4:3 recreates a traditional TV. 8:7 uses square pixels. 1:1 presents the native picture in a square. Also "
        "controls pixel proportions in adaptive widescreen.";
  } else if (has_own_modes(d)) {
    g->display_mode_labels = d->display_mode_labels;
    g->display_mode_count = d->display_mode_count;
    g->display_mode_title = d->display_mode_title ? d->display_mode_title : "Aspect ratio";
    g->display_mode_help = d->display_mode_help;
  }
  g->shader_choice = (int32_t)d->launcher_shader_choice;
  if (d->launcher_shader_choice) snprintf(ls->shader_path, sizeof ls->shader_path, "%s", s.Shader ? s.Shader : "");
  g->rewind_available = (int32_t)d->rewind_settings;
  g->feature_switch_1 = g->feature_switch_2 = g->feature_switch_3 = g->feature_switch_4 = 1;
  // The renderer names and count are read after this call, so that they describe the list it
  // prepares.
  list_renderers();
  g->renderer_list = video_renderer_names();
  g->renderer_count = video_renderer_count();
  g->config_path = config_path;
  // The title's own provider comes first; the mod runtime's is used just when the title gives none
  // and mods are active.
  const ModProviderTable *provider = d->launcher_provider ? d->launcher_provider() : nullptr;
  // The mod runtime's provider table is the launcher's package provider.
  if (!provider && g_desktop.mods_active)
    provider = reinterpret_cast<const ModProviderTable *>(snes_mod_runtime_launcher_provider_c());
  g->package_provider = provider;
  g->in_game = in_game;
  g->ingame_launcher_available = (int32_t)d->ingame_launcher;
  if (!in_game) codegen_attach_wizard(g, d->display_name);
  // Runs last so that the title's hook sees the finished record and has the final word on it.
  if (d->launcher_game_hook) d->launcher_game_hook(g);
}

// The config.ini settings behind the fields the launcher changed from the
// record as filled: only those are written back, so every line the player
// left alone in the launcher stays as they wrote it.
int changed_settings(const LauncherSettings *ls, const GameDescriptor *d, ConfigKey *keys, int max) {
  static const char *const kSource[8] = {"SourceP1", "SourceP2", "SourceP3", "SourceP4",
                                         "SourceP5", "SourceP6", "SourceP7", "SourceP8"};
  static const char *const kGamepad[8] = {"EnableGamepad1", "EnableGamepad2", "EnableGamepad3", "EnableGamepad4",
                                          "EnableGamepad5", "EnableGamepad6", "EnableGamepad7", "EnableGamepad8"};
  const LauncherSettings &f = g_bridge.filled;
  int n = 0;
  auto add = [&](const char *section, const char *key) {
    if (n < max) keys[n++] = {section, key};
  };
  // Both keys are marked when either field changed, because the output method and the renderer
  // together name one choice.
  if (ls->output_method != f.output_method || ls->renderer_index != f.renderer_index) {
    add("Graphics", "OutputMethod");
    add("Graphics", "Renderer");
  }
  if (ls->window_scale != f.window_scale) add("Graphics", "WindowScale");
  if (ls->fullscreen != f.fullscreen) add("Graphics", "Fullscreen");
  if (ls->linear_filtering != f.linear_filtering) add("Graphics", "LinearFiltering");
  // Widescreen goes along because launcher_apply_settings can derive it from the display mode.
  if (ls->display_mode != f.display_mode && (has_own_modes(d) || (d && d->launcher_aspect_choice))) {
    add("Graphics", "DisplayAspect");
    add("Graphics", "Widescreen");
  }
  if (d && d->launcher_shader_choice && strncmp(ls->shader_path, f.shader_path, sizeof ls->shader_path) != 0)
    add("Graphics", "Shader");
  if (ls->enable_audio != f.enable_audio) add("Sound", "EnableAudio");
  if (ls->audio_freq != f.audio_freq) add("Sound", "AudioFreq");
  if (ls->volume != f.volume) add("Sound", "Volume");
  // At least two and at most eight players: a title for 1 gives 2, one for 5 gives 5.
  // launcher_apply_settings uses the same range, so no player is applied without being compared.
  int players = d && d->max_players > 2 ? (d->max_players > 8 ? 8 : d->max_players) : 2;
  for (int p = 0; p < players; p++) {
    if (ls->input_source[p] == f.input_source[p]) continue;
    add("Controller", kSource[p]);
    add("GamepadMap", kGamepad[p]);
  }
  // There is one dead zone setting for all pads, so player 1's field speaks for the eight copies.
  if (ls->deadzone_percent[0] != f.deadzone_percent[0]) add("GamepadMap", "GamepadDeadzone");
  if (ls->skip_launcher != f.skip_launcher) add("General", "SkipLauncher");
  if (ls->frame_blend != f.frame_blend) add("Graphics", "FrameBlend");
  if (ls->run_ahead != f.run_ahead) add("General", "RunAhead");
  if (d && d->rewind_settings) {
    if (ls->rewind_enabled != f.rewind_enabled) add("Rewind", "Enabled");
    if (ls->rewind_depth != f.rewind_depth) add("Rewind", "Depth");
    if (ls->rewind_interval != f.rewind_interval) add("Rewind", "Interval");
  }
  if (ls->vsync_mode != f.vsync_mode) add("Graphics", "VSync");
  return n;
}

}  // namespace

// The copy is taken last, after fill_game has corrected the settings. Taken earlier, those
// corrections would look like the player's changes and be written to the config file.
void launcher_fill_records(LauncherSettings *settings, LauncherGame *game, const char *config_path, int in_game) {
  const GameDescriptor *d = desc();
  memset(settings, 0, sizeof *settings);
  fill_settings(settings, d);
  fill_game(game, settings, d, config_path, in_game);
  g_bridge.filled = *settings;
}

void launcher_apply_settings(const LauncherSettings *ls, const char *config_path) {
  const GameDescriptor *d = desc();
  // Room to spare: with eight players and every option changed, changed_settings adds 35 keys, and
  // it drops what does not fit.
  ConfigKey changed[48];
  int changed_count = changed_settings(ls, d, changed, 48);
  HostSettings &s = g_host_settings;
  s.OutputMethod = (uint8_t)ls->output_method;
  s.WindowScale = (uint8_t)ls->window_scale;
  s.Fullscreen = (uint8_t)ls->fullscreen;
  s.IgnoreAspectRatio = ls->ignore_aspect_ratio != 0;
  s.LinearFiltering = ls->linear_filtering != 0;
  // For a title with its own list the mode also decides Widescreen and IgnoreAspectRatio,
  // replacing the value set just above. Modes 0 to 3 set both flags, a mode of 4 or more leaves
  // them as they are, and an index outside the list resets to mode 0.
  if (has_own_modes(d)) {
    int mode = ls->display_mode;
    if (mode >= 0 && mode < d->display_mode_count) {
      s.DisplayAspect = (uint8_t)mode;
      if (mode == 0) s.Widescreen = 0, s.IgnoreAspectRatio = 0;
      else if (mode == 1 || mode == 2) s.Widescreen = 1, s.IgnoreAspectRatio = 0;
      else if (mode == 3) s.Widescreen = 0, s.IgnoreAspectRatio = 1;
    } else {
      s.DisplayAspect = 0;
      s.Widescreen = 0;
      s.IgnoreAspectRatio = 0;
    }
  } else if (d && d->launcher_aspect_choice) {
    s.DisplayAspect = ls->display_mode >= 0 && ls->display_mode <= 3 ? (uint8_t)ls->display_mode : 0;
  }
  if (d && d->launcher_shader_choice) {
    // The precision bounds the read to the record's field even if it has no terminator. The text
    // is copied into g_bridge because s.Shader keeps the pointer after the caller's record is
    // gone.
    snprintf(g_bridge.shader, sizeof g_bridge.shader, "%.*s", (int)sizeof ls->shader_path, ls->shader_path);
    s.Shader = g_bridge.shader[0] ? g_bridge.shader : nullptr;
  }
  s.EnableAudio = 1;
  s.AudioFreq = (uint16_t)ls->audio_freq;
  // Clamped to 0 to 100 before the gain is worked out again, so 130 is applied as 100.
  s.Volume = ls->volume < 0 ? 0 : ls->volume > 100 ? 100 : ls->volume;
  audio_update_gain();
  int players = d && d->max_players > 2 ? (d->max_players > 8 ? 8 : d->max_players) : 2;
  for (int p = 0; p < players; p++) {
    s.SourceP[p] = ls->input_source[p];
    s.EnableGamepad[p] = ls->input_source[p] == 2;
    // Any source other than a pad passes 0, which drops the device the player had before.
    pad_set_player_device(p, ls->input_source[p] == 2 ? pad_device_instance(ls->pad_device[p]) : 0);
  }
  s.GamepadDeadzone = (ls->deadzone_percent[0] * 32767 + 50) / 100;
  s.SkipLauncher = ls->skip_launcher != 0;
  s.FrameBlend = ls->frame_blend != 0;
  s.RunAhead = ls->run_ahead;
  if (d && d->rewind_settings) {
    s.rewind_enabled = ls->rewind_enabled != 0;
    // A depth or interval of 0 or less is no usable value, so the current one is kept.
    if (ls->rewind_depth > 0) s.rewind_depth = ls->rewind_depth;
    if (ls->rewind_interval > 0) s.rewind_interval = ls->rewind_interval;
  }
  // The reverse of the mapping in fill_settings: 2 gives 0, 3 gives 2, and the rest give 1.
  s.VSync = ls->vsync_mode == 2 ? 0 : ls->vsync_mode == 3 ? 2 : 1;
  choose_renderer(ls->renderer_index);
  // The keys must be marked before the file is written. The key and pad maps are read back
  // afterwards, so they reflect the file as it now stands.
  config_mark_changed(changed, changed_count);
  WriteConfigFile(config_path);
  config_reload_key_map(config_path);
  config_reload_pad_map(config_path);
}

// Adapts the ROM identification to the launcher's callback form; fill_game registers it with a
// null context, which is not used here.
int launcher_rom_check_callback(void *context, const uint8_t *data, size_t size, char *out, size_t out_size) {
  (void)context;
  return rom_identify_for_launcher(data, size, out, out_size);
}

// A full 64-digit SHA-256 in the descriptor decides alone, and the SHA-1 list is then not
// consulted. Without one, the row matches if its SHA-1 is in the title's list. A row lacking the
// digest in question does not match, and neither does any row when the title names no digest; the
// CRC is not considered.
int launcher_rom_matches_expected(const KnownRomRow *row) {
  const GameDescriptor *d = desc();
  if (!row || !d) return 0;
  if (d->rom_sha256 && strlen(d->rom_sha256) == 64)
    return row->sha256 && row->sha256[0] && hex_text_equal(row->sha256, d->rom_sha256) ? 1 : 0;
  if (d->alt_rom_sha1 && d->alt_rom_sha1_count > 0) {
    if (!row->sha1 || !row->sha1[0]) return 0;
    for (int i = 0; i < d->alt_rom_sha1_count; i++)
      if (d->alt_rom_sha1[i] && hex_text_equal(row->sha1, d->alt_rom_sha1[i])) return 1;
  }
  return 0;
}
