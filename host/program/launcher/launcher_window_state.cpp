// The launcher window's state apart from the window: the title catalogue,
// the ROM look-up, the state a run starts with, the preset cards, and the
// closing writes and results.
#include "host/program/launcher/launcher_window.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/platform/platform.h"
#include "host/platform/text.h"
#include "host/platform/video.h"
#include "host/program/desktop_main.h"
#include "host/program/launcher/launcher_window_ui.h"
#include "host/settings/config.h"
#include "host/settings/keymap.h"
#include "host/settings/rom_identity.h"

// ---- Catalogue ------------------------------------------------------------

namespace {

const char *const kHollowmereRoms[] = {"Hollowmere (ESP).sfc", "Hollowmere (ESP).smc", "Hollowmere.sfc", "rom.sfc",
                                       "rom.smc"};
const char *const kGenericRoms[] = {"rom.sfc", "rom.smc"};

const LauncherControlRow kHollowmereControls[8] = {
    {"Mover a Corvel", "Flechas de dirección / W A S D", "D-Pad y Stick Izquierdo"},
    {"Atacar con espada", "Z  /  Espacio", "Botón A (PlayStation Cruz)"},
    {"Saltar", "X", "Botón B (PlayStation Círculo)"},
    {"Agacharse / Defender", "Flecha Abajo / S", "D-Pad Abajo / Stick Abajo"},
    {"Usar Anillo / Magia", "A  /  Shift", "Botón X (PlayStation Cuadrado)"},
    {"Menú de Estado / Ítems", "Enter / Intro", "Botón Start / Options"},
    {"Pantalla Completa", "Alt + Enter  /  F11", "Guía / Touchpad"},
    {"Salir del Juego", "Escape (Esc)", "Botón Back / Select"},
};
const LauncherControlRow kGenericControls[8] = {
    {"Mover personaje", "Flechas de dirección / W A S D", "D-Pad y Stick Izquierdo"},
    {"Confirmar / Hablar / Acción", "Z  /  Espacio", "Botón A (PlayStation Cruz)"},
    {"Cancelar / Correr / Volver", "X", "Botón B (PlayStation Círculo)"},
    {"Menú de Objetos / Magia", "C  /  V", "Botón Y (PlayStation Triángulo)"},
    {"Cambiar líder / Fila", "A  /  Shift", "Gatillos LB / RB (L / R)"},
    {"Menú Principal / Pausa", "Enter / Intro", "Botón Start / Options"},
    {"Pantalla Completa", "Alt + Enter  /  F11", "Guía / Touchpad"},
    {"Salir del Juego", "Escape (Esc)", "Botón Back / Select"},
};

const LauncherCatalogRow kCatalog[] = {
    {"Hollowmere", kHollowmereRoms, 5, "Super Nintendo | Brezo Interactive / Tolvane [Español]", kHollowmereControls},
    {nullptr, kGenericRoms, 2, "Super Nintendo - PAL/ESP", kGenericControls},
};

const char *const kRomFolders[] = {"",
                                   "./",
                                   "../",
                                   "../../",
                                   "roms para recompilar/",
                                   "../roms para recompilar/",
                                   "../../roms para recompilar/",
                                   "../../../roms para recompilar/"};

}  // namespace

void copy_text(char *dst, size_t size, const char *src) {
  if (!dst || !size) return;
  snprintf(dst, size, "%s", src ? src : "");
}

const LauncherCatalogRow *launcher_catalog_find(const char *title) {
  size_t n = sizeof kCatalog / sizeof kCatalog[0];
  for (size_t i = 0; i + 1 < n; i++)
    if (title && strstr(title, kCatalog[i].keyword)) return &kCatalog[i];
  return &kCatalog[n - 1];
}

// The pad buttons by the pad map's numbers (SDL's gamepad buttons, then the
// two triggers).
const char *const kPadButtonText[kPadButtons] = {
    "A (abajo) / Cruz",   "B (derecha) / Círculo", "X (izquierda) / Cuadrado", "Y (arriba) / Triángulo",
    "Back / Select",      "Guía",                  "Start / Options",          "L3 (stick izquierdo)",
    "R3 (stick derecho)", "LB / L1",               "RB / R1",                  "Cruceta arriba",
    "Cruceta abajo",      "Cruceta izquierda",     "Cruceta derecha",          "LT / L2",
    "RT / R2"};

