// The built-in launcher window. Deliberate differences from the window this
// one replaces:
// - Closing sets the window's keys in config.ini and keeps every other line
//   the player wrote (include lines, diagnostics, their own key bindings);
//   the file is never replaced whole.
// - A ROM path counts as valid only when it names a readable file, never a
//   folder, so "play" cannot hand the game something it cannot load.
// - The ROM picker is the desktop's file dialog through SDL; where none is
//   available, the path field is the way to name a ROM.
// - Paths are up to 1023 bytes.
#include "host/program/launcher/launcher_window.h"

#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED
#include <SDL3/SDL_main.h>
#include <GL/gl.h>
#include <imgui.h>
#include <sys/stat.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>

#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/platform/platform.h"
#include "host/platform/video.h"
#include "host/program/desktop_main.h"
#include "host/program/launcher/launcher_art.h"
#include "host/settings/config.h"
#include "host/settings/keybinds.h"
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

const char kCrtShader[] = "assets/shaders/crt-soft.glslp";

void copy_text(char *dst, size_t size, const char *src) {
  if (!dst || !size) return;
  snprintf(dst, size, "%s", src ? src : "");
}

}  // namespace

const LauncherCatalogRow *launcher_catalog_find(const char *title) {
  size_t n = sizeof kCatalog / sizeof kCatalog[0];
  for (size_t i = 0; i + 1 < n; i++)
    if (title && strstr(title, kCatalog[i].keyword)) return &kCatalog[i];
  return &kCatalog[n - 1];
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
  if (expected && expected[0])
    return rom_identify_file(path, ds.accepted, ds.accepted_count, expected, title, nullptr, &id, message,
                             message_size);
  return 0;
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

int launcher_initial_card(const LauncherWindowState *st) {
  if (!st->widescreen) return 2;
  switch (st->display_mode) {
    case 1: return st->window_scale >= 3 ? 0 : 3;
    case 2: return 1;
    case 3: return 3;
    default: return 2;
  }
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

void launcher_window_init(LauncherWindowState *st, const LauncherSettings *ls, const LauncherGame *game,
                          const char *launcher_title, const char *rom_hint) {
  memset(st, 0, sizeof *st);
  st->fullscreen = 1;
  st->window_scale = ls && ls->window_scale >= 1 ? ls->window_scale : 3;
  st->display_mode = ls && ls->display_mode >= 0 ? ls->display_mode : 1;
  st->widescreen = 1;
  st->filter = 1;
  st->vsync = 1;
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
}

// ---- Writes ---------------------------------------------------------------

void launcher_write_config(const char *config_path, int fullscreen, int window_scale, int display_mode,
                           int widescreen, int filter, int vsync, int volume, const char *shader_path) {
  static const char *const kAspect[4] = {"4:3", "16:9", "16:10", "1:1"};
  char aspect[8], wide[4], ignore[4], full[4], scale[16], linear[4], vs[4], vol[16];
  snprintf(aspect, sizeof aspect, "%s", kAspect[display_mode >= 1 && display_mode <= 3 ? display_mode : 0]);
  (void)widescreen;  // follows the display mode
  snprintf(wide, sizeof wide, "%d", display_mode == 1 || display_mode == 2 ? 1 : 0);
  snprintf(ignore, sizeof ignore, "%d", display_mode == 3 ? 1 : 0);
  snprintf(full, sizeof full, "%d", fullscreen ? 1 : 0);
  snprintf(scale, sizeof scale, "%d", window_scale);
  snprintf(linear, sizeof linear, "%d", filter == 1 ? 1 : 0);
  snprintf(vs, sizeof vs, "%d", vsync ? 1 : 0);
  snprintf(vol, sizeof vol, "%d", volume);
  const char *shader = filter == 2 ? kCrtShader : shader_path ? shader_path : "";
  const ConfigLine lines[] = {
      {"General", "Autosave", "0"},
      {"General", "DisableFrameDelay", "0"},
      {"General", "SkipLauncher", "0"},
      {"General", "RunAhead", "0"},
      {"Graphics", "DisplayAspect", aspect},
      {"Graphics", "Widescreen", wide},
      {"Graphics", "IgnoreAspectRatio", ignore},
      {"Graphics", "Fullscreen", full},
      {"Graphics", "WindowScale", scale},
      {"Graphics", "NewRenderer", "0"},
      {"Graphics", "LinearFiltering", linear},
      {"Graphics", "Shader", shader},
      {"Graphics", "NoSpriteLimits", "1"},
      {"Graphics", "OutputMethod", "OpenGL"},
      {"Graphics", "FrameBlend", "0"},
      {"Graphics", "VSync", vs},
      {"Graphics", "Renderer", "opengl"},
      {"Sound", "EnableAudio", "1"},
      {"Sound", "Volume", vol},
      {"Sound", "AudioFreq", "48000"},
      {"Sound", "AudioChannels", "2"},
      {"Sound", "AudioSamples", "2048"},
      {"KeyMap", "Fullscreen", "Alt+Return"},
      {"KeyMap", "Turbo", "Tab"},
      {"KeyMap", "Reset", "Ctrl+r"},
      {"KeyMap", "Pause", "Shift+p"},
      {"KeyMap", "ToggleWidescreen", "Alt+w"},
      {"KeyMap", "SaveStateMenu", "F11"},
      {"KeyMap", "Rewind", "F12"},
      {"GamepadMap", "EnableGamepad1", "true"},
      {"GamepadMap", "EnableGamepad2", "false"},
      {"GamepadMap", "Controls", "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb"},
  };
  // A file that cannot be read or written is left as it is.
  config_set_lines(config_path, lines, (int)(sizeof lines / sizeof lines[0]));
}

void launcher_window_finish(const LauncherWindowState *st, const LauncherGame *game, LauncherSettings *ls,
                            char *out_rom, size_t out_size) {
  launcher_write_config(game ? game->config_path : nullptr, st->fullscreen, st->window_scale, st->display_mode,
                        st->widescreen, st->filter, st->vsync, st->volume, nullptr);
  // The window size of a wide preset, else Auto (the scale's size); the
  // game reads it from the settings it already holds.
  char size_text[32] = "Auto";
  bool sized = st->window_width > 0 && st->window_height > 0;
  if (sized) snprintf(size_text, sizeof size_text, "%dx%d", st->window_width, st->window_height);
  const ConfigLine size_line = {"Graphics", "WindowSize", size_text};
  config_set_lines(game ? game->config_path : nullptr, &size_line, 1);
  g_host_settings.window_width = sized ? st->window_width : 0;
  g_host_settings.window_height = sized ? st->window_height : 0;
  // rom.cfg is the game's to write, once the ROM has loaded: a path typed
  // here that does not load must not replace the ROM that played last.
  char rom[kLauncherPathMax] = "";
  if (st->rom_path[0]) {
    if (!launcher_rom_valid(st->rom_path) || !platform_full_path(st->rom_path, rom, sizeof rom))
      copy_text(rom, sizeof rom, st->rom_path);
  }
  if (ls) {
    ls->fullscreen = st->fullscreen;
    ls->window_scale = st->window_scale;
    ls->display_mode = st->display_mode;
    ls->widescreen = st->widescreen;
    ls->linear_filtering = st->filter == 1 ? 1 : 0;
    ls->volume = st->volume;
    ls->vsync_mode = st->vsync ? 1 : 2;
    copy_text(ls->shader_path, sizeof ls->shader_path, st->filter == 2 ? kCrtShader : "");
    // The window draws the game through OpenGL, as it wrote: the settings
    // applied after it keep that renderer, and the CRT filter's preset with it.
    int opengl = video_renderer_find("opengl");
    ls->output_method = 2;
    if (opengl >= 0) ls->renderer_index = opengl;
  }
  if (out_rom && out_size && rom[0]) copy_text(out_rom, out_size, rom);
}

// ---- ROM picker -----------------------------------------------------------

namespace {
struct DialogWait {
  bool done;
  bool chosen;
  char path[kLauncherPathMax];
};

void SDLCALL dialog_done(void *user, const char *const *files, int filter) {
  (void)filter;
  DialogWait *w = static_cast<DialogWait *>(user);
  if (!files) {
    fprintf(stderr, "[Launcher] No file dialog is available: %s\n", SDL_GetError());
    fflush(stderr);
  } else if (files[0] && files[0][0]) {
    copy_text(w->path, sizeof w->path, files[0]);
    w->chosen = true;
  }
  w->done = true;
}
}  // namespace

bool launcher_open_rom_dialog(SDL_Window *window, char *path, size_t size) {
  if (!path || !size) return false;
  static const SDL_DialogFileFilter kFilters[] = {{"ROMs de Super Nintendo (*.sfc;*.smc)", "sfc;smc"},
                                                  {"Todos los archivos (*.*)", "*"}};
  bool was_fullscreen = window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN);
  if (was_fullscreen) {
    SDL_SetWindowFullscreen(window, false);
    SDL_Delay(50);
  }
  DialogWait wait = {};
  SDL_PropertiesID props = SDL_CreateProperties();
  SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, (void *)kFilters);
  SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, 2);
  if (window) SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_WINDOW_POINTER, window);
  if (path[0]) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_LOCATION_STRING, path);
  SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, "Selecciona la ROM de Super Nintendo (.sfc, .smc)");
  SDL_ShowFileDialogWithProperties(SDL_FILEDIALOG_OPENFILE, dialog_done, &wait, props);
  // The dialog answers through the event loop; the launcher waits for it.
  while (!wait.done) {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_EVENT_KEY_DOWN, SDL_EVENT_MOUSE_WHEEL);
    SDL_Delay(10);
  }
  SDL_DestroyProperties(props);
  if (was_fullscreen) {
    SDL_SetWindowFullscreen(window, true);
    SDL_Delay(50);
  }
  if (window) SDL_RaiseWindow(window);
  if (!wait.chosen) return false;
  copy_text(path, size, wait.path);
  return true;
}

