// config.ini reader and writer.
#include "host/settings/config.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/platform/platform.h"
#include "host/platform/text.h"
#include "host/settings/keymap.h"
#include "launcher/model/cvn_files.h"
#include "state/runahead.h"

// The title's display callbacks read these two settings live.
[[maybe_unused]] static const bool kDisplaySettingsBound =
    (game_set_display_settings(&g_host_settings.DisplayAspect, &g_host_settings.IgnoreAspectRatio), true);

// Every configuration text read stays allocated for the process: `Shader`
// points into these texts, and settings snapshots may hold such pointers.
static char **g_config_texts;
static size_t g_config_text_count;

static void config_keep_text(char *text) {
  char **p = (char **)realloc(g_config_texts, (g_config_text_count + 1) * sizeof *p);
  if (!p) fatal_error("realloc failure");
  g_config_texts = p;
  g_config_texts[g_config_text_count++] = text;
  g_host_settings.config_text = text;
}

void config_release_texts(void) {
  for (size_t i = 0; i < g_config_text_count; i++) free(g_config_texts[i]);
  free(g_config_texts);
  g_config_texts = nullptr;
  g_config_text_count = 0;
  g_host_settings.config_text = nullptr;
  g_host_settings.Shader = nullptr;
}

static void config_copy(char *dst, size_t size, const char *src) {
  snprintf(dst, size, "%s", src);
}

static long config_strtol(const char *v) { return strtol(v, nullptr, 10); }

// The range a refused number had to fit, or that it was no number at all,
// for the reader's message.
static struct {
  bool set;
  bool not_number;
  long lo, hi;
} s_range_refusal;

// Numbers are read wide and stored only when they fit the field's range as
// written: a value that would wrap into the field's width (AudioFreq 100000
// into 16 bits) is refused and the field keeps its value. So is text that is
// no number ("WindowScale = abc"), which would otherwise read as 0.
static bool config_number(const char *value, long lo, long hi, long *out) {
  errno = 0;
  char *end = nullptr;
  long v = strtol(value, &end, 10);
  while (end && (*end == ' ' || *end == '\t')) end++;
  if (!end || end == value || *end) {
    s_range_refusal = {true, true, lo, hi};
    return false;
  }
  if (errno == ERANGE || v < lo || v > hi) {
    s_range_refusal = {true, false, lo, hi};
    return false;
  }
  *out = v;
  return true;
}

static bool config_u8(const char *value, uint8_t *field) {
  long v;
  if (!config_number(value, 0, UINT8_MAX, &v)) return false;
  *field = (uint8_t)v;
  return true;
}

static bool config_u16(const char *value, uint16_t *field) {
  long v;
  if (!config_number(value, 0, UINT16_MAX, &v)) return false;
  *field = (uint16_t)v;
  return true;
}

static bool config_i32(const char *value, int32_t *field) {
  long v;
  if (!config_number(value, INT32_MIN, INT32_MAX, &v)) return false;
  *field = (int32_t)v;
  return true;
}

static void config_install_defaults(void) {
  HostSettings &s = g_host_settings;
  s.DisplayAspect = 0;
  s.EnableAudio = 1;
  s.AudioFreq = 32040;
  s.AudioChannels = 2;
  s.AudioSamples = 2048;
  s.SkipLauncher = 0;
  s.CoverageCapture = -1;
  s.VSync = 1;
  s.rewind_enabled = 1;
  s.rewind_depth = 60;
  s.rewind_interval = 6;
  s.Volume = 100;
  s.EnableSnes9xOracle = 1;
  for (int i = 0; i < 8; i++) {
    s.EnableGamepad[i] = i < 2;
    s.SourceP[i] = i == 0 ? 1 : 0;
  }
  s.GamepadDeadzone = 3277;
}

bool config_parse_vsync(const char *value, uint8_t *out) {
  if (text_iequal(value, "adaptive") || text_iequal(value, "2")) {
    *out = 2;
    return true;
  }
  bool b;
  if (!text_parse_bool(value, &b)) return false;
  *out = b ? 1 : 0;
  return true;
}

static bool config_bool(const char *value, uint8_t *field) {
  bool b;
  if (!text_parse_bool(value, &b)) return false;
  *field = b ? 1 : 0;
  return true;
}

// "EnableGamepad3" -> 2 for prefix "EnableGamepad"; -1 unless exactly one digit 1..8 follows.
static int config_player_suffix(const char *key, const char *prefix) {
  const char *rest = text_iprefix(key, prefix);
  if (!rest || rest[0] < '1' || rest[0] > '8' || rest[1]) return -1;
  return rest[0] - '1';
}

static bool config_window_size(const char *value) {
  HostSettings &s = g_host_settings;
  if (text_iequal(value, "Auto")) {
    s.window_width = s.window_height = 0;
    return true;
  }
  char *end;
  errno = 0;
  long w = strtol(value, &end, 10);
  if (end == value || *end != 'x') return false;
  const char *hs = end + 1;
  long h = strtol(hs, &end, 10);
  if (end == hs) return false;
  if (errno == ERANGE || w < INT32_MIN || w > INT32_MAX || h < INT32_MIN || h > INT32_MAX) {
    s_range_refusal = {true, false, INT32_MIN, INT32_MAX};
    return false;
  }
  s.window_width = (int32_t)w;
  s.window_height = (int32_t)h;
  return true;
}

