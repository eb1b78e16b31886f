// config.ini reader: the defaults installed, the files and their includes
// read, each line applied to the settings record.
#include "host/settings/config.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file/file_io.h"
#include "exec/title.h"
#include "host/platform/host_util.h"
#include "host/platform/platform.h"
#include "host/platform/text.h"
#include "host/settings/config_write.h"
#include "host/settings/keymap.h"
#include "launcher/model/cvn_files.h"
#include "state/rewind.h"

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
  bool has_kept;  // the value the setting keeps, for the message
  long kept;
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
    s_range_refusal = {true, true, lo, hi, false, 0};
    return false;
  }
  if (errno == ERANGE || v < lo || v > hi) {
    s_range_refusal = {true, false, lo, hi, false, 0};
    return false;
  }
  *out = v;
  return true;
}

// The last Volume line read was a number outside 0..100, held to it.
static bool s_volume_held;

// A key its section does not hold, for the reader's message.
static bool s_unknown_key;
static bool config_unknown_key(void) {
  s_unknown_key = true;
  return false;
}

// A refused number: the message says the value the setting keeps.
static bool config_refused_keeping(long kept) {
  s_range_refusal.has_kept = true;
  s_range_refusal.kept = kept;
  return false;
}

static bool config_u8(const char *value, uint8_t *field) {
  long v;
  if (!config_number(value, 0, UINT8_MAX, &v)) return config_refused_keeping(*field);
  *field = (uint8_t)v;
  return true;
}

static bool config_u16(const char *value, uint16_t *field) {
  long v;
  if (!config_number(value, 0, UINT16_MAX, &v)) return config_refused_keeping(*field);
  *field = (uint16_t)v;
  return true;
}

static bool config_i32(const char *value, int32_t *field) {
  long v;
  if (!config_number(value, INT32_MIN, INT32_MAX, &v)) return config_refused_keeping(*field);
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
  // The default text's scale: a line that does not read leaves this, not 0
  // (which start-up would take for 2).
  s.WindowScale = 3;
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
    s_range_refusal = {true, false, INT32_MIN, INT32_MAX, false, 0};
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
  return config_unknown_key();
}

static bool config_sound(const char *key, const char *value) {
  HostSettings &s = g_host_settings;
  if (text_iequal(key, "Volume")) {
    // A number is held to 0..100 (and said so when it had to be); text that
    // is no number keeps the volume the player had.
    s_volume_held = false;
    errno = 0;
    char *end = nullptr;
    long v = strtol(value, &end, 10);
    while (end && (*end == ' ' || *end == '\t')) end++;
    if (!end || end == value || *end) {
      s_range_refusal = {true, true, 0, 100, false, 0};
      return config_refused_keeping(s.Volume);
    }
    s_volume_held = errno == ERANGE || v < 0 || v > 100;
    s.Volume = (int32_t)(v < 0 ? 0 : v > 100 ? 100 : v);
    return true;
  }
  if (text_iequal(key, "EnableAudio")) return config_bool(value, &s.EnableAudio);
  if (text_iequal(key, "AudioFreq")) return config_u16(value, &s.AudioFreq);
  if (text_iequal(key, "AudioChannels")) return config_u8(value, &s.AudioChannels);
  if (text_iequal(key, "AudioSamples")) return config_u16(value, &s.AudioSamples);
  return config_unknown_key();
}