// ---- The window -----------------------------------------------------------

namespace {

const ImVec4 kAccent = ImVec4(1.0f, 115 / 255.0f, 0.0f, 1.0f);
const ImVec4 kBackground = ImVec4(0.047f, 0.071f, 0.122f, 1.0f);

struct Fonts {
  ImFont *bold, *regular;
};

struct RomCheck {
  bool done;
  char path[kLauncherPathMax];
  long long size, mtime;
  int verdict;
  char message[1024];
};

struct Window {
  RomCheck check;
  SDL_Window *window;
  SDL_GLContext gl;
  SDL_Cursor *pointer, *arrow;
  ArtTexture poster;
  Fonts fonts;
  int display_w, display_h, refresh_hz;
  float s;
  int action;  // -1 while open
  LauncherWindowState st;
  const LauncherCatalogRow *row;
  const char *title;
  bool focus_path;
  bool path_active;  // the path field holds the keys
};

const char *first_existing(const char *const *paths, int count) {
  for (int i = 0; i < count; i++)
    if (platform_file_readable(paths[i])) return paths[i];
  return nullptr;
}

void load_fonts(Window &w) {
  ImGuiIO &io = ImGui::GetIO();
  static const char *const kBold[] = {"assets/fonts/LatoLatin-Bold.ttf",
                                      "calvorn/assets/common/fonts/LatoLatin-Bold.ttf",
                                      "../assets/fonts/LatoLatin-Bold.ttf"};
  static const char *const kRegular[] = {"assets/fonts/LatoLatin-Regular.ttf",
                                         "calvorn/assets/common/fonts/LatoLatin-Regular.ttf",
                                         "../assets/fonts/LatoLatin-Regular.ttf"};
  const char *regular = first_existing(kRegular, 3), *bold = first_existing(kBold, 3);
  w.fonts.regular = regular ? io.Fonts->AddFontFromFileTTF(regular, 19 * w.s) : nullptr;
  if (!w.fonts.regular) w.fonts.regular = io.Fonts->AddFontDefault();
  w.fonts.bold = bold ? io.Fonts->AddFontFromFileTTF(bold, 40 * w.s) : nullptr;
  if (!w.fonts.bold) w.fonts.bold = w.fonts.regular;
}

void load_poster(Window &w, const LauncherGame *game) {
  static const char *const kPosters[] = {
      "assets/img/poster.png",          "assets/img/poster.bmp",          "assets/img/poster_raw.jpg",
      "assets/img/boxart.png",          "assets/img/boxart.tga",          "assets/img/boxart.bmp",
      "../assets/img/poster.png",       "../assets/img/poster.bmp",       "../assets/img/poster_raw.jpg",
      "../../assets/img/poster.png",    "../../assets/img/poster.bmp",    "../../assets/img/poster_raw.jpg",
      "../../launcher_assets/img/boxart.png", "../../launcher_assets/img/boxart.tga"};
  const char *paths[16];
  int n = 0;
  for (const char *p : kPosters) paths[n++] = p;
  if (game && game->art_path && game->art_path[0]) paths[n++] = game->art_path;
  for (int i = 0; i < n; i++) {
    if (!platform_file_readable(paths[i])) continue;
    w.poster = launcher_art_texture_load(paths[i]);
    if (w.poster.texture) return;
    // A bitmap stb_image cannot read may still be one SDL reads, within the
    // same size limits, checked on the header before a pixel is decoded.
    SDL_Surface *rgba = launcher_art_bmp_decode(paths[i]);
    if (!rgba) continue;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rgba->pitch / 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, rgba->w, rgba->h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba->pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    w.poster = {tex, rgba->w, rgba->h};
    SDL_DestroySurface(rgba);
    return;
  }
}

void apply_theme(float s) {
  ImGuiStyle &style = ImGui::GetStyle();
  ImGui::StyleColorsDark();
  style.WindowRounding = 0;
  style.FrameRounding = 6 * s;
  style.ChildRounding = 12 * s;
  style.GrabRounding = 6 * s;
  style.FramePadding = ImVec2(12 * s, 8 * s);
  style.ItemSpacing = ImVec2(10 * s, 10 * s);
  ImVec4 *c = style.Colors;
  c[ImGuiCol_WindowBg] = kBackground;
  c[ImGuiCol_ChildBg] = ImVec4(0.07f, 0.10f, 0.17f, 1.0f);
  c[ImGuiCol_FrameBg] = ImVec4(0.10f, 0.14f, 0.23f, 1.0f);
  c[ImGuiCol_FrameBgHovered] = ImVec4(0.14f, 0.19f, 0.30f, 1.0f);
  c[ImGuiCol_Button] = ImVec4(0.12f, 0.17f, 0.28f, 1.0f);
  c[ImGuiCol_ButtonHovered] = ImVec4(0.18f, 0.24f, 0.38f, 1.0f);
  c[ImGuiCol_ButtonActive] = kAccent;
  c[ImGuiCol_SliderGrab] = kAccent;
  c[ImGuiCol_SliderGrabActive] = kAccent;
  c[ImGuiCol_Separator] = ImVec4(0.2f, 0.26f, 0.4f, 1.0f);
  c[ImGuiCol_TableHeaderBg] = ImVec4(0.10f, 0.14f, 0.23f, 1.0f);
}

// A row button drawn selected when it holds the current value.
// A note in the muted colour, wrapped to the space it has.
void note(const char *format, ...) IM_FMTARGS(1);
void note(const char *format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// SameLine for the next button of a row, or a new line at `indent` when
// that button would not fit: no button is cut off at the window's edge.
void flow(const char *next_label, float indent) {
  ImGui::SameLine();
  float need = ImGui::CalcTextSize(next_label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
  if (ImGui::GetCursorPosX() + need > ImGui::GetWindowContentRegionMax().x) {
    ImGui::NewLine();
    ImGui::SetCursorPosX(indent);
  }
}

bool choice(const char *label, bool selected) {
  if (selected) {
    ImGui::PushStyleColor(ImGuiCol_Button, kAccent);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kAccent);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 1));
  }
  bool pressed = ImGui::Button(label);
  if (selected) ImGui::PopStyleColor(3);
  return pressed;
}