int config_display_aspect_word(const char *value) {
  static const char *const kWords[4][7] = {
      {"4:3", "CRT", "0", "Classic", "Original"},
      {"16:9", "8:7", "SquarePixels", "1", "Hack", "Wide"},
      {"16:10", "SteamDeck", "2", "Deck", "8:5"},
      {"1:1", "SquareFrame", "3", "Stretch", "Estirado", "Full"},
  };
  for (int mode = 0; mode < 4; mode++)
    for (const char *w : kWords[mode])
      if (w && value && text_iequal(value, w)) return mode;
  return -1;
}

static bool config_display_aspect(const char *value) {
  int mode = config_display_aspect_word(value);
  if (mode < 0) return false;
  g_host_settings.DisplayAspect = (uint8_t)mode;
  return true;
}

// Keeps a pointer into the configuration text, which is never freed.
static void config_set_shader(const char *value) {
  g_host_settings.Shader = *value ? value : nullptr;
}

static bool config_graphics(const char *key, const char *value) {
  HostSettings &s = g_host_settings;
  if (text_iequal(key, "FrameBlend")) return config_bool(value, &s.FrameBlend);
  if (text_iequal(key, "NewRenderer")) return config_bool(value, &s.NewRenderer);
  if (text_iequal(key, "IgnoreAspectRatio")) return config_bool(value, &s.IgnoreAspectRatio);
  if (text_iequal(key, "LinearFiltering")) return config_bool(value, &s.LinearFiltering);
  if (text_iequal(key, "NoSpriteLimits")) return config_bool(value, &s.NoSpriteLimits);
  if (text_iequal(key, "Widescreen")) return config_bool(value, &s.Widescreen);
  if (text_iequal(key, "VSync")) return config_parse_vsync(value, &s.VSync);
  if (text_iequal(key, "Renderer")) return config_copy(s.Renderer, sizeof s.Renderer, value), true;
  if (text_iequal(key, "WindowSize")) return config_window_size(value);
  if (text_iequal(key, "DisplayAspect")) return config_display_aspect(value);
  if (text_iequal(key, "Fullscreen")) return config_u8(value, &s.Fullscreen);
  if (text_iequal(key, "WindowScale")) return config_u8(value, &s.WindowScale);
  if (text_iequal(key, "OutputMethod")) {
    s.OutputMethod = text_iequal(value, "SDL-Software") ? 1 : text_iequal(value, "OpenGL") ? 2 : 0;
    return true;
  }
  if (text_iequal(key, "Shader")) return config_set_shader(value), true;
  return false;
}

static bool config_sound(const char *key, const char *value) {
  HostSettings &s = g_host_settings;
  if (text_iequal(key, "Volume")) {
    long v = config_strtol(value);
    s.Volume = (int32_t)(v < 0 ? 0 : v > 100 ? 100 : v);
    return true;
  }
  if (text_iequal(key, "EnableAudio")) return config_bool(value, &s.EnableAudio);
  if (text_iequal(key, "AudioFreq")) return config_u16(value, &s.AudioFreq);
  if (text_iequal(key, "AudioChannels")) return config_u8(value, &s.AudioChannels);
  if (text_iequal(key, "AudioSamples")) return config_u16(value, &s.AudioSamples);
  return false;
}

static bool config_general(const char *key, const char *value) {
  HostSettings &s = g_host_settings;
  if (text_iequal(key, "RunAhead")) return config_i32(value, &s.RunAhead);
  if (text_iequal(key, "Autosave")) return s.Autosave = config_strtol(value) != 0, true;
  if (text_iequal(key, "DisplayPerfInTitle")) return config_bool(value, &s.DisplayPerfInTitle);
  if (text_iequal(key, "DisableFrameDelay")) return config_bool(value, &s.DisableFrameDelay);
  if (text_iequal(key, "EnableSnes9xOracle")) return config_bool(value, &s.EnableSnes9xOracle);
  if (text_iequal(key, "SkipLauncher")) return config_bool(value, &s.SkipLauncher);
  return false;
}

static bool config_gamepad_map(const char *key, const char *value) {
  HostSettings &s = g_host_settings;
  int player = config_player_suffix(key, "EnableGamepad");
  if (player >= 0) return config_bool(value, &s.EnableGamepad[player]);
  if (text_iequal(key, "GamepadDeadzone")) {
    long v;
    if (!config_number(value, INT32_MIN, INT32_MAX, &v)) return false;
    if (v == 10000) {
      // 10000 was the shipped default once; it is far too wide for modern pads.
      v = 3277;
      g_config_state.deadzone_migrated = 1;
    }
    s.GamepadDeadzone = (int32_t)v;
    return true;
  }
  return config_gamepad_map_key(key, value);
}

