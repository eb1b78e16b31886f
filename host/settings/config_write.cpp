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

#include <SDL3/SDL_keyboard.h>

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
  bool emitted;  // its line was put in the text
};

static const ConfigKey kWriterRows[38] = {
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

const ConfigKey *config_writer_keys(int *count) {
  *count = (int)(sizeof kWriterRows / sizeof kWriterRows[0]);
  return kWriterRows;
}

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
  for (int i = 0; i < 38; i++) rows[i] = {kWriterRows[i].section, kWriterRows[i].key, nullptr, false, false};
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

// The value each row holds in config.ini as far as this process knows: as
// the last read left the settings, then as each write put it there. The
// write at the end of a session compares the settings with these; a row
// without one (nothing read yet, or no memory) counts as changed.
static char *g_file_values[38];

static void config_remember_value(int row, const char *value) {
  free(g_file_values[row]);
  g_file_values[row] = value ? strdup(value) : nullptr;
}

void config_snapshot_refused(void) {
  ConfigWriterRow rows[38];
  config_format_rows(rows);
  for (int i = 0; i < 38; i++) {
    if (config_state().refused[i])
      snprintf(config_state().refused_value[i], sizeof config_state().refused_value[i], "%s", rows[i].value);
    config_remember_value(i, rows[i].value);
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

// A row's line; eol is how the line it replaces ended ("\n" for a new one).
// A last line copied without its "\n" gets one before anything follows it.
static void config_end_line(TextBuffer *out, const char *eol) {
  if (out->length && out->data[out->length - 1] != '\n') config_out(out, eol);
}

static void config_out_row(TextBuffer *out, ConfigWriterRow *row, const char *eol) {
  config_end_line(out, eol);
  config_out(out, row->key);
  config_out(out, " = ");
  config_out(out, row->value);
  config_out(out, eol);
  row->written = true;
  row->emitted = true;
}

static void config_flush_section(TextBuffer *out, ConfigWriterRow *rows, int count, const char *section,
                                 const char *eol) {
  if (!section[0]) return;
  for (int i = 0; i < count; i++)
    if (!rows[i].written && text_iequal(rows[i].section, section)) config_out_row(out, &rows[i], eol);
}

// Copies text with the rows set: a row replaces its key's first line in its
// section (live or behind "#"), rows left over close their section or follow
// in a new one. Every line the rows leave alone is copied byte for byte, its
// line end included (the retired [Sound] Msu1 lines too, which the reader
// names as lines it does not use), and new lines end as the file's first
// line does.
static void config_merge(TextBuffer *out, ConfigWriterRow *rows, int count, const char *text, uint64_t length) {
  char section[64] = "";
  const char *p = text, *end = text + length;
  const char *first_nl = (const char *)memchr(text, '\n', (size_t)length);
  const char *eol = first_nl && first_nl > text && first_nl[-1] == '\r' ? "\r\n" : "\n";
  while (p < end) {
    const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
    const char *line_end = nl ? nl : end;
    const char *next = nl ? nl + 1 : end;
    // Lines are copied whole, however long; only one "\r" before "\n" goes.
    bool crlf = line_end > p && line_end[-1] == '\r';
    if (crlf) line_end--;
    const char *s = p;
    // A leading UTF-8 byte-order mark stays in the file but is no part of
    // the first line's section header.
    if (p == text && line_end - p >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0) s += 3;
    while (s < line_end && config_is_blank(*s)) s++;
    bool copy = true;
    if (s < line_end && *s == '[') {
      config_flush_section(out, rows, count, section, eol);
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
          config_out_row(out, &rows[i], crlf ? "\r\n" : nl ? "\n" : "");
          copy = false;
          break;
        }
      }
    }
    if (copy) config_append(out, p, (size_t)(next - p));
    p = next;
  }
  config_flush_section(out, rows, count, section, eol);
  for (int i = 0; i < count; i++) {
    if (rows[i].written) continue;
    config_end_line(out, eol);
    config_out(out, eol);
    config_out(out, "[");
    config_out(out, rows[i].section);
    config_out(out, "]");
    config_out(out, eol);
    config_flush_section(out, rows, count, rows[i].section, eol);
  }
}

// Rewrites the named rows into path in place (the rest of the file stays as
// it is).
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
  for (ConfigWriterRow &r : rows) {
    bool named = false;
    for (int k = 0; keys && k < key_count && !named; k++)
      named = text_iequal(r.section, keys[k].section) && text_iequal(r.key, keys[k].key);
    if (!named) r.written = true;
  }
  TextBuffer out = {};
  config_merge(&out, rows, 38, old ? old : "", length);
  free(old);
  bool ok = config_replace_file(path, out.data, (size_t)out.length);
  if (!ok) fprintf(stderr, "Warning: unable to write config file %s\n", path);
  for (int i = 0; i < 38; i++) {
    if (ok && rows[i].emitted) config_remember_value(i, rows[i].value);
    free(rows[i].value);
  }
  text_buffer_free(&out.data);
  return ok;
}