// The identity check of the ROM path, redone only when the path or the
// file changes (it reads the whole file).
const RomCheck &rom_check(Window &w) {
  RomCheck &c = w.check;
  struct stat sb;
  bool present = stat(w.st.rom_path, &sb) == 0;
  long long size = present ? (long long)sb.st_size : -1, mtime = present ? (long long)sb.st_mtime : 0;
  if (!c.done || strcmp(c.path, w.st.rom_path) != 0 || c.size != size || c.mtime != mtime) {
    copy_text(c.path, sizeof c.path, w.st.rom_path);
    c.size = size;
    c.mtime = mtime;
    c.verdict = launcher_rom_verdict(w.st.rom_path, c.message, sizeof c.message);
    c.done = true;
  }
  return c;
}

// Plays a file that can load: verified, or a readable ROM the check does not
// know (the game warns about it, as for one named on the command line).
bool rom_playable(Window &w) { return launcher_rom_valid(w.st.rom_path) && rom_check(w).verdict <= 2; }

// Opens the picker; a chosen file becomes the ROM path. With play, an
// existing chosen file also plays.
void pick_rom(Window &w, bool play) {
  char path[kLauncherPathMax];
  copy_text(path, sizeof path, w.st.rom_path);
  if (!launcher_open_rom_dialog(w.window, path, sizeof path)) return;
  copy_text(w.st.rom_path, sizeof w.st.rom_path, path);
  if (play && rom_playable(w)) w.action = kLauncherPlay;
}