// ---- Commands ---------------------------------------------------------------

namespace {

// What each command does, in the player's words; a command without a row
// here is still listed, under its [KeyMap] name.
const struct {
  int command;
  const char *what;
} kCommandWords[] = {
    {kCmdLoad, "Cargar la ranura"},
    {kCmdSave, "Guardar en la ranura"},
    {kCmdFullscreen, "Pantalla completa"},
    {kCmdReset, "Reiniciar la consola"},
    {kCmdPause, "Pausa"},
    {kCmdPauseDimmed, "Pausa con la imagen atenuada"},
    {kCmdTurbo, "Turbo (mantener)"},
    {kCmdWindowBigger, "Ventana más grande"},
    {kCmdWindowSmaller, "Ventana más pequeña"},
    {kCmdVolumeUp, "Subir volumen"},
    {kCmdVolumeDown, "Bajar volumen"},
    {kCmdDisplayPerf, "Mostrar los cuadros por segundo"},
    {kCmdToggleRenderer, "Cambiar de renderizador"},
    {kCmdToggleWidescreen, "Alternar panorámico"},
    {kCmdSaveStateMenu, "Menú de partidas guardadas"},
    {kCmdRewind, "Rebobinar"},
    {kCmdScreenshot, "Captura de pantalla"},
    {kCmdOpenLauncher, "Abrir el launcher"},
    {kCmdToggleVSync, "Alternar VSync"},
    {kCmdToggleFrameBlend, "Alternar la mezcla de cuadros"},
    {kCmdToggleRunAhead, "Run-ahead (un cuadro más por pulsación)"},
};

const char *command_words(int command) {
  for (const auto &w : kCommandWords)
    if (w.command == command) return w.what;
  return nullptr;
}

}  // namespace

int launcher_controls_commands(LauncherCommandRow *rows, int max) {
  const GameDescriptor *d = g_host_descriptor;
  bool launcher = d && d->ingame_launcher;
  static char labels[kKeyRowCount][96];
  int n = 0;
  for (int r = 1; r < kKeyRowCount && n < max; r++) {
    const KeyCommandRow &k = kKeys[r];
    if (strncmp(k.name, "Controls", 8) == 0) continue;  // the console's buttons
    if (k.first == kCmdOpenLauncher && !launcher) continue;
    LauncherCommandRow &row = rows[n];
    memset(&row, 0, sizeof row);
    const char *words = command_words(k.first);
    row.config_key = k.name;
    if (k.count > 1) {
      // The slots with keys from the first on, as one row: "F1 a F10".
      int slots = 0;
      char first[64] = "", last[64] = "";
      for (int c = 0; c < k.count; c++) {
        char keys[64];
        keymap_keys_for_command(k.first + c, keys, sizeof keys);
        if (!keys[0]) break;
        if (!slots) copy_text(first, sizeof first, keys);
        copy_text(last, sizeof last, keys);
        slots++;
      }
      if (slots > 1) snprintf(row.keys, sizeof row.keys, "%s a %s", first, last);
      else copy_text(row.keys, sizeof row.keys, first);
      if (slots > 1) snprintf(labels[r], sizeof labels[r], "%s 1 a %d (%s)", words ? words : k.name, slots, k.name);
      else snprintf(labels[r], sizeof labels[r], "%s 1 (%s)", words ? words : k.name, k.name);
    } else {
      keymap_keys_for_command(k.first, row.keys, sizeof row.keys);
      snprintf(labels[r], sizeof labels[r], "%s (%s)", words ? words : k.name, k.name);
      int button = keymap_pad_button_for_command(0, k.first);
      if (button >= 0) copy_text(row.pad, sizeof row.pad, kPadButtonText[button]);
      // The pad gestures, which are read apart from the pad map.
      const HostSettings &s = g_host_settings;
      if (k.first == kCmdSaveStateMenu) copy_text(row.pad, sizeof row.pad, "Select + R");
      if (k.first == kCmdRewind)
        snprintf(row.pad, sizeof row.pad, "%.63s", s.RewindGesture[0] ? s.RewindGesture : "Select+R3");
      if (k.first == kCmdOpenLauncher)
        snprintf(row.pad, sizeof row.pad, "%.63s", s.LauncherGesture[0] ? s.LauncherGesture : "Select+L3");
    }
    row.what = labels[r];
    n++;
  }
  return n;
}