static bool config_controller(const char *key, const char *value) {
  HostSettings &s = g_host_settings;
  if (text_iequal(key, "RewindGesture"))
    return config_copy(s.RewindGesture, sizeof s.RewindGesture, value), true;
  if (text_iequal(key, "LauncherGesture"))
    return config_copy(s.LauncherGesture, sizeof s.LauncherGesture, value), true;
  int player = config_player_suffix(key, "SourceP");
  if (player >= 0) {
    long v;
    if (!config_number(value, 0, 2, &v)) return false;
    s.SourceP[player] = (int32_t)v;
    g_config_state.source_explicit[player] = 1;
  }
  return true;
}

static bool config_video(const char *key, const char *value) {
  HostSettings &s = g_host_settings;
  if (text_iequal(key, "FrameBlend")) return config_bool(value, &s.FrameBlend);
  if (text_iequal(key, "Vsync")) return config_parse_vsync(value, &s.VSync);
  if (text_iequal(key, "Renderer")) return config_copy(s.Renderer, sizeof s.Renderer, value), true;
  if (text_iequal(key, "LinearFilter")) return config_bool(value, &s.LinearFiltering);
  if (text_iequal(key, "RunAhead")) return config_i32(value, &s.RunAhead);
  return true;
}

static bool config_rewind(const char *key, const char *value) {
  HostSettings &s = g_host_settings;
  if (text_iequal(key, "Enabled")) return config_bool(value, &s.rewind_enabled);
  if (text_iequal(key, "Depth")) return config_i32(value, &s.rewind_depth);
  if (text_iequal(key, "Interval")) return config_i32(value, &s.rewind_interval);
  return true;
}

static bool config_diagnostics(const char *key, const char *value) {
  bool b;
  if (!text_parse_bool(value, &b)) return false;
  if (text_iequal(key, "ExposeCoverageMod")) return g_host_settings.ExposeCoverageMod = b, true;
  if (text_iequal(key, "CoverageCapture")) return g_host_settings.CoverageCapture = b ? 1 : 0, true;
  return false;
}

bool handle_config_key(const char *section, const char *key, const char *value) {
  if (!section || !key || !value) return false;
  if (text_iequal(section, "Graphics")) return config_graphics(key, value);
  if (text_iequal(section, "Sound")) return config_sound(key, value);
  if (text_iequal(section, "General")) return config_general(key, value);
  if (text_iequal(section, "Features")) return false;
  if (text_iequal(section, "GamepadMap")) return config_gamepad_map(key, value);
  if (text_iequal(section, "KeyMap")) return config_keymap_key(key, value);
  if (text_iequal(section, "Netplay")) {
    if (!text_iequal(key, "PlayerName")) return false;
    config_copy(g_host_settings.PlayerName, sizeof g_host_settings.PlayerName, value);
    return true;
  }
  if (text_iequal(section, "Controller")) return config_controller(key, value);
  if (text_iprefix(section, "Controller.")) return true;
  if (text_iequal(section, "Video") || text_iequal(section, "Emulation")) return config_video(key, value);
  if (text_iequal(section, "Rewind")) return config_rewind(key, value);
  if (text_iequal(section, "Diagnostics")) return config_diagnostics(key, value);
  return false;
}

// The section a header line selects, or null for an unknown header.
static const char *config_section_for_header(const char *line) {
  static const char *const kSections[] = {"KeyMap",  "Graphics",   "Sound",    "General",
                                          "Features", "GamepadMap", "Netplay",  "Controller",
                                          "Video",   "Emulation",  "Rewind",   "Diagnostics"};
  for (const char *name : kSections) {
    const char *rest = text_iprefix(line + 1, name);
    if (rest && rest[0] == ']' && rest[1] == 0) return name;
  }
  if (text_iprefix(line, "[Controller.")) return line + 1;
  return nullptr;
}

// A NUL byte would end the text there and silently drop every line after it.
// Each line holding one is reported and blanked, so reading goes on with the
// next line and the line numbers stay those of the file.
static void config_blank_nul_lines(const char *path, char *text, uint64_t length) {
  int line_no = 1;
  char *line = text;
  bool has_nul = false;
  for (uint64_t i = 0; i <= length; i++) {
    if (i < length && text[i] == 0) has_nul = true;
    if (i == length || text[i] == '\n') {
      if (has_nul) {
        fprintf(stderr, "%s:%d: NUL byte in the line; the line is skipped\n", path, line_no);
        memset(line, ' ', (size_t)(text + i - line));
      }
      has_nul = false;
      line = text + i + 1;
      line_no++;
    }
  }
}

static void config_note_refused(const char *section, const char *key);

// What one top file and its includes have cost so far, and the files open
// on the way down by canonical path (the path as given when it has none): a
// file that includes a small file a few times at every level would otherwise
// read k^depth files at start-up.
struct ConfigIncludeBudget {
  int files;       // files read, the top file included
  uint64_t bytes;  // bytes read from them
  int depth;
  char *canonical[kConfigIncludeDepth + 2];
};

static bool config_read_ini(const char *path, int depth, ConfigIncludeBudget *budget);