static bool config_general(const char *key, const char *value) {
  HostSettings &s = g_host_settings;
  if (text_iequal(key, "RunAhead")) return config_i32(value, &s.RunAhead);
  if (text_iequal(key, "Autosave")) return s.Autosave = config_strtol(value) != 0, true;
  if (text_iequal(key, "DisplayPerfInTitle")) return config_bool(value, &s.DisplayPerfInTitle);
  if (text_iequal(key, "DisableFrameDelay")) return config_bool(value, &s.DisableFrameDelay);
  if (text_iequal(key, "EnableSnes9xOracle")) return config_bool(value, &s.EnableSnes9xOracle);
  if (text_iequal(key, "SkipLauncher")) return config_bool(value, &s.SkipLauncher);
  return config_unknown_key();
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
      config_state().deadzone_migrated = 1;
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
    config_state().source_explicit[player] = 1;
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
  if (text_iequal(section, "Features")) return config_unknown_key();
  if (text_iequal(section, "GamepadMap")) return config_gamepad_map(key, value);
  if (text_iequal(section, "KeyMap")) return config_keymap_key(key, value);
  if (text_iequal(section, "Netplay")) {
    if (!text_iequal(key, "PlayerName")) return config_unknown_key();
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

// Lines of the last read that were reported, and where the first of them
// stands, for the player's note on screen. The first is the one read first
// (the files in the order they are read, each from its top), also when a
// line is reported later, as start-up does with the window's size: each line
// read counts one in s_line_seq, and a report keeps the smallest count.
static int s_reported_lines;
static char s_first_reported[96];
static uint64_t s_first_seq, s_line_seq;

static void config_reported_at(const char *place, uint64_t seq) {
  if (s_reported_lines++ && seq >= s_first_seq) return;
  snprintf(s_first_reported, sizeof s_first_reported, "%s", place);
  s_first_seq = seq;
}

static void config_reported(const char *path, int line_no) {
  const char *slash = strrchr(path, '/');
  char place[96];
  snprintf(place, sizeof place, "%s:%d", slash ? slash + 1 : path, line_no);
  config_reported_at(place, s_line_seq);
}

// Where the window's size and scale were last set, for start-up's message
// when the screen cannot show that window, and when each was read.
static char s_window_size_place[96], s_window_scale_place[96];
static uint64_t s_window_size_seq, s_window_scale_seq;

static void config_note_place(char *place, size_t size, uint64_t *seq, const char *path, int line_no) {
  const char *slash = strrchr(path, '/');
  snprintf(place, size, "%s:%d", slash ? slash + 1 : path, line_no);
  *seq = s_line_seq;
}

void config_report_place(const char *place) {
  if (!place) return;
  uint64_t seq = UINT64_MAX;
  if (place[0] && strcmp(place, s_window_size_place) == 0) seq = s_window_size_seq;
  else if (place[0] && strcmp(place, s_window_scale_place) == 0) seq = s_window_scale_seq;
  config_reported_at(place, seq);
}

const char *config_window_size_place(void) { return s_window_size_place; }
const char *config_window_scale_place(void) { return s_window_scale_place; }

// Values the line sets that start-up replaces when it makes the settings
// safe: said with their file and line, as a refused line is.
static void config_startup_bounds(const char *path, int line_no, const char *section, const char *key,
                                  const char *key_text, const char *value_text) {
  HostSettings &s = g_host_settings;
  if (text_iequal(section, "Graphics") && text_iequal(key, "WindowScale")) {
    config_note_place(s_window_scale_place, sizeof s_window_scale_place, &s_window_scale_seq, path, line_no);
    if (s.WindowScale >= 1 && s.WindowScale <= 10) return;
    fprintf(stderr, "%s:%d: %s = %s is outside 1..10; %d is used\n", path, line_no, key_text, value_text,
            s.WindowScale == 0 ? 2 : 10);
    config_reported(path, line_no);
  } else if (text_iequal(section, "Graphics") && text_iequal(key, "WindowSize")) {
    config_note_place(s_window_size_place, sizeof s_window_size_place, &s_window_size_seq, path, line_no);
  } else if (text_iequal(section, "Sound") && text_iequal(key, "Volume")) {
    if (!s_volume_held) return;
    fprintf(stderr, "%s:%d: %s = %s is outside 0..100; %d is used\n", path, line_no, key_text, value_text,
            (int)s.Volume);
    config_reported(path, line_no);
  } else if (text_iequal(section, "Sound") && text_iequal(key, "AudioFreq")) {
    if (s.AudioFreq >= 11025 && s.AudioFreq <= 48000) return;
    fprintf(stderr, "%s:%d: %s = %s is outside 11025..48000 Hz; 44100 is used\n", path, line_no, key_text,
            value_text);
    config_reported(path, line_no);
  }
}

int config_reported_lines(const char **first) {
  if (first) *first = s_reported_lines ? s_first_reported : "";
  return s_reported_lines;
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
        config_reported(path, line_no);
        memset(line, ' ', (size_t)(text + i - line));
      }
      has_nul = false;
      line = text + i + 1;
      line_no++;
    }
  }
}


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
static bool config_read_text(const char *path, char *text, uint64_t length, int depth, ConfigIncludeBudget *budget);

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
  bool read = false;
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
  } else if (!(read = config_read_ini(joined, depth + 1, budget))) {
    // Within the budget before the read: past it now, this file took it there.
    if (budget->bytes > kConfigIncludeBytes)
      fprintf(stderr, "%s:%d: !include budget spent: more than %u MiB read with %s; it is not read\n", path,
              line_no, (unsigned)(kConfigIncludeBytes >> 20), joined);
    else
      fprintf(stderr, "Warning: Unable to read %s\n", joined);
  }
  if (!read) config_reported(path, line_no);
  free(joined);
}