// ---- ROM look-up ----------------------------------------------------------

bool launcher_rom_valid(const char *path) { return path && path[0] && platform_file_readable(path); }

int launcher_rom_verdict(const char *path, char *message, size_t message_size) {
  if (message && message_size) message[0] = 0;
  if (!launcher_rom_valid(path)) return 4;
  // The cartridge loader takes nothing smaller than 32 KiB, whatever the
  // digest would say of it.
  struct stat sb;
  if (stat(path, &sb) != 0 || sb.st_size < 32768) {
    if (message && message_size)
      snprintf(message, message_size, "This file is too small to be a ROM (%lld bytes; a ROM holds at least 32 KiB).",
               (long long)(stat(path, &sb) == 0 ? sb.st_size : 0));
    return 4;
  }
  const GameDescriptor *d = g_host_descriptor;
  const DesktopState &ds = g_desktop;
  const char *expected = d && ds.expected_ok ? d->rom_sha256 : nullptr;
  const char *title = d && d->display_name ? d->display_name : "This game";
  RomIdentity id;
  if (!expected || !expected[0]) return 0;
  RomCheckedFile kept;
  int verdict = rom_identify_file_kept(path, ds.accepted, ds.accepted_count, expected, title, nullptr, &id, message,
                                       message_size, &kept);
  // A copy cut short is said as such: its digest alone reads like any other
  // unknown dump.
  char cut[256];
  if (verdict != 0 && kept.data && rom_cut_short_text(kept.data, kept.size, cut, sizeof cut) && message &&
      message_size)
    text_appendf(message, message_size, " %s", cut);
  free(kept.data);
  return verdict;
}

void launcher_wanted_rom(char *out, size_t size) {
  const GameDescriptor *d = g_host_descriptor;
  const DesktopState &ds = g_desktop;
  if (out && size) out[0] = 0;
  if (d && ds.expected_ok) rom_wanted_text(ds.accepted, ds.accepted_count, d->rom_sha256, out, size);
}

static bool resolve_found(const char *path, char *out, size_t size) {
  if (!platform_full_path(path, out, size)) copy_text(out, size, path);
  return true;
}

bool launcher_resolve_rom(const char *name, char *out, size_t size) {
  if (!name || !name[0] || !out || !size) return false;
  if (launcher_rom_valid(name)) return resolve_found(name, out, size);
  // The base: the name without a final .sfc or .smc of any case.
  char base[kLauncherPathMax];
  copy_text(base, sizeof base, name);
  bool has_dot = strchr(name, '.') != nullptr;
  size_t n = strlen(base);
  if (n > 4 && (!strcasecmp(base + n - 4, ".sfc") || !strcasecmp(base + n - 4, ".smc"))) base[n - 4] = 0;
  static const char *const kEndings[3] = {".sfc", ".smc", ".SMC"};
  bool absolute = name[0] == '/';
  for (const char *prefix : kRomFolders) {
    // An absolute name names one place; a folder before it would not.
    if (absolute && prefix[0]) break;
    char candidate[kLauncherPathMax * 2];
    snprintf(candidate, sizeof candidate, "%s%s", prefix, name);
    if (launcher_rom_valid(candidate)) return resolve_found(candidate, out, size);
    if (!has_dot) continue;
    for (const char *ending : kEndings) {
      snprintf(candidate, sizeof candidate, "%s%s%s", prefix, base, ending);
      if (launcher_rom_valid(candidate)) return resolve_found(candidate, out, size);
    }
  }
  return false;
}