static bool config_write_settings(const char *path, const ConfigKey *keys, int count) {
  if (!keys || count <= 0) return true;
  return config_write_rows(path, keys, count);
}

// The settings the commands in play change: the fullscreen, VSync, frame
// blending and run-ahead toggles and the volume keys. Everything else a
// session holds that differs from the file is its own doing (audio turned on
// for the launcher's play, a renderer or rate chosen in place of one that
// cannot be had) and is not the player's to keep.
static const ConfigKey kSessionKeys[] = {
    {"Graphics", "Fullscreen"}, {"Graphics", "VSync"}, {"Graphics", "FrameBlend"},
    {"General", "RunAhead"},    {"Sound", "Volume"},
};

static bool config_write_session_changes(const char *path) {
  ConfigWriterRow rows[38];
  config_format_rows(rows);
  ConfigKey changed[sizeof kSessionKeys / sizeof kSessionKeys[0]];
  int count = 0;
  for (const ConfigKey &k : kSessionKeys) {
    int i = (int)(config_row(rows, k.section, k.key) - rows);
    if (!g_file_values[i] || strcmp(g_file_values[i], rows[i].value) != 0) changed[count++] = k;
  }
  for (ConfigWriterRow &r : rows) free(r.value);
  return config_write_settings(path, changed, count);
}

// ---- Migrations -----------------------------------------------------------

// Where the value of a live "key = value" line is, as the reader takes it:
// after the "=" and its blanks, up to a "#" or the line's end, trailing
// blanks and carriage returns left out. p is past the line's leading blanks;
// false for any other line, a commented-out one included.
static bool config_live_value(const char *p, const char *end, const char *key, const char **value,
                              const char **value_end) {
  if (p >= end || *p == '#' || !config_line_names_key(p, end, key)) return false;
  const char *v = p;
  while (*v != '=') v++;
  for (v++; v < end && config_is_blank(*v);) v++;
  const char *e = v;
  while (e < end && *e != '#') e++;
  while (e > v && (config_is_blank(e[-1]) || e[-1] == '\r')) e--;
  *value = v;
  *value_end = e;
  return true;
}

// Whether one [KeyMap] item, as the key parser reads it, is Shift with key.
static bool config_item_is_shift_key(const char *item, const char *end, SDL_Keycode key) {
  char text[256];
  size_t n = (size_t)(end - item);
  if (n >= sizeof text) return false;
  memcpy(text, item, n);
  text[n] = 0;
  bool shift = false;
  const char *name = text;
  for (;;) {
    if (const char *r = text_iprefix(name, "Shift+")) shift = true, name = r;
    else if (text_iprefix(name, "Ctrl+") || text_iprefix(name, "Alt+")) return false;
    else break;
  }
  return shift && SDL_GetKeyFromName(name) == key;
}

// Copies a [KeyMap] value with every item bound to the old key replaced by
// the new one's name; the other items stay as written.
static bool config_migrate_items(TextBuffer *out, const char *v, const char *end, SDL_Keycode old_key,
                                 const char *new_name) {
  bool changed = false;
  while (v <= end) {
    const char *comma = (const char *)memchr(v, ',', (size_t)(end - v));
    const char *item_end = comma ? comma : end;
    const char *item = v;
    while (item < item_end && config_is_blank(*item)) item++;
    config_append(out, v, (size_t)(item - v));
    if (config_item_is_shift_key(item, item_end, old_key)) {
      config_out(out, new_name);
      changed = true;
    } else {
      config_append(out, item, (size_t)(item_end - item));
    }
    if (!comma) break;
    config_out(out, ",");
    v = comma + 1;
  }
  return changed;
}

// Whether a value reads as the number n, as the reader takes numbers.
static bool config_value_is(const char *v, const char *end, long n) {
  char text[32];
  size_t len = (size_t)(end - v);
  if (len == 0 || len >= sizeof text) return false;
  memcpy(text, v, len);
  text[len] = 0;
  char *stop = nullptr;
  errno = 0;
  long got = strtol(text, &stop, 10);
  return errno == 0 && stop && !*stop && got == n;
}