// One "!include" line of path: the named file, read in its place unless the
// nesting, a loop or the budget refuses it. Each refusal names the line.
static void config_include(const char *path, int line_no, const char *rest, int depth, ConfigIncludeBudget *budget) {
  char *name_cursor = (char *)rest;
  const char *name = text_next_quoted(&name_cursor);
  char *joined = text_path_join(path, name);
  char *canonical = realpath(joined, nullptr);
  bool loop = false;
  for (int d = 0; canonical && d < budget->depth; d++)
    if (budget->canonical[d] && strcmp(budget->canonical[d], canonical) == 0) loop = true;
  free(canonical);
  if (loop) {
    fprintf(stderr, "%s:%d: !include loop: %s includes itself; it is not read\n", path, line_no, joined);
  } else if (depth >= kConfigIncludeDepth) {
    fprintf(stderr, "Warning: Unable to read %s\n", joined);
  } else if (budget->files >= kConfigIncludeFiles) {
    fprintf(stderr, "%s:%d: !include budget spent: already %d files read; %s is not read\n", path, line_no,
            kConfigIncludeFiles, joined);
  } else if (budget->bytes > kConfigIncludeBytes) {
    fprintf(stderr, "%s:%d: !include budget spent: already %u MiB read; %s is not read\n", path, line_no,
            (unsigned)(kConfigIncludeBytes >> 20), joined);
  } else if (!config_read_ini(joined, depth + 1, budget)) {
    // Within the budget before the read: past it now, this file took it there.
    if (budget->bytes > kConfigIncludeBytes)
      fprintf(stderr, "%s:%d: !include budget spent: more than %u MiB read with %s; it is not read\n", path,
              line_no, (unsigned)(kConfigIncludeBytes >> 20), joined);
    else
      fprintf(stderr, "Warning: Unable to read %s\n", joined);
  }
  free(joined);
}

bool parse_ini_file(const char *path, int depth) {
  ConfigIncludeBudget budget = {};
  return config_read_ini(path, depth, &budget);
}

static bool config_read_ini(const char *path, int depth, ConfigIncludeBudget *budget) {
  budget->files++;
  uint64_t length = 0;
  TextReadStatus status;
  char *text = text_read_file_limited(path, &length, kConfigFileLimit, &status);
  if (!text) {
    if (status == TEXT_READ_TOO_LARGE)
      fprintf(stderr, "Warning: %s is larger than %u MiB; it is not read\n", path,
              (unsigned)(kConfigFileLimit >> 20));
    return false;
  }
  budget->bytes += length;
  if (budget->bytes > kConfigIncludeBytes) {
    free(text);
    return false;
  }
  config_keep_text(text);
  config_blank_nul_lines(path, text, length);
  budget->canonical[budget->depth++] = realpath(path, nullptr);

  enum { NONE, VALID, INVALID } state = NONE;
  const char *section = nullptr;
  char *cursor = text;
  int line_no = 0;
  while (cursor) {
    char *line = text_next_line(&cursor);
    line_no++;
    if (!*line) continue;
    if (line[0] == '[') {
      section = config_section_for_header(line);
      if (section) {
        state = VALID;
      } else {
        state = INVALID;
        fprintf(stderr, "%s:%d: Invalid .ini section %s\n", path, line_no, line);
      }
      continue;
    }
    if (const char *rest = text_has_prefix(line, "!include ")) {
      config_include(path, line_no, rest, depth, budget);
      continue;
    }
    if (state == NONE) {
      fprintf(stderr, "%s:%d: Expecting [section]\n", path, line_no);
      continue;
    }
    if (state == INVALID) continue;
    char *value = text_split_key_value(line);
    if (!value) {
      fprintf(stderr, "%s:%d: Expecting 'key=value'\n", path, line_no);
      continue;
    }
    s_range_refusal.set = false;
    keymap_set_source(path, line_no);
    bool handled = handle_config_key(section, line, value);
    keymap_set_source(nullptr, 0);
    if (!handled) {
      fprintf(stderr, "%s:%d: Can't parse '%s'\n", path, line_no, line);
      if (s_range_refusal.set && s_range_refusal.not_number)
        fprintf(stderr, "%s:%d: %s = %s is not a number; the setting keeps its value\n", path, line_no, line, value);
      else if (s_range_refusal.set)
        fprintf(stderr, "%s:%d: %s is outside %ld..%ld; the setting keeps its value\n", path, line_no, value,
                s_range_refusal.lo, s_range_refusal.hi);
      config_note_refused(section, line);
    } else if (text_iequal(line, "RunAhead") && g_host_settings.RunAhead > kRunaheadMaxFrames) {
      fprintf(stderr, "%s:%d: RunAhead = %s: at most %d frames are run ahead; %d are used\n", path, line_no, value,
              kRunaheadMaxFrames, kRunaheadMaxFrames);
    }
  }
  free(budget->canonical[--budget->depth]);
  return true;
}

static void config_snapshot_refused(void);