// ---- State ----------------------------------------------------------------

void launcher_card_window(int card, int *width, int *height) {
  // The wide presets open a window of their own shape, 720 and 800 lines
  // tall; the original one is the scale-3 window of the 4:3 picture.
  static const int kSizes[3][2] = {{1280, 720}, {1280, 800}, {0, 0}};
  int w = 0, h = 0;
  if (card >= 0 && card < 2) {
    w = kSizes[card][0];
    h = kSizes[card][1];
  } else if (card == 2) {
    w = host_window_base_width() * 3;
    h = host_window_base_height() * 3;
  }
  if (width) *width = w;
  if (height) *height = h;
}

// The card whose stored items (scale, display mode, filter, vsync and the
// window size) are all those config.ini holds; any other mix is the custom
// card. The items a card sets that nothing stores (integer scaling, refresh,
// colours) cannot tell, and Widescreen follows the display mode when written.
int launcher_initial_card(const LauncherWindowState *st) {
  for (int card = 0; card < 3; card++) {
    LauncherWindowState preset = *st;
    launcher_apply_card(&preset, card);
    if (preset.window_scale == st->window_scale && preset.display_mode == st->display_mode &&
        preset.filter == st->filter && !preset.vsync == !st->vsync && preset.window_width == st->window_width &&
        preset.window_height == st->window_height)
      return card;
  }
  return 3;
}

void launcher_mode_window(int mode, int *width, int *height) {
  int w = -1, h = -1;
  if (mode == 1 || mode == 2) launcher_card_window(mode == 1 ? 0 : 1, &w, &h);
  else if (mode == 0) w = h = 0;
  if (width) *width = w;
  if (height) *height = h;
}

void launcher_apply_card(LauncherWindowState *st, int card) {
  struct Preset {
    int scale, widescreen, mode, vsync, integer, filter, refresh, colours;
  } static const kPresets[3] = {
      {3, 1, 1, 1, 0, 1, 0, 1},
      {2, 1, 2, 1, 0, 1, 60, 1},
      {3, 0, 0, 1, 1, 0, 60, 1},
  };
  st->card = card;
  if (card < 0 || card > 2) return;
  const Preset &p = kPresets[card];
  launcher_card_window(card, &st->window_width, &st->window_height);
  if (card == 2) st->window_width = st->window_height = 0;  // the scale's own size
  st->window_scale = p.scale;
  st->widescreen = p.widescreen;
  st->display_mode = p.mode;
  st->vsync = p.vsync;
  st->integer_scaling = p.integer;
  st->filter = p.filter;
  st->refresh = p.refresh;
  st->colours = p.colours;
}

void launcher_window_set_mode(LauncherWindowState *st, int mode) {
  st->display_mode = mode;
  st->widescreen = mode == 1 || mode == 2;
  int w = 0, h = 0;
  launcher_mode_window(mode, &w, &h);
  if (w >= 0 && h >= 0) st->window_width = w, st->window_height = h;
  st->card = 3;
}

