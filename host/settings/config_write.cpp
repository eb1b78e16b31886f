// config.ini writer: the settings this build owns rewritten in place, every
// other line kept, and the durable file replacement.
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
#include "host/settings/config_write.h"
#include "host/settings/keymap.h"
#include "launcher/model/cvn_files.h"
#include "state/runahead.h"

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

void config_note_refused(const char *section, const char *key) {
  for (int i = 0; i < 38; i++)
    if (text_iequal(kWriterRows[i].section, section) && text_iequal(kWriterRows[i].key, key))
      config_state().refused[i] = 1;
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
    if (p >= 2 && p >= config_state().player_count) {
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
    if (!config_state().title_has_rewind && strcmp(rows[i].section, "Rewind") == 0) rows[i].written = true;
    if (!config_state().volume_keys_migrated && strcmp(rows[i].section, "KeyMap") == 0) rows[i].written = true;
  }
}

void config_snapshot_refused(void) {
  ConfigWriterRow rows[38];
  config_format_rows(rows);
  for (int i = 0; i < 38; i++) {
    if (config_state().refused[i])
      snprintf(config_state().refused_value[i], sizeof config_state().refused_value[i], "%s", rows[i].value);
    free(rows[i].value);
  }
}

// A line the reader refused stays as the player wrote it while the setting
// still holds what it held after reading: writing the default or a value
// wrapped into the field back would replace the player's text with a
// setting they never chose. Once the setting is changed, the row is written.
static void config_keep_refused_lines(ConfigWriterRow *rows) {
  for (int i = 0; i < 38; i++) {
    if (!config_state().refused[i] || rows[i].written || !rows[i].value) continue;
    if (strcmp(rows[i].value, config_state().refused_value[i]) == 0)
      rows[i].written = true;
    else
      config_state().refused[i] = 0;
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

// Rewrites the writer's rows into path in place; with keys, only those rows
// (the rest of the file, and the retired lines, stay as they are).
static bool config_write_rows(const char *path, const ConfigKey *keys, int key_count) {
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
      return false;
    }
    length = 0;
  }
  ConfigWriterRow rows[38];
  config_format_rows(rows);
  config_keep_refused_lines(rows);
  if (keys) {
    for (ConfigWriterRow &r : rows) {
      bool named = false;
      for (int k = 0; k < key_count && !named; k++)
        named = text_iequal(r.section, keys[k].section) && text_iequal(r.key, keys[k].key);
      if (!named) r.written = true;
    }
  }
  TextBuffer out = {};
  config_merge(&out, rows, 38, old ? old : "", length, keys == nullptr);
  free(old);
  for (ConfigWriterRow &r : rows) free(r.value);
  bool ok = config_replace_file(path, out.data, (size_t)out.length);
  if (!ok) fprintf(stderr, "Warning: unable to write config file %s\n", path);
  text_buffer_free(&out.data);
  return ok;
}

void WriteConfigFile(const char *path) { config_write_rows(path, nullptr, 0); }

bool config_write_settings(const char *path, const ConfigKey *keys, int count) {
  if (!keys || count <= 0) return true;
  return config_write_rows(path, keys, count);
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