void read_config(const char *path) {
  config_install_defaults();
  memset(g_config_state.source_explicit, 0, sizeof g_config_state.source_explicit);
  memset(g_config_state.refused, 0, sizeof g_config_state.refused);
  const char *main_path = path ? path : "config.ini";
  if (!parse_ini_file(main_path, 0)) fprintf(stderr, "Warning: Unable to read config file %s\n", main_path);
  if (platform_file_readable("config.local.ini")) parse_ini_file("config.local.ini", 0);
  config_bind_default_keys();
  config_default_pad_map();
  config_snapshot_refused();
}

bool config_volume_keys_migrated(void) { return g_config_state.volume_keys_migrated != 0; }
bool config_deadzone_migrated(void) { return g_config_state.deadzone_migrated != 0; }
void config_enable_rewind_keys(void) { g_config_state.title_has_rewind = 1; }

bool config_source_explicit(int player) {
  return player >= 0 && player < 8 && g_config_state.source_explicit[player] != 0;
}

// ---- Writer -------------------------------------------------------------

struct ConfigWriterRow {
  const char *section;
  const char *key;
  char *value;  // formatted; long enough for any setting (a path is never cut)
  bool written;
};

static const struct {
  const char *section, *key;
} kWriterRows[38] = {
    {"Graphics", "WindowScale"},     {"Graphics", "Fullscreen"},   {"Graphics", "DisplayAspect"},
    {"Graphics", "OutputMethod"},    {"Graphics", "LinearFiltering"}, {"Graphics", "Shader"},
    {"Graphics", "Widescreen"},      {"Sound", "EnableAudio"},     {"Sound", "AudioFreq"},
    {"GamepadMap", "EnableGamepad1"}, {"GamepadMap", "EnableGamepad2"}, {"General", "SkipLauncher"},
    {"GamepadMap", "GamepadDeadzone"}, {"Netplay", "PlayerName"},  {"Graphics", "FrameBlend"},
    {"Graphics", "VSync"},           {"Graphics", "Renderer"},     {"General", "RunAhead"},
    {"Sound", "Volume"},             {"Controller", "SourceP1"},   {"Controller", "SourceP2"},
    {"GamepadMap", "EnableGamepad3"}, {"Controller", "SourceP3"},  {"GamepadMap", "EnableGamepad4"},
    {"Controller", "SourceP4"},      {"GamepadMap", "EnableGamepad5"}, {"Controller", "SourceP5"},
    {"GamepadMap", "EnableGamepad6"}, {"Controller", "SourceP6"},  {"GamepadMap", "EnableGamepad7"},
    {"Controller", "SourceP7"},      {"GamepadMap", "EnableGamepad8"}, {"Controller", "SourceP8"},
    {"Rewind", "Enabled"},           {"Rewind", "Depth"},          {"Rewind", "Interval"},
    {"KeyMap", "VolumeUp"},          {"KeyMap", "VolumeDown"},
};

static ConfigWriterRow *config_row(ConfigWriterRow *rows, const char *section, const char *key) {
  for (int i = 0; i < 38; i++)
    if (strcmp(rows[i].section, section) == 0 && strcmp(rows[i].key, key) == 0) return &rows[i];
  fatal_error("WriteConfigFile: no kvs row for the requested key");
}

static void config_note_refused(const char *section, const char *key) {
  for (int i = 0; i < 38; i++)
    if (text_iequal(kWriterRows[i].section, section) && text_iequal(kWriterRows[i].key, key))
      g_config_state.refused[i] = 1;
}

static void config_set_row(ConfigWriterRow *rows, const char *section, const char *key,
                           const char *format, ...) __attribute__((format(printf, 4, 5)));
static void config_set_row(ConfigWriterRow *rows, const char *section, const char *key,
                           const char *format, ...) {
  ConfigWriterRow *row = config_row(rows, section, key);
  va_list ap;
  va_start(ap, format);
  char *s = nullptr;
  if (vasprintf(&s, format, ap) < 0) fatal_error("realloc failure");
  va_end(ap);
  free(row->value);
  row->value = s;
}