// Text of the player's file as a message shows it: a line of a megabyte is
// cut, with its length said.
enum { kConfigShownBytes = 160 };
struct ConfigShown {
  char text[kConfigShownBytes + 48];
};
static const char *config_shown(const char *s, ConfigShown *buf) {
  size_t n = strlen(s);
  if (n <= kConfigShownBytes) return s;
  snprintf(buf->text, sizeof buf->text, "%.*s... (%zu bytes)", (int)kConfigShownBytes, s, n);
  return buf->text;
}

// Depth sizes the rewind ring (a zeroed slot with its thumbnail, some 56 KiB,
// and a save-state image per snapshot) and Interval paces it: a value read
// outside the bounds the environment switches are held to is brought inside
// them, and said with its file and line.
static void config_rewind_bounds(const char *path, int line_no, const char *key, const char *key_text,
                                 const char *value_text) {
  HostSettings &s = g_host_settings;
  int32_t *field;
  int lo, hi;
  if (text_iequal(key, "Depth")) field = &s.rewind_depth, lo = kRewindMinDepth, hi = kRewindMaxDepth;
  else if (text_iequal(key, "Interval")) field = &s.rewind_interval, lo = kRewindMinInterval, hi = kRewindMaxInterval;
  else return;
  if (*field >= lo && *field <= hi) return;
  *field = *field < lo ? lo : hi;
  // A title without the [Rewind] settings runs its rewind from the
  // environment switches alone: nothing of this line is used.
  const GameDescriptor *d = g_host_descriptor;
  if (d && !d->rewind_settings && !config_state().title_has_rewind) {
    fprintf(stderr, "%s:%d: %s = %s: this game does not read [Rewind] (TOLVANE_REWIND_DEPTH and "
            "TOLVANE_REWIND_INTERVAL set its rewind); the line is not used\n", path, line_no, key_text, value_text);
    config_reported(path, line_no);
    return;
  }
  fprintf(stderr, "%s:%d: %s = %s is outside %d..%d; %d is used\n", path, line_no, key_text, value_text, lo, hi,
          *field);
  config_reported(path, line_no);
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
    else if (const char *found = status == TEXT_READ_NOT_FILE ? file_kind_at(path) : nullptr)
      fprintf(stderr, "Warning: %s is %s, not a file; it is not read\n", path, found);
    return false;
  }
  budget->bytes += length;
  if (budget->bytes > kConfigIncludeBytes) {
    free(text);
    return false;
  }
  return config_read_text(path, text, length, depth, budget);
}