void play_or_pick(Window &w) {
  if (rom_playable(w)) w.action = kLauncherPlay;
  else pick_rom(w, true);
}

void set_mode(Window &w, int mode) {
  w.st.display_mode = mode;
  w.st.widescreen = mode == 1 || mode == 2;
  w.st.card = 3;
}

void refresh_buttons(Window &w) {
  static const int kRates[4] = {60, 144, 240, 360};
  float indent = ImGui::GetCursorPosX();
  for (int r : kRates) {
    char label[32];
    snprintf(label, sizeof label, "%d Hz", r);
    if (choice(label, w.st.refresh == r)) w.st.refresh = r, w.st.card = 3;
    char next[32];
    snprintf(next, sizeof next, r == 360 ? "Auto (%d Hz)" : "%d Hz", r == 360 ? w.refresh_hz : r == 60 ? 144 : r == 144 ? 240 : 360);
    flow(next, indent);
  }
  char label[32];
  snprintf(label, sizeof label, "Auto (%d Hz)", w.refresh_hz);
  if (choice(label, w.st.refresh == 0)) w.st.refresh = 0, w.st.card = 3;
}

// A card's texts wrap inside it and never draw past its edges.
void card(Window &w, int index, const char *tag, const char *name, const char *resolution, const char *description,
          float width) {
  float s = w.s;
  ImVec2 size(width, 150 * s);
  ImGui::PushID(index);
  ImVec2 at = ImGui::GetCursorScreenPos();
  bool clicked = ImGui::InvisibleButton("card", size);
  bool hovered = ImGui::IsItemHovered();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImU32 fill = hovered ? IM_COL32(38, 52, 82, 255) : IM_COL32(24, 34, 56, 255);
  dl->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), fill, 10 * s);
  if (w.st.card == index)
    dl->AddRect(at, ImVec2(at.x + size.x, at.y + size.y), ImGui::GetColorU32(kAccent), 10 * s, 0, 3 * s);
  float x = at.x + 12 * s, y = at.y + 10 * s, wrap = size.x - 24 * s;
  dl->PushClipRect(at, ImVec2(at.x + size.x, at.y + size.y), true);
  if (tag) dl->AddText(w.fonts.regular, 15 * s, ImVec2(x, y), ImGui::GetColorU32(kAccent), tag);
  y += 20 * s;
  dl->AddText(w.fonts.bold, 22 * s, ImVec2(x, y), IM_COL32(255, 255, 255, 255), name, nullptr, wrap);
  y += w.fonts.bold->CalcTextSizeA(22 * s, FLT_MAX, wrap, name).y + 6 * s;
  dl->AddText(w.fonts.regular, 15 * s, ImVec2(x, y), IM_COL32(200, 210, 230, 255), resolution, nullptr, wrap);
  y += w.fonts.regular->CalcTextSizeA(15 * s, FLT_MAX, wrap, resolution).y + 4 * s;
  dl->AddText(w.fonts.regular, 15 * s, ImVec2(x, y), IM_COL32(160, 170, 190, 255), description, nullptr, wrap);
  dl->PopClipRect();
  if (clicked) launcher_apply_card(&w.st, index);
  ImGui::PopID();
}

void page_play(Window &w) {
  ImGui::TextUnformatted("Archivo ROM de Super Nintendo:");
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 160 * w.s);
  if (w.focus_path) {
    ImGui::SetKeyboardFocusHere();
    w.focus_path = false;
  }
  ImGui::InputText("##rom", w.st.rom_path, sizeof w.st.rom_path);
  w.path_active = ImGui::IsItemActive();
  ImGui::SameLine();
  if (ImGui::Button("Examinar...")) pick_rom(w, false);
  const RomCheck &check = rom_check(w);
  if (check.verdict == 0) {
    ImGui::TextColored(ImVec4(0.5f, 0.9f, 0.5f, 1), "ROM detectada y verificada: %s [OK]", w.st.rom_path);
  } else if (!launcher_rom_valid(w.st.rom_path)) {
    ImGui::TextColored(kAccent, "Aviso: Copia tu ROM (.sfc/.smc) en la carpeta del juego o pulsa Examinar.");
  } else {
    ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
    ImGui::TextWrapped("%s: %s", check.verdict <= 2 ? "ROM no verificada" : "No es una ROM utilizable",
                       check.message);
    ImGui::PopStyleColor();
  }
  ImGui::Spacing();
  ImGui::TextUnformatted("Aspecto (Presets recomendados):");
  float gap = ImGui::GetStyle().ItemSpacing.x;
  float width = (ImGui::GetContentRegionAvail().x - 3 * gap) / 4;
  char sizes[3][64];
  for (int c = 0; c < 3; c++) {
    int cw = 0, ch = 0;
    launcher_card_window(c, &cw, &ch);
    if (w.st.fullscreen) snprintf(sizes[c], sizeof sizes[c], "Pantalla completa; en ventana, %dx%d", cw, ch);
    else snprintf(sizes[c], sizeof sizes[c], "Ventana %dx%d", cw, ch);
  }
  card(w, 0, "Recomendado", "Moderna 16:9", sizes[0], "Panorámico 16:9, filtro suave", width);
  ImGui::SameLine();
  card(w, 1, nullptr, "Steam Deck", sizes[1], "Panorámico 16:10, filtro suave", width);
  ImGui::SameLine();
  card(w, 2, nullptr, "Original 1994", sizes[2], "4:3, píxel nítido", width);
  ImGui::SameLine();
  card(w, 3, nullptr, "Personalizado", "Ajustable", "En la pestaña Picture", width);
  ImGui::Spacing();
  ImGui::TextUnformatted("Mejoras del Motor:");
  ImGui::TextUnformatted("Modo Panorámico (FOV Real):");
  ImGui::SameLine();
  if (choice("16:9 (PC/TV)", w.st.display_mode == 1)) set_mode(w, 1);
  flow("16:10 (Deck)", 0);
  if (choice("16:10 (Deck)", w.st.display_mode == 2)) set_mode(w, 2);
  flow("4:3 Original", 0);
  if (choice("4:3 Original", w.st.display_mode == 0)) set_mode(w, 0);
  note("Extiende el campo de visión de la cámara a 16:9 o 16:10 nativo sin deformar sprites ni estirar "
                      "la imagen.");
  ImGui::TextUnformatted("Tasa de Refresco (Hz):");
  refresh_buttons(w);
  note("El juego corre a unos 60 cuadros por segundo, como la consola, en tu pantalla de %d Hz; esta elección "
       "no se guarda ni lo cambia.",
       w.refresh_hz);
}