void launcher_window_init(LauncherWindowState *st, const LauncherSettings *ls, const LauncherGame *game,
                          const char *launcher_title, const char *rom_hint) {
  memset(st, 0, sizeof *st);
  st->fullscreen = 1;
  st->window_scale = ls && ls->window_scale >= 1 ? ls->window_scale : 3;
  st->display_mode = ls && ls->display_mode >= 0 ? ls->display_mode : 1;
  st->widescreen = 1;
  st->filter = 1;
  st->vsync = 1;
  if (ls) {
    // What the game will do when a line is missing from config.ini: the
    // items the player leaves alone are not written, so the window shows
    // the settings the game keeps.
    st->fullscreen = ls->fullscreen;
    st->filter = strstr(ls->shader_path, "crt-soft") ? 2 : ls->linear_filtering ? 1 : 0;
    st->vsync = ls->vsync_mode != 2;
  }
  st->volume = ls && ls->volume >= 0 && ls->volume <= 100 ? ls->volume : 100;
  // The rate the game opens the device at (start-up's bounds).
  st->audio_freq = ls && ls->audio_freq >= 11025 && ls->audio_freq <= 48000 ? ls->audio_freq : 44100;
  st->colours = 1;
  launcher_window_read_config(st, game ? game->config_path : nullptr);
  if (rom_hint && rom_hint[0]) {
    if (!launcher_resolve_rom(rom_hint, st->rom_path, sizeof st->rom_path)) copy_text(st->rom_path, sizeof st->rom_path, rom_hint);
  } else {
    char cached[kLauncherPathMax] = "";
    launcher_window_read_rom_cfg("rom.cfg", cached, sizeof cached);
    if (cached[0] && !launcher_resolve_rom(cached, st->rom_path, sizeof st->rom_path))
      copy_text(st->rom_path, sizeof st->rom_path, cached);
  }
  if (!launcher_rom_valid(st->rom_path)) {
    const char *title = game && game->display_name ? game->display_name : launcher_title;
    const LauncherCatalogRow *row = launcher_catalog_find(title);
    for (int i = 0; i < row->rom_candidate_count; i++)
      if (launcher_resolve_rom(row->rom_candidates[i], st->rom_path, sizeof st->rom_path)) break;
  }
  st->card = launcher_initial_card(st);
  // Lines the game's reader reported: the window is where the player looks
  // before play, so it says where they are.
  const char *first = "";
  int reported = config_reported_lines(&first);
  if (reported == 1)
    snprintf(st->config_notice, sizeof st->config_notice,
             "%s: el juego no usa esta línea tal como está escrita (la ignora o la ajusta a lo que admite); "
             "revísala.", first);
  else if (reported > 1)
    snprintf(st->config_notice, sizeof st->config_notice,
             "La configuración tiene %d líneas que el juego no usa tal como están escritas (las ignora o las ajusta; "
             "la primera, %s); revísalas.",
             reported, first);
  st->opened = {st->fullscreen, st->window_scale, st->display_mode, st->filter,
                st->vsync,      st->volume,       st->window_width, st->window_height};
}

// ---- Writes ---------------------------------------------------------------

namespace {

// The items of a close, each a bit of a mask.
enum : unsigned {
  kItemFullscreen = 1u << 0,
  kItemScale = 1u << 1,
  kItemMode = 1u << 2,
  kItemFilter = 1u << 3,
  kItemVsync = 1u << 4,
  kItemVolume = 1u << 5,
  kItemWindowSize = 1u << 6,
  kItemShader = 1u << 7,  // the filter to or from CRT: its preset with it
};

// The items a run changed from those it opened with.
unsigned changed_items(const LauncherWindowState *st) {
  const LauncherWindowItems &o = st->opened;
  unsigned m = 0;
  if (!st->fullscreen != !o.fullscreen) m |= kItemFullscreen;
  if (st->window_scale != o.window_scale) m |= kItemScale;
  if (st->display_mode != o.display_mode) m |= kItemMode;
  if (st->filter != o.filter) m |= kItemFilter;
  if (st->filter != o.filter && (st->filter == 2 || o.filter == 2)) m |= kItemShader;
  if (!st->vsync != !o.vsync) m |= kItemVsync;
  if (st->volume != o.volume) m |= kItemVolume;
  if (st->window_width != o.window_width || st->window_height != o.window_height) m |= kItemWindowSize;
  return m;
}

}  // namespace