static void config_format_rows(ConfigWriterRow *rows) {
  static const char *const kAspect[4] = {"4:3", "16:9", "16:10", "1:1"};
  const HostSettings &s = g_host_settings;
  for (int i = 0; i < 38; i++) rows[i] = {kWriterRows[i].section, kWriterRows[i].key, nullptr, false};
  config_set_row(rows, "Graphics", "WindowScale", "%d", s.WindowScale ? s.WindowScale : 3);
  config_set_row(rows, "Graphics", "Fullscreen", "%d", s.Fullscreen);
  config_set_row(rows, "Graphics", "DisplayAspect", "%s", kAspect[s.DisplayAspect < 4 ? s.DisplayAspect : 0]);
  config_set_row(rows, "Graphics", "OutputMethod", "%s",
                 s.OutputMethod == 2 ? "OpenGL" : s.OutputMethod == 1 ? "SDL-Software" : "SDL");
  config_set_row(rows, "Graphics", "LinearFiltering", "%d", s.LinearFiltering ? 1 : 0);
  config_set_row(rows, "Graphics", "Shader", "%s", s.Shader ? s.Shader : "");
  config_set_row(rows, "Graphics", "Widescreen", "%d", s.Widescreen ? 1 : 0);
  config_set_row(rows, "Sound", "EnableAudio", "%d", s.EnableAudio ? 1 : 0);
  config_set_row(rows, "Sound", "AudioFreq", "%d", s.AudioFreq);
  config_set_row(rows, "General", "SkipLauncher", "%d", s.SkipLauncher ? 1 : 0);
  config_set_row(rows, "GamepadMap", "GamepadDeadzone", "%d", s.GamepadDeadzone);
  config_set_row(rows, "Netplay", "PlayerName", "%s", s.PlayerName);
  config_set_row(rows, "Graphics", "FrameBlend", "%d", s.FrameBlend ? 1 : 0);
  config_set_row(rows, "Graphics", "VSync", "%s", s.VSync == 2 ? "adaptive" : s.VSync == 0 ? "0" : "1");
  config_set_row(rows, "Graphics", "Renderer", "%s", s.Renderer[0] ? s.Renderer : "auto");
  config_set_row(rows, "General", "RunAhead", "%d", s.RunAhead);
  config_set_row(rows, "Sound", "Volume", "%d", s.Volume);
  for (int p = 0; p < 8; p++) {
    char key[32];
    snprintf(key, sizeof key, "EnableGamepad%d", p + 1);
    config_set_row(rows, "GamepadMap", key, "%s", s.EnableGamepad[p] ? "true" : "false");
    snprintf(key, sizeof key, "SourceP%d", p + 1);
    config_set_row(rows, "Controller", key, "%d", s.SourceP[p]);
    // Players beyond the title's count keep whatever the file says about them.
    if (p >= 2 && p >= g_config_state.player_count) {
      config_row(rows, "Controller", key)->written = true;
      snprintf(key, sizeof key, "EnableGamepad%d", p + 1);
      config_row(rows, "GamepadMap", key)->written = true;
    }
  }
  config_set_row(rows, "Rewind", "Enabled", "%d", s.rewind_enabled ? 1 : 0);
  config_set_row(rows, "Rewind", "Depth", "%d", s.rewind_depth);
  config_set_row(rows, "Rewind", "Interval", "%d", s.rewind_interval);
  config_set_row(rows, "KeyMap", "VolumeUp", "%s", "Keypad +");
  config_set_row(rows, "KeyMap", "VolumeDown", "%s", "Keypad -");
  for (int i = 0; i < 38; i++) {
    if (!g_config_state.title_has_rewind && strcmp(rows[i].section, "Rewind") == 0) rows[i].written = true;
    if (!g_config_state.volume_keys_migrated && strcmp(rows[i].section, "KeyMap") == 0) rows[i].written = true;
  }
}

static void config_snapshot_refused(void) {
  ConfigWriterRow rows[38];
  config_format_rows(rows);
  for (int i = 0; i < 38; i++) {
    if (g_config_state.refused[i])
      snprintf(g_config_state.refused_value[i], sizeof g_config_state.refused_value[i], "%s", rows[i].value);
    free(rows[i].value);
  }
}

// A line the reader refused stays as the player wrote it while the setting
// still holds what it held after reading: writing the default or a value
// wrapped into the field back would replace the player's text with a
// setting they never chose. Once the setting is changed, the row is written.
static void config_keep_refused_lines(ConfigWriterRow *rows) {
  for (int i = 0; i < 38; i++) {
    if (!g_config_state.refused[i] || rows[i].written || !rows[i].value) continue;
    if (strcmp(rows[i].value, g_config_state.refused_value[i]) == 0)
      rows[i].written = true;
    else
      g_config_state.refused[i] = 0;
  }
}

static bool config_is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether a line (leading blanks already skipped) names key, live or behind
// one "#": optional blanks, the key in any case, optional blanks, "=".
static bool config_line_names_key(const char *p, const char *end, const char *key) {
  if (p < end && *p == '#') p++;
  while (p < end && config_is_blank(*p)) p++;
  size_t n = strlen(key);
  if ((size_t)(end - p) < n) return false;
  for (size_t i = 0; i < n; i++) {
    char a = p[i], b = key[i];
    if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
    if (a != b) return false;
  }
  p += n;
  while (p < end && config_is_blank(*p)) p++;
  return p < end && *p == '=';
}

// The writer's own growth, so running out of memory names the writer's fault.
static void config_append(TextBuffer *out, const void *bytes, size_t n) {
  if (out->length + n > out->capacity) {
    uint64_t cap = (out->length + n) * 2 + 256;
    char *p = (char *)realloc(out->data, cap);
    if (!p) fatal_error("realloc failure");
    out->data = p;
    out->capacity = cap;
  }
  text_buffer_append(out, bytes, n);
}

static void config_out(TextBuffer *out, const char *s) { config_append(out, s, strlen(s)); }

static void config_out_row(TextBuffer *out, ConfigWriterRow *row) {
  config_out(out, row->key);
  config_out(out, " = ");
  config_out(out, row->value);
  config_out(out, "\n");
  row->written = true;
}

static void config_flush_section(TextBuffer *out, ConfigWriterRow *rows, int count, const char *section) {
  if (!section[0]) return;
  for (int i = 0; i < count; i++)
    if (!rows[i].written && text_iequal(rows[i].section, section)) config_out_row(out, &rows[i]);
}