// The lines of a text read (kept for the process, as Shader points into it).
static bool config_read_text(const char *path, char *text, uint64_t length, int depth, ConfigIncludeBudget *budget) {
  config_keep_text(text);
  config_blank_nul_lines(path, text, length);
  budget->canonical[budget->depth++] = realpath(path, nullptr);

  enum { NONE, VALID, INVALID } state = NONE;
  const char *section = nullptr;
  // An editor's UTF-8 byte-order mark is no part of the first line.
  char *cursor = length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? text + 3 : text;
  int line_no = 0;
  while (cursor) {
    char *line = text_next_line(&cursor);
    line_no++;
    s_line_seq++;
    if (!*line) continue;
    if (line[0] == '[') {
      section = config_section_for_header(line);
      if (section) {
        state = VALID;
      } else {
        state = INVALID;
        ConfigShown shown;
        fprintf(stderr, "%s:%d: Invalid .ini section %s\n", path, line_no, config_shown(line, &shown));
        config_reported(path, line_no);
      }
      continue;
    }
    if (const char *rest = text_has_prefix(line, "!include ")) {
      config_include(path, line_no, rest, depth, budget);
      continue;
    }
    if (state == NONE) {
      fprintf(stderr, "%s:%d: Expecting [section]\n", path, line_no);
      config_reported(path, line_no);
      continue;
    }
    if (state == INVALID) continue;
    char *value = text_split_key_value(line);
    if (!value) {
      fprintf(stderr, "%s:%d: Expecting 'key=value'\n", path, line_no);
      config_reported(path, line_no);
      continue;
    }
    s_range_refusal.set = false;
    s_unknown_key = false;
    keymap_set_source(path, line_no);
    int refusals = keymap_refusals();
    bool handled = handle_config_key(section, line, value);
    keymap_set_source(nullptr, 0);
    if (!handled || keymap_refusals() != refusals) config_reported(path, line_no);
    ConfigShown key_shown, value_shown;
    const char *key_text = config_shown(line, &key_shown), *value_text = config_shown(value, &value_shown);
    if (!handled) {
      // One message a line: what was wrong with it and what is used instead.
      char kept[32] = "";
      if (s_range_refusal.has_kept) snprintf(kept, sizeof kept, ", %ld", s_range_refusal.kept);
      if (s_range_refusal.set && s_range_refusal.not_number)
        fprintf(stderr, "%s:%d: %s = %s is not a number; the setting keeps its value%s\n", path, line_no, key_text,
                value_text, kept);
      else if (s_range_refusal.set)
        fprintf(stderr, "%s:%d: %s = %s is outside %ld..%ld; the setting keeps its value%s\n", path, line_no,
                key_text, value_text, s_range_refusal.lo, s_range_refusal.hi, kept);
      else if (s_unknown_key)
        fprintf(stderr, "%s:%d: Can't parse '%s': [%s] has no such setting; the line is ignored\n", path, line_no,
                key_text, section);
      else
        fprintf(stderr, "%s:%d: Can't parse '%s'\n", path, line_no, key_text);
      config_note_refused(section, line);
    } else if (text_iequal(section, "Rewind")) {
      config_rewind_bounds(path, line_no, line, key_text, value_text);
    } else {
      config_startup_bounds(path, line_no, section, line, key_text, value_text);
    }
  }
  free(budget->canonical[--budget->depth]);
  return true;
}


void read_config(const char *path) {
  config_install_defaults();
  s_reported_lines = 0;
  s_first_seq = s_line_seq = 0;
  s_window_size_place[0] = s_window_scale_place[0] = 0;
  config_write_failure_clear();
  memset(config_state().source_explicit, 0, sizeof config_state().source_explicit);
  memset(config_state().refused, 0, sizeof config_state().refused);
  const char *main_path = path ? path : "config.ini";
  if (!parse_ini_file(main_path, 0)) {
    // A file that is not there (--config naming a new file) plays with the
    // default file's settings, not the reader's bare defaults, which differ.
    bool missing = !platform_path_exists(main_path);
    fprintf(stderr, "Warning: Unable to read config file %s%s\n", main_path,
            missing ? " (there is no such file); the default settings are used" : "");
    if (missing) {
      const char *defaults = default_config_text();
      char *copy = strdup(defaults ? defaults : "");
      if (!copy) fatal_error("realloc failure");
      ConfigIncludeBudget budget = {};
      config_read_text(main_path, copy, strlen(copy), 0, &budget);
    }
  }
  if (platform_file_readable("config.local.ini")) parse_ini_file("config.local.ini", 0);
  config_bind_default_keys();
  config_default_pad_map();
  config_snapshot_refused();
  config_write_forget_changes();
}

bool config_volume_keys_migrated(void) { return config_state().volume_keys_migrated != 0; }
bool config_deadzone_migrated(void) { return config_state().deadzone_migrated != 0; }
void config_enable_rewind_keys(void) { config_state().title_has_rewind = 1; }

bool config_source_explicit(int player) {
  return player >= 0 && player < 8 && config_state().source_explicit[player] != 0;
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