void on_off_row(Window &w, const char *label, int *value) {
  ImGui::TextUnformatted(label);
  ImGui::SameLine(360 * w.s);
  ImGui::PushID(label);
  if (choice("Off", *value == 0)) *value = 0, w.st.card = 3;
  ImGui::SameLine();
  if (choice("On", *value != 0)) *value = 1, w.st.card = 3;
  ImGui::PopID();
}

void page_picture(Window &w) {
  float s = w.s;
  ImGui::PushFont(w.fonts.bold, 28 * s);
  ImGui::TextUnformatted("Ajustes de Pantalla (Display & Motion)");
  ImGui::PopFont();
  ImGui::TextColored(kAccent, "Display");
  on_off_row(w, "Fullscreen (Pantalla completa):", &w.st.fullscreen);
  on_off_row(w, "VSync (Sincronización vertical):", &w.st.vsync);
  ImGui::TextUnformatted("Modo de Pantalla / Aspecto:");
  ImGui::SameLine(360 * s);
  static const char *const kModes[4] = {"4:3 Clásico", "16:9 Panorámico", "16:10 Steam Deck", "Estirado Completo"};
  for (int m = 0; m < 4; m++) {
    if (m) flow(kModes[m], 360 * s);
    if (choice(kModes[m], w.st.display_mode == m)) set_mode(w, m);
  }
  ImGui::TextUnformatted("Filtro Gráfico:");
  ImGui::SameLine(360 * s);
  static const char *const kFilters[3] = {"Sharp (Nítido)", "Smooth (Suave)", "CRT Scanlines"};
  for (int f = 0; f < 3; f++) {
    if (f) flow(kFilters[f], 360 * s);
    if (choice(kFilters[f], w.st.filter == f)) w.st.filter = f, w.st.card = 3;
  }
  on_off_row(w, "Integer scaling (Escalado entero):", &w.st.integer_scaling);
  ImGui::TextUnformatted("Colours (Paleta de color):");
  ImGui::SameLine(360 * s);
  if (choice("Raw (Original)", w.st.colours == 0)) w.st.colours = 0, w.st.card = 3;
  flow("As on a TV (Cálido)", 360 * s);
  if (choice("As on a TV (Cálido)", w.st.colours == 1)) w.st.colours = 1, w.st.card = 3;
  note("El escalado entero y la paleta solo cambian esta ventana; el juego no los guarda.");
  ImGui::TextUnformatted("Window size (Tamaño de ventana):");
  ImGui::SameLine(360 * s);
  // Each scale says the window it opens; a preset's own size shows as such.
  char scales[5][48];
  for (int i = 0; i < 5; i++)
    snprintf(scales[i], sizeof scales[i], "%dx: ventana %dx%d", i + 1, host_window_base_width() * (i + 1),
             host_window_base_height() * (i + 1));
  char current[48];
  int shown = w.st.window_scale < 1 ? 1 : w.st.window_scale > 5 ? 5 : w.st.window_scale;
  if (w.st.window_width > 0 && w.st.window_height > 0)
    snprintf(current, sizeof current, "Ventana %dx%d", w.st.window_width, w.st.window_height);
  else
    snprintf(current, sizeof current, "%s", scales[shown - 1]);
  ImGui::SetNextItemWidth(260 * s);
  if (ImGui::BeginCombo("##scale", current)) {
    for (int i = 0; i < 5; i++)
      if (ImGui::Selectable(scales[i], shown == i + 1 && !w.st.window_width)) {
        w.st.window_scale = i + 1, w.st.card = 3;
        w.st.window_width = w.st.window_height = 0;
      }
    ImGui::EndCombo();
  }
  ImGui::TextColored(kAccent, "Motion");
  ImGui::TextUnformatted("Refresh Rate / High Frame Rate:");
  refresh_buttons(w);
  note("El juego corre a unos 60 cuadros por segundo, como la consola, en tu pantalla de %d Hz; esta elección "
       "no se guarda ni lo cambia.",
       w.refresh_hz);
}