// Copies text with the rows set: a row replaces its key's first line in its
// section (live or behind "#"), rows left over close their section or follow
// in a new one. With drop_msu1 the retired [Sound] Msu1 lines go.
static void config_merge(TextBuffer *out, ConfigWriterRow *rows, int count, const char *text, uint64_t length,
                         bool drop_msu1) {
  char section[64] = "";
  const char *p = text, *end = text + length;
  while (p < end) {
    const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
    const char *line_end = nl ? nl : end;
    const char *next = nl ? nl + 1 : end;
    // Lines are copied whole, however long; only one "\r" before "\n" goes.
    if (line_end > p && line_end[-1] == '\r') line_end--;
    const char *s = p;
    while (s < line_end && config_is_blank(*s)) s++;
    bool copy = true;
    if (s < line_end && *s == '[') {
      config_flush_section(out, rows, count, section);
      const char *name = s + 1;
      const char *close = name;
      while (close < line_end && *close != ']') close++;
      size_t n = (size_t)(close - name);
      if (n > 63) n = 63;
      memcpy(section, name, n);
      section[n] = 0;
      // A NUL inside the name would end the section name early; that is all.
    } else if (section[0]) {
      for (int i = 0; i < count; i++) {
        if (rows[i].written || !text_iequal(rows[i].section, section)) continue;
        if (config_line_names_key(s, line_end, rows[i].key)) {
          config_out_row(out, &rows[i]);
          copy = false;
          break;
        }
      }
      if (copy && drop_msu1 && text_iequal(section, "Sound") &&
          (config_line_names_key(s, line_end, "Msu1Enabled") || config_line_names_key(s, line_end, "Msu1Dir")))
        copy = false;
    }
    if (copy) {
      config_append(out, p, (size_t)(line_end - p));
      config_out(out, "\n");
    }
    p = next;
  }
  config_flush_section(out, rows, count, section);
  for (int i = 0; i < count; i++) {
    if (rows[i].written) continue;
    config_out(out, "\n[");
    config_out(out, rows[i].section);
    config_out(out, "]\n");
    config_flush_section(out, rows, count, rows[i].section);
  }
}

void WriteConfigFile(const char *path) {
  if (!path) path = "config.ini";
  uint64_t length = 0;
  TextReadStatus status;
  char *old = text_read_file_limited(path, &length, kConfigFileLimit, &status);
  if (!old) {
    // Only a missing file counts as empty. One that exists but cannot be read
    // (too large, a directory, no permission) is left as it is: writing our
    // rows over it would lose everything else the user keeps there.
    if (platform_path_exists(path)) {
      if (status == TEXT_READ_TOO_LARGE)
        fprintf(stderr, "Warning: %s is larger than %u MiB; it is not rewritten\n", path,
                (unsigned)(kConfigFileLimit >> 20));
      fprintf(stderr, "Warning: unable to write config file %s\n", path);
      return;
    }
    length = 0;
  }
  ConfigWriterRow rows[38];
  config_format_rows(rows);
  config_keep_refused_lines(rows);
  TextBuffer out = {};
  config_merge(&out, rows, 38, old ? old : "", length, true);
  free(old);
  for (ConfigWriterRow &r : rows) free(r.value);
  if (!config_replace_file(path, out.data, (size_t)out.length))
    fprintf(stderr, "Warning: unable to write config file %s\n", path);
  text_buffer_free(&out.data);
}

bool config_replace_file(const char *path, const char *data, size_t size) {
  // A link is followed to the file it names, so the link stays a link; the
  // file itself is replaced through a fresh temporary file, flushed and
  // renamed, with the folder flushed after it.
  char target[4096];
  const char *dest = path;
  if (platform_path_exists(path) && realpath(path, target)) dest = target;
  return cvn_write_file_atomic(dest, reinterpret_cast<const uint8_t *>(data), size);
}

bool config_set_lines(const char *path, const ConfigLine *lines, int count) {
  if (!path || !path[0]) path = "config.ini";
  if (count < 0) return false;
  uint64_t length = 0;
  TextReadStatus status;
  char *old = text_read_file_limited(path, &length, kConfigFileLimit, &status);
  if (!old && platform_path_exists(path)) return false;
  ConfigWriterRow *rows = static_cast<ConfigWriterRow *>(calloc((size_t)count + 1, sizeof(ConfigWriterRow)));
  if (!rows) {
    free(old);
    return false;
  }
  for (int i = 0; i < count; i++)
    rows[i] = {lines[i].section, lines[i].key, const_cast<char *>(lines[i].value), false};
  TextBuffer out = {};
  config_merge(&out, rows, count, old ? old : "", old ? length : 0, false);
  free(old);
  free(rows);
  bool ok = config_replace_file(path, out.data, (size_t)out.length);
  text_buffer_free(&out.data);
  return ok;
}

// ---- Default text ---------------------------------------------------------