void launcher_write_config(const char *config_path, unsigned mask, int fullscreen, int window_scale,
                           int display_mode, int filter, int vsync, int volume, const char *shader_path,
                           int window_width, int window_height) {
  static const char *const kAspect[4] = {"4:3", "16:9", "16:10", "1:1"};
  char wide[4], ignore[4], full[4], scale[16], linear[4], vs[4], vol[16], size[32];
  const char *aspect = kAspect[display_mode >= 1 && display_mode <= 3 ? display_mode : 0];
  snprintf(wide, sizeof wide, "%d", display_mode == 1 || display_mode == 2 ? 1 : 0);
  snprintf(ignore, sizeof ignore, "%d", display_mode == 3 ? 1 : 0);
  snprintf(full, sizeof full, "%d", fullscreen ? 1 : 0);
  snprintf(scale, sizeof scale, "%d", window_scale);
  snprintf(linear, sizeof linear, "%d", filter == 1 ? 1 : 0);
  snprintf(vs, sizeof vs, "%d", vsync ? 1 : 0);
  snprintf(vol, sizeof vol, "%d", volume);
  // The window size of a wide preset, else Auto (the scale's size).
  if (window_width > 0 && window_height > 0) snprintf(size, sizeof size, "%dx%d", window_width, window_height);
  else snprintf(size, sizeof size, "Auto");
  const char *shader = filter == 2 ? kCrtShader : shader_path ? shader_path : "";
  const struct {
    unsigned item;
    ConfigLine line;
  } kLines[] = {
      {kItemMode, {"Graphics", "DisplayAspect", aspect}},
      {kItemMode, {"Graphics", "Widescreen", wide}},
      {kItemMode, {"Graphics", "IgnoreAspectRatio", ignore}},
      {kItemFullscreen, {"Graphics", "Fullscreen", full}},
      {kItemScale, {"Graphics", "WindowScale", scale}},
      {kItemWindowSize, {"Graphics", "WindowSize", size}},
      {kItemFilter, {"Graphics", "LinearFiltering", linear}},
      {kItemShader, {"Graphics", "Shader", shader}},
      {kItemVsync, {"Graphics", "VSync", vs}},
      {kItemVolume, {"Sound", "Volume", vol}},
  };
  ConfigLine lines[sizeof kLines / sizeof kLines[0]];
  int count = 0;
  for (const auto &l : kLines)
    if (mask & l.item) lines[count++] = l.line;
  if (count) config_set_lines(config_path, lines, count);
}

void launcher_window_finish(const LauncherWindowState *st, const LauncherGame *game, LauncherSettings *ls,
                            char *out_rom, size_t out_size) {
  // Only what the player changed is written and handed on; a run closed
  // without a change leaves config.ini as it was, byte for byte.
  unsigned changed = changed_items(st);
  launcher_write_config(game ? game->config_path : nullptr, changed, st->fullscreen, st->window_scale,
                        st->display_mode, st->filter, st->vsync, st->volume, nullptr, st->window_width,
                        st->window_height);
  // The game reads the window size from the settings it already holds.
  bool sized = st->window_width > 0 && st->window_height > 0;
  if (changed & kItemWindowSize) {
    g_host_settings.window_width = sized ? st->window_width : 0;
    g_host_settings.window_height = sized ? st->window_height : 0;
  }
  // rom.cfg is the game's to write, once the ROM has loaded: a path typed
  // here that does not load must not replace the ROM that played last.
  char rom[kLauncherPathMax] = "";
  if (st->rom_path[0]) {
    if (!launcher_rom_valid(st->rom_path) || !platform_full_path(st->rom_path, rom, sizeof rom))
      copy_text(rom, sizeof rom, st->rom_path);
  }
  if (ls) {
    if (changed & kItemFullscreen) ls->fullscreen = st->fullscreen;
    if (changed & kItemScale) ls->window_scale = st->window_scale;
    if (changed & kItemMode) {
      ls->display_mode = st->display_mode;
      ls->widescreen = st->widescreen;
    }
    if (changed & kItemFilter) ls->linear_filtering = st->filter == 1 ? 1 : 0;
    if (changed & kItemVolume) ls->volume = st->volume;
    if (changed & kItemVsync) ls->vsync_mode = st->vsync ? 1 : 2;
    if (changed & kItemShader) copy_text(ls->shader_path, sizeof ls->shader_path, st->filter == 2 ? kCrtShader : "");
    if ((changed & kItemShader) && st->filter == 2) {
      // The CRT filter's preset is drawn by the OpenGL renderer only.
      int opengl = video_renderer_find("opengl");
      ls->output_method = 2;
      if (opengl >= 0) ls->renderer_index = opengl;
    }
  }
  if (out_rom && out_size && rom[0]) copy_text(out_rom, out_size, rom);
}