static bool config_write_migrations(const char *path) {
  if (!path) path = "config.ini";
  uint64_t length = 0;
  TextReadStatus status;
  char *old = text_read_file_limited(path, &length, kConfigFileLimit, &status);
  if (!old) return !platform_path_exists(path);
  TextBuffer out = {};
  bool changed = false;
  char section[64] = "";
  const char *p = old, *end = old + length;
  while (p < end) {
    const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
    const char *line_end = nl ? nl : end;
    const char *next = nl ? nl + 1 : end;
    const char *s = p;
    while (s < line_end && config_is_blank(*s)) s++;
    const char *v = nullptr, *v_end = nullptr;
    bool done = false;
    if (s < line_end && *s == '[') {
      const char *close = s + 1;
      while (close < line_end && *close != ']') close++;
      size_t n = (size_t)(close - s - 1);
      if (n > 63) n = 63;
      memcpy(section, s + 1, n);
      section[n] = 0;
    } else if (text_iequal(section, "KeyMap")) {
      bool up = config_live_value(s, line_end, "VolumeUp", &v, &v_end);
      if (up || config_live_value(s, line_end, "VolumeDown", &v, &v_end)) {
        TextBuffer line = {};
        bool moved = up ? config_migrate_items(&line, v, v_end, SDLK_EQUALS, "Keypad +")
                        : config_migrate_items(&line, v, v_end, SDLK_MINUS, "Keypad -");
        if (moved) {
          config_append(&out, p, (size_t)(v - p));
          config_append(&out, line.data, (size_t)line.length);
          config_append(&out, v_end, (size_t)(next - v_end));
          changed = done = true;
        }
        text_buffer_free(&line.data);
      }
    } else if (text_iequal(section, "GamepadMap") &&
               config_live_value(s, line_end, "GamepadDeadzone", &v, &v_end) && config_value_is(v, v_end, 10000)) {
      config_append(&out, p, (size_t)(v - p));
      config_out(&out, "3277");
      config_append(&out, v_end, (size_t)(next - v_end));
      changed = done = true;
    }
    if (!done) config_append(&out, p, (size_t)(next - p));
    p = next;
  }
  free(old);
  bool ok = true;
  if (changed) {
    ok = config_replace_file(path, out.data, (size_t)out.length);
    if (!ok) fprintf(stderr, "Warning: unable to write config file %s\n", path);
  }
  text_buffer_free(&out.data);
  return ok;
}

// ---- The write ------------------------------------------------------------

// What the run changed and has not written yet: the rows marked by
// config_mark_changed, and whether the reader's migrations are still to be
// put in the file.
static bool s_marked[38];
static bool s_migrations_written;

void config_mark_changed(const ConfigKey *keys, int count) {
  for (int k = 0; keys && k < count; k++)
    for (int i = 0; i < 38; i++)
      if (text_iequal(kWriterRows[i].section, keys[k].section) && text_iequal(kWriterRows[i].key, keys[k].key))
        s_marked[i] = true;
}

void config_write_forget_changes(void) {
  for (bool &m : s_marked) m = false;
  s_migrations_written = false;
}

bool WriteConfigFile(const char *path) {
  ConfigState &st = config_state();
  bool ok = true;
  if ((st.volume_keys_migrated || st.deadzone_migrated) && !s_migrations_written) {
    s_migrations_written = config_write_migrations(path);
    ok = s_migrations_written;
  }
  ConfigKey keys[38];
  int count = 0;
  for (int i = 0; i < 38; i++)
    if (s_marked[i]) keys[count++] = {kWriterRows[i].section, kWriterRows[i].key};
  if (count) {
    bool written = config_write_settings(path, keys, count);
    if (written)
      for (bool &m : s_marked) m = false;
    ok = written && ok;
  }
  if (g_host_settings.config_dirty) {
    bool written = config_write_session_changes(path);
    if (written) g_host_settings.config_dirty = 0;
    ok = written && ok;
  }
  return ok;
}

// The last write of the run that failed, for the player's note on screen.
static char s_write_failure[160];

const char *config_write_failure(void) { return s_write_failure; }
void config_write_failure_clear(void) { s_write_failure[0] = 0; }

bool config_replace_file(const char *path, const char *data, size_t size) {
  // A link is followed to the file it names, so the link stays a link; the
  // file itself is replaced through a fresh temporary file, flushed and
  // renamed, with the folder flushed after it.
  char target[4096];
  const char *dest = path;
  if (platform_path_exists(path) && realpath(path, target)) dest = target;
  errno = 0;
  bool ok = cvn_write_file_atomic(dest, reinterpret_cast<const uint8_t *>(data), size);
  if (!ok) {
    const char *slash = strrchr(path, '/');
    snprintf(s_write_failure, sizeof s_write_failure, "%s: %s", slash ? slash + 1 : path,
             errno ? strerror(errno) : "not written");
  }
  return ok;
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
    rows[i] = {lines[i].section, lines[i].key, const_cast<char *>(lines[i].value), false, false};
  TextBuffer out = {};
  config_merge(&out, rows, count, old ? old : "", old ? length : 0);
  free(old);
  free(rows);
  bool ok = config_replace_file(path, out.data, (size_t)out.length);
  text_buffer_free(&out.data);
  return ok;
}