static const char kDefaultConfig[] =
    "[General]\n"
    "# Automatically save state on quit and reload on start\n"
    "Autosave = 0\n"
    "\n"
    "# Disable the SDL_Delay that happens each frame (slightly better\n"
    "# perf if your display is set to exactly 60hz)\n"
    "DisableFrameDelay = 0\n"
    "\n"
    "# Run-ahead: frames run ahead of the picture to cut input lag\n"
    "# (0 = off, at most 4). A key for ToggleRunAhead under [KeyMap]\n"
    "# adds one frame per press.\n"
    "RunAhead = 0\n"
    "\n"
    "[Graphics]\n"
    "# Window size (Auto or WidthxHeight)\n"
    "WindowSize = Auto\n"
    "\n"
    "# Fullscreen mode (0=windowed, 1=desktop fullscreen, 2=fullscreen w/mode change)\n"
    "Fullscreen = 0\n"
    "\n"
    "# Window scale (1=100%, 2=200%, 3=300%, etc.)\n"
    "WindowScale = 3\n"
    "\n"
    "# Use the optimized SNES PPU implementation\n"
    "NewRenderer = 1\n"
    "\n"
    "# Don't keep the aspect ratio\n"
    "IgnoreAspectRatio = 0\n"
    "\n"
    "# Remove the sprite limits per scan line\n"
    "NoSpriteLimits = 1\n"
    "\n"
    "[Sound]\n"
    "EnableAudio = 1\n"
    "# 0..100; VolumeUp / VolumeDown move it in 5% steps and show a bar.\n"
    "Volume = 100\n"
    "AudioFreq = 32000\n"
    "AudioChannels = 2\n"
    "AudioSamples = 2048\n"
    "\n"
    "[KeyMap]\n"
    "# This section is for system-level shortcuts (save/load state,\n"
    "# fullscreen, pause, etc.). The 12 SNES controller buttons live\n"
    "# in keybinds.ini next to the executable.\n"
    "Fullscreen = Alt+Return\n"
    "Reset = Ctrl+r\n"
    "Pause = Shift+p\n"
    "PauseDimmed = p\n"
    "Turbo = Tab\n"
    "WindowBigger = Ctrl+Up\n"
    "WindowSmaller = Ctrl+Down\n"
    "VolumeUp = Keypad +\n"
    "VolumeDown = Keypad -\n"
    "DisplayPerf = f\n"
    "ToggleRenderer = r\n"
    "# Rewind is on: a snapshot every 6 frames, the last 60 kept (6 s,\n"
    "# about 18.5 MB). Rewind below (or Select+R3 on a pad) opens the\n"
    "# strip: Left/Right pick a moment, Return or Space goes back to it,\n"
    "# Escape closes. TOLVANE_REWIND=0 in the environment turns it off.\n"
    "SaveStateMenu = F11\n"
    "Rewind = F12\n"
    "Load =      F1,     F2,     F3,     F4,     F5,     F6,     F7,     F8,     F9,     F10\n"
    "Save = Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10\n"
    "\n"
    "[GamepadMap]\n"
    "# Enable each player's gamepad slot. SDL_GameController-compatible\n"
    "# controllers (Xbox, PlayStation, Switch Pro, etc.) auto-detect\n"
    "# when plugged in. Set to false to force keyboard-only.\n"
    "EnableGamepad1 = true\n"
    "EnableGamepad2 = true\n"
    "\n"
    "# Default Xbox-layout mapping. Order matches kKeys_Controls:\n"
    "#   Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R\n"
    "# Edit + restart to rebind. Shoulder = L1/Lb (top), trigger = L2.\n"
    "Controls =   DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
    "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";

const char *default_config_text(void) {
  const GameDescriptor *d = g_host_descriptor;
  if (d && d->default_config) return d->default_config;
  if (!g_config_state.f7_f8_layout) return kDefaultConfig;
  static char *f7_f8_text;
  if (!f7_f8_text) {
    static const struct {
      const char *from, *to;
    } kSwaps[] = {
        {"SaveStateMenu = F11\n", "SaveStateMenu = F7\n"},
        {"Rewind = F12\n", "Rewind = F8\n"},
        {"Load =      F1,     F2,     F3,     F4,     F5,     F6,     F7,     F8,     F9,     F10\n",
         "Load = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n"},
    };
    TextBuffer b = {};
    const char *p = kDefaultConfig;
    while (*p) {
      const char *nl = strchr(p, '\n');
      size_t n = (size_t)(nl - p) + 1;
      const char *line = p;
      size_t line_len = n;
      for (const auto &s : kSwaps)
        if (strlen(s.from) == n && memcmp(p, s.from, n) == 0) line = s.to, line_len = strlen(s.to);
      text_buffer_append(&b, line, line_len);
      p += n;
    }
    text_buffer_append(&b, "", 1);
    f7_f8_text = b.data;
  }
  return f7_f8_text;
}

// A reload of the key map hands its [GamepadMap] lines to this reader, which
// knows the settings that section holds beside the pad map.
static bool config_reload_gamepad_line(const char *key, const char *value) {
  return handle_config_key("GamepadMap", key, value);
}
static const bool s_keymap_hook_filled = [] {
  g_keymap_gamepad_line = config_reload_gamepad_line;
  return true;
}();