// The pad buttons by the pad map's numbers (SDL's gamepad buttons, then the
// two triggers).
const char *const kPadButtonText[kPadButtons] = {
    "A (abajo) / Cruz",   "B (derecha) / Círculo", "X (izquierda) / Cuadrado", "Y (arriba) / Triángulo",
    "Back / Select",      "Guía",                  "Start / Options",          "L3 (stick izquierdo)",
    "R3 (stick derecho)", "LB / L1",               "RB / R1",                  "Cruceta arriba",
    "Cruceta abajo",      "Cruceta izquierda",     "Cruceta derecha",          "LT / L2",
    "RT / R2"};

void controls_row(const char *what, const char *keys, const char *pad) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::TextWrapped("%s", what);
  ImGui::TableSetColumnIndex(1);
  ImGui::TextWrapped("%s", keys && keys[0] ? keys : "-");
  ImGui::TableSetColumnIndex(2);
  ImGui::TextWrapped("%s", pad && pad[0] ? pad : "-");
}

// The keys and buttons the game reads: keybinds.ini for the SNES buttons,
// [KeyMap] for the commands, the pad map and the pad gestures.
void page_controls(Window &w) {
  ImGui::PushFont(w.fonts.bold, 28 * w.s);
  ImGui::TextUnformatted("Mapeo de Mandos y Teclado");
  ImGui::PopFont();
  int count = 0;
  SDL_JoystickID *ids = SDL_GetGamepads(&count);
  const char *name = ids && count > 0 ? SDL_GetGamepadNameForID(ids[0]) : nullptr;
  if (ids && count > 0) ImGui::Text("Mando detectado: %s", name ? name : "?");
  else ImGui::TextWrapped("Teclado activo (Conecta cualquier mando Xbox, PlayStation o Switch por USB/Bluetooth).");
  SDL_free(ids);
  if (ImGui::BeginTable("controls", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("Botón del SNES / Función");
    ImGui::TableSetupColumn("Teclado");
    ImGui::TableSetupColumn("Mando");
    ImGui::TableHeadersRow();
    // Controls order (Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R)
    // and the keybinds.ini row of each.
    static const char *const kButtons[12] = {"Arriba", "Abajo", "Izquierda", "Derecha", "Select", "Start",
                                             "A",      "B",     "X",         "Y",       "L",      "R"};
    static const int kKeybindsIndex[12] = {8, 9, 10, 11, 7, 6, 0, 1, 2, 3, 4, 5};
    for (int i = 0; i < 12; i++) {
      int code = g_keybinds.key[0][kKeybindsIndex[i]];
      const char *key = code ? SDL_GetScancodeName((SDL_Scancode)code) : "";
      int button = keymap_pad_button_for_command(0, kCmdControls + i);
      char pad[96];
      snprintf(pad, sizeof pad, "%s%s", button >= 0 ? kPadButtonText[button] : "", i < 4 ? " / stick izquierdo" : "");
      char what[32];
      snprintf(what, sizeof what, "%s", kButtons[i]);
      controls_row(what, key, button >= 0 || i < 4 ? pad : "");
    }
    static const struct {
      int command;
      const char *what;
    } kCommands[] = {
        {kCmdFullscreen, "Pantalla completa"},  {kCmdSaveStateMenu, "Menú de partidas guardadas"},
        {kCmdRewind, "Rebobinar"},              {kCmdSave, "Guardar en la ranura 1"},
        {kCmdLoad, "Cargar la ranura 1"},       {kCmdPause, "Pausa"},
        {kCmdTurbo, "Turbo (mantener)"},        {kCmdReset, "Reiniciar la consola"},
        {kCmdVolumeUp, "Subir volumen"},        {kCmdVolumeDown, "Bajar volumen"},
    };
    for (const auto &c : kCommands) {
      char keys[160];
      keymap_keys_for_command(c.command, keys, sizeof keys);
      const char *pad = "";
      if (c.command == kCmdSaveStateMenu) pad = "Select + R";
      if (c.command == kCmdRewind) pad = g_host_settings.RewindGesture[0] ? g_host_settings.RewindGesture : "Select+R3";
      controls_row(c.what, keys, pad);
    }
    ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
    controls_row("Salir del juego", "Cerrar la ventana (Alt+F4)", "");
    ImGui::PopStyleColor();
    ImGui::EndTable();
  }
  note("Las teclas de los botones están en keybinds.ini, junto al juego; las funciones, en [KeyMap] de config.ini.");
}

void page_audio(Window &w) {
  ImGui::PushFont(w.fonts.bold, 28 * w.s);
  ImGui::TextUnformatted("Ajustes de Sonido");
  ImGui::PopFont();
  ImGui::TextUnformatted("Volumen Maestro:");
  ImGui::SetNextItemWidth(400 * w.s);
  if (ImGui::SliderInt("##volume", &w.st.volume, 0, 100, "%d%%")) w.st.card = 3;
  note("Salida de audio: %d Hz / 16-bit Estéreo (SNES S-DSP + SPC700 Nativo); la frecuencia se cambia con AudioFreq "
       "en [Sound] de config.ini.",
       w.st.audio_freq);
  note("Mezcla y síntesis de audio x64 en tiempo real con latencia mínima.");
}

void draw_banner(Window &w, float width, float height) {
  float s = w.s;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImVec2 a = ImGui::GetWindowPos(), b(a.x + width, a.y + height);
  if (w.poster.texture && w.poster.width > 0 && w.poster.height > 0) {
    // Cover the banner, cropping the long side evenly.
    float banner = width / height, image = (float)w.poster.width / (float)w.poster.height;
    ImVec2 uv0(0, 0), uv1(1, 1);
    if (image > banner) {
      float keep = banner / image;
      uv0.x = (1 - keep) / 2, uv1.x = 1 - uv0.x;
    } else {
      float keep = image / banner;
      uv0.y = (1 - keep) / 2, uv1.y = 1 - uv0.y;
    }
    dl->AddImage(ImTextureRef((ImTextureID)(intptr_t)w.poster.texture), a, b, uv0, uv1);
  } else {
    dl->AddRectFilledMultiColor(a, b, IM_COL32(40, 22, 70, 255), IM_COL32(12, 40, 80, 255), IM_COL32(10, 18, 34, 255),
                                IM_COL32(70, 30, 10, 255));
  }
  // The band's lines wrap to the banner and grow the band upwards; nothing
  // is drawn past the banner, where the right column and its footer are.
  static const char kCaption[] = "PC Native Recompilation";
  float x = a.x + 20 * s, wrap = width - 40 * s;
  float h_title = w.fonts.bold->CalcTextSizeA(28 * s, FLT_MAX, wrap, w.title).y;
  float h_sub = w.fonts.regular->CalcTextSizeA(22 * s, FLT_MAX, wrap, w.row->subtitle).y;
  float h_cap = w.fonts.regular->CalcTextSizeA(19 * s, FLT_MAX, wrap, kCaption).y;
  float band_h = 18 * s + h_title + 12 * s + h_sub + 12 * s + h_cap + 24 * s;
  if (band_h < 165 * s) band_h = 165 * s;
  ImVec2 band(a.x, b.y - band_h);
  dl->PushClipRect(a, b, true);
  dl->AddRectFilled(band, b, IM_COL32(6, 10, 20, 220));
  float y = band.y + 18 * s;
  dl->AddText(w.fonts.bold, 28 * s, ImVec2(x, y), IM_COL32(255, 255, 255, 255), w.title, nullptr, wrap);
  y += h_title + 12 * s;
  dl->AddText(w.fonts.regular, 22 * s, ImVec2(x, y), ImGui::GetColorU32(kAccent), w.row->subtitle, nullptr, wrap);
  y += h_sub + 12 * s;
  dl->AddText(w.fonts.regular, 19 * s, ImVec2(x, y), IM_COL32(190, 200, 220, 255), kCaption, nullptr, wrap);
  dl->PopClipRect();
}

void draw_frame(Window &w) {
  float s = w.s;
  int ww = 0, wh = 0;
  SDL_GetWindowSize(w.window, &ww, &wh);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2((float)ww, (float)wh));
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings);
  float banner = 0.32f * ww;
  if (banner < 380 * s) banner = 380 * s;
  if (banner > 640 * s) banner = 640 * s;
  draw_banner(w, banner, (float)wh);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImVec2 corner(ImGui::GetWindowPos().x + ww, ImGui::GetWindowPos().y);
  dl->AddTriangleFilled(corner, ImVec2(corner.x - 60 * s, corner.y), ImVec2(corner.x, corner.y + 60 * s),
                        ImGui::GetColorU32(kAccent));
  dl->AddTriangleFilled(ImVec2(corner.x - 70 * s, corner.y), ImVec2(corner.x - 90 * s, corner.y),
                        ImVec2(corner.x - 70 * s, corner.y + 20 * s), ImGui::GetColorU32(kAccent));
  ImGui::SetCursorPos(ImVec2(banner + 40 * s, 30 * s));
  ImGui::BeginGroup();
  float right = ww - banner - 80 * s;
  ImGui::BeginChild("##right", ImVec2(right, wh - 60 * s), ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground);
  ImGui::PushFont(w.fonts.bold, 40 * s);
  ImGui::TextUnformatted(w.title);
  ImGui::PopFont();
  bool valid = rom_playable(w);
  ImGui::TextUnformatted(valid ? "Listo para jugar. Pulsa el botón Jugar o la tecla Intro (Enter)."
                               : "Aviso: Selecciona tu archivo ROM (.sfc/.smc) pulsando Examinar o Jugar.");
  static const char *const kTabs[4] = {"Play", "Picture", "Controls", "Audio"};
  for (int t = 0; t < 4; t++) {
    if (t) ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, w.st.page == t ? kAccent : ImVec4(0.85f, 0.88f, 0.95f, 1));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    if (ImGui::Button(kTabs[t])) w.st.page = t;
    if (w.st.page == t) {
      ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
      ImGui::GetWindowDrawList()->AddLine(ImVec2(lo.x, hi.y), hi, ImGui::GetColorU32(kAccent), 3 * s);
    }
    ImGui::PopStyleColor(2);
  }
  ImGui::Separator();
  float footer = 110 * s;
  ImGui::BeginChild("##page", ImVec2(0, ImGui::GetContentRegionAvail().y - footer), ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoBackground);
  switch (w.st.page) {
    case 0: page_play(w); break;
    case 1: page_picture(w); break;
    case 2: page_controls(w); break;
    default: page_audio(w); break;
  }
  ImGui::EndChild();
  {
    char keys[160];
    keymap_keys_for_command(kCmdFullscreen, keys, sizeof keys);
    note("Los ajustes se guardan al pulsar Jugar. Aquí, Alt+Intro o F11 alternan ventana; en el juego, %s.",
         keys[0] ? keys : "sin tecla para pantalla completa");
  }
  ImGui::PushStyleColor(ImGuiCol_Button, kAccent);
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 1));
  ImGui::PushFont(w.fonts.bold, 28 * s);
  bool main_button = ImGui::Button(valid ? "  JUGAR (Play)  " : "  SELECCIONAR ROM  ");
  ImGui::PopFont();
  ImGui::PopStyleColor(2);
  ImGui::SameLine();
  bool quit = ImGui::Button("Salir");
  ImGui::EndChild();
  ImGui::EndGroup();
  bool hand = ImGui::IsAnyItemHovered() || ImGui::IsAnyItemActive() || ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand;
  ImGui::End();
  SDL_SetCursor(hand ? w.pointer : w.arrow);
  if (main_button) play_or_pick(w);
  if (quit) w.action = kLauncherQuit;
}

void handle_event(Window &w, const SDL_Event &e) {
  ImGui_ImplSDL3_ProcessEvent(&e);
  if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) {
    w.action = kLauncherQuit;
  } else if (e.type == SDL_EVENT_KEY_DOWN && !e.key.repeat) {
    SDL_Keycode k = e.key.key;
    if (k == SDLK_RETURN || k == SDLK_KP_ENTER) {
      if (k == SDLK_RETURN && (e.key.mod & SDL_KMOD_ALT)) {
        SDL_SetWindowFullscreen(w.window, !(SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN));
      } else {
        play_or_pick(w);
      }
    } else if (k == SDLK_ESCAPE) {
      w.action = kLauncherQuit;
    } else if (k == SDLK_F11) {
      bool full = SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN;
      SDL_SetWindowFullscreen(w.window, !full);
      if (full) {
        SDL_SetWindowSize(w.window, (int)(1280 * w.s), (int)(720 * w.s));
        SDL_SetWindowPosition(w.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      }
    }
  }
}

}  // namespace

int runtime_launcher_window(const char *launcher_title, LauncherSettings *settings, const LauncherGame *game,
                            const char *base_folder, const char *rom_hint, char *out_rom, size_t out_size) {
  (void)base_folder;
  Window w = {};
  w.action = -1;
  launcher_window_init(&w.st, settings, game, launcher_title, rom_hint);
  const char *title_key = game && game->display_name ? game->display_name : launcher_title;
  w.row = launcher_catalog_find(title_key);
  w.title = game && game->display_name ? game->display_name : "Super Nintendo Tarvik";

  // SDL counts its users: the window's own start is undone when it closes,
  // and a game already running (the in-game launcher) keeps its SDL.
  SDL_SetMainReady();
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    fprintf(stderr, "[Launcher] SDL_Init failed: %s\n", SDL_GetError());
    return kLauncherNoWindow;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  w.display_w = 1920, w.display_h = 1080, w.refresh_hz = 60;
  if (const SDL_DisplayMode *mode = SDL_GetDesktopDisplayMode(SDL_GetPrimaryDisplay())) {
    w.display_w = mode->w, w.display_h = mode->h;
    if (mode->refresh_rate > 0) w.refresh_hz = (int)(mode->refresh_rate + 0.5f);
  }
  const char *caption = launcher_title && launcher_title[0] ? launcher_title
                        : game && game->display_name    ? game->display_name
                                                        : "Super Nintendo - Modern Launcher";
  SDL_WindowFlags flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  w.window = SDL_CreateWindow(caption, w.display_w, w.display_h, flags | SDL_WINDOW_FULLSCREEN);
  if (!w.window) w.window = SDL_CreateWindow(caption, 1280, 720, flags | SDL_WINDOW_RESIZABLE);
  if (w.window) w.gl = SDL_GL_CreateContext(w.window);
  if (!w.window || !w.gl) {
    fprintf(stderr, "[Launcher] no launcher window: %s\n", SDL_GetError());
    if (w.window) SDL_DestroyWindow(w.window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
    return kLauncherNoWindow;
  }
  SDL_GL_MakeCurrent(w.window, w.gl);
  SDL_GL_SetSwapInterval(1);
  // Below this the pages no longer fit; every text is laid out to fit here.
  SDL_SetWindowMinimumSize(w.window, kLauncherMinWidth, kLauncherMinHeight);
  w.pointer = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_POINTER);
  w.arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_DEFAULT);
  int ww = 0, wh = 0;
  SDL_GetWindowSize(w.window, &ww, &wh);
  w.s = wh / 1080.0f;
  if (w.s < 0.8f) w.s = 0.8f;
  if (w.s > 2.5f) w.s = 2.5f;

  IMGUI_CHECKVERSION();
  ImGuiContext *ctx = ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NoMouseCursorChange;
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  load_fonts(w);
  apply_theme(w.s);
  ImGui_ImplSDL3_InitForOpenGL(w.window, w.gl);
  ImGui_ImplOpenGL3_Init("#version 330");
  load_poster(w, game);
  // Without a usable ROM the path field takes the keys at once.
  w.focus_path = !launcher_rom_valid(w.st.rom_path);
  bool wait_for_field = w.focus_path, announced = false;
  SDL_StartTextInput(w.window);

  while (w.action < 0) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle_event(w, e);
    if (w.action >= 0) break;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ImGui::PushFont(w.fonts.regular, 19 * w.s);
    draw_frame(w);
    ImGui::PopFont();
    ImGui::Render();
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(w.window, &pw, &ph);
    glViewport(0, 0, pw, ph);
    glClearColor(kBackground.x, kBackground.y, kBackground.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(w.window);
    // Once the window is drawn and, without a ROM, its path field has the
    // keys, the launcher is ready for the player.
    if (!announced && (!wait_for_field || w.path_active)) {
      announced = true;
      fprintf(stderr, "[Launcher] window open: %dx%d\n", ww, wh);
      fflush(stderr);
    }
  }

  SDL_StopTextInput(w.window);
  launcher_art_texture_free(&w.poster);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext(ctx);
  SDL_GL_DestroyContext(w.gl);
  SDL_DestroyWindow(w.window);
  SDL_DestroyCursor(w.pointer);
  SDL_DestroyCursor(w.arrow);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
  launcher_window_finish(&w.st, game, settings, out_rom, out_size);
  return w.action;
}

int launcher_run(const char *launcher_title, LauncherSettings *settings, const LauncherGame *game,
                 const char *base_folder, const char *rom_hint, char *out_rom, size_t out_size) {
  return runtime_launcher_window(launcher_title, settings, game, base_folder, rom_hint, out_rom, out_size);
}
